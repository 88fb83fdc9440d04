#include "drivers/controllers/DeviceNAF7KSRUnit.h"

#include <mutex>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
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

RESOURCESTRING(_RSNameNAF71SchK24, "НАФ-7/1-Щ-К (24 В)");
RESOURCESTRING(_RSNameNAF72SchK24, "НАФ-7/2-Щ-К (24 В)");
RESOURCESTRING(_RSNAF7KSROutputs, "Блок индикации имеет 2 реле, либо 2 токовых выхода, либо 1 реле и 1 токовый выход.");
RESOURCESTRING(_RSNAF7KSRPower, "Блок индикации имеет питание 12..24 В.");

constexpr int32_t CCategoryNAF7 = 9;
constexpr uint16_t CInput1Bit = 2;
constexpr uint16_t CInput2Bit = 3;

const std::array<TStatusBit, 5> CStatusBits = {{
    {0, TStatusBitKind::Error, &_RSADCFailure},
    {1, TStatusBitKind::Error, &_RSInfoMemFailure},
    {CNAF7KSROverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {3, TStatusBitKind::SensorFailure, &_RSSensorFailure, CNAF7KSRInput1},
    {4, TStatusBitKind::SensorFailure, &_RSSensorFailure, CNAF7KSRInput2},
}};

void AddOxygenChannel(TDevice& device, const std::string& name, int32_t address) {
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = name;
    TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptO2PercentOne)
        ->InitializeParameter('R', address, 4, true);
    device.Channels.push_back(std::move(channel));
}

}  // namespace

static TDeviceType DeviceNAF7KSRType() {
    return {.Identifier = StringToGUID("{D5EC4551-C692-4FD4-8FB7-5EE8DCB59351}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM"},
            .PIDs = {},
            .MajorVersions = {2}};
}

static std::vector<TDeviceAlias> DeviceNAF7KSRAliases() {
    const std::string description = Format("%s, %s", _RSDeviceNameNAF7(), _RSPanelBlockDescription()) + "\n" +
                                    _RSPanelBlockCase() + "\n" + _RSPanelBlockIndicator() + "\n" +
                                    _RSNAF7KSROutputs() + "\n" + _RSNAF7KSRPower();
    return {
        TDeviceAlias::Create(CCategoryNAF7, _RSNameNAF71SchK24(), description),
        TDeviceAlias::Create(CCategoryNAF7, _RSNameNAF72SchK24(), description),
    };
}
const TDriverIdentity TDeviceNAF7KSR::Identity{DeviceNAF7KSRType, DeviceNAF7KSRAliases};

void BuildNAF7KSRChannels(TDevice& device, uint32_t configuration) {
    if ((configuration >> CInput1Bit) & 1u) AddOxygenChannel(device, _RSChannelOne(), CNAF7KSRInput1);
    if ((configuration >> CInput2Bit) & 1u) AddOxygenChannel(device, _RSChannelTwo(), CNAF7KSRInput2);
}

bool TDeviceNAF7KSR::InitializeDevice() {
    uint8_t configuration[4] = {};
    if (!GetCommunicationTerminalVarno().Read('I', CNAF7KSRConfiguration, configuration, sizeof configuration))
        return false;
    BuildNAF7KSRChannels(*this, LE32(configuration));
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceNAF7KSR::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[16] = {};
    return PollValueBlock(
        *this, block,
        {CNAF7KSRStatus, 1, CStatusBits, CStatusBits, std::array{CNAF7KSRInput1, CNAF7KSRInput2}});
}

bool TDeviceNAF7KSR::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t status = 0;
    if (!terminal.Read('R', CNAF7KSRStatus, &status, 1)) return false;
    if (progress) progress(0);
    uint32_t count = CNAF7KSRArchiveCapacity;
    if (!restore && !GetBit(std::span<const uint8_t>(&status, 1), CNAF7KSROverflowBit) &&
        !ReadUnsigned(terminal, 'R', CNAF7KSRArchiveCount, 2, count))
        return false;
    if (progress) progress(0);
    TArchiveReadLayout layout;
    layout.BlockSize = 32;
    layout.Capacity = CNAF7KSRArchiveCapacity;
    return ReadArchiveBlocks(terminal, layout, count, data, progress);
}

bool ParseNAF7KSRStream(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    auto* input1 = FindDoubleParameterByAddress(device, CNAF7KSRInput1);
    auto* input2 = FindDoubleParameterByAddress(device, CNAF7KSRInput2);
    TTimeNextLayout layout;
    layout.SampleLength = 4;
    TFieldDataArray row;
    const TTimeNextWalkResult walked = WalkTimeNextStream(
        data, layout,
        [&](const TTimeNextSample& sample) {
            row.clear();
            // A record holds both inputs whether or not the device has both parameters.
            if (input1) row.push_back(input1->MeasureFieldData(int16_t(LE16(sample.Bytes.data())) / 10.0));
            if (input2) row.push_back(input2->MeasureFieldData(int16_t(LE16(sample.Bytes.data() + 2)) / 10.0));
            device.WriteToDatabaseDownload(sample.Timestamp, row, 1);
        },
        progress);
    return walked.Ended || walked.Timed;
}

const TArchiveTail& TDeviceNAF7KSR::ArchiveTail() const {
    static const TArchiveTail tail{
        .Parse = ParseNAF7KSRStream,
        .Period = {TPeriodForm::Seconds16, CNAF7KSRPeriod},
        .Clock = {TClockForm::SixBytes, CNAF7KSRClock},
        .Clear = TArchiveClear(TArchiveClearing{.ControlAddress = CNAF7KSRConfiguration,
                                                .ClearRegister = CNAF7KSRClearRegister,
                                                .CountAddress = CNAF7KSRArchiveCount,
                                                .StatusAddress = CNAF7KSRStatus,
                                                .OverflowBit = CNAF7KSROverflowBit})};
    return tail;
}

void RegisterDeviceNAF7KSRClasses() {
    RegisterDriverClass<TDeviceNAF7KSR>(
        "TDeviceNAF7KSR",
        {
            {&_RSNameNAF71SchK24, "NAF-7/1-Sch-K (24 V)"},
            {&_RSNameNAF72SchK24, "NAF-7/2-Sch-K (24 V)"},
            {&_RSNAF7KSROutputs,
             "The device has 2 relays, or 2 current outputs, or 1 relay and 1 current output."},
            {&_RSNAF7KSRPower, "The device is powered by 12..24 V."},
        },
        {RegisterControllerTexts});
}

}  // namespace varno
