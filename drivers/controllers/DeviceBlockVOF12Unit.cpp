#include "drivers/controllers/DeviceBlockVOF12Unit.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveClearingUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/controllers/ControllerTextsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSNameVOF12, "ВОФ-1/2");
RESOURCESTRING(_RSVOF12Outputs,
               "Блок индикации имеет 2 реле/оптосимистора, либо 2 токовых выхода, либо 1 реле/оптосимистор и 1 "
               "токовый выход, либо не имеет выходных устройств.");
RESOURCESTRING(_RSVOF12CurrentOutput1Failure, "Токовый выход 1 неисправен!");
RESOURCESTRING(_RSVOF12CurrentOutput2Failure, "Токовый выход 2 неисправен!");

constexpr int32_t CCategoryVOF1 = 6;
constexpr char CTrailerSignature[] = "NEXTPCED";

const std::array<TStatusBit, 5> CStatusBits = {{
    {0, TStatusBitKind::Error, &_RSADCFailure},
    {1, TStatusBitKind::Error, &_RSInfoMemFailure},
    {CVOF12OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {5, TStatusBitKind::Warning, &_RSVOF12CurrentOutput1Failure},
    {6, TStatusBitKind::Warning, &_RSVOF12CurrentOutput2Failure},
}};

int32_t DecimalOf(const TVarnoDoubleParameter* parameter) {
    return parameter ? parameter->Decimal : 0;
}

}  // namespace

static TDeviceType DeviceBlockVOF12Type() {
    return {.Identifier = StringToGUID("{52772CA4-A0B7-44B2-B1AC-5D30642DFD21}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM"},
            .PIDs = {},
            .MajorVersions = {1, 2}};
}

static std::vector<TDeviceAlias> DeviceBlockVOF12Aliases() {
    const std::string description = Format("%s, %s", _RSDeviceNameVOF1(), _RSPanelBlockDescription()) + "\n" +
                                    _RSPanelBlockCase() + "\n" + _RSPanelBlockIndicator() + "\n" +
                                    _RSVOF12Outputs();
    return {TDeviceAlias::Create(CCategoryVOF1, _RSNameVOF12(), description)};
}
const TDriverIdentity TDeviceBlockVOF12::Identity{DeviceBlockVOF12Type, DeviceBlockVOF12Aliases};

void TDeviceBlockVOF12::OnCommunicationTerminalChanged() {
    TVarnoDevice::OnCommunicationTerminalChanged();
    if (auto* com = dynamic_cast<TCommunicationTerminalVarnoCOM*>(CommunicationTerminal.get()))
        com->COMBlock = CVOF12COMBlock;
}

void BuildVOF12Channels(TDevice& device) {
    for (const auto& [name, address] : {std::pair{_RSChannelOne(), CVOF12Channel1}, std::pair{_RSChannelTwo(), CVOF12Channel2}}) {
        auto channel = std::make_unique<TChannel>(&device);
        channel->Name = name;
        auto* temperature =
            TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptTemperatureCelsiusOne);
        temperature->InitializeParameter('R', address, 4, true);
        temperature->SetFluidity(true);
        device.Channels.push_back(std::move(channel));
    }
}

void TDeviceBlockVOF12::BuildDevice(const TDeviceFeatures& features) {
    TVarnoDevice::BuildDevice(features);
    BuildVOF12Channels(*this);
    InitializeDevice();
}

bool TDeviceBlockVOF12::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[48] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    if (!ApplyDeviceStatusBits(*this, std::span<const uint8_t>(block + CVOF12Status, 1), CStatusBits)) return false;
    for (const auto& [address, errorByte] :
         {std::pair{CVOF12Channel1, CVOF12Channel1Error}, std::pair{CVOF12Channel2, CVOF12Channel2Error}}) {
        auto* temperature = FindDoubleParameterByAddress(*this, address);
        if (!temperature) continue;
        if (block[errorByte] & 0x03)
            temperature->SetError(_RSControllerSensorConnectionError());
        else
            temperature->SetValue(SingleAt(block + address));
    }
    return true;
}

