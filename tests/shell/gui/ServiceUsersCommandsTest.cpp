// The main window's service commands against a private system bus with a scripted systemd and
// a systemctl recorder, the users and login dialogs, and the configuration commands. Each case
// runs in a network namespace of its own, so the TCP server's port 15445 is the case's alone.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <utility>
#include <fstream>
#include <regex>

#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/MainFormRunnersUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/TCPServerUnit.h"
#include "storage/JournalUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/sim/Recorder.h"
#include "tests/sim/SystemdBusMock.h"
#include "tests/support/ServiceStandIn.h"
#include "views/JournalFrameUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Minutes and seconds stay as TDateTimeParts leaves them, which is zero: LocalMs(2024, 3, 1, 10)
// is the instant the viewers below print as 01.03.2024 10:00:00. The fields are local time, so the
// expected texts do not depend on the machine's time zone.
int64_t LocalMs(int year, int month, int day, int hour) {
    TDateTimeParts parts;
    parts.Year = year;
    parts.Month = month;
    parts.Day = day;
    parts.Hour = hour;
    return DateTimeToUnixMs(EncodeDateTime(parts));
}

// A completed connect to the loopback address is the whole test; nothing is sent. The kernel
// finishes the handshake for a listening socket, so true means that somebody listens on the port,
// not that a request would be served. A refused connection gives false.
bool PortAnswers(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A calculated device that polls on its own, started with the program.
void WriteAutostartDevice(TTempFolder& folder) {
    // The program reads its devices at start, so this must run before StartMainForm. With
    // Autostart=1 the exchange comes up without a click, which lets the cases tell from
    // IsExchangeUp who polls at the moment, the desktop or the service.
    folder.WriteFile("varnoscopia/devices/{0000000A-0000-4000-8000-00000000000A}.ini",
                     "[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Boiler\nTechNumber=10000001\n"
                     "PollPeriod=1000\nAutostart=1\nActive=1\n\n"
                     "[Channel0]\nGUID={0000000A-0001-4000-8000-000000000000}\nName=C\nActive=1\n\n"
                     "[Channel0_Parameter0]\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\n"
                     "GUID={0000000A-0002-4000-8000-000000000000}\nName=P\nSymbol=P\nActive=1\nFormula=1\n"
                     "Decimal=2\n\n");
}

// Sections are numbered from 0 in the order given, so {admin, operator} gives User0 and User1. The
// cases rely on that order when they choose login index 1, grid row 1 or section User1. GUIDs are
// created anew on each call, so two calls with the same users give different texts.
std::string UsersIni(const std::vector<std::tuple<std::string, std::string, bool>>& users) {
    std::string text;
    int i = 0;
    for (const auto& [name, password, admin] : users)
        text += Format("[User%d]\nGUID=%s\nName=%s\nPasswordHash=%s\nAdmin=%d\n\n", i++, TGUID::Create().ToString(),
                       name, TUser::HashPassword(password), admin ? 1 : 0);
    return text;
}

// Finds a descendant by object name and type. The check is EXPECT because the ASSERT macros return
// without a value and cannot be used in a function that returns a pointer; after a recorded
// failure the caller still receives null.
template <typename T>
T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Surrounds the main window with replaceable parts: a private network, a recorder in place of
// systemctl, a scripted bus and a clock that moves by hand. A case writes its ini files, starts
// the bus and installs the clock before StartMainForm, because the window looks at them while it
// starts.
class ServiceUsersCommandsTest : public TMainFormTest {
protected:
    void SetUp() override {
        // Threads made from here on (the servers') live in the case's own network.
        if (!EnterPrivateNetwork()) GTEST_SKIP() << "no network namespace";
        // GTEST_SKIP returns from SetUp, so in a skipped case nothing from here on has run and
        // there is no form; TearDown runs all the same and therefore checks FForm first.
        TMainFormTest::SetUp();
        // Taken before the recorder's folder is put in front, so that TearDown can restore it and
        // the failing-systemctl case can build its own PATH from it.
        FOldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The recorder's folder goes first on PATH, so a systemctl started by the program resolves
        // to the recorder and the machine's own service manager is left alone. VARNO_RECORDER_DIR
        // is the folder in which Systemctl() later looks for the record.
        InstallRecorder(FTools.File("bin"), "systemctl");
        ::setenv("PATH", (FTools.File("bin") + ":" + FOldPath).c_str(), 1);
        ::setenv("VARNO_RECORDER_DIR", FTools.Path().c_str(), 1);
    }
    void TearDown() override {
        // The predicate is true at its first call and is there for its side effect:
        // CheckSynchronize runs the calls that threads have queued for the main thread while the
        // form they may refer to still exists.
        if (FForm) PumpUntil([] { return TThread::CheckSynchronize(0), true; }, std::chrono::milliseconds(50));
        TMainFormTest::TearDown();
        // FClock is a member of this fixture, so the global clock pointer must be dropped before
        // the fixture is destroyed. It is dropped after the form, whose countdowns read it; the
        // bus goes after the form too.
        SetClock(nullptr);
        FBus.reset();
        ::setenv("PATH", FOldPath.c_str(), 1);
        ::unsetenv("VARNO_RECORDER_DIR");
    }
    // The bus with the scripted manager; the PID file is the portable folder's.
    void StartBus(const std::string& mode = "ok", const std::string& state = "enabled") {
        // The ASSERTs leave this helper but not the calling test. The new mock is built before the
        // assignment destroys an old one, so a case that starts several buses resets FBus itself
        // between them.
        FBus = std::make_unique<TSystemdBusMock>(FTools.Path());
        ASSERT_TRUE(FBus->BusUp());
        ASSERT_TRUE(FBus->StartSystemd(DaemonPIDFile(), mode, state));
    }
    // One inner vector per recorded run, holding the arguments without the program's name: a
    // fallback start reads {{"start", "kivd"}}. An empty result means that the fallback was not
    // used.
    std::vector<std::vector<std::string>> Systemctl() const { return RecordedCalls(FTools.File("systemctl.rec")); }
    // The first loaded device, or null when the list is missing or empty. The cases assert it once
    // after StartMainForm and then use it without a check.
    TDevice* Boiler() const { return GDevices && !GDevices->empty() ? (*GDevices)[0].get() : nullptr; }
    // Looks among the main form's children, so the progress window is found only while the form
    // owns it. Null is how the cases recognise that a start or stop run has ended.
    TProgressForm* Progress() const {
        const auto forms = FForm->findChildren<TProgressForm*>();
        return forms.empty() ? nullptr : forms.front();
    }
    // Gives an empty string when there is no window, so a PumpUntil predicate can compare the text
    // before the window has appeared and after it has gone.
    std::string ProgressText() const {
        TProgressForm* progress = Progress();
        return progress ? StdStr(progress->TextLabel->text()) : std::string();
    }
    // Searches the whole list of messages, for a case that waits for one text whatever else has
    // been shown; the others look at the last message.
    bool Shown(const std::string& message) const {
        return std::find(FScript->Messages.begin(), FScript->Messages.end(), message) != FScript->Messages.end();
    }
    QAction* Item(const char* name) const { return FForm->findChild<QAction*>(name); }
    // The advance matters only after UseManualClock has installed FClock. Without it the program
    // runs on its usual clock and this is a plain DoIdle.
    void Idle() {
        // The unit state is re-read once the second has passed.
        FClock.Advance(1000);
        TApplication::Instance().DoIdle();
    }
    // Freezes the time at the present: NowUnixMs is read first and FClock installed afterwards.
    // From then on a countdown moves only when a case calls Advance, so its text can be awaited
    // however slow the machine is.
    void UseManualClock() {
        FClock.Set(NowUnixMs());
        SetClock(&FClock);
    }
    bool JournalHas(const std::string& text) const {
        for (const TJournalEntry& entry : FForm->LastEvents())
            if (entry.Text == text) return true;
        return false;
    }
    // The memo's text of the next text viewer.
    TDialogScript::TAnswer Memo(std::string& text) {
        // The answer keeps a reference to the caller's string, which must outlive the dialog. The
        // text is copied before accept, while the memo still exists.
        return [&text](QDialog& dialog) {
            auto* memo = dialog.findChild<QPlainTextEdit*>("Memo");
            EXPECT_NE(memo, nullptr);
            if (memo) text = StdStr(memo->toPlainText());
            dialog.accept();
            return int(QDialog::Accepted);
        };
    }

    // As the administrator: Users, Edit on the operator, Permissions; Rights answers the check
    // list and every other dialog is confirmed, so users.ini is saved.
    void EditOperatorRights(const std::function<int(QDialog& rights)>& rights) {
        FFolder.WriteFile("varnoscopia/users.ini", UsersIni({{"admin", "a", true}, {"operator", "o", false}}));
        FScript->Add([](QDialog& login) {
            Child<QLineEdit>(login, "PasswordEdit")->setText("a");
            Child<QPushButton>(login, "OKButton")->click();
            return login.result();
        });
        StartMainForm();
        FScript->Add([&](QDialog& users) {
            // Row 1 is the operator, the second user written above; the administrator is row 0.
            Child<QTableWidget>(users, "UsersAndPermissionsStringGrid")->selectRow(1);
            FScript->Add([&](QDialog& settings) {
                FScript->Add(rights);
                Child<QPushButton>(settings, "PermissionsButton")->click();
                settings.accept();
                return int(QDialog::Accepted);
            });
            Child<QToolButton>(users, "EditUserSpeedButton")->click();
            Child<QPushButton>(users, "OKButton")->click();
            return users.result();
        });
        FForm->UsersMenuItemClick();
        // No answer may be left over: a leftover means that one of the nested dialogs did not open
        // and the rights callback may not have run.
        EXPECT_EQ(FScript->Pending(), 0u);
    }

    // Holds the recorder, its record and the bus's files. It is separate from FFolder, the
    // program's own portable folder, whose files some cases search or compare.
    TTempFolder FTools;
    std::unique_ptr<TSystemdBusMock> FBus;
    TManualClock FClock;
    std::string FOldPath;
};

// The unit is enabled but there is no PID file, which is the stopped state. Start and Deactivate
// are offered then, Stop and Activate are not, and the bar shows its label because the unit is
// enabled.
TEST_F(ServiceUsersCommandsTest, TheBarAndTheSubmenuFollowAnEnabledStoppedUnit) {
    StartBus();
    UseManualClock();
    StartMainForm();
    Idle();
    auto* label = FForm->findChild<QLabel*>("ServiceDaemonLabel");
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(StdStr(label->text()), "The Varno Scopia daemon has stopped. You can use the program normally.");
    EXPECT_TRUE(FForm->findChild<QToolButton*>("StartServiceDaemonSpeedButton")->isEnabled());
    EXPECT_FALSE(FForm->findChild<QToolButton*>("StopServiceDaemonSpeedButton")->isEnabled());
    EXPECT_EQ(StdStr(FForm->findChild<QToolButton*>("StartServiceDaemonSpeedButton")->toolTip()), "Start the daemon");
    // The submenu's handler sets the enabled states of its items, so it is called before they are
    // read.
    FForm->ServiceDaemonMenuItemClick();
    EXPECT_TRUE(Item("ServiceDaemonStartMenuItem")->isEnabled());
    EXPECT_FALSE(Item("ServiceDaemonStopMenuItem")->isEnabled());
    EXPECT_FALSE(Item("ServiceDaemonActivateMenuItem")->isEnabled());
    EXPECT_TRUE(Item("ServiceDaemonDeactivateMenuItem")->isEnabled());
    EXPECT_EQ(StdStr(FForm->findChild<QMenu*>("ServiceDaemonMenuItem")->title()), "Linux daemon");
}

TEST_F(ServiceUsersCommandsTest, StartHandsPollingAndThePortToTheService) {
    FFolder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    WriteAutostartDevice(FFolder);
    // The manager starts the unit, but the service writes its PID file later.
    StartBus("nopid");
    // The countdown stands still, so that its first text is there to be seen however slow the run.
    UseManualClock();
    StartMainForm();
    ASSERT_NE(Boiler(), nullptr);
    // The desktop must poll and listen itself first, or the later checks that both have stopped
    // would prove nothing.
    EXPECT_TRUE(Boiler()->IsExchangeUp());
    EXPECT_TRUE(PortAnswers(15445));
    QTest::mouseClick(FForm->findChild<QToolButton*>("StartServiceDaemonSpeedButton"), Qt::LeftButton);
    // PumpUntil keeps the event loop running while the start goes on beside it. The frozen clock
    // holds the countdown at 30.
    ASSERT_TRUE(PumpUntil([&] { return ProgressText() == "Starting daemon (30)..."; }));
    EXPECT_EQ(StdStr(Progress()->windowTitle()), "Start the daemon");
    EXPECT_EQ(FBus->Calls(), std::vector<std::string>{"StartUnit(\"kivd.service\", \"replace\")"});
    // Polling and the port are given up while the PID file is still missing, so the service finds
    // the devices and port 15445 free when it comes up.
    EXPECT_FALSE(Boiler()->IsExchangeUp());
    EXPECT_FALSE(PortAnswers(15445));
    TServiceStandIn service(FFolder.File("kivd.pid"));
    ASSERT_TRUE(PumpUntil([&] { return !Progress(); }));
    Pump();
    EXPECT_TRUE(FScript->Messages.empty());
    TApplication::Instance().DoIdle();
    // rfind with position 0 returns 0 just when the text begins with the given words; what follows
    // them in the label is left unchecked.
    EXPECT_EQ(StdStr(FForm->findChild<QLabel*>("ServiceDaemonLabel")->text()).rfind("The Varno Scopia daemon is running.", 0),
              0u);
    EXPECT_FALSE(FForm->findChild<QToolButton*>("StartServiceDaemonSpeedButton")->isEnabled());
    EXPECT_TRUE(FForm->findChild<QToolButton*>("StopServiceDaemonSpeedButton")->isEnabled());
    // The bus took the start, so systemctl must not have been run as well.
    EXPECT_TRUE(Systemctl().empty());
}

TEST_F(ServiceUsersCommandsTest, ARefusedStartFallsBackAndFailsWhenNoPIDFileComesInTime) {
    FFolder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    WriteAutostartDevice(FFolder);
    StartBus("deny");
    UseManualClock();
    StartMainForm();
    ASSERT_NE(Boiler(), nullptr);
    // The answer to the failure message is queued before the start, because the box opens from
    // inside the event loop while PumpUntil is running.
    FScript->Add(Press(QMessageBox::Ok));
    FForm->StartServiceDaemonSpeedButtonClick();
    ASSERT_TRUE(PumpUntil([&] { return ProgressText() == "Starting daemon (30)..."; }));
    ASSERT_TRUE(PumpUntil([&] { return !Systemctl().empty(); }));
    // The manager refused over the bus and the program went on to systemctl. The recorder reports
    // no error but writes no PID file either, so the countdown has to run out.
    EXPECT_EQ(Systemctl(), (std::vector<std::vector<std::string>>{{"start", "kivd"}}));
    // 29 of the 30 seconds pass, which leaves the text at (1). Waiting for that text first shows
    // that the countdown follows the clock; the next 2 seconds bring it to 31, past the limit.
    FClock.Advance(29000);
    ASSERT_TRUE(PumpUntil([&] { return ProgressText() == "Starting daemon (1)..."; }));
    FClock.Advance(2000);
    // The fallback was started, so the manager's refusal is no longer why; polling and the port
    // stay handed over, since the service may still come up from that start.
    ASSERT_TRUE(PumpUntil([&] {
        return Shown("Could not start Varno Scopia daemon!\nReason: the service did not write its PID file within 30 s");
    }));
    EXPECT_EQ(Progress(), nullptr);
    EXPECT_FALSE(Boiler()->IsExchangeUp());
    EXPECT_FALSE(PortAnswers(15445));
}

// systemctl on PATH that refuses the start, with its words or silently: the run ends at once
// with what it said, and polling and both ports stay handed over.
TEST_F(ServiceUsersCommandsTest, AFailingFallbackEndsTheStartAtOnceWithItsOwnReasonAndThePortsStayClosed) {
    struct TCase {
        bool Russian;
        std::string Script;
        std::string Message;
    };
    // In the first case systemctl writes two lines to its error output and the message quotes the
    // last one, which names the cause. In the second it says nothing, so the exit code 3 takes the
    // place of its words.
    const TCase cases[] = {
        {false, "echo 'Job for kivd.service failed.' >&2\necho 'Failed to start kivd.service: Unit kivd.service not found.' >&2\nexit 5\n",
         "Could not start Varno Scopia daemon!\nReason: Failed to start kivd.service: Unit kivd.service not found."},
        {true, "exit 3\n", "Не удалось запустить демона Varno Scopia!\nПричина: systemctl завершился с кодом 3"},
    };
    // Both servers are switched on, so that the case covers the web port 17452 as well as the TCP
    // port. The bus address set below leads to a socket on which nobody listens, which sends the
    // start to systemctl.
    FFolder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    FFolder.WriteFile("varnoscopia/webserver.ini", "[WebServer]\nActive=1\nPort=17452\n");
    WriteAutostartDevice(FFolder);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + FTools.File("nobody-listens")).c_str(), 1);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        FTools.WriteFile("failing/systemctl", "#!/bin/sh\n" + c.Script);
        ::chmod(FTools.File("failing/systemctl").c_str(), 0755);
        ::setenv("PATH", (FTools.File("failing") + ":" + FOldPath).c_str(), 1);
        // Language 0 is Russian and 1 is English. The file is read when the program starts, so it
        // is rewritten before each StartMainForm.
        FFolder.WriteFile("varnoscopia/language.ini",
                          std::string("[LanguageManager]\nLanguage=") + (c.Russian ? "0" : "1") + "\n");
        StartMainForm();
        ASSERT_NE(Boiler(), nullptr);
        ASSERT_TRUE(PortAnswers(15445));
        ASSERT_TRUE(PortAnswers(17452));
        // The picture is taken inside the answer, while the message box is still open, and only
        // then is OK pressed.
        FScript->Add([&](QDialog& box) {
            SaveShellScreenshot(box, c.Russian ? "DaemonStartFailedRu" : "DaemonStartFailedEn");
            return Press(QMessageBox::Ok)(box);
        });
        // Measured on the real clock, with no manual one installed. The bound of 15 seconds is
        // half of the 30-second countdown, so passing it means that the exit of systemctl ended
        // the run and not the time limit.
        const auto started = std::chrono::steady_clock::now();
        QTest::mouseClick(FForm->findChild<QToolButton*>("StartServiceDaemonSpeedButton"), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return !FScript->Messages.empty(); }, std::chrono::seconds(20)));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        EXPECT_EQ(FScript->Messages.back(), c.Message);
        EXPECT_EQ(Progress(), nullptr);
        EXPECT_FALSE(Boiler()->IsExchangeUp());
        EXPECT_FALSE(PortAnswers(15445));
        EXPECT_FALSE(PortAnswers(17452));
        // The next round needs a fresh window that reads the new language and again polls and
        // listens. The messages are cleared too, because the wait above ends as soon as the list
        // is not empty.
        StopMainForm();
        FScript->Messages.clear();
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The language manager is one object for the whole process, so the Russian round would
    // otherwise carry over into later cases run in the same process.
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

