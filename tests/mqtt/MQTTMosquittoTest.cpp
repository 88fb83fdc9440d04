// The client against a real mosquitto broker, with mosquitto_pub and mosquitto_sub as the
// independent peers: sharing, restarts, QoS 2 end to end, credentials and TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "core/StringsUnit.h"
#include "tests/mqtt/MQTTEnvironment.h"
#include "tests/mqtt/MQTTTestSupport.h"

namespace varno {
namespace {

using test::TDiagnosticsRecorder;
using test::TMosquittoBroker;
using Level = TMQTTClient::TDiagnosticLevel;

// Runs the client against a live mosquitto broker and judges it by three witnesses: the broker's
// log, the command line tools and the client's own diagnostics. The fixture starts one broker for
// a suite, and its tests create their own clients on that broker's plain, password or TLS port.
// Work happens in other threads and processes, so a test waits for a visible sign, such as a
// SUBACK or a log line, before the step that relies on it. A subscription has to be in place
// before an ordinary publication is sent, or the broker has nobody to deliver it to.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Also the base of the peer and TLS fixtures. GoogleTest runs the suite hooks once for each
// derived suite too, so each of those gets a broker of its own through the same static pointer.
class MosquittoTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A failed assertion returns from this function, so broker stays null when the program is
        // not installed.
        ASSERT_TRUE(TMosquittoBroker::Installed())
            << "mosquitto is needed: apt-get install mosquitto mosquitto-clients";
        broker = std::make_unique<TMosquittoBroker>();
    }
    static void TearDownTestSuite() { broker.reset(); }
    void SetUp() override {
        // Fails the test here, before its body can dereference the null pointer.
        if (!broker) GTEST_FAIL() << "no broker";
    }

    // Creates a client that needs no separate start call and waits for it to connect. The check is
    // an EXPECT because the ASSERT macros return without a value and do not compile in a function
    // that returns one; after a failure the test goes on with an unconnected client.
    static std::shared_ptr<TMQTTClient> Connected(uint16_t port, const std::string& user = "",
                                                  const std::string& password = "",
                                                  TMQTTClient::TDiagnosticProcedure diagnostic = {}) {
        auto client =
            TMQTTClient::Create(false, "127.0.0.1", port, false, user, password, true, std::move(diagnostic));
        EXPECT_TRUE(test::WaitUntil([&] { return client->MQTTConnected(); }, 5000)) << "not connected";
        return client;
    }
    // Waits until the broker has taken a subscription to Filter from the client ClientID.
    static bool WaitSubscribed(const std::string& clientID, const std::string& filter) {
        // The whole log is read again at every poll, because the broker writes to it while the
        // test waits.
        return test::WaitUntil(
            [&] {
                for (const auto& line : Lines(broker->Log())) {
                    // The line must name the client as a separate word and end with a space and
                    // the filter. For "share/#" the last 8 characters are compared with "
                    // share/#", so a longer filter such as "x/share/#" does not match. The size
                    // test comes first because the subtraction below would wrap around on a line
                    // shorter than that.
                    if (line.find(" " + clientID + " ") != std::string::npos && line.size() > filter.size() &&
                        line.compare(line.size() - filter.size() - 1, std::string::npos, " " + filter) == 0)
                        return true;
                }
                return false;
            },
            5000);
    }

    // Shared by the tests of a suite, so a test that stops the broker has to start it again.
    static std::unique_ptr<TMosquittoBroker> broker;
};

std::unique_ptr<TMosquittoBroker> MosquittoTest::broker;

