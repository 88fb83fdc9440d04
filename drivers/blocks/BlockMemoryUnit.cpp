#include "drivers/blocks/BlockMemoryUnit.h"

#include <algorithm>
#include <cmath>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterTypeUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

constexpr size_t CDecimalsOffset = 11;
constexpr size_t CParameterTypeOffset = 12;
constexpr size_t CUnitTypeOffset = 13;
constexpr size_t CTypeConfigOffset = 240;
constexpr size_t CDisplayParametersOffset = 252;
// Six position bytes start at 252 and six configuration bytes at 258, so the last byte used is
// 263, the end of a 264-byte record.
constexpr size_t CParameterConfigsOffset = 258;

// Address / 4 to the nearest integer, halves to even as the instruments' makers round.
int64_t MeasureIndex(int32_t address) {
    // Addresses that are multiples of 4 divide exactly. Others round in the default mode: 6 gives
    // 1.5 and index 2, and 10 gives 2.5 and also index 2. std::round would give 3 for the latter.
    return int64_t(std::nearbyint(double(address) / 4.0));
}

}  // namespace

// The position in the array is the bit number. The null entry keeps bit 3 in its place, so a
// status of 0x08 alone counts as no error.
const TBlockStatusTexts CBlock2014StatusTexts = {
    &_RSTransducerConnectError, &_RSLowLimitError,    &_RSHighLimitError,    nullptr,
    &_RSInternalError,          &_RSTransducerTypeError, &_RSCalculationError, &_RSCalculationError,
};

std::vector<TMeasureAttribute> DecodeMeasureAttributes(std::span<const uint8_t> bytes, size_t count) {
    // Forty bytes hold two whole 16-byte records, so a request for 256 returns 2 and the last 8
    // bytes are ignored.
    count = std::min(count, bytes.size() / CMeasureAttributeSize);
    std::vector<TMeasureAttribute> attributes(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * CMeasureAttributeSize;
        // The braces fill the fields in the order the struct declares them, so reordering the
        // struct would silently swap the values.
        attributes[i] = {p[CDecimalsOffset], p[CParameterTypeOffset], p[CUnitTypeOffset]};
    }
    return attributes;
}

std::vector<TDisplayConfig> DecodeDisplayConfigs(std::span<const uint8_t> bytes, size_t count) {
    count = std::min(count, bytes.size() / CDisplayConfigSize);
    std::vector<TDisplayConfig> displays(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * CDisplayConfigSize;
        displays[i].Configs7Active1 = p[CTypeConfigOffset];
        std::copy_n(p + CDisplayParametersOffset, CDisplayPositions, displays[i].DisplayParameters.begin());
        std::copy_n(p + CParameterConfigsOffset, CDisplayPositions, displays[i].ParameterConfigs.begin());
    }
    return displays;
}

bool ReadBlockTables(ICommunicationTerminalVarno& terminal, const TBlockTablesLayout& layout,
                     std::vector<TMeasureAttribute>& attributes, std::vector<TDisplayConfig>& displays) {
    // A table fits one transfer: 256 x 16 and 16 x 264 bytes at most.
    std::vector<uint8_t> bytes(std::min<size_t>(layout.MeasureAttributesCount * CMeasureAttributeSize, 0xFFFF));
    if (!terminal.Read('I', layout.MeasureAttributesAddress, bytes.data(), uint16_t(bytes.size()))) return false;
    attributes = DecodeMeasureAttributes(bytes, layout.MeasureAttributesCount);
    // The buffer is reused. assign sets the new size and clears the first table's bytes.
    bytes.assign(std::min<size_t>(layout.DisplayConfigsCount * CDisplayConfigSize, 0xFFFF), 0);
    // If this second read fails, attributes has already been replaced while displays still holds
    // what the caller passed in.
    if (!terminal.Read('I', layout.DisplayConfigsAddress, bytes.data(), uint16_t(bytes.size()))) return false;
    displays = DecodeDisplayConfigs(bytes, layout.DisplayConfigsCount);
    return true;
}

