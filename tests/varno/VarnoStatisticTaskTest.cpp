// The instrument statistic tasks end to end: downloads from the instrument memory, SD-card
// imports, raw dumps, with a driver playing the instrument, real database files and the journal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "storage/JournalUnit.h"
#include "core/RemovableDriveUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/DateTimeUnit.h"
#include "core/PathsUnit.h"
#include "core/ThreadUnit.h"
#include "tests/support/TempFolder.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {
namespace {

// Records are 8-byte little-endian Unix ms times; each becomes one row of the temperature.
std::vector<uint8_t> Records(int64_t first, int count, int64_t step = 60000) {
    // Byte b holds bits 8*b to 8*b+7, lowest first. Parse in the device below rebuilds the time
    // with the same shifts, so the two must change together.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        const int64_t t = first + i * step;
        for (int b = 0; b < 8; ++b) bytes.push_back(uint8_t(uint64_t(t) >> (8 * b)));
    }
    return bytes;
}

constexpr int64_t CArchiveStart = 1900000000000;  // 2030, far from the clock of the tests

// A driver with an SD card whose memories the test fills; parsing writes each record through
// WriteToDatabaseDownload as the real drivers do.
class TStatisticDevice : public TTestVarnoDevice {
public:
    // What the fake instrument memory returns; StoreData plays the same part for the manually
    // stored statistics.
    std::vector<uint8_t> Archive;
    std::vector<uint8_t> StoreData;
    // Both switches change only the returned result. The data is still delivered and the rows are
    // still written, so a failing run has something to undo.
    bool DownloadOk = true;
    bool ParseOk = true;
    size_t CardHeader = 0;  // bytes before the records in what the card read gives
    // Task thread, after each stored record (numbered from 0).
    std::function<void(size_t)> OnRecordStored;
    // Gets one entry per DownloadStatistic call, so it also shows whether a download was started
    // at all.
    std::vector<bool> RestoreFlags;
    std::vector<std::string> ReadFiles;
    // Borrowed from the popup menu, and null until that menu has been built.
    TMenuItem* SDCardItem = nullptr;

    bool HasSDCard() const override { return true; }
    // The base call has to come first because the item is added to the menu object it
    // dereferences. The pointer is kept so that a test can click the item directly.
    void CreateDeviceAdditionalPopupMenu() override {
        TTestVarnoDevice::CreateDeviceAdditionalPopupMenu();
        SDCardItem = AddMenuItem(*DeviceAdditionalPopupMenu, _RSReadStatisticFromSDCard(), -1,
                                 [this] { ReadStatisticFromSDCardMenuItemClick(); });
    }

    // Reports progress on both sides of the copy and fills data even when DownloadOk is false, so
    // the caller has to go by the result and not by the size.
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override {
        RestoreFlags.push_back(restore);
        progress(0);
        data = Archive;
        progress(100);
        return DownloadOk;
    }
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override {
        return Parse(data, 0, 1, progress);
    }
    bool DownloadManualStatistic(std::vector<uint8_t>& data, const TProgressProcedure& progress) override {
        progress(0);
        data = StoreData;
        progress(100);
        return DownloadOk;
    }
    // Differs from the archive parse only in the source number: 2 marks manually stored rows, 1
    // automatic ones.
    bool ParseManualStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override {
        return Parse(data, 0, 2, progress);
    }
    bool ResetManualStatistic() override {
        Calls.push_back("ResetManualStatistic");
        return true;
    }
    // Progress carries the number of bytes read here and not a percentage, so ten records report
    // 80.
    bool ReadSDCardStatistic(const std::string& fileName, std::vector<uint8_t>& data,
                             const TProgressProcedure& progress) override {
        ReadFiles.push_back(fileName);
        std::ifstream in(fileName, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        progress(int32_t(data.size()));
        return DownloadOk;
    }
    // Skips CardHeader bytes, which lets the same records sit behind a leading block in a raw card
    // image. The rows get source 1, like those from the archive.
    bool ParseSDCardStatistic(const std::string&, const std::vector<uint8_t>& data,
                              const TProgressProcedure& progress) override {
        return Parse(data, CardHeader, 1, progress);
    }

private:
    // Shared by the three parse methods: turns every 8 bytes after the offset into one stored row.
    // ParseOk is looked at only after the loop, so a failing parse has already written all its
    // rows.
    bool Parse(const std::vector<uint8_t>& data, size_t offset, int32_t source,
               const TProgressProcedure& progress) {
        const std::string field = Parameters()[0]->MeasureFieldName();
        // The comparison keeps the unsigned subtraction from wrapping when the data is shorter
        // than the header. The division drops an incomplete last record, and a count of zero skips
        // the loop, so the percentage below never divides by zero.
        const size_t count = data.size() > offset ? (data.size() - offset) / 8 : 0;
        for (size_t i = 0; i < count; ++i) {
            uint64_t t = 0;
            for (int b = 0; b < 8; ++b) t |= uint64_t(data[offset + i * 8 + size_t(b)]) << (8 * b);
            Store().WriteToDatabaseDownload(int64_t(t), {{field, "21.5"}}, source);
            // Runs between the write and the progress report, so a cancel requested here meets the
            // very next report with this row already written. For index 4 of ten records that
            // report is 50.
            if (OnRecordStored) OnRecordStored(i);
            progress(int32_t((i + 1) * 100 / count));
        }
        return ParseOk;
    }
};

// One line of the STATISTIC table as the tests compare it; the defaulted equality lets whole
// vectors be checked in one expectation.
struct TRow {
    int64_t DataDateTime;
    int64_t DataSource;
    bool operator==(const TRow&) const = default;
};
void PrintTo(const TRow& row, std::ostream* os) {
    *os << "(" << row.DataDateTime << ", " << row.DataSource << ")";
}

class VarnoStatisticTaskTest : public TVarnoTest {
protected:
    // Order matters. The clock and the language are set before the device exists, the first poll
    // runs before the scripted user and the callbacks are installed, and the journal starts last.
    void SetUp() override {
        TVarnoTest::SetUp();
        RegisterRemovableDriveStrings();
        RegisterJournalStrings();
        UseEnglish();
        SetClock(&Clock);
        // This local time reappears in the dump file names as 07032031-140509.
        Clock.Set(LocalToUnixMs(TDateTimeParts{2031, 3, 7, 14, 5, 9}));
        Device = TDevice::Create<TStatisticDevice>();
        Device->Name = "Прибор";
        Device->TechNumber = "12345678";
        auto terminal = std::make_shared<TMemoryTerminal>();
        // The first four bytes are 25 as a little-endian single.
        terminal->SetMemory('R', 0, {0x00, 0x00, 0xC8, 0x41, 87});
        Device->CommunicationTerminal = terminal;
        // The first poll builds the device and its database; its values stand for the clock time.
        Device->PollDevice();
        // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
        ASSERT_TRUE(Device->Initialized);
        SetUserInteraction(&User);
        ApplicationException() = [this](const std::exception& e) { Handled.push_back(e.what()); };
        // Ended and Failures grow together, one entry per task. Neither has a lock, so this
        // callback has to run on the thread that reads them.
        TDevice::FAnonymousThreadTerminated = [this](TThread& thread) {
            ++Ended;
            Failures.push_back(thread.FatalExceptionMessage());
        };
        GJournal = std::make_unique<TJournal>();
        GJournal->InitializeJournal();
    }

