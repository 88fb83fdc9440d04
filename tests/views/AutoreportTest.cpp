// The views' automatic reports as a user meets them: files in a real folder, mail received by
// aiosmtpd on loopback, the journal's entries, the scheduler on the injected clock, and the
// faults a folder or a mail server can have.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "acquisition/SchedulerUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "storage/JournalUnit.h"
#include "tests/sim/SMTPPeers.h"
#include "tests/storage/JournalTestSupport.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/AutoreportRunUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Turns two hex digits into one byte, so "4142" gives "AB". An odd last digit is dropped, because
// the loop needs a full pair.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Binary mode keeps byte order marks and line ends as they are on disk. A file that cannot be
// opened gives an empty string, so callers compare content rather than rely on an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// File names in a folder, sorted; empty when it does not exist.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload a missing folder yields an end iterator instead of an
    // exception, and the loop body never runs.
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Sorting lets tests compare whole vectors, and it puts .csv
    // before .pdf, .png and .txt.
    std::sort(names.begin(), names.end());
    return names;
}

// A copy of the journal entry's fields a test needs, so they can be read after the callback has
// returned.
struct TEntry {
    TJournalEntry::TSeverity Severity;
    TGUID Source;
    std::string Text;
};

// Gives each test a journal whose report entries are collected, one device with one parameter, a
// reports folder path and a fixed clock. The folder itself is not created here, so tests can also
// see whether a run creates it.
class AutoreportTest : public TGridFixture {
protected:
    void SetUp() override {
        TGridFixture::SetUp();
        RegisterViewsUnits();
        RegisterJournalStrings();
        RegisterSMTPClientStrings();
        // The filter below and the expected texts are Russian, so the language has to be set
        // before a report runs.
        TLanguageManager::GetInstance().SetRussianLanguage();
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) {
            // Two spellings are needed: the start, warning and error texts use the first form, the
            // success text the second. Other journal entries are dropped, so tests can count exact
            // numbers.
            if (entry.Text.find("автоматического отчёта") != std::string::npos ||
                entry.Text.find("Автоматический отчёт") != std::string::npos)
                FEntries.push_back({entry.Severity, entry.Source, entry.Text});
        });
        GJournal->InitializeJournal();
        FDevice = AddDevice("Цех", "T", 1, &FT);
        FReports = Folder() + "/reports";
        // One second past the due time in Daily(). A scheduler pass at the due second itself runs
        // nothing, as the minutely journal test shows.
        FClock.Set(LocalMs(2024, 3, 2, 8, 0, 1));
    }
    void TearDown() override {
        GSMTPClient.reset();
        GJournal.reset();
        // Runs calls still queued for the main thread while FEntries, which the journal callback
        // writes to, still exists.
        TThread::CheckSynchronize(0);
        TApplicationFrames::GetInstance().Clear();
        TGridFixture::TearDown();
    }

    // The report entries handed over so far, waiting until there are Count of them.
    std::vector<TEntry> Entries(size_t count) {
        // The result of the wait is ignored: on a time-out the caller gets what has arrived, which
        // is why tests check the size before indexing. FEntries is never cleared, so count covers
        // every run since SetUp; two plain runs need 4.
        PumpUntil([&] { return FEntries.size() >= count; });
        // One more short round lets a surplus entry arrive, so a size check can also catch one
        // entry too many.
        TThread::CheckSynchronize(20);
        return FEntries;
    }
    std::vector<std::string> Texts(size_t count) {
        std::vector<std::string> texts;
        for (const TEntry& entry : Entries(count)) texts.push_back(entry.Text);
        return texts;
    }

    // A persistent grid "A/B" of the device with rows through 01.03 and 02.03.2024, reporting
    // TXT and CSV into the reports folder.
    std::unique_ptr<TGridStatisticFrame> Grid(const std::string& caption = "A/B") {
        // Both rows lie between 01.03 08:00 and 02.03 08:00, the period a daily report due at
        // 02.03 08:00 covers.
        Seed(FDevice, FT,
             {{LocalMs(2024, 3, 1, 12, 0, 0), 0, "21.5"}, {LocalMs(2024, 3, 2, 7, 0, 0), 0, "22.5"}});
        auto grid = std::make_unique<TGridStatisticFrame>(true);
        grid->SetCaption(caption);
        grid->Attach(FDevice);
        // A reference into the grid, so changes here configure the report the caller later
        // executes.
        TAutoreportGrid& report = grid->AutoreportGrid();
        report.SaveAsTXT = report.SaveAsCSV = true;
        report.SaveToFolder = true;
        report.SaveFolder = FReports;
        return grid;
    }
    // Daily at 08:00, due at 02.03.2024 08:00.
    static TSchedule Daily() {
        TSchedule schedule;
        schedule.Active = true;
        schedule.Periodicity = TSchedulePeriodicity::Daily;
        // Time of day is a fraction of a day: 8 hours are 8 / 24, about 0.333.
        schedule.DayTime = 8.0 / 24;
        schedule.Upcoming = EncodeDateTime({2024, 3, 2, 8, 0, 0});
        return schedule;
    }
    // Replaces the global client that reports send through. The 3 second time-outs keep a silent
    // peer from holding a test for long; a test that needs others changes them afterwards.
    void StartClient(uint16_t port) {
        GSMTPClient = std::make_unique<TSMTPClient>();
        GSMTPClient->Server = "127.0.0.1";
        GSMTPClient->Port = port;
        GSMTPClient->Email = "kiv@plant.test";
        GSMTPClient->ConnectTimeoutMs = 3000;
        GSMTPClient->ReadTimeoutMs = 3000;
    }
    // Needs StartClient first, because it dereferences GSMTPClient. The client owns the list, and
    // the report's settings refer to it by the returned GUID.
    TGUID AddList(std::vector<std::string> emails) {
        GSMTPClient->EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
        GSMTPClient->EmailRecipientsLists.back()->Emails = std::move(emails);
        return GSMTPClient->EmailRecipientsLists.back()->GUID();
    }

    TPlayedDevice* FDevice = nullptr;
    TMeasuredDoubleParameter* FT = nullptr;
    std::string FReports;
    std::vector<TEntry> FEntries;
};