// Acquiring twice with equal settings must give the same object, while a different password alone
// must give another client with its own identifier.
TEST_F(MosquittoTest, UsersWithEqualSettingsShareOneConnectionDifferentPasswordsMakeTwo) {
    auto a = AcquireMQTTClient("127.0.0.1", broker->PlainPort(), false, "kiv", "one", true, {});
    auto b = AcquireMQTTClient("127.0.0.1", broker->PlainPort(), false, "kiv", "one", true, {});
    auto c = AcquireMQTTClient("127.0.0.1", broker->PlainPort(), false, "kiv", "two", true, {});
    ASSERT_EQ(a, b);
    ASSERT_NE(a, c);
    ASSERT_TRUE(test::WaitUntil([&] { return a->MQTTConnected() && c->MQTTConnected(); }, 5000));
    c->Subscribe("share/#", 1);
    // The messages below are not retained, so c would miss them if they reached the broker before
    // its subscription.
    ASSERT_TRUE(WaitSubscribed(c->MQTTClientID(), "share/#"));
    a->Publish("share/a", StringToUTF8Bytes("from a"), 1, false);
    b->Publish("share/b", StringToUTF8Bytes("from b"), 1, false);
    ASSERT_TRUE(test::WaitUntil([&] { return c->PeekPublications("share/#") == 2; }, 5000));
    // One CONNECT for the two equal users, one for the other password.
    EXPECT_EQ(broker->CountInLog("as " + a->MQTTClientID() + " "), 1);
    EXPECT_EQ(broker->CountInLog("as " + c->MQTTClientID() + " "), 1);
    // The identifier is copied while the handles are still held, because the log is searched for
    // it after they are released.
    const std::string shared = a->MQTTClientID();
    // The two equal users hold one client, and each acquisition is paired with one release. The
    // broker must then log exactly one disconnection for it.
    ReleaseMQTTClient(a);
    ReleaseMQTTClient(b);
    ReleaseMQTTClient(c);
    EXPECT_TRUE(
        test::WaitUntil([&] { return broker->CountInLog("Client " + shared + " disconnected") == 1; }, 5000));
}

// After the single Subscribe call the test only stops and starts the broker; reconnecting and
// subscribing again must come from the client itself.
TEST_F(MosquittoTest, BrokerRestartIsReconnectedAndResubscribedWithoutAnyCallerAction) {
    TDiagnosticsRecorder diagnostics;
    auto client = Connected(broker->PlainPort(), "", "", diagnostics.Procedure());
    client->Subscribe("restart/#", 1);
    ASSERT_TRUE(diagnostics.WaitFor("SUBACK received", 5000));

    broker->Stop();
    ASSERT_TRUE(diagnostics.WaitFor("TCP-connection closed", 5000));
    // While it is away the client keeps trying at its rhythm, one error per attempt.
    ASSERT_TRUE(test::WaitUntil([&] { return diagnostics.CountLevel(Level::Error) >= 3; }, 5000));
    broker->Start();
    // The recorder still holds the SUBACK from before the restart, so a count of 2 means that one
    // new SUBACK has arrived.
    ASSERT_TRUE(diagnostics.WaitFor("SUBACK received", 5000, 2));
    // One SUBSCRIBE comes from the call above and one from the reconnection. A third would mean
    // that the client repeated itself.
    EXPECT_EQ(diagnostics.Count("Sending SUBSCRIBE"), 2);
    EXPECT_TRUE(client->MQTTConnected());

    // A separate program publishes here, which shows that the broker itself knows the renewed
    // subscription.
    const auto pub = test::RunProgram({"mosquitto_pub", "-p", std::to_string(broker->PlainPort()), "-t",
                                       "restart/x", "-q", "1", "-m", "after restart"},
                                      5000);
    ASSERT_EQ(pub.ExitCode, 0) << pub.Output;
    ASSERT_TRUE(test::WaitUntil([&] { return client->PeekPublications("restart/#") == 1; }, 5000));
    EXPECT_EQ(client->ExtractPublications("restart/x")[0].PayloadAsString(), "after restart");
}