// Cancel in the progress window during the countdown: the message says so, nothing is handed back.
TEST_F(ServiceUsersCommandsTest, ACancelledStartSaysSoAndLeavesThePortsClosed) {
    FFolder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    FFolder.WriteFile("varnoscopia/webserver.ini", "[WebServer]\nActive=1\nPort=17452\n");
    WriteAutostartDevice(FFolder);
    // The manager accepts the start but no PID file follows, and the clock stands still. That
    // leaves the Cancel button as the one thing that can end the wait.
    StartBus("nopid");
    UseManualClock();
    StartMainForm();
    ASSERT_NE(Boiler(), nullptr);
    ASSERT_TRUE(PortAnswers(17452));
    FScript->Add(Press(QMessageBox::Ok));
    FForm->StartServiceDaemonSpeedButtonClick();
    ASSERT_TRUE(PumpUntil([&] { return ProgressText() == "Starting daemon (30)..."; }));
    QTest::mouseClick(Progress()->CancelButton, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !FScript->Messages.empty(); }));
    EXPECT_EQ(FScript->Messages.back(), "Could not start Varno Scopia daemon!\nReason: the start was cancelled");
    // Polling and both ports stay given up after the cancel, because the start has already been
    // handed to the manager and the service may still appear.
    EXPECT_FALSE(Boiler()->IsExchangeUp());
    EXPECT_FALSE(PortAnswers(15445));
    EXPECT_FALSE(PortAnswers(17452));
}