const std::string CStarted = "Начато формирование автоматического отчёта окна \"A/B\"";
const std::string CDone = "Автоматический отчёт окна \"A/B\" успешно сформирован";
// The slash of "A/B" becomes an underscore, and the period follows as day, month, year and time:
// 01032024-0800 is 01.03.2024 08:00.
const std::string CTXTName = "[A_B]_01032024-0800_02032024-0800.txt";
const std::string CCSVName = "[A_B]_01032024-0800_02032024-0800.csv";

TEST_F(AutoreportTest, ADailyGridReportWritesThePreviousDaysFilesAndJournalsItsRun) {
    auto grid = Grid();
    grid->AutoreportGrid().Execute(Daily());
    EXPECT_EQ(FolderNames(FReports), (std::vector<std::string>{CCSVName, CTXTName}));
    const std::string txt = ReadFile(FReports + "/" + CTXTName);
    // The text file starts with the three-byte UTF-8 mark. It is cut off below, as it would
    // otherwise be part of the first line.
    ASSERT_EQ(txt.substr(0, 3), "\xEF\xBB\xBF");
    const auto lines = TextLines(txt.substr(3));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "A/B");
    EXPECT_EQ(lines[1], "01.03.2024 08:00:00 - 02.03.2024 08:00:00");
    EXPECT_EQ(lines[2], "");  // no user line: the service made it
    // The stored 21.5 is printed with a decimal comma and has at least six spaces before it.
    EXPECT_NE(txt.find("      21,5"), std::string::npos) << txt;
    // FF FE is the UTF-16 little-endian mark, so the CSV has a different encoding from the text
    // file.
    EXPECT_EQ(ReadFile(FReports + "/" + CCSVName).substr(0, 2), "\xFF\xFE");

    const auto entries = Entries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Text, CStarted);
    EXPECT_EQ(entries[1].Text, CDone);
    for (const TEntry& entry : entries) {
        EXPECT_EQ(entry.Severity, TJournalEntry::TSeverity::Info);
        EXPECT_EQ(entry.Source, grid->GUID());
    }
}

