// History synchronisation of a remote device: the background task with its progress, cancel,
// journal entry and messages, against the TCP server object and against a scripted server for
// answers a real copy never gives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "storage/SQLiteUnit.h"
#include "core/StringsUnit.h"
#include "tests/storage/JournalTestSupport.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/remote/RemoteTestSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// The value is a whole multiple of 86,400,000 ms (20436 days), so CDay + 86'399'000 is the last
// full second of the same UTC day, the default end in Synchronize.
constexpr int64_t CDay = 1'765'670'400'000;  // a day's start, UTC

// Adds to the remote-copy fixture a way to run the synchronisation task to its end and read its
// outcome. The hook set in SetUp reports through FTaskError and FTaskEnded, which Synchronize
// waits for; a test that starts the task by another way has to clear the flag itself.
class RemoteStatisticTest : public TRemoteCopyTest {
protected:
    void SetUp() override {
        TRemoteCopyTest::SetUp();
        // The hook is a static member of TDevice and captures this fixture, so it must not outlive
        // the test; TRemoteCopyTest::TearDown clears it.
        TDevice::FAnonymousThreadTerminated = [this](TThread& thread) {
            // The message is stored before the atomic flag is raised, so whoever sees FTaskEnded
            // true can read FTaskError without a lock.
            FTaskError = thread.FatalExceptionMessage();
            FTaskEnded = true;
        };
    }

    // Three stored rows on the served device, a minute apart.
    void StoreSourceRows() {
        // The database is created here and not in SetUp, because
        // FailedArchiveRequestIsASynchronizationError relies on a served device that has none.
        FSource->InitializeDatabase();
        for (int i = 0; i < 3; ++i) {
            const TFieldDataArray fields{
                {SourceParameter(0xA11)->GetMeasureFieldName(), Format("%d.5", 20 + i)},
                {SourceParameter(0xA12)->GetMeasureFieldName(), std::to_string(100 + i)},
                {SourceParameter(0xB23)->GetMeasureFieldName(), "0.125"},
            };
            // For i = 0, 1, 2 this gives times CDay, CDay + 60000 and CDay + 120000 with 20.5/100,
            // 21.5/101 and 22.5/102; the third column stays 0.125.
            FSource->Store().WriteToDatabaseDownload(CDay + i * 60000, fields, 0);
        }
    }
    // A remote device initialised by one poll.
    std::unique_ptr<TDeviceKivRemote> InitializedRemote() {
        auto remote = NewTCPRemote();
        Poll(*remote);
        EXPECT_TRUE(remote->Initialized()) << remote->ErrorString;
        return remote;
    }
    // Runs the task to its end; its failure message (empty on success).
    std::string Synchronize(TDeviceKivRemote& remote, int64_t start = CDay, int64_t end = CDay + 86'399'000) {
        // Both are reset before the start: a second run in the same test would otherwise find the
        // flag of the first one and return at once.
        FTaskEnded = false;
        FTaskError.clear();
        remote.StartStatisticSynchronization(start, end);
        // The wait pumps the main-thread queue while the task runs, for at most 20 s. A plain
        // EXPECT is used because a function that returns a value cannot use the ASSERT macros.
        EXPECT_TRUE(PumpUntil([&] { return FTaskEnded.load(); }, 20000)) << "the task did not end";
        return FTaskError;
    }
    // The order A11, A12, B23 fixes the order of Values in the expectations below.
    std::vector<TParameter*> Columns(const TDevice& remote) const {
        return {TDeviceKivRemote::FindMeasuredParameterByID(remote, 0xA11),
                TDeviceKivRemote::FindMeasuredParameterByID(remote, 0xA12),
                TDeviceKivRemote::FindMeasuredParameterByID(remote, 0xB23)};
    }
    bool JournalHas(const std::string& part) {
        // Entries reach the fixture through queues, so the texts are searched only once these have
        // run empty.
        if (!JournalSettled()) return false;
        for (const auto& text : JournalTexts())
            if (text.find(part) != std::string::npos) return true;
        return false;
    }

    std::atomic<bool> FTaskEnded{false};
    std::string FTaskError;
};

TEST_F(RemoteStatisticTest, StoredRowsArriveAsDownloadedDataOnce) {
    StoreSourceRows();
    auto remote = InitializedRemote();
    EXPECT_EQ(Synchronize(*remote), "");
    auto rows = StoredValueRows(*remote, Columns(*remote));
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].DataDateTime, CDay + i * 60000);
        EXPECT_EQ(rows[i].DataSource, 1);
        EXPECT_EQ(rows[i].Values, (std::vector<std::string>{Format("%d.5", 20 + i), std::to_string(100 + i), "0.125"}));
    }
    EXPECT_EQ(FInteraction.Messages(), (std::vector<std::string>{"Statistics data was successfully synchronized"}));
    EXPECT_EQ(FInteraction.ProgressCaption, "Удалённый котёл");
    EXPECT_EQ(FInteraction.OpenProgressWindows.load(), 0);
    bool download = false;
    bool parse = false;
    // Updates are recorded in the task's thread; each stage has to show up at least once, at
    // whatever position.
    for (const auto& update : FInteraction.Updates()) {
        download |= update.Text == "Synchronizing statistics...";
        parse |= update.Text == "Parsing data...";
    }
    EXPECT_TRUE(download);
    EXPECT_TRUE(parse);
    EXPECT_TRUE(JournalHas("synchronized with its remote counterpart for period of"));

    // The same period again: the task succeeds, yet the count stays at three, so rows that are
    // already stored are not doubled.
    EXPECT_EQ(Synchronize(*remote), "");
    EXPECT_EQ(StoredValueRows(*remote, Columns(*remote)).size(), 3u);
}

