// The UDP device search of the IP frame over real links: the test leaves the machine's network
// for a namespace of its own, and each simulated instrument sits in a further namespace behind
// its own veth pair, so the broadcast really crosses a link (with both ends in one namespace the
// kernel would deliver nothing).
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/udp/VarnoUDPUnit.h"
#include "tests/settings/gui/SettingsGuiTestSupport.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/shell/gui/WindowInputSupport.h"
#include "tests/support/PrivateNetwork.h"

extern char** environ;

namespace varno::test {
namespace {

using namespace std::chrono_literals;

bool Ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/bin/ip");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the link carries traffic: the kernel has seen its carrier and given it its queue. Until
// its link watch has run (late on a loaded machine) a link that is up drops what is sent on it.
bool LinkCarries(const std::string& link) {
    FILE* out = ::popen(("/bin/ip -o link show dev " + link + " 2>/dev/null").c_str(), "r");
    if (!out) return false;
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    ::pclose(out);
    return text.find("state UP") != std::string::npos && text.find("qdisc noop") == std::string::npos;
}

// Waits (bounded) until the link of the calling thread's namespace carries traffic.
bool WaitUntilLinkCarries(const std::string& link) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!LinkCarries(link))
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// One instrument in a namespace of its own, reached through the veth pair Link "a" (the test's
// end, 10.9.<n>.1) and "b" (the instrument's end, 10.9.<n>.2).
class TNamespacedInstrument {
public:
    TNamespacedInstrument(int number, std::string identification)
        : FNumber(number), FIdentification(std::move(identification)) {}
    ~TNamespacedInstrument() { Stop(); }

    // Empty when the instrument answers; else what failed.
    std::string Start() {
        const std::string n = std::to_string(FNumber);
        FLinkA = "vsrch" + n + "a";
        FLinkB = "vsrch" + n + "b";
        if (!Ip({"link", "add", "name", FLinkA, "type", "veth", "peer", "name", FLinkB})) return "no veth pair";
        if (!Ip({"addr", "add", "10.9." + n + ".1/24", "brd", "+", "dev", FLinkA}) || !Ip({"link", "set", FLinkA, "up"}))
            return "cannot set up " + FLinkA;
        FThread = std::thread([this] { Run(); });
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FTid != 0 || !FProblem.empty(); });
        if (!FProblem.empty()) return FProblem;
        lock.unlock();
        const bool moved = Ip({"link", "set", FLinkB, "netns", std::to_string(FTid)});
        lock.lock();
        FMoved = moved ? 1 : -1;
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return FReady || !FProblem.empty(); });
        if (!FProblem.empty()) return FProblem;
        lock.unlock();
        FCarries = FCarries && WaitUntilLinkCarries(FLinkA);
        return {};
    }
    // Both ends of the link carry traffic (known once Start has returned).
    bool Carries() const { return FCarries; }
    void Stop() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
            if (FMoved == 0) FMoved = -1;
        }
        FChanged.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    std::string Address() const { return "10.9." + std::to_string(FNumber) + ".2"; }

private:
    void Run() {
        const auto fail = [this](const std::string& problem) {
            std::lock_guard lock(FLock);
            FProblem = problem;
            FChanged.notify_all();
        };
        if (::unshare(CLONE_NEWNET) != 0) return fail("no nested namespace");
        {
            std::unique_lock lock(FLock);
            FTid = pid_t(::syscall(SYS_gettid));
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return FMoved != 0; });
            if (FMoved < 0) return;
        }
        if (!LoopbackUp() || !Ip({"addr", "add", Address() + "/24", "brd", "+", "dev", FLinkB}) ||
            !Ip({"link", "set", FLinkB, "up"}))
            return fail("cannot set up " + FLinkB);
        FCarries = WaitUntilLinkCarries(FLinkB);
        TVarnoUDPSimulator simulator("0.0.0.0", UDPInstrumentPort);
        simulator.SetIdentification(FIdentification);
        if (!simulator.Start()) return fail("the simulator cannot listen");
        std::unique_lock lock(FLock);
        FReady = true;
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return FStop; });
        lock.unlock();
        simulator.Stop();
    }

    int FNumber;
    std::string FIdentification;
    std::string FLinkA, FLinkB;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    pid_t FTid = 0;
    int FMoved = 0;
    bool FReady = false, FStop = false, FCarries = true;
    std::string FProblem;
};

TProgressForm* ShownProgressForm() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TProgressForm*>(widget)) return form;
    return nullptr;
}

class UDPSearchFrameTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApplication();
        // The search runs on a thread the main thread starts, so the main thread moves.
        FOriginal = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (FOriginal < 0 || ::unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
            FSkip = "no network namespace";
            return;
        }
        // The search listens until both instruments have answered, however late a loaded machine
        // lets them (bounded).
        SetUDPSearchWait(60s);
        SetUDPSearchEnough([](size_t answers) { return answers >= 2; });
        FScript = std::make_unique<TDialogScript>();
    }
    void TearDown() override {
        FInstruments.clear();
        if (FScript) EXPECT_EQ(FScript->Pending(), 0u);
        FScript.reset();
        SetUDPSearchWait(3000ms);
        SetUDPSearchEnough({});
        ::unlink(ExchangeLockFilePath("UDP_255.255.255.255:1337").c_str());
        if (FOriginal >= 0) {
            ::setns(FOriginal, CLONE_NEWNET);
            ::close(FOriginal);
        }
    }

    int FOriginal = -1;
    std::string FSkip;
    std::vector<std::unique_ptr<TNamespacedInstrument>> FInstruments;
    std::unique_ptr<TDialogScript> FScript;
};

