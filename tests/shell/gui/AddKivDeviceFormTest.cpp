// The remote-device wizard under the offscreen platform, with a test frame for the two remote
// terminal classes: the LIST of the program's own TCP server on loopback, hand-made LIST texts
// from a scripted peer, the exporter's documents on a mosquitto broker, adding one or all rows,
// and the choice of one remote device.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/StringsUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/AddDeviceFormUnit.h"
#include "desktop/main/AddKivDeviceFormUnit.h"
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/MQTTBrokerSettingsFrameUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "services/TCPServerUnit.h"
#include "shell/AddDeviceUnit.h"
#include "storage/JournalUnit.h"
#include "tests/remote/RemoteTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/sim/SMTPPeers.h"

namespace varno::test {
namespace {

// A program started without a shell; its exit code, or -1 when it outlived TimeoutMs (then killed).
extern "C" char** environ;
// Looks the program up on PATH and returns as soon as it has started, or -1 when it could not be
// started. The caller owns the process id and has to collect it with waitpid, as Run() and the
// destructor of TLoopbackBroker do.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the call. The cast is there because
    // posix_spawnp takes char* const[]; it does not write to the strings.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array has to end with a null pointer, since no count is passed along.
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}
// Polls for the exit in steps of 10 ms, so the default of 5000 gives up to 500 looks at the
// process. The result -1 also stands for a program that could not be started or was ended by a
// signal; callers here simply compare with 0.
int Run(const std::vector<std::string>& argv, int timeoutMs = 5000) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        // With WNOHANG waitpid returns 0 while the process still runs, and its id once it has
        // ended and been collected.
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // The kill above cannot be ignored by the process, so the blocking waitpid after it returns
    // and leaves no zombie behind.
    return -1;
}

// mosquitto on a free loopback port, anonymous, stopped by its own id.
class TLoopbackBroker {
public:
    // Returns once a test publish has gone through, so a caller may publish right away. A started
    // process is not enough: the listener opens some time later. The probe is not retained and so
    // leaves nothing for a later subscriber. After 500 failed tries the constructor returns all
    // the same, and the first PublishRetained() of the test then reports the trouble by returning
    // false.
    TLoopbackBroker() : Port(FreeLoopbackPort()) {
        FFolder.WriteFile("mosquitto.conf", "listener " + std::to_string(Port) + " 127.0.0.1\nallow_anonymous true\n");
        FPid = Spawn({"mosquitto", "-c", FFolder.File("mosquitto.conf")});
        // The check of FPid ends the loop at once when mosquitto could not be started, instead of
        // waiting through 500 rounds.
        for (int i = 0; i < 500 && FPid > 0; ++i) {
            if (Run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(Port), "-t", "probe", "-m", "x"}) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits for the process to end before returning. Members are destroyed after this body, so
    // FFolder with the configuration file outlives the broker that was started from it.
    ~TLoopbackBroker() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    // Retained, because the wizard subscribes long after the publish and would otherwise receive
    // nothing. With QoS 1 mosquitto_pub waits for the broker's acknowledgement, so true means the
    // broker has the document. Topic and document are separate arguments and need no quoting,
    // whatever characters the JSON holds.
    bool PublishRetained(const std::string& topic, const std::string& document) const {
        return Run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(Port), "-r", "-q", "1", "-t", topic, "-m",
                    document}) == 0;
    }
    // Declared before the folder and the process id, so it is set before the constructor body
    // writes it into the configuration.
    const uint16_t Port;

private:
    TTempFolder FFolder;
    pid_t FPid = -1;
};

// Runs Action once, from the event loop, after the first progress window has been shown: the
// user acts on what he sees, whenever a loaded machine gets it on the screen. Ready, when given,
// must hold as well; Check() tries again once it may have changed.
class TOnProgressShown : public QObject {
public:
    // The filter sits on the application object, so it sees the events of widgets that do not
    // exist yet; the progress window is created only later, inside the wizard.
    explicit TOnProgressShown(std::function<void(TProgressForm&)> action, std::function<bool()> ready = {})
        : FAction(std::move(action)), FReady(std::move(ready)) {
        QApplication::instance()->installEventFilter(this);
    }
    ~TOnProgressShown() override { QApplication::instance()->removeEventFilter(this); }
    // Queues the attempt instead of making it here. Called from the event filter, the window has
    // not handled its Show event yet, and a click at that point would come too early. As this
    // object is the context of the call, a queued attempt is dropped when the object is destroyed
    // first.
    void Check() {
        QMetaObject::invokeMethod(this, [this] { Run(); }, Qt::QueuedConnection);
    }
    // Tells the test whether the action was run, which a cancelled wait alone would not prove.
    bool Done = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only asks for an attempt and passes the event on, so the window is shown as usual.
        if (event->type() == QEvent::Show && qobject_cast<TProgressForm*>(watched)) Check();
        return QObject::eventFilter(watched, event);
    }

private:
    // Looks for the window afresh, because it may have closed since the attempt was queued. An
    // attempt that finds FReady false does nothing and costs nothing: the next Check() makes
    // another.
    void Run() {
        TProgressForm* progress = ShownProgressWindow();
        if (Done || !progress || (FReady && !FReady())) return;
        // Set before the action, which may itself run events: a second queued attempt then finds
        // Done set and does not act twice.
        Done = true;
        FAction(*progress);
    }
    std::function<void(TProgressForm&)> FAction;
    std::function<bool()> FReady;
};