    // The journal goes first, while the clock and the folders are still in place. The callback and
    // the clock pointer refer to this fixture and must be withdrawn before its members are
    // destroyed.
    void TearDown() override {
        GJournal.reset();
        TDevice::FAnonymousThreadTerminated = nullptr;
        SetRemovableDrivesRoot("");
        SetClock(nullptr);
        TVarnoTest::TearDown();
    }

    // Runs the main-thread queue until Count tasks have ended (bounded).
    bool WaitForTasks(int count) {
        // Uses the real steady clock, since the manual one stands still unless a test advances it
        // and the limit would never be reached.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Ended < count && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(10);
        // The count is a running total for the whole test: after a first task, the wait for the
        // second passes 2. A timeout gives false, so callers assert on the result.
        return Ended >= count;
    }

    // Opens its own connection to the database file, so it sees only committed rows. That is how
    // the tests notice work that was left uncommitted or rolled back.
    std::vector<TRow> Rows() const {
        TSQLiteConnection connection;
        connection.Open(Device->DatabaseFile());
        TSQLiteStatement query(connection,
                               "SELECT DataDateTime, DataSource FROM STATISTIC ORDER BY DataDateTime");
        std::vector<TRow> rows;
        while (query.Step()) rows.push_back({query.ColumnInt64(0), query.ColumnInt64(1)});
        return rows;
    }

    // Gives the rows expected from Records with its default step of 60000; a different step there
    // would need one here too.
    static std::vector<TRow> RowsOf(int64_t first, int count, int64_t source) {
        std::vector<TRow> rows;
        for (int i = 0; i < count; ++i) rows.push_back({first + i * 60000, source});
        return rows;
    }

    // Stops the journal (it writes everything queued) and returns the stored texts that hold Part.
    std::vector<std::string> JournalTexts(const std::string& part) {
        // Later events are no longer recorded once the journal is gone, so call this at the end of
        // a test. The second reset in TearDown then finds an empty pointer and does nothing.
        GJournal.reset();
        TSQLiteConnection connection;
        connection.Open(TJournal::DatabaseFile());
        // Sorting by rowid returns the texts in the order they were inserted.
        TSQLiteStatement query(connection, "SELECT Text FROM Events ORDER BY rowid");
        std::vector<std::string> texts;
        while (query.Step()) {
            if (query.ColumnText(0).find(part) != std::string::npos) texts.push_back(query.ColumnText(0));
        }
        return texts;
    }

    TPortableFolder Folder;
    // SetClock receives the address of this member, so it has to outlive every use of the clock.
    TManualClock Clock;
    std::unique_ptr<TStatisticDevice> Device;
    TScriptedUser User;
    // Texts of the exceptions that reached the application's handler. Failures inside a task are
    // collected in Failures instead.
    std::vector<std::string> Handled;
    int Ended = 0;
    std::vector<std::string> Failures;  // one per ended task; empty text: it succeeded
};

// The expected texts below are compared whole, which works because SetUp switches to English.
const std::string CStatisticSuccess =
    "Automatic statistics data from the device internal memory has been successfully downloaded";
const std::string CStoreSuccess =
    "Manually stored statistics from the device internal memory has been successfully downloaded";
const std::string CSDCardSuccess =
    "Automatic statistics data from the SD card has been successfully downloaded";
const std::string CStatisticPrompt = "Download automatic statistics data from the device internal memory?";
const std::string CStorePrompt = "Download manually stored statistics from the devices internal memory?";
const std::string CResetStatisticPrompt =
    "Clear the device automatic statistics internal memory?\nThe data accumulation cycle in the device will "
    "start over.";
const std::string CResetStorePrompt = "Clear the device manually stored statistics internal memory?";
const std::string CResetStatisticSuccess =
    "The device automatic statistics internal memory was succesfully cleared";
const std::string CResetStoreSuccess =
    "The device manually stored statistics internal memory was succesfully cleared";
const std::string CUseCurrentFile =
    "Download statistics since the last time the SD card was connected?\nClick \"No\" to select a file with "
    "data "
    "for a different time period.";
const std::string CJournalArchive = "Automatic statistics data downloaded from the internal memory";
const std::string CJournalStore = "Manual statistics data downloaded from the internal memory";
const std::string CJournalSDCard = "Automatic statistics data downloaded from the SD card";

// The card's owner comes first and the connected device second; swapping the arguments still gives
// a plausible text but a failing test.
std::string DifferentCard(const std::string& owner, const std::string& device) {
    return "The data on the SD card belongs to the device with the technological number " + owner +
           ". You are trying to upload it to the device with the technological number " + device +
           ". Continue?";
}

// --- Downloads from the instrument memory ----------------------------------------------------

TEST_F(VarnoStatisticTaskTest, ArchiveImportStoresEveryRecordOnceAndOffersClearing) {
    Device->Archive = Records(CArchiveStart, 10);
    Device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Rows(), RowsOf(CArchiveStart, 10, 1));