// A list that cannot be found costs a warning, not the mail: the recipients of the other two lists
// share one message.
TEST_F(AutoreportTest, OneMailGoesToEveryFoundListWithTheFilesBytesAttached) {
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    StartClient(server.Port());
    auto grid = Grid();
    TAutoreportGrid& report = grid->AutoreportGrid();
    report.SendViaEmail = true;
    // The freshly created GUID in the middle names no list, which shows that the lists after it
    // are still used.
    report.EmailRecipients = {AddList({"duty@plant.test", "chief@plant.test"}), TGUID::Create(),
                              AddList({"boss@plant.test"})};
    report.Execute(Daily());

    // The order matters too: the warning comes between the start and the success entry.
    EXPECT_EQ(Texts(3), (std::vector<std::string>{
                            CStarted,
                            "Один или несколько списков получателей автоматического отчёта окна \"A/B\" не найдены",
                            CDone}));
    EXPECT_EQ(Entries(3)[1].Severity, TJournalEntry::TSeverity::Warning);
    const json mail = json::parse(server.MailJSON());
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["subject"], "Автоматический отчёт Varno Scopia");
    EXPECT_EQ(mail[0]["rcpt_to"], "duty@plant.test, chief@plant.test, boss@plant.test");
    const json& parts = mail[0]["parts"];
    // One body part and two attachments, in the order TXT, CSV.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(FromHex(parts[0]["payload_hex"]),
              "Автоматический отчёт из программы Varno Scopia для окна \"A/B\".");
    EXPECT_EQ(parts[1]["filename"], CTXTName);
    EXPECT_EQ(parts[2]["filename"], CCSVName);
    EXPECT_EQ(FromHex(parts[1]["payload_hex"]), ReadFile(FReports + "/" + CTXTName));
    EXPECT_EQ(FromHex(parts[2]["payload_hex"]), ReadFile(FReports + "/" + CCSVName));
}

// SendViaEmail is on but EmailRecipients stays empty. That is a warning and not an error, so the
// run goes on to its files and ends with the success entry.
TEST_F(AutoreportTest, WithoutAnyListTheReportWarnsSendsNothingAndStillWritesItsFolder) {
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    StartClient(server.Port());
    auto grid = Grid();
    grid->AutoreportGrid().SendViaEmail = true;
    grid->AutoreportGrid().Execute(Daily());
    EXPECT_EQ(Texts(3), (std::vector<std::string>{
                            CStarted, "Список получателей автоматического отчёта \"A/B\" пуст", CDone}));
    EXPECT_EQ(server.MailCount(), 0u);
    EXPECT_EQ(FolderNames(FReports).size(), 2u);
}

TEST_F(AutoreportTest, NoFormatMailsWithoutAttachmentsAndWritesNothing) {
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    StartClient(server.Port());
    auto grid = Grid();
    TAutoreportGrid& report = grid->AutoreportGrid();
    // Grid() has switched both formats on. With neither, the mail keeps its text as the single
    // part, and the folder has no files although SaveToFolder is still on.
    report.SaveAsTXT = report.SaveAsCSV = false;
    report.SendViaEmail = true;
    report.EmailRecipients = {AddList({"duty@plant.test"})};
    report.Execute(Daily());
    EXPECT_EQ(Texts(2), (std::vector<std::string>{CStarted, CDone}));
    const json mail = json::parse(server.MailJSON());
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["parts"].size(), 1u);
    EXPECT_TRUE(FolderNames(FReports).empty());
}

TEST_F(AutoreportTest, ASecondRunForThePeriodReplacesTheFiles) {
    fs::create_directories(FReports);
    // The old file is far longer than the report. Writing over its start without cutting it would
    // leave a tail of x characters, which the search for eleven in a row would find.
    std::ofstream(FReports + "/" + CTXTName) << std::string(100000, 'x');
    auto grid = Grid();
    grid->AutoreportGrid().Execute(Daily());
    const std::string first = ReadFile(FReports + "/" + CTXTName);
    EXPECT_EQ(first.find('x' + std::string(10, 'x')), std::string::npos);
    grid->AutoreportGrid().Execute(Daily());
    // The clock and the rows do not change between the runs, so the second file has to match the
    // first byte for byte.
    EXPECT_EQ(ReadFile(FReports + "/" + CTXTName), first);
    EXPECT_EQ(FolderNames(FReports).size(), 2u);
    EXPECT_EQ(Texts(4).back(), CDone);
}