// Host and port of either remote class.
class TRemoteTestFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
public:
    // The object names let tests find the fields, and the host is preset to loopback, so a test
    // has to fill in just the port.
    explicit TRemoteTestFrame(QWidget* owner) : QWidget(owner) {
        HostEdit = new QLineEdit("127.0.0.1", this);
        HostEdit->setObjectName("HostEdit");
        PortEdit = new QLineEdit(this);
        PortEdit->setObjectName("PortEdit");
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(HostEdit);
        layout->addWidget(PortEdit);
    }
    // Leaves the fields as they are: the terminal's settings are not loaded, and what the test has
    // typed stays.
    void GetSettings(const TCommunicationTerminal&) override {}
    // One frame serves both terminal classes, and the casts pick the fields to write. A terminal
    // of neither class is left untouched. A port text that is no number gives 0, since toUInt()
    // returns 0 on failure.
    void SetSettings(TCommunicationTerminal& terminal) override {
        const uint16_t port = uint16_t(PortEdit->text().toUInt());
        if (auto* tcp = dynamic_cast<TCommunicationTerminalKivEthernet*>(&terminal)) {
            tcp->Host = StdStr(HostEdit->text());
            tcp->Port = port;
            // Bounds the wait for an answer to 3 s. The broker kind below has no such line and
            // keeps its own timings.
            tcp->ReadTimeout = std::chrono::milliseconds(3000);
        }
        if (auto* mqtt = dynamic_cast<TCommunicationTerminalKivMQTT*>(&terminal)) {
            mqtt->Host = StdStr(HostEdit->text());
            mqtt->Port = port;
        }
    }
    void ApplyRestrictions(const TCommunicationTerminalClass&, const ICommunicationTerminalSettingsFrameHelper*) override {}
    void ApplyRestrictions(const TCommunicationTerminal&, const ICommunicationTerminalSettingsFrameHelper*) override {}
    void AdjustForMultiple() override {}
    // Reports no device search of its own, in keeping with the empty FindDevices() below.
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) override { return false; }
    void FindDevices(const TFoundDeviceSelectedEvent&) override {}
    void OnIdle(QObject*, bool& done) override { done = true; }
    bool ValidateSettings() override { return true; }

    QLineEdit* HostEdit;
    QLineEdit* PortEdit;
};

// Drives the wizard through answers queued on FScript: a test adds a function for the dialog it
// expects, then calls the blocking Show function, and the function runs while that dialog is open.
// The expectations sit partly inside these functions, and so tests check FScript->Pending()
// afterwards: a dialog that did not appear would otherwise skip them silently.
class AddKivDeviceFormTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        // Registered before the main form starts and before a wizard can create its frames. The
        // registration is shared by the whole process, hence the counterpart in TearDown().
        for (const TCommunicationTerminalClass* cls :
             {&TCommunicationTerminalKivEthernet::Class(), &TCommunicationTerminalKivMQTT::Class()})
            RegisterCommunicationTerminalSettingsFrame(
                *cls, [](QWidget* owner, const TCommunicationTerminalClass&) { return new TRemoteTestFrame(owner); });
        // Language 1 is English, which the captions and messages compared in these tests rely on.
        // The file has to be there before StartMainForm().
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=1\n");
        StartMainForm();
        // The devices window present after the start; the wizard is opened for it and new devices
        // land in it.
        FWindow = DevicesTreeFrames().front();
    }
    void TearDown() override {
        TMainFormTest::TearDown();
        // The program's own frames again, for the tests that run after these in this process.
        RegisterKivSettingsFrames();
    }

    // Creates a local device with the given number. With a null window it is not attached to a
    // tree. The returned pointer does not own the device, as ownership passes to GDevices.
    TServedDevice* AddDevice(const std::string& name, const std::string& techNumber, TDevicesTreeFrame* window) {
        auto created = TDevice::Create<TServedDevice>();
        // Taken before the move below, which leaves created empty.
        TServedDevice* device = created.get();
        device->Name = name;
        device->TechNumber = techNumber;
        GDevices->Append(std::move(created));
        if (window) window->Attach(device);
        return device;
    }

    static TCommunicationTerminalSettingsFrame* Frame(QDialog& dialog) {
        return dialog.findChild<TCommunicationTerminalSettingsFrame*>("CommunicationTerminalSettingsFrame");
    }
    // Null when the visible frame is not the test frame.
    static TRemoteTestFrame* Visible(QDialog& dialog) {
        return dynamic_cast<TRemoteTestFrame*>(Frame(dialog)->VisibleCommunicationTerminalSettingsFrame());
    }
    static QTableWidget* Grid(QDialog& dialog) { return dialog.findChild<QTableWidget*>("StringGrid"); }
    static QComboBox* Windows(QDialog& dialog) { return dialog.findChild<QComboBox*>("DevicesTreesComboBox"); }
    static QPushButton* Button(QDialog& dialog, const char* name) { return dialog.findChild<QPushButton*>(name); }
    // Runs an idle pass by hand first, so button states that are updated at idle reflect the
    // selection just made.
    static bool Enabled(QDialog& dialog, const char* name) {
        TApplication::Instance().DoIdle();
        return Button(dialog, name)->isEnabled();
    }
    // Reads the four columns: name, number, terminal and activity, for example "Pump", "40000002",
    // "[COM3]", "INACTIVE". The row has to exist, since the cell items are used without a check.
    static std::vector<std::string> Row(QDialog& dialog, int row) {
        std::vector<std::string> cells;
        for (int c = 0; c < 4; ++c) cells.push_back(StdStr(Grid(dialog)->item(row, c)->text()));
        return cells;
    }
    // True when the number cell has the dark golden text by which the wizard marks a number
    // already in use by a device here.
    static bool Golden(QDialog& dialog, int row) {
        return Grid(dialog)->item(row, 1)->foreground().color() == QColor(0xB8, 0x86, 0x0B);
    }
    // Points the visible frame at Port and refreshes.
    static void Refresh(QDialog& dialog, uint16_t port) {
        Visible(dialog)->PortEdit->setText(QString::number(port));
        // click() runs the connected handlers before it returns. The tests read the grid straight
        // after this call, so they depend on the fetch being finished by then.
        Button(dialog, "RefreshButton")->click();
    }
    // Counts remote devices only. A local device made by AddDevice() with the same number is
    // passed over, so null means that the wizard added nothing under it.
    TDevice* DeviceNumbered(const std::string& techNumber) {
        for (const auto& d : *GDevices)
            if (d->TechNumber == techNumber && dynamic_cast<TDeviceKivRemote*>(d.get())) return d.get();
        return nullptr;
    }

    TDevicesTreeFrame* FWindow = nullptr;
};

