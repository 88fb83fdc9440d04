// The remote-copy MQTT terminal: its settings and topic, the SUBSCRIBE it sends (byte-exact on a
// scripted broker), and the documents it hands over from a real mosquitto broker on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "core/ExceptionsUnit.h"
#include "exchange/mqtt/MQTTPacketUnit.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/remote/RemoteTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Publishes Payload to Topic through mosquitto_pub.
bool Publish(uint16_t port, const std::string& topic, const std::string& payload, bool retain) {
    std::vector<std::string> argv{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1",
                                  "-t",            topic, "-m", payload};
    // A retained message is stored by the broker and given to later subscribers too. Without the
    // flag it reaches only those subscribed at that moment.
    if (retain) argv.push_back("-r");
    // At QoS 1 the program waits for the broker's acknowledgement, so exit code 0 means the broker
    // has taken the message.
    return RunProgram(argv, 5000).ExitCode == 0;
}

TEST(KivMQTTTerminalSettingsTest, TopicDefaultsAndName) {
    RegisterRemoteTestUnits();
    TCommunicationTerminalKivMQTT terminal;
    EXPECT_EQ(terminal.Port, 1883);
    EXPECT_FALSE(terminal.UseSSL);
    EXPECT_EQ(terminal.AcquireDateTime(), 0);
    EXPECT_EQ(terminal.FirstDocumentTimeout, 3000ms);
    // An empty device number leaves an empty topic level and is not refused here.
    EXPECT_EQ(terminal.DeviceTopic(), "VARNO//full");
    terminal.TechNumber = "12345678";
    EXPECT_EQ(terminal.DeviceTopic(), "VARNO/12345678/full");
    // The name is looked up at each call in the language set on the shared manager, so it changes
    // without a new terminal. Russian stays set after this test.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(TCommunicationTerminalKivMQTT::CommunicationTerminalName(), "MQTT-broker 3.1.1 (TCP/IP)");
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(TCommunicationTerminalKivMQTT::CommunicationTerminalName(), "MQTT-брокер 3.1.1 (TCP/IP)");
}

TEST(KivMQTTTerminalSettingsTest, SixKeysInOrderRoundTrip) {
    RegisterRemoteTestUnits();
    TTempFolder folder;
    const std::string file = folder.File("device.ini");
    TCommunicationTerminalKivMQTT terminal;
    terminal.Host = "broker.local";
    terminal.Port = 8883;
    terminal.UseSSL = true;
    terminal.Username = "kiv";
    // The value holds = and ;, which have a meaning of their own in INI files, and must still come
    // back unchanged.
    terminal.Password = "p=ss;word";
    terminal.TechNumber = "00000042";
    terminal.Save(file, "CommunicationTerminal");
    const std::string text = folder.ReadFile("device.ini");
    // Each entry is the position of one key in the saved text, listed in the order required. The
    // password is searched by key only; its value is checked after loading.
    const size_t order[] = {text.find("Terminal=TCommunicationTerminalKivMQTT"), text.find("Host=broker.local"),
                            text.find("Port=8883"),       text.find("UseSSL=1"),
                            text.find("Username=kiv"),    text.find("Password="),
                            text.find("TechNumber=00000042")};
    for (size_t i = 0; i < std::size(order); ++i) {
        // A missing key has to stop the test first: npos is the largest value, so it would pass
        // the order check as a late position.
        ASSERT_NE(order[i], std::string::npos) << i << "\n" << text;
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]) << i;
        }
    }
    auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(file, "CommunicationTerminal");
    auto* mqtt = dynamic_cast<TCommunicationTerminalKivMQTT*>(loaded.get());
    ASSERT_NE(mqtt, nullptr);
    EXPECT_EQ(mqtt->Host, "broker.local");
    EXPECT_EQ(mqtt->Port, 8883);
    EXPECT_TRUE(mqtt->UseSSL);
    EXPECT_EQ(mqtt->Username, "kiv");
    EXPECT_EQ(mqtt->Password, "p=ss;word");
    EXPECT_EQ(mqtt->TechNumber, "00000042");
}

