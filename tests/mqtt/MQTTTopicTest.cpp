// Topic levels, matching and validation, and what the client's users are refused at once.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/mqtt/MQTTTestClient.h"

namespace varno {
namespace {

using test::TRecordingClient;

// Checks what TMQTTClient decides without a connection: splitting, matching and validating topics,
// refusing bad requests in the caller, and the settings and texts of a client whose worker was not
// started. ViolationOf turns a raised EProtocolViolation into its text and gives an empty string
// when nothing was raised, so one EXPECT_EQ covers both refused and accepted input; an exception
// of another type passes through and fails the test. The two parameterised suites run one check
// over each row of a table, and the row's Name becomes part of the test name.
std::string ViolationOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TMQTTClient::EProtocolViolation& e) {
        return e.what();
    }
    return "";
}

// The return value tells a missing level from an empty one: "a/" has two levels, the second empty,
// and "" has one empty level, so both succeed with an empty string. Level 0 and a level past the
// last return false.
TEST(GetSubTopic, SplitsAtSlashesCountingFromOne) {
    std::string level;
    ASSERT_TRUE(TMQTTClient::GetSubTopic("VARNO/12345678/full", 2, level));
    EXPECT_EQ(level, "12345678");
    ASSERT_TRUE(TMQTTClient::GetSubTopic("VARNO/12345678/full", 3, level));
    EXPECT_EQ(level, "full");
    EXPECT_FALSE(TMQTTClient::GetSubTopic("VARNO/12345678/full", 4, level));
    EXPECT_FALSE(TMQTTClient::GetSubTopic("a", 0, level));
    ASSERT_TRUE(TMQTTClient::GetSubTopic("a/", 2, level));
    EXPECT_EQ(level, "");
    ASSERT_TRUE(TMQTTClient::GetSubTopic("", 1, level));
    EXPECT_EQ(level, "");
    ASSERT_TRUE(TMQTTClient::GetSubTopic("/x", 1, level));
    EXPECT_EQ(level, "");
}

struct TMatchCase {
    const char* Name;
    const char* Topic;
    const char* Filter;
    bool Matches;
};
// gtest finds this by argument type, so it has to stay in the namespace of TMatchCase. A failure
// then shows the topic and filter rather than the bytes of the struct.
void PrintTo(const TMatchCase& c, std::ostream* os) {
    *os << c.Topic << " ~ " << c.Filter;
}

class TopicMatching : public testing::TestWithParam<TMatchCase> {};

TEST_P(TopicMatching, FollowsTheWildcardRules) {
    EXPECT_EQ(TMQTTClient::TopicNameMatchesTopicFilter(GetParam().Topic, GetParam().Filter),
              GetParam().Matches);
}

