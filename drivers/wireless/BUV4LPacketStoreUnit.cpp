/*
 * Keeps packets and per-address drop counts in two SQLite tables, and decides what to do with a
 * file that cannot serve as such a store. Opening checks integrity, creates missing tables, checks
 * their columns and notes the file's identity on disk. Changes go through one transaction in
 * Write, and StillThere compares the noted identity with what the path now names.
 * OpenBUV4LPacketStore wraps the constructor: the kind of exception it raises decides between
 * leaving the file alone and moving it aside for a new one.
 */
#include "drivers/wireless/BUV4LPacketStoreUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/ExceptionsUnit.h"

namespace varno {

namespace {

// Each commit is on disk before the modem forgets what it holds; the rollback journal keeps the
// file free of the write-ahead log's checkpoint threads, which a handful of rows do not need.
const std::vector<std::string> CStorePragmas = {"PRAGMA journal_mode = DELETE", "PRAGMA synchronous = FULL"};
// How long, in milliseconds, SQLite waits on a file locked by another connection before a
// statement fails as busy.
constexpr int CBusyTimeoutMs = 5000;

}  // namespace

TBUV4LPacketStore::TBUV4LPacketStore(const std::string& file) : FFileName(file) {
    FConnection.Open(file, CStorePragmas);
    FConnection.SetBusyTimeout(CBusyTimeoutMs);
    {
        // A sound database answers with the single row "ok"; otherwise the first row describes the
        // damage and becomes the exception text.
        TSQLiteStatement check(FConnection, "PRAGMA quick_check");
        const std::string verdict = check.Step() ? check.ColumnText(0) : std::string();
        if (verdict != "ok") throw Exception(verdict.empty() ? "integrity check failed" : verdict);
    }
    FConnection.ExecSQL(
        "CREATE TABLE IF NOT EXISTS [Packets] ([Id] INTEGER PRIMARY KEY, [Address] INTEGER NOT NULL, "
        "[Major] INTEGER NOT NULL, [Timestamp] INTEGER NOT NULL, [Record] BLOB NOT NULL)");
    FConnection.ExecSQL(
        "CREATE TABLE IF NOT EXISTS [Drops] ([Address] INTEGER PRIMARY KEY, [Count] INTEGER NOT NULL)");
    // A file of another shape fails here, as a damaged one, rather than at the first poll.
    try {
        // LIMIT 0 fetches no row: preparing the statement is enough to make SQLite reject a
        // missing table or column.
        TSQLiteStatement(FConnection, "SELECT [Id], [Address], [Major], [Timestamp], [Record] FROM [Packets] LIMIT 0");
        TSQLiteStatement(FConnection, "SELECT [Address], [Count] FROM [Drops] LIMIT 0");
    } catch (const ESQLiteError& e) {
        // A missing column carries a general SQLite error code, which OpenBUV4LPacketStore would
        // answer with Unavailable. Raised as a plain Exception it reaches the second handler there
        // and the file counts as damaged.
        throw Exception(e.what());
    }
    // Device and inode identify the opened file itself, not its name, for the later comparison in
    // StillThere.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        FDevice = st.st_dev;
        FInode = st.st_ino;
    }
}

std::vector<TBUV4LStoredPacket> TBUV4LPacketStore::Packets() {
    std::vector<TBUV4LStoredPacket> packets;
    TSQLiteStatement query(FConnection, "SELECT [Id], [Address], [Major], [Timestamp], [Record] FROM [Packets] ORDER BY [Id]");
    while (query.Step())
        packets.push_back({query.ColumnInt64(0), int32_t(query.ColumnInt64(1)), int32_t(query.ColumnInt64(2)),
                           query.ColumnInt64(3), query.ColumnBlob(4)});
    return packets;
}

std::map<int32_t, int64_t> TBUV4LPacketStore::Drops() {
    std::map<int32_t, int64_t> drops;
    TSQLiteStatement query(FConnection, "SELECT [Address], [Count] FROM [Drops] WHERE [Count] > 0");
    while (query.Step()) drops[int32_t(query.ColumnInt64(0))] = query.ColumnInt64(1);
    return drops;
}

