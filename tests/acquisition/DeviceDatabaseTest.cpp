#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/DeviceDatabaseUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "tests/model/DeviceTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// Output of a command line, with its trailing line break removed.
std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
        ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

struct TColumn {
    std::string Name;
    std::string Type;
    bool operator==(const TColumn&) const = default;
};
void PrintTo(const TColumn& c, std::ostream* os) { *os << c.Name << " " << c.Type; }

class DeviceDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDeviceTestClasses();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        SetClock(&FClock);
        FDevice = TDevice::Create<TPlayedDevice>();
        FDevice->Name = "Dev";
    }
    void TearDown() override {
        FDevice.reset();
        SetClock(nullptr);
        TLanguageManager::GetInstance().SetRussianLanguage();
    }

    // Two channels: the first without parameters, the second with a double and an integer.
    void BuildTwoChannels() {
        FDevice->AddChannel("Empty");
        TChannel* second = FDevice->AddChannel("Second");
        FDouble = FDevice->AddDouble(second, "T", 2);
        FInteger = FDevice->AddInteger(second, "N");
    }

    std::vector<TColumn> Columns() {
        TSQLiteStatement info(FDevice->FDConnection(), "PRAGMA table_info(STATISTIC)");
        std::vector<TColumn> columns;
        while (info.Step()) columns.push_back({info.ColumnText(1), info.ColumnText(2)});
        return columns;
    }

    // One cell of the row stored for DataDateTime: its SQLite type and its text.
    std::pair<std::string, std::string> Cell(int64_t dataDateTime, const std::string& column) {
        TSQLiteStatement select(FDevice->FDConnection(),
                                Format("SELECT typeof([%s]), quote([%s]) FROM STATISTIC WHERE DataDateTime = %d",
                                       column, column, dataDateTime));
        if (!select.Step()) return {"<no row>", ""};
        return {select.ColumnText(0), select.ColumnText(1)};
    }
    std::vector<int64_t> StoredTimes() {
        TSQLiteStatement select(FDevice->FDConnection(), "SELECT DataDateTime FROM STATISTIC ORDER BY DataDateTime");
        std::vector<int64_t> times;
        while (select.Step()) times.push_back(select.ColumnInt64(0));
        return times;
    }
    // A poll at Now followed by the store decision, as the polling thread runs them.
    void PollAndStore(int64_t now) {
        FClock.Set(now);
        FDevice->Poll(now);
        if (FDevice->TimeToWriteToDatabase()) FDevice->WriteToDatabaseRealTime();
    }

    TPortableFolder FFolder;
    TManualClock FClock{1700000000000};
    std::unique_ptr<TPlayedDevice> FDevice;
    TMeasuredDoubleParameter* FDouble = nullptr;
    TMeasuredIntegerParameter* FInteger = nullptr;
};

TEST_F(DeviceDatabaseTest, NewFileHasThePragmasModeTableAndIndex) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    const std::string file = FDevice->DatabaseFile();
    EXPECT_EQ(RunCommand("sqlite3 '" + file + "' 'PRAGMA journal_mode; PRAGMA page_size;'"), "wal\n32768");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    const std::string d = FDevice->GUID.ToString();
    const std::string c1 = FDevice->Channels[0]->GUID().ToString();
    const std::string c2 = FDevice->Channels[1]->GUID().ToString();
    const std::string p1 = FDouble->GUID().ToString();
    const std::string p2 = FInteger->GUID().ToString();
    EXPECT_EQ(Columns(), (std::vector<TColumn>{{"InsertDateTime", "INT64"},
                                               {"DataDateTime", "INT64"},
                                               {"DataSource", "INTEGER"},
                                               {d + "__comment", "TEXT"},
                                               {c1 + "__comment", "TEXT"},
                                               {c2 + "__comment", "TEXT"},
                                               {p1 + "__measure", "REAL"},
                                               {p1 + "__comment", "TEXT"},
                                               {p2 + "__measure", "INT64"},
                                               {p2 + "__comment", "TEXT"}}));
    const std::string schema = RunCommand("sqlite3 '" + file + "' .schema");
    EXPECT_NE(schema.find("CREATE UNIQUE INDEX [idDataDateTime] ON [STATISTIC] ([DataDateTime] ASC);"),
              std::string::npos)
        << schema;
    EXPECT_NE(schema.find("CREATE TABLE [STATISTIC] ([InsertDateTime] INT64, [DataDateTime] INT64, "
                          "[DataSource] INTEGER, [" + d + "__comment] TEXT"),
              std::string::npos)
        << schema;

    // Opening again keeps the table and its rows.
    FDevice->Poll(1000);
    FDevice->WriteToDatabaseRealTime();
    FDevice->InitializeDatabase();
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{1000}));
}