TEST_F(ServiceUsersCommandsTest, AStartWithoutSystemdSaysWhyAndLeavesPollingStopped) {
    FFolder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    WriteAutostartDevice(FFolder);
    // No system bus and no systemctl: the start fails at once.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + FTools.File("nobody-listens")).c_str(), 1);
    ::setenv("PATH", FTools.File("empty").c_str(), 1);
    StartMainForm();
    ASSERT_NE(Boiler(), nullptr);
    // The exchange runs before the attempt, so its being down at the end is the work of the start
    // command.
    ASSERT_TRUE(Boiler()->IsExchangeUp());
    FScript->Add(Press(QMessageBox::Ok));
    FForm->StartServiceDaemonSpeedButtonClick();
    ASSERT_TRUE(PumpUntil([&] { return !FScript->Messages.empty(); }));
    // The reason joins both failures with a semicolon in the order of the attempts: first the bus,
    // then systemctl. Neither attempt could start anything, so the run ends without waiting for a
    // PID file.
    EXPECT_EQ(FScript->Messages.back(),
              "Could not start Varno Scopia daemon!\nReason: No connection to the system bus; systemctl could not be "
              "run");
    EXPECT_EQ(Progress(), nullptr);
    // Devices stopped and ports closed before the failure stay so.
    EXPECT_FALSE(Boiler()->IsExchangeUp());
    EXPECT_FALSE(PortAnswers(15445));
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// In a Russian run the manager's own words stand in a Russian sentence, and what the program
// says itself is Russian.
TEST_F(ServiceUsersCommandsTest, ARefusedStartInRussianWrapsTheManagersReason) {
    FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
    // The bus refuses and PATH leads to a folder without systemctl, so both halves of the reason
    // appear: the manager's "Access denied" as it was received and the program's own words in
    // Russian.
    StartBus("deny");
    ::setenv("PATH", FTools.File("empty").c_str(), 1);
    StartMainForm();
    FScript->Add(Press(QMessageBox::Ok));
    FForm->StartServiceDaemonSpeedButtonClick();
    ASSERT_TRUE(PumpUntil([&] { return !FScript->Messages.empty(); }));
    EXPECT_EQ(FScript->Messages.back(),
              "Не удалось запустить демона Varno Scopia!\nПричина: Access denied; не удалось запустить systemctl");
    EXPECT_EQ(Progress(), nullptr);
    // Puts the process-wide language back, since the checks in the other cases expect English
    // texts.
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

TEST_F(ServiceUsersCommandsTest, StopTakesThePollingAndThePortBack) {
    FFolder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    WriteAutostartDevice(FFolder);
    TServiceStandIn service(FFolder.File("kivd.pid"));
    StartBus();
    StartMainForm();
    ASSERT_NE(Boiler(), nullptr);
    // The service ran at start-up: nothing was started.
    EXPECT_FALSE(Boiler()->IsExchangeUp());
    EXPECT_FALSE(PortAnswers(15445));
    FForm->ServiceDaemonMenuItemClick();
    EXPECT_TRUE(Item("ServiceDaemonStopMenuItem")->isEnabled());
    // Deactivation is refused to a running unit; it has to be stopped first. Compare the stopped
    // unit above, where the same item is enabled.
    EXPECT_FALSE(Item("ServiceDaemonDeactivateMenuItem")->isEnabled());
    Item("ServiceDaemonStopMenuItem")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Boiler()->IsExchangeUp() && !Progress(); }));
    EXPECT_EQ(FBus->Calls(), std::vector<std::string>{"StopUnit(\"kivd.service\", \"replace\")"});
    EXPECT_FALSE(IsDaemonRunning());
    EXPECT_TRUE(PortAnswers(15445));
    Pump();
    EXPECT_TRUE(FScript->Messages.empty());
}