TEST_F(AddKivDeviceFormTest, TheProgramsOwnServerListsACalculatorAndAnInactiveDevice) {
    // The other copy's devices, served by its TCP server class on a free loopback port.
    auto* remoteWindow = dynamic_cast<TDevicesTreeFrame*>(NewForm(TMainForm::TNewForm::DevicesTree, "Remote hall"));
    ASSERT_NE(remoteWindow, nullptr);
    AddDevice("Calculator", "30000001", remoteWindow);
    AddDevice("Sleeper", "30000002", remoteWindow)->Active = false;
    // Port 0 lets the system choose a free port, so server.Port() is read later, after the
    // activation.
    TTCPServer server(0, "127.0.0.1");
    server.FullAccess = true;
    server.ShouldBeActive = true;
    server.Activate();
    ASSERT_TRUE(server.Active());
    // Captures by reference are fine here: the function runs inside ShowAddKivDeviceForm() below,
    // while the locals still exist.
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "New remote Varno Scopia devices wizard");
        EXPECT_EQ(Frame(dialog)->SelectedCommunicationTerminalClass(), &TCommunicationTerminalKivEthernet::Class());
        EXPECT_EQ(Grid(dialog)->rowCount(), 0);
        Refresh(dialog, server.Port());
        QComboBox* windows = Windows(dialog);
        std::vector<std::string> captions;
        for (int i = 0; i < windows->count(); ++i) captions.push_back(StdStr(windows->itemText(i)));
        // The server lists the windows of this same process, so the window is looked up by its
        // caption and no position or total count is assumed.
        EXPECT_NE(std::find(captions.begin(), captions.end(), "Remote hall"), captions.end());
        windows->setCurrentIndex(windows->findText("Remote hall"));
        EXPECT_EQ(Grid(dialog)->rowCount(), 2);
        EXPECT_EQ(Row(dialog, 0)[0], "Calculator");
        EXPECT_EQ(Row(dialog, 1)[3], "INACTIVE");
        // Both numbers belong to devices here already.
        EXPECT_TRUE(Golden(dialog, 0));
        Grid(dialog)->selectRow(0);
        // With both numbers in use there is nothing left to add, so neither button may be enabled,
        // even with a row selected.
        EXPECT_FALSE(Enabled(dialog, "AddOneButton"));
        EXPECT_FALSE(Enabled(dialog, "AddAllButton"));
        dialog.accept();
        return dialog.result();
    });
    ShowAddKivDeviceForm(*FWindow);
    // Proves that the wizard did open and the function above ran with its expectations.
    EXPECT_EQ(FScript->Pending(), 0u);
}

TEST_F(AddKivDeviceFormTest, HandMadeListsAreAddedOneByOneOrAll) {
    // Takes number 40000009 in advance, so that the row "Taken" below arrives as one already in
    // use.
    AddDevice("Here", "40000009", FWindow);
    TScriptedLineServer peer;
    // One answer line, as the server writes it.
    peer.Script({{0, Line(R"({"success":true,"data":[)"
                          R"({"caption":"No GUID","devices":[)"
                          R"({"name":"Boiler","techNumber":"40000001"},)"
                          R"({"name":"Pump","techNumber":"40000002","communicationTerminal":"[COM3]","inactive":true},)"
                          R"({"name":"Taken","techNumber":"40000009"},)"
                          R"({"name":"Nameless number"}]},)"
                          R"({"caption":"Also no GUID","devices":[{"name":"Fan","techNumber":"40000003"}]}]})")}});
    FScript->Add([&](QDialog& dialog) -> int {
        Refresh(dialog, peer.Port());
        // Windows without a GUID are one entry, under the first caption.
        EXPECT_EQ(Windows(dialog)->count(), 1);
        EXPECT_EQ(StdStr(Windows(dialog)->itemText(0)), "No GUID");
        // Stops here on a wrong count, because Row() and Golden() below would use cells that do
        // not exist. The dialog is closed first so that the Show call can return.
        if (Grid(dialog)->rowCount() != 4) {
            ADD_FAILURE() << Grid(dialog)->rowCount();
            dialog.reject();
            return dialog.result();
        }
        EXPECT_EQ(Row(dialog, 0), (std::vector<std::string>{"Boiler", "40000001", "???", ""}));
        EXPECT_EQ(Row(dialog, 1), (std::vector<std::string>{"Pump", "40000002", "[COM3]", "INACTIVE"}));
        EXPECT_EQ(Row(dialog, 3)[0], "Fan");
        EXPECT_TRUE(Golden(dialog, 2));
        EXPECT_FALSE(Golden(dialog, 0));
        SaveShellScreenshot(dialog, "remote_devices");
        Grid(dialog)->selectRow(2);
        EXPECT_FALSE(Enabled(dialog, "AddOneButton"));
        Grid(dialog)->selectRow(0);
        EXPECT_TRUE(Enabled(dialog, "AddOneButton"));
        // Adding a single device opens its settings dialog from within the click, so the answer
        // has to be queued before the button is pressed; afterwards it would be too late.
        FScript->Add([](QDialog& settings) {
            EXPECT_EQ(StdStr(settings.windowTitle()), "Device \"Boiler\" common settings");
            settings.accept();
            return settings.result();
        });
        Button(dialog, "AddOneButton")->click();
        // The row is marked at once, without a new refresh: its number now belongs to a device
        // here. Pump and Fan are still free, so adding all remains possible.
        EXPECT_TRUE(Golden(dialog, 0));
        EXPECT_FALSE(Enabled(dialog, "AddOneButton"));
        EXPECT_TRUE(Enabled(dialog, "AddAllButton"));
        // No answer is queued for this click: adding all is expected to create Pump and Fan
        // without opening their settings.
        Button(dialog, "AddAllButton")->click();
        EXPECT_FALSE(Enabled(dialog, "AddAllButton"));
        dialog.accept();
        return dialog.result();
    });
    ShowAddKivDeviceForm(*FWindow);
    EXPECT_EQ(FScript->Pending(), 0u);
    TDevice* boiler = DeviceNumbered("40000001");
    ASSERT_NE(boiler, nullptr);
    EXPECT_EQ(boiler->Name, "Boiler");
    EXPECT_GE(boiler->PollPeriod, 10000);
    EXPECT_TRUE(boiler->WriteStatistic);
    auto* terminal = dynamic_cast<TCommunicationTerminalKivEthernet*>(boiler->CommunicationTerminal.get());
    ASSERT_NE(terminal, nullptr);
    // The new terminal carries the remote device's number and the port the list was fetched from,
    // which together lead it to the same device on the same server.
    EXPECT_EQ(terminal->TechNumber, "40000001");
    EXPECT_EQ(terminal->Port, peer.Port());
    // The device has to be complete in three places besides the list: its configuration on disk,
    // its node in the window's tree and an entry in the journal.
    EXPECT_TRUE(std::filesystem::exists(boiler->ConfigFile()));
    EXPECT_NE(FWindow->FindNode(boiler), nullptr);
    EXPECT_TRUE(WaitForJournalText(Format(_RSEventDeviceAdded(), "Boiler", "40000001")));
    // Add all took the pump and the fan of the merged window, left the number already in use alone.
    EXPECT_NE(DeviceNumbered("40000002"), nullptr);
    EXPECT_NE(DeviceNumbered("40000003"), nullptr);
    // DeviceNumbered() skips the local device "Here", so null shows that no remote device was
    // added under the taken number.
    EXPECT_EQ(DeviceNumbered("40000009"), nullptr);
}