    // The same archive again (as a restore scan): nothing new, still a success and a journal entry.
    Device->DownloadAndParseStatistic(true);
    // Waits for 2 because Ended still counts the first run.
    ASSERT_TRUE(WaitForTasks(2));
    // The second import meets ten times that are already stored and must leave ten rows, not
    // twenty.
    EXPECT_EQ(Rows(), RowsOf(CArchiveStart, 10, 1));

    EXPECT_EQ(Failures, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Device->RestoreFlags, (std::vector<bool>{false, true}));
    // Each run asks twice: before the download, and again about clearing once the data is stored.
    EXPECT_EQ(User.Confirmations, (std::vector<std::string>{CStatisticPrompt, CResetStatisticPrompt,
                                                            CStatisticPrompt, CResetStatisticPrompt}));
    EXPECT_EQ(User.Messages, (std::vector<std::string>{CStatisticSuccess, CResetStatisticSuccess,
                                                       CStatisticSuccess, CResetStatisticSuccess}));
    // The instrument's clock is set before its memory is cleared, in both runs.
    EXPECT_EQ(Device->Calls, (std::vector<std::string>{"SynchronizeDateTime", "ResetStatistic",
                                                       "SynchronizeDateTime", "ResetStatistic"}));
    // A bar window captioned with the device name, freed when the task ended.
    EXPECT_EQ(User.Progress->Captions, (std::vector<std::string>{"Прибор", "Прибор"}));
    // A maximum of 100 fits the percentages reported by the download and the parse.
    EXPECT_EQ(User.Progress->Maximums, (std::vector<float>{100, 100}));
    EXPECT_EQ(User.Progress->Live, 0);
    const auto texts = User.Progress->TextsCopy();
    EXPECT_EQ(texts.front(), "Downloading statistics data...");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Parsing statistics data..."), texts.end());
    // Left to the end because reading the journal stops it. Two entries are expected although the
    // second run added no row.
    EXPECT_EQ(JournalTexts(CJournalArchive).size(), 2u);
}

TEST_F(VarnoStatisticTaskTest, ManualStatisticStoresDataSourceTwoAndOffersClearingTheStore) {
    Device->StoreData = Records(CArchiveStart, 3);
    // Answers are used up in the order of the questions, so the second one refuses the clearing.
    User.ConfirmAnswers = {true, false};  // download, but keep the store
    Device->DownloadAndParseStore();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    EXPECT_EQ(Rows(), RowsOf(CArchiveStart, 3, 2));
    EXPECT_EQ(User.Confirmations, (std::vector<std::string>{CStorePrompt, CResetStorePrompt}));
    EXPECT_EQ(User.Messages, std::vector<std::string>{CStoreSuccess});
    // Refusing must prevent the clock setting as well as the reset, since both belong to the
    // clearing step.
    EXPECT_TRUE(Device->Calls.empty());
    const auto texts = User.Progress->TextsCopy();
    EXPECT_EQ(texts.front(), "Downloading stored data...");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Parsing stored data..."), texts.end());
    EXPECT_EQ(JournalTexts(CJournalStore).size(), 1u);
}

TEST_F(VarnoStatisticTaskTest, StoreClearingRunsAfterTheDownloadWhenAccepted) {
    Device->StoreData = Records(CArchiveStart, 1);
    Device->DownloadAndParseStore();
    ASSERT_TRUE(WaitForTasks(1));
    // No answers are queued here, so the scripted user's standing answer accepts both questions.
    EXPECT_EQ(Device->Calls, (std::vector<std::string>{"SynchronizeDateTime", "ResetManualStatistic"}));
    EXPECT_EQ(User.Messages, (std::vector<std::string>{CStoreSuccess, CResetStoreSuccess}));
}

TEST_F(VarnoStatisticTaskTest, DecliningTheConfirmationStartsNoTask) {
    // Sets the standing answer, which applies to both prompts, unlike the queued ConfirmAnswers.
    User.ConfirmAnswer = false;
    Device->Archive = Records(CArchiveStart, 1);
    Device->StoreData = Records(CArchiveStart, 1);
    Device->DownloadAndParseStatistic(false);
    Device->DownloadAndParseStore();
    EXPECT_EQ(User.Confirmations, (std::vector<std::string>{CStatisticPrompt, CStorePrompt}));
    // No window, no download call and no ended task together show that the refusal took effect
    // before anything was started.
    EXPECT_TRUE(User.Progress->Captions.empty());
    EXPECT_TRUE(Device->RestoreFlags.empty());
    EXPECT_EQ(Ended, 0);
}

// --- Failures: each ends the task with its text and leaves nothing of the run ----------------

