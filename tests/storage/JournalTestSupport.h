// Shared pieces of the journal tests: a journal in a portable temporary folder whose handed-over
// entries are collected, bounded waits that pump the main-thread queue, and row reads.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "storage/JournalUnit.h"
#include "core/ThreadUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

struct TJournalRow {
    int64_t RowId = 0;
    int64_t DateTime = 0;
    int64_t Severity = 0;
    std::string Source;
    std::string User;
    std::string Text;
};

// Runs the main-thread queue until Done holds or TimeoutMs has passed; Done's last answer.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        TThread::CheckSynchronize(5);
    }
    return true;
}

inline std::vector<TJournalRow> ReadJournalRows(const std::string& file) {
    TSQLiteConnection connection;
    connection.Open(file, {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement select(
        connection, "SELECT rowid, DateTime, Severity, Source, User, Text FROM Events ORDER BY rowid");
    std::vector<TJournalRow> rows;
    while (select.Step())
        rows.push_back({select.ColumnInt64(0), select.ColumnInt64(1), select.ColumnInt64(2),
                        select.ColumnText(3), select.ColumnText(4), select.ColumnText(5)});
    return rows;
}

// A journal that collects what it hands to the main thread.
class TJournalFixture {
public:
    TJournalFixture() {
        TLanguageManager::GetInstance().SetRussianLanguage();
        RegisterJournalStrings();
        Journal = std::make_unique<TJournal>();
        Journal->SetJournalEventCallback([this](const TJournalEntry& entry) { HandedOver.push_back(entry); });
    }
    ~TJournalFixture() {
        Journal.reset();
        TThread::CheckSynchronize(0);
        TLanguageManager::GetInstance().SetRussianLanguage();
    }

    // Waits until Count entries were handed over; everything is then written.
    bool WaitHandedOver(size_t count, int timeoutMs = 10000) {
        return PumpUntil([&] { return HandedOver.size() >= count; }, timeoutMs);
    }
    std::vector<TJournalRow> Rows() const { return ReadJournalRows(TJournal::DatabaseFile()); }

    TPortableFolder Folder;
    std::unique_ptr<TJournal> Journal;
    std::vector<TJournalEntry> HandedOver;
};

}  // namespace varno::test