// A service ended by SIGTERM or a crash leaves its PID file: the desktop started beside it polls,
// opens its port and says that the service has stopped.
TEST_F(ServiceUsersCommandsTest, AFileLeftByAKilledServiceLetsTheDesktopPollAndSayItStopped) {
    FFolder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    WriteAutostartDevice(FFolder);
    TServiceStandIn service(FFolder.File("kivd.pid"));
    service.Kill();
    // The file must have survived the kill, or the case would merely repeat an ordinary start
    // without a service. What decides is whether the process behind the file is alive, not whether
    // the file exists.
    ASSERT_TRUE(std::filesystem::exists(FFolder.File("kivd.pid")));
    StartBus();
    StartMainForm();
    ASSERT_NE(Boiler(), nullptr);
    EXPECT_TRUE(Boiler()->IsExchangeUp());
    EXPECT_TRUE(PortAnswers(15445));
    Idle();
    EXPECT_EQ(StdStr(FForm->findChild<QLabel*>("ServiceDaemonLabel")->text()),
              "The Varno Scopia daemon has stopped. You can use the program normally.");
    EXPECT_TRUE(FForm->findChild<QToolButton*>("StartServiceDaemonSpeedButton")->isEnabled());
    EXPECT_FALSE(FForm->findChild<QToolButton*>("StopServiceDaemonSpeedButton")->isEnabled());
}

// The service running at the desktop's start is killed later: the status bar's check on idle says
// so, with the file still there.
TEST_F(ServiceUsersCommandsTest, AServiceKilledWhileTheDesktopRunsShowsAsStoppedOnTheNextCheck) {
    TServiceStandIn service(FFolder.File("kivd.pid"));
    StartBus();
    UseManualClock();
    StartMainForm();
    // The first pass must show the service as running; the same label pointer is then read again
    // after the kill.
    Idle();
    auto* label = FForm->findChild<QLabel*>("ServiceDaemonLabel");
    EXPECT_EQ(StdStr(label->text()).rfind("The Varno Scopia daemon is running.", 0), 0u) << StdStr(label->text());
    service.Kill();
    ASSERT_TRUE(std::filesystem::exists(FFolder.File("kivd.pid")));
    // Idle moves the clock by one second, which makes the unit's state due for another read.
    // Nothing tells the window about the kill, so the change is found on this pass.
    Idle();
    EXPECT_EQ(StdStr(label->text()), "The Varno Scopia daemon has stopped. You can use the program normally.");
    EXPECT_TRUE(FForm->findChild<QToolButton*>("StartServiceDaemonSpeedButton")->isEnabled());
}

TEST_F(ServiceUsersCommandsTest, ClosingTheWindowDuringAHandOverWaitEndsTheRunFirst) {
    // One row for a start and one for a stop. Call is the single bus request expected, which shows
    // that closing the window sends nothing more, neither an undo nor a second try.
    struct TCase {
        bool Start;
        std::string Mode;
        std::string Countdown;
        std::string Call;
    };
    // The service never answers the wait: neither the PID file of a start nor the end of a stop comes.
    const std::vector<TCase> cases = {
        {true, "nopid", "Starting daemon (30)...", "StartUnit(\"kivd.service\", \"replace\")"},
        {false, "deny", "Stopping the daemon (30)...", "StopUnit(\"kivd.service\", \"replace\")"},
    };
    WriteAutostartDevice(FFolder);
    // The countdown stands still: only the window's going can end the wait.
    UseManualClock();
    std::unique_ptr<TServiceStandIn> service;
    for (const TCase& c : cases) {
        if (c.Start) std::filesystem::remove(FFolder.File("kivd.pid"));
        else service = std::make_unique<TServiceStandIn>(FFolder.File("kivd.pid"));
        StartBus(c.Mode);
        StartMainForm();
        if (c.Start) FForm->StartServiceDaemonSpeedButtonClick();
        else FForm->StopServiceDaemonSpeedButtonClick();
        // A loaded machine (or the sanitizer build) may take longer than the default to show it.
        ASSERT_TRUE(PumpUntil([&] { return ProgressText() == c.Countdown; }, std::chrono::seconds(60)))
            << c.Countdown;
        // The clock is frozen, so the countdown cannot expire. StopMainForm has to end the waiting
        // run itself, and 10 real seconds is the allowance for that.
        const auto closing = std::chrono::steady_clock::now();
        StopMainForm();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10)) << c.Countdown;
        // A progress window that outlived its form would still be among the top-level widgets.
        // FForm is gone here, so Progress() cannot be used for the check.
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<TProgressForm*>(widget), nullptr) << c.Countdown;
        // A wait ended by closing the window is not reported as a failure; no answer is scripted
        // for such a box.
        EXPECT_TRUE(FScript->Messages.empty()) << c.Countdown;
        EXPECT_EQ(FBus->Calls(), std::vector<std::string>{c.Call});
        // The old bus goes before StartBus makes the next one, which would otherwise be built in
        // the same folder while this one still ran.
        FBus.reset();
    }
}

