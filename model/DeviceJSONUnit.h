// The JSON documents in which a device describes itself to other copies of the system: full,
// structure only, values only and stored rows; and the compact JSON text writer they share with
// the TCP server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/GUIDUnit.h"

namespace varno {

class TDevice;
class TStatisticQuery;
class TSQLiteConnection;

// Builds compact JSON text in one string. Strings are escaped as the documents require: '"',
// '\' and '/' get a backslash, 8, 9, 10, 12 and 13 become \b \t \n \f \r, other control
// characters \u00XX; UTF-8 above 127 is written unchanged and a malformed byte becomes U+FFFD,
// so that the text always stays valid JSON.
class TJSONTextWriter {
public:
    TJSONTextWriter& BeginObject();
    TJSONTextWriter& EndObject();
    TJSONTextWriter& BeginArray();
    TJSONTextWriter& EndArray();
    TJSONTextWriter& Key(std::string_view key);
    TJSONTextWriter& String(std::string_view value);
    TJSONTextWriter& Integer(int64_t value);
    TJSONTextWriter& Unsigned(uint64_t value);
    TJSONTextWriter& Boolean(bool value);
    // A finite double in the general form with up to 15 significant digits ("23.4", "1E-5").
    TJSONTextWriter& Double(double value);
    // A value already in JSON form.
    TJSONTextWriter& Raw(std::string_view json);

    // "key": true, only when Flag is set.
    TJSONTextWriter& TrueFlag(std::string_view key, bool flag);
    // "key": "text", only when Text is not empty.
    TJSONTextWriter& NonEmptyString(std::string_view key, std::string_view text);

    const std::string& Text() const { return FText; }
    std::string TakeText() { return std::move(FText); }
    void Clear();

    static void AppendEscaped(std::string& out, std::string_view text);

private:
    void BeforeValue();
    TJSONTextWriter& Open(char bracket);
    TJSONTextWriter& Close(char bracket);

    std::string FText;
    // One entry per open object or array: true while it has no element yet.
    std::vector<bool> FEmpty;
    bool FAfterKey = false;
};

// The first 32-bit group of a GUID, the identifier by which other copies find an object.
uint32_t JSONObjectID(const TGUID& guid);

// The documents. The caller holds the device's lock for the first three.
// Finds the device list window that holds Device: its caption and GUID. The window classes fill
// it in at start-up; without it the full document names no window.
using TDevicesTreeOfDeviceLookup = bool (*)(const TDevice& device, std::string& caption, TGUID& guid);
void SetDevicesTreeOfDeviceLookup(TDevicesTreeOfDeviceLookup lookup);

std::string FullJSON(const TDevice& device);
std::string StructureJSON(const TDevice& device);
std::string ValuesJSON(const TDevice& device);
// One document per row of a query opened by QueryStatistic with measures, first to last; the
// query is left at its end. A NULL stored value gives an element without "value".
std::vector<std::string> StatisticJSON(const TDevice& device, TStatisticQuery& query);

// The same documents for a period of the device's store, one per call as it is asked for. The
// rows are read in short batches, each from a read snapshot of its own that ends before its rows
// are handed out: a reader that pauses holds no snapshot, so the store's log is checkpointed
// meanwhile. What a row needs of the device is taken when it opens: the rows may be read later,
// on any thread, with the device gone.
class TStatisticRows {
public:
    // Counts the period's rows and reads the first batch from one snapshot; raises when the
    // store is not open.
    TStatisticRows(TDevice& device, int64_t from, int64_t to);
    ~TStatisticRows();
    TStatisticRows(const TStatisticRows&) = delete;
    TStatisticRows& operator=(const TStatisticRows&) = delete;

    // The period's rows when it opened; Next never gives more.
    size_t RecordCount() const;
    // The next row's document; false after the last. Each batch goes on after the last row
    // given, in time order, also once the device is gone. Raises when a batch cannot be read or
    // fewer rows are left than were counted (rows deleted meanwhile): the rows given are then
    // all there is.
    bool Next(std::string& row);

    // Rows and bytes read at most in one batch.
    static constexpr size_t CBatchRows = 1000;
    static constexpr size_t CBatchBytes = 128 * 1024;

    struct TColumn {
        int Field;
        uint32_t Id;
        // Set for a double, stored as text with its decimals.
        std::optional<int32_t> Decimal;
        bool AsInteger;
    };

private:
    // Reads the rows from Lower (the bound in the query's text) on, in the snapshot under way.
    void ReadBatch(const std::string& lower);

    std::unique_ptr<TSQLiteConnection> FConnection;
    // The period's SELECT split where its lower bound goes, so that a batch starts after the
    // row given last.
    std::string FSQLHead;
    std::string FSQLTail;
    std::vector<TColumn> FColumns;
    int FTimeField = -1;
    size_t FCount = 0;
    size_t FGiven = 0;
    int64_t FLastTime = 0;
    std::vector<std::string> FBatch;
    size_t FBatchNext = 0;
    TJSONTextWriter FWriter;
    std::string FDigits;
};

}  // namespace varno