enum class TTaskKind { Statistic, Store, SDCard };
// The test turns each value into a setting: a false DownloadOk, empty data, a false ParseOk, a
// cancel before the start, or a cancel after the fifth stored record.
enum class TFault { DownloadFails, Empty, ParseFails, CancelledWhileDownloading, CancelledWhileParsing };

struct TFailureCase {
    const char* Name;
    TTaskKind Kind;
    TFault Fault;
    // The complete failure text the task must end with.
    const char* Expected;
};
void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

// Adds the parameter interface to the existing fixture, so these cases reuse its device, user and
// database without a second setup.
class VarnoStatisticFailureTest : public VarnoStatisticTaskTest,
                                  public ::testing::WithParamInterface<TFailureCase> {};

// Puts every kind of task through every fault and checks the same outcome: the right text, and no
// trace in the database, the journal or the instrument.
TEST_P(VarnoStatisticFailureTest, EndsWithItsTextAndLeavesNoRowsNoJournalNoClearing) {
    const TFailureCase& c = GetParam();
    const auto records = Records(CArchiveStart, 10);
    const std::vector<uint8_t> data = c.Fault == TFault::Empty ? std::vector<uint8_t>{} : records;
    Device->Archive = data;
    Device->StoreData = data;
    // The card file is written for all kinds, but only the SD-card branch reads it. That keeps the
    // preparation the same for each case.
    const std::string card = Folder.File("card.xls");
    Folder.WriteFile("card.xls", std::string(data.begin(), data.end()));
    Device->DownloadOk = c.Fault != TFault::DownloadFails;
    Device->ParseOk = c.Fault != TFault::ParseFails;
    // Requested before the task exists, so the cancel is already pending when the download reports
    // its first progress.
    if (c.Fault == TFault::CancelledWhileDownloading) User.CancelProgress();
    if (c.Fault == TFault::CancelledWhileParsing)
        Device->OnRecordStored = [this](size_t i) {
            // Index 4 is the fifth of ten records, so five rows have been written and must
            // disappear again.
            if (i == 4) User.CancelProgress();
        };

    switch (c.Kind) {
        case TTaskKind::Statistic:
            Device->DownloadAndParseStatistic(false);
            break;
        case TTaskKind::Store:
            Device->DownloadAndParseStore();
            break;
        case TTaskKind::SDCard:
            Device->ReadAndParseStatistic(card);
            break;
    }
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{c.Expected});
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(User.Messages.empty());
    // The one question allowed is the prompt before a download; a second would be the offer to
    // clear the memory.
    EXPECT_LE(User.Confirmations.size(), 1u) << "no clearing offered";
    EXPECT_TRUE(Device->Calls.empty());
    EXPECT_EQ(User.Progress->Live, 0) << "the window is freed before the failure is shown";
    // Must stay last, because it shuts the journal down in order to read it.
    EXPECT_TRUE(JournalTexts("downloaded from").empty());
}

// Each kind of task has one interruption text, used for a cancel during the transfer and during
// the parse alike.
const char* const CStatisticInterrupted =
    "The downloading automatic statistics data process from device internal memory was interrupted by the "
    "user!";
const char* const CStoreInterrupted =
    "The process of downloading automatic statistics data from device internal memory was interrupted by the "
    "user!";
const char* const CSDCardInterrupted =
    "The process of downloading automatic statistics data from the SD card was interrupted by the user!";

// Three kinds of task times five faults make fifteen cases; a new fault needs a row for every
// kind.
INSTANTIATE_TEST_SUITE_P(
    Faults, VarnoStatisticFailureTest,
    ::testing::Values(
        TFailureCase{"StatisticDownloadFails", TTaskKind::Statistic, TFault::DownloadFails,
                     "Error downloading automatic statistics data from the device internal memory!"},
        TFailureCase{
            "StatisticMemoryEmpty", TTaskKind::Statistic, TFault::Empty,
            "The device internal memory does not contain automatic statistics data! If the device has not "
            "been initialized after shipment or battery replacement, first set the desired recording period "
            "and synchronize the device internal clock!"},
        TFailureCase{
            "StatisticParseFails", TTaskKind::Statistic, TFault::ParseFails,
            "Error parsing device automatic statistics data, downloaded from the device internal memory!"},
        TFailureCase{"StatisticCancelledWhileDownloading", TTaskKind::Statistic,
                     TFault::CancelledWhileDownloading, CStatisticInterrupted},
        TFailureCase{"StatisticCancelledWhileParsing", TTaskKind::Statistic, TFault::CancelledWhileParsing,
                     CStatisticInterrupted},
        TFailureCase{"StoreDownloadFails", TTaskKind::Store, TFault::DownloadFails,
                     "Error downloading manually stored statistics from the device internal memory!"},
        TFailureCase{"StoreEmpty", TTaskKind::Store, TFault::Empty,
                     "The device internal memory does not contain manually stored statistics!"},
        TFailureCase{
            "StoreParseFails", TTaskKind::Store, TFault::ParseFails,
            "Error parsing device manually stored statistics, downloaded from the device internal memory!"},
        TFailureCase{"StoreCancelledWhileDownloading", TTaskKind::Store, TFault::CancelledWhileDownloading,
                     CStoreInterrupted},
        TFailureCase{"StoreCancelledWhileParsing", TTaskKind::Store, TFault::CancelledWhileParsing,
                     CStoreInterrupted},
        TFailureCase{"SDCardReadFails", TTaskKind::SDCard, TFault::DownloadFails,
                     "Error downloading automatic statistics data from the SD card!"},
        TFailureCase{
            "SDCardEmpty", TTaskKind::SDCard, TFault::Empty,
            "The SD card does not contain automatic statistics data! Make sure the SD card is good. If the "
            "device has not been initialized after shipment or battery replacement, first set the desired "
            "recording period and synchronize the device internal clock!"},
        TFailureCase{"SDCardParseFails", TTaskKind::SDCard, TFault::ParseFails,
                     "Error parsing device automatic statistics data, downloaded from the SD card!"},
        TFailureCase{"SDCardCancelledWhileReading", TTaskKind::SDCard, TFault::CancelledWhileDownloading,
                     CSDCardInterrupted},
        TFailureCase{"SDCardCancelledWhileParsing", TTaskKind::SDCard, TFault::CancelledWhileParsing,
                     CSDCardInterrupted}),
    [](const ::testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.Name); });