// A link planted at a report's name is replaced by the report, never written through.
TEST_F(AutoreportTest, ALinkAtTheReportsNameIsReplacedNotFollowed) {
    fs::create_directories(FReports);
    std::ofstream(Folder() + "/elsewhere") << "keep";
    fs::create_symlink(Folder() + "/elsewhere", FReports + "/" + CTXTName);
    auto grid = Grid();
    grid->AutoreportGrid().Execute(Daily());
    // The link's target keeps its content, and the link itself has become a regular file holding
    // the report.
    EXPECT_EQ(ReadFile(Folder() + "/elsewhere"), "keep");
    EXPECT_FALSE(fs::is_symlink(FReports + "/" + CTXTName));
    EXPECT_NE(ReadFile(FReports + "/" + CTXTName).find("A/B"), std::string::npos);
    // Exactly two names also means that no temporary file stays behind.
    EXPECT_EQ(FolderNames(FReports).size(), 2u);
    EXPECT_EQ(Texts(2).back(), CDone);
}

TEST_F(AutoreportTest, AFolderThatIsAFileFailsTheRunAndNothingEscapes) {
    std::ofstream(Folder() + "/plain") << "file";
    auto grid = Grid();
    grid->AutoreportGrid().SaveFolder = Folder() + "/plain";
    // Execute has to turn the failure into a journal entry rather than an exception, since the
    // faults here come from the user's settings.
    EXPECT_NO_THROW(grid->AutoreportGrid().Execute(Daily()));
    const auto entries = Entries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Severity, TJournalEntry::TSeverity::Error);
    // The inner message, with its own exclamation mark, is quoted whole inside the outer one.
    EXPECT_EQ(entries[1].Text, "Во время создания автоматического отчёта для окна \"A/B\" произошла ошибка: "
                               "\"Не удалось создать папку для сохранения автоматического отчёта окна \"A/B\"!\"!");
    EXPECT_EQ(ReadFile(Folder() + "/plain"), "file");
}

TEST_F(AutoreportTest, TheMissingParentsOfTheFolderAreCreated) {
    auto grid = Grid();
    // Neither the reports folder nor "2024" exists yet, so three levels have to be made, the last
    // with a name outside ASCII.
    grid->AutoreportGrid().SaveFolder = FReports + "/2024/март";
    grid->AutoreportGrid().Execute(Daily());
    EXPECT_EQ(FolderNames(FReports + "/2024/март").size(), 2u);
    EXPECT_EQ(Texts(2).back(), CDone);
}

TEST_F(AutoreportTest, WithTheMailServerDownTheRunFailsWithTheClientsMessageAndWritesNoFolder) {
    // Nothing is expected to listen on this port, so the connection fails instead of stalling.
    StartClient(FreeLoopbackPort());
    auto grid = Grid();
    TAutoreportGrid& report = grid->AutoreportGrid();
    report.SendViaEmail = true;
    report.EmailRecipients = {AddList({"duty@plant.test"})};
    report.Execute(Daily());
    const auto entries = Entries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Severity, TJournalEntry::TSeverity::Error);
    // Just the start is compared, because the port and the system's reason vary from run to run.
    EXPECT_TRUE(StartsText("Во время создания автоматического отчёта для окна \"A/B\" произошла ошибка: "
                           "\"Не удалось отправить письмо через 127.0.0.1:",
                           entries[1].Text))
        << entries[1].Text;
    // The mail goes out before the folder is written, so a failed send leaves no report files.
    EXPECT_TRUE(FolderNames(FReports).empty());
}