bool TDeviceBlockVOF12::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    data.clear();
    if (!EnsureFirmwareVersion()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t status = 0;
    if (!terminal.Read('R', CVOF12Status, &status, 1)) return false;
    if (progress) progress(0);
    uint32_t length = CVOF12ArchiveCapacity;
    if (!restore && !(status & (1u << CVOF12OverflowBit)) &&
        !ReadUnsigned(terminal, 'R', OldFirmware() ? CVOF12OldArchiveLength : CVOF12ArchiveLength, 2, length))
        return false;
    if (progress) progress(0);
    // An empty archive stays empty: a lone trailer would only make the parse fail.
    if (length == 0) return true;
    TArchiveReadLayout layout;
    layout.BlockSize = 32;
    layout.Capacity = CVOF12ArchiveCapacity;
    if (!ReadArchiveBlocks(terminal, layout, length, data, progress)) {
        data.clear();
        return false;
    }
    uint8_t decimals[2] = {};
    if (terminal.Read('I', CVOF12Decimals, decimals, sizeof decimals)) {
        data.insert(data.end(), CTrailerSignature, CTrailerSignature + 8);
        data.insert(data.end(), decimals, decimals + 2);
    }
    return true;
}

bool ParseVOF12Stream(TDevice& device, std::span<const uint8_t> data,
                      const TVarnoDevice::TProgressProcedure& progress) {
    auto* channel1 = FindDoubleParameterByAddress(device, CVOF12Channel1);
    auto* channel2 = FindDoubleParameterByAddress(device, CVOF12Channel2);
    int32_t decimals1 = DecimalOf(channel1);
    int32_t decimals2 = DecimalOf(channel2);
    if (data.size() >= CVOF12TrailerLength &&
        std::memcmp(data.data() + data.size() - CVOF12TrailerLength, CTrailerSignature, 8) == 0) {
        decimals1 = data[data.size() - 2];
        decimals2 = data[data.size() - 1];
        data = data.first(data.size() - CVOF12TrailerLength);
    }
    const double divisor1 = std::pow(10.0, decimals1);
    const double divisor2 = std::pow(10.0, decimals2);
    TTimeNextLayout layout;
    layout.SampleLength = 8;
    layout.PeriodUnitMs = 500;
    layout.WholeSecondPeriod = true;
    TFieldDataArray row;
    const TTimeNextWalkResult walked = WalkTimeNextStream(
        data, layout,
        [&](const TTimeNextSample& sample) {
            row.clear();
            if (channel1) row.push_back(channel1->MeasureFieldData(int16_t(LE16(sample.Bytes.data())) / divisor1));
            if (channel2)
                row.push_back(channel2->MeasureFieldData(int16_t(LE16(sample.Bytes.data() + 2)) / divisor2));
            device.WriteToDatabaseDownload(sample.Timestamp, row, 1);
        },
        progress);
    return walked.Ended || walked.Timed;
}

const TArchiveTail& TDeviceBlockVOF12::ArchiveTail() const {
    static const TArchiveTail tail{.Parse = ParseVOF12Stream,
                                   .Period = {TPeriodForm::HalfSeconds16, CVOF12Period},
                                   .Clock = {TClockForm::SixBytes, CVOF12Clock},
                                   .Clear = {}};
    return tail;
}

bool TDeviceBlockVOF12::ResetStatistic() {
    if (!EnsureFirmwareVersion()) return false;
    TArchiveClearing clearing;
    clearing.ControlAddress = CVOF12Control;
    clearing.ClearRegister = OldFirmware() ? CVOF12OldClearRegister : CVOF12ClearRegister;
    // R:0x10 is the length register of the new firmware; every firmware gets it zeroed.
    clearing.CountAddress = CVOF12ArchiveLength;
    clearing.StatusAddress = CVOF12Status;
    clearing.OverflowBit = CVOF12OverflowBit;
    return ClearArchiveWithHandshake(GetCommunicationTerminalVarno(), clearing);
}

void RegisterDeviceBlockVOF12Classes() {
    RegisterDriverClass<TDeviceBlockVOF12>("TDeviceBlockVOF12",
                                           {
                                               {&_RSNameVOF12, "VOF-1/2"},
                                               {&_RSVOF12Outputs,
                                                "The device has 2 relays/opto-isolators, or 2 current "
                                                "outputs, or 1 relay/opto-isolator and 1 current "
                                                "output, or has no output devices at all."},
                                               {&_RSVOF12CurrentOutput1Failure, "Current output 1 failed!"},
                                               {&_RSVOF12CurrentOutput2Failure, "Current output 2 failed!"},
                                           },
                                           {RegisterControllerTexts});
}

}  // namespace varno