TEST_F(DeviceDatabaseTest, PolledRowValuesAndComments) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDouble->Value = 21.456;
    FInteger->Value = -7;
    FDevice->ErrorString = "it's";
    FDevice->Channels[1]->WarningString = "w";
    FDevice->Channels[0]->Active = false;
    FDevice->Poll(5000);
    FDevice->WriteToDatabaseRealTime();

    EXPECT_EQ(Cell(5000, "InsertDateTime"), (std::pair<std::string, std::string>{"integer", "1700000000000"}));
    EXPECT_EQ(Cell(5000, "DataSource"), (std::pair<std::string, std::string>{"integer", "0"}));
    EXPECT_EQ(Cell(5000, FDevice->CommentFieldName()), (std::pair<std::string, std::string>{"text", "'it''s'"}));
    EXPECT_EQ(Cell(5000, FDevice->Channels[0]->CommentFieldName()),
              (std::pair<std::string, std::string>{"text", "'Inactive'"}));
    EXPECT_EQ(Cell(5000, FDevice->Channels[1]->CommentFieldName()),
              (std::pair<std::string, std::string>{"text", "'w'"}));
    EXPECT_EQ(Cell(5000, FDouble->MeasureFieldName()), (std::pair<std::string, std::string>{"real", "21.46"}));
    EXPECT_EQ(Cell(5000, FDouble->CommentFieldName()), (std::pair<std::string, std::string>{"null", "NULL"}));
    EXPECT_EQ(Cell(5000, FInteger->MeasureFieldName()), (std::pair<std::string, std::string>{"integer", "-7"}));

    // An inactive parameter: no value, the inactive text in the language of the moment.
    TLanguageManager::GetInstance().SetRussianLanguage();
    FInteger->Active = false;
    FDouble->Error = true;
    FDouble->ErrorString = "bad";
    FDevice->Poll(6000);
    FDevice->WriteToDatabaseRealTime();
    EXPECT_EQ(Cell(6000, FInteger->MeasureFieldName()), (std::pair<std::string, std::string>{"null", "NULL"}));
    EXPECT_EQ(Cell(6000, FInteger->CommentFieldName()),
              (std::pair<std::string, std::string>{"text", "'Неактивен'"}));
    EXPECT_EQ(Cell(6000, FDouble->MeasureFieldName()), (std::pair<std::string, std::string>{"null", "NULL"}));
    EXPECT_EQ(Cell(6000, FDouble->CommentFieldName()), (std::pair<std::string, std::string>{"text", "'bad'"}));
}

TEST_F(DeviceDatabaseTest, FirstRowOfATimeStays) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDouble->Value = 1;
    FDevice->Poll(9000);
    FDevice->WriteToDatabaseRealTime();
    FDouble->Value = 2;
    FDevice->WriteToDatabaseRealTime();
    FDevice->ExecuteSQL(FDevice->RealTimeInsertSQL());
    FDevice->WriteToDatabaseDownload(9000, {{FDouble->MeasureFieldName(), "3.00"}}, 1);
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{9000}));
    EXPECT_EQ(Cell(9000, FDouble->MeasureFieldName()).second, "1.0");
    EXPECT_EQ(Cell(9000, "DataSource").second, "0");
}

// A background task's rows go through a connection of its own: rolling them back never takes a
// row that polling stored meanwhile, and committing keeps both.
TEST_F(DeviceDatabaseTest, DownloadSessionKeepsPolledRowsApartFromItsOwn) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    for (const bool commit : {false, true}) {
        const int64_t base = commit ? 100000 : 0;
        std::thread poller;
        {
            TDeviceDownloadSession session(*FDevice);
            ASSERT_TRUE(session.Active());
            EXPECT_EQ(TDeviceDownloadSession::Current(*FDevice), &session);
            FDevice->WriteToDatabaseDownload(base + 1000, {{FDouble->MeasureFieldName(), "1.00"}}, 1);
            FDevice->WriteToDatabaseDownload(base + 2000, {{FDouble->MeasureFieldName(), "2.00"}}, 1);
            // Another thread writes through the device's own connection; it waits for the session.
            poller = std::thread([&] {
                EXPECT_EQ(TDeviceDownloadSession::Current(*FDevice), nullptr);
                FDevice->WriteToDatabaseDownload(base + 5000, {{FDouble->MeasureFieldName(), "5.00"}}, 0);
            });
            if (commit) session.Commit();
        }
        poller.join();
        EXPECT_EQ(TDeviceDownloadSession::Current(*FDevice), nullptr);
    }
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{5000, 101000, 102000, 105000}));
    EXPECT_EQ(Cell(101000, "DataSource").second, "1");
}