TEST_F(AutoreportTest, FolderFaultsAreJournalledAndLeaveNoCutFile) {
    // /proc/self is a folder nobody may create files in, root included.
    auto grid = Grid();
    grid->AutoreportGrid().SaveFolder = "/proc/self";
    grid->AutoreportGrid().Execute(Daily());
    auto entries = Entries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Severity, TJournalEntry::TSeverity::Error);

    // A full disk: a small file system already filled up.
    const std::string small = Folder() + "/small";
    fs::create_directories(small);
    // Mounting needs privileges the test may lack. The checks on /proc/self have already run by
    // then, so a skip loses just the second half.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs mount here";
    // Unmounts on any way out of the test, a failed ASSERT included, and before the fixture is
    // torn down. MNT_DETACH lets this work even while a file there is open.
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{small};
    {
        std::ofstream filler(small + "/filler", std::ios::binary);
        // Fills 60 of the 64 KiB. With 4 KiB pages one page is left, and the small earlier file
        // written next takes it.
        filler << std::string(60 * 1024, 'f');
    }
    // An earlier report of the same name stays whole when the new one cannot be written.
    {
        std::ofstream earlier(small + "/" + CCSVName, std::ios::binary);
        earlier << "earlier";
    }
    Seed(FDevice, FT, [] {
        std::vector<TRow> rows;
        // One row a second from 09:00:00 to 09:33:19, inside the reported period, makes the new
        // report much larger than the space left.
        for (int i = 0; i < 2000; ++i) rows.push_back({LocalMs(2024, 3, 1, 9, 0, 0) + i * 1000, 0, "23.5"});
        return rows;
    }());
    grid->AutoreportGrid().SaveFolder = small;
    grid->AutoreportGrid().Execute(Daily());
    // Two entries come from the /proc/self run and two from this one, so the error is at index 3.
    entries = Entries(4);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].Severity, TJournalEntry::TSeverity::Error);
    // Neither a part of a report nor a temporary file remains, and the earlier CSV is still
    // listed.
    EXPECT_EQ(FolderNames(small), (std::vector<std::string>{CCSVName, "filler"}));
    EXPECT_EQ(ReadFile(small + "/" + CCSVName), "earlier");
}

struct TNameCase {
    const char* Name;
    std::string Caption;
    std::string Expected;  // the base name; empty: checked by the rules below only
};
// GoogleTest finds this by argument-dependent lookup and prints the case's short name when a check
// fails, instead of the struct's raw bytes.
void PrintTo(const TNameCase& c, std::ostream* out) { *out << c.Name; }

class AutoreportNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(AutoreportNameTest, CaptionsBecomeOneSafeNameInsideTheFolder) {
    const TNameCase& c = GetParam();
    // The end is 08:05 and not 08:00, so a name that used the start time twice would fail.
    const TDateTime start = EncodeDateTime({2024, 3, 1, 8, 0, 0}), end = EncodeDateTime({2024, 3, 2, 8, 5, 0});
    const std::string name = AutoreportBaseName(c.Caption, start, end);
    if (!c.Expected.empty()) {
        EXPECT_EQ(name, c.Expected);
    }
    EXPECT_TRUE(EndsText("]_01032024-0800_02032024-0805", name)) << name;
    // The limit counts bytes, not characters, and the 4 stands for an extension such as ".txt".
    EXPECT_LE(name.size() + 4, CAutoreportMaxFileName);
    // A long caption has to be cut between characters; cutting inside a two-byte letter would fail
    // here.
    EXPECT_TRUE(IsValidUtf8(name));
    EXPECT_EQ(name.find('/'), std::string::npos);
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass
    // for control characters.
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char ch) { return (unsigned char)ch < 0x20; }));
}

// Separators and control characters each become one underscore, so "\r\n" gives two, while dots
// and quotes stay. The "Nul" case passes its length, since a plain literal would end at the zero
// byte. The short names become part of the test names, which GoogleTest limits to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoreportNameTest,
    ::testing::Values(
        TNameCase{"Slash", "A/B", "[A_B]_01032024-0800_02032024-0805"},
        TNameCase{"Parent", "../..", "[.._..]_01032024-0800_02032024-0805"},
        TNameCase{"Quotes", "\"Цех\" 'N'", "[\"Цех\" 'N']_01032024-0800_02032024-0805"},
        TNameCase{"LineBreaks", "a\r\nb\tc", "[a__b_c]_01032024-0800_02032024-0805"},
        TNameCase{"Nul", std::string("a\0b", 3), "[a_b]_01032024-0800_02032024-0805"},
        TNameCase{"Cyrillic300", [] {
                      std::string s;
                      for (int i = 0; i < 300; ++i) s += "ж";
                      return s;
                  }(),
                  "[" + [] {
                      std::string s;
                      // 110 letters of two bytes are 220 bytes; 2 brackets and 28 bytes of period
                      // make 250, or 254 with the extension. One more letter would give 256.
                      for (int i = 0; i < 110; ++i) s += "ж";
                      return s;
                  }() + "]_01032024-0800_02032024-0805"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AutoreportTest, AnUnsafeCaptionWritesOnlyInsideTheFolder) {
    auto grid = Grid("../../x\ny");
    grid->AutoreportGrid().Execute(Daily());
    EXPECT_EQ(FolderNames(FReports),
              (std::vector<std::string>{"[.._.._x_y]_01032024-0800_02032024-0800.csv",
                                        "[.._.._x_y]_01032024-0800_02032024-0800.txt"}));
    // Looks one level above the reports folder. Each report name here contains "0800", so a match
    // would be a file that left its folder.
    const auto names = FolderNames(Folder());
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.find("0800") != n.npos; }));
}

