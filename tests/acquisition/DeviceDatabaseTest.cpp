/*
 * Exercises how a device stores its polled and downloaded values in its SQLite table STATISTIC,
 * using a played device and a clock set by hand. A typical test builds channels, opens the
 * database with InitializeDatabase, polls at a chosen millisecond time, writes, and then reads the
 * table back with plain SELECTs or the sqlite3 command line tool. Two write paths are compared:
 * WriteToDatabaseRealTime stores the values of the last poll, while WriteToDatabaseDownload stores
 * SQL literals handed to it. Other tests cover the decision whether a poll is stored, download
 * sessions with their own connection, pooled reads, and the bounds on log and cache size. The
 * order matters throughout: columns come from the channels present at InitializeDatabase, and a
 * row takes its time from the latest poll or its planned time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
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
    // Stays empty when the pipe cannot be opened, so a comparison with expected text then fails
    // instead of passing unnoticed. Only standard output is collected; error messages of the
    // command do not get in.
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
        ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// One column as the table declares it. The defaulted equality lets whole column lists be compared
// in one EXPECT_EQ, which also checks their order.
struct TColumn {
    std::string Name;
    std::string Type;
    bool operator==(const TColumn&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TColumn; without it a failed comparison would print raw bytes.
void PrintTo(const TColumn& c, std::ostream* os) { *os << c.Name << " " << c.Type; }

// Gives each test a fresh device named Dev and a fixed clock. The database is not opened here: a
// test calls InitializeDatabase itself after adding its channels, and some tests rely on it being
// closed.
class DeviceDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration comes before TDevice::Create, and English is chosen because the expected
        // texts, such as 'Inactive', are compared literally.
        RegisterDeviceTestClasses();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        // The global clock now points at a member of this fixture, so TearDown has to detach it
        // before the fixture is destroyed.
        SetClock(&FClock);
        FDevice = TDevice::Create<TPlayedDevice>();
        FDevice->Name = "Dev";
    }
    void TearDown() override {
        // The device goes first, while the clock it may still ask is in place. FDouble and
        // FInteger point into the device and dangle from here on.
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
        TSQLiteStatement info(FDevice->Store().FDConnection(), "PRAGMA table_info(STATISTIC)");
        std::vector<TColumn> columns;
        while (info.Step()) columns.push_back({info.ColumnText(1), info.ColumnText(2)});
        return columns;
    }

    // One cell of the row stored for DataDateTime: its SQLite type and its text.
    std::pair<std::string, std::string> Cell(int64_t dataDateTime, const std::string& column) {
        // typeof tells a real from an integer or a null, and quote renders the value as an SQL
        // literal, so a stored NULL and an empty text remain distinguishable. The brackets are
        // needed because column names are built from GUIDs.
        TSQLiteStatement select(
            FDevice->Store().FDConnection(),
            Format("SELECT typeof([%s]), quote([%s]) FROM STATISTIC WHERE DataDateTime = %d", column, column,
                   dataDateTime));
        // The marker matches no result of typeof, so a missing row cannot be taken for a row
        // holding NULL.
        if (!select.Step()) return {"<no row>", ""};
        return {select.ColumnText(0), select.ColumnText(1)};
    }
    std::vector<int64_t> StoredTimes() {
        TSQLiteStatement select(FDevice->Store().FDConnection(),
                                "SELECT DataDateTime FROM STATISTIC ORDER BY DataDateTime");
        std::vector<int64_t> times;
        while (select.Step()) times.push_back(select.ColumnInt64(0));
        return times;
    }
    // A poll at Now followed by the store decision, as the polling thread runs them.
    void PollAndStore(int64_t now) {
        // The clock moves before the poll so that the poll time and the current time agree when
        // StorePoll decides.
        FClock.Set(now);
        FDevice->Poll(now);
        FDevice->Store().StorePoll();
    }
    // The device's current values as SQL literals, one pair per column after the three fixed
    // ones, as a hand-written statement would give them.
    TFieldDataArray LiteralRow() const {
        // An empty text becomes NULL rather than '', which is how the polled row stores a comment
        // with nothing to report.
        const auto textOrNull = [](const std::string& text) {
            return text.empty() ? std::string("NULL") : QuotedSQLString(text);
        };
        TFieldDataArray row{{FDevice->CommentFieldName(), textOrNull(FDevice->ErrorAndWarningString())}};
        for (const auto& channel : FDevice->Channels) {
            row.emplace_back(channel->CommentFieldName(),
                             channel->IsActive() ? textOrNull(channel->ErrorAndWarningString())
                                                 : QuotedSQLString(_RSWasInactive()));
            for (const auto& parameter : channel->Parameters) {
                // A parameter that is inactive or in error has no measure, yet its comment still
                // says why: the inactive text or its error string.
                const bool valued = parameter->IsActive() && !parameter->IsError();
                // The value type is found by casting, because doubles need rounding to their
                // decimals while integers are written as they are. A parameter of neither kind
                // would contribute its comment alone.
                if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter.get()))
                    row.emplace_back(parameter->MeasureFieldName(),
                                     valued ? SQLDoubleLiteral(d->GetValue(), d->GetDecimal()) : "NULL");
                else if (auto* n = dynamic_cast<const IIntegerParameter*>(parameter.get()))
                    row.emplace_back(parameter->MeasureFieldName(),
                                     valued ? std::to_string(n->GetValue()) : "NULL");
                row.emplace_back(parameter->CommentFieldName(),
                                 parameter->IsActive() ? textOrNull(parameter->ErrorAndWarningString())
                                                       : QuotedSQLString(_RSWasInactive()));
            }
        }
        return row;
    }

    // Declared first, so it is constructed before the clock and the device and destroyed after
    // them.
    TPortableFolder FFolder;
    // Milliseconds since 1970. Unless a test moves the clock, this is the InsertDateTime expected
    // in each row.
    TManualClock FClock{1700000000000};
    // Owns the channels and parameters; the two raw pointers below only refer to them and are null
    // until BuildTwoChannels runs.
    std::unique_ptr<TPlayedDevice> FDevice;
    TMeasuredDoubleParameter* FDouble = nullptr;
    TMeasuredIntegerParameter* FInteger = nullptr;
};

TEST_F(DeviceDatabaseTest, NewFileHasThePragmasModeTableAndIndex) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    const std::string file = FDevice->DatabaseFile();
    // Both settings are kept in the file itself, so a separate sqlite3 process can confirm them; a
    // setting held per connection would not show here.
    EXPECT_EQ(RunCommand("sqlite3 '" + file + "' 'PRAGMA journal_mode; PRAGMA page_size;'"), "wal\n32768");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves the permission bits alone. Under a common umask of 022 a newly created file
    // would have 0644, so 0666 shows that the mode does not depend on the umask.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    const std::string d = FDevice->GUID.ToString();
    const std::string c1 = FDevice->Channels[0]->GUID().ToString();
    const std::string c2 = FDevice->Channels[1]->GUID().ToString();
    const std::string p1 = FDouble->GUID().ToString();
    const std::string p2 = FInteger->GUID().ToString();
    // The order is three fixed columns, the device comment, the comments of all channels, and then
    // a measure and comment pair per parameter. LiteralRow lists its pairs in another order, which
    // works because values are matched to columns by name.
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
    // Writes the last poll directly, without the decision StorePoll makes, so it works although
    // WriteStatistic is not switched on.
    FDevice->Store().WriteToDatabaseRealTime();
    FDevice->InitializeDatabase();
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{1000}));
}

// Follows each kind of value into its column. With 2 decimals 21.456 is stored as 21.46, and the
// error it's comes back from quote as 'it''s', the doubled apostrophe belonging to the literal and
// not to the stored text.
TEST_F(DeviceDatabaseTest, PolledRowValuesAndComments) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDouble->Value = 21.456;
    FInteger->Value = -7;
    FDevice->ErrorString = "it's";
    FDevice->Channels[1]->WarningString = "w";
    // An inactive channel stores the inactive text as its comment; the second channel stays active
    // and stores its warning instead.
    FDevice->Channels[0]->Active = false;
    FDevice->Poll(5000);
    FDevice->Store().WriteToDatabaseRealTime();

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
    // An error removes the measure even though Value still holds 21.456, and the error string
    // takes the comment column.
    FDouble->Error = true;
    FDouble->ErrorString = "bad";
    FDevice->Poll(6000);
    FDevice->Store().WriteToDatabaseRealTime();
    EXPECT_EQ(Cell(6000, FInteger->MeasureFieldName()), (std::pair<std::string, std::string>{"null", "NULL"}));
    EXPECT_EQ(Cell(6000, FInteger->CommentFieldName()),
              (std::pair<std::string, std::string>{"text", "'Неактивен'"}));
    EXPECT_EQ(Cell(6000, FDouble->MeasureFieldName()), (std::pair<std::string, std::string>{"null", "NULL"}));
    EXPECT_EQ(Cell(6000, FDouble->CommentFieldName()), (std::pair<std::string, std::string>{"text", "'bad'"}));
}

// Four writes aim at time 9000, and the first one wins. The unique index on DataDateTime allows
// one row per time, and the later writes are dropped without an exception, whichever path and
// source they come from.
TEST_F(DeviceDatabaseTest, FirstRowOfATimeStays) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDouble->Value = 1;
    FDevice->Poll(9000);
    FDevice->Store().WriteToDatabaseRealTime();
    FDouble->Value = 2;
    // No poll lies between, so this write has the same time 9000 with a changed value.
    FDevice->Store().WriteToDatabaseRealTime();
    FDevice->Store().WriteToDatabaseDownload(9000, LiteralRow(), 0);
    FDevice->Store().WriteToDatabaseDownload(9000, {{FDouble->MeasureFieldName(), "3.00"}}, 1);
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
        // Declared outside the session's block so that the thread can be joined after the session
        // has ended.
        std::thread poller;
        {
            TDeviceDownloadSession session(*FDevice);
            ASSERT_TRUE(session.Active());
            // The current session is tied to the thread that opened it: this thread sees it, while
            // the poller below gets null and therefore writes through the device's own connection.
            EXPECT_EQ(TDeviceDownloadSession::Current(*FDevice), &session);
            FDevice->Store().WriteToDatabaseDownload(base + 1000, {{FDouble->MeasureFieldName(), "1.00"}}, 1);
            FDevice->Store().WriteToDatabaseDownload(base + 2000, {{FDouble->MeasureFieldName(), "2.00"}}, 1);
            // Another thread writes through the device's own connection; it waits for the session.
            poller = std::thread([&] {
                EXPECT_EQ(TDeviceDownloadSession::Current(*FDevice), nullptr);
                FDevice->Store().WriteToDatabaseDownload(base + 5000, {{FDouble->MeasureFieldName(), "5.00"}},
                                                         0);
            });
            // Without this call the session's rows are rolled back when it goes out of scope at
            // the end of the block.
            if (commit) session.Commit();
        }
        // Joining inside the block would deadlock, since the poller waits for the session and the
        // session would wait for the poller. The join also keeps base alive for as long as the
        // thread refers to it.
        poller.join();
        EXPECT_EQ(TDeviceDownloadSession::Current(*FDevice), nullptr);
    }
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{5000, 101000, 102000, 105000}));
    EXPECT_EQ(Cell(101000, "DataSource").second, "1");
}

// InitializeDatabase is left out on purpose. The session is then inactive, and both writing and
// committing pass quietly, so a background task needs no special branch for a closed database.
TEST_F(DeviceDatabaseTest, DownloadSessionWithoutDatabaseStoresNothing) {
    BuildTwoChannels();
    TDeviceDownloadSession session(*FDevice);
    EXPECT_FALSE(session.Active());
    EXPECT_NO_THROW(
        FDevice->Store().WriteToDatabaseDownload(1000, {{FDouble->MeasureFieldName(), "1.00"}}, 1));
    EXPECT_NO_THROW(session.Commit());
}

// The prepared insert of a poll stores exactly what a statement of literals stores.
struct TValueCase {
    const char* Name;
    double Value;
    int32_t Decimal;
};
void PrintTo(const TValueCase& c, std::ostream* os) { *os << c.Name; }

class DeviceDatabaseValueTest : public DeviceDatabaseTest, public ::testing::WithParamInterface<TValueCase> {};

// Stores the same state twice, at 1000 through the prepared insert and at 2000 through literals,
// and compares type and value column by column. No poll or clock change happens between the two,
// and the source is 0 for both, so DataDateTime is the one column that must differ.
TEST_P(DeviceDatabaseValueTest, PreparedRowEqualsLiteralRow) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDouble->Value = GetParam().Value;
    FDouble->Decimal = GetParam().Decimal;
    // Needs more than 32 bits, so a path that narrowed the integer would store a different number.
    FInteger->Value = 123456789012345;
    // Non-ASCII letters and apostrophes check that a bound text and a quoted literal end up
    // identical.
    FDevice->WarningString = "Данные «x» 'q'";
    FDevice->Poll(1000);
    FDevice->Store().WriteToDatabaseRealTime();
    FDevice->Store().WriteToDatabaseDownload(2000, LiteralRow(), 0);
    for (const TColumn& column : Columns()) {
        if (column.Name == "DataDateTime") continue;
        EXPECT_EQ(Cell(1000, column.Name), Cell(2000, column.Name)) << column.Name;
    }
    // SQL has no literal for NaN or infinity, so both must be stored as NULL; equality of the two
    // rows alone would not prove that.
    if (!std::isfinite(GetParam().Value)) {
        EXPECT_EQ(Cell(1000, FDouble->MeasureFieldName()).first, "null");
    }
}

// The cases sit where formatting and rounding can diverge. 0.125 is exact in binary, so 2 decimals
// is a true tie; -0.004 rounds to zero from the negative side; 1.5e300 is far beyond a 64-bit
// integer, so rounding cannot go through one.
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
    FDevice->InitializeDatabase();
    // The format settings are global, so they are saved here and put back before the checks,
    // leaving later tests unaffected.
    const TFormatSettings saved = FormatSettings();
    SetFormatSettings(RussianFormatSettings());
    // 3.25 is exact in binary and lies halfway between 3.2 and 3.3; the expected 3.2 shows that
    // ties go to the even digit.
    FDouble->Value = 3.25;
    FDouble->Decimal = 1;
    FDouble->Error = false;
    FDevice->Poll(1000);
    FDevice->Store().WriteToDatabaseRealTime();
    // Built while the Russian settings are active. With a decimal comma, 3,2 would read as two
    // values in an SQL list.
    const std::string literal = SQLDoubleLiteral(FDouble->Value, FDouble->Decimal);
    FDevice->Store().WriteToDatabaseDownload(2000, {{FDouble->MeasureFieldName(), literal}}, 1);
    SetFormatSettings(saved);
    EXPECT_EQ(literal, "3.2");
    for (const int64_t time : {1000, 2000})
        EXPECT_EQ(Cell(time, FDouble->MeasureFieldName()),
                  (std::pair<std::string, std::string>{"real", "3.2"}));
    EXPECT_EQ(SQLDoubleLiteral(std::nan(""), 2), "NULL");
}

// The first row is written with the ten starting columns. The channel adds one column and the
// parameter two, which gives 13, and the next insert has to cover them. The row already stored
// reads NULL in the new columns.
TEST_F(DeviceDatabaseTest, NewColumnsAreAddedAndTheNextRowUsesThem) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->Store().WriteToDatabaseRealTime();
    TChannel* third = FDevice->AddChannel("Third");
    // The database is already open, so a new channel or parameter has to add its columns itself
    // before a row can use them.
    third->AddColumn();
    auto* added = FDevice->AddDouble(third, "New", 1);
    added->AddColumns();
    added->Value = 4.44;
    FDevice->Poll(2000);
    FDevice->Store().WriteToDatabaseRealTime();
    EXPECT_EQ(Columns().size(), 13u);
    EXPECT_EQ(Cell(2000, added->MeasureFieldName()).second, "4.4");
    EXPECT_EQ(Cell(1000, added->MeasureFieldName()).first, "null");
}

// A prepared statement belongs to the connection that prepared it, so the insert used for row 1000
// cannot serve after Close and Open. Row 2000 falls in the closed interval and is lost without an
// error; row 3000 needs a newly prepared insert.
TEST_F(DeviceDatabaseTest, ConnectionOpenedAgainGetsItsOwnStatement) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->Store().WriteToDatabaseRealTime();
    FDevice->Store().FDConnection().Close();
    FDevice->Poll(2000);
    EXPECT_NO_THROW(FDevice->Store().WriteToDatabaseRealTime());  // closed: nothing is stored
    FDevice->Store().FDConnection().Open(FDevice->DatabaseFile());
    FDevice->Poll(3000);
    FDevice->Store().WriteToDatabaseRealTime();
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{1000, 3000}));
}

// Descriptors of this process open on File itself, or on it as deleted when Deleted.
size_t DescriptorsOn(const std::string& file, bool deleted = false) {
    // Links under /proc/self/fd hold absolute paths, and Linux appends " (deleted)" once the file
    // has been unlinked, so the target is composed in the same form.
    const std::string target = std::filesystem::absolute(file).string() + (deleted ? " (deleted)" : "");
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can disappear between listing and reading its link, so an error here skips
        // that entry instead of ending the count.
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (!error && link.string() == target) ++count;
    }
    return count;
}

// The store's pooled reads reuse their connections and see every row stored before they begin;
// a database opened again gets a new pool and closes the old one, and finds a period's first row; once the
// database is closed its pool refuses reads, and a read in flight lets go of the file when it ends.
TEST_F(DeviceDatabaseTest, PooledReadsReuseTheirConnectionsAndNoneOutlivesTheOpenDatabase) {
    BuildTwoChannels();
    // A pool exists only while the database is open; asking for one earlier throws.
    EXPECT_THROW(FDevice->Store().ReadPool(), Exception);
    FDevice->InitializeDatabase();
    const std::string file = FDevice->DatabaseFile();
    const auto store = [&](int64_t time) {
        FDevice->Poll(time);
        FDevice->Store().WriteToDatabaseRealTime();
    };
    store(1000);
    store(2000);
    // Reads all stored times through a given pool. The cursor ends with the call, which returns
    // its connection to the pool before the next read.
    const auto read = [&](const std::shared_ptr<TSQLiteReadPool>& pool) {
        TSQLiteRowCursor rows(
            pool, FDevice->Store().SelectStatisticSQL({FDouble}, 0, 10000, false, false, true, false), false);
        std::vector<int64_t> times;
        for (; !rows.Eof(); rows.Next()) times.push_back(rows.AsInt64(rows.FieldIndex("DataDateTime")));
        return times;
    };
    const std::shared_ptr<TSQLiteReadPool> first = FDevice->Store().ReadPool();
    EXPECT_EQ(read(first), (std::vector<int64_t>{1000, 2000}));
    store(3000);
    EXPECT_EQ(read(FDevice->Store().ReadPool()), (std::vector<int64_t>{1000, 2000, 3000}));
    // Two reads have run and one connection is open, so the second read reused it and still saw
    // row 3000, stored after that connection was opened.
    EXPECT_EQ(first->OpenCount(), 1u);

    // Opened again (a driver rebuilt the channels): the reads go to a new pool, the old one is
    // closed with its connections.
    FDevice->InitializeDatabase();
    EXPECT_TRUE(first->Closed());
    EXPECT_EQ(first->OpenCount(), 0u);
    const std::shared_ptr<TSQLiteReadPool> second = FDevice->Store().ReadPool();
    EXPECT_NE(second, first);
    EXPECT_EQ(read(second), (std::vector<int64_t>{1000, 2000, 3000}));
    // The first row of a period, on the connection opened again.
    for (const auto& [from, to, first] : std::vector<std::array<int64_t, 3>>{
             {0, 10000, 1000}, {1000, 1000, 1000}, {1001, 10000, 2000}, {3001, 10000, -1}, {0, 999, -1}})
        EXPECT_EQ(FDevice->Store().FirstStoredTime(from, to), first) << from << ".." << to;

    // Stands for a read still in flight. The pool can be closed while this connection is leased,
    // and the connection is released when the lease is reset.
    auto leased = TSQLiteReadPool::Acquire(second);
    FDevice->Store().Close();
    EXPECT_TRUE(second->Closed());
    EXPECT_THROW(FDevice->Store().ReadPool(), Exception);
    EXPECT_THROW(FDevice->Store().FirstStoredTime(0, 10000), Exception);
    EXPECT_THROW(read(second), Exception);
    leased.reset();
    EXPECT_EQ(second->OpenCount(), 0u);
    // Zero descriptors covers the store's own connection as well as the pooled ones; the second
    // check catches one still open on an unlinked file.
    EXPECT_EQ(DescriptorsOn(file), 0u);
    EXPECT_EQ(DescriptorsOn(file, true), 0u);
}

// Statements and writes are ignored while the database is closed, but a query or a backup throws,
// because its caller expects a result.
TEST_F(DeviceDatabaseTest, WithoutAnOpenDatabaseNothingHappens) {
    BuildTwoChannels();
    EXPECT_FALSE(FDevice->Store().Connected());
    EXPECT_NO_THROW(FDevice->Store().ExecuteSQL("this is no SQL"));
    EXPECT_NO_THROW(FDevice->Store().WriteToDatabaseRealTime());
    EXPECT_THROW(FDevice->Store().QueryStatistic({}, 0, 1, false, false, true, false), Exception);
    EXPECT_THROW(FDevice->Store().CreateFDSQLiteBackup(), Exception);
}

// With the database open, failures are not swallowed. Dropping the table makes both write paths
// raise ESQLiteError, in contrast to the silent writes on a closed database.
TEST_F(DeviceDatabaseTest, StoreFailuresReachTheCaller) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Store().ExecuteSQL("DROP TABLE STATISTIC");
    FDevice->Poll(1000);
    EXPECT_THROW(FDevice->Store().WriteToDatabaseRealTime(), ESQLiteError);
    EXPECT_THROW(FDevice->Store().WriteToDatabaseDownload(1000, {}, 1), ESQLiteError);
}

// Polls come every 10 s and rows are due every 60 s. Fourteen polls from 0 to 130 s give three
// rows, at 0, 60 and 120 s.
TEST_F(DeviceDatabaseTest, EveryXStoresOneRowPerPeriodFromTheFirstPoll) {
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspEveryX;
    FDevice->PollPeriod = 10000;
    FDevice->WriteStatisticPeriod = 60000;
    FDevice->InitializeDatabase();
    const int64_t start = LocalMs(2026, 3, 10, 10, 0, 0);
    // Plans the first row for the start itself, so the poll at 0 s is already due.
    FDevice->Store().SetNextDatabaseWrite(UnixMsToDateTime(start));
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
    FDevice->Store().SetNextDatabaseWrite(UnixMsToDateTime(start));
    PollAndStore(start);
    // Collects the second of each poll that added a row, since the stored time shows the plan and
    // not the poll. The poll at 45 s is still too early for the row of 60 s, while the one at 55 s
    // takes it.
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
    FDevice->Store().SetNextDatabaseWrite(UnixMsToDateTime(start));
    for (int s = 5; s <= 125; s += 10) PollAndStore(start + s * 1000);
    // The first poll comes 5 s after the planned start and is stored under its own time. The plan
    // then counts from there: 5, 65 and 125 s, instead of the 60 and 120 s seen when a poll hits
    // the start.
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{start + 5000, start + 65000, start + 125000}));
}

TEST_F(DeviceDatabaseTest, ByScheduleStoresAtTheScheduledTime) {
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspBySchedule;
    FDevice->PollPeriod = 60000;
    FDevice->InitializeDatabase();
    // The clock is set before SetNextUpcoming so that the next daily time is noon of the same day.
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
    // This poll is 30 s early with a poll period of 60 s and is stored under noon. The one before
    // it, 90 s early, stored nothing.
    PollAndStore(LocalMs(2026, 3, 10, 11, 59, 30));
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{noon}));
    PollAndStore(LocalMs(2026, 3, 10, 12, 0, 30));
    PollAndStore(LocalMs(2026, 3, 10, 12, 1, 30));
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{noon}));
    // Storing the row has moved the schedule to the next day, which is why the polls at 12:00:30
    // and 12:01:30 add nothing.
    EXPECT_EQ(DateTimeToUnixMs(FDevice->WriteStatisticSchedule[0]->Upcoming), LocalMs(2026, 3, 11, 12, 0, 0));
}

TEST_F(DeviceDatabaseTest, ByScheduleTakesTheTimeOfTheFirstDueSchedule) {
    FDevice->WriteStatistic = true;
    FDevice->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspBySchedule;
    FDevice->PollPeriod = 60000;
    FClock.Set(LocalMs(2026, 3, 10, 11, 0, 0));
    // The later minute is added first. At 11:59:30 both schedules are due, and the timestamp is
    // 11:59, so the order in the list decides and not the earlier time.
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
    // This call also sets the time that DatabaseTimestamp returns, so it has to come before the
    // next check. No database is needed for the decision.
    EXPECT_TRUE(FDevice->Store().TimeToWriteToDatabase());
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
        // Measured after each poll to catch the peak between checkpoints. At about 64 KiB per row,
        // 2000 rows write some 125 MiB in total, against a limit of 4 MiB.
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
        // Asks SQLite for the heap memory the page cache of this one connection holds, in bytes.
        sqlite3_db_status(FDevice->Store().FDConnection().Handle(), SQLITE_DBSTATUS_CACHE_USED, &used,
                          &highwater, 0);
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
    // Guards the upper bound below, which a measurement stuck at zero would meet without proving
    // anything.
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, bound);
    const auto rows =
        FDevice->Store().QueryStatistic(parameters, start, start + 3000 * 1000, false, true, true, false);
    // The last row lies at start + 2999 s, inside the period, so the query has to go through all
    // 3000 rows before the cache is measured again.
    EXPECT_EQ(rows->RecordCount(), 3000u);
    EXPECT_LE(cacheUsed(), bound);
}

// Checks the decision alone, without a database. WriteStatistic off refuses whatever the pattern
// is, and with it on the default pattern accepts the poll.
TEST_F(DeviceDatabaseTest, PatternsThatStoreNothing) {
    FDevice->Poll(1000);
    EXPECT_FALSE(FDevice->Store().TimeToWriteToDatabase());  // WriteStatistic off
    FDevice->WriteStatistic = true;
    EXPECT_TRUE(FDevice->Store().TimeToWriteToDatabase());  // wspAll
    FDevice->WriteStatisticPattern = static_cast<TDevice::TWriteStatisticPattern>(7);
    EXPECT_FALSE(FDevice->Store().TimeToWriteToDatabase());
}

// The store decides after a poll: nothing for a class that is not stored or while storing is off.
TEST_F(DeviceDatabaseTest, StorePollStoresWhenTheDeviceIsStoredAndItIsTime) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    PollAndStore(1000);  // WriteStatistic off
    FDevice->WriteStatistic = true;
    PollAndStore(2000);
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{2000}));

    auto quiet = TDevice::Create<TQuietDevice>();
    quiet->AddChannel("Q");
    quiet->WriteStatistic = true;
    quiet->InitializeDatabase();
    quiet->Poll(3000);
    // The class itself decides here: WriteStatistic is on and the table exists, yet StorePoll
    // returns false and the count stays 0.
    EXPECT_FALSE(quiet->Store().StorePoll());
    TSQLiteStatement count(quiet->Store().FDConnection(), "SELECT count(*) FROM STATISTIC");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.ColumnInt64(0), 0);
}

// A downloaded row keeps its literals as they are: time columns first, then each pair.
TEST_F(DeviceDatabaseTest, DownloadedRowStoresItsLiterals) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Store().WriteToDatabaseDownload(5000,
                                             {{FDouble->MeasureFieldName(), "1.5"},
                                              {FInteger->MeasureFieldName(), "NULL"},
                                              {FDouble->CommentFieldName(), "'x'"}},
                                             1);
    using TCell = std::pair<std::string, std::string>;
    EXPECT_EQ(Cell(5000, "InsertDateTime"), (TCell{"integer", "1700000000000"}));
    EXPECT_EQ(Cell(5000, "DataSource"), (TCell{"integer", "1"}));
    EXPECT_EQ(Cell(5000, FDouble->MeasureFieldName()), (TCell{"real", "1.5"}));
    EXPECT_EQ(Cell(5000, FInteger->MeasureFieldName()), (TCell{"null", "NULL"}));
    EXPECT_EQ(Cell(5000, FDouble->CommentFieldName()), (TCell{"text", "'x'"}));
    EXPECT_EQ(Cell(5000, FInteger->CommentFieldName()), (TCell{"null", "NULL"}));
}

// The text is built without an open database. Both period bounds are inclusive, and the device
// comment is selected while the channel comments are not.
TEST_F(DeviceDatabaseTest, SelectStatementText) {
    BuildTwoChannels();
    const std::string d = FDevice->GUID.ToString();
    EXPECT_EQ(FDevice->Store().SelectStatisticSQL({FDouble}, 10, 20, true, true, true, true),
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
        FDevice->Store().WriteToDatabaseRealTime();
    }
    auto other = TDevice::Create<TPlayedDevice>();
    auto* foreign = other->AddDouble(other->AddChannel("X"), "F", 1);

    // A parameter of another device has no column in this table. It is left out of the query
    // instead of causing an error, leaving the time and rowid.
    auto times = FDevice->Store().QueryStatistic({foreign}, 0, 10000, false, false, true, false);
    ASSERT_EQ(times->FieldCount(), 2);
    EXPECT_EQ(times->FieldName(0), "DataDateTime");
    EXPECT_EQ(times->FieldName(1), "rowid");

    auto query = FDevice->Store().QueryStatistic({FDouble, FInteger}, 2000, 4000, false, false, true, false);
    ASSERT_EQ(query->RecordCount(), 3u);
    // The four fields are the time, the two measures and the rowid. A field that is no measure has
    // no parameter, so FieldParameter returns null for the time.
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
    // CommentFieldData returns a name and value pair with the text already quoted, so it can stand
    // beside pairs written by hand.
    FDevice->Store().WriteToDatabaseDownload(
        7000, {FDouble->CommentFieldData("it's"), {FDouble->MeasureFieldName(), SQLDoubleLiteral(2.5, 1)}},
        1);
    EXPECT_EQ(Cell(7000, "DataSource").second, "1");
    EXPECT_EQ(Cell(7000, FDouble->CommentFieldName()).second, "'it''s'");
    EXPECT_EQ(Cell(7000, FDouble->MeasureFieldName()).second, "2.5");
}

TEST_F(DeviceDatabaseTest, OnlineBackupCopiesTheRows) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->Store().WriteToDatabaseRealTime();
    auto backup = FDevice->Store().CreateFDSQLiteBackup();
    const std::string copy = FFolder.File("copy.sqlite3");
    // In write-ahead mode fresh rows may still be in the -wal file, so copying the database file
    // alone could miss them; the copy is read by a separate process to show it is complete in
    // itself.
    backup->BackupToFile(copy);
    EXPECT_EQ(RunCommand("sqlite3 '" + copy + "' 'SELECT DataDateTime FROM STATISTIC'"), "1000");
}

// Neither parameter is calculated, so the progress callback is never called and the stored row
// remains.
TEST_F(DeviceDatabaseTest, RecalculationWithoutCalculatedParametersChangesNothing) {
    BuildTwoChannels();
    FDevice->InitializeDatabase();
    FDevice->Poll(1000);
    FDevice->Store().WriteToDatabaseRealTime();
    int calls = 0;
    FDevice->Store().RecalculateCalculatedParameters(0, 5000, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(StoredTimes(), (std::vector<int64_t>{1000}));
}

}  // namespace
}  // namespace varno::test