TEST_F(DeviceDatabaseTest, DownloadSessionWithoutDatabaseStoresNothing) {
    BuildTwoChannels();
    TDeviceDownloadSession session(*FDevice);
    EXPECT_FALSE(session.Active());
    EXPECT_NO_THROW(FDevice->WriteToDatabaseDownload(1000, {{FDouble->MeasureFieldName(), "1.00"}}, 1));
    EXPECT_NO_THROW(session.Commit());
}

// The prepared insert stores exactly what the literal statement stores.
struct TValueCase {
    const char* Name;
    double Value;
    int32_t Decimal;
};
void PrintTo(const TValueCase& c, std::ostream* os) { *os << c.Name; }

class DeviceDatabaseValueTest : public DeviceDatabaseTest, public ::testing::WithParamInterface<TValueCase> {};

TEST_P(DeviceDatabaseValueTest, PreparedRowEqualsLiteralRow) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDouble->Value = GetParam().Value;
    FDouble->Decimal = GetParam().Decimal;
    FInteger->Value = 123456789012345;
    FDevice->WarningString = "Данные «x» 'q'";
    FDevice->Poll(1000);
    FDevice->WriteToDatabaseRealTime();
    FDevice->SetDatabaseTimestamp(2000);
    FDevice->ExecuteSQL(FDevice->RealTimeInsertSQL());
    for (const TColumn& column : Columns()) {
        if (column.Name == "DataDateTime") continue;
        EXPECT_EQ(Cell(1000, column.Name), Cell(2000, column.Name)) << column.Name;
    }
    if (!std::isfinite(GetParam().Value)) {
        EXPECT_EQ(Cell(1000, FDouble->MeasureFieldName()).first, "null");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceDatabaseValueTest,
    ::testing::Values(TValueCase{"Plain", 21.5, 2}, TValueCase{"RoundsHalf", 0.125, 2},
                      TValueCase{"NegativeSmall", -0.004, 2}, TValueCase{"NoDecimals", 1e10, 0},
                      TValueCase{"ManyDecimals", 0.1, 15}, TValueCase{"Huge", 1.5e300, 3},
                      TValueCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 2},
                      TValueCase{"Infinite", -std::numeric_limits<double>::infinity(), 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DeviceDatabaseTest, LiteralsIgnoreTheLanguagesDecimalSeparator) {
    BuildTwoChannels();
    const TFormatSettings saved = FormatSettings();
    SetFormatSettings(RussianFormatSettings());
    FDouble->Value = 3.25;
    FDouble->Decimal = 1;
    FDouble->Error = false;
    const std::string sql = FDevice->RealTimeInsertSQL();
    SetFormatSettings(saved);
    EXPECT_NE(sql.find(", 3.2, "), std::string::npos) << sql;
    EXPECT_EQ(SQLDoubleLiteral(std::nan(""), 2), "NULL");
    EXPECT_EQ(SQLTextOrNull(""), "NULL");
    EXPECT_EQ(SQLTextOrNull("a'b"), "'a''b'");
}

TEST_F(DeviceDatabaseTest, NewColumnsAreAddedAndTheNextRowUsesThem) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->WriteToDatabaseRealTime();
    TChannel* third = FDevice->AddChannel("Third");
    third->AddColumn();
    auto* added = FDevice->AddDouble(third, "New", 1);
    added->AddColumns();
    added->Value = 4.44;
    FDevice->Poll(2000);
    FDevice->WriteToDatabaseRealTime();
    EXPECT_EQ(Columns().size(), 13u);
    EXPECT_EQ(Cell(2000, added->MeasureFieldName()).second, "4.4");
    EXPECT_EQ(Cell(1000, added->MeasureFieldName()).first, "null");
}