TEST_F(AutoreportTest, AChartInAutoUpdateModeReportsWhatItShowsWhateverThePeriod) {
    TChartStatisticFrame chart(true);
    chart.SetCaption("A/B");
    chart.Attach(FDevice);
    chart.SetAutoUpdateMode(true);
    // Remembered because a report in auto-update mode must leave the chart's dates alone, although
    // the file names still carry the report's period.
    const TDateTime startDate = chart.StartDate, endDate = chart.EndDate;
    TAutoreportChart& report = chart.AutoreportChart();
    report.SaveAsPNG = report.SaveAsPDF = true;
    report.SaveToFolder = true;
    report.SaveFolder = FReports;
    report.Execute(Daily());
    EXPECT_EQ(chart.StartDate, startDate);
    EXPECT_EQ(chart.EndDate, endDate);
    EXPECT_EQ(FolderNames(FReports), (std::vector<std::string>{"[A_B]_01032024-0800_02032024-0800.pdf",
                                                               "[A_B]_01032024-0800_02032024-0800.png"}));
    // A PNG file starts with byte 0x89 followed by the letters "PNG", hence the offset of 1.
    EXPECT_EQ(ReadFile(FReports + "/[A_B]_01032024-0800_02032024-0800.png").substr(1, 3), "PNG");
    EXPECT_EQ(Texts(2).back(), CDone);

    // Out of auto-update mode the chart is rebuilt for the period first.
    chart.SetAutoUpdateMode(false);
    report.Execute(Daily());
    // The chart holds date and time of day apart, so their sum is compared with the period's
    // start. The tolerant comparison allows for rounding in that sum.
    EXPECT_DOUBLE_EQ(chart.StartDate + chart.StartTime, EncodeDateTime({2024, 3, 1, 8, 0, 0}));
}

TEST_F(AutoreportTest, ASummaryReportsItsPeriodInTextAndPDF) {
    Seed(FDevice, FT, {{LocalMs(2024, 3, 1, 12, 0, 0), 0, "21.5"}, {LocalMs(2024, 3, 1, 13, 0, 0), 0, "25.5"}});
    TSummaryStatisticFrame summary(true);
    summary.SetCaption("Сводка");
    summary.Attach(FDevice);
    TAutoreportSummary& report = summary.AutoreportSummary();
    report.SaveAsTXT = report.SaveAsPDF = true;
    report.SaveToFolder = true;
    report.SaveFolder = FReports;
    report.Execute(Daily());
    const std::string base = FReports + "/[Сводка]_01032024-0800_02032024-0800";
    const std::string txt = ReadFile(base + ".txt");
    // The larger of the two seeded values, 21.5 and 25.5.
    EXPECT_NE(txt.find("Максимум: 25,5"), std::string::npos) << txt;
    // The "-" makes pdftotext write to standard output, and 2>&1 adds its errors, so a missing
    // tool shows up in the failure message.
    const std::string pdfText = RunCommand("pdftotext '" + base + ".pdf' - 2>&1");
    EXPECT_NE(pdfText.find("Сводка"), std::string::npos) << pdfText;
    EXPECT_NE(pdfText.find("01.03.2024 08:00:00"), std::string::npos) << pdfText;
}

