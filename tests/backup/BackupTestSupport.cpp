/*
 * Sets up a throwaway installation in a temporary folder for tests, waits on its journal, and
 * reads and writes ZIP files through libzip. SetUp fills the globals GJournal, GDevices and
 * GUsers, AddDevice adds to GDevices, and TearDown empties them again. The journal waits run
 * through PumpUntil, which keeps serving the main-thread queue while it rereads the journal
 * database. The archive helpers use no fixture state and throw std::runtime_error when a file
 * cannot be opened.
 */
#include "tests/backup/BackupTestSupport.h"

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "acquisition/BackupUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/ThreadUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/UsersUnit.h"

namespace varno::test {

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. It is asked once more at the deadline, because another thread may have fulfilled it in
// between.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        TThread::CheckSynchronize(5);
    }
    return true;
}

void TInstallationFixture::SetUp() {
    RegisterModelUnits();
    RegisterJournalStrings();
    RegisterBackupStrings();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    FFolder = std::make_unique<TPortableFolder>();
    GJournal = std::make_unique<TJournal>();
    // Entries handed to the callback are dropped; tests read them back from the journal database
    // instead.
    GJournal->SetJournalEventCallback([](const TJournalEntry&) {});
    GJournal->InitializeJournal();
    GDevices = std::make_unique<TDeviceList>();
    GUsers = std::make_unique<TUsers>();
    auto user = std::make_unique<TUser>();
    user->Name = "operator";
    GUsers->push_back(std::move(user));
    SaveUsers();
}

// Devices and users go while the journal still runs. The journal thread is then stopped and joined
// before its object is destroyed, and the folder goes last because the others were created after
// it. The test of GJournal covers a SetUp that ended early.
void TInstallationFixture::TearDown() {
    GDevices.reset();
    GUsers.reset();
    if (GJournal) {
        GJournal->Terminate();
        GJournal->WaitFor();
    }
    GJournal.reset();
    TThread::CheckSynchronize(0);
    FFolder.reset();
    // The language manager is shared by the whole process, so English would otherwise carry over
    // into later tests.
    TLanguageManager::GetInstance().SetRussianLanguage();
}

// The channel joins the device before its parameter is built, since each takes its parent's
// pointer. GDevices owns the result; the returned pointer dies with TearDown.
TDevice* TInstallationFixture::AddDevice(const std::string& name) {
    auto device = TDevice::Create<TBackupTestDevice>();
    device->Name = name;
    device->WriteStatistic = true;
    device->Channels.push_back(std::make_unique<TChannel>(device.get()));
    auto parameter = std::make_unique<TMeasuredDoubleParameter>(device->Channels.back().get());
    parameter->Name = "T";
    device->Channels.back()->Parameters.push_back(std::move(parameter));
    device->InitializeDatabase();
    TDevice::SaveDevice(*device);
    GDevices->Append(std::move(device));
    return GDevices->back().get();
}

// Opens its own read-only connection on each call, so a repeated call sees rows added since the
// last one.
std::vector<std::string> TInstallationFixture::JournalTexts() const {
    std::vector<std::string> texts;
    TSQLiteConnection connection;
    connection.Open(TJournal::DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement select(connection, "SELECT Text FROM Events ORDER BY rowid");
    while (select.Step()) texts.push_back(select.ColumnText(0));
    return texts;
}

bool TInstallationFixture::WaitJournalText(const std::string& prefix, int timeoutMs) const {
    return PumpUntil(
        [&] {
            // Searching backwards from position 0 can match only at the start: "Backup" fits
            // "Backup done" but not "The Backup".
            for (const auto& text : JournalTexts())
                if (text.rfind(prefix, 0) == 0) return true;
            return false;
        },
        timeoutMs);
}

bool TInstallationFixture::WaitJournalContaining(const std::string& part, int timeoutMs) const {
    return PumpUntil(
        [&] {
            for (const auto& text : JournalTexts())
                if (text.find(part) != std::string::npos) return true;
            return false;
        },
        timeoutMs);
}

std::string TInstallationFixture::ConfigFolder() const { return TPaths::ConfigFolder(); }

std::vector<std::string> ArchiveEntries(const std::string& file) {
    int code = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (!zip) throw std::runtime_error("cannot open " + file);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.emplace_back(zip_get_name(zip, zip_uint64_t(i), 0));
    // Names were copied into strings first, because libzip's pointers end with the archive.
    zip_discard(zip);
    return names;
}

std::string ArchiveEntry(const std::string& file, const std::string& name) {
    int code = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (!zip) throw std::runtime_error("cannot open " + file);
    zip_stat_t stat;
    if (zip_stat(zip, name.c_str(), 0, &stat) != 0) {
        zip_discard(zip);
        throw std::runtime_error("no entry " + name);
    }
    std::string bytes(size_t(stat.size), '\0');
    zip_file_t* entry = zip_fopen(zip, name.c_str(), 0);
    if (!bytes.empty()) zip_fread(entry, bytes.data(), stat.size);
    zip_fclose(entry);
    zip_discard(zip);
    return bytes;
}

void WriteArchive(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) throw std::runtime_error("cannot create " + file);
    // Bound by reference on purpose: the source buffer is not copied, and libzip reads it only in
    // zip_close, so the caller's bytes must still be there.
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // libzip takes over the source only when adding succeeds; after a failure it is still
            // ours to free.
            zip_source_free(source);
            zip_discard(zip);
            throw std::runtime_error("cannot add " + name);
        }
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open, so it has to be discarded.
        zip_discard(zip);
        throw std::runtime_error("cannot write " + file);
    }
}

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A command that could not be started gives an empty string, the same as one that prints
    // nothing.
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

}  // namespace varno::test
