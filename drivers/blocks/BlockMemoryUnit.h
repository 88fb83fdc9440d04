// What the self-describing multichannel blocks of 2014 and the VOF-1/16-T share: their measure
// and display tables, the plan of channels those tables give, the poll of the value and status
// images, the per-measure status byte, the archive read in 128-byte blocks and the walk over
// timed archive records. Decoders take bytes and never read past
// them, so each can be checked on a byte table and fuzzed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "model/DeviceStoreUnit.h"

namespace varno {

class ICommunicationTerminalVarno;
class TDevice;
class TVarnoDoubleParameter;

inline constexpr size_t CMeasureAttributeSize = 16;
inline constexpr size_t CDisplayConfigSize = 264;
inline constexpr size_t CDisplayPositions = 6;
inline constexpr uint8_t CDisplayPositionEmpty = 0xFF;
inline constexpr uint32_t CBlockArchiveBlock = 128;
// The block time of memory never written.
inline constexpr uint32_t CBlockTimeUnwritten = 0xFFFFFFFF;

// The fields of a measure's 16-byte record the drivers use.
struct TMeasureAttribute {
    uint8_t DecimalPoint7WriteStatistic1 = 0;
    uint8_t ParameterType = 0;
    uint8_t UnitType = 0;
};

// The fields of a display's 264-byte record the drivers use.
struct TDisplayConfig {
    uint8_t Configs7Active1 = 0;  // TypeConfig, kept by the VOF-1/16-T only
    std::array<uint8_t, CDisplayPositions> DisplayParameters{};
    std::array<uint8_t, CDisplayPositions> ParameterConfigs{};
};

// Whole records only: a table cut short gives fewer records, never a read past Bytes.
std::vector<TMeasureAttribute> DecodeMeasureAttributes(std::span<const uint8_t> bytes, size_t count);
std::vector<TDisplayConfig> DecodeDisplayConfigs(std::span<const uint8_t> bytes, size_t count);

struct TBlockTablesLayout {
    uint32_t MeasureAttributesAddress = 0;  // area I
    size_t MeasureAttributesCount = 0;
    uint32_t DisplayConfigsAddress = 0;  // area I
    size_t DisplayConfigsCount = 0;
};

// One read per table; false when either fails.
bool ReadBlockTables(ICommunicationTerminalVarno& terminal, const TBlockTablesLayout& layout,
                     std::vector<TMeasureAttribute>& attributes, std::vector<TDisplayConfig>& displays);

// A displayed measure as the tables describe it.
struct TBlockMeasurePlan {
    int32_t Measure = 0;  // index in the images; the parameter lives at R:4 * Measure
    std::string Name, Symbol, Units;
    int32_t Decimal = 0;
    bool Archived = false;
    bool Active = true;
};

struct TBlockDisplayPlan {
    int32_t Display = 0;  // from 0; the channel is named after Display + 1
    std::vector<TBlockMeasurePlan> Measures;
};

// The displays in use (position 0 not empty) with the measures of their first Positions
// positions (at most 6). A position naming a measure the attribute table does not hold is
// skipped: the index comes from the instrument. TypeActive takes Active from TypeConfig.
std::vector<TBlockDisplayPlan> PlanBlockDisplays(std::span<const TMeasureAttribute> attributes,
                                                 std::span<const TDisplayConfig> displays, size_t positions,
                                                 bool typeActive);

// Name, symbol, units, decimals, Active and the R location of a planned measure.
void ApplyBlockMeasure(TVarnoDoubleParameter& parameter, const TBlockMeasurePlan& plan);

// A stored "MaxAddress" within the value image of Measures floats (0 .. 4 * (Measures - 1)).
int32_t ClampBlockMaxAddress(int64_t maxAddress, int32_t measures);

// The text of a measure's status byte: the first set bit that has one, in bit order.
using TBlockStatusTexts = std::array<const TResourceString*, 8>;
// Bits 0, 1, 2, 4, 5, 6, 7 (bit 3 is not tested) of the 2014 blocks.
extern const TBlockStatusTexts CBlock2014StatusTexts;
const TResourceString* BlockStatusText(uint8_t status, const TBlockStatusTexts& texts);

struct TBlockImages {
    uint32_t ValuesAddress = 0;  // area R, one float per measure
    uint32_t StatusAddress = 0;  // area R, one byte per measure
    int32_t MeasuresCount = 0;
};

// The two reads of a poll, as long as MaxAddress needs, then every measured double parameter's
// value or status error, then each channel's error flag. False, touching nothing, when a read
// fails. A parameter outside the bytes read keeps its state.
bool PollBlockImages(TDevice& device, ICommunicationTerminalVarno& terminal, const TBlockImages& images,
                     int32_t maxAddress, const TBlockStatusTexts& texts);

// The status word (R, 4 bytes) after the control word (I, 4 bytes) when there is one, checked
// against Table as one 8-byte word: control bit n is bit 32 + n. False on a failed read or a
// device error.
bool ReadBlockStatusWords(TDevice& device, ICommunicationTerminalVarno& terminal,
                          std::optional<uint32_t> controlAddress, uint32_t statusAddress,
                          std::span<const TStatusBit> table);

// Progress(0), then Size bytes of F from Start in 128-byte blocks with Progress after each
// and Progress(100) after a shorter last block. Data only grows as blocks arrive, so a cancel
// (Progress raising) early in a 1 GiB download costs no more memory than was read; a size
// that cannot be allocated returns false. False at the first failed read.
bool DownloadBlockArchive(ICommunicationTerminalVarno& terminal, uint32_t start, uint32_t size,
                          std::vector<uint8_t>& data, const std::function<void(int32_t)>& progress);

// Calls Row for every whole record of Length bytes whose block time (32-bit, at ClockOffset)
// was written, with the time in UTC ms; Progress(Length * r / size * 100) after record r.
// A trailing part shorter than a record is not looked at. Returns the rows handed to Row.
size_t WalkBlockRecords(std::span<const uint8_t> data, size_t length, size_t clockOffset,
                        const std::function<void(int64_t timestamp, const uint8_t* record)>& row,
                        const std::function<void(int32_t)>& progress);

// Records that hold a float for each measured double parameter the instrument archives, in
// device order. A row names every such parameter: one not archived takes the "not kept"
// comment, a NaN the unknown-error comment, any other float its measure.
class TArchivedValues {
public:
    explicit TArchivedValues(const TDevice& device);
    // Floats in a record.
    size_t Archived() const { return FArchived; }
    void AppendRow(TFieldDataArray& row, const uint8_t* values) const;

private:
    std::vector<TVarnoDoubleParameter*> FParameters;
    size_t FArchived = 0;
    std::string FUnknown, FNotKept;
};

// Records laid out like R memory (the desk blocks and the VOF-1/16-T): each measured double
// parameter's float at ValuesOffset + Address, its status byte at StatusOffset + Address / 4,
// the time at ClockOffset. A status error goes to the comment column.
struct TBlockSnapshotLayout {
    size_t RecordLength = 1536;
    size_t ValuesOffset = 0;
    size_t StatusOffset = 0x464;
    size_t ClockOffset = 0x564;
    int32_t MeasuresCount = 256;
};
bool ParseBlockSnapshotRecords(TDevice& device, std::span<const uint8_t> data, const TBlockSnapshotLayout& layout,
                               const TBlockStatusTexts& texts, const std::function<void(int32_t)>& progress);

}  // namespace varno