// The close pairs matter here: "a/#" also matches its parent "a", while "a/+" needs a second
// level, which may be empty as in "a/". Names must be unique within the table and made of letters
// and digits, because gtest builds the test names from them.
INSTANTIATE_TEST_SUITE_P(
    Table, TopicMatching,
    testing::Values(TMatchCase{"PlusInTheMiddle", "a/b/c", "a/+/c", true},
                    TMatchCase{"HashAfterLevel", "a/b/c", "a/#", true},
                    TMatchCase{"HashAlone", "a/b/c", "#", true},
                    TMatchCase{"HashCoversParentLevel", "a", "a/#", true},
                    TMatchCase{"PlusNeedsALevel", "a", "a/+", false},
                    TMatchCase{"PlusPlusNeedsLevels", "a", "a/+/c", false},
                    TMatchCase{"PlusMatchesEmptyLevel", "a/", "a/+", true},
                    TMatchCase{"Exact", "VARNO/1/full", "VARNO/1/full", true},
                    TMatchCase{"CaseSensitive", "VARNO/1/full", "varno/1/full", false},
                    TMatchCase{"DeviceList", "VARNO/12345678/full", "VARNO/+/full", true},
                    TMatchCase{"FilterShorter", "a/b", "a", false},
                    TMatchCase{"NameShorter", "a", "a/b", false}, TMatchCase{"PlusAlone", "a", "+", true},
                    TMatchCase{"PlusAloneTwoLevels", "a/b", "+", false}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TValidationCase {
    const char* Name;
    // A std::string, since some rows are built at run time with tens of thousands of bytes.
    std::string Text;
    const char* FilterError;  // "" = accepted
    const char* NameError;
};
void PrintTo(const TValidationCase& c, std::ostream* os) {
    *os << c.Name;
}

class TopicValidation : public testing::TestWithParam<TValidationCase> {};

// Each text is tried both as a filter and as a name, because the rules differ: "#" is a valid
// filter, but a wildcard anywhere in a name is refused.
TEST_P(TopicValidation, RaisesTheRuleThatIsBroken) {
    const auto& c = GetParam();
    EXPECT_EQ(ViolationOf([&] { TMQTTClient::ValidateTopicFilter(c.Text); }), c.FilterError);
    EXPECT_EQ(ViolationOf([&] { TMQTTClient::ValidateTopicName(c.Text); }), c.NameError);
}

// The letter takes two bytes in UTF-8, so 40000 of them make 80000 bytes. That is above the limit
// of 65535 although the letter count is below it, which shows that the limit is applied to bytes.
std::string CyrillicLetters(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += "ж";
    return s;
}

// 65535 bytes is the most that the two-byte length in front of an MQTT string can express, so that
// row sits exactly on the limit and must pass. Where a wildcard is misplaced, the filter and name
// columns expect different rule numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, TopicValidation,
    testing::Values(
        TValidationCase{"Empty", "", "MQTT-4.7.3-1 Violation", "MQTT-4.7.3-1 Violation"},
        TValidationCase{"TooLongInUTF8", CyrillicLetters(40000), "MQTT-4.7.3-3 Violation",
                        "MQTT-4.7.3-3 Violation"},
        TValidationCase{"LongestAccepted", std::string(65535, 'a'), "", ""},
        TValidationCase{"PlusGluedToText", "a/b+", "MQTT-4.7.1-3 Violation", "MQTT-3.3.2-2 Violation"},
        TValidationCase{"PlusBeforeText", "+a", "MQTT-4.7.1-3 Violation", "MQTT-3.3.2-2 Violation"},
        TValidationCase{"HashInTheMiddle", "a/#/b", "MQTT-4.7.1-2 Violation", "MQTT-3.3.2-2 Violation"},
        TValidationCase{"HashGluedToText", "a#", "MQTT-4.7.1-2 Violation", "MQTT-3.3.2-2 Violation"},
        TValidationCase{"HashAlone", "#", "", "MQTT-3.3.2-2 Violation"},
        TValidationCase{"PlusAlone", "+", "", "MQTT-3.3.2-2 Violation"},
        TValidationCase{"PlusLevels", "+/+/full", "", "MQTT-3.3.2-2 Violation"},
        TValidationCase{"Plain", "VARNO/12345678/full", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ClientUsers, InvalidRequestsRaiseInTheCallerAndQueueNothing) {
    auto client = TRecordingClient::Make();
    EXPECT_EQ(ViolationOf([&] { client->Subscribe("a/b+", 0); }), "MQTT-4.7.1-3 Violation");
    EXPECT_EQ(ViolationOf([&] { client->Subscribe("a/b", 3); }), "MQTT-3-8.3-4 Violation");
    EXPECT_EQ(ViolationOf([&] { client->Unsubscribe("a#"); }), "MQTT-4.7.1-2 Violation");
    EXPECT_EQ(ViolationOf([&] { client->Publish("a/+", {}, 0, false); }), "MQTT-3.3.2-2 Violation");
    EXPECT_EQ(ViolationOf([&] { client->Publish("a/b", {}, 3, false); }), "MQTT-3.3.1-4 Violation");
    EXPECT_EQ(ViolationOf([&] { client->Publish("", {}, 0, false); }), "MQTT-4.7.3-1 Violation");
    EXPECT_EQ(ViolationOf([&] { client->Publish(CyrillicLetters(40000), {}, 0, false); }),
              "MQTT-4.7.3-3 Violation");
    // Checked after all the refused calls: a request queued before its validation would show up
    // here. The two valid subscriptions below prove that NothingPending does change when something
    // is queued.
    EXPECT_TRUE(client->NothingPending());
    client->Subscribe("#", 0);
    client->Subscribe("+", 2);
    EXPECT_FALSE(client->NothingPending());
}

// The starting value is 60. A request for 5 is raised to 15 rather than refused, and 100 is kept
// as given.
TEST(ClientSettings, KeepAliveHasAFloorOf15Seconds) {
    auto client = TRecordingClient::Make();
    EXPECT_EQ(client->KeepAliveInterval(), 60);
    client->SetKeepAliveInterval(5);
    EXPECT_EQ(client->KeepAliveInterval(), 15);
    client->SetKeepAliveInterval(100);
    EXPECT_EQ(client->KeepAliveInterval(), 100);
}

TEST(ClientSettings, FreshClientState) {
    auto client = TMQTTClient::Create(true, "broker.example", 8883, true, "user", "pw", true, {});
    // The fingerprint joins host, port, TLS flag, user, password and clean-session flag, with the
    // flags written as 1 or 0. With empty credentials the separators stay, hence "h:1883 0 : 0".
    EXPECT_EQ(client->MQTTFingerprint(), "broker.example:8883 1 user:pw 1");
    EXPECT_EQ(TMQTTClient::MQTTFingerprint("h", 1883, false, "", "", false), "h:1883 0 : 0");
    EXPECT_EQ(client->ThreadName(), "TMQTTClient broker.example:8883");
    EXPECT_TRUE(client->MQTTSSL());
    EXPECT_EQ(client->MQTTHost(), "broker.example");
    EXPECT_EQ(client->MQTTPort(), 8883);
    EXPECT_EQ(client->MQTTUsername(), "user");
    EXPECT_EQ(client->MQTTPassword(), "pw");
    EXPECT_TRUE(client->MQTTCleanSession());
    EXPECT_FALSE(client->MQTTConnected());
    EXPECT_FALSE(client->TCPConnected());
    EXPECT_EQ(client->TCPStatus(), TMQTTTCPStatus::Disconnected);
    // 255 stands for no answer yet. It must differ from 0, which means that the broker accepted
    // the connection.
    EXPECT_EQ(client->MQTTConnackReturnCode(), 255);
    EXPECT_EQ(client->MQTTConnackReturnString(), "Server did not respond");
    EXPECT_EQ(client->UseCount(), 0);
    const std::string id = client->MQTTClientID();
    // 19 characters are the prefix "Kiv" and 16 lowercase hexadecimal digits. The digit search
    // starts at index 3 because the prefix itself is not hexadecimal.
    ASSERT_EQ(id.size(), 19u);
    EXPECT_EQ(id.substr(0, 3), "Kiv");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << id;
    auto other = TMQTTClient::Create(true, "broker.example", 8883, true, "user", "pw", true, {});
    // Equal settings must still give different identifiers, as an MQTT broker drops the older of
    // two connections that use the same one.
    EXPECT_NE(client->MQTTClientID(), other->MQTTClientID());
}

// Pins the default values themselves. The 1100 ms retry test in the worker tests passes 100 and
// 1000 as numbers of its own, so it does not follow a change made here.
TEST(ClientSettings, DefaultRhythmOfTheWorker) {
    const TMQTTClient::TTimings defaults;
    EXPECT_EQ(defaults.PassIntervalMs, 100);
    EXPECT_EQ(defaults.RetryDelayMs, 1000);
    EXPECT_EQ(defaults.ConnectTimeoutMs, 10000);
    EXPECT_EQ(defaults.ConnackTimeoutMs, 10000);
}

TEST(ConnackTexts, NameEveryReturnCode) {
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(0), "Connection accepted");
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(1), "Connection rejected for unsupported protocol version");
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(2), "Connection rejected for rejected client ID");
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(3), "Connection rejected for unavailable server");
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(4), "Connection rejected for bad username or password");
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(5), "Connection rejected for unauthorized");
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(255), "Server did not respond");
    EXPECT_EQ(TMQTTClient::ConnackReturnCodeText(42), "Unknown MQTT-broker error code: 42");
    // The language manager is one instance shared by the whole process. Both Russian texts are
    // fetched first and compared after English is back, so that the later checks and tests see
    // English texts again.
    TLanguageManager::GetInstance().SetRussianLanguage();
    const std::string russian = TMQTTClient::ConnackReturnCodeText(4);
    const std::string dialog = _RSMQTTPublishesReceived();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(russian, "Имя пользователя и/или пароль отклонены");
    EXPECT_EQ(dialog, "Обнаружено приборов: %d");
    EXPECT_EQ(_RSMQTTPublishesReceived(), "Publishes received: %d");
    EXPECT_EQ(StringToUTF8Bytes("жa"), (test::TBytes{0xD0, 0xB6, 'a'}));
}

}  // namespace
}  // namespace varno