// A static unit counts as not activated: the bar hides both its label and its layout, and of the
// four commands Activate alone stays enabled.
TEST_F(ServiceUsersCommandsTest, AStaticUnitOffersOnlyActivationWhichPortableModeRefuses) {
    StartBus("ok", "static");
    UseManualClock();
    StartMainForm();
    Idle();
    EXPECT_TRUE(FForm->findChild<QLabel*>("ServiceDaemonLabel")->isHidden());
    EXPECT_TRUE(FForm->findChild<QWidget*>("ServiceDaemonLayout")->isHidden());
    FForm->ServiceDaemonMenuItemClick();
    EXPECT_FALSE(Item("ServiceDaemonStartMenuItem")->isEnabled());
    EXPECT_FALSE(Item("ServiceDaemonStopMenuItem")->isEnabled());
    EXPECT_TRUE(Item("ServiceDaemonActivateMenuItem")->isEnabled());
    EXPECT_FALSE(Item("ServiceDaemonDeactivateMenuItem")->isEnabled());

    FScript->Add(Press(QMessageBox::Ok));
    Item("ServiceDaemonActivateMenuItem")->trigger();
    ASSERT_EQ(FScript->Messages.size(), 1u);
    // Just the beginning of the message is compared. The empty call list below shows that the
    // refusal comes before the bus is asked.
    EXPECT_EQ(FScript->Messages[0].rfind("The program is running in portable mode. To run the daemon in portable mode, ", 0),
              0u);
    EXPECT_TRUE(FBus->Calls().empty());

    // Portable mode is lifted for this one call, to reach the activation itself, and put back at
    // once because the paths used elsewhere in the case depend on it. The two flags in the
    // expected call are runtime = false, so the unit stays enabled after a reboot, and force =
    // true.
    TPaths::SetPortable(false);
    FForm->ServiceDaemonActivateMenuItemClick();
    TPaths::SetPortable(true);
    EXPECT_EQ(FBus->Calls(), std::vector<std::string>{"EnableUnitFiles([\"kivd.service\"], false, true)"});
    EXPECT_TRUE(Systemctl().empty());
}

TEST_F(ServiceUsersCommandsTest, WithoutTheRightNothingIsAskedOfTheService) {
    FFolder.WriteFile("varnoscopia/users.ini", UsersIni({{"admin", "a", true}, {"operator", "o", false}}));
    StartBus();
    FScript->Add([](QDialog& dialog) {
        // Index 1 is the operator, written second and without the administrator flag or a right of
        // his own.
        Child<QComboBox>(dialog, "LoginComboBox")->setCurrentIndex(1);
        Child<QLineEdit>(dialog, "PasswordEdit")->setText("o");
        Child<QPushButton>(dialog, "OKButton")->click();
        return dialog.result();
    });
    StartMainForm();
    ASSERT_NE(CurrentUser(), nullptr);
    const std::string refused = "\"Start or stop Varno Scopia service/daemon\" was not allowed for the current user!";
    for (const char* item : {"ServiceDaemonStartMenuItem", "ServiceDaemonStopMenuItem", "ServiceDaemonActivateMenuItem",
                             "ServiceDaemonDeactivateMenuItem"}) {
        FScript->Add(Press(QMessageBox::Ok));
        // trigger returns after the refusal box has been answered, so the last message already
        // belongs to this item.
        Item(item)->trigger();
        EXPECT_EQ(FScript->Messages.back(), refused) << item;
    }
    // Lets queued work run before the calls are examined; a request that was merely postponed
    // would show up now.
    Pump();
    EXPECT_EQ(Progress(), nullptr);
    EXPECT_TRUE(FBus->Calls().empty());
    EXPECT_TRUE(Systemctl().empty());
}

// --- users ----------------------------------------------------------------------------------

TEST_F(ServiceUsersCommandsTest, TheFirstUserIsAnAdministratorLoggedInAndNoPasswordLeaks) {
    const std::string password = "Tr0ub4dor&3-секрет";
    StartMainForm();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The three answers are queued in the order in which the dialogs open. Clicking Add inside the
    // first brings up the notice about the administrator and then the settings, and both are
    // finished when click returns, so the grid can be checked straight after it.
    FScript->Add([&](QDialog& users) {
        EXPECT_EQ(users.objectName(), "UserForm");
        EXPECT_EQ(StdStr(users.windowTitle()), "Users and permissions");
        Child<QToolButton>(users, "AddUserSpeedButton")->click();
        auto* grid = Child<QTableWidget>(users, "UsersAndPermissionsStringGrid");
        EXPECT_EQ(grid->rowCount(), 1);
        EXPECT_EQ(StdStr(grid->item(0, 0)->text()), "admin");
        EXPECT_EQ(StdStr(grid->item(0, 3)->text()), "Logged in, Administrator");
        EXPECT_EQ(StdStr(grid->horizontalHeaderItem(3)->text()), "Additional");
        Child<QPushButton>(users, "OKButton")->click();
        return users.result();
    });
    FScript->Add(Press(QMessageBox::Ok));
    FScript->Add([&](QDialog& settings) {
        EXPECT_EQ(StdStr(settings.windowTitle()), "User");
        auto* edit = Child<QLineEdit>(settings, "PasswordEdit");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(Child<QCheckBox>(settings, "AllPermissionsCheckBox")->isChecked());
        // The first user's full rights are ticked and locked, so the program cannot be left with
        // nobody able to manage users.
        EXPECT_FALSE(Child<QCheckBox>(settings, "AllPermissionsCheckBox")->isEnabled());
        Child<QLineEdit>(settings, "NameEdit")->setText("admin");
        edit->setText(QStr(password));
        settings.accept();
        return int(QDialog::Accepted);
    });
    FForm->UsersMenuItemClick();
    EXPECT_EQ(FScript->Messages.front(),
              "The first user created is an administrator and has full permissions to operate the program");
    ASSERT_TRUE(WaitForJournalText(Format(_RSEventUserLoggedIn(), "admin")));
    const auto& events = FForm->LastEvents();
    // The wait above has already found the login entry; the entry for the changed list still needs
    // its own check before the two positions are compared.
    const auto changed = std::find_if(events.begin(), events.end(),
                                      [](const TJournalEntry& e) { return e.Text == _RSEventUserListChanged(); });
    const auto logged = std::find_if(events.begin(), events.end(), [](const TJournalEntry& e) {
        return e.Text == Format(_RSEventUserLoggedIn(), "admin");
    });
    ASSERT_NE(changed, events.end());
    EXPECT_LT(changed - events.begin(), logged - events.begin());
    EXPECT_EQ(StdStr(FForm->windowTitle()), "Varno Scopia :: admin");
    ASSERT_NE(CurrentUser(), nullptr);
    EXPECT_TRUE(CurrentUser()->Admin);
    EXPECT_EQ(FForm->LastUser(), "admin");

    // The window is closed before the captured output is read, so that what its threads and its
    // shutdown print is searched as well.
    StopMainForm();
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(password), std::string::npos);
    const std::string users = FFolder.ReadFile("varnoscopia/users.ini");
    // Forty upper-case hexadecimal digits and then white space: the value is a digest of fixed
    // length, neither shorter nor longer, and not the password's text.
    EXPECT_TRUE(std::regex_search(users, std::regex("PasswordHash=[0-9A-F]{40}\\s")));
    struct stat st {};
    ASSERT_EQ(::stat(FFolder.File("varnoscopia/users.ini").c_str(), &st), 0);
    // Owner and group may read and write, others nothing. The mask 0777 drops the file-type bits
    // that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The search goes beyond users.ini through each regular file in the program's folder, read as
    // bytes so that binary files such as a journal are covered too.
    for (const auto& entry : fs::recursive_directory_iterator(FFolder.Path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
    }
}