TEST_F(AddKivDeviceFormTest, AFailedRefreshKeepsTheListShown) {
    TScriptedLineServer peer;
    // One valid device gives the list a row to lose; the two failing refreshes below are measured
    // against it.
    peer.Script({{0, Line(R"({"success":true,"data":[{"caption":"Hall","devices":[{"name":"A","techNumber":"50000001"}]}]})")}});
    FScript->Add([&](QDialog& dialog) {
        Refresh(dialog, peer.Port());
        EXPECT_EQ(Grid(dialog)->rowCount(), 1);
        // A list that is no array of objects, then an unsuccessful answer: both reported, the rows stay.
        peer.Script({{0, Line(R"({"success":true,"data":[1]})")}});
        // Queued before the refresh, since the message box opens inside it and blocks until it is
        // answered.
        FScript->Add(Press(QMessageBox::Ok));
        Refresh(dialog, peer.Port());
        peer.Script({{0, Line(R"({"success":false,"error":"no"})")}});
        FScript->Add(Press(QMessageBox::Ok));
        Refresh(dialog, peer.Port());
        EXPECT_EQ(Grid(dialog)->rowCount(), 1);
        dialog.accept();
        return dialog.result();
    });
    ShowAddKivDeviceForm(*FWindow);
    // An ASSERT, because the two lines below index into the messages.
    ASSERT_EQ(FScript->Messages.size(), 2u);
    EXPECT_EQ(FScript->Messages[0], "Invalid remote devices list!");
    EXPECT_EQ(FScript->Messages[1], "Error getting devices list from the remote computer!");
}

TEST_F(AddKivDeviceFormTest, ASilentServerCanBeCancelledWhileTheProgramRuns) {
    TScriptedLineServer peer;
    peer.Script({}, true);
    bool queued = false;
    FScript->Add([&](QDialog& dialog) {
        // Sets the port without Refresh(), as the button is pressed further down by a click
        // through the window, once the cancelling helper is in place.
        Visible(dialog)->PortEdit->setText(QString::number(peer.Port()));
        // The main queue keeps running during the wait: once a worker's call has come through it
        // and the wait shows, the user cancels.
        TOnProgressShown cancel([](TProgressForm& progress) { ClickThroughWindow(progress.CancelButton); },
                                [&] { return queued; });
        // A call queued from a worker runs on the main thread only if that thread goes on working
        // through its queue while it waits for the server. If it did not, queued would stay false
        // and the cancel would not happen.
        TThread::CreateAnonymousThread([&] {
            TThread::Queue([&] {
                queued = true;
                cancel.Check();
            });
        });
        ClickThroughWindow(Button(dialog, "RefreshButton"));
        // Control is back here once the cancel has ended the wait, so both flags have their final
        // values.
        EXPECT_TRUE(queued);
        EXPECT_TRUE(cancel.Done);
        EXPECT_EQ(Grid(dialog)->rowCount(), 0);
        dialog.accept();
        return dialog.result();
    });
    ShowAddKivDeviceForm(*FWindow);
    // Cancelling this kind of list closes it quietly. The broker kind differs: its cancel with
    // nothing found is reported by a message, as the tests further down expect.
    EXPECT_TRUE(FScript->Messages.empty());
}

