// The remote-copy terminal frames: the number marks against the devices in use, the other
// copy's list through a scripted TCP peer on loopback, and the broker's retained device
// publications from mosquitto.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/ExceptionsUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"
#include "desktop/settings/MQTTBrokerSettingsFrameUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/settings/gui/ParameterDialogsTestSupport.h"

namespace varno::test {
namespace {

// Answers one connection with Answer (a line), or with Repeat bytes of "x" and no line end.
class TScriptedPeer {
public:
    // Sets the listener up completely before starting the thread: once the constructor returns,
    // Port() is known and a client can connect even if the thread has not reached accept yet. A
    // nonzero endless selects the stream without a line end, and answer is then ignored.
    explicit TScriptedPeer(std::string answer, size_t endless = 0) {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Value-initialised, so sin_port is 0 and bind lets the system choose a free port. That is
        // why the real number has to be read back with getsockname.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        ::listen(FListener, 1);
        // The lambda owns its copy of the answer, so the text outlives the constructor's parameter
        // while the thread runs.
        FThread = std::thread([this, answer = std::move(answer), endless] {
            const int client = ::accept(FListener, nullptr, nullptr);
            // accept also returns when the destructor shuts the listener down. That is the way out
            // for a peer nobody connected to.
            if (client < 0) return;
            // One read waits for the client's request before anything is sent. What the request
            // says is not looked at.
            char buffer[256];
            ::recv(client, buffer, sizeof buffer, 0);
            if (endless) {
                // Sent in 64 KiB chunks: an endless of 1 << 20 makes 16 sends. The loop stops
                // early once the client has closed, and MSG_NOSIGNAL turns the broken pipe into an
                // error return instead of a signal that would kill the test program.
                const std::string chunk(64 * 1024, 'x');
                for (size_t sent = 0; sent < endless; sent += chunk.size())
                    if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
            } else {
                const std::string line = answer + "\r\n";
                ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        });
    }
    // The order matters: shutting the listener down wakes a thread still blocked in accept, and
    // only then can the join return. With a client already connected, the join waits for that
    // exchange to end.
    ~TScriptedPeer() {
        ::shutdown(FListener, SHUT_RDWR);
        ::close(FListener);
        // Destroying a std::thread that is still joinable terminates the program, so the join
        // cannot be left out.
        FThread.join();
    }
    uint16_t Port() const { return FPort; }

private:
    int FListener = -1;
    uint16_t FPort = 0;
    std::thread FThread;
};

// Adds the progress form's strings to the dialog fixture, since the frames here show that form
// while they wait, and clears the device selection hook after each test.
class KivSettingsFramesTest : public TParameterDialogsTest {
protected:
    void SetUp() override {
        TParameterDialogsTest::SetUp();
        RegisterProgressFormStrings();
    }
    void TearDown() override {
        // Tests install lambdas that capture their own locals by reference. The hook outlives the
        // test body, so it must be emptied here.
        SelectRemoteDeviceProcedure() = nullptr;
        TParameterDialogsTest::TearDown();
    }
    // The error the list button raises, or "" when it succeeds.
    static std::string ListError(TCommunicationTerminalKivEthernetSettingsFrame& frame) {
        // Turns the outcome of the click into text, so a test can compare success and each failure
        // with a single EXPECT_EQ.
        try {
            frame.DevicesListSpeedButtonClick();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(KivSettingsFramesTest, EthernetNumberMarks) {
    auto* other = AddDevice<TDeviceKivRemote, TCommunicationTerminalKivEthernet>("Другой");
    auto& used = static_cast<TCommunicationTerminalKivEthernet&>(*other->CommunicationTerminal);
    used.Host = "10.0.0.5";
    used.TechNumber = "12345678";
    auto* edited = AddDevice<TDeviceKivRemote, TCommunicationTerminalKivEthernet>("Этот");
    auto& own = static_cast<TCommunicationTerminalKivEthernet&>(*edited->CommunicationTerminal);
    own.Host = "10.0.0.5";
    own.TechNumber = "87654321";
    TCommunicationTerminalRestrictions helper;

    QWidget owner;
    TCommunicationTerminalKivEthernetSettingsFrame frame(&owner);
    // What a frame holds before any settings are loaded: a fixed port field and a placeholder
    // number of eight digits.
    EXPECT_FALSE(frame.PortSpinBox->isEnabled());
    EXPECT_EQ(frame.PortSpinBox->value(), 15445);
    EXPECT_EQ(frame.RemoteTechNumberEdit->text(), "10000000");
    frame.GetSettings(own);
    // Passing the edited terminal tells the frame whose settings these are. Its number 87654321 is
    // used by no other device, so the text stays black and the hint hidden.
    frame.ApplyRestrictions(own, &helper);
    EXPECT_EQ(Color(owner, "RemoteTechNumberEdit"), 0xFF000000u);
    EXPECT_TRUE(frame.TechNumberExistsHintLabel->isHidden());
    frame.RemoteTechNumberEdit->setText("12345678");
    // The colours are opaque ARGB values: dark yellow warns of a number in use, red marks an
    // invalid one, black is normal.
    EXPECT_EQ(Color(owner, "RemoteTechNumberEdit"), 0xFFB8860Bu);
    EXPECT_FALSE(frame.TechNumberExistsHintLabel->isHidden());
    // A number already in use is only a warning, so the settings can still be accepted.
    EXPECT_TRUE(frame.ValidateSettings());
    // The same number on a different host belongs to a different remote copy, so the warning goes
    // away without touching the number.
    frame.HostEdit->setText("10.0.0.6");
    EXPECT_EQ(Color(owner, "RemoteTechNumberEdit"), 0xFF000000u);
    // Seven digits instead of eight: this is an error, and unlike the warning it blocks
    // validation.
    frame.RemoteTechNumberEdit->setText("1234567");
    EXPECT_EQ(Color(owner, "RemoteTechNumberEdit"), 0xFFFF0000u);
    EXPECT_FALSE(frame.ValidateSettings());
    frame.resize(420, frame.sizeHint().height());
    Grab(frame, "kiv_ethernet_frame");
    // Typed, only digits are taken, and no more than eight.
    QTest::keyClicks(frame.RemoteTechNumberEdit, "a-89");
    // The field held 1234567. The letter and the minus are refused, 8 fills the eighth place, and
    // 9 no longer fits.
    EXPECT_EQ(frame.RemoteTechNumberEdit->text(), "12345678");

    // Written back, and remembered for the next frame of this run.
    frame.HostEdit->setText("remote-copy");
    frame.RemoteTechNumberEdit->setText("11112222");
    // A fresh terminal, so the values found in it afterwards can only have come from SetSettings.
    TCommunicationTerminalKivEthernet written;
    frame.SetSettings(written);
    EXPECT_EQ(written.Host, "remote-copy");
    EXPECT_EQ(written.TechNumber, "11112222");
    // A new frame starts with the host last written by SetSettings, not with an empty one.
    TCommunicationTerminalKivEthernetSettingsFrame next(&owner);
    EXPECT_EQ(next.HostEdit->text(), "remote-copy");
    // With several devices edited together a single number makes no sense, so the number field and
    // the button that picks one are both hidden.
    next.AdjustForMultiple();
    EXPECT_TRUE(next.RemoteTechNumberEdit->isHidden());
    EXPECT_TRUE(next.DevicesListSpeedButton->isHidden());
}

// Drives the list button against one good answer, three bad ones and a port without a peer. Every
// failure must surface as an exception with its own message.
TEST_F(KivSettingsFramesTest, EthernetListAnswersAndFailures) {
    QWidget owner;
    TCommunicationTerminalKivEthernetSettingsFrame frame(&owner);
    frame.HostEdit->setText("127.0.0.1");
    {
        TScriptedPeer peer(R"({"success":true,"data":[{"caption":"Котельная","devices":[{"name":"Котёл","techNumber":"12345678"}]}]})");
        // setValue works although the field is disabled for the user. Each peer has its own port,
        // so this is repeated for each of them.
        frame.PortSpinBox->setValue(peer.Port());
        std::string handed;
        // Plays the user's choice: it receives the peer's JSON and fills in the name and number of
        // the chosen device. Returning true accepts the choice, after which the frame must show
        // the number and keep the name.
        SelectRemoteDeviceProcedure() = [&](const std::string& json, std::string& name, std::string& number) {
            handed = json;
            name = "Котёл";
            number = "12345678";
            return true;
        };
        EXPECT_EQ(ListError(frame), "");
        EXPECT_NE(handed.find("Котельная"), std::string::npos);
        EXPECT_EQ(frame.RemoteTechNumberEdit->text(), "12345678");
        EXPECT_EQ(frame.FDeviceName, "Котёл");
    }
    // A refusal reported by the other copy, valid JSON of the wrong shape, and brackets nested
    // 100000 deep. The last must end in the ordinary JSON error rather than exhaust the stack. Its
    // line is 200000 characters long and still has to get past the line length limit to reach the
    // parser.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"success":false,"data":[]})", "Ошибка получения списка приборов удалённого компьютера!"},
        {"[1]", "Некорректный JSON!"},
        {std::string(100000, '[') + std::string(100000, ']'), "Некорректный JSON!"},
    };
    for (const auto& [answer, message] : cases) {
        TScriptedPeer peer(answer);
        frame.PortSpinBox->setValue(peer.Port());
        // The failure message carries only the first 30 characters, because one answer is 200000
        // characters long.
        EXPECT_EQ(ListError(frame), message) << answer.substr(0, 30);
    }
    // Nothing listens on this port, so the failure comes from the connection and not from the
    // answer.
    frame.PortSpinBox->setValue(FreeLoopbackPort());
    EXPECT_EQ(ListError(frame), "Ошибка связи с удалённым компьютером!");
}

TEST_F(KivSettingsFramesTest, EthernetListRefusesAnEndlessLine) {
    // 1048576 bytes without a line end against a limit of 65536: the reader must give up at its
    // limit instead of collecting sixteen times as much.
    TScriptedPeer peer("", size_t(1) << 20);
    TCommunicationTerminalKivEthernet settings;
    settings.Host = "127.0.0.1";
    settings.Port = peer.Port();
    settings.MaxLineLength = 64 * 1024;
    try {
        RetrieveDevicesListJSONString(settings);
        // Reached only if the call returns normally. ADD_FAILURE records the failure and goes on.
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Ошибка связи с удалённым компьютером!");
    }
}

TEST_F(KivSettingsFramesTest, EthernetListCancelledEndsSilentlyBeforeTheTimeOut) {
    // A listener that never accepts: the connection opens and no answer ever comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The system completes the handshake from the listen backlog, so the client sees an open
    // connection although accept is not called until the end of the test.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_EQ(::listen(listener, 1), 0);
    TCommunicationTerminalKivEthernet settings;
    settings.Host = "127.0.0.1";
    settings.Port = ntohs(address.sin_port);
    // Starts as "-" so that an empty label read from the form differs from a form that was never
    // found.
    std::string caption = "-", label = "-";
    // Scheduled before the request, because the call below blocks this function. The timer fires
    // in the event loop that runs while the progress form is up.
    QTimer::singleShot(200, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<TProgressForm*>(w)) {
                caption = StdStr(progress->windowTitle());
                label = StdStr(progress->TextLabel->text());
                progress->CancelButton->click();
            }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(RetrieveDevicesListJSONString(settings), EAbort);
    // Well under five seconds proves that the cancel, not a time-out, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(caption, "127.0.0.1");
    EXPECT_EQ(label, "");
    // The cancelled request goes on alone until its exchange ends: end it here and wait for its
    // socket to close, so it is over before the test program is.
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    ::shutdown(connection, SHUT_WR);
    pollfd wait{connection, POLLIN, 0};
    char buffer[256];
    bool closed = false;
    // Up to 100 rounds of 100 ms, about ten seconds. The first reads may return the request's own
    // bytes; only a result of zero or less means the other end has closed.
    for (int i = 0; i < 100 && !closed && ::poll(&wait, 1, 100) >= 0; ++i)
        if (wait.revents & (POLLIN | POLLHUP)) closed = ::read(connection, buffer, sizeof buffer) <= 0;
    EXPECT_TRUE(closed);
    // The socket closing does not yet mean that the worker thread has finished, so that is waited
    // for separately.
    EXPECT_TRUE(WaitForBehindProgressWorkers(5000));
    ::close(connection);
    ::close(listener);
}

// Publishes three documents, disconnects, and lets the frame collect what the broker kept. Two are
// collected and one becomes a row in the list.
TEST_F(KivSettingsFramesTest, BrokerDevicesFromRetainedPublications) {
    ASSERT_TRUE(TMosquittoBroker::Installed()) << "mosquitto is needed";
    TMosquittoBroker broker;
    broker.Start();
    {
        // The publisher lives only in this block. It is gone before the frame subscribes, so what
        // the frame receives can only be retained messages.
        auto publisher = TMQTTClient::Create(false, "127.0.0.1", broker.AuthPort(), false, TMosquittoBroker::kUser,
                                             TMosquittoBroker::kPassword, true, nullptr);
        publisher->Publish("VARNO/12345678/full",
                           StringToUTF8Bytes(R"({"name":"Котёл","techNumber":"12345678","timestamp":1700000000000})"),
                           1, true);
        publisher->Publish("VARNO/1234/full",
                           StringToUTF8Bytes(R"({"name":"Чужой","techNumber":"1234","timestamp":1700000000000})"), 1,
                           true);
        publisher->Publish("VARNO/87654321/full", StringToUTF8Bytes(R"({"name":5})"), 1, true);
        ASSERT_TRUE(WaitUntil([&] { return publisher->MQTTConnected(); }, 10000));
        // A pause of 0.3 seconds lets the publications go out before the client is terminated.
        ASSERT_TRUE(RunProgram({"sleep", "0.3"}, 2000).ExitCode == 0);
        publisher->Terminate();
        publisher->WaitFor();
    }
    QWidget owner;
    TCommunicationTerminalKivMQTTSettingsFrame frame(&owner);
    frame.MQTTBrokerSettingsFrame->GetSettings("127.0.0.1", broker.AuthPort(), false, TMosquittoBroker::kUser,
                                               TMosquittoBroker::kPassword);
    std::vector<std::string> texts;
    bool done = false;
    // Successive texts of the progress label, sampled each time the wait below checks its
    // condition. Repeats in a row are stored once.
    std::vector<std::string> shown;
    frame.RetrieveDevicesJSONStrings([&](const std::vector<std::string>& collected, bool) {
        texts = collected;
        done = true;
    });
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<TProgressForm*>(w)) {
                    const std::string text = StdStr(progress->TextLabel->text());
                    if (shown.empty() || shown.back() != text) shown.push_back(text);
                }
            return done;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Подписка и получение списка приборов на брокере..."), shown.end());
    // The count is of the devices the list will show: the document without a number is none.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Обнаружено приборов: 1"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "Обнаружено приборов: 2"), shown.end());

    // Queued before DevicesRetrieved, which opens the dialog this answers. The single row is the
    // device with a valid number.
    FScript->Add([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Обнаруженные приборы"));
        auto* grid = dialog.findChild<QTableWidget*>();
        EXPECT_EQ(grid ? grid->rowCount() : 0, 1);
        if (grid) grid->selectRow(0);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    frame.DevicesRetrieved(texts);
    EXPECT_EQ(frame.TechNumberEdit->text(), "12345678");
    EXPECT_EQ(frame.FDeviceName, "Котёл");
    // Choosing a device fills the number, and the topic filter is rebuilt from it.
    EXPECT_EQ(frame.TopicFilterEdit->text(), "VARNO/12345678/full");
}

// The same number counts as taken only when the whole broker connection matches. The test changes
// just the password to show that host and user name alone do not decide it.
TEST_F(KivSettingsFramesTest, BrokerNumberMarksKeyedByTheWholeConnection) {
    auto* other = AddDevice<TDeviceKivRemote, TCommunicationTerminalKivMQTT>("Другой");
    auto& used = static_cast<TCommunicationTerminalKivMQTT&>(*other->CommunicationTerminal);
    used.Host = "broker";
    used.Username = "u";
    used.Password = "p";
    used.TechNumber = "12345678";
    TCommunicationTerminalRestrictions helper;
    QWidget owner;
    TCommunicationTerminalKivMQTTSettingsFrame frame(&owner);
    frame.GetSettings(used);
    // Passing the class instead of a terminal means there is no own device to leave out, so the
    // number loaded from the other device is found in use.
    frame.ApplyRestrictions(TCommunicationTerminalKivMQTT::Class(), &helper);
    EXPECT_EQ(Color(owner, "TechNumberEdit"), 0xFFB8860Bu);
    EXPECT_TRUE(frame.ValidateSettings());
    // Now that terminal is itself the one being edited, so its number does not clash with itself.
    frame.ApplyRestrictions(used, &helper);
    EXPECT_EQ(Color(owner, "TechNumberEdit"), 0xFF000000u);
    // Brings the warning back first, so the black colour after the password change is a real
    // change.
    frame.ApplyRestrictions(TCommunicationTerminalKivMQTT::Class(), &helper);
    frame.MQTTBrokerSettingsFrame->PasswordEdit->setText("q");
    EXPECT_EQ(Color(owner, "TechNumberEdit"), 0xFF000000u);
    frame.TechNumberEdit->setText("1234567");
    EXPECT_EQ(Color(owner, "TechNumberEdit"), 0xFFFF0000u);
    frame.resize(420, frame.sizeHint().height());
    Grab(frame, "kiv_mqtt_frame");
    EXPECT_FALSE(frame.ValidateSettings());
    // The filter follows the number field even while the number is invalid.
    EXPECT_EQ(frame.TopicFilterEdit->text(), "VARNO/1234567/full");
    frame.AdjustForMultiple();
    // For several devices the number gives way to +, the MQTT wildcard for exactly one topic
    // level.
    EXPECT_EQ(frame.TopicFilterEdit->text(), "VARNO/+/full");
    EXPECT_TRUE(frame.TechNumberLayout->isHidden());
}

}  // namespace
}  // namespace varno::test