TEST_F(ServiceUsersCommandsTest, AWrongPasswordShowsInRedAndTheDialogStaysOpen) {
    FFolder.WriteFile("varnoscopia/users.ini", UsersIni({{"admin", "right", true}}));
    FScript->Add([](QDialog& login) {
        EXPECT_EQ(StdStr(login.windowTitle()), "Log in");
        auto* password = Child<QLineEdit>(login, "PasswordEdit");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        auto* error = Child<QLabel>(login, "ExceptionLabel");
        // isHidden tells whether the label itself was hidden, independent of its parents, so it
        // works even if the dialog is not on the screen.
        EXPECT_TRUE(error->isHidden());
        password->setText("wrong");
        Child<QPushButton>(login, "OKButton")->click();
        EXPECT_FALSE(error->isHidden());
        EXPECT_EQ(StdStr(error->text()), "Incorrect password!");
        EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(Qt::red));
        // A refused password leaves the dialog without an Accepted result. The same dialog then
        // takes the right password, so one scripted answer is enough for both attempts.
        EXPECT_NE(login.result(), int(QDialog::Accepted));
        password->setText("right");
        Child<QPushButton>(login, "OKButton")->click();
        return login.result();
    });
    // The login dialog opens inside StartMainForm, so its answer has to be queued before this
    // call.
    StartMainForm();
    EXPECT_EQ(FScript->Pending(), 0u);
    ASSERT_NE(CurrentUser(), nullptr);
    EXPECT_EQ(StdStr(FForm->windowTitle()), "Varno Scopia :: admin");
    EXPECT_TRUE(WaitForJournalText(Format(_RSEventUserLoggedIn(), "admin")));
    // The name is read from mainform.ini while the window is still open, so it is stored at login
    // and not on closing.
    EXPECT_NE(FFolder.ReadFile("varnoscopia/mainform.ini").find("LastUser=admin"), std::string::npos);
}

TEST_F(ServiceUsersCommandsTest, ANonAdministratorCannotManageTheListButCanLogOut) {
    FFolder.WriteFile("varnoscopia/users.ini", UsersIni({{"admin", "a", true}, {"operator", "o", false}}));
    FScript->Add([](QDialog& login) {
        Child<QComboBox>(login, "LoginComboBox")->setCurrentIndex(1);
        Child<QLineEdit>(login, "PasswordEdit")->setText("o");
        Child<QPushButton>(login, "OKButton")->click();
        return login.result();
    });
    StartMainForm();
    // Read after the start and before the dialog, so the comparison at the end covers what the
    // dialog did and nothing else.
    const std::string before = FFolder.ReadFile("varnoscopia/users.ini");
    FScript->Add([this](QDialog& users) {
        Child<QTableWidget>(users, "UsersAndPermissionsStringGrid")->selectRow(0);
        for (const char* button :
             {"AddUserSpeedButton", "EditUserSpeedButton", "DeleteUserSpeedButton", "ChangePasswordSpeedButton"}) {
            // An answer is queued for the refusal box of each button. If a button opened its own
            // dialog instead, the last message would not match and the button's name would be
            // printed.
            FScript->Add(Press(QMessageBox::Ok));
            Child<QToolButton>(users, button)->click();
            EXPECT_EQ(FScript->Messages.back(), "Only administrator can manage user list!") << button;
        }
        Child<QToolButton>(users, "LogoutUserSpeedButton")->click();
        // Row 1 is the operator. The fourth column loses its login mark as soon as he logs out
        // within the dialog, but Cancel discards this, so CurrentUser is still the operator
        // afterwards.
        EXPECT_EQ(StdStr(Child<QTableWidget>(users, "UsersAndPermissionsStringGrid")->item(1, 3)->text()), "");
        Child<QPushButton>(users, "CancelButton")->click();
        return users.result();
    });
    FForm->UsersMenuItemClick();
    EXPECT_EQ(FScript->Pending(), 0u);
    ASSERT_NE(CurrentUser(), nullptr);
    EXPECT_EQ(CurrentUser()->Name, "operator");
    EXPECT_EQ(FFolder.ReadFile("varnoscopia/users.ini"), before);
}

TEST_F(ServiceUsersCommandsTest, ThePermissionsListShowsEveryRightWholeAndSavesWhatIsTicked) {
    std::vector<std::string> names;
    EditOperatorRights([&](QDialog& rights) {
        auto* grid = Child<QTableWidget>(rights, "StringGrid");
        // The columns get their real widths when the dialog is laid out, so it is shown and pumped
        // before anything is measured.
        rights.show();
        Pump();
        SaveShellScreenshot(rights, "user_permissions");
        const QFontMetrics metrics(grid->font());
        for (int r = 0; r < grid->rowCount(); ++r) {
            const QString text = grid->item(r, 1)->text();
            names.push_back(StdStr(text));
            // The name fits its column and the row is inside the visible width.
            EXPECT_LE(metrics.horizontalAdvance(text) + 6, grid->columnWidth(1)) << StdStr(text);
            EXPECT_EQ(grid->item(r, 0)->text(), QString()) << r;
            EXPECT_EQ(grid->item(r, 0)->checkState(), Qt::Unchecked) << r;
        }
        // The two columns together must fit the visible width, otherwise a name could fit its
        // column and still need scrolling sideways.
        EXPECT_LE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
        Child<QToolButton>(rights, "CheckAllSpeedButton")->click();
        for (int r = 0; r < grid->rowCount(); ++r) EXPECT_EQ(grid->item(r, 0)->checkState(), Qt::Checked) << r;
        Pump();
        SaveShellScreenshot(rights, "user_permissions_all");
        // Emits the grid's own signal in place of a mouse click, which runs the handler that
        // toggles a tick. Row 0 goes from ticked to unticked, so the expected result is every
        // right but the first.
        emit grid->cellClicked(0, 0);
        EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Unchecked);
        // Confirmed as ticked, whichever row is selected.
        grid->clearSelection();
        EXPECT_TRUE(Child<QPushButton>(rights, "OKButton")->isEnabled());
        Child<QPushButton>(rights, "OKButton")->click();
        return rights.result();
    });
    // The grid must have one row for each right the program knows; a right added without a row
    // fails here.
    ASSERT_EQ(names.size(), CUserPermissionCount);
    const TMemIniFile ini(FFolder.File("varnoscopia/users.ini"));
    EXPECT_EQ(ini.ReadString("User1", "Name", ""), "operator");
    // The default is true, so a missing key fails the check as well: the file has to say that the
    // operator does not have all rights.
    EXPECT_FALSE(ini.ReadBool("User1", "AllPermissions", true));
    for (size_t i = 0; i < CUserPermissionCount; ++i) {
        const std::string key = UserPermissionName(TUserPermission(i));
        // With false as the default, a right left out of the file fails for each index except 0,
        // the one that was unticked.
        EXPECT_EQ(ini.ReadBool("User1", key, false), i != 0) << key;
    }
}

// A keyboard user sets rights: Tab into the list, Space on a right, Down, Space, OK; the saved
// users.ini holds exactly those two.
TEST_F(ServiceUsersCommandsTest, TheKeyboardTicksRightsAndTheSavedFileMatches) {
    EditOperatorRights([](QDialog& rights) {
        // The keys below go to the window and from there to whatever has the focus, so the list
        // must have been reached by Tab first. Space then ticks row 0, Down moves to row 1 and the
        // second Space ticks that.
        EXPECT_TRUE(TabInto(rights, Child<QTableWidget>(rights, "StringGrid")));
        QTest::keyClick(rights.windowHandle(), Qt::Key_Space);
        QTest::keyClick(rights.windowHandle(), Qt::Key_Down);
        QTest::keyClick(rights.windowHandle(), Qt::Key_Space);
        Child<QPushButton>(rights, "OKButton")->click();
        return rights.result();
    });
    const TMemIniFile ini(FFolder.File("varnoscopia/users.ini"));
    EXPECT_EQ(ini.ReadString("User1", "Name", ""), "operator");
    for (size_t i = 0; i < CUserPermissionCount; ++i) {
        const std::string key = UserPermissionName(TUserPermission(i));
        // Indexes 0 and 1 must be true and the rest false, which also shows that the order of the
        // rows is the order of the rights.
        EXPECT_EQ(ini.ReadBool("User1", key, false), i < 2) << key;
    }
}

