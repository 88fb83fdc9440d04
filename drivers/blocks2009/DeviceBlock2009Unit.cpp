#include "drivers/blocks2009/DeviceBlock2009Unit.h"

#include <algorithm>
#include <cmath>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/blocks/BlockModelRowsUnit.h"
#include "drivers/blocks/DeviceBlock2014Unit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterTypeUnit.h"

namespace varno {

namespace {

constexpr size_t CPositions = 2;  // only the first two positions of a display make parameters
constexpr uint32_t CBlockSize = 128;
constexpr size_t CRecordHeader = 8;

constexpr TBlockModelRow CRows[] = {
    {{{"ДАФО-3/4-Щ2"}, "DAFO-3/4-Sch2"}, TBlockFamily::DAFO3},
    {{{"ЛУФ-5/2-Щ2"}, "LUF-5/2-Sch2"}, TBlockFamily::LUF5},
    {{{"НАФ-7/4-Щ2"}, "NAF-7/4-Sch2"}, TBlockFamily::NAF7},
};

// Bits 0, 1, 2, 6, 7 of a measure's status byte; 3, 4 and 5 are not tested.
const TBlockStatusTexts CStatusTexts = {
    &_RSTransducerConnectError, &_RSLowLimitError, &_RSHighLimitError, nullptr,
    nullptr,                    nullptr,           &_RSCalculationError, &_RSCalculationError,
};

// The status word, then the control word as bits 32 and up.
const std::array<TStatusBit, 6> CStatusBits = {{
    {1, TStatusBitKind::Error, &_RSConfigError},
    {2, TStatusBitKind::Error, &_RSInfoMemFailure},
    {5, TStatusBitKind::Error, &_RSLSEFailure},
    {0, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {3, TStatusBitKind::Warning, &_RSStatMemFailure},
    {32 + CBlock2009OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

}  // namespace

const TDriverIdentity CDeviceBlock2009Identity{
    [] { return BlockDeviceType("{5395CB40-A09E-456A-B3F7-D72F316BDB6D}", {0x0001}, {1}); },
    [] {
        return BlockModelAliases(CRows, _RSBlock2009Generic,
                                 {&_RSBlockCasePlastic, &_RSBlockLED, &_RSBlock2009Outputs});
    },
    {},
    &CBlock2009Tail};

std::vector<TBlockDisplayPlan> PlanBlock2009Displays(std::span<const uint8_t> measureWords,
                                                     std::span<const uint8_t> displays,
                                                     std::span<const uint8_t> selection) {
    const size_t measures = std::min<size_t>(measureWords.size() / 2, CBlock2009MeasureCount);
    std::vector<TBlockDisplayPlan> plans;
    for (size_t i = 0; i < CBlock2009DisplayCount && (i + 1) * CBlock2009DisplaySize <= displays.size(); ++i) {
        const uint8_t* record = displays.data() + i * CBlock2009DisplaySize;
        if (!(record[0] & 1)) continue;
        TBlockDisplayPlan plan;
        plan.Display = int32_t(i);
        for (size_t j = 0; j < CPositions; ++j) {
            const uint8_t k = record[1 + j];
            // The index comes from the instrument: one past the measure table names no value.
            if (k == CDisplayPositionEmpty || k >= measures) continue;
            const uint16_t word = LE16(measureWords.data() + 2 * k);
            TBlockMeasurePlan measure;
            measure.Measure = k;
            measure.Name = KivParameterClassName(word & 0x7F);
            measure.Symbol = KivParameterClassSymbol(word & 0x7F);
            measure.Units = KivParameterClassUnits((word >> 7) & 0x7F);
            measure.Decimal = word >> 14;
            measure.Archived = GetBit(selection, k);
            plan.Measures.push_back(measure);
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

TDeviceBlock2009::TDeviceBlock2009() : TBlockDevice(CDeviceBlock2009Identity) {}

bool TDeviceBlock2009::InitializeDevice() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    std::vector<uint8_t> words(2 * CBlock2009MeasureCount);
    std::vector<uint8_t> displays(CBlock2009DisplayCount * CBlock2009DisplaySize);
    std::vector<uint8_t> selection(CBlock2009SelectionSize);
    if (!terminal.Read('I', CBlock2009Measures, words.data(), uint16_t(words.size()))) return false;
    if (!terminal.Read('I', CBlock2009Displays, displays.data(), uint16_t(displays.size()))) return false;
    if (!terminal.Read('I', CBlock2009Selection, selection.data(), uint16_t(selection.size()))) return false;
    BuildBlock2014Channels(*this, PlanBlock2009Displays(words, displays, selection), FMaxAddress);
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceBlock2009::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!ReadBlockStatusWords(*this, terminal, CBlock2009Control, CBlock2009Status, CStatusBits)) return false;
    const TBlockImages images{0, CBlock2009StatusImage, CBlock2009MeasureCount};
    return PollBlockImages(*this, terminal, images, FMaxAddress, CStatusTexts);
}

bool TDeviceBlock2009::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t size = 0;
    uint32_t control = 0;
    if (!ReadUnsigned(terminal, 'I', CBlock2009ArchiveUsed, 4, size)) return false;
    if (!ReadUnsigned(terminal, 'I', CBlock2009Control, 4, control)) return false;
    // A used size past the archive memory would only read what is not there.
    if (restore || (control >> CBlock2009OverflowBit & 1) || size > CBlock2009ArchiveSize) size = CBlock2009ArchiveSize;
    if (progress) progress(0);
    data.resize(size);
    std::optional<uint32_t> lastPage;
    auto transfer = [&](uint32_t address, uint32_t count) {
        const uint32_t page = address / CBlock2009PageSize;
        if (lastPage != page) {
            if (!WriteUnsigned(terminal, 'I', CBlock2009Page, 2, page)) return false;
            lastPage = page;
        }
        return terminal.Read('F', address, data.data() + address, uint16_t(count));
    };
    const uint32_t blocks = size / CBlockSize;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (!transfer(b * CBlockSize, CBlockSize)) return false;
        if (progress) progress(int32_t(std::lrint(double(CBlockSize) * (b + 1) * 100.0 / size)));
    }
    if (size % CBlockSize) {
        if (!transfer(blocks * CBlockSize, size % CBlockSize)) return false;
        if (progress) progress(100);
    }
    return true;
}

bool ParseBlock2009Records(TDevice& device, std::span<const uint8_t> data,
                           const TVarnoDevice::TProgressProcedure& progress) {
    const TArchivedValues values(device);
    const size_t length = CRecordHeader + 4 * values.Archived();
    int64_t timestamp = 0;
    bool timed = false;
    TFieldDataArray row;
    // A trailing part shorter than a record is not read.
    for (size_t r = 0; length * (r + 1) <= data.size(); ++r) {
        const uint8_t* record = data.data() + length * r;
        int64_t time = 0;
        if (InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6>(record, 6), time)) {
            timestamp = time;
            timed = true;
        }
        // A first record without a valid date has no time to take over: it gives no row.
        if (timed) {
            row.clear();
            values.AppendRow(row, record + CRecordHeader);
            device.Store().WriteToDatabaseDownload(timestamp, row, 1);
        }
        if (progress) progress(int32_t(std::lrint(double(length * r) * 100.0 / double(data.size()))));
    }
    return true;
}

// Clearing sets bits 16 and 26 of the control word and confirms with its complement.
constexpr TArchiveTail CBlock2009Tail{
    .Parse = ParseBlock2009Records,
    .Period = {TPeriodForm::Seconds32, CBlock2009Period},
    .Clock = {TClockForm::SixBytes, CBlock2009Clock},
    .Clear = {TClearingForm::ControlComplement, CBlock2009Control, 26, CBlock2009ControlCheck}};

void RegisterDeviceBlock2009Classes() {
    RegisterDriverClass<TDeviceBlock2009>(
        CDeviceBlock2009Identity, "TDeviceBlock2009",
        {
            {&_RSBlock2009Generic,
             "which is a stationary display unit device with connectable measuring transducers, the casing "
             "compatible with the DIN 43700 (1/8) standard."},
            {&_RSBlock2009Outputs,
             "The device has 8 relays, or 8 current outputs, or 4 relay and 4 current output."},
        },
        {RegisterBlockModelStrings, [] { RegisterBlockModelNames(CRows); }});
}

}  // namespace varno
