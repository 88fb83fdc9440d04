/*
 * Drives a stationary gas analyser whose set of values is read from the instrument rather than
 * from the catalogue. InitializeDevice reads the configuration word and builds the channel from
 * it; the poll and the archive parser then look parameters up by address and skip those that were
 * not built. The same word holds the archive overflow bit, so download, poll and reset use it too.
 * Archive time, period and clock go through the shared time and register helpers.
 */
#include "drivers/gas/DeviceRUV9PUUnit.h"

#include <algorithm>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "drivers/common/WritePeriodUnit.h"
#include "drivers/gas/DeviceRUV9Unit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

// The parser reads the time, then oxygen at offset 4 and carbon dioxide at offset 8; it leaves the
// last four bytes of a record unread.
constexpr size_t CRecordLength = 16;
// Memory never written after an overflow reads as all ones.
constexpr uint32_t CUnwrittenTime = 0xFFFFFFFF;

// The poll evaluates one buffer: the status word (bytes 0..1), the configuration word (bytes
// 2..5) and a byte that is 1 when the pressure sensor reports a failure (byte 6).
constexpr uint16_t CConfigurationBits = 16;
// Bit 48 is bit 0 of byte 6, since 48 / 8 = 6.
constexpr uint16_t CPressureFlagBit = 48;
const std::array<TStatusBit, 8> CStatusBits = {{
    DeviceErrorBit(8, _RSLSEFailure),
    DeviceErrorBit(1, _RSConfigError),
    DeviceErrorBit(2, _RSInfoMemFailure),
    DeviceErrorBit(3, _RSADCFailure),
    DeviceWarningBit(CPressureFlagBit, _RSRUV9PUPressureFailure),
    DeviceWarningBit(0, _RSDateTimeInvalid),
    DeviceWarningBit(4, _RSTFTFailure),
    OverflowWarning(CConfigurationBits + CRUV9PUOverflowBit),
}};

// A value's status byte: the first set bit of the list decides.
struct TValueFault {
    uint8_t Bit;
    const TResourceString* Text;
};
// The order is the priority. A status byte of 0x05 has bits 0 and 2 set and is reported as a
// transducer connection error, not as a high limit.
constexpr std::array<TValueFault, 5> CValueFaults = {{
    {0, &_RSTransducerConnectError},
    {1, &_RSLowLimitError},
    {2, &_RSHighLimitError},
    {6, &_RSCalculationError},
    {7, &_RSCalculationError},
}};

// The position in this list is also the offset of the value's status byte: the second carbon
// dioxide value has index 2 and its status at R:94. Reordering the list would pair values with the
// wrong status.
constexpr std::array<int32_t, 3> CValueAddresses = {CRUV9PUOxygen, CRUV9PUCarbonDioxide, CRUV9PUCarbonDioxide2};

}  // namespace

const TDriverIdentity CDeviceRUV9PUIdentity{
    [] { return USBDeviceType("{B641E5D1-8794-4274-B98A-91C519311F6F}", {0x1012}, {1}); },
    [] { return std::vector{FamilyAlias(CFamilyRUV9, _RSNameRUV9PU(), _RSRUV9PUDescription())}; }};

TDeviceRUV9PU::TDeviceRUV9PU() : TDriverDevice(CDeviceRUV9PUIdentity) {}

void TDeviceRUV9PU::CreateDeviceControlPopupMenu() {
    TVarnoDevice::CreateDeviceControlPopupMenu();
    AddDeviceControlMenuItems();
}