TEST_F(ServiceUsersCommandsTest, PasswordChangePromptsAreMaskedAndMismatchesRefused) {
    FFolder.WriteFile("varnoscopia/users.ini", UsersIni({{"admin", "a", true}}));
    FScript->Add([](QDialog& login) {
        Child<QLineEdit>(login, "PasswordEdit")->setText("a");
        Child<QPushButton>(login, "OKButton")->click();
        return login.result();
    });
    StartMainForm();
    // Makes an answer that types two given passwords. It captures bare pointers, which is enough
    // because the arguments are string literals and outlive the dialog.
    const auto prompt = [](const char* first, const char* second) {
        return [first, second](QDialog& dialog) {
            EXPECT_EQ(StdStr(dialog.windowTitle()), "Change password");
            auto* a = Child<QLineEdit>(dialog, "NewPasswordEdit");
            auto* b = Child<QLineEdit>(dialog, "RepeatNewPasswordEdit");
            EXPECT_EQ(a->echoMode(), QLineEdit::Password);
            EXPECT_EQ(b->echoMode(), QLineEdit::Password);
            a->setText(first);
            b->setText(second);
            dialog.accept();
            return int(QDialog::Accepted);
        };
    };
    FScript->Add([&](QDialog& users) {
        Child<QTableWidget>(users, "UsersAndPermissionsStringGrid")->selectRow(0);
        // Two answers for one click: the prompt with differing passwords and then the box that
        // refuses them. The second attempt matches and needs no box.
        FScript->Add(prompt("new1", "new2"));
        FScript->Add(Press(QMessageBox::Ok));
        Child<QToolButton>(users, "ChangePasswordSpeedButton")->click();
        EXPECT_EQ(FScript->Messages.back(), "The entered passwords do not match!");
        FScript->Add(prompt("new", "new"));
        Child<QToolButton>(users, "ChangePasswordSpeedButton")->click();
        users.accept();
        return int(QDialog::Accepted);
    });
    FForm->UsersMenuItemClick();
    // The file is searched for a hash computed here, which works because HashPassword gives the
    // same result for the same password.
    EXPECT_NE(FFolder.ReadFile("varnoscopia/users.ini").find("PasswordHash=" + TUser::HashPassword("new")),
              std::string::npos);
}

// --- configuration commands -----------------------------------------------------------------

TEST_F(ServiceUsersCommandsTest, MQTTSettingsAreSavedAndJournalledOnOKOnly) {
    int runs = 0;
    bool answer = false;
    // Replaces the settings dialog by a counter whose result the case controls: false stands for
    // Cancel, true for OK.
    MainFormRunners().ShowMQTTExporterSettings = [&](TMQTTExporter&) {
        ++runs;
        return answer;
    };
    // An entry left empty hides its item.
    const auto smtp = std::exchange(MainFormRunners().ShowSMTPSettings, nullptr);
    StartMainForm();
    FForm->RefreshConfigurationMenuItems();
    QAction* item = Item("MQTTMenuItem");
    EXPECT_TRUE(item->isVisible());
    EXPECT_FALSE(Item("SMTPMenuItem")->isVisible());
    MainFormRunners().ShowSMTPSettings = smtp;
    const std::string file = FFolder.File("varnoscopia/mqttexporter.ini");
    // The file may already exist from the start of the program. Once it is removed, its presence
    // later can only come from the accepted dialog.
    std::remove(file.c_str());
    item->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(fs::exists(file));
    answer = true;
    item->trigger();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(WaitForJournalText(_RSEventMQTTSettingsChanged()));
    // The item was triggered twice and accepted once, so one entry is expected; a second one would
    // mean that Cancel is journalled too.
    EXPECT_EQ(std::count_if(FForm->LastEvents().begin(), FForm->LastEvents().end(),
                            [](const TJournalEntry& e) { return e.Text == _RSEventMQTTSettingsChanged(); }),
              1);
}