// Shows that undoing a cancelled import removes only the import's own rows. A second thread stores
// a polled row in the middle of the parse, has to wait for the task, and must still find its row
// kept afterwards.
TEST_F(VarnoStatisticTaskTest, CancelDuringTheParseKeepsARowPolledMeanwhile) {
    Device->Archive = Records(CArchiveStart, 10);
    std::thread poller;
    bool pollerWaited = false;
    // Captures locals by reference, which holds because the test waits for the task before leaving
    // their scope.
    Device->OnRecordStored = [&](size_t i) {
        if (i != 4) return;
        // The polling thread stores its row while the task's rows are still uncommitted.
        poller = std::thread([this] { Device->Store().WriteToDatabaseRealTime(); });
        auto& lock = Device->Store().FDConnection().Lock();
        // Bounded at 10 seconds, well below the 30 of WaitForTasks, so a poller that never blocks
        // shows up as a false flag and not as a hanging test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Failing to get the lock means that the poller holds it. A successful try is released
            // at once, as keeping it would block the very write being waited for.
            if (!lock.try_lock()) {
                pollerWaited = true;  // inside its write, waiting for the task's write lock
                break;
            }
            lock.unlock();
            std::this_thread::yield();
        }
        // Cancelling only now ensures that the polled write was under way before the task's rows
        // are undone.
        User.CancelProgress();
    };
    Device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    // The poller can finish only after the task has let go of the database, so the join follows
    // the wait. It also has to come before the thread object is destroyed.
    poller.join();
    EXPECT_TRUE(pollerWaited);
    EXPECT_EQ(Failures, std::vector<std::string>{CStatisticInterrupted});
    // The surviving row has source 0, a polled value, and the time of the clock, which this test
    // never advances.
    EXPECT_EQ(Rows(), (std::vector<TRow>{{Clock.NowUnixMs(), 0}}));
}

// --- SD cards ----------------------------------------------------------------------------------

class VarnoSDCardTest : public VarnoStatisticTaskTest {
protected:
    // Builds a small imitation of the system's mount table and label folder and points the drive
    // search at it, so the real drives of the machine play no part.
    void SetUp() override {
        VarnoStatisticTaskTest::SetUp();
        ForceDirectories(Root.Path() + "/proc");
        ForceDirectories(Root.Path() + "/dev/disk/by-label");
        // An ordinary system disk that must not be offered as a card; tests without a card rely on
        // it being passed over.
        Root.WriteFile("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
        SetRemovableDrivesRoot(Root.Path());
    }

    // A mounted card labelled Label; returns its mount point.
    std::string Card(const std::string& label, const std::string& partition) {
        const std::string mountPoint = Root.Path() + "/media/" + label;
        ForceDirectories(mountPoint);
        // Appends, so a test can mount several cards one after another.
        std::ofstream(Root.File("proc/mounts"), std::ios::app)
            << "/dev/" << partition << " " << mountPoint << " vfat rw 0 0\n";
        // The relative target leads from dev/disk/by-label back up to dev, in the style of the
        // links on a Linux system. The device node itself is never created, as a symbolic link may
        // point to nothing. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_EQ(::symlink(("../../" + partition).c_str(), Root.File("dev/disk/by-label/" + label).c_str()),
                  0);
        return mountPoint;
    }
    // Writes the header bytes unchanged in front of the records; without a header the file holds
    // records only.
    static void WriteRecords(const std::string& file, const std::vector<uint8_t>& bytes,
                             const std::string& header = {}) {
        std::ofstream out(file, std::ios::binary);
        out << header;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Click() {
        // This assertion leaves only Click and not the calling test, but it does prevent the call
        // through a null pointer.
        ASSERT_NE(Device->SDCardItem, nullptr);
        Device->SDCardItem->OnClick();
    }

    TTempFolder Root;
};

TEST_F(VarnoSDCardTest, ItemSitsInTheAdditionalMenu) {
    const auto& items = Device->DeviceAdditionalPopupMenu->Items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->Caption, "Download the device automatic statistics from its SD card");
}

TEST_F(VarnoSDCardTest, UnsetTechNumberImportsACardOfAnyInstrumentWithoutAsking) {
    // This number counts as not set, so it matches no card and raises no question about a foreign
    // owner.
    Device->TechNumber = "99999999";
    const std::string mountPoint = Card("12345678", "sdz1");
    WriteRecords(mountPoint + "/12345678.xls", Records(CArchiveStart, 10));
    User.GridChoices = {0};  // no card carries the unset number: the user picks it
    Click();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(User.Grids.size(), 1u);
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    EXPECT_EQ(Device->ReadFiles, std::vector<std::string>{mountPoint + "/12345678.xls"});
    EXPECT_EQ(User.Confirmations, std::vector<std::string>{CUseCurrentFile}) << "no question about the owner";
    EXPECT_EQ(Rows(), RowsOf(CArchiveStart, 10, 1));
    EXPECT_EQ(User.Messages, std::vector<std::string>{CSDCardSuccess});
    // An indicator window, no clearing offer.
    EXPECT_EQ(User.Progress->Maximums, std::vector<float>{0});
    const auto texts = User.Progress->TextsCopy();
    EXPECT_EQ(texts.front(), "Downloading statistics data (0)...");
    // Ten records of 8 bytes make the 80 shown in the text.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Downloading statistics data (80)..."), texts.end());
    EXPECT_TRUE(Device->Calls.empty());
    EXPECT_EQ(JournalTexts(CJournalSDCard).size(), 1u);
}

