/*
 * Polls a serial block with two temperature channels, downloads and decodes its archive, and
 * clears it. The channel addresses 0 and 4 tie the steps together: BuildVOF12Channels gives them
 * to the parameters, and ReadDevice and ParseVOF12Stream find the parameters by them again.
 * DownloadStatistic appends the decimals read from the device to the archive, so ParseVOF12Stream
 * can scale a saved dump without asking the device. Both the download and ResetStatistic need the
 * firmware version first, because it decides which registers ArchiveRegisters returns.
 */
#include "drivers/controllers/DeviceBlockVOF12Unit.h"

#include <cmath>
#include <cstring>

#include "core/CommonErrorStringsUnit.h"
#include "core/ExceptionsUnit.h"
#include "drivers/common/ArchiveClearingUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/controllers/ControllerTextsUnit.h"
#include "drivers/controllers/StreamArchiveUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSNameVOF12, "ВОФ-1/2");
RESOURCESTRING(_RSVOF12Outputs,
               "Блок индикации имеет 2 реле/оптосимистора, либо 2 токовых выхода, либо 1 реле/оптосимистор и 1 "
               "токовый выход, либо не имеет выходных устройств.");
RESOURCESTRING(_RSVOF12CurrentOutput1Failure, "Токовый выход 1 неисправен!");
RESOURCESTRING(_RSVOF12CurrentOutput2Failure, "Токовый выход 2 неисправен!");

constexpr int32_t CVOF12Channel1 = 0x00;
constexpr int32_t CVOF12Channel2 = 0x04;
constexpr uint32_t CVOF12ArchiveLength = 0x10;
constexpr uint32_t CVOF12ClearRegister = 0x12;
constexpr uint32_t CVOF12OldArchiveLength = 0x20;
constexpr uint32_t CVOF12OldClearRegister = 0x22;
constexpr uint32_t CVOF12Status = 0x28;
constexpr uint32_t CVOF12Channel1Error = 0x29;
constexpr uint32_t CVOF12Channel2Error = 0x2A;
constexpr uint32_t CVOF12Clock = 0x2D;
constexpr uint32_t CVOF12Control = 0x1000;   // area I
constexpr uint32_t CVOF12Period = 0x1004;    // area I, half-seconds
constexpr uint32_t CVOF12Decimals = 0x1016;  // area I
constexpr uint16_t CVOF12OverflowBit = 2;
constexpr uint32_t CVOF12ArchiveCapacity = 0x10000;
constexpr uint16_t CVOF12COMBlock = 32;
// "NEXTPCED" and the two decimals, appended by the download.
constexpr size_t CVOF12TrailerLength = 10;
// The array holds nine bytes with its terminating zero, so the code copies and compares eight;
// with the two decimals that makes CVOF12TrailerLength, 8 + 2 = 10.
constexpr char CTrailerSignature[] = "NEXTPCED";

// Bit numbers within the single byte at CVOF12Status. The overflow bit shares its constant with
// ArchiveRegisters, so the warning and the download test the same bit.
const std::array<TStatusBit, 5> CStatusBits = {{
    {0, TStatusBitKind::Error, &_RSADCFailure},
    {1, TStatusBitKind::Error, &_RSInfoMemFailure},
    {CVOF12OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {5, TStatusBitKind::Warning, &_RSVOF12CurrentOutput1Failure},
    {6, TStatusBitKind::Warning, &_RSVOF12CurrentOutput2Failure},
}};

// The status byte, archive length and clear register the download and the clearing use.
TArchiveClearing ArchiveRegisters(bool oldFirmware) {
    // The count and clear registers are 0x20 and 0x22 on old firmware, 0x10 and 0x12 otherwise;
    // the other fields do not depend on it.
    return {.ControlAddress = CVOF12Control,
            .ClearRegister = oldFirmware ? CVOF12OldClearRegister : CVOF12ClearRegister,
            .CountAddress = oldFirmware ? CVOF12OldArchiveLength : CVOF12ArchiveLength,
            .StatusAddress = CVOF12Status,
            .OverflowBit = CVOF12OverflowBit};
}

int32_t DecimalOf(const TVarnoDoubleParameter* parameter) {
    // A missing parameter gives 0 decimals, hence the divisor 10^0 = 1.
    return parameter ? parameter->Decimal : 0;
}

}  // namespace

// The lambdas build the type and the alias anew on each call. The tail is defined further down,
// and its address is enough here.
const TDriverIdentity CDeviceBlockVOF12Identity{
    [] {
        return SerialDeviceType("{52772CA4-A0B7-44B2-B1AC-5D30642DFD21}", {1, 2});
    },
    [] {
        return std::vector{
            FamilyAlias(CFamilyVOF1, _RSNameVOF12(), PanelBlockDescription({&_RSVOF12Outputs}))};
    },
    {},
    &CVOF12Tail};

