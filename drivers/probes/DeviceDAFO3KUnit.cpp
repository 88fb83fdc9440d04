#include "drivers/probes/DeviceDAFO3KUnit.h"

#include <mutex>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

const std::array<TStatusBit, 3> CDAFO3KSensorBits = {{
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CProbeTemperature},
    {19, TStatusBitKind::SensorFailure, &_RSSensorFailure, CProbeBlackGlobe},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CProbeHumidity},
}};

TDeviceType TDeviceDAFO3K::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}");
    type.CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"};
    type.PIDs = {0x1127};
    type.MajorVersions = {1};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceDAFO3K::DeviceAliases() const {
    return {TDeviceAlias::Create(2, _RSNameDAFO3K(),
                                 Format("%s, %s", _RSDeviceNameDAFO3(), _RSProbeHandheldDescription()))};
}

void BuildDAFO3KChannel(TDevice& device, bool thermalLoad) {
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = _RSChannelOne();
    auto* temperature = TVarnoDoubleParameter::CreateParameter(
        channel.get(), thermalLoad ? TDoubleParameterType::dptAirTemperature
                                   : TDoubleParameterType::dptTemperatureCelsiusOne);
    temperature->InitializeParameter('R', CProbeTemperature, 4, true);
    TVarnoDoubleParameter* globe = nullptr;
    if (thermalLoad) {
        globe = TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptBlackBallTemperature);
        globe->InitializeParameter('R', CProbeBlackGlobe, 4, true);
    }
    auto* humidity =
        TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptHumidityPercentZero);
    humidity->InitializeParameter('R', CProbeHumidity, 4, true);
    if (thermalLoad) {
        for (const auto& [formula, kind] : {std::pair{"TL1(X0, X1, X2, 1013.25)", TDoubleParameterType::dptWBGT1},
                                            std::pair{"TL2(X0, X1, X2, 1013.25)", TDoubleParameterType::dptWBGT2}}) {
            auto load = std::make_unique<TCalculatedDoubleParameter>(channel.get());
            load->InitializeParameter({temperature, globe, humidity}, formula);
            ApplyDoubleParameterType(load.get(), kind);
            channel->Parameters.push_back(std::move(load));
        }
    }
    TVarnoIntegerParameter::CreateParameter(channel.get(), TIntegerParameterType::iptBatteryPercent)
        ->InitializeParameter('R', CProbeBattery, 2, true);
    device.Channels.push_back(std::move(channel));
}

bool TDeviceDAFO3K::InitializeDevice() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The configuration word does not change the layout; a failed read still leaves the device
    // unbuilt, so the next poll tries again.
    uint8_t configuration[2] = {};
    if (!terminal.Read('I', CProbeConfiguration, configuration, sizeof configuration)) return false;
    uint8_t status[4] = {};
    if (!terminal.Read('R', CDAFO3MStatus, status, sizeof status)) return false;
    BuildDAFO3KChannel(*this, GetBit(status, CDAFO3KThermalLoadBit));
    return TDeviceDAFO3M::InitializeDevice();
}

bool TDeviceDAFO3K::ReadDevice() {
    if (!TDeviceDAFO3M::ReadDevice()) return false;
    uint8_t block[64] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    const std::span<const uint8_t> status(block + CDAFO3MStatus, 4);
    StoreSensorValues(*this, block, status, CDAFO3KSensorBits,
                      std::array{CProbeTemperature, CProbeBlackGlobe, CProbeHumidity});
    if (auto* battery = FindIntegerParameterByAddress(*this, CProbeBattery))
        battery->SetValue(int16_t(LE16(block + CProbeBattery)));
    return true;
}

bool ParseDAFO3KRecords(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    auto* temperature = FindDoubleParameterByAddress(device, CProbeTemperature);
    auto* globe = FindDoubleParameterByAddress(device, CProbeBlackGlobe);
    auto* humidity = FindDoubleParameterByAddress(device, CProbeHumidity);
    auto* battery = FindIntegerParameterByAddress(device, CProbeBattery);
    const std::string invalid = _RSMeasureOutOfRange();
    TBatteryRecordLayout layout;
    // The thermal-load records carry the black-globe value and are twice as long; markers stay 8.
    layout.RecordLength = globe ? 16 : 8;
    layout.MarkerLength = 8;
    layout.MinimumToStart = 4;
    TFieldDataArray row;
    WalkBatteryMarkerRecords(
        data, layout,
        [&](const TBatteryRecord& record) {
            const auto& b = record.Bytes;
            row.clear();
            auto tenths = [&](TVarnoDoubleParameter* parameter, size_t offset) {
                if (b.size() < offset + 2) return false;
                const int16_t value = int16_t(LE16(b.data() + offset));
                row.push_back(value == -1 ? parameter->CommentFieldData(invalid)
                                          : parameter->MeasureFieldData(value / 10.0));
                return true;
            };
            if (temperature && !tenths(temperature, 4)) return false;
            if (humidity) {
                if (b.size() < 7) return false;
                row.push_back(b[6] == 255 ? humidity->CommentFieldData(invalid)
                                          : humidity->MeasureFieldData(b[6]));
            }
            if (globe && !tenths(globe, 8)) return false;
            if (battery && record.Battery != CBatteryUnknown)
                row.push_back(battery->MeasureFieldData(record.Battery));
            device.WriteToDatabaseDownload(record.Timestamp, row, 1);
            return true;
        },
        progress);
    return true;
}

bool TDeviceDAFO3K::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    return ParseDAFO3KRecords(*this, data, progress);
}

void RegisterDeviceDAFO3KClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCommonErrorStrings();
        RegisterVarnoDeviceStrings();
        RegisterDeviceAliasStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNameDAFO3K, "DAFO-3 K"},
            {&_RSProbeHandheldDescription,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
        });
        RegisterDeviceClass(MakeDeviceClass<TDeviceDAFO3K>("TDeviceDAFO3K"));
    });
}

}  // namespace varno