TEST_F(UDPSearchFrameTest, TwoInstrumentsAnswerAndTheChosenAddressBecomesTheHost) {
    if (!FSkip.empty()) GTEST_SKIP() << FSkip;
    static const char kFirst[] = "Meter-3\0" "11111111\0" "r1.02";
    static const char kSecond[] = "Meter-5\0" "22222222\0" "r2.00";
    FInstruments.push_back(std::make_unique<TNamespacedInstrument>(1, std::string(kFirst, sizeof kFirst)));
    FInstruments.push_back(std::make_unique<TNamespacedInstrument>(2, std::string(kSecond, sizeof kSecond)));
    for (auto& instrument : FInstruments) {
        const std::string problem = instrument->Start();
        if (!problem.empty()) GTEST_SKIP() << problem;
        ASSERT_TRUE(instrument->Carries()) << instrument->Address();
    }

    TCommunicationTerminalSettingsFrame frame;
    frame.AdjustAvailableCommunicationTerminals(
        std::vector<const TCommunicationTerminalClass*>{&TCommunicationTerminalVarnoUDP::Class()});
    std::vector<std::pair<std::string, std::string>> found;
    frame.OnFoundDeviceSelected = [&](const std::string& name, const std::string& number) {
        found.emplace_back(name, number);
    };
    std::vector<std::vector<std::string>> rows;
    FScript->Add(ChooseGridRow(1, &rows));
    frame.FindDevicesSpeedButton->click();
    ASSERT_TRUE(PumpUntil([] { return ShownProgressForm() != nullptr; }, 5s));
    ASSERT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressForm(); }, 90s));

    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::vector<std::string>> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a[2] < b[2]; });
    EXPECT_EQ(sorted, (std::vector<std::vector<std::string>>{{"Meter-3 (r1.02)", "11111111", "10.9.1.2"},
                                                              {"Meter-5 (r2.00)", "22222222", "10.9.2.2"}}));
    QWidget* ip = frame.VisibleCommunicationTerminalSettingsFrame();
    EXPECT_EQ(StdStr(ip->findChild<QLineEdit*>("HostEdit")->text()), rows[1][2]);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{rows[1][0], rows[1][1]}}));
}

// The user cancels the search once the instrument has answered, and before anyone has: the list
// and the message say that the search was cancelled, as the serial search says it.
TEST_F(UDPSearchFrameTest, ACancelledSearchSaysSoWithWhatItHeard) {
    if (!FSkip.empty()) GTEST_SKIP() << FSkip;
    static const char kFirst[] = "Meter-3\0" "11111111\0" "r1.02";
    FInstruments.push_back(std::make_unique<TNamespacedInstrument>(1, std::string(kFirst, sizeof kFirst)));
    const std::string problem = FInstruments.front()->Start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    ASSERT_TRUE(FInstruments.front()->Carries());
    // The search listens past the test's bound unless cancelled; it tells how many it heard.
    std::atomic<size_t> heard{0};
    SetUDPSearchEnough([&](size_t answers) {
        heard = answers;
        return false;
    });
    TLanguageManager& languages = TLanguageManager::GetInstance();
    const bool wasEnglish = languages.Language() == TLanguageManager::TLanguage::English;
    struct TRestore {
        bool English;
        ~TRestore() { TLanguageManager::GetInstance().SetLanguage(English); }
    } restore{wasEnglish};
    for (const bool answered : {true, false}) {
        // Before any answer: the instrument is gone.
        if (!answered) FInstruments.clear();
        for (const bool english : {true, false}) {
            SCOPED_TRACE(std::string(answered ? "after the answer" : "before any answer") + (english ? ", English" : ", Russian"));
            languages.SetLanguage(english);
            const std::string shot = std::string(answered ? "UDPSearchCancelledFound" : "UDPSearchCancelledEmpty") +
                                     (english ? "En" : "Ru");
            TCommunicationTerminalSettingsFrame frame;
            frame.AdjustAvailableCommunicationTerminals(
                std::vector<const TCommunicationTerminalClass*>{&TCommunicationTerminalVarnoUDP::Class()});
            frame.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
            std::vector<std::vector<std::string>> rows;
            std::string caption;
            const TDialogScript::TAnswer answer = answered ? ChooseGridRow(-1, &rows, &caption) : Press(QMessageBox::Ok);
            FScript->Add([answer, shot](QDialog& dialog) {
                SaveScreenshot(dialog, shot);
                return answer(dialog);
            });
            heard = 0;
            ClickThroughWindow(frame.FindDevicesSpeedButton);
            TProgressForm* progress = nullptr;
            ASSERT_TRUE(PumpUntil([&] { return (progress = ShownProgressForm()) != nullptr; }, 5s));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
            if (answered) ASSERT_TRUE(PumpUntil([&] { return heard.load() >= 1; }, 60s));
            ClickThroughWindow(progress->CancelButton);
            ASSERT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressForm(); }, 30s));
            if (answered) {
                EXPECT_EQ(caption, english ? "Found devices (search cancelled)" : "Обнаруженные приборы (поиск отменён)");
                EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Meter-3 (r1.02)", "11111111", "10.9.1.2"}}));
            } else {
                ASSERT_FALSE(FScript->Messages.empty());
                EXPECT_EQ(FScript->Messages.back(),
                          english ? "The device search on the network was cancelled; no device was found."
                                  : "Поиск приборов в сети отменён, ни один прибор не найден.");
            }
        }
    }
}

}  // namespace
}  // namespace varno::test