// Ids are written into added before the commit, so after an exception they mean nothing and the
// caller must not use them. With nothing to do, no transaction is started and no disk sync is paid
// for.
void TBUV4LPacketStore::Write(std::vector<TBUV4LStoredPacket>& added, const std::vector<int64_t>& removed,
                              const std::map<int32_t, int64_t>& drops) {
    if (added.empty() && removed.empty() && drops.empty()) return;
    TSQLiteTransaction transaction(FConnection);
    if (!added.empty()) {
        TSQLiteStatement insert(FConnection,
                                "INSERT INTO [Packets] ([Address], [Major], [Timestamp], [Record]) VALUES (?, ?, ?, ?)");
        for (auto& packet : added) {
            insert.Bind(1, int64_t(packet.Address)).Bind(2, int64_t(packet.Major)).Bind(3, packet.Timestamp);
            insert.BindBlob(4, packet.Record.data(), packet.Record.size());
            insert.Execute();
            packet.Id = FConnection.LastInsertRowId();
            insert.Reset();
        }
    }
    if (!removed.empty()) {
        TSQLiteStatement remove(FConnection, "DELETE FROM [Packets] WHERE [Id] = ?");
        for (const int64_t id : removed) {
            remove.Bind(1, id).Execute();
            remove.Reset();
        }
    }
    if (!drops.empty()) {
        TSQLiteStatement set(FConnection, "INSERT OR REPLACE INTO [Drops] ([Address], [Count]) VALUES (?, ?)");
        TSQLiteStatement end(FConnection, "DELETE FROM [Drops] WHERE [Address] = ?");
        for (const auto& [address, count] : drops) {
            // A positive count replaces the row of the address, while zero deletes it, so the
            // table holds open outages only. The delete statement has a single parameter, hence
            // the separate condition for the second bind.
            TSQLiteStatement& statement = count > 0 ? set : end;
            statement.Bind(1, int64_t(address));
            if (count > 0) statement.Bind(2, count);
            statement.Execute();
            statement.Reset();
        }
    }
    transaction.Commit();
}

bool TBUV4LPacketStore::StillThere() const {
    struct stat st {};
    return ::stat(FFileName.c_str(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode;
}

TBUV4LPacketStoreOpening OpenBUV4LPacketStore(const std::string& file) {
    using TResult = TBUV4LPacketStoreOpening::TResult;
    TBUV4LPacketStoreOpening opening;
    try {
        opening.Store = std::make_unique<TBUV4LPacketStore>(file);
        return opening;
    } catch (const ESQLiteError& e) {
        opening.Reason = e.what();
        // Only a file SQLite cannot read as a database is damaged; a busy, unreadable or
        // unwritable one is left as it is.
        if (e.Code() != SQLITE_NOTADB && e.Code() != SQLITE_CORRUPT) {
            // The first exception that is not about damage ends here with the file untouched; the
            // code below is reached only for a file judged damaged.
            opening.Result = TResult::Unavailable;
            return opening;
        }
    } catch (const std::exception& e) {
        opening.Reason = e.what();
    }
    // Kept for a look, with its log, under a name SQLite will not take for the store's.
    opening.Aside = file + ".damaged";
    // A rename replaces an earlier file of the same ".damaged" name, so only the latest damaged
    // store is kept.
    const bool moved = std::rename(file.c_str(), opening.Aside.c_str()) == 0;
    if (moved) {
        // SQLite finds a rollback journal by the database's name. Left behind, the old journal
        // could be applied to the new file. There is often no journal at all, so the result is not
        // looked at.
        std::rename((file + "-journal").c_str(), (opening.Aside + "-journal").c_str());
    }
    try {
        if (!moved) throw Exception("the damaged file cannot be moved aside");
        opening.Store = std::make_unique<TBUV4LPacketStore>(file);
        opening.Result = TResult::Damaged;
    } catch (const std::exception& e) {
        opening.Result = TResult::Unavailable;
        // Both causes are kept in the text, for example "integrity check failed; the damaged file
        // cannot be moved aside".
        opening.Reason += std::string("; ") + e.what();
        opening.Store.reset();
    }
    return opening;
}

}  // namespace varno