TEST_F(MosquittoTest, QoS2PublicationsArriveExactlyOnce) {
    // Debian's mosquitto 2.0.11 acknowledges, but never delivers, incoming QoS 2 messages beyond
    // its in-flight window (max_inflight_messages, 20) when a client sends more in one burst.
    constexpr int kCount = 20;
    // With -C the program exits by itself after kCount messages, and with -v it prints topic and
    // payload on one line, so its exit code and its output file are the whole result.
    test::TChildProcess sub({"mosquitto_sub", "-p", std::to_string(broker->PlainPort()), "-i", "peer-qos2",
                             "-t", "qos2/#", "-q", "2", "-C", std::to_string(kCount), "-v"},
                            broker->Folder().File("sub-qos2.txt"));
    ASSERT_TRUE(WaitSubscribed("peer-qos2", "qos2/#"));
    TDiagnosticsRecorder subscriberDiagnostics;
    auto subscriber = Connected(broker->PlainPort(), "", "", subscriberDiagnostics.Procedure());
    subscriber->Subscribe("qos2/#", 2);
    ASSERT_TRUE(subscriberDiagnostics.WaitFor("SUBACK received", 5000));

    TDiagnosticsRecorder diagnostics;
    auto publisher = Connected(broker->PlainPort(), "", "", diagnostics.Procedure());
    for (int i = 0; i < kCount; ++i)
        publisher->Publish(Format("qos2/%d", i), StringToUTF8Bytes(Format("m%d", i)), 2, false);
    // PUBCOMP is the last step of the QoS 2 exchange, so kCount of them mean that the broker has
    // taken over every message.
    ASSERT_TRUE(diagnostics.WaitFor("PUBCOMP received", 10000, kCount));

    ASSERT_EQ(sub.Wait(10000), 0) << broker->Folder().ReadFile("sub-qos2.txt") << broker->Log();
    const auto lines = Lines(broker->Folder().ReadFile("sub-qos2.txt"));
    ASSERT_EQ(lines.size(), size_t(kCount));
    // A line count alone would not reveal a duplicate, since the program stops at 20 lines. If one
    // message came twice, another would be missing and only 19 distinct lines would remain.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), size_t(kCount));
    EXPECT_EQ(lines.front(), "qos2/0 m0");

    // The comparison is >= so that a surplus message ends the wait as well and is then caught by
    // the exact count below.
    ASSERT_TRUE(test::WaitUntil([&] { return subscriber->PeekPublications("qos2/#") >= kCount; }, 5000));
    // Leaves time for a late duplicate to arrive before the publications are taken out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto got = subscriber->ExtractPublications("qos2/#");
    ASSERT_EQ(got.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(got[i].TopicName, Format("qos2/%d", i));
        EXPECT_EQ(got[i].PayloadAsString(), Format("m%d", i));
        EXPECT_EQ(got[i].QoS, 2);
    }
    EXPECT_EQ(subscriberDiagnostics.Count("Sending PUBCOMP"), kCount);
}

// QoS is text because it goes straight onto the command line; the test converts it to a number for
// the comparison. Name is used both in the topic and in the test name.
struct TPeerCase {
    const char* Name;
    const char* QoS;
    bool Retain;
};
// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const TPeerCase& c, std::ostream* os) {
    *os << c.Name;
}

class MosquittoPeer : public MosquittoTest, public testing::WithParamInterface<TPeerCase> {};