void BuildRUV9PUChannel(TDevice& device, uint32_t configuration, uint8_t oxygenDecimals,
                        uint8_t carbonDioxideDecimals) {
    // The channel is owned here until it is moved into the device at the end. The raw parameter
    // pointers serve only to wire up the nitrogen formula.
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = _RSChannelOne();
    TParameter* oxygen = nullptr;
    TParameter* carbonDioxide = nullptr;
    const auto measured = [&](TDoubleParameterType kind, int32_t address, uint8_t decimals) {
        auto* parameter = TVarnoDoubleParameter::CreateParameter(channel.get(), kind);
        parameter->SetDecimal(decimals);
        parameter->InitializeParameter('R', address, 4, true);
        return parameter;
    };
    // A configuration of 0x0B, for example, has bits 0, 1 and 3 set and gives oxygen, the first
    // carbon dioxide value and nitrogen as 100-X0-X1.
    if (configuration & 1)
        oxygen = measured(TDoubleParameterType::dptO2PercentOne, CRUV9PUOxygen, oxygenDecimals);
    if (configuration & 2)
        carbonDioxide = measured(TDoubleParameterType::dptCO2PPMZero, CRUV9PUCarbonDioxide, carbonDioxideDecimals);
    // With both, the balance takes the second carbon-dioxide value.
    if (configuration & 4)
        carbonDioxide = measured(TDoubleParameterType::dptCO2PPMZero, CRUV9PUCarbonDioxide2, carbonDioxideDecimals);
    if (configuration & 8) {
        std::vector<TParameter*> sources;
        // Oxygen comes before carbon dioxide, and a gas that is absent is left out, so X0 is
        // carbon dioxide when there is no oxygen.
        for (TParameter* source : {oxygen, carbonDioxide})
            if (source) sources.push_back(source);
        // Indexed by the number of sources, which is at most two because the second carbon dioxide
        // value replaces the first as a source. With no source the balance is the constant 100.
        static const char* const CFormulas[] = {"100", "100-X0", "100-X0-X1"};
        auto nitrogen = std::make_unique<TCalculatedDoubleParameter>(channel.get());
        nitrogen->InitializeParameter(sources, CFormulas[sources.size()]);
        ApplyDoubleParameterType(nitrogen.get(), TDoubleParameterType::dptN2);
        // The balance shows as many decimals as the finer of the two settings: 2 and 0 give 2.
        // Both settings count, even if one of the gases is not configured.
        nitrogen->SetDecimal(std::max(oxygenDecimals, carbonDioxideDecimals));
        channel->Parameters.push_back(std::move(nitrogen));
    }
    device.Channels.push_back(std::move(channel));
}

bool TDeviceRUV9PU::InitializeDevice() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t configuration = 0;
    uint8_t decimals[2] = {};
    // Both reads come before the build, so a failed read adds no channel to the device. The second
    // decimal byte serves both carbon dioxide values.
    if (!ReadUnsigned(terminal, 'I', CRUV9PUConfiguration, 4, configuration)) return false;
    if (!terminal.Read('I', CRUV9PUDecimals, decimals, sizeof decimals)) return false;
    BuildRUV9PUChannel(*this, configuration, decimals[0], decimals[1]);
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceRUV9PU::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t block[CRUV9PULiveBlock] = {};
    uint8_t words[7] = {};
    if (!terminal.Read('R', 0, block, sizeof block)) return false;
    // Placed after the two status bytes, so bit n of the configuration becomes bit 16 + n of the
    // buffer. The overflow bit 24 is thus tested as bit 40, in byte 5.
    if (!terminal.Read('I', CRUV9PUConfiguration, words + 2, 4)) return false;
    words[0] = block[CRUV9PUStatus];
    words[1] = block[CRUV9PUStatus + 1];
    // Reduced to 0 or 1 because the table tests a single bit; a state of 2 copied as it is would
    // not raise the warning.
    words[6] = block[CRUV9PUPressureState] != 0 ? 1 : 0;
    if (!ApplyDeviceStatusBits(*this, words, CStatusBits)) return false;
    for (size_t i = 0; i < CValueAddresses.size(); ++i) {
        auto* parameter = FindDoubleParameterByAddress(*this, CValueAddresses[i]);
        // Values that the configuration did not select have no parameter; their status and data
        // bytes are ignored.
        if (!parameter) continue;
        const uint8_t status = block[CRUV9PUValueStatus + i];
        // The shift binds tighter than the mask, so this tests one bit. The search stops at the
        // first match, and a byte with none of the listed bits set lets the value through.
        const auto fault = std::ranges::find_if(CValueFaults, [&](const TValueFault& f) { return status >> f.Bit & 1; });
        if (fault != CValueFaults.end())
            parameter->SetError(LoadResString(*fault->Text));
        else
            parameter->SetValue(SingleAt(block + CValueAddresses[i]));
    }
    return true;
}

