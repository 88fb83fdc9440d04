// The face of a device's measurement store (databases/<GUID>.sqlite3): its table, the stored rows
// of polls and downloads, period reads and background-task transactions. A device owns its store
// through IDeviceStore; the acquisition layer makes the stores, through the factory it installs
// at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/SQLiteRowsUnit.h"

namespace varno {

class TDevice;
class TParameter;
class TSQLiteBackup;

// (column name, SQL literal) of one stored value.
using TFieldData = std::pair<std::string, std::string>;
using TFieldDataArray = std::vector<TFieldData>;

// A period of a device's table read at once, its measure fields tagged by parameter.
class TStatisticQuery : public TSQLiteRows {
public:
    TStatisticQuery(TSQLiteConnection& connection, const std::string& sql)
        : TSQLiteRows(connection, sql), FFieldParameters(size_t(FieldCount()), nullptr) {}

    // The parameter whose measure the field holds; nullptr for other fields.
    TParameter* FieldParameter(int field) const { return FFieldParameters[size_t(field)]; }
    void TagField(int field, TParameter* parameter) { FFieldParameters[size_t(field)] = parameter; }

private:
    std::vector<TParameter*> FFieldParameters;
};

// The same period read row by row from a read-only connection of its own.
class TStatisticCursor : public TSQLiteRowCursor {
public:
    TStatisticCursor(const std::string& databaseFile, const std::string& sql)
        : TSQLiteRowCursor(databaseFile, sql), FFieldParameters(size_t(FieldCount()), nullptr) {}

    TParameter* FieldParameter(int field) const { return FFieldParameters[size_t(field)]; }
    void TagField(int field, TParameter* parameter) { FFieldParameters[size_t(field)] = parameter; }

private:
    std::vector<TParameter*> FFieldParameters;
};

// A background task's own connection and transaction (TDeviceDownloadSession holds one).
class IDeviceDownloadSession {
public:
    virtual ~IDeviceDownloadSession() = default;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool Active() const = 0;
    virtual TSQLiteConnection* Connection() const = 0;
    // False, with nothing done, when a literal is not a plain NULL, number or quoted text.
    virtual bool InsertRow(const TFieldDataArray& row) = 0;
};

// What TDevice's database members (DeviceUnit.h) do; the device forwards to its store.
class IDeviceStore {
public:
    virtual ~IDeviceStore() = default;

    virtual TSQLiteConnection& Connection() = 0;
    virtual bool Connected() const = 0;
    virtual void Initialize() = 0;
    virtual void OpenAhead() = 0;
    virtual void ExecuteSQL(const std::string& sql) = 0;
    virtual void Close() = 0;
    virtual bool SyncLog() = 0;
    virtual void CheckpointWithoutSync() = 0;
    virtual bool SyncFile() = 0;

    virtual void WriteRealTime() = 0;
    virtual void WriteDownload(int64_t dataDateTime, const TFieldDataArray& fields, int32_t dataSource) = 0;
    virtual std::string RealTimeInsertSQL() const = 0;
    virtual std::string DownloadInsertSQL(int64_t dataDateTime, const TFieldDataArray& fields,
                                          const TFieldDataArray& calculated, int32_t dataSource) const = 0;
    virtual std::string UpdateStatisticSQL(const TFieldDataArray& fields, int64_t rowId) const = 0;
    virtual std::string SelectStatisticSQL(const std::vector<TParameter*>& parameters, int64_t from, int64_t to,
                                           bool insertDateTime, bool dataSource, bool measures,
                                           bool comments) const = 0;
    virtual std::unique_ptr<TStatisticQuery> QueryStatistic(const std::vector<TParameter*>& parameters,
                                                            int64_t from, int64_t to, bool insertDateTime,
                                                            bool dataSource, bool measures, bool comments) = 0;
    virtual std::unique_ptr<TStatisticCursor> OpenStatisticCursor(const std::vector<TParameter*>& parameters,
                                                                  int64_t from, int64_t to) = 0;
    virtual TFieldDataArray CalculateInternalCalculatedParametersValues(const TFieldDataArray& fields) = 0;
    virtual void RecalculateCalculatedParameters(int64_t from, int64_t to,
                                                 const std::function<void(int)>& progress) = 0;
    virtual std::unique_ptr<TSQLiteBackup> CreateBackup() = 0;
    // Opens the session's connection and transaction; called only while the store is connected.
    virtual std::unique_ptr<IDeviceDownloadSession> BeginDownloadSession() = 0;
};

// Makes the store of a device; installed once at start-up, before any device is created.
using TDeviceStoreFactory = std::function<std::unique_ptr<IDeviceStore>(TDevice& device)>;
void SetDeviceStoreFactory(TDeviceStoreFactory factory);
// The store of Device from the installed factory; nullptr while none is installed.
std::unique_ptr<IDeviceStore> CreateDeviceStore(TDevice& device);

}  // namespace varno