TEST_F(RemoteStatisticTest, EmptyPeriodIsReported) {
    StoreSourceRows();
    auto remote = InitializedRemote();
    // The period opens at the next midnight, well after the last source row at CDay + 120000.
    EXPECT_EQ(Synchronize(*remote, CDay + 86'400'000, CDay + 2 * 86'400'000),
              "The remote device does not contain data for entered period!");
    EXPECT_EQ(FInteraction.OpenProgressWindows.load(), 0);
    EXPECT_TRUE(FInteraction.Messages().empty());
}

TEST_F(RemoteStatisticTest, FailedArchiveRequestIsASynchronizationError) {
    auto remote = InitializedRemote();
    // The served device has no database: the server answers with an error line.
    EXPECT_EQ(Synchronize(*remote), "Statistics synchronization error!");
    EXPECT_FALSE(JournalHas("synchronized with its remote counterpart"));
}

TEST_F(RemoteStatisticTest, OnlyTheTCPTerminalCarriesHistory) {
    // This remote is never polled; the task still has to start and end with the error about its
    // terminal.
    auto remote = NewRemote(std::make_shared<TCommunicationTerminalKivMQTT>());
    EXPECT_EQ(Synchronize(*remote), "Invalid communication interface!");
}

TEST_F(RemoteStatisticTest, CancelDuringTheDownloadWritesNothing) {
    StoreSourceRows();
    auto remote = InitializedRemote();
    // Set before the task starts, since the task's thread calls it. The first download update
    // returns true, which makes Cancelled() answer true from then on.
    FInteraction.CancelWhen = [](const auto& update) { return update.Text == "Synchronizing statistics..."; };
    EXPECT_EQ(Synchronize(*remote), "Statistics synchronization process was interrupted by user!");
    EXPECT_TRUE(StoredValueRows(*remote, Columns(*remote)).empty());
    EXPECT_EQ(FInteraction.OpenProgressWindows.load(), 0);
    EXPECT_TRUE(FInteraction.Messages().empty());
}

TEST_F(RemoteStatisticTest, CancelDuringTheParseKeepsWhatPollingStoredMeanwhile) {
    StoreSourceRows();
    auto remote = InitializedRemote();
    // Half a minute lies between the source rows at CDay and CDay + 60000, so this row cannot be
    // mistaken for a synchronised one.
    const int64_t polledTime = CDay + 30'000;
    std::atomic<bool> inserting{false};
    std::thread polling;
    FInteraction.CancelWhen = [&](const auto& update) {
        // Position is truncated to a whole number, so the cancel waits for a parse update of at
        // least 1. Only one call may get past this check: assigning to a std::thread that is still
        // joinable terminates the program.
        if (update.Text != "Parsing data..." || update.Position == 0) return false;
        // A row that polling stores through the device's own connection while the task's rows
        // are still uncommitted.
        polling = std::thread([&] {
            inserting = true;
            remote->Store().ExecuteSQL(
                Format("INSERT INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource]) "
                       "VALUES (%d, %d, 0)",
                       polledTime, polledTime));
        });
        // The flag is raised just before the statement runs, so the extra 100 ms gives the insert
        // time to reach the database while the task is held inside this callback.
        WaitUntil([&] { return inserting.load(); }, 2000);
        std::this_thread::sleep_for(100ms);
        return true;
    };
    EXPECT_EQ(Synchronize(*remote), "Statistics synchronization process was interrupted by user!");
    // The join lets the insert finish before the rows are read, and a joinable thread must not
    // reach its destructor. It is not joinable if the cancel never fired.
    if (polling.joinable()) polling.join();
    const auto rows = StoredValueRows(*remote, Columns(*remote));
    // The task's own rows are gone and the polled one is kept, so undoing the task must not take
    // along what came through the device's connection.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].DataDateTime, polledTime);
    EXPECT_EQ(rows[0].DataSource, 0);
}