bool TDeviceRUV9PU::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    // The overflow bit sits in the configuration word of area I, not in the live status word. The
    // whole count is a constant, 30000, instead of a register address.
    static const TCountedArchive archive{.StatusArea = 'I',
                                         .StatusAddress = CRUV9PUConfiguration,
                                         .StatusSize = 4,
                                         .OverflowBit = CRUV9PUOverflowBit,
                                         .FillAddress = CRUV9PUArchiveFill,
                                         .CountArea = 'I',
                                         .WholeCount = CRUV9PUArchiveSize};
    return DownloadCountedArchive(GetCommunicationTerminalVarno(), archive, restore, data, progress);
}

bool ParseRUV9PURecords(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    auto* oxygen = FindDoubleParameterByAddress(device, CRUV9PUOxygen);
    auto* carbonDioxide = FindDoubleParameterByAddress(device, CRUV9PUCarbonDioxide);
    // A row has one carbon dioxide field. It belongs to the first value when that is configured,
    // and to the second one otherwise.
    if (!carbonDioxide) carbonDioxide = FindDoubleParameterByAddress(device, CRUV9PUCarbonDioxide2);
    TFieldDataArray row;
    WalkTimedRecords(
        data, CRecordLength, CUnwrittenTime,
        [&](int64_t timestamp, const uint8_t* record) {
            // The row is reused, so it is emptied for each record. It then holds zero to two
            // fields, oxygen first, depending on which parameters exist.
            row.clear();
            if (oxygen) row.push_back(oxygen->MeasureFieldData(SingleAt(record + 4)));
            if (carbonDioxide) row.push_back(carbonDioxide->MeasureFieldData(SingleAt(record + 8)));
            device.Store().WriteToDatabaseDownload(timestamp, row, 1);
        },
        progress);
    // The result does not depend on the number of rows: an empty archive also parses successfully.
    return true;
}

bool TDeviceRUV9PU::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    return ParseRUV9PURecords(*this, data, progress);
}

bool TDeviceRUV9PU::GetWritePeriod(int32_t& period) {
    // Set before the read, so a failed read leaves the caller with 0 and not with an old value.
    period = 0;
    uint32_t seconds = 0;
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CRUV9PUPeriod, 4, seconds)) return false;
    period = int32_t(PeriodUnitsToMs(seconds));
    return true;
}

// Applies the reverse of the conversion in GetWritePeriod, so callers deal in milliseconds both
// ways.
bool TDeviceRUV9PU::SetWritePeriod(int32_t period) {
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'I', CRUV9PUPeriod, 4, uint32_t(PeriodMsToUnits(period)));
}

bool TDeviceRUV9PU::SynchronizeDateTime() {
    // The clock is written in local time, the same base as the times in the archive records.
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'R', CRUV9PUClock, 4, LocalTimeNow1970());
}

bool TDeviceRUV9PU::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t word = 0;
    if (!ReadUnsigned(terminal, 'I', CRUV9PUConfiguration, 4, word)) return false;
    // Only bit 24 changes; the rest of the word is written back as read. Bits 0 to 3 choose the
    // gases for BuildRUV9PUChannel, so writing a fixed value here would lose the instrument's
    // configuration.
    word &= ~(1u << CRUV9PUOverflowBit);
    if (!WriteUnsigned(terminal, 'I', CRUV9PUConfiguration, 4, word)) return false;
    if (!WriteUnsigned(terminal, 'I', CRUV9PUArchiveFill, 4, 0)) return false;
    word &= ~(1u << CRUV9PUClearingBit);
    return WriteUnsigned(terminal, 'I', CRUV9PUConfiguration, 4, word);
}

// The shared gas analyser texts are registered along with the class through
// RegisterGasAnalyzerStrings.
void RegisterDeviceRUV9PUClasses() {
    RegisterDriverClass<TDeviceRUV9PU>(
        CDeviceRUV9PUIdentity, "TDeviceRUV9PU",
        {
            {&_RSNameRUV9PU, "RUV-9 P-U"},
            {&_RSRUV9PUDescription, "stationary device in a light plastic case with a TFT indicator."},
            {&_RSRUV9PUPressureFailure, "The pressure sensor failed!"},
        },
        {RegisterGasAnalyzerStrings});
}

}  // namespace varno
