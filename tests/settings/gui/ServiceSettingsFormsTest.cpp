// The service settings dialogs and the broker frame with real parts: a web server listening on
// loopback, device list windows with saved devices, mosquitto brokers with a password file, and
// backup folders on disk. Nested dialogs are answered by a script.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QIcon>
#include <QTest>
#include <QVBoxLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "acquisition/AutobackupUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/MainFormRunnersUnit.h"
#include "desktop/kit/SchedulesSettingsFormUnit.h"
#include "desktop/settings/MQTTBrokerSettingsFrameUnit.h"
#include "desktop/settings/ServiceSettingsFormsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/settings/gui/ParameterDialogsTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Tells whether something accepts TCP connections on the loopback port by connecting once and
// closing the socket again. It does not tell which server answered, so callers use a port they
// have just picked as free. If no socket could be made, connect fails on the bad descriptor and
// the result is false.
bool Listening(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order. Port 17452, for example, is
    // 0x442C and must be stored as the bytes 44 2C whatever the machine's own order is.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
}

// Common ground for the service dialogs: the forms are registered before each test, and the
// windows a test has added are dropped after it.
class ServiceSettingsFormsTest : public TParameterDialogsTest {
protected:
    void SetUp() override {
        TParameterDialogsTest::SetUp();
        RegisterServiceSettingsForms();
    }
    void TearDown() override {
        // The frame registry is a singleton, so its windows would outlive the test. They go before
        // the base class is torn down, while the devices attached to them have not yet been
        // through that step.
        TApplicationFrames::GetInstance().Clear();
        TParameterDialogsTest::TearDown();
    }
};

// Checks only that each runner holds something callable after registration; the tests below call
// the dialogs directly.
TEST_F(ServiceSettingsFormsTest, TheRunnersAreFilled) {
    EXPECT_TRUE(MainFormRunners().ShowMQTTExporterSettings);
    EXPECT_TRUE(MainFormRunners().ShowWebServerSettings);
    EXPECT_TRUE(MainFormRunners().ShowTCPServerSettings);
    EXPECT_TRUE(MainFormRunners().ShowAutobackupSettings);
}

// Three dialogs in a row on one server: the first moves it to a new port, the second switches it
// off, and the third is cancelled and must change nothing.
TEST_F(ServiceSettingsFormsTest, WebServerPortRuleAndTheServerMovesToTheNewPort) {
    TWebServer server("127.0.0.1");
    server.ShouldBeActive = true;
    server.DefaultPort = FreeLoopbackPort();
    const uint16_t newPort = FreeLoopbackPort();
    Answer([newPort](QDialog& dialog) {
        EXPECT_EQ(dialog.width(), std::max(360, TitleBarWidth(dialog)));  // the title shows whole
        auto* port = Child<QSpinBox>(dialog, "PortSpinBox");
        // 17451 is refused and its neighbour 17452 is accepted, so the pair shows both sides of
        // the rule. The colours are ARGB: opaque red for a refused value, opaque black for a
        // normal one.
        port->setValue(17451);
        EXPECT_EQ(Color(dialog, "PortSpinBox"), 0xFFFF0000u);
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
        port->setValue(17452);
        EXPECT_EQ(Color(dialog, "PortSpinBox"), 0xFF000000u);
        EXPECT_TRUE(Enabled(dialog, "OKButton"));
        // An inactive server needs no port, so the box is disabled and OK stays available.
        Child<QCheckBox>(dialog, "ActiveCheckBox")->setChecked(false);
        EXPECT_FALSE(Enabled(dialog, "PortSpinBox"));
        EXPECT_TRUE(Enabled(dialog, "OKButton"));
        // Activity is switched back on before OK, otherwise the server would not be started on
        // newPort.
        Child<QCheckBox>(dialog, "ActiveCheckBox")->setChecked(true);
        port->setValue(newPort);
        Grab(dialog, "web_server_settings");
    });
    ASSERT_TRUE(ShowWebServerSettings(server));
    EXPECT_EQ(server.DefaultPort, newPort);
    EXPECT_TRUE(server.Active());
    // The event loop keeps running between attempts, so the server can finish opening its port
    // before the check gives up.
    EXPECT_TRUE(PumpUntil([&] { return Listening(newPort); }));

    Answer([](QDialog& dialog) { Child<QCheckBox>(dialog, "ActiveCheckBox")->setChecked(false); });
    ASSERT_TRUE(ShowWebServerSettings(server));
    EXPECT_FALSE(server.ShouldBeActive);
    EXPECT_FALSE(server.Active());

    // The false argument ends the dialog with Cancel, so the ticked box must not reach the server.
    Answer([](QDialog& dialog) { Child<QCheckBox>(dialog, "ActiveCheckBox")->setChecked(true); }, false);
    EXPECT_FALSE(ShowWebServerSettings(server));
    EXPECT_FALSE(server.ShouldBeActive);
}