TEST_F(DeviceDatabaseTest, ConnectionOpenedAgainGetsItsOwnStatement) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->WriteToDatabaseRealTime();
    FDevice->FDConnection().Close();
    FDevice->Poll(2000);
    EXPECT_NO_THROW(FDevice->WriteToDatabaseRealTime());  // closed: nothing is stored
    FDevice->FDConnection().Open(FDevice->DatabaseFile());
    FDevice->Poll(3000);
    FDevice->WriteToDatabaseRealTime();
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{1000, 3000}));
}

TEST_F(DeviceDatabaseTest, WithoutAnOpenDatabaseNothingHappens) {
    BuildTwoChannels();
    EXPECT_FALSE(FDevice->DatabaseConnected());
    EXPECT_NO_THROW(FDevice->ExecuteSQL("this is no SQL"));
    EXPECT_NO_THROW(FDevice->WriteToDatabaseRealTime());
    EXPECT_THROW(FDevice->QueryStatistic({}, 0, 1, false, false, true, false), Exception);
    EXPECT_THROW(FDevice->CreateFDSQLiteBackup(), Exception);
}

TEST_F(DeviceDatabaseTest, StoreFailuresReachTheCaller) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->ExecuteSQL("DROP TABLE STATISTIC");
    FDevice->Poll(1000);
    EXPECT_THROW(FDevice->WriteToDatabaseRealTime(), ESQLiteError);
    EXPECT_THROW(FDevice->ExecuteSQL(FDevice->RealTimeInsertSQL()), ESQLiteError);
}

TEST_F(DeviceDatabaseTest, EveryXStoresOneRowPerPeriodFromTheFirstPoll) {
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspEveryX;
    FDevice->PollPeriod = 10000;
    FDevice->WriteStatisticPeriod = 60000;
    FDevice->InitializeDatabase();
    const int64_t start = LocalMs(2026, 3, 10, 10, 0, 0);
    FDevice->SetNextDatabaseWrite(UnixMsToDateTime(start));
    for (int s = 0; s <= 130; s += 10) PollAndStore(start + s * 1000);
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{start, start + 60000, start + 120000}));
}

TEST_F(DeviceDatabaseTest, EveryXStoresALatePollUnderThePlannedTime) {
    // After the row of the poll at the start the polls fall at 5 s, 15 s ... after it: the poll
    // at 55 s is stored under 60 s and the one at 115 s under 120 s.
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspEveryX;
    FDevice->PollPeriod = 10000;
    FDevice->WriteStatisticPeriod = 60000;
    FDevice->InitializeDatabase();
    const int64_t start = LocalMs(2026, 3, 10, 10, 0, 0);
    FDevice->SetNextDatabaseWrite(UnixMsToDateTime(start));
    PollAndStore(start);
    std::vector<int64_t> storedBy;
    for (int s = 5; s <= 125; s += 10) {
        const size_t before = StoredTimes().size();
        PollAndStore(start + s * 1000);
        if (StoredTimes().size() > before) storedBy.push_back(s);
    }
    EXPECT_EQ(storedBy, (std::vector<int64_t>{55, 115}));
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{start, start + 60000, start + 120000}));
}

TEST_F(DeviceDatabaseTest, EveryXWithTheFirstPollAfterTheStart) {
    // Without a poll at the start itself the rows follow the first poll.
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspEveryX;
    FDevice->PollPeriod = 10000;
    FDevice->WriteStatisticPeriod = 60000;
    FDevice->InitializeDatabase();
    const int64_t start = LocalMs(2026, 3, 10, 10, 0, 0);
    FDevice->SetNextDatabaseWrite(UnixMsToDateTime(start));
    for (int s = 5; s <= 125; s += 10) PollAndStore(start + s * 1000);
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{start + 5000, start + 65000, start + 125000}));
}

TEST_F(DeviceDatabaseTest, ByScheduleStoresAtTheScheduledTime) {
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspBySchedule;
    FDevice->PollPeriod = 60000;
    FDevice->InitializeDatabase();
    FClock.Set(LocalMs(2026, 3, 10, 11, 58, 0));
    auto schedule = std::make_unique<TSchedule>();
    schedule->Active = true;
    schedule->Periodicity = TSchedulePeriodicity::Daily;
    schedule->DayTime = EncodeTime(12, 0, 0);
    schedule->SetNextUpcoming();
    FDevice->WriteStatisticSchedule.push_back(std::move(schedule));

    const int64_t noon = LocalMs(2026, 3, 10, 12, 0, 0);
    PollAndStore(LocalMs(2026, 3, 10, 11, 58, 30));
    EXPECT_TRUE(StoredTimes().empty());
    PollAndStore(LocalMs(2026, 3, 10, 11, 59, 30));
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{noon}));
    PollAndStore(LocalMs(2026, 3, 10, 12, 0, 30));
    PollAndStore(LocalMs(2026, 3, 10, 12, 1, 30));
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{noon}));
    EXPECT_EQ(DateTimeToUnixMs(FDevice->WriteStatisticSchedule[0]->Upcoming), LocalMs(2026, 3, 11, 12, 0, 0));
}