// Ordinary messages need the subscription first, while the retained case publishes first and
// subscribes afterwards, so that the message has to come from the broker's store.
TEST_P(MosquittoPeer, PublicationsOfAnotherClientAreReceived) {
    const auto& c = GetParam();
    const std::string topic = std::string("peer/") + c.Name;
    auto client = Connected(broker->PlainPort());
    std::vector<std::string> argv{
        "mosquitto_pub", "-p", std::to_string(broker->PlainPort()), "-t", topic, "-q", c.QoS, "-m", "Привет"};
    if (c.Retain) argv.push_back("-r");
    if (!c.Retain) {
        client->Subscribe("peer/+", 2);
        ASSERT_TRUE(WaitSubscribed(client->MQTTClientID(), "peer/+"));
    }
    const auto pub = test::RunProgram(argv, 5000);
    ASSERT_EQ(pub.ExitCode, 0) << pub.Output;
    if (c.Retain) client->Subscribe("peer/+", 2);  // a retained message comes with the subscription
    ASSERT_TRUE(test::WaitUntil([&] { return client->PeekPublications(topic) == 1; }, 5000));
    // Retained publications are taken out by their own method, although PeekPublications counts
    // both kinds.
    const auto got =
        c.Retain ? client->ExtractRetainedPublications("peer/+") : client->ExtractPublications(topic);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].PayloadAsString(), "Привет");
    // The broker delivers at the lower of the published and the subscribed QoS. The subscription
    // asks for 2, so a message published with 1 arrives with min(1, 2) = 1.
    EXPECT_EQ(got[0].QoS, std::stoi(c.QoS));
    EXPECT_EQ(got[0].Retain, c.Retain);
    // An empty payload with the retain flag (-n with -r) makes the broker delete the message
    // stored for the topic.
    if (c.Retain) {
        // Leave no retained message behind for other tests.
        test::RunProgram(
            {"mosquitto_pub", "-p", std::to_string(broker->PlainPort()), "-t", topic, "-r", "-n"}, 5000);
    }
}

