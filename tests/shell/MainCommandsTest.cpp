// The main window's rules without a window: the single-instance lock, the last journal entries
// the status bar keeps, and the new and deleted windows' files and journal entries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/UsersUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "shell/MainCommandsUnit.h"
#include "tests/shell/ShellTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"

namespace varno::test {
namespace {

// A TCP port on the loopback that another program listens on.
class TListeningSocket {
public:
    TListeningSocket() : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The port stays zero in the cleared structure, so bind lets the system choose a free one,
        // and getsockname then fills in the number it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // step is recorded and the test goes on.
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FFd, 1) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no port to hold";
        FPort = ntohs(address.sin_port);
    }
    // Closing the socket frees the port, which the port test relies on when it drops its blockers
    // halfway through.
    ~TListeningSocket() { ::close(FFd); }
    int Port() const { return FPort; }

private:
    int FFd;
    int FPort = 0;
};

TEST(MainCommands, OneCopyOfTheProgramHoldsTheLock) {
    RegisterMainCommandsStrings();
    TTempFolder folder;
    // The directory does not exist, so the lock file cannot be opened. That failure also yields
    // the message about a single instance, possibly with more text around it, hence the search.
    SetSingleInstanceLockFile(folder.File("missing/lock"));
    const std::string error = TakeSingleInstanceLock();
    EXPECT_NE(error.find(_RSOnlyOneInstance()), std::string::npos) << error;

    folder.WriteFile("lock", "");
    SetSingleInstanceLockFile(folder.File("lock"));
    EXPECT_EQ(TakeSingleInstanceLock(), "");
    // Held once for the whole process.
    EXPECT_EQ(TakeSingleInstanceLock(), "");
    // A flock lock belongs to the open file description, so a second open in the same process
    // conflicts just as another program would. LOCK_NB makes the attempt fail at once instead of
    // waiting for ever.
    const int other = ::open(folder.File("lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    // The path is shared by the whole process, so it is cleared rather than left pointing into
    // this test's temporary folder.
    SetSingleInstanceLockFile("");
}

TEST(MainCommands, TheStatusBarKeepsTheLastHundredOfEachKind) {
    TLastJournalEntries last;
    for (int i = 0; i < 150; ++i) {
        // The severities take turns: 0 is a warning, 1 an error and 2 an info entry, so 150
        // entries give 50 of each.
        const auto severity = i % 3 == 0   ? TJournalEntry::TSeverity::Warning
                              : i % 3 == 1 ? TJournalEntry::TSeverity::Error
                                           : TJournalEntry::TSeverity::Info;
        last.Add(TJournalEntry::Create(severity, Format("E%d", i)));
    }
    // Events takes entries of every severity and drops the oldest beyond 100, so E0 to E49 are
    // gone and E50 is first. Warnings and Errors have limits of their own and are not thinned out
    // by that. The last error is E148, because 148 % 3 is 1.
    EXPECT_EQ(last.Events.size(), 100u);
    EXPECT_EQ(last.Events.front().Text, "E50");
    EXPECT_EQ(last.Warnings.size(), 50u);
    EXPECT_EQ(last.Errors.size(), 50u);
    EXPECT_EQ(last.Errors.back().Text, "E148");
    last.Clear();
    EXPECT_TRUE(last.Events.empty() && last.Warnings.empty() && last.Errors.empty());

    const struct {
        TJournalEntry::TSeverity Severity;
        const char* Expected;
    } cases[] = {{TJournalEntry::TSeverity::Info, "Пуск"},
                 {TJournalEntry::TSeverity::Warning, "Пуск (!)"},
                 {TJournalEntry::TSeverity::Error, "Пуск (!!!)"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatJournalEntryText(TJournalEntry::Create(c.Severity, "Пуск")), c.Expected);
}

// The expected captions and journal texts are built from the registered strings, so the
// registration must come before each test body.
class MainWindowCommands : public TJournalledServicesTest {
protected:
    void SetUp() override {
        TJournalledServicesTest::SetUp();
        RegisterMainCommandsStrings();
    }
};

TEST_F(MainWindowCommands, ANewWindowTakesTheFirstFreeNumberAndIsSavedAndJournalled) {
    // Numbers 1 and 3 are taken, so the proposal must fill the gap with 2 rather than continue
    // with 4.
    AddWindow(_RSDevicesTree() + " #1");
    AddWindow(_RSDevicesTree() + " #3");
    EXPECT_EQ(NewFrameCaptionBase(TNewFrameKind::DevicesTree), _RSDevicesTree());
    EXPECT_EQ(NewFrameRight(TNewFrameKind::ChartStatistic), TUserPermission::upAddDeleteCharts);
    const std::string caption = ProposeFrameCaption(NewFrameCaptionBase(TNewFrameKind::DevicesTree));
    EXPECT_EQ(caption, _RSDevicesTree() + " #2");

    TAttachableFrame& chart = CreatePersistentFrame(TNewFrameKind::ChartStatistic, "Тренд");
    EXPECT_NE(dynamic_cast<TChartStatisticFrame*>(&chart), nullptr);
    EXPECT_TRUE(chart.Persistent());
    EXPECT_EQ(chart.Caption(), "Тренд");
    // Creating the window and announcing it are separate steps. After this call the configuration
    // file exists and an entry with the window's GUID as its source is on its way to the journal,
    // which is why the test waits for it.
    FrameAdded(chart);
    EXPECT_TRUE(FileExists(chart.ConfigFile()));
    ASSERT_TRUE(WaitEntries(1));
    EXPECT_EQ(FEntries[0].Source, chart.GUID());

    // The check throws when deletion is refused, so it comes before FrameDeleted removes the file.
    // The frame object itself outlives that call: its file name and GUID are still read below.
    AssertFrameDeletable(chart);
    FrameDeleted(chart);
    EXPECT_FALSE(FileExists(chart.ConfigFile()));
    ASSERT_TRUE(WaitEntries(2));
    EXPECT_EQ(FEntries[1].Source, chart.GUID());
}

// A port held by another program: that server alone stays closed and says so in the program's
// language, with its port and the reason; the next attempt opens it once the port is free.
TEST_F(MainWindowCommands, APortAnotherProgramHoldsIsToldWithItsPortAndReasonInTheProgramsLanguage) {
    // Held by pointers so that the ports can be released in the middle of the test, while the
    // servers stay configured for the same numbers.
    auto blocker = std::make_unique<TListeningSocket>();
    auto webBlocker = std::make_unique<TListeningSocket>();
    const int tcp = blocker->Port(), web = webBlocker->Port();
    GTCPServer = std::make_unique<TTCPServer>(uint16_t(tcp), "127.0.0.1");
    GTCPServer->ShouldBeActive = true;
    GWebServer = std::make_unique<TWebServer>();
    GWebServer->DefaultPort = uint16_t(web);
    GWebServer->ShouldBeActive = true;
    // One text for each server that failed to open, the TCP server's first.
    const struct {
        bool English;
        std::vector<std::string> Expected;
    } cases[] = {
        {false,
         {Format("TCP-сервер не может принимать соединения на порту %d: порт занят другой программой", tcp),
          Format("Веб-сервер не может принимать соединения на порту %d: порт занят другой программой", web)}},
        {true,
         {Format("The TCP server cannot accept connections on port %d: the port is in use by another program", tcp),
          Format("The web server cannot accept connections on port %d: the port is in use by another program", web)}},
    };
    for (const auto& c : cases) {
        // The language changes between two attempts on the same servers, so the second message
        // must be made anew and not kept from the first.
        TLanguageManager::GetInstance().SetLanguage(c.English);
        EXPECT_EQ(OpenNetworkPorts(), c.Expected);
        EXPECT_FALSE(GTCPServer->Active());
        EXPECT_FALSE(GWebServer->Active());
    }
    blocker.reset();
    webBlocker.reset();
    // An empty list means that both ports opened. The web server's stored error must be cleared by
    // the success as well.
    EXPECT_TRUE(OpenNetworkPorts().empty());
    EXPECT_TRUE(GTCPServer->Active());
    EXPECT_TRUE(GWebServer->Active());
    EXPECT_EQ(GWebServer->ActivateError(), "");

    // The service coming closes both and the service going opens them again, one journal row each.
    StandDownForDaemonStart();
    EXPECT_FALSE(GTCPServer->Active());
    EXPECT_FALSE(GWebServer->Active());
    // Returns the same kind of list as OpenNetworkPorts, so empty again means that both servers
    // are listening.
    EXPECT_TRUE(TakeOverFromDaemon(true).empty());
    EXPECT_TRUE(GTCPServer->Active());
    EXPECT_TRUE(GWebServer->Active());
    const auto count = [&](const std::string& text) {
        return std::count_if(FEntries.begin(), FEntries.end(), [&](const TJournalEntry& e) { return e.Text == text; });
    };
    EXPECT_TRUE(PumpUntil([&] { return count(_RSDaemonGoneTakingOver()) > 0; }));
    // Waits until the journal's queue has drained, so that a second row with the same text would
    // have arrived before the rows are counted.
    PumpUntil([] { return GJournal->QueuedCount() == 0; });
    EXPECT_EQ(count(_RSDaemonCameStandingDown()), 1);
    EXPECT_EQ(count(_RSDaemonGoneTakingOver()), 1);
    // Both servers are globals and would outlive the test, still holding their ports, so they are
    // shut down here.
    GWebServer->StopListening();
    GTCPServer.reset();
    GWebServer.reset();
}

TEST_F(MainWindowCommands, TheOnlyDeviceListWindowCannotBeDeleted) {
    TDevicesTreeFrame* window = AddWindow("Цех");
    // Refused only while it is the sole device list window; with a second one present, deletion is
    // allowed.
    EXPECT_THROW(AssertFrameDeletable(*window), Exception);
    TDevicesTreeFrame* other = AddWindow("Склад");
    EXPECT_NO_THROW(AssertFrameDeletable(*other));
}

}  // namespace
}  // namespace varno::test
