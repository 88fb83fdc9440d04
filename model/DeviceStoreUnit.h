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

#include "core/DateTimeUnit.h"
#include "core/GUIDUnit.h"
#include "storage/SQLiteRowsUnit.h"

namespace varno {

class TChannel;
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

// A device's store: its connection, its table and columns, when and how a poll is stored, the
// rows of downloads and the period reads. Reached through TDevice::Store().
class IDeviceStore {
public:
    virtual ~IDeviceStore() = default;

    virtual TSQLiteConnection& FDConnection() = 0;
    virtual bool Connected() const = 0;
    // Read-only connections to the open database for reads on any thread, kept between reads;
    // closed with the database, so that a read that starts later raises instead of opening the
    // file again. Raises when the database is not open.
    virtual std::shared_ptr<TSQLiteReadPool> ReadPool() = 0;
    // Opens the database and creates its table when missing; TDevice::InitializeDatabase calls it.
    virtual void Initialize() = 0;
    // Opens the file for the next Initialize to go on from, as TSQLiteConnection::OpenAhead does.
    virtual void OpenAhead() = 0;
    // Runs Sql when the database is open; nothing otherwise. Failures reach the caller.
    virtual void ExecuteSQL(const std::string& sql) = 0;
    // Closes the database (a checkpoint and a sync) once polling has ended; the shutdown closes
    // many at once (CloseDeviceDatabases).
    virtual void Close() = 0;
    // The steps before the close of many databases at once, each false or nothing when the
    // database is not open: the log to disk; the log copied into the database without a sync
    // (what is left is copied, with its syncs, by the close); the database to disk (when that
    // fails the close keeps the log for the next open).
    virtual bool SyncLog() = 0;
    virtual void CheckpointWithoutSync() = 0;
    virtual bool SyncFile() = 0;

    // Columns of a channel or parameter added to a device whose table exists; nothing while the
    // database is not open. Failures (a column that exists) reach the caller.
    virtual void AddChannelColumn(const TChannel& channel) = 0;
    virtual void AddParameterColumns(const TParameter& parameter) = 0;
    // The columns named after an object's GUID From (its measure and comment, those that exist)
    // take the name of GUID To, with their stored values; nothing while the database is not open.
    virtual void RenameObjectColumns(const TGUID& from, const TGUID& to) = 0;

    // After a poll: stores the device's current values when the device is stored and it is time
    // to (TimeToWriteToDatabase); true when a row was written.
    virtual bool StorePoll() = 0;
    // Decides whether the current values are stored, and under which time (the device's
    // DatabaseTimestamp).
    virtual bool TimeToWriteToDatabase() = 0;
    // Local date-time of the next planned store of a wspEveryX device; the start of polling sets
    // it to that moment.
    virtual TDateTime NextDatabaseWrite() const = 0;
    virtual void SetNextDatabaseWrite(TDateTime value) = 0;
    virtual void WriteToDatabaseRealTime() = 0;
    virtual void WriteToDatabaseDownload(int64_t dataDateTime, const TFieldDataArray& fields,
                                         int32_t dataSource) = 0;
    virtual std::string SelectStatisticSQL(const std::vector<TParameter*>& parameters, int64_t from, int64_t to,
                                           bool insertDateTime, bool dataSource, bool measures,
                                           bool comments) const = 0;
    // The time (Unix ms) of the first row stored from From to To; -1 when there is none. One
    // look-up in the index, on the device's connection. Raises when the database is not open.
    virtual int64_t FirstStoredTime(int64_t from, int64_t to) = 0;
    // Reads a period; the caller owns the query. Raises when the database is not open.
    virtual std::unique_ptr<TStatisticQuery> QueryStatistic(const std::vector<TParameter*>& parameters,
                                                            int64_t from, int64_t to, bool insertDateTime,
                                                            bool dataSource, bool measures, bool comments) = 0;
    // The same period with its measures, read row by row from a connection of its own.
    virtual std::unique_ptr<TStatisticCursor> OpenStatisticCursor(const std::vector<TParameter*>& parameters,
                                                                  int64_t from, int64_t to) = 0;
    virtual TFieldDataArray CalculateInternalCalculatedParametersValues(const TFieldDataArray& fields) = 0;
    virtual void RecalculateCalculatedParameters(int64_t from, int64_t to,
                                                 const std::function<void(int)>& progress = nullptr) = 0;
    // An online copy whose source is the device's open database.
    virtual std::unique_ptr<TSQLiteBackup> CreateFDSQLiteBackup() = 0;
    // Opens the session's connection and transaction; called only while the store is connected.
    virtual std::unique_ptr<IDeviceDownloadSession> BeginDownloadSession() = 0;
};

// Makes the store of a device; installed once at start-up, before any device is created.
using TDeviceStoreFactory = std::function<std::unique_ptr<IDeviceStore>(TDevice& device)>;
void SetDeviceStoreFactory(TDeviceStoreFactory factory);
// The store of Device from the installed factory; while none is installed, a store that is never
// open: its writes do nothing and its reads and Initialize raise.
std::unique_ptr<IDeviceStore> CreateDeviceStore(TDevice& device);

}  // namespace varno