TEST_F(ServiceUsersCommandsTest, WithoutTheNotificationRightTheFourMessagingItemsOpenNothing) {
    int runs = 0;
    auto& runners = MainFormRunners();
    // The four runners count their calls and would report OK. A count of 0 at the end shows that
    // the right is checked before any settings dialog opens.
    runners.ShowSMTPSettings = [&](TSMTPClient&) { return ++runs, true; };
    runners.ShowGSMSettings = [&](TGSMClient&) { return ++runs, true; };
    runners.ShowTelegramSettings = [&](TTelegramClient&) { return ++runs, true; };
    runners.ShowViberSettings = [&](TViberClient&) { return ++runs, true; };
    FFolder.WriteFile("varnoscopia/users.ini", UsersIni({{"admin", "a", true}, {"operator", "o", false}}));
    FScript->Add([](QDialog& login) {
        Child<QComboBox>(login, "LoginComboBox")->setCurrentIndex(1);
        Child<QLineEdit>(login, "PasswordEdit")->setText("o");
        Child<QPushButton>(login, "OKButton")->click();
        return login.result();
    });
    StartMainForm();
    for (const char* name : {"SMTPMenuItem", "GSMMenuItem", "TelegramMenuItem", "ViberMenuItem"}) {
        // The lack of the right does not hide the item. It stays visible and answers with a
        // refusal, four items giving four messages.
        EXPECT_TRUE(Item(name)->isVisible()) << name;
        FScript->Add(Press(QMessageBox::Ok));
        Item(name)->trigger();
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(FScript->Messages.size(), 4u);
    EXPECT_FALSE(Item("OPCServerMenuItem")->isVisible());
}

TEST_F(ServiceUsersCommandsTest, RecentEntriesShowAHundredNewestFirstAndViewedErrorsGo) {
    StartMainForm();
    const int64_t base = LocalMs(2024, 3, 1, 10);
    // One entry a second, with errors at 0, 50 and 100. The extra 400 ms show that fractions are
    // cut off: event 149 is at 10:02:29.400 and is printed as 10:02:29.
    for (int i = 0; i < 150; ++i) {
        TJournalEntry entry = TJournalEntry::Create(i % 50 == 0 ? TJournalEntry::TSeverity::Error
                                                                : TJournalEntry::TSeverity::Info,
                                                    Format("event %d", i));
        entry.Timestamp = base + i * 1000 + 400;
        FForm->JournalEntryAdded(entry);
    }
    std::string text;
    FScript->Add(Memo(text));
    FForm->LastEventDblClick(FForm->LastEventLabel());
    std::vector<std::string> lines;
    // Splits at line ends and drops what follows the last one, so the count is of finished lines.
    // With 150 entries the 100 newest are 149 down to 50, and event 50 ends in (!!!) because it is
    // an error.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "[01.03.2024 10:02:29] event 149");
    EXPECT_EQ(lines.back(), "[01.03.2024 10:00:50] event 50 (!!!)");

    QLabel* errors = FForm->StatusImage("JournalErrorImage");
    FScript->Add(Memo(text));
    QTest::mouseDClick(errors, Qt::LeftButton);
    // The errors are kept apart from the hundred recent entries: event 0 is listed here although
    // it is too old for the other list.
    EXPECT_EQ(text, "[01.03.2024 10:01:40] event 100 (!!!)\n[01.03.2024 10:00:50] event 50 (!!!)\n"
                    "[01.03.2024 10:00:00] event 0 (!!!)\n");
    FScript->Add(Memo(text));
    FForm->LastEventDblClick(errors);
    // Opening the list counts as viewing it, so a second opening finds it empty, and the idle pass
    // that follows hides the picture.
    EXPECT_EQ(text, "");
    TApplication::Instance().DoIdle();
    EXPECT_TRUE(errors->isHidden());
    // The backup picture has no list.
    FForm->LastEventDblClick(FForm->StatusImage("AutobackupActiveImage"));
    // No answer was scripted for the backup picture, and nothing queued may be left: each of the
    // three viewers must have opened.
    EXPECT_EQ(FScript->Pending(), 0u);
}

TEST_F(ServiceUsersCommandsTest, ReceivedDatagramsInterleaveByTimeNewestFirst) {
    StartMainForm();
    ASSERT_NE(GReceivedVarnoPassiveJSONs, nullptr);
    // The list is global, so it is emptied before the case fills it and again at the end.
    GReceivedVarnoPassiveJSONs->Clear();
    // Datagram times are in seconds, hence the division by 1000. Add takes the time of receipt in
    // milliseconds, hence the multiplication in the helper.
    const int64_t base = LocalMs(2024, 3, 1, 10) / 1000;
    const auto add = [&](const char* number, const char* ip, int64_t at) {
        TVarnoPassiveJSONDeviceData data;
        data.Timestamp = at;
        data.IP = ip;
        // This name must not turn up in the viewer, whose headings give the IP address and the
        // time; the exact comparison below would fail if it did.
        data.DeviceName = "hidden";
        data.JSON = Format("{\"timestamp\":%d}", at);
        GReceivedVarnoPassiveJSONs->Add(number, data, at * 1000);
    };
    // Two datagrams from one device with another device's between them. Sorting by device would
    // put the outer two together, whereas the expected text runs +10, +5, 0 seconds across both.
    add("10000001", "10.0.0.1", base);
    add("10000002", "10.0.0.2", base + 5);
    add("10000001", "10.0.0.1", base + 10);
    std::string text;
    FScript->Add(Memo(text));
    QTest::mouseDClick(FForm->StatusImage("VarnoPassiveJSONUDPServerImage"), Qt::LeftButton);
    EXPECT_EQ(text, Format("10.0.0.1 @ 01.03.2024 10:00:10\n{\"timestamp\":%d}\n\n"
                           "10.0.0.2 @ 01.03.2024 10:00:05\n{\"timestamp\":%d}\n\n"
                           "10.0.0.1 @ 01.03.2024 10:00:00\n{\"timestamp\":%d}\n\n",
                           base + 10, base + 5, base));
    GReceivedVarnoPassiveJSONs->Clear();
}

TEST_F(ServiceUsersCommandsTest, TheLanguageChoiceIsStoredAndTakesEffectAfterARestart) {
    StartMainForm();
    FForm->KivMenuItemClick();
    EXPECT_TRUE(Item("EnglishLanguageMenuItem")->isChecked());
    EXPECT_FALSE(Item("RussianLanguageMenuItem")->isChecked());
    // English is already in use. With the file removed, its return shows that choosing the current
    // language is stored as well.
    std::remove(LanguageConfigFile().c_str());
    FScript->Add(Press(QMessageBox::Ok));
    Item("EnglishLanguageMenuItem")->trigger();
    EXPECT_EQ(FScript->Messages.back(), "The English language will be used in the program after its restart");
    EXPECT_NE(FFolder.ReadFile("varnoscopia/language.ini").find("[LanguageManager]\nLanguage=1"), std::string::npos);
    FScript->Add(Press(QMessageBox::Ok));
    Item("RussianLanguageMenuItem")->trigger();
    // The confirmation is in the language just chosen, not in the one still used by the running
    // window.
    EXPECT_EQ(FScript->Messages.back(), "Русский язык будет использоваться в программе после её перезапуска");
    EXPECT_NE(FFolder.ReadFile("varnoscopia/language.ini").find("Language=0"), std::string::npos);
    // The tick is set anew when the menu's handler runs, and it follows the stored choice although
    // the restart has not happened yet.
    FForm->KivMenuItemClick();
    EXPECT_TRUE(Item("RussianLanguageMenuItem")->isChecked());
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

TEST_F(ServiceUsersCommandsTest, TheJournalItemOpensOneTemporaryJournalAndThenShowsIt) {
    StartMainForm();
    Item("JournalMenuItem")->trigger();
    TAttachableFrame* journal = FForm->FindNonPersistentJournalFrame();
    ASSERT_NE(journal, nullptr);
    const size_t tabs = TabCaptions().size();
    // Moves away to the first tab, so that the second use of the item has to bring the journal
    // back to the front. The unchanged number of tabs shows that it opened no second one.
    FForm->TabControl()->setCurrentIndex(0);
    Item("JournalMenuItem")->trigger();
    EXPECT_EQ(TabCaptions().size(), tabs);
    auto* tab = qobject_cast<TTabItem*>(FForm->TabControl()->currentWidget());
    ASSERT_NE(tab, nullptr);
    // The tab shown must carry the very frame found after the first use, not a new journal in its
    // place.
    EXPECT_EQ(tab->TagObject(), journal);
}

}  // namespace
}  // namespace varno::test

namespace varno::test {
namespace {

// Pictures of the dialogs and the service bar for a person to look at.
TEST_F(ServiceUsersCommandsTest, ScreenshotsOfTheDialogsAndTheServiceBar) {
    // The folder is a macro set by the build. The lambda below takes a copy of the path, shows the
    // widget and pumps before grabbing, so that the picture has its final layout.
    const std::string folder = VARNO_SHELL_SCREENSHOTS;
    fs::create_directories(folder);
    const auto shoot = [folder](QWidget& widget, const std::string& name) {
        widget.show();
        Pump();
        EXPECT_TRUE(widget.grab().save(QStr(folder + "/" + name + ".png")));
    };
    FFolder.WriteFile("varnoscopia/users.ini", UsersIni({{"admin", "a", true}, {"operator", "o", false}}));
    StartBus();
    FScript->Add([&](QDialog& login) {
        Child<QLineEdit>(login, "PasswordEdit")->setText("wrong");
        Child<QPushButton>(login, "OKButton")->click();
        // Taken after a refused password, so that the picture includes the red error line.
        shoot(login, "login");
        Child<QLineEdit>(login, "PasswordEdit")->setText("a");
        Child<QPushButton>(login, "OKButton")->click();
        return login.result();
    });
    StartMainForm();
    FForm->resize(900, 500);
    TApplication::Instance().DoIdle();
    shoot(*FForm, "main_service_bar");
    FScript->Add([&](QDialog& users) {
        shoot(users, "users");
        Child<QTableWidget>(users, "UsersAndPermissionsStringGrid")->selectRow(1);
        FScript->Add([&](QDialog& settings) {
            shoot(settings, "user_settings");
            // Both dialogs are left by rejecting them: the pictures are what is wanted, and the
            // user list stays as it was written.
            settings.reject();
            return int(QDialog::Rejected);
        });
        Child<QToolButton>(users, "EditUserSpeedButton")->click();
        users.reject();
        return int(QDialog::Rejected);
    });
    FForm->UsersMenuItemClick();
    EXPECT_EQ(FScript->Pending(), 0u);
}

}  // namespace
}  // namespace varno::test