// A broker with a private certificate authority: the optional CAFile key, kept only when set, and
// trusted by the TLS connection like the exporter's.
TEST(KivMQTTTerminalSettingsTest, OptionalCAFileIsKeptAndTrusted) {
    RegisterRemoteTestUnits();
    TTempFolder folder;
    const std::string file = folder.File("device.ini");
    TCommunicationTerminalKivMQTT terminal;
    terminal.Host = "127.0.0.1";
    // Connect must not need a broker here: the test looks only at what it sets up, and does not
    // wait for a link.
    terminal.Port = 1;
    terminal.TechNumber = "00000042";
    terminal.Save(file, "CommunicationTerminal");
    // An empty CAFile writes no key at all, so files saved without one keep their six keys.
    EXPECT_EQ(folder.ReadFile("device.ini").find("CAFile"), std::string::npos);
    terminal.UseSSL = true;
    terminal.CAFile = folder.File("ca.pem");
    terminal.Save(file, "CommunicationTerminal");
    auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(file, "CommunicationTerminal");
    auto* mqtt = dynamic_cast<TCommunicationTerminalKivMQTT*>(loaded.get());
    ASSERT_NE(mqtt, nullptr);
    EXPECT_EQ(mqtt->CAFile, folder.File("ca.pem"));
    // The authority file is a static setting of TMQTTClient, shared by the whole process. It is
    // put back at the end, or later tests would use a path in a folder that is gone.
    const std::string saved = TMQTTClient::TLSCAFile();
    mqtt->Connect();
    EXPECT_EQ(TMQTTClient::TLSCAFile(), folder.File("ca.pem"));
    mqtt->Disconnect();
    TMQTTClient::SetTLSCAFile(saved);
}

// Without a client there is nothing to wait for, so the first-document time of 3000 ms must not
// apply. The stale text is cleared all the same.
TEST(KivMQTTTerminalSettingsTest, RetrieveWithoutConnectFailsAtOnce) {
    TCommunicationTerminalKivMQTT terminal;
    const auto started = std::chrono::steady_clock::now();
    std::string json = "stale";
    EXPECT_FALSE(terminal.Retrieve(json));
    EXPECT_EQ(json, "");
    EXPECT_LT(ElapsedMs(started), 50);
}

TEST(KivMQTTTerminalScriptedTest, SubscribesToTheDeviceTopicWithQoS2) {
    TFakeBroker broker;
    TCommunicationTerminalKivMQTT terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = broker.Port();
    terminal.TechNumber = "12345678";
    // Connect must return before the handshake is done: the same thread plays the broker below and
    // could not answer if Connect waited for it.
    terminal.Connect();
    ASSERT_TRUE(broker.Accept(3000));
    const TBytes connect = broker.ReadPacket(3000);
    ASSERT_FALSE(connect.empty());
    // 0x10 is the first byte of an MQTT CONNECT packet.
    EXPECT_EQ(connect[0], 0x10);
    // CONNACK with two bytes to follow: no stored session, and return code 0 for accepted. The
    // terminal's SUBSCRIBE is read only after this.
    broker.Send({0x20, 0x02, 0x00, 0x00});
    const TBytes subscribe = broker.ReadPacket(3000);
    ASSERT_GE(subscribe.size(), 2u);
    // Packet type 8, SUBSCRIBE, with the flag bits 0010 that MQTT 3.1.1 demands.
    EXPECT_EQ(subscribe[0], 0x82);
    const std::string topic = "VARNO/12345678/full";
    // The topic length in two bytes, high byte first: the 19 characters of this topic give 0x00
    // 0x13. The topic and the requested QoS 2 follow.
    TBytes tail{uint8_t(topic.size() >> 8), uint8_t(topic.size())};
    tail.insert(tail.end(), topic.begin(), topic.end());
    tail.push_back(0x02);
    ASSERT_GE(subscribe.size(), tail.size());
    // Only the end of the packet is compared, so the test does not depend on the packet
    // identifier. The size check before it keeps the iterator within the packet.
    EXPECT_EQ(TBytes(subscribe.end() - long(tail.size()), subscribe.end()), tail);
    EXPECT_GT(terminal.AcquireDateTime(), 0);
    terminal.Disconnect();
    // Disconnect lets go of the client and sets the time back to 0, the state before Connect.
    EXPECT_EQ(terminal.MQTTClient(), nullptr);
    EXPECT_EQ(terminal.AcquireDateTime(), 0);
}