struct TOwnerCase {
    const char* Name;
    // The number given to the device; the card in this test always belongs to 12345678.
    const char* TechNumber;
    // Queued in the order of the questions: the foreign owner if there is one, then the current
    // file.
    std::vector<bool> Answers;
    std::vector<std::string> Confirmations;
    bool Imported;
};
void PrintTo(const TOwnerCase& c, std::ostream* os) {
    *os << c.Name;
}

class VarnoSDCardOwnerTest : public VarnoSDCardTest, public ::testing::WithParamInterface<TOwnerCase> {};

// A card with the device's own number is found without a choice, while any other has to be picked
// from the grid and then confirmed.
TEST_P(VarnoSDCardOwnerTest, MountedCardOfAnotherInstrumentIsImportedOnlyOnYes) {
    const TOwnerCase& c = GetParam();
    Device->TechNumber = c.TechNumber;
    const std::string mountPoint = Card("12345678", "sdz1");
    WriteRecords(mountPoint + "/12345678.xls", Records(CArchiveStart, 2));
    User.ConfirmAnswers = std::deque<bool>(c.Answers.begin(), c.Answers.end());
    User.GridChoices = {0};  // a card of another number is only chosen by the user
    Click();
    EXPECT_EQ(User.Grids.size(), Device->TechNumber == "12345678" ? 0u : 1u);
    // A declined case starts no task, so waiting for one would run into the time limit.
    if (c.Imported) {
        ASSERT_TRUE(WaitForTasks(1));
    }
    EXPECT_TRUE(Handled.empty());
    EXPECT_EQ(User.Confirmations, c.Confirmations);
    EXPECT_EQ(Device->ReadFiles.size(), c.Imported ? 1u : 0u);
    EXPECT_EQ(Rows().size(), c.Imported ? 2u : 0u);
}

// The declined row expects only the owner question: a refusal there ends the action before the
// file is asked about.
INSTANTIATE_TEST_SUITE_P(
    Owners, VarnoSDCardOwnerTest,
    ::testing::Values(
        TOwnerCase{"SameNumberAsksOnlyForTheFile", "12345678", {true}, {CUseCurrentFile}, true},
        TOwnerCase{
            "OtherNumberDeclined", "11111111", {false}, {DifferentCard("12345678", "11111111")}, false},
        TOwnerCase{"OtherNumberAccepted",
                   "11111111",
                   {true, true},
                   {DifferentCard("12345678", "11111111"), CUseCurrentFile},
                   true}),
    [](const ::testing::TestParamInfo<TOwnerCase>& info) { return std::string(info.param.Name); });

TEST_F(VarnoSDCardTest, DecliningTheCurrentFileOffersTheCardsStatisticFilesByName) {
    const std::string mountPoint = Card("12345678", "sdz1");
    WriteRecords(mountPoint + "/12345678.xls", Records(CArchiveStart, 1));
    WriteRecords(mountPoint + "/2030.xls", Records(CArchiveStart, 3));
    // Neither this text file nor the folder with an .xls name may appear in the list, which takes
    // regular .xls files only.
    WriteRecords(mountPoint + "/notes.txt", {});
    ForceDirectories(mountPoint + "/folder.xls");
    // Refuses the file named after the instrument's number, which leads to the list of files.
    User.ConfirmAnswers = {false};
    // Index 1 is 2030.xls in the list sorted by name.
    User.GridChoices = {1};
    Click();
    ASSERT_TRUE(WaitForTasks(1));
    ASSERT_EQ(User.Grids.size(), 1u);
    EXPECT_EQ(User.Grids[0].Caption, "Select a file with statistics");
    EXPECT_EQ(User.Grids[0].Columns, std::vector<std::string>{"Data file"});
    EXPECT_EQ(User.Grids[0].Rows, (std::vector<std::vector<std::string>>{{"12345678.xls"}, {"2030.xls"}}));
    EXPECT_EQ(Device->ReadFiles, std::vector<std::string>{mountPoint + "/2030.xls"});
    // The files hold one and three records, so three rows confirm which of them was read.
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(VarnoSDCardTest, CancellingTheFileChoiceImportsNothing) {
    const std::string mountPoint = Card("12345678", "sdz1");
    WriteRecords(mountPoint + "/2030.xls", Records(CArchiveStart, 3));
    Click();  // no current file: straight to the list, which is cancelled
    ASSERT_EQ(User.Grids.size(), 1u);
    EXPECT_TRUE(User.Confirmations.empty());
    // No task is started, so the checks can follow the click directly.
    EXPECT_TRUE(Device->ReadFiles.empty());
    EXPECT_TRUE(Handled.empty());
}

TEST_F(VarnoSDCardTest, CardWithoutStatisticFilesIsReported) {
    Card("12345678", "sdz1");
    Click();
    // The message arrives through the application's exception handler, as the action fails before
    // there is a task to report it.
    EXPECT_EQ(Handled, std::vector<std::string>{"No statistics files were found on the selected disk!"});
    EXPECT_TRUE(User.Grids.empty());
}

TEST_F(VarnoSDCardTest, WithoutAMatchingCardTheDrivesAreOfferedThenAPath) {
    // Matches neither card, so none can be chosen automatically.
    Device->TechNumber = "11111111";
    const std::string first = Card("12345678", "sdy1");
    const std::string second = Card("87654321", "sdz1");
    Click();  // both choices cancelled
    ASSERT_EQ(User.Grids.size(), 1u);
    EXPECT_EQ(User.Grids[0].Caption, "Select the disk with the device data");
    EXPECT_EQ(User.Grids[0].Columns, (std::vector<std::string>{"Disk", "Label"}));
    // Sorted before comparing because the test does not depend on the order in which the drives
    // are listed.
    auto rows = User.Grids[0].Rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{first, "12345678"}, {second, "87654321"}}));
    // Cancelling the grid leads on to a box for typing a path, and cancelling that ends the action
    // without an error.
    EXPECT_EQ(User.Offered, std::vector<std::string>{"/dev/?"});
    EXPECT_TRUE(User.Confirmations.empty());
    EXPECT_TRUE(Handled.empty());

    // Choosing a drive goes on with that card.
    WriteRecords(second + "/87654321.xls", Records(CArchiveStart, 2));
    // Looks the card up in the rows shown the first time, as its position is not fixed.
    const int index = User.Grids[0].Rows[0][1] == "87654321" ? 0 : 1;
    User.GridChoices = {index};
    // One yes for the foreign owner and one for the current file.
    User.ConfirmAnswers = {true, true};
    Click();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Device->ReadFiles, std::vector<std::string>{second + "/87654321.xls"});
}