TEST_F(DeviceDatabaseTest, ByScheduleTakesTheTimeOfTheFirstDueSchedule) {
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspBySchedule;
    FDevice->PollPeriod = 60000;
    FClock.Set(LocalMs(2026, 3, 10, 11, 0, 0));
    for (int minute : {59, 58}) {
        auto schedule = std::make_unique<TSchedule>();
        schedule->Active = true;
        schedule->Periodicity = TSchedulePeriodicity::Daily;
        schedule->DayTime = EncodeTime(11, minute, 0);
        schedule->SetNextUpcoming();
        FDevice->WriteStatisticSchedule.push_back(std::move(schedule));
    }
    FClock.Set(LocalMs(2026, 3, 10, 11, 59, 30));
    FDevice->Poll(FClock.NowUnixMs());
    EXPECT_TRUE(FDevice->TimeToWriteToDatabase());
    EXPECT_EQ(FDevice->DatabaseTimestamp(), LocalMs(2026, 3, 10, 11, 59, 0));
}

// Each row of a 32 KiB-page database adds about 64 KiB to the write-ahead log; the log must be
// bounded, not kept at its largest after every checkpoint.
TEST_F(DeviceDatabaseTest, WriteAheadLogStaysBoundedOverTwoThousandPolls) {
    BuildTwoChannels();
    FDevice->WriteStatistic = true;
    FDevice->PollPeriod = 1000;
    FDevice->InitializeDatabase();
    const std::string wal = FDevice->DatabaseFile() + "-wal";
    const int64_t start = LocalMs(2026, 3, 10, 10, 0, 0);
    off_t largest = 0;
    for (int i = 0; i < 2000; ++i) {
        PollAndStore(start + i * 1000);
        struct stat st {};
        if (::stat(wal.c_str(), &st) == 0) largest = std::max(largest, st.st_size);
    }
    EXPECT_LE(largest, off_t(4) * 1024 * 1024);
    EXPECT_EQ(StoredTimes().size(), 2000u);
}

// A connection's page cache keeps to its bound however many rows are added and read back: it is
// what each of thousands of devices holds for good.
TEST_F(DeviceDatabaseTest, PageCacheStaysWithinItsBoundAsRowsAreAddedAndRead) {
    TChannel* channel = FDevice->AddChannel("Many");
    std::vector<TParameter*> parameters;
    for (int i = 0; i < 20; ++i) parameters.push_back(FDevice->AddDouble(channel, Format("T%d", i), 2));
    FDevice->WriteStatistic = true;
    FDevice->PollPeriod = 1000;
    FDevice->InitializeDatabase();
    const auto cacheUsed = [this] {
        int used = 0, highwater = 0;
        sqlite3_db_status(FDevice->FDConnection().Handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
        return int64_t(used);
    };
    // A cached page costs its 32 KiB and SQLite's own header of a few hundred bytes; SQLite may
    // hold one page past the bound (the first, while a statement reads).
    const int64_t bound = int64_t(CDeviceCachePages + 1) * (32768 + 1024);
    const int64_t start = LocalMs(2026, 3, 10, 10, 0, 0);
    int64_t largest = 0;
    for (int i = 0; i < 3000; ++i) {
        PollAndStore(start + i * 1000);
        if (i % 100 == 99) largest = std::max(largest, cacheUsed());
    }
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, bound);
    const auto rows = FDevice->QueryStatistic(parameters, start, start + 3000 * 1000, false, true, true, false);
    EXPECT_EQ(rows->RecordCount(), 3000u);
    EXPECT_LE(cacheUsed(), bound);
}

TEST_F(DeviceDatabaseTest, PatternsThatStoreNothing) {
    FDevice->Poll(1000);
    EXPECT_FALSE(FDevice->TimeToWriteToDatabase());  // WriteStatistic off
    FDevice->WriteStatistic = true;
    EXPECT_TRUE(FDevice->TimeToWriteToDatabase());  // wspAll
    FDevice->WriteStatisticPattern = static_cast<TDevice::TWriteStatisticPattern>(7);
    EXPECT_FALSE(FDevice->TimeToWriteToDatabase());
}

