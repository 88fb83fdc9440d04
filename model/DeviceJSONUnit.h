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
class TStatisticCursor;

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

// The same documents from a cursor, one per call as it is asked for. What a row needs of the
// device is taken when it opens: the rows may be read later, on any thread, with the device gone.
class TStatisticRows {
public:
    TStatisticRows(const TDevice& device, std::unique_ptr<TStatisticCursor> cursor);
    ~TStatisticRows();
    TStatisticRows(const TStatisticRows&) = delete;
    TStatisticRows& operator=(const TStatisticRows&) = delete;

    size_t RecordCount() const;
    // The next row's document; false after the last.
    bool Next(std::string& row);

    struct TColumn {
        int Field;
        uint32_t Id;
        // Set for a double, stored as text with its decimals.
        std::optional<int32_t> Decimal;
        bool AsInteger;
    };

private:
    std::unique_ptr<TStatisticCursor> FCursor;
    std::vector<TColumn> FColumns;
    int FTimeField;
    TJSONTextWriter FWriter;
    std::string FDigits;
};

}  // namespace varno
