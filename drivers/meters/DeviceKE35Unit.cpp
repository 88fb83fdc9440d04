#include "drivers/meters/DeviceKE35Unit.h"

#include <cstring>
#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

constexpr int32_t CCategoryKE35 = 7;

const std::array<TStatusBit, 6> CStatusBits = {{
    {1, TStatusBitKind::Error, &_RSADCFailure},
    {4, TStatusBitKind::Error, &_RSBatteryCritical},
    {7, TStatusBitKind::Error, &_RSInfoMemFailure},
    {6, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {CKE35Archive.OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {5, TStatusBitKind::SensorFailure, &_RSMeasureOutOfRange, CKE35Illuminance},
}};

}  // namespace

static TDeviceType DeviceKE35Type() {
    return {.Identifier = StringToGUID("{F01D674D-8EA1-4179-80DF-C8291BFDEEFD}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x101F, 0x111F},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceKE35Aliases() {
    return {TDeviceAlias::Create(CCategoryKE35, _RSNameKE35(),
                                 Format("%s, %s", _RSDeviceNameKE35(), _RSKE35Description()))};
}
const TDriverIdentity TDeviceKE35::Identity{DeviceKE35Type, DeviceKE35Aliases};

void BuildKE35Channel(TDevice& device) {
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptIlluminanceLuxOne, CKE35Illuminance),
        IntegerRow(TIntegerParameterType::iptBatteryPercent, CKE35Battery, 4),
    };
    BuildRowsChannel(device, rows);
}

void TDeviceKE35::BuildDevice(const TDeviceFeatures& features) {
    TVarnoDevice::BuildDevice(features);
    BuildKE35Channel(*this);
    InitializeDevice();
}

bool TDeviceKE35::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[64] = {};
    if (!PollValueBlock(*this, block,
                        {CKE35Archive.StatusAddress, 4, CStatusBits, CStatusBits, std::array{CKE35Illuminance}}))
        return false;
    if (auto* battery = FindIntegerParameterByAddress(*this, CKE35Battery))
        battery->SetValue(LE16(block + CKE35Battery));
    return true;
}

bool ParseKE35Records(TDevice& device, std::span<const uint8_t> data,
                      const TVarnoDevice::TProgressProcedure& progress) {
    static constexpr TBatteryRecordField fields[] = {{CKE35Illuminance, 4, 2, true, 0xFFFF, 10}};
    static constexpr TBatteryRecordTable table{
        .Fields = fields, .Failure = &_RSMeasureOutOfRange, .BatteryAddress = CKE35Battery};
    return DecodeBatteryMarkerRecords(device, data, table, progress).Rows > 0;
}

void RegisterDeviceKE35Classes() {
    RegisterDriverClass<TDeviceKE35>(
        "TDeviceKE35", {
                           {&_RSNameKE35, "KE-35"},
                           {&_RSKE35Description, "which is a portable device in a black plastic case."},
                       });
}

}  // namespace varno