// One real broker serves all tests of the suite, and a fresh device number keeps their topics
// apart. Tests take a terminal from NewTerminal, adjust it and connect it themselves.
class KivMQTTTerminalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A failed assertion leaves this method before the broker is made. SetUp then finds a null
        // pointer and fails each test instead of using it.
        ASSERT_TRUE(TMosquittoBroker::Installed()) << "mosquitto is needed: apt-get install mosquitto mosquitto-clients";
        broker = std::make_unique<TMosquittoBroker>();
    }
    static void TearDownTestSuite() { broker.reset(); }
    void SetUp() override {
        RegisterRemoteTestUnits();
        if (!broker) GTEST_FAIL() << "no broker";
        // A topic of its own, so that no test sees another's retained document.
        static int counter = 0;
        // The counter separates tests within a run, and the clock value makes a clash with another
        // run unlikely.
        FTechNumber = "T" + std::to_string(++counter) + "-" + std::to_string(SteadyNowMs());
    }
    // Returns a terminal that is not yet connected, so a test can still change its number or
    // timeout. Terminals made here have equal connection settings and so share one client.
    std::unique_ptr<TCommunicationTerminalKivMQTT> NewTerminal() {
        auto terminal = std::make_unique<TCommunicationTerminalKivMQTT>();
        terminal->Host = "127.0.0.1";
        terminal->Port = broker->PlainPort();
        terminal->TechNumber = FTechNumber;
        terminal->FirstDocumentTimeout = 2000ms;
        return terminal;
    }
    std::string Topic() const { return "VARNO/" + FTechNumber + "/full"; }

    static inline std::unique_ptr<TMosquittoBroker> broker;
    std::string FTechNumber;
};

TEST_F(KivMQTTTerminalTest, RetainedDocumentIsTheFirstRetrieve) {
    // Published before the terminal exists, so only the broker's stored copy can deliver it.
    // Retrieve waits for it up to FirstDocumentTimeout.
    ASSERT_TRUE(Publish(broker->PlainPort(), Topic(), "{\"timestamp\":1,\"name\":\"Котёл\"}", true));
    auto terminal = NewTerminal();
    terminal->Connect();
    std::string json;
    EXPECT_TRUE(terminal->Retrieve(json));
    EXPECT_EQ(json, "{\"timestamp\":1,\"name\":\"Котёл\"}");
    terminal->Disconnect();
}

TEST_F(KivMQTTTerminalTest, NewestOfSeveralDocumentsThenNothing) {
    auto terminal = NewTerminal();
    terminal->FirstDocumentTimeout = 300ms;
    terminal->Connect();
    ASSERT_TRUE(WaitUntil([&] { return terminal->MQTTClient()->MQTTConnected(); }, 5000));
    // Past the first-document time, so that the polls below do not wait.
    std::string json;
    EXPECT_FALSE(terminal->Retrieve(json));
    // These are not retained, so they arrive only because the terminal has subscribed by now.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(Publish(broker->PlainPort(), Topic(), "{\"n\":" + std::to_string(i) + "}", false));
    // Peeking counts the waiting documents without taking them. All three must be there first, or
    // Retrieve could return an earlier one as the newest.
    ASSERT_TRUE(WaitUntil([&] { return terminal->MQTTClient()->PeekPublications(Topic()) == 3; }, 5000));
    EXPECT_TRUE(terminal->Retrieve(json));
    EXPECT_EQ(json, "{\"n\":3}");
    const auto started = std::chrono::steady_clock::now();
    // The first call returned document 3 and also dropped 1 and 2, so nothing is left.
    EXPECT_FALSE(terminal->Retrieve(json));
    EXPECT_EQ(json, "");
    // Below the 300 ms of the first-document time, which shows that this poll did not wait again.
    EXPECT_LT(ElapsedMs(started), 250);
    terminal->Disconnect();
}

// The counterpart of the test above: directly after Connect an empty queue does not yet mean no
// document, so Retrieve waits. The limits lie loosely around the 400 ms set here.
TEST_F(KivMQTTTerminalTest, RetrieveRightAfterConnectWaitsTheFirstDocumentTime) {
    auto terminal = NewTerminal();
    terminal->FirstDocumentTimeout = 400ms;
    terminal->Connect();
    const auto started = std::chrono::steady_clock::now();
    std::string json;
    EXPECT_FALSE(terminal->Retrieve(json));
    EXPECT_GE(ElapsedMs(started), 250);
    EXPECT_LT(ElapsedMs(started), 1500);
    terminal->Disconnect();
}