TEST_F(AddKivDeviceFormTest, TheExportersDocumentsFillTheWindowsOfTheBrokerKind) {
    // Declared before the script function, so the broker runs until the wizard has closed.
    TLoopbackBroker broker;
    const auto publish = [&](const std::string& number, const std::string& document) {
        return broker.PublishRetained("VARNO/" + number + "/full", document);
    };
    // The first two documents share devicesTreeID 5 and make up one window, "Hall". The third
    // names no window and goes under "Unknown form", and the fourth is no JSON and adds nothing.
    ASSERT_TRUE(publish("60000001", R"({"name":"Boiler","techNumber":"60000001","devicesTreeID":5,"devicesTreeName":"Hall"})"));
    ASSERT_TRUE(publish("60000002", R"({"name":"Pump","techNumber":"60000002","devicesTreeID":5,"devicesTreeName":"Hall"})"));
    ASSERT_TRUE(publish("60000003", R"({"name":"Fan","techNumber":"60000003"})"));
    ASSERT_TRUE(publish("60000004", "not json"));
    // Devices are published under eight digits: whatever else a broker holds under the filter is
    // no device, however well its document reads.
    for (const std::string number : {"abc", "1234567", "123456789", "1234567a", "", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668"})
        ASSERT_TRUE(publish(number, R"({"name":"Ghost","techNumber":")" + number + R"(","devicesTreeID":5,"devicesTreeName":"Hall"})"))
            << number;
    FScript->Add([&](QDialog& dialog) {
        QComboBox* kinds = Frame(dialog)->CommunicationTerminalComboBox;
        // Entry 1 is the broker kind and entry 0 the TCP kind, as the class check on the next line
        // and the return to 0 below show.
        kinds->setCurrentIndex(1);
        EXPECT_EQ(Frame(dialog)->SelectedCommunicationTerminalClass(), &TCommunicationTerminalKivMQTT::Class());
        Refresh(dialog, broker.Port);
        QComboBox* windows = Windows(dialog);
        std::vector<std::string> captions;
        for (int i = 0; i < windows->count(); ++i) captions.push_back(StdStr(windows->itemText(i)));
        // Sorted before comparing, so the test does not depend on the order in which the documents
        // arrive.
        std::sort(captions.begin(), captions.end());
        EXPECT_EQ(captions, (std::vector<std::string>{"Hall", "Unknown form"}));
        windows->setCurrentIndex(windows->findText("Hall"));
        EXPECT_EQ(Grid(dialog)->rowCount(), 2);
        // The TCP kind still shows what it fetched: nothing.
        kinds->setCurrentIndex(0);
        EXPECT_EQ(Grid(dialog)->rowCount(), 0);
        // Going back to the broker kind brings its two windows again without another refresh: each
        // kind keeps the list it has fetched.
        kinds->setCurrentIndex(1);
        EXPECT_EQ(Windows(dialog)->count(), 2);
        dialog.accept();
        return dialog.result();
    });
    ShowAddKivDeviceForm(*FWindow);
    EXPECT_EQ(FScript->Pending(), 0u);
}

TEST_F(AddKivDeviceFormTest, OneRemoteDeviceIsChosenFromAList) {
    // A bare array of windows, without the success and data wrapper of the server's answer used in
    // the tests above.
    const std::string json = R"([{"caption":"Hall","devices":[{"name":"Boiler","techNumber":"12345678"}]},
                                 {"caption":"Yard","devices":[{"name":"Pump","techNumber":"22222222"}]}])";
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Remote computer devices");
        auto* tree = dialog.findChild<QTreeWidget*>("TreeView");
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
        // The tree holds the devices of both windows as top-level items and hides those of the
        // window not chosen. Item 1, the pump, therefore keeps its index and appears once the
        // second window is selected.
        EXPECT_FALSE(tree->topLevelItem(0)->isHidden());
        EXPECT_TRUE(tree->topLevelItem(1)->isHidden());
        EXPECT_EQ(StdStr(tree->topLevelItem(0)->text(0)), "Boiler {12345678}");
        Windows(dialog)->setCurrentIndex(1);
        tree->setCurrentItem(tree->topLevelItem(1));
        EXPECT_TRUE(Enabled(dialog, "OKButton"));
        // The signal is emitted directly in place of mouse events. A double click confirms the
        // choice, so no separate accept() is needed and the dialog's result is already set.
        emit tree->itemDoubleClicked(tree->topLevelItem(1), 0);
        return dialog.result();
    });
    // Filled in advance, so the comparisons below prove that both were overwritten.
    std::string name = "x", number = "y";
    ASSERT_TRUE(SelectRemoteDevice(json, name, number));
    EXPECT_EQ(name, "Pump");
    EXPECT_EQ(number, "22222222");
    // Text that is no JSON still opens the dialog, with nothing to choose and OK disabled.
    FScript->Add([&](QDialog& dialog) {
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
        dialog.reject();
        return dialog.result();
    });
    EXPECT_FALSE(SelectRemoteDevice("not json", name, number));
    // name and number still held "Pump" and "22222222" from the first call. A rejected dialog has
    // to clear them, so that a caller cannot take an earlier choice for a new one.
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(number.empty());
}

}  // namespace
}  // namespace varno::test