// Adds two device list windows, the first with three devices and the second empty, so that the
// rows of the list can show both a counted and an empty window.
class TCPServerSettingsFormTest : public ServiceSettingsFormsTest {
protected:
    void SetUp() override {
        ServiceSettingsFormsTest::SetUp();
        // The registry owns the window through the unique_ptr; FWindow and FOther are plain
        // pointers that are valid until TearDown clears the registry.
        FWindow = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
        FWindow->SetCaption("Котельная");
        FOther = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
        FOther->SetCaption("Склад");
        for (const char* name : {"Котёл 1", "Котёл 2", "Котёл 3"}) {
            FDevices.push_back(AddDevice<TDeviceVarnoProtocol>(name));
            // The size is read after the push, so the numbers run from 12345671 for the first
            // device to 12345673 for the third.
            FDevices.back()->TechNumber = "1234567" + std::to_string(FDevices.size());
            FWindow->Attach(FDevices.back());
        }
    }
    // Turns the list into one string per row, the text followed by " +" when checked and " -"
    // otherwise. A partly checked row would also read " -", as only Qt::Checked counts.
    static std::vector<std::string> Items(QDialog& dialog) {
        std::vector<std::string> result;
        auto* list = Child<QListWidget>(dialog, "DevicesTreesListBox");
        for (int i = 0; i < list->count(); ++i)
            result.push_back(StdStr(list->item(i)->text()) + (list->item(i)->checkState() == Qt::Checked ? " +" : " -"));
        return result;
    }

    TDevicesTreeFrame* FWindow = nullptr;
    TDevicesTreeFrame* FOther = nullptr;
    std::vector<TDevice*> FDevices;
};