TDeviceBlockVOF12::TDeviceBlockVOF12() : TArchiveTailDevice(CDeviceBlockVOF12Identity) {}

void TDeviceBlockVOF12::OnCommunicationTerminalChanged() {
    TVarnoDevice::OnCommunicationTerminalChanged();
    // The cast gives null for a terminal of another kind and for no terminal at all, and the block
    // size is then left alone.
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
    // One read covers all that is used below: the values at 0 and 4, the status at 0x28 and the
    // error bytes at 0x29 and 0x2A. The last byte read is 0x2F.
    uint8_t block[48] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    // A false result ends the poll before the loop, so neither channel gets a new value or
    // connection error from it.
    if (!ApplyDeviceStatusBits(*this, std::span<const uint8_t>(block + CVOF12Status, 1), CStatusBits)) return false;
    for (const auto& [address, errorByte] :
         {std::pair{CVOF12Channel1, CVOF12Channel1Error}, std::pair{CVOF12Channel2, CVOF12Channel2Error}}) {
        auto* temperature = FindDoubleParameterByAddress(*this, address);
        if (!temperature) continue;
        // Either of the two low bits marks the channel as failed: 0x02 sets the error, while 0x04
        // alone still lets the value through.
        if (block[errorByte] & 0x03)
            temperature->SetError(_RSControllerSensorConnectionError());
        else
            temperature->SetValue(SingleAt(block + address));
    }
    return true;
}

bool TDeviceBlockVOF12::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    data.clear();
    // OldFirmware compares MajorVersion and MinorVersion, so they must be known before it is
    // asked: 1.4 selects the count at 0x20, 1.5 the one at 0x10.
    if (!EnsureFirmwareVersion()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!DownloadStreamArchive(terminal, ArchiveRegisters(OldFirmware()), CVOF12ArchiveCapacity, restore,
                               data, progress)) {
        // Blocks received before the failure are dropped, so the caller does not get a partial
        // archive.
        data.clear();
        return false;
    }
    // The trailer follows an empty archive too, so that a dump shows the decimals read.
    uint8_t decimals[2] = {};
    // A failed read here does not fail the download: the archive goes out without a trailer, and
    // the parser falls back on the parameters' own decimals.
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
    // The size is tested first, since the subtraction would wrap round on shorter data.
    if (data.size() >= CVOF12TrailerLength &&
        std::memcmp(data.data() + data.size() - CVOF12TrailerLength, CTrailerSignature, 8) == 0) {
        // With decimals 1 and 2 the divisors become 10 and 100, so raw values of 253 read as 25.3
        // and 2.53.
        decimals1 = data[data.size() - 2];
        decimals2 = data[data.size() - 1];
        // The trailer has to go before the walk, because it starts with the letters NEXT, which
        // close a stream.
        data = data.first(data.size() - CVOF12TrailerLength);
        // The trailer alone is an empty memory, not data that failed to parse: the user is told
        // what to do, as for any empty archive.
        if (data.empty()) throw Exception(_RSDeviceStatisticIsEmptyHint());
    }
    TTimeNextLayout layout;
    // A record takes 8 bytes, though ParseTwoChannelStream uses just the first four. A period of
    // 120 units of 500 ms is one minute.
    layout.SampleLength = 8;
    layout.PeriodUnitMs = 500;
    layout.WholeSecondPeriod = true;
    return ParseTwoChannelStream(device, data, layout, {CVOF12Channel1, CVOF12Channel2},
                                 {std::pow(10.0, decimals1), std::pow(10.0, decimals2)}, progress);
}

// Clear stays empty because the registers depend on the firmware, which a constant cannot know;
// ResetStatistic does the clearing instead.
constexpr TArchiveTail CVOF12Tail{.Parse = ParseVOF12Stream,
                                  .Period = {TPeriodForm::HalfSeconds16, CVOF12Period},
                                  .Clock = {TClockForm::SixBytes, CVOF12Clock},
                                  .Clear = {}};

bool TDeviceBlockVOF12::ResetStatistic() {
    if (!EnsureFirmwareVersion()) return false;
    TArchiveClearing clearing = ArchiveRegisters(OldFirmware());
    // R:0x10 is the length register of the new firmware; every firmware gets it zeroed.
    clearing.CountAddress = CVOF12ArchiveLength;
    return ClearArchiveWithHandshake(GetCommunicationTerminalVarno(), clearing);
}

void RegisterDeviceBlockVOF12Classes() {
    RegisterDriverClass<TDeviceBlockVOF12>(CDeviceBlockVOF12Identity, "TDeviceBlockVOF12",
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