TEST_F(AutoreportTest, AMinutelyJournalReportRunsOnThePassAfterItsDueSecond) {
    TJournalFrame journal(true);
    journal.SetCaption("Журнал");
    TAutoreportJournal& report = journal.AutoreportJournal();
    report.Active = true;
    report.SaveAsTXT = report.SaveAsCSV = report.SaveAsPDF = true;
    report.SaveToFolder = true;
    report.SaveFolder = FReports;
    auto schedule = std::make_unique<TSchedule>();
    schedule->Active = true;
    schedule->Periodicity = TSchedulePeriodicity::Minutely;
    // Set before SetNextUpcoming, which works out the due time from the clock: from 10:00:30 the
    // next full minute is 10:01:00.
    FClock.Set(LocalMs(2024, 3, 2, 10, 0, 30));
    schedule->SetNextUpcoming();
    report.Schedules.push_back(std::move(schedule));
    GJournal->JournalServiceStarted();
    // Waits until the entry is in the database file, so the report has a row to show for its
    // minute.
    ASSERT_TRUE(PumpUntil([] { return !ReadJournalRows(TJournal::DatabaseFile()).empty(); }));

    TScheduler scheduler;
    FClock.Set(LocalMs(2024, 3, 2, 10, 1, 0));
    // At the due second itself nothing may run; one second later the same call does.
    scheduler.RunDueTasks();
    EXPECT_TRUE(FolderNames(FReports).empty());
    FClock.Set(LocalMs(2024, 3, 2, 10, 1, 1));
    scheduler.RunDueTasks();
    // RunDueTasks may return before the files exist, so the deliveries have to finish before the
    // folder is read.
    ASSERT_TRUE(scheduler.ReportDeliveries().WaitIdle(10000));
    const std::string base = "[Журнал]_02032024-1000_02032024-1001";
    EXPECT_EQ(FolderNames(FReports), (std::vector<std::string>{base + ".csv", base + ".pdf", base + ".txt"}));
    EXPECT_NE(ReadFile(FReports + "/" + base + ".txt").find("Служба запущена"), std::string::npos);
    // The next run is counted from the due time 10:01:00 and not from the pass at 10:01:01, so the
    // schedule does not drift.
    EXPECT_EQ(FormatDateTime("hh:nn:ss", report.Schedules[0]->Upcoming), "10:02:00");
}

// --- Delivered by the scheduler's thread ------------------------------------------------------------

class AutoreportDeliveryTest : public AutoreportTest {
protected:
    // The grid's report, active and due now, mailed to one list and written into its folder.
    std::unique_ptr<TGridStatisticFrame> DueGrid() {
        // StartClient has to come first, as AddList needs the client. The schedule is due at
        // 08:00:00 and the fixture's clock stands at 08:00:01, so the first pass picks it up.
        auto grid = Grid();
        TAutoreportGrid& report = grid->AutoreportGrid();
        report.Active = true;
        report.SendViaEmail = true;
        report.EmailRecipients = {AddList({"duty@plant.test"})};
        report.Schedules.push_back(std::make_unique<TSchedule>(Daily()));
        return grid;
    }
    // Ends before the port number, which differs from run to run.
    const std::string CFailed = "Во время создания автоматического отчёта для окна \"A/B\" произошла ошибка: "
                                "\"Не удалось отправить письмо через 127.0.0.1:";
};

TEST_F(AutoreportDeliveryTest, AScheduledReportIsMailedAndWrittenWithTheSameEntriesAsBefore) {
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    StartClient(server.Port());
    auto grid = DueGrid();
    TScheduler scheduler;
    scheduler.RunDueTasks();
    // The mail and the files are the delivery's work, so nothing about them can be checked before
    // it is idle.
    ASSERT_TRUE(scheduler.ReportDeliveries().WaitIdle(20000));
    EXPECT_EQ(Texts(2), (std::vector<std::string>{CStarted, CDone}));
    for (const TEntry& entry : Entries(2)) EXPECT_EQ(entry.Source, grid->GUID());
    EXPECT_EQ(server.MailCount(), 1u);
    EXPECT_EQ(FolderNames(FReports), (std::vector<std::string>{CCSVName, CTXTName}));
    // A daily schedule moves on by one day once its run has been taken.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", grid->AutoreportGrid().Schedules[0]->Upcoming), "03.03.2024 08:00");
}