std::vector<TBlockDisplayPlan> PlanBlockDisplays(std::span<const TMeasureAttribute> attributes,
                                                 std::span<const TDisplayConfig> displays, size_t positions,
                                                 bool typeActive) {
    positions = std::min(positions, CDisplayPositions);
    std::vector<TBlockDisplayPlan> plans;
    for (size_t d = 0; d < displays.size(); ++d) {
        const TDisplayConfig& display = displays[d];
        // Position 0 decides for the whole display: when it is empty, later positions are not
        // looked at even if they are filled.
        if (display.DisplayParameters[0] == CDisplayPositionEmpty) continue;
        TBlockDisplayPlan plan;
        // The index in the table is kept, not a running number. With displays 0 and 2 in use the
        // plans carry 0 and 2, so channel numbers keep the gap.
        plan.Display = int32_t(d);
        for (size_t j = 0; j < positions; ++j) {
            const uint8_t k = display.DisplayParameters[j];
            // Skipping a position does not drop the display: if none of its positions can be used,
            // it still gives a plan without measures.
            if (k == CDisplayPositionEmpty || k >= attributes.size()) continue;
            const TMeasureAttribute& attribute = attributes[k];
            TBlockMeasurePlan measure;
            measure.Measure = k;
            measure.Name = KivParameterClassName(attribute.ParameterType);
            measure.Symbol = KivParameterClassSymbol(attribute.ParameterType);
            measure.Units = KivParameterClassUnits(attribute.UnitType);
            // The top bit of this byte is a separate flag, so it is masked off: 0x82 gives 2
            // decimals.
            measure.Decimal = attribute.DecimalPoint7WriteStatistic1 & 0x7F;
            measure.Archived = display.ParameterConfigs[j] & 0x80;
            // Without typeActive every measure is active. With it, the top bit of the display's
            // configuration byte decides for all measures of that display.
            measure.Active = !typeActive || (display.Configs7Active1 & 0x80);
            plan.Measures.push_back(std::move(measure));
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

void ApplyBlockMeasure(TVarnoDoubleParameter& parameter, const TBlockMeasurePlan& plan) {
    parameter.Name = plan.Name;
    parameter.Symbol = plan.Symbol;
    parameter.Units = plan.Units;
    parameter.Decimal = plan.Decimal;
    parameter.Active = plan.Active;
    // Measure 5 is bound to R:20. The poll and the snapshot parser work back from this address to
    // the index.
    parameter.InitializeParameter('R', 4 * plan.Measure, 4, plan.Archived);
}

int32_t ClampBlockMaxAddress(int64_t maxAddress, int32_t measures) {
    // For 256 measures the highest address is 4 * 255 = 1020. A count of zero or less is treated
    // as one, which gives 0 and keeps the upper bound from falling below the lower one, as
    // std::clamp requires.
    const int64_t highest = 4 * int64_t(std::max(measures, 1) - 1);
    return int32_t(std::clamp<int64_t>(maxAddress, 0, highest));
}

const TResourceString* BlockStatusText(uint8_t status, const TBlockStatusTexts& texts) {
    // The lowest set bit that has a text wins. With the 2014 texts, 0x06 has bits 1 and 2 set and
    // reports the low limit error.
    for (int bit = 0; bit < 8; ++bit)
        if (status >> bit & 1 && texts[size_t(bit)]) return texts[size_t(bit)];
    return nullptr;
}

bool PollBlockImages(TDevice& device, ICommunicationTerminalVarno& terminal, const TBlockImages& images,
                     int32_t maxAddress, const TBlockStatusTexts& texts) {
    const int32_t highest = ClampBlockMaxAddress(maxAddress, images.MeasuresCount);
    // The highest address is where the last float starts, so four more bytes are needed. An
    // address of 20 reads 24 value bytes and 6 status bytes, for measures 0 to 5.
    std::vector<uint8_t> values(size_t(highest) + 4);
    std::vector<uint8_t> status(size_t(MeasureIndex(highest)) + 1);
    if (!terminal.Read('R', images.ValuesAddress, values.data(), uint16_t(values.size()))) return false;
    // Both images are read before any parameter changes, so a failed read cannot leave a mixture
    // of old and new values.
    if (!terminal.Read('R', images.StatusAddress, status.data(), uint16_t(status.size()))) return false;
    for (auto* measured : device.MeasuredParameters()) {
        auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured);
        if (!parameter || parameter->Address < 0 || size_t(parameter->Address) + 4 > values.size()) continue;
        const int64_t k = MeasureIndex(parameter->Address);
        if (size_t(k) >= status.size()) continue;
        // The status byte is checked first: a measure with an error text takes that error, and its
        // float is not used.
        if (const TResourceString* text = BlockStatusText(status[size_t(k)], texts))
            parameter->SetError((*text)());
        else
            parameter->SetValue(SingleAt(values.data() + parameter->Address));
    }
    // This has to follow the loop above, because a channel's flag is derived from the states its
    // parameters have just been given.
    for (auto& channel : device.Channels) channel->Error = channel->AreAllMeasuredParametersInError();
    return true;
}

bool ReadBlockStatusWords(TDevice& device, ICommunicationTerminalVarno& terminal,
                          std::optional<uint32_t> controlAddress, uint32_t statusAddress,
                          std::span<const TStatusBit> table) {
    // Without a control address the last four bytes stay zero, so table entries for bits 32 and up
    // see clear bits.
    uint8_t words[8] = {};  // status word, then control word
    if (controlAddress && !terminal.Read('I', *controlAddress, words + 4, 4)) return false;
    if (!terminal.Read('R', statusAddress, words, 4)) return false;
    return ApplyDeviceStatusBits(device, words, table);
}

bool DownloadBlockArchive(ICommunicationTerminalVarno& terminal, uint32_t start, uint32_t size,
                          std::vector<uint8_t>& data, const std::function<void(int32_t)>& progress) {
    data.clear();
    if (progress) progress(0);
    try {
        // Reserving up front makes a size that cannot be held fail before the first transfer, and
        // spares the later inserts from reallocating.
        data.reserve(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    uint8_t block[CBlockArchiveBlock];
    // A size of 300 gives two whole blocks and a rest of 44 bytes, with progress 0, 43, 85 and
    // 100. A size of zero reads nothing and returns true.
    const uint32_t whole = size / CBlockArchiveBlock;
    for (uint32_t b = 0; b < whole; ++b) {
        // On a failure here, data keeps the blocks that arrived before it.
        if (!terminal.Read('F', start + b * CBlockArchiveBlock, block, CBlockArchiveBlock)) return false;
        data.insert(data.end(), block, block + CBlockArchiveBlock);
        // The arithmetic is done in double, since a byte count times 100 would overflow 32 bits in
        // a large archive.
        if (progress) progress(int32_t(std::lrint(double(b + 1) * CBlockArchiveBlock / size * 100.0)));
    }
    if (const uint32_t rest = size % CBlockArchiveBlock; rest != 0) {
        if (!terminal.Read('F', start + whole * CBlockArchiveBlock, block, uint16_t(rest))) return false;
        data.insert(data.end(), block, block + rest);
        if (progress) progress(100);
    }
    return true;
}

size_t WalkBlockRecords(std::span<const uint8_t> data, size_t length, size_t clockOffset,
                        const std::function<void(int64_t, const uint8_t*)>& row,
                        const std::function<void(int32_t)>& progress) {
    // A zero length would never advance the loop, and a clock field beyond the record would be
    // read outside it.
    if (length == 0 || clockOffset + 4 > length) return 0;
    size_t rows = 0;
    // The offset never passes data.size(), so the unsigned subtraction cannot wrap. With 1000
    // bytes and records of 300, the offsets are 0, 300 and 600.
    for (size_t offset = 0; data.size() - offset >= length; offset += length) {
        const uint8_t* record = data.data() + offset;
        // A restore reads memory never written since the last clearing: all ones, no record.
        if (const uint32_t time = LE32(record + clockOffset); time != CBlockTimeUnwritten) {
            row(InstrumentTime2000ToUnixMs(time), record);
            ++rows;
        }
        // Unwritten records also report progress, though they are not counted as rows.
        if (progress) progress(WalkPercent(offset, data.size()));
    }
    return rows;
}

TArchivedValues::TArchivedValues(const TDevice& device) {
    for (auto* measured : device.MeasuredParameters())
        if (auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured)) {
            // These are plain pointers into the device, so its parameters must outlive this
            // object.
            FParameters.push_back(parameter);
            if (parameter->StatisticAvailable) ++FArchived;
        }
    // The two texts are fetched once and reused for each row.
    FUnknown = _RSUnknownError();
    FNotKept = _RSParameterStatisticNotAvailable();
}

void TArchivedValues::AppendRow(TFieldDataArray& row, const uint8_t* values) const {
    size_t c = 0;
    for (auto* parameter : FParameters) {
        if (!parameter->StatisticAvailable) {
            row.push_back(parameter->CommentFieldData(FNotKept));
            continue;
        }
        // The index moves on only for archived parameters, because the record packs their floats
        // without gaps. If the first and third of three are archived, the third is read at byte 4.
        // The caller must supply 4 * Archived() bytes, and StatisticAvailable must not change
        // after construction.
        const float value = SingleAt(values + 4 * c++);
        row.push_back(std::isnan(value) ? parameter->CommentFieldData(FUnknown)
                                        : parameter->MeasureFieldData(value));
    }
}

bool ParseBlockSnapshotRecords(TDevice& device, std::span<const uint8_t> data, const TBlockSnapshotLayout& layout,
                               const TBlockStatusTexts& texts, const std::function<void(int32_t)>& progress) {
    struct TColumn {
        TVarnoDoubleParameter* Parameter;
        size_t Value, Status;
    };
    // Columns are worked out and checked against the record length once, so the row callback can
    // index each record without further checks.
    std::vector<TColumn> columns;
    for (auto* measured : device.MeasuredParameters()) {
        auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured);
        if (!parameter || parameter->Address < 0) continue;
        const int64_t k = MeasureIndex(parameter->Address);
        // With the default layout, address 8 puts the float at byte 8 and the status at 0x464 + 2
        // = 0x466.
        const size_t value = layout.ValuesOffset + size_t(parameter->Address);
        const size_t status = layout.StatusOffset + size_t(k);
        // Only measures of the record's images: a parameter beyond them has no column data.
        if (size_t(parameter->Address) + 4 > size_t(layout.MeasuresCount) * 4 || k >= layout.MeasuresCount ||
            value + 4 > layout.RecordLength || status >= layout.RecordLength)
            continue;
        columns.push_back({parameter, value, status});
    }
    TFieldDataArray fields;
    WalkBlockRecords(
        data, layout.RecordLength, layout.ClockOffset,
        [&](int64_t timestamp, const uint8_t* record) {
            // The array is shared by all rows and must be emptied first, or each row would also
            // carry the fields of the earlier ones.
            fields.clear();
            for (const TColumn& column : columns) {
                if (const TResourceString* text = BlockStatusText(record[column.Status], texts))
                    fields.push_back(column.Parameter->CommentFieldData((*text)()));
                else
                    fields.push_back(column.Parameter->MeasureFieldData(SingleAt(record + column.Value)));
            }
            device.Store().WriteToDatabaseDownload(timestamp, fields, 1);
        },
        progress);
    // An archive without a single written record also ends here with true.
    return true;
}

}  // namespace varno