struct TRawCase {
    const char* Name;
    const char* TechNumber;
    const char* Owner;  // nullptr: the path does not exist
    std::vector<bool> Answers;
    std::vector<std::string> Confirmations;
    // Messages expected from the application's exception handler; empty when the action goes
    // through or the user declines.
    std::vector<std::string> Handled;
    bool Imported;
};
void PrintTo(const TRawCase& c, std::ostream* os) {
    *os << c.Name;
}

class VarnoSDCardRawTest : public VarnoSDCardTest, public ::testing::WithParamInterface<TRawCase> {};

// A typed path is read directly, without a mounted file system. The owner's number comes from the
// start of the first 512 bytes, and the records follow that block.
TEST_P(VarnoSDCardRawTest, TypedPathIsImportedByTheOwnerInItsFirstBlock) {
    const TRawCase& c = GetParam();
    Device->TechNumber = c.TechNumber;
    const std::string device = Folder.File("sdcard.img");
    if (c.Owner) {
        std::string header(512, '\0');
        // Replaces as many bytes as it inserts, so the header stays 512 long and the rest remains
        // zero. A seven-digit owner is therefore followed by a zero byte.
        header.replace(0, std::string(c.Owner).size(), c.Owner);
        WriteRecords(device, Records(CArchiveStart, 3), header);
    }
    // Must equal the header length above, or the parser would take header bytes for records.
    Device->CardHeader = 512;
    User.Inputs = {{true, device}};
    User.ConfirmAnswers = std::deque<bool>(c.Answers.begin(), c.Answers.end());
    Click();  // no cards mounted: the path box comes at once
    // Refused and failing cases end inside the click, without a task.
    if (c.Imported) {
        ASSERT_TRUE(WaitForTasks(1));
    }
    EXPECT_EQ(User.Offered, std::vector<std::string>{"/dev/?"});
    EXPECT_TRUE(User.Grids.empty());
    EXPECT_EQ(User.Confirmations, c.Confirmations);
    EXPECT_EQ(Handled, c.Handled);
    EXPECT_EQ(Device->ReadFiles, c.Imported ? std::vector<std::string>{device} : std::vector<std::string>{});
    EXPECT_EQ(Rows(), c.Imported ? RowsOf(CArchiveStart, 3, 1) : std::vector<TRow>{});
}

// Unlike a mounted card, a raw path brings no question about the current file. An owner containing
// letters or having only seven digits is rejected, and the 2 in the last message is the system's
// error number for a path that does not exist.
INSTANTIATE_TEST_SUITE_P(
    RawPaths, VarnoSDCardRawTest,
    ::testing::Values(
        TRawCase{"OwnNumber", "12345678", "12345678", {}, {}, {}, true},
        TRawCase{"UnsetNumberTakesAnyCard", "99999999", "87654321", {}, {}, {}, true},
        TRawCase{"OtherOwnerDeclined",
                 "12345678",
                 "87654321",
                 {false},
                 {DifferentCard("87654321", "12345678")},
                 {},
                 false},
        TRawCase{"OtherOwnerAccepted",
                 "12345678",
                 "87654321",
                 {true},
                 {DifferentCard("87654321", "12345678")},
                 {},
                 true},
        TRawCase{"NoOwnerNumber",
                 "12345678",
                 "1234ABCD",
                 {},
                 {},
                 {"Unable to determine device owner of data on the selected disk!"},
                 false},
        TRawCase{"ShortOwnerNumber",
                 "12345678",
                 "1234567",
                 {},
                 {},
                 {"Unable to determine device owner of data on the selected disk!"},
                 false},
        TRawCase{"MissingPath", "12345678", nullptr, {}, {}, {"Failed to read data from disk (2)!"}, false}),
    [](const ::testing::TestParamInfo<TRawCase>& info) { return std::string(info.param.Name); });

// With no input queued the scripted user cancels the box, which must not count as an error.
TEST_F(VarnoSDCardTest, CancellingThePathBoxEndsTheAction) {
    Click();
    EXPECT_EQ(User.Offered, std::vector<std::string>{"/dev/?"});
    EXPECT_TRUE(Handled.empty());
    EXPECT_TRUE(Device->ReadFiles.empty());
}

// --- Raw dumps ---------------------------------------------------------------------------------