namespace varno::test {
namespace {

// The wizard with the program's own remote-copy frames.
class AddKivDeviceRealFramesTest : public TMainFormTest {
protected:
    // Registers no frames, and so depends on the program's own being in place. That is why the
    // fixture above puts them back in its TearDown().
    void SetUp() override {
        TMainFormTest::SetUp();
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=1\n");
        StartMainForm();
    }
};

TEST_F(AddKivDeviceRealFramesTest, EnterInTheHostFieldRefreshesTheList) {
    // A network of this test alone: nothing answers there, so the refresh ends in its error. Its
    // loopback is up, for the cases that run after this one in the same process.
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no network namespace";
    FScript->Add([&](QDialog& dialog) {
        auto* tcp = dialog.findChild<TCommunicationTerminalKivEthernetSettingsFrame*>();
        EXPECT_NE(tcp, nullptr);
        // The cast gives both return statements the type int, which the deduced return type of the
        // function requires.
        if (!tcp) return int(QDialog::Rejected);
        tcp->HostEdit->setText("127.0.0.1");
        // The key goes to the host field itself, to show that Return there starts a refresh
        // without the button.
        QTest::keyClick(tcp->HostEdit, Qt::Key_Return);
        EXPECT_TRUE(PumpUntil([&] { return !FScript->Messages.empty(); }));
        dialog.reject();
        return dialog.result();
    });
    // Added after the wizard's function, because answers are used in the order in which the
    // dialogs open: the wizard first, then the message box of the failed refresh.
    FScript->Add(Press(QMessageBox::Ok));
    ShowAddKivDeviceForm(*DevicesTreeFrames().front());
    // Exactly one message: a Return that started the refresh twice would give two.
    EXPECT_EQ(FScript->Messages.size(), 1u);
    EXPECT_EQ(FScript->Pending(), 0u);
}

}  // namespace
}  // namespace varno::test

namespace varno::test {
namespace {

// A "broker" that takes the connection and never says a word: a loopback listener nobody accepts
// on (the kernel completes the handshake for it).
class TSilentBroker {
public:
    // The port in the address stays 0, so bind() takes a free one and getsockname() reads it back.
    // Port is set only after listen() has succeeded too; if a step fails it remains 0, which the
    // tests check before they go on.
    TSilentBroker() {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(FSocket, 8) != 0)
            return;
        Port = ntohs(address.sin_port);
    }
    ~TSilentBroker() {
        // Also closes a socket that was opened but could not be bound or listened on.
        if (FSocket >= 0) ::close(FSocket);
    }
    uint16_t Port = 0;

private:
    int FSocket = -1;
};

// The broker lists of both wizards with the program's own frames, in both languages: a broker
// that never answers the connection, a Cancel, and what the count says against what the list shows.
class MQTTDeviceListTest : public TMainFormTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        // Other cases of this process put stand-ins in their place.
        RegisterKivSettingsFrames();
        // The test parameter selects the language: 1 for English, 0 for Russian. It has to be
        // written before the main form starts.
        FFolder.WriteFile("varnoscopia/language.ini", std::string("[LanguageManager]\nLanguage=") +
                                                          (English() ? "1" : "0") + "\n");
        StartMainForm();
        FWindow = DevicesTreeFrames().front();
        // The client's connect time-out, short for the test; the programs keep theirs.
        FTimings = TMQTTClient::DefaultTimings();
        TMQTTClient::TTimings shorter = FTimings;
        shorter.ConnectTimeoutMs = 1000;
        shorter.ConnackTimeoutMs = 1000;
        TMQTTClient::SetDefaultTimings(shorter);
    }
    void TearDown() override {
        // A case that failed leaves no list behind.
        if (TProgressForm* progress = ShownProgressWindow()) {
            // Presses Cancel and runs events for up to 10 s until the window has closed, so that a
            // list still in progress does not reach into the teardown below or the next case.
            progress->CancelButton->click();
            PumpUntil([] { return !ShownProgressWindow(); }, std::chrono::seconds(10));
        }
        TMQTTClient::SetDefaultTimings(FTimings);
        TMainFormTest::TearDown();
    }
    static bool English() { return GetParam(); }
    // Chooses the expected text by the language of the running case, so a test states both
    // versions side by side.
    static std::string Text(const char* english, const char* russian) { return English() ? english : russian; }
    // The suffix keeps the pictures of the two language runs from overwriting each other.
    std::string Shot(const std::string& name) const { return name + (English() ? "En" : "Ru"); }

    // Presses OK of the message box after a picture of it.
    TDialogScript::TAnswer PictureAndOK(const std::string& name) {
        // The name is captured by value, as the function runs later, when the caller's argument no
        // longer exists. Answering is left to Press(), which also provides the result.
        return [name](QDialog& box) {
            SaveShellScreenshot(box, name);
            return Press(QMessageBox::Ok)(box);
        };
    }
    // The item Text of Combo chosen with the keyboard: Tab to it, Home, then Down until it shows.
    static bool ChooseWithKeys(QDialog& dialog, QComboBox* combo, const QString& text) {
        dialog.activateWindow();
        if (!combo || !QTest::qWaitForWindowActive(&dialog)) return false;
        for (int i = 0; i < 60 && QApplication::focusWidget() != combo; ++i) KeyThroughWindow(&dialog, Qt::Key_Tab);
        if (QApplication::focusWidget() != combo) return false;
        KeyThroughWindow(&dialog, Qt::Key_Home);
        // Starts from the first item, so for an item at index 2 two Down keys are sent. The bound
        // on count() ends the search when the text is not in the list.
        for (int i = 0; i < combo->count() && combo->currentText() != text; ++i) KeyThroughWindow(&dialog, Qt::Key_Down);
        return combo->currentText() == text;
    }
    // Types Text into Edit through its window, as a user does: a click, select all, the keys.
    static void TypeInto(QLineEdit* edit, const std::string& text) {
        ClickThroughWindow(edit);
        QTest::keyClick(edit->window()->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        for (const char c : text) QTest::keyClick(edit->window()->windowHandle(), c);
    }
    // The add-device wizard, interface first, on the remote copy's broker frame pointed at Port.
    static TCommunicationTerminalKivMQTTSettingsFrame* BrokerFrame(QDialog& wizard, uint16_t port) {
        TApplication::Instance().DoIdle();
        ClickThroughWindow(wizard.findChild<QPushButton*>("CommunicationTerminalFirstButton"));
        auto* frame = wizard.findChild<TCommunicationTerminalSettingsFrame*>();
        if (!ChooseWithKeys(wizard, frame->CommunicationTerminalComboBox,
                            QStr(TCommunicationTerminalKivMQTT::Class().CommunicationTerminalName())))
            return nullptr;
        auto* mqtt = dynamic_cast<TCommunicationTerminalKivMQTTSettingsFrame*>(frame->VisibleCommunicationTerminalSettingsFrame());
        if (!mqtt) return nullptr;
        TypeInto(mqtt->MQTTBrokerSettingsFrame->HostEdit, "127.0.0.1");
        // The typing goes into the spin box's inner editor. The check below confirms that the
        // typed digits have become its value.
        TypeInto(mqtt->MQTTBrokerSettingsFrame->PortSpinBox->findChild<QLineEdit*>(), std::to_string(port));
        EXPECT_EQ(mqtt->MQTTBrokerSettingsFrame->PortSpinBox->value(), port);
        return mqtt;
    }
    // The progress window's texts until Done, each change once.
    static bool WatchProgress(std::vector<std::string>& shown, const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return PumpUntil(
            [&] {
                // Recorded before done() is asked, so that done may decide by the last entry of
                // shown.
                if (TProgressForm* progress = ShownProgressWindow()) {
                    const std::string text = StdStr(progress->TextLabel->text());
                    if (shown.empty() || shown.back() != text) shown.push_back(text);
                }
                return done();
            },
            limit);
    }

    TDevicesTreeFrame* FWindow = nullptr;
    TMQTTClient::TTimings FTimings;
};