// Follows one list through four states: the whole window allowed, its three devices allowed one by
// one, nothing allowed, and the other window allowed. Only the last state may be stored.
TEST_F(TCPServerSettingsFormTest, DevicesChosenOneByOneThenTheWindowUnchecked) {
    TTCPServer server(0, "127.0.0.1");
    // Allowing a window by its GUID covers all its devices, which the row shows as "все приборы"
    // instead of a count.
    server.AllowedDevicesTrees = {FWindow->GUID()};
    Answer([this](QDialog& dialog) {
        EXPECT_EQ(Items(dialog), (std::vector<std::string>{"Котельная (все приборы) +", "Склад (0/0) -"}));
        EXPECT_FALSE(Enabled(dialog, "AccessGroupBox"));
        Child<QCheckBox>(dialog, "ActiveCheckBox")->setChecked(true);
        EXPECT_TRUE(Enabled(dialog, "AccessGroupBox"));
        // The window's devices one by one: all three.
        FScript->Add([](QDialog& rows) {
            EXPECT_EQ(rows.windowTitle(), QString::fromUtf8("Доступные приборы"));
            auto* grid = rows.findChild<QTableWidget*>();
            // The device's name and number share one cell, so the row can be recognised by either.
            EXPECT_EQ(StdStr(grid->item(0, 1)->text()), "Котёл 1 {12345671}");
            Child<QToolButton>(rows, "CheckAllSpeedButton")->click();
            rows.accept();
            return int(QDialog::Accepted);
        });
        auto* list = Child<QListWidget>(dialog, "DevicesTreesListBox");
        // The handler is called directly instead of sending mouse events. It opens the device
        // selection and waits for it, which is why the answer above is queued first.
        qobject_cast<TTCPServerSettingsForm*>(&dialog)->ItemDoubleClicked(list->item(0));
        // With all three devices ticked the row reads 3/3 and not "все приборы": the choice is now
        // a list of devices, no longer the window as a whole.
        EXPECT_EQ(Items(dialog), (std::vector<std::string>{"Котельная (3/3) +", "Склад (0/0) -"}));
        Grab(dialog, "tcp_server_settings");
        // Unticking the window drops the single devices as well, so the count falls from 3/3 to
        // 0/3.
        list->item(0)->setCheckState(Qt::Unchecked);
        Pump();
        EXPECT_EQ(Items(dialog), (std::vector<std::string>{"Котельная (0/3) -", "Склад (0/0) -"}));
        // Ticking a row allows the window as a whole, even one that has no devices yet.
        list->item(1)->setCheckState(Qt::Checked);
        Pump();
        EXPECT_EQ(Items(dialog)[1], "Склад (все приборы) +");
    });
    ASSERT_TRUE(ShowTCPServerSettings(server));
    // The three devices picked earlier must leave no trace, and FWindow's GUID, allowed at the
    // start, must be gone too.
    EXPECT_TRUE(server.AllowedDevices.empty());
    EXPECT_EQ(server.AllowedDevicesTrees, std::vector<TGUID>{FOther->GUID()});
    EXPECT_TRUE(server.ShouldBeActive);
    EXPECT_TRUE(server.Active());
    // OK has started the server, so the test stops it itself before the object goes out of scope.
    server.Deactivate();
}

// Full access must not wipe the finer choice: the two allowed devices are still stored after OK,
// ready for when full access is taken away again.
TEST_F(TCPServerSettingsFormTest, FullAccessDisablesTheListAndKeepsIt) {
    TTCPServer server(0, "127.0.0.1");
    // The first and third devices are allowed, so the window's row starts as 2/3 and checked.
    server.AllowedDevices = {FDevices[0]->GUID, FDevices[2]->GUID};
    Answer([](QDialog& dialog) {
        EXPECT_EQ(Items(dialog), (std::vector<std::string>{"Котельная (2/3) +", "Склад (0/0) -"}));
        Child<QCheckBox>(dialog, "FullAccessCheckBox")->setChecked(true);
        EXPECT_FALSE(Enabled(dialog, "DevicesTreesListBox"));
        EXPECT_EQ(Items(dialog).size(), 2u);
    });
    ASSERT_TRUE(ShowTCPServerSettings(server));
    EXPECT_TRUE(server.FullAccess);
    EXPECT_EQ(server.AllowedDevices, (std::vector<TGUID>{FDevices[0]->GUID, FDevices[2]->GUID}));
    // The dialog's active box was never ticked, so accepting it leaves the server off.
    EXPECT_FALSE(server.ShouldBeActive);
}

