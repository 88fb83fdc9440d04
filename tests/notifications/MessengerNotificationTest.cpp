// The Telegram and Viber kinds: one message per chat through the HTTPS capture on loopback,
// delivered on threads of the delivery owner, with their journal entries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationMessageUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "tests/sim/HTTPSCapture.h"

namespace varno::test {
namespace {

using TNotificationType = TNotification::TNotificationType;
using TEventType = TNotification::TEventType;

// The journal checks search for this whole value, so it must not resemble anything a message could
// contain by chance.
const std::string kToken = "987654:bot-secret-token";

// A test builds the global client and the global delivery owner, makes a rule that refers to
// recipient lists by GUID, and calls Notify. Disturbance messages go out on delivery threads, so
// such a test waits with WaitForDeliveries before it reads the capture; a Test message is sent
// within the call itself.
class MessengerNotificationTest : public TNotificationTest {
protected:
    void SetUp() override {
        TNotificationTest::SetUp();
        Device = NewDevice();
        // The name and number reappear literally in Names and in the expected message lines, so
        // they must be changed together. Error and ErrorString give the message its last line.
        Device->Name = "A&B #1";
        Device->TechNumber = "00012345";
        Device->Error = true;
        Device->ErrorString = "Обрыв связи";
    }
    void TearDown() override {
        // The clients and deliveries are globals that would otherwise carry over into the next
        // test, and one test relies on there being no Viber client. This runs while the fixture's
        // device still exists.
        FreeNotificationClients(5000);
        TNotificationTest::TearDown();
    }
    // The pointer returned belongs to the client's vector of unique_ptr. Adding further lists may
    // move the unique_ptrs but not the lists, so it stays valid until the list or the client goes.
    TTelegramRecipients* StartTelegram(const THTTPSCapture& capture, std::vector<std::string> chats) {
        GTelegramClient = std::make_unique<TTelegramClient>();
        GTelegramClient->APIURL = capture.BaseURL();
        GTelegramClient->CAFile = THTTPSCapture::CertFile();
        GTelegramClient->SetToken(kToken);
        GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
        return AddChats(GTelegramClient->TelegramRecipientsLists, std::move(chats));
    }
    // Serves the lists of both services, as it needs only a Chats member. An empty chats argument
    // is allowed and makes a list that exists but has no recipients.
    template <typename TList>
    static TList* AddChats(std::vector<std::unique_ptr<TList>>& lists, std::vector<std::string> chats) {
        lists.push_back(std::make_unique<TList>());
        for (auto& chat : chats) lists.back()->Chats.push_back({chat, "duty"});
        return lists.back().get();
    }
    template <typename TRule>
    std::unique_ptr<TRule> Rule(std::vector<TGUID> lists) {
        auto rule = std::make_unique<TRule>(Device.get());
        // The rule watches the one device for the Error event alone, which agrees with the error
        // state set in SetUp.
        rule->Sources = {{Device->GetGUID(), uint8_t(TEventType::Error)}};
        rule->NotificationRecipientsLists = std::move(lists);
        return rule;
    }
    // Also returns true at once when nothing was ever started, so a test has to call Notify first
    // and check the requests or entries afterwards. The delivery owner must exist, as it is used
    // without a null check.
    bool WaitForDeliveries() {
        return PumpUntil([] { return GNotificationDeliveries->RunningCount() == 0; }, 15000);
    }
    // The part that the journal texts share: the rule's description in quotes, then the device's
    // name and number. It stays in Russian, like the texts around it.
    std::string Names(const TNotification& rule) const {
        return "\"" + rule.Description() + "\" прибора \"A&B #1\" {00012345}";
    }

    TTempFolder PeerFolder;
    std::unique_ptr<TRuleDevice> Device;
};

TEST_F(MessengerNotificationTest, EachChatGetsTheLinesAndTheFirstFailureEndsTheDelivery) {
    OpenJournal();
    // Three chats but only two replies: the second one fails, and the third chat must not be tried
    // at all.
    THTTPSCapture capture(PeerFolder.Path(), {{200, R"({"ok":true})"}, {500, R"({"ok":false})"}});
    ASSERT_TRUE(capture.Ok());
    TTelegramRecipients* list = StartTelegram(capture, {"-1001", "-1002", "-1003"});
    auto rule = Rule<TTelegramNotification>({list->GUID()});
    const std::vector<std::string> lines = NotificationMessageLines(*rule, TNotificationType::Disturbance);
    rule->Notify(TNotificationType::Disturbance);
    ASSERT_TRUE(WaitForDeliveries());
    const auto texts = Texts(2);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Сработало Телеграм-оповещение " + Names(*rule));
    // rfind with position 0 can match only at the start, so this tests for a prefix; the error's
    // own wording follows and is checked just for the status.
    EXPECT_EQ(texts[1].rfind("Во время срабатывания оповещения " + Names(*rule) + " произошла ошибка: \"", 0), 0u)
        << texts[1];
    EXPECT_NE(texts[1].find("500"), std::string::npos) << texts[1];
    EXPECT_EQ(Entries[1].Severity, TJournalEntry::TSeverity::Error);

    const auto requests = capture.Requests();
    // Two requests, for -1001 and -1002, show that the failure ended the loop before -1003.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Parameter("chat_id"), "-1001");
    EXPECT_EQ(requests[1].Parameter("chat_id"), "-1002");
    // Each line is followed by a line feed, the last one too, so the text ends with an empty
    // line's break.
    std::string expected;
    for (const auto& line : lines) expected += line + "\n";
    EXPECT_EQ(lines.at(0), "A&B #1 {00012345}");
    EXPECT_EQ(lines.back(), "A&B #1: Ошибка! (Обрыв связи)");
    EXPECT_EQ(requests[0].Parameter("text"), expected);
    for (const auto& entry : Entries) EXPECT_EQ(entry.Text.find(kToken), std::string::npos) << entry.Text;
}

TEST_F(MessengerNotificationTest, ListsAreResolvedWithTheirWarnings) {
    OpenJournal();
    // The single reply has to serve all three requests of this test; a failure would be raised out
    // of the Test message below.
    THTTPSCapture capture(PeerFolder.Path(), {{200, R"({"ok":true})"}});
    ASSERT_TRUE(capture.Ok());
    TTelegramRecipients* first = StartTelegram(capture, {"7"});
    TTelegramRecipients* second = AddChats(GTelegramClient->TelegramRecipientsLists, {"7", "8"});
    AddChats(GTelegramClient->TelegramRecipientsLists, {});
    // Known and unknown GUIDs alternate, to show that a missing list doesn't stop the ones after
    // it: the chats served are 7, then 7 and 8.
    auto rule = Rule<TTelegramNotification>({first->GUID(), TGUID::Create(), second->GUID(), TGUID::Create()});
    // The chat in two lists gets the message twice; the missing lists make one warning.
    rule->Notify(TNotificationType::Test);
    // No waiting is needed, because a Test message is sent on the calling thread.
    const auto requests = capture.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Parameter("chat_id"), "7");
    EXPECT_EQ(Texts(1), (std::vector<std::string>{"Один или несколько списков получателей оповещения " +
                                                  Names(*rule) + " не найдены"}));