TEST_P(MQTTDeviceListTest, TheAddDeviceWizardsListGivesUpOnASilentBrokerWithAMessage) {
    TSilentBroker broker;
    ASSERT_NE(broker.Port, 0);
    FScript->Add([&](QDialog& wizard) {
        TCommunicationTerminalKivMQTTSettingsFrame* frame = BrokerFrame(wizard, broker.Port);
        EXPECT_NE(frame, nullptr);
        if (!frame) return int(QDialog::Rejected);
        // Queued before the list is started, to be ready when the message box appears.
        FScript->Add(PictureAndOK(Shot("MQTTListNoAnswer")));
        ClickThroughWindow(frame->DevicesListSpeedButton);
        // The list goes on after the click has returned, so the test runs events until the message
        // has been answered and the progress window has closed. The limit of 15 s leaves ample
        // room around the 1 s time-outs set in SetUp().
        EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressWindow(); }, std::chrono::seconds(15)));
        // A failed list must not close the wizard: the user can correct the address and try again.
        EXPECT_TRUE(wizard.isVisible());
        wizard.reject();
        return wizard.result();
    });
    // The wizard was rejected, so no device comes back.
    EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_EQ(FScript->Messages[0],
              Format(Text("The MQTT broker 127.0.0.1:%d did not answer the connection within 1 s.",
                          "MQTT-брокер 127.0.0.1:%d не ответил на подключение за 1 с."),
                     int(broker.Port)));
}

TEST_P(MQTTDeviceListTest, TheAddDeviceWizardsListCancelledBeforeTheBrokerAnswersSaysSo) {
    TSilentBroker broker;
    ASSERT_NE(broker.Port, 0);
    TMQTTClient::TTimings longer = TMQTTClient::DefaultTimings();
    // Sixty seconds, so that the connection cannot time out before the cancel and produce the
    // other message. TearDown() restores the saved timings.
    longer.ConnectTimeoutMs = longer.ConnackTimeoutMs = 60000;
    TMQTTClient::SetDefaultTimings(longer);
    FScript->Add([&](QDialog& wizard) {
        TCommunicationTerminalKivMQTTSettingsFrame* frame = BrokerFrame(wizard, broker.Port);
        EXPECT_NE(frame, nullptr);
        if (!frame) return int(QDialog::Rejected);
        ClickThroughWindow(frame->DevicesListSpeedButton);
        TProgressForm* progress = nullptr;
        // The condition also stores the window it found, which is then used for the click.
        EXPECT_TRUE(PumpUntil([&] { return (progress = ShownProgressWindow()) != nullptr; }));
        if (!progress) return int(QDialog::Rejected);
        FScript->Add(PictureAndOK(Shot("MQTTListCancelledEmpty")));
        ClickThroughWindow(progress->CancelButton);
        EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressWindow(); }));
        wizard.reject();
        return wizard.result();
    });
    EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_EQ(FScript->Messages[0],
              Format(Text("The device list of the MQTT broker 127.0.0.1:%d was cancelled; no device was found.",
                          "Получение списка приборов с MQTT-брокера 127.0.0.1:%d отменено, ни один прибор не найден."),
                     int(broker.Port)));
}

