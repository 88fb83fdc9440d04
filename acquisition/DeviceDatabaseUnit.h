// The store of a device (model/DeviceStoreUnit.h) over its SQLite file, and every SQL text of it:
// the STATISTIC table and the columns added to it, whether a poll is stored, the rows of polls
// (through a prepared insert kept per table structure) and of downloads, period reads,
// background-task transactions, and calculated parameters over stored rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/GUIDUnit.h"
#include "model/DeviceStoreUnit.h"
#include "storage/SQLiteRowsUnit.h"
#include "storage/SQLiteUnit.h"

namespace varno {

class TDevice;

inline constexpr const char* CStatisticTableName = "STATISTIC";

// Pages of its file a device's connection keeps in SQLite's cache (32 KiB each): page 1, the
// table's root and last leaf and its index's page, what a polled row touches in the first half
// hour; later the index's second level is read again from the system's file cache. SQLite's
// default of 2000 KiB a connection filled with old leaves as rows were added, a few GB at 5,000
// devices; now a connection's cache stops at 128 KiB (and the page SQLite may hold past it), full
// within minutes of the start.
inline constexpr int CDeviceCachePages = 4;

// Makes every device created from now on keep its rows in its SQLite file; start-up calls it.
void RegisterDeviceStore();

// One stored value of a polled row, as the SQL literal would store it.
struct TRowValue {
    enum class TKind : uint8_t { Null, Integer, Text } Kind = TKind::Null;
    int64_t Integer = 0;
    // Text values, and doubles as their literal digits (the column's REAL affinity converts
    // them exactly as SQLite converts the literal).
    std::string Text;
};

// A prepared "INSERT OR IGNORE" for one column list; rebuilt when the list changes.
class TDeviceInsertCache {
public:
    // The column list the statement was prepared for; the caller compares before reuse.
    // Each column's object and kind (0 comment, 1 measure) after the three fixed columns.
    std::vector<std::pair<TGUID, uint8_t>> Layout;
    size_t ValueCount = 0;

    // Prepared on Connection as it is open now (a reopened connection needs a new statement).
    bool PreparedOn(const TSQLiteConnection& connection) const {
        return FStatement != nullptr && FHandle == connection.Handle();
    }
    void Prepare(TSQLiteConnection& connection, const std::vector<std::string>& columns);
    void Reset() {
        FStatement.reset();
        FHandle = nullptr;
    }
    // Binds Values (in column order) and runs the statement.
    void Insert(const std::vector<TRowValue>& values);

private:
    std::unique_ptr<TSQLiteStatement> FStatement;
    sqlite3* FHandle = nullptr;
};

// --- Calculated parameters over stored rows ------------------------------------------------------

// The values of Device's calculated parameters that read this device only, computed from one
// row's (column, SQL literal) pairs: (measure column, value) on success, (comment column, the
// calculation-error text) otherwise. A later formula sees the values computed before it.
std::vector<std::pair<std::string, std::string>> CalculateInternalCalculatedParametersValues(
    TDevice& device, const std::vector<std::pair<std::string, std::string>>& fields);

// Rewrites the stored values of Device's internal calculated parameters for the rows stored
// from From to To (Unix ms): a row whose formula fails gets NULL and the calculation-error text.
// One transaction per parameter, under the connection's lock; a failure rolls the parameter's
// transaction back and reaches the caller. Progress gets the percentage of rows done.
void RecalculateCalculatedParameters(TDevice& device, int64_t from, int64_t to,
                                     const std::function<void(int)>& progress = nullptr);

// Some calculated parameter of Device reads this device only.
bool AtLeastOneInternalCalculatedParameter(const TDevice& device);

}  // namespace varno