// OK depends on the folder only while the backup is active. The answer goes through a missing
// folder, the backup switched off, then on again, and at last a folder that exists.
TEST_F(ServiceSettingsFormsTest, AutobackupFolderRuleAndWriteBack) {
    TAutobackup autobackup;
    autobackup.Active = true;
    // This folder is never created, so the dialog opens with OK disabled; "backups" below is
    // created before the dialog needs it.
    autobackup.SaveFolder = FFolder.File("missing");
    autobackup.Count = 4;
    const std::string folder = FFolder.File("backups");
    fs::create_directories(folder);
    Answer([folder](QDialog& dialog) {
        auto& form = *qobject_cast<TAutobackupSettingsForm*>(&dialog);
        EXPECT_EQ(dialog.width(), std::max(360, TitleBarWidth(dialog)));  // the title shows whole
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
        Grab(dialog, "autobackup_settings");
        // With the backup off the missing folder no longer matters, so OK comes back while the
        // count is locked. Ticking the box again brings the refusal back, which shows that the
        // rule is judged anew on each change.
        form.ActiveCheckBox->setChecked(false);
        EXPECT_TRUE(Enabled(dialog, "OKButton"));
        EXPECT_FALSE(Enabled(dialog, "CountSpinBox"));
        form.ActiveCheckBox->setChecked(true);
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
        form.SetFolder(folder);
        EXPECT_TRUE(Enabled(dialog, "OKButton"));
        // This is the largest signed 32-bit value. Finding it unchanged in Count shows that
        // neither the spin box nor the write-back cuts it down.
        form.CountSpinBox->setValue(2147483647);
    });
    ASSERT_TRUE(ShowAutobackupSettings(autobackup));
    EXPECT_EQ(autobackup.SaveFolder, folder);
    EXPECT_EQ(autobackup.Count, 2147483647);
    EXPECT_TRUE(autobackup.Active);
}

// --- With brokers -----------------------------------------------------------------------------

class BrokerSettingsTest : public ServiceSettingsFormsTest {
protected:
    // The brokers are started once and shared by all tests of the suite. Without mosquitto the
    // pointers stay null, and SetUp reports that for each test.
    static void SetUpTestSuite() {
        if (!TMosquittoBroker::Installed()) return;
        FFirst = std::make_unique<TMosquittoBroker>();
        FFirst->Start();
        FSecond = std::make_unique<TMosquittoBroker>();
        FSecond->Start();
    }
    static void TearDownTestSuite() {
        // Resetting a null pointer does nothing, so this also holds when no broker was started.
        FFirst.reset();
        FSecond.reset();
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use FFirst
        // and FSecond without a check.
        ASSERT_TRUE(TMosquittoBroker::Installed()) << "mosquitto is needed";
        ServiceSettingsFormsTest::SetUp();
    }

    static inline std::unique_ptr<TMosquittoBroker> FFirst;
    static inline std::unique_ptr<TMosquittoBroker> FSecond;
};

// The exporter is already in use on the first broker when the dialog changes its port. One watcher
// listens on each broker, so a message shows where it really went.
TEST_F(BrokerSettingsTest, ExporterMovesToTheSecondBrokerAndPublishesOnlyThere) {
    TMQTTExporter exporter;
    exporter.Port = FFirst->AuthPort();
    exporter.Username = TMosquittoBroker::kUser;
    exporter.Password = TMosquittoBroker::kPassword;
    exporter.Acquire();
    std::vector<std::shared_ptr<TMQTTClient>> watchers;
    for (TMosquittoBroker* broker : {FFirst.get(), FSecond.get()}) {
        // The watchers use the plain port with no user or password, while the exporter logs in on
        // the port with the password file.
        watchers.push_back(TMQTTClient::Create(false, "127.0.0.1", broker->PlainPort(), false, "", "", true, nullptr));
        // The plus sign stands for exactly one topic level, so this filter matches
        // VARNO/12345678/full.
        watchers.back()->Subscribe("VARNO/+/full", 2);
    }
    // Both watchers must be connected before anything is published. A first watcher that never
    // connected would count zero messages whatever the exporter did.
    ASSERT_TRUE(WaitUntil([&] { return watchers[0]->MQTTConnected() && watchers[1]->MQTTConnected(); }, 10000));
    Answer([this](QDialog& dialog) {
        EXPECT_EQ(dialog.height(), 343);
        EXPECT_EQ(Text(dialog, "HostEdit"), "127.0.0.1");
        EXPECT_EQ(Child<QLineEdit>(dialog, "PasswordEdit")->echoMode(), QLineEdit::Password);
        Child<QSpinBox>(dialog, "PortSpinBox")->setValue(FSecond->AuthPort());
        Grab(dialog, "mqtt_exporter_settings");
    });
    ASSERT_TRUE(ShowMQTTExporterSettings(exporter));
    EXPECT_EQ(exporter.Port, FSecond->AuthPort());
    ASSERT_TRUE(exporter.Client());
    EXPECT_EQ(exporter.Client()->MQTTPort(), FSecond->AuthPort());
    // OK returns before the new connection is sure to be up, so the test waits for it before
    // publishing.
    ASSERT_TRUE(WaitUntil([&] { return exporter.Client()->MQTTConnected(); }, 10000));
    exporter.Publish("VARNO/12345678/full", "{}", 2, false);
    ASSERT_TRUE(WaitUntil([&] { return watchers[1]->PeekPublications("VARNO/+/full") > 0; }, 10000));
    // This is checked only after the message has reached the second broker; an earlier zero could
    // just mean that nothing had arrived anywhere yet.
    EXPECT_EQ(watchers[0]->PeekPublications("VARNO/+/full"), 0);
    exporter.Leave();
    for (auto& watcher : watchers) {
        watcher->Terminate();
        watcher->WaitFor();
    }
}