TEST_F(RemoteStatisticTest, ValuesThatAreNoNumbersNeverReachTheStatement) {
    auto remote = InitializedRemote();
    // JSON has no hexadecimal numbers, so the ids are sent in decimal: 2577, 2578 and 2851.
    const std::string a = Format("%u", 0xA11u);
    const std::string b = Format("%u", 0xA12u);
    const std::string c = Format("%u", 0xB23u);
    auto row = [&](int64_t time, const std::string& parameters) {
        return Line(Format("{\"success\":true,\"data\":{\"timestamp\":%d,\"parameters\":[%s]}}", time, parameters));
    };
    TScriptedLineServer server;
    // The first line announces five rows and five lines follow; the one that is not JSON yields no
    // row, which leaves the four checked below.
    server.Script({
        {0, Line("{\"success\":true,\"data\":{\"id\":1,\"rows\":5}}")},
        {0, row(CDay, "{\"id\":" + a + ",\"value\":\"1); DROP TABLE STATISTIC;--\"},{\"id\":" + b + ",\"value\":7}")},
        {0, row(CDay + 60000, "{\"id\":" + a + ",\"value\":\"22.25\"},{\"id\":" + b + ",\"value\":\"8\"},{\"id\":" + c +
                                  ",\"value\":1e-3}")},
        {0, row(CDay + 120000, "{\"id\":" + a + ",\"value\":\"0x10\"},{\"id\":" + b + ",\"value\":[1]},{\"id\":" + c +
                                   ",\"value\":\"nan\"}")},
        {0, Line("not json")},
        {0, row(CDay + 180000, "{\"id\":" + a + ",\"value\":1},{\"id\":" + a + ",\"value\":2},{\"id\":99,\"value\":3}")},
    });
    // Only now is the terminal turned to the scripted server: the poll that initialised the remote
    // needed the real one. The cast holds because NewTCPRemote creates this terminal type.
    static_cast<TCommunicationTerminalKivEthernet&>(*remote->CommunicationTerminal).Port = server.Port();
    EXPECT_EQ(Synchronize(*remote), "");
    // Checked before the rows are read, because the query in StoredValueRows needs the table that
    // the first value names in its DROP.
    ASSERT_TRUE(StatisticTableExists(*remote));
    const auto rows = StoredValueRows(*remote, Columns(*remote));
    ASSERT_EQ(rows.size(), 4u);
    // The text that is no number becomes NULL while its neighbour 7 is kept; the third parameter
    // was not sent at all.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"NULL", "7", "NULL"}));
    // Numbers in quotes are accepted like bare ones, and 1e-3 is read as 0.001.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"22.25", "8", "0.001"}));
    // A hexadecimal string, an array and "nan" are all refused, but the row itself is still stored
    // with its time.
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"NULL", "NULL", "NULL"}));
    // Of two values for one id the first wins, 1 and not 2, and the unknown id 99 is ignored.
    // SQLite renders a REAL 1 as "1.0".
    EXPECT_EQ(rows[3].Values, (std::vector<std::string>{"1.0", "NULL", "NULL"}));
    for (const auto& stored : rows) EXPECT_EQ(stored.DataSource, 1);
}

TEST_F(RemoteStatisticTest, MenuCommandOffersTodayAndStartsTheTask) {
    StoreSourceRows();
    auto remote = InitializedRemote();
    // The recorded dialog answers with CDay's period, not with the one offered, so the stored rows
    // are found whatever day the test runs.
    FInteraction.AcceptPeriod = true;
    FInteraction.PeriodStart = CDay;
    FInteraction.PeriodEnd = CDay + 86'399'000;
    FTaskEnded = false;
    remote->SynchronizeStatisticMenuItemClick();
    ASSERT_TRUE(PumpUntil([&] { return FTaskEnded.load(); }, 20000));
    EXPECT_EQ(FTaskError, "");
    EXPECT_EQ(FInteraction.PeriodCaption, "Statistics synchronization");
    const TDateTimeParts start = UnixMsToLocal(FInteraction.OfferedStart);
    const TDateTimeParts end = UnixMsToLocal(FInteraction.OfferedEnd);
    const TDateTimeParts today = UnixMsToLocal(NowUnixMs());
    EXPECT_EQ(start.Day, today.Day);
    EXPECT_EQ(start.Hour * 3600 + start.Minute * 60 + start.Second, 0);
    // 23:59:59 is 23 * 3600 + 59 * 60 + 59 = 86399 seconds, so the offered end is the last second
    // of the local day.
    EXPECT_EQ(end.Hour * 3600 + end.Minute * 60 + end.Second, 86399);
    EXPECT_EQ(FInteraction.OfferedEnd - FInteraction.OfferedStart, 86'399'000);
    EXPECT_EQ(StoredValueRows(*remote, Columns(*remote)).size(), 3u);

    // Cancelling the dialog starts nothing.
    FInteraction.AcceptPeriod = false;
    // The flag is still true from the accepted run and must be cleared for the check below to mean
    // anything.
    FTaskEnded = false;
    remote->SynchronizeStatisticMenuItemClick();
    EXPECT_FALSE(FTaskEnded.load());
}

}  // namespace
}  // namespace varno::test