    // This list was found but holds no chats, so the rule has no recipients and yet nothing is
    // journaled, unlike the two cases that follow.
    auto empty = Rule<TTelegramNotification>({GTelegramClient->TelegramRecipientsLists[2]->GUID()});
    EXPECT_FALSE(empty->HasRecipients());
    auto none = Rule<TTelegramNotification>({});
    EXPECT_FALSE(none->HasRecipients());
    none->Notify(TNotificationType::Disturbance);
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 0u);
    // The rule without lists is asked twice and warns once; a list without chats is no warning.
    none->NotificationRecipientsLists = {TGUID::Create()};
    EXPECT_FALSE(none->HasRecipients());
    const auto texts = Texts(3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Список получателей оповещения " + Names(*none) + " пуст");
    EXPECT_EQ(texts[2], "Один или несколько списков получателей оповещения " + Names(*none) + " не найдены");
    // Still the three requests from the first rule: none of the rules without recipients sent
    // anything.
    EXPECT_EQ(capture.Requests().size(), 3u);
}

TEST_F(MessengerNotificationTest, ATestSendsAtOnceRaisesAndJournalsNothing) {
    OpenJournal();
    // The refusal goes to chat "1", so chat "2" must never be asked.
    THTTPSCapture capture(PeerFolder.Path(), {{200, R"({"ok":false})"}});
    ASSERT_TRUE(capture.Ok());
    auto rule = Rule<TTelegramNotification>({StartTelegram(capture, {"1", "2"})->GUID()});
    try {
        rule->Notify(TNotificationType::Test);
        FAIL() << "no failure";
    } catch (const Exception& e) {
        // The service's error arrives unwrapped, without the text a background delivery puts
        // around it in the journal. It is in Russian, as this fixture doesn't switch the language.
        EXPECT_EQ(std::string(e.what()), "Сервер Телеграм отказался отправить сообщение: \"{\"ok\":false}\"!");
    }
    EXPECT_EQ(capture.Requests().size(), 1u);
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 0u);
    // Journal entries may still be queued for the main thread. Running the queue first keeps the
    // check for emptiness from passing just because nothing had been handled yet.
    TThread::CheckSynchronize(100);
    EXPECT_TRUE(Entries.empty());
}

TEST_F(MessengerNotificationTest, ViberDeliversTheSameTextAsJSON) {
    OpenJournal();
    THTTPSCapture capture(PeerFolder.Path(), {{200, R"({"status":0})"}});
    ASSERT_TRUE(capture.Ok());
    GViberClient = std::make_unique<TViberClient>();
    GViberClient->APIURL = capture.BaseURL();
    GViberClient->CAFile = THTTPSCapture::CertFile();
    GViberClient->SetAuthToken(kToken);
    GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    auto* list = AddChats(GViberClient->ViberRecipientsLists, {"receiver=="});
    auto rule = Rule<TViberNotification>({list->GUID()});
    EXPECT_TRUE(rule->HasRecipients());
    rule->Notify(TNotificationType::Disturbance);
    ASSERT_TRUE(WaitForDeliveries());
    EXPECT_EQ(Texts(1), (std::vector<std::string>{"Сработало Viber-оповещение " + Names(*rule)}));
    const auto requests = capture.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0].Body);
    EXPECT_EQ(body["receiver"], "receiver==");
    // MessageText is the joining step itself, so this compares the body with the text built from
    // the same lines. Their exact wording is checked in the Telegram test.
    EXPECT_EQ(body["text"], TChatNotification::MessageText(NotificationMessageLines(*rule, TNotificationType::Disturbance)));
}

TEST_F(MessengerNotificationTest, WithoutAViberClientARuleWarnsAndSendsNothing) {
    OpenJournal();
    GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    // No Viber client is created here, so there is nowhere to look the GUID up. The rule must
    // treat that like a list that wasn't found: one warning, no delivery and no crash.
    auto rule = Rule<TViberNotification>({TGUID::Create()});
    rule->Notify(TNotificationType::Disturbance);
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 0u);
    EXPECT_EQ(Texts(1), (std::vector<std::string>{"Один или несколько списков получателей оповещения " +
                                                  Names(*rule) + " не найдены"}));
}

}  // namespace
}  // namespace varno::test