// The log of the test: a good connection, then a closed port; no line after the log closes.
TEST_F(BrokerSettingsTest, ConnectionTestLogsWithTheValuesShown) {
    struct TCase {
        bool Good;
        // Read only for the good connection. The failed one is recognised by the number of lines
        // in its log.
        std::string Expected;
    };
    for (const TCase& c : {TCase{true, "CONNACK"}, TCase{false, ""}}) {
        QWidget owner;
        TMQTTBrokerSettingsFrame frame(&owner);
        // In the bad case the port is free, so nobody listens there and the connection is refused.
        frame.GetSettings("127.0.0.1", c.Good ? FFirst->AuthPort() : FreeLoopbackPort(), false,
                          TMosquittoBroker::kUser, TMosquittoBroker::kPassword);
        std::string closedText;
        FScript->Add([&](QDialog& dialog) {
            auto& memo = *qobject_cast<TMemoForm*>(&dialog);
            EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Журнал соединения с MQTT-брокером"));
            // The log fills while the event loop runs. CONNACK is the broker's reply to a
            // connection request, so finding it proves an exchange with the broker; a failed
            // attempt is given until its second line has ended.
            EXPECT_TRUE(PumpUntil([&] {
                const std::string text = memo.Text();
                return c.Good ? text.find(c.Expected) != std::string::npos
                              : std::count(text.begin(), text.end(), '\n') >= 2;
            }));
            if (c.Good) Grab(dialog, "mqtt_broker_test_log");
            // Each line is "[date time] message".
            const std::string text = memo.Text();
            // The pattern takes one or two digits for the hour and an optional AM or PM, so both
            // 9:07:15 PM and 21:07:15 pass.
            EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d\d/\d\d/\d{4} \d\d?:\d\d:\d\d( [AP]M)?\] )")))
                << text;
            // The log is shown on screen, so the password used for the login must not appear in
            // it.
            EXPECT_EQ(text.find(TMosquittoBroker::kPassword), std::string::npos);
            closedText = text;
            dialog.reject();
            return int(QDialog::Rejected);
        });
        // Returns once the script has closed the log. The pump after it lets late messages arrive
        // while the frame still exists, and a non-empty closedText proves that the log dialog was
        // opened.
        frame.ConnectToBrokerButtonClick();
        Pump();
        EXPECT_FALSE(closedText.empty());
    }
}