class VarnoDumpTest : public VarnoStatisticTaskTest {
protected:
    // Dumps go below the home folder, so HOME is redirected to a temporary one. The old value is
    // copied first because the pointer from getenv may not survive the setenv call.
    void SetUp() override {
        VarnoStatisticTaskTest::SetUp();
        if (const char* home = std::getenv("HOME")) FSavedHome = home;
        ::setenv("HOME", Home.Path().c_str(), 1);
    }
    // The environment and the command line belong to the whole process, so both are put back for
    // the tests that follow.
    void TearDown() override {
        // A HOME that was not set at the start is removed again and not left as an empty variable.
        if (FSavedHome)
            ::setenv("HOME", FSavedHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        const bool portable = TPaths::Portable();
        const char* const args[] = {"varno_tests"};
        // Parsing a command line with the program name alone turns the dump switch off again; the
        // portable setting is carried over around it.
        TPaths::ParseCommandLine(1, args);
        TPaths::SetPortable(portable);
        VarnoStatisticTaskTest::TearDown();
    }
    // Turns dumping on the way a user would, through the command line, and keeps the portable
    // setting as it was.
    static void SwitchOn() {
        const bool portable = TPaths::Portable();
        const char* const args[] = {"varno_tests", "dumpstatistic"};
        TPaths::ParseCommandLine(2, args);
        TPaths::SetPortable(portable);
    }
    // Every file below the home folder, relative to it.
    std::vector<std::string> HomeFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Home.Path()))
            if (entry.is_regular_file())
                files.push_back(std::filesystem::relative(entry.path(), Home.Path()).string());
        // Directory iteration has no defined order, so sorting makes the lists comparable.
        std::sort(files.begin(), files.end());
        return files;
    }

    TTempFolder Home;

private:
    // Empty when HOME was not set before the test.
    std::optional<std::string> FSavedHome;
};

TEST_F(VarnoDumpTest, SwitchLeavesOneFilePerNonEmptyDownload) {
    Device->Archive = Records(CArchiveStart, 2);
    // Comes before SwitchOn to show that a normal download leaves nothing in the home folder.
    Device->DownloadAndParseStatistic(false);  // switch off: no dump
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_TRUE(HomeFiles().empty());

    SwitchOn();
    Device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(2));
    // Moves 14:05:09 on by 61 seconds to 14:06:10, which gives the second dump a name of its own.
    Clock.Advance(61000);
    Device->StoreData = Records(CArchiveStart, 1);
    Device->DownloadAndParseStore();
    ASSERT_TRUE(WaitForTasks(3));
    // One more second ensures that a file wrongly written for the empty download would appear as a
    // third name and not replace the second.
    Clock.Advance(1000);
    Device->Archive.clear();  // an empty memory leaves no file
    Device->DownloadAndParseStatistic(false);
    // The empty download still runs as a task and ends, so it counts here although it leaves no
    // file.
    ASSERT_TRUE(WaitForTasks(4));

    EXPECT_EQ(HomeFiles(),
              (std::vector<std::string>{"varnoscopia/debug/Прибор_12345678_07032031-140509.raw",
                                        "varnoscopia/debug/Прибор_12345678_07032031-140610.raw"}));
    // The dump holds the downloaded bytes exactly as they came, before any parsing.
    const auto archive = Records(CArchiveStart, 2);
    EXPECT_EQ(Home.ReadFile("varnoscopia/debug/Прибор_12345678_07032031-140509.raw"),
              std::string(archive.begin(), archive.end()));
}

struct TDumpNameCase {
    const char* Name;
    std::string DeviceName;
    std::string TechNumber;
    // The expected file name, relative to the debug folder.
    std::string File;
};
void PrintTo(const TDumpNameCase& c, std::ostream* os) {
    *os << c.Name;
}

class VarnoDumpNameTest : public VarnoDumpTest, public ::testing::WithParamInterface<TDumpNameCase> {};

// Calls DumpStatistic directly without the switch, so only the making of the name and the writing
// are under test.
TEST_P(VarnoDumpNameTest, NameStaysInsideTheDebugFolder) {
    const TDumpNameCase& c = GetParam();
    Device->Name = c.DeviceName;
    Device->TechNumber = c.TechNumber;
    Device->DumpStatistic({1, 2, 3});
    EXPECT_EQ(HomeFiles(), std::vector<std::string>{"varnoscopia/debug/" + c.File});
    EXPECT_EQ(Home.ReadFile("varnoscopia/debug/" + c.File), std::string("\x01\x02\x03"));
}

// Slashes and NUL bytes become underscores in both the name and the number, so the result is
// always a single path component: "../../x" turns into ".._.._x". Dots, spaces and Cyrillic
// letters are kept. The explicit length 5 is needed because a plain literal would end at its NUL.
INSTANTIATE_TEST_SUITE_P(
    Names, VarnoDumpNameTest,
    ::testing::Values(
        TDumpNameCase{"Plain", "Котельная 2", "12345678", "Котельная 2_12345678_07032031-140509.raw"},
        TDumpNameCase{"ParentFolders", "../../x", "12345678", ".._.._x_12345678_07032031-140509.raw"},
        TDumpNameCase{"AbsolutePath", "/etc/passwd", "12345678", "_etc_passwd_12345678_07032031-140509.raw"},
        TDumpNameCase{"NulAndSlashInBoth", std::string("a/b\0c", 5), "12/34",
                      "a_b_c_12_34_07032031-140509.raw"}),
    [](const ::testing::TestParamInfo<TDumpNameCase>& info) { return std::string(info.param.Name); });

// Empty data must not even create the folder, so the check looks for the top directory and not for
// files.
TEST_F(VarnoDumpTest, EmptyDataWritesNothing) {
    Device->DumpStatistic({});
    EXPECT_FALSE(std::filesystem::exists(Home.Path() + "/varnoscopia"));
}

}  // namespace
}  // namespace varno::test