// Two devices, a document that is no JSON and one that is no device: the count and the list both
// say two, also when the user cancels once the count is there.
TEST_P(MQTTDeviceListTest, TheAddDeviceWizardsCountMatchesItsListAndACancelSaysSo) {
    TLoopbackBroker broker;
    const auto publish = [&](const std::string& number, const std::string& document) {
        return broker.PublishRetained("VARNO/" + number + "/full", document);
    };
    ASSERT_TRUE(publish("60000001", R"({"name":"Котёл","techNumber":"60000001","timestamp":1700000000000})"));
    ASSERT_TRUE(publish("60000002", R"({"name":"Насос","techNumber":"60000002","timestamp":1700000000000})"));
    ASSERT_TRUE(publish("60000003", "not json"));
    // Valid JSON, but name is a number and techNumber is missing, so it is not accepted as a
    // device.
    ASSERT_TRUE(publish("60000004", R"({"name":5})"));
    const std::string two = Text("Publishes received: 2", "Обнаружено приборов: 2");
    // Both rounds use the same broker: its retained documents are delivered again to the second
    // subscription.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to its end");
        std::vector<std::string> shown;
        std::string title;
        int rows = -1;
        FScript->Add([&](QDialog& wizard) {
            TCommunicationTerminalKivMQTTSettingsFrame* frame = BrokerFrame(wizard, broker.Port);
            EXPECT_NE(frame, nullptr);
            if (!frame) return int(QDialog::Rejected);
            // Answers the grid of found devices. It is queued from inside the wizard's function,
            // before the click that starts the list, and notes title and row count for the checks
            // after the wizard.
            FScript->Add([&](QDialog& grid) {
                title = StdStr(grid.windowTitle());
                auto* table = grid.findChild<QTableWidget*>();
                rows = table ? table->rowCount() : -1;
                if (cancel) SaveShellScreenshot(grid, Shot("MQTTListCancelledFound"));
                grid.reject();
                return grid.result();
            });
            ClickThroughWindow(frame->DevicesListSpeedButton);
            if (cancel) {
                // Waits until the count has reached two before cancelling, so the cancelled round
                // has the same devices to show as the full one.
                EXPECT_TRUE(WatchProgress(shown, [&] { return !shown.empty() && shown.back() == two; }));
                // The list may have finished by itself in the meantime, so the window is looked up
                // again and may be missing.
                if (TProgressForm* progress = ShownProgressWindow()) ClickThroughWindow(progress->CancelButton);
            }
            EXPECT_TRUE(WatchProgress(shown, [&] { return FScript->Pending() == 0 && !ShownProgressWindow(); }));
            wizard.reject();
            return wizard.result();
        });
        EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
        EXPECT_EQ(rows, 2);
        EXPECT_EQ(title, cancel ? Text("Found devices (search cancelled)", "Обнаруженные приборы (поиск отменён)")
                                : Text("Found devices", "Обнаруженные приборы"));
        // The count of two must really have been on the screen, in the full round as well.
        EXPECT_NE(std::find(shown.begin(), shown.end(), two), shown.end());
        // No count beyond what the list shows.
        for (const std::string& text : shown) EXPECT_EQ(text.find(": 3"), std::string::npos) << text;
        EXPECT_TRUE(FScript->Messages.empty());
    }
}

// The remote-device wizard's list: the same silent broker ends it with the message, a Cancel says
// it was cancelled.
TEST_P(MQTTDeviceListTest, TheRemoteDeviceWizardsListGivesUpOnASilentBrokerAndSaysCancelled) {
    TSilentBroker broker;
    ASSERT_NE(broker.Port, 0);
    // The round that times out comes first and uses the 1 s limits of the fixture. The second
    // raises them to 60 s, so that its cancel comes before the time-out.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "given up");
        if (cancel) {
            TMQTTClient::TTimings longer = TMQTTClient::DefaultTimings();
            longer.ConnectTimeoutMs = longer.ConnackTimeoutMs = 60000;
            TMQTTClient::SetDefaultTimings(longer);
        }
        // The messages of the first round would otherwise add to those of the second and upset the
        // count of one.
        FScript->Messages.clear();
        FScript->Add([&](QDialog& dialog) {
            auto* frame = dialog.findChild<TCommunicationTerminalSettingsFrame*>("CommunicationTerminalSettingsFrame");
            EXPECT_TRUE(ChooseWithKeys(dialog, frame->CommunicationTerminalComboBox,
                                       QStr(TCommunicationTerminalKivMQTT::Class().CommunicationTerminalName())));
            auto* mqtt = dynamic_cast<TCommunicationTerminalKivMQTTSettingsFrame*>(frame->VisibleCommunicationTerminalSettingsFrame());
            EXPECT_NE(mqtt, nullptr);
            if (!mqtt) return int(QDialog::Rejected);
            TypeInto(mqtt->MQTTBrokerSettingsFrame->HostEdit, "127.0.0.1");
            TypeInto(mqtt->MQTTBrokerSettingsFrame->PortSpinBox->findChild<QLineEdit*>(), std::to_string(broker.Port));
            // The user cancels once the wait shows.
            TOnProgressShown cancelling(
                [](TProgressForm& progress) { ClickThroughWindow(progress.CancelButton); }, [cancel] { return cancel; });
            FScript->Add(PictureAndOK(Shot(cancel ? "RemoteListCancelledEmpty" : "RemoteListNoAnswer")));
            ClickThroughWindow(dialog.findChild<QPushButton*>("RefreshButton"));
            // The answer has been used once the message box was closed, whether the time-out or
            // the cancel brought it up.
            EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0; }, std::chrono::seconds(15)));
            dialog.accept();
            return dialog.result();
        });
        ShowAddKivDeviceForm(*FWindow);
        ASSERT_EQ(FScript->Messages.size(), 1u);
        EXPECT_EQ(FScript->Messages[0],
                  cancel ? Format(Text("The device list of the MQTT broker 127.0.0.1:%d was cancelled; no device was found.",
                                       "Получение списка приборов с MQTT-брокера 127.0.0.1:%d отменено, ни один прибор не найден."),
                                  int(broker.Port))
                         : Format(Text("The MQTT broker 127.0.0.1:%d did not answer the connection within 1 s.",
                                       "MQTT-брокер 127.0.0.1:%d не ответил на подключение за 1 с."),
                                  int(broker.Port)));
    }
}

// Runs each case of the fixture twice, true for English and false for Russian, and names the runs
// after the language instead of an index.
INSTANTIATE_TEST_SUITE_P(Languages, MQTTDeviceListTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "English" : "Russian"; });

}  // namespace
}  // namespace varno::test