// A server that never answers: the pass returns with the mail in flight, a hand-over from another
// thread is served meanwhile, and stopping the scheduler ends the send at once, journalled as a
// failed run with nothing written.
TEST_F(AutoreportDeliveryTest, AStalledMailServerHoldsNeitherTheMainThreadNorTheStop) {
    TSMTPFaultPeer peer(TSMTPFault::Stall);
    StartClient(peer.Port());
    // The greeting never comes: only the stop ends this send.
    GSMTPClient->ConnectTimeoutMs = GSMTPClient->ReadTimeoutMs = 600000;
    auto grid = DueGrid();
    auto scheduler = std::make_unique<TScheduler>();
    scheduler->RunDueTasks();
    // Waits for a real connection, so the steps below run while the send is under way and not
    // before it.
    ASSERT_TRUE(PumpUntil([&] { return peer.Sessions() >= 1; }));

    std::atomic<bool> handedOver{false};
    // Synchronize holds the other thread until the main thread runs its call. The pumping has to
    // come before join, or both would wait for each other.
    std::thread other([&] { TThread::Synchronize([&] { handedOver = true; }); });
    EXPECT_TRUE(PumpUntil([&] { return handedOver.load(); }, 5000));
    other.join();
    // Just the start entry so far: the run has neither succeeded nor failed.
    EXPECT_EQ(Texts(1), std::vector<std::string>{CStarted});

    const auto stopping = std::chrono::steady_clock::now();
    // Destroying the scheduler has to cancel the send. With 600 second time-outs, finishing within
    // 10 seconds cannot be the work of a time-out.
    scheduler.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
    const auto texts = Texts(2);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(StartsText(CFailed, texts[1])) << texts[1];
    // The reason tells a send ended by the stop from one that failed by itself.
    EXPECT_NE(texts[1].find("Отправка письма прервана"), std::string::npos) << texts[1];
    EXPECT_TRUE(FolderNames(FReports).empty());
}

// A stalled server that the read time-out gives up on ends the run as the inline run did.
TEST_F(AutoreportDeliveryTest, ASendThatTimesOutIsJournalledAsAFailedRunWithNoFolder) {
    TSMTPFaultPeer peer(TSMTPFault::Stall);
    StartClient(peer.Port());
    // The peer accepts the connection but never greets, so the read time-out is what ends the
    // send. One second is well within the 20 seconds allowed below.
    GSMTPClient->ReadTimeoutMs = 1000;
    auto grid = DueGrid();
    TScheduler scheduler;
    scheduler.RunDueTasks();
    ASSERT_TRUE(scheduler.ReportDeliveries().WaitIdle(20000));
    const auto entries = Entries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Severity, TJournalEntry::TSeverity::Error);
    EXPECT_EQ(entries[1].Source, grid->GUID());
    EXPECT_TRUE(StartsText(CFailed, entries[1].Text)) << entries[1].Text;
    EXPECT_TRUE(FolderNames(FReports).empty());
}

// The backlog is bounded: with one delivery running and the queue full, a further one is refused.
TEST(AutoreportDeliveries, AFullBacklogRefusesAndTheStopCancelsWhatRunsAndWaits) {
    // Declared outside the block because the deliveries use them until the queue's destructor has
    // finished at its end.
    std::atomic<int> started{0}, cancelled{0};
    {
        TAutoreportDeliveries deliveries;
        const auto delivery = [&](const std::atomic<bool>& stop) {
            ++started;
            // Runs until the stop flag is set, or for 6000 steps of 5 ms, about 30 seconds, so a
            // lost stop fails the test instead of hanging it.
            for (int i = 0; i < 6000 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (stop) ++cancelled;
        };
        ASSERT_TRUE(deliveries.Queue(delivery));
        // The first delivery has to be running before the queue is filled. Still waiting, it would
        // take one of the CMaxWaiting places and the last accepted one would be refused.
        for (int i = 0; i < 1000 && started == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(started, 1);
        for (size_t i = 0; i < TAutoreportDeliveries::CMaxWaiting; ++i) EXPECT_TRUE(deliveries.Queue(delivery));
        EXPECT_FALSE(deliveries.Queue(delivery));
        // One delivery runs and the others wait, so 50 ms cannot be enough to become idle.
        EXPECT_FALSE(deliveries.WaitIdle(50));
    }
    // The waiting deliveries are still called on the stop, with the flag already set, so each can
    // account for its end. The refused one is not among them.
    EXPECT_EQ(started, int(1 + TAutoreportDeliveries::CMaxWaiting));
    EXPECT_EQ(cancelled, started.load());
}

}  // namespace
}  // namespace varno::test