// A broker that cannot be reached: the log says so in the program's language, after a click on
// the frame's button in its window.
TEST_F(BrokerSettingsTest, AFailedConnectionIsLoggedInTheProgramsLanguage) {
    struct TCase {
        bool English;
        std::string Expected;
        // The start of the same message in the other language; it must be absent, so a log with
        // both texts fails too.
        std::string Foreign;
    };
    const uint16_t port = FreeLoopbackPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    for (const TCase& c : {TCase{false, "Не удалось подключиться к " + address, "Cannot connect"},
                           TCase{true, "Cannot connect to " + address, "Не удалось подключиться"}}) {
        // The language is a global setting, so it is chosen before the frame is built and put back
        // to Russian after the loop for the tests that expect Russian texts.
        if (c.English) TLanguageManager::GetInstance().SetEnglishLanguage();
        else TLanguageManager::GetInstance().SetRussianLanguage();
        QWidget owner;
        // The owner is the frame's parent and deletes it, so the plain new needs no delete.
        auto* frame = new TMQTTBrokerSettingsFrame(&owner);
        (new QVBoxLayout(&owner))->addWidget(frame);
        frame->GetSettings("127.0.0.1", port, false, "", "");
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        std::string log;
        FScript->Add([&](QDialog& dialog) {
            auto& memo = *qobject_cast<TMemoForm*>(&dialog);
            EXPECT_TRUE(PumpUntil([&] { return memo.Text().find(c.Expected) != std::string::npos; })) << memo.Text();
            log = memo.Text();
            if (!c.English) Grab(dialog, "mqtt_broker_test_log_refused");
            dialog.reject();
            return int(QDialog::Rejected);
        });
        ClickThroughWindow(frame->ConnectToBrokerButton);
        Pump();
        // An empty queue shows that the click went through the window and opened the log; without
        // it the answer would still be waiting.
        EXPECT_EQ(FScript->Pending(), 0u);
        EXPECT_NE(log.find(c.Expected), std::string::npos) << log;
        EXPECT_EQ(log.find(c.Foreign), std::string::npos) << log;
    }
    TLanguageManager::GetInstance().SetRussianLanguage();
}

// Without an icon theme (or one without the icon) the show-password button is still drawn and
// still shows the password.
TEST_F(ServiceSettingsFormsTest, TheShowPasswordButtonIsSeenWithoutAnIconTheme) {
    // Icon theme and search paths belong to the whole application, so both are remembered here and
    // restored below.
    const QString theme = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    // The only search path is the test's own folder, and the theme named next does not exist
    // there, so no theme icon can be found while the frame is built.
    QIcon::setThemeSearchPaths({QString::fromStdString(FFolder.Path())});
    QIcon::setThemeName("varno-no-icons");
    QWidget owner;
    auto* frame = new TMQTTBrokerSettingsFrame(&owner);
    (new QVBoxLayout(&owner))->addWidget(frame);
    frame->GetSettings("127.0.0.1", 1883, false, "user", "secret");
    owner.resize(360, 300);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    // The frame has been built and shown without a theme by now, so the old settings can return
    // before the checks begin.
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
    QLineEdit* edit = frame->PasswordEdit;
    auto* show = frame->findChild<QAction*>("ShowPasswordAction");
    ASSERT_NE(show, nullptr);
    EXPECT_FALSE(show->icon().isNull());
    // The button's place at the edit's right end holds more than the edit's own colours.
    QToolButton* button = nullptr;
    // The line edit shows its action through a tool button of its own. That button is found by its
    // default action, as the edit may hold others.
    for (auto* b : edit->findChildren<QToolButton*>())
        if (b->defaultAction() == show) button = b;
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    const QImage shot = button->grab().toImage();
    // Counts pixels that are both dark and mostly opaque. Opaque black (grey 0, alpha 255) counts,
    // white (grey 255) does not, and neither does a transparent pixel, whose grey is also 0. More
    // than ten are required, so a few stray pixels do not pass for an icon.
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 160 && qAlpha(shot.pixel(x, y)) > 128) ++dark;
    EXPECT_GT(dark, 10) << "an empty button";
    Grab(owner, "mqtt_broker_show_password");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    ClickThroughWindow(button);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
}

}  // namespace
}  // namespace varno::test