// The case name becomes the end of the test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, MosquittoPeer,
                         testing::Values(TPeerCase{"QoS0", "0", false}, TPeerCase{"QoS1", "1", false},
                                         TPeerCase{"QoS2", "2", false}, TPeerCase{"Retained", "1", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The whole output file is compared, so the Cyrillic payload must pass through client and broker
// byte for byte, and nothing else may be printed.
TEST_F(MosquittoTest, PublicationsReachAnIndependentSubscriber) {
    test::TChildProcess sub(
        {"mosquitto_sub", "-p", std::to_string(broker->AuthPort()), "-u", TMosquittoBroker::kUser, "-P",
         TMosquittoBroker::kPassword, "-i", "peer-auth", "-t", "VARNO/+/full", "-C", "1", "-v"},
        broker->Folder().File("sub-auth.txt"));
    ASSERT_TRUE(WaitSubscribed("peer-auth", "VARNO/+/full"));
    auto client = Connected(broker->AuthPort(), TMosquittoBroker::kUser, TMosquittoBroker::kPassword);
    client->Publish("VARNO/00012345/full", StringToUTF8Bytes("{\"name\":\"Термогигрометр\"}"), 1, false);
    ASSERT_EQ(sub.Wait(5000), 0);
    EXPECT_EQ(broker->Folder().ReadFile("sub-auth.txt"),
              "VARNO/00012345/full {\"name\":\"Термогигрометр\"}\n");
}

TEST_F(MosquittoTest, AWrongPasswordIsRefusedByTheBroker) {
    TDiagnosticsRecorder diagnostics;
    auto client = TMQTTClient::Create(true, "127.0.0.1", broker->AuthPort(), false, TMosquittoBroker::kUser,
                                      "wrong", true, diagnostics.Procedure());
    client->StartInTestMode();
    // The connection never comes about here, so the test waits for the client to finish instead of
    // for MQTTConnected.
    ASSERT_TRUE(test::WaitUntil([&] { return client->Finished(); }, 5000));
    const auto texts = diagnostics.Texts();
    EXPECT_EQ(diagnostics.Count("MQTT Connection Rejected: Connection rejected for"), 1);
    EXPECT_FALSE(client->MQTTConnected());
    // The password never shows in what the client reports.
    for (const auto& t : texts) EXPECT_EQ(t.find("wrong"), std::string::npos) << t;
}

class MosquittoTLS : public MosquittoTest {
protected:
    // The CA file is set for the class and not for one client, so it would otherwise carry over
    // into the next test.
    void TearDown() override { TMQTTClient::SetTLSCAFile(""); }
};

TEST_F(MosquittoTLS, ConnectsWhenTheBrokerCertificateIsTrustedThroughTheCAFile) {
    TMQTTClient::SetTLSCAFile(broker->CAFile());
    // The address and the host name are tried in turn, and the same CA file has to serve both.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        TDiagnosticsRecorder diagnostics;
        auto client =
            TMQTTClient::Create(false, host, broker->TLSPort(), true, "", "", true, diagnostics.Procedure());
        ASSERT_TRUE(test::WaitUntil([&] { return client->MQTTConnected(); }, 5000))
            << host << ": " << JoinStrings(diagnostics.Texts(), " | ");
        EXPECT_TRUE(client->MQTTSSL());
        // The client receives its own publication, so one message exercises the encrypted
        // connection in both directions.
        client->Subscribe("tls/#", 1);
        ASSERT_TRUE(diagnostics.WaitFor("SUBACK received", 5000));
        client->Publish("tls/echo", StringToUTF8Bytes("secret " + host), 1, false);
        ASSERT_TRUE(test::WaitUntil([&] { return client->PeekPublications("tls/echo") == 1; }, 5000));
        EXPECT_EQ(client->ExtractPublications("tls/echo")[0].PayloadAsString(), "secret " + host);
    }
}

struct TUntrustedCase {
    const char* Name;
    bool OtherCA;
};
void PrintTo(const TUntrustedCase& c, std::ostream* os) {
    *os << c.Name;
}

class MosquittoUntrusted : public MosquittoTLS, public testing::WithParamInterface<TUntrustedCase> {};

TEST_P(MosquittoUntrusted, CertificateFailsWithAClearError) {
    // In the other case no CA file is set by the test. Both cases must end with the same error
    // text.
    if (GetParam().OtherCA) TMQTTClient::SetTLSCAFile(broker->OtherCAFile());
    TDiagnosticsRecorder diagnostics;
    auto client = TMQTTClient::Create(true, "127.0.0.1", broker->TLSPort(), true, TMosquittoBroker::kUser,
                                      TMosquittoBroker::kPassword, true, diagnostics.Procedure());
    client->StartInTestMode();
    ASSERT_TRUE(test::WaitUntil([&] { return client->Finished(); }, 5000));
    EXPECT_FALSE(client->MQTTConnected());
    EXPECT_EQ(diagnostics.Count("Connecting to MQTT-broker..."), 0);  // nothing was sent
    EXPECT_EQ(diagnostics.Count(
                  Format("TLS: the certificate of 127.0.0.1:%d is not trusted: self-signed certificate",
                         broker->TLSPort())),
              1)
        << JoinStrings(diagnostics.Texts(), " | ");
}

INSTANTIATE_TEST_SUITE_P(Table, MosquittoUntrusted,
                         testing::Values(TUntrustedCase{"SystemStoreOnly", false},
                                         TUntrustedCase{"OtherCA", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MosquittoTLS, ABrokerWithoutTLSFailsTheHandshakeWithAClearError) {
    TDiagnosticsRecorder diagnostics;
    auto client = TMQTTClient::Create(true, "127.0.0.1", broker->PlainPort(), true, "", "", true,
                                      diagnostics.Procedure());
    client->StartInTestMode();
    ASSERT_TRUE(test::WaitUntil([&] { return client->Finished(); }, 15000));
    // One error in total, which names both the address and TLS, so a single message has to tell
    // the user where and why the connection failed.
    EXPECT_EQ(diagnostics.CountLevel(Level::Error), 1);
    EXPECT_EQ(diagnostics.Count(Format("127.0.0.1:%d", broker->PlainPort())), 1)
        << JoinStrings(diagnostics.Texts(), " | ");
    EXPECT_EQ(diagnostics.Count("TLS"), 1);
}

}  // namespace
}  // namespace varno