TEST_F(DeviceDatabaseTest, StatementTexts) {
    BuildTwoChannels();
    const std::string d = FDevice->GUID.ToString();
    EXPECT_EQ(FDevice->DownloadInsertSQL(5000, {{"A", "1.5"}, {"B", "NULL"}}, {{"C", "'x'"}}, 1),
              "INSERT OR IGNORE INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource], [A], [B], [C]) "
              "VALUES (1700000000000, 5000, 1, 1.5, NULL, 'x')");
    EXPECT_EQ(FDevice->UpdateStatisticSQL({{"A", "2.00"}, {"B", "NULL"}}, 17),
              "UPDATE [STATISTIC] SET [A] = 2.00, [B] = NULL WHERE (rowid = 17)");
    EXPECT_EQ(FDevice->SelectStatisticSQL({FDouble}, 10, 20, true, true, true, true),
              "SELECT\n[InsertDateTime],\n[DataDateTime],\n[DataSource],\n[" + d + "__comment],\n[" +
                  FDouble->MeasureFieldName() + "],\n[" + FDouble->CommentFieldName() +
                  "],\n[rowid]\nFROM\n[STATISTIC]\nWHERE\n([DataDateTime]>=10)\nAND\n([DataDateTime]<=20)\n"
                  "ORDER BY\n[DataDateTime],\n[rowid]\n");
}

TEST_F(DeviceDatabaseTest, QueryStatisticReadsAPeriodAndTagsMeasures) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    for (int i = 1; i <= 5; ++i) {
        FDouble->Value = i * 1.5;
        FInteger->Value = i;
        FDevice->Poll(i * 1000);
        FDevice->WriteToDatabaseRealTime();
    }
    auto other = TDevice::Create<TPlayedDevice>();
    auto* foreign = other->AddDouble(other->AddChannel("X"), "F", 1);

    auto times = FDevice->QueryStatistic({foreign}, 0, 10000, false, false, true, false);
    ASSERT_EQ(times->FieldCount(), 2);
    EXPECT_EQ(times->FieldName(0), "DataDateTime");
    EXPECT_EQ(times->FieldName(1), "rowid");

    auto query = FDevice->QueryStatistic({FDouble, FInteger}, 2000, 4000, false, false, true, false);
    ASSERT_EQ(query->RecordCount(), 3u);
    ASSERT_EQ(query->FieldCount(), 4);
    EXPECT_EQ(query->FieldParameter(1), FDouble);
    EXPECT_EQ(query->FieldParameter(2), FInteger);
    EXPECT_EQ(query->FieldParameter(0), nullptr);
    std::vector<double> values;
    for (query->First(); !query->Eof(); query->Next()) values.push_back(query->AsDouble(1));
    EXPECT_EQ(values, (std::vector<double>{3.0, 4.5, 6.0}));
}

TEST_F(DeviceDatabaseTest, DownloadedRowsKeepTheirSource) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->WriteToDatabaseDownload(
        7000, {FDouble->CommentFieldData("it's"), {FDouble->MeasureFieldName(), SQLDoubleLiteral(2.5, 1)}}, 1);
    EXPECT_EQ(Cell(7000, "DataSource").second, "1");
    EXPECT_EQ(Cell(7000, FDouble->CommentFieldName()).second, "'it''s'");
    EXPECT_EQ(Cell(7000, FDouble->MeasureFieldName()).second, "2.5");
}

TEST_F(DeviceDatabaseTest, OnlineBackupCopiesTheRows) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->WriteToDatabaseRealTime();
    auto backup = FDevice->CreateFDSQLiteBackup();
    const std::string copy = FFolder.File("copy.sqlite3");
    backup->BackupToFile(copy);
    EXPECT_EQ(RunCommand("sqlite3 '" + copy + "' 'SELECT DataDateTime FROM STATISTIC'"), "1000");
}

TEST_F(DeviceDatabaseTest, RecalculationWithoutCalculatedParametersChangesNothing) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->WriteToDatabaseRealTime();
    int calls = 0;
    FDevice->RecalculateCalculatedParameters(0, 5000, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{1000}));
}

}  // namespace
}  // namespace varno::test