TEST_F(KivMQTTTerminalTest, ColdStartRetrieveReadsTheRetainedDocumentAndGivesItsUseBack) {
    ASSERT_TRUE(Publish(broker->PlainPort(), Topic(), "{\"structure\":true}", true));
    auto terminal = NewTerminal();
    std::string json;
    // Needs no Connect before it: the call connects, waits for the document and disconnects on its
    // own, which is why the client is null afterwards.
    EXPECT_TRUE(terminal->ColdStartRetrieve(json));
    EXPECT_EQ(json, "{\"structure\":true}");
    EXPECT_EQ(terminal->MQTTClient(), nullptr);
    // The key under which the shared client is registered. It must match the terminal's settings,
    // or Find would return null whatever had happened and the check would prove nothing.
    const std::string fingerprint = TMQTTClient::MQTTFingerprint("127.0.0.1", broker->PlainPort(), false, "", "", true);
    EXPECT_TRUE(WaitUntil([&] { return GMQTTClients().Find(fingerprint) == nullptr; }, 3000));
}

// The wait applies in full here too, as the call makes its own connection and cannot know sooner
// that nothing is retained.
TEST_F(KivMQTTTerminalTest, ColdStartRetrieveWithNothingRetainedFailsAfterTheWait) {
    auto terminal = NewTerminal();
    terminal->FirstDocumentTimeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    std::string json;
    EXPECT_FALSE(terminal->ColdStartRetrieve(json));
    EXPECT_GE(ElapsedMs(started), 250);
}

TEST_F(KivMQTTTerminalTest, TwoTerminalsShareOneClientAndOneKeepsReceiving) {
    auto first = NewTerminal();
    auto second = NewTerminal();
    second->TechNumber = FTechNumber + "b";
    first->Connect();
    second->Connect();
    // The device number is not part of what identifies a connection, so terminals for different
    // devices at one broker share a client.
    ASSERT_EQ(first->MQTTClient(), second->MQTTClient());
    auto client = first->MQTTClient();
    // Counts the connected terminals only; the copy held by the test is not included.
    EXPECT_EQ(client->UseCount(), 2);
    first->Disconnect();
    // One Disconnect gives back one use. The client has to stay connected for the other terminal,
    // which the rest of the test proves.
    EXPECT_EQ(client->UseCount(), 1);
    // Retained: the broker may still be taking the subscription; the document reaches it either way.
    ASSERT_TRUE(Publish(broker->PlainPort(), "VARNO/" + second->TechNumber + "/full", "{\"second\":1}", true));
    std::string json;
    ASSERT_TRUE(WaitUntil([&] { return client->PeekPublications(second->DeviceTopic()) > 0; }, 5000));
    EXPECT_TRUE(second->Retrieve(json));
    EXPECT_EQ(json, "{\"second\":1}");
    second->Disconnect();
}

TEST_F(KivMQTTTerminalTest, InvalidTopicRaisesAndTheClientIsStillGivenBack) {
    auto terminal = NewTerminal();
    // In MQTT the # wildcard must fill a whole level and be the last one, so VARNO/a#/full is not
    // a valid filter.
    terminal->TechNumber = "a#";
    EXPECT_THROW(terminal->Connect(), TMQTTClient::EProtocolViolation);
    // Connect has taken the client before the topic is refused, so the terminal still holds one
    // use after the exception. The caller must call Disconnect even when Connect has thrown, or
    // that use is never returned.
    auto client = terminal->MQTTClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(terminal->AcquireDateTime(), 0);
    EXPECT_EQ(client->UseCount(), 1);
    terminal->Disconnect();
    EXPECT_EQ(client->UseCount(), 0);

    std::string json;
    // ColdStartRetrieve lets the same exception through but gives its client back itself, so no
    // Disconnect follows here.
    EXPECT_THROW(terminal->ColdStartRetrieve(json), TMQTTClient::EProtocolViolation);
    const std::string fingerprint = TMQTTClient::MQTTFingerprint("127.0.0.1", broker->PlainPort(), false, "", "", true);
    EXPECT_TRUE(WaitUntil([&] { return GMQTTClients().Find(fingerprint) == nullptr; }, 3000));
}

}  // namespace
}  // namespace varno::test
