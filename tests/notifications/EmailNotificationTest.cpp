// The e-mail kind: its message texts, its recipients and their warnings, and its mails through a
// real SMTP peer on loopback, delivered on threads of the delivery owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "notifications/EmailNotificationUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationMessageUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "tests/sim/SMTPPeers.h"

namespace varno::test {
namespace {

using json = nlohmann::json;
using TNotificationType = TNotification::TNotificationType;
using TEventType = TNotification::TEventType;

// Checks e-mail notifications at two levels. The first tests call the line builders on a rule and
// compare the result with lines written out; the later ones go through Notify or HasRecipients,
// with the global client pointed at a mail server process or at a free port. StartClient has to
// run before a rule is notified, because it creates both the client and the delivery owner.
// Disturbances and reassurances are sent in the background, so deliveries are waited for before
// mails are read, while a test message is sent before Notify returns.
class TDataDevice : public TRuleDevice {
public:
    // Writes the base class's field directly, in milliseconds, so that a test can fix the poll
    // time that the message header shows.
    void SetDataTimestamp(int64_t unixMs) { FCurrentDataTimestamp = unixMs; }
};

// Formats in the machine's own time zone, so the expected texts hold wherever the tests run. The
// division drops the milliseconds: 1765000000600 gives second 1765000000, so any rounding has to
// be done by the caller.
std::string LocalText(int64_t unixMs) {
    const time_t seconds = time_t(unixMs / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return text;
}

// Takes two digits at a time, so "D09A" becomes the two bytes of one Cyrillic letter; a single
// digit left at the end is ignored. Mail bodies are compared as raw bytes this way, line ends
// included.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TNotification::TSource Src(const IGUIDAble& object, TEventType event) {
    return {object.GetGUID(), uint8_t(event)};
}

class EmailNotificationTest : public TNotificationTest {
protected:
    void SetUp() override {
        TNotificationTest::SetUp();
        Device = TDevice::Create<TDataDevice>();
        Device->Name = "Котёл";
        Device->TechNumber = "00012345";
        Device->Build(2, 1);
    }
    // The clients are freed before the base fixture is taken down. Device is a member, so it still
    // exists here and goes only with the fixture itself.
    void TearDown() override {
        FreeNotificationClients(5000);
        TNotificationTest::TearDown();
    }
    // The e-mail client and the delivery owner, as the programs create them.
    TEmailRecipients* StartClient(uint16_t port) {
        GSMTPClient = std::make_unique<TSMTPClient>();
        GSMTPClient->Server = "127.0.0.1";
        GSMTPClient->Port = port;
        GSMTPClient->Email = "kiv@plant.test";
        GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
        // The list stays owned by the client, so the returned pointer is good only until
        // GSMTPClient is reset.
        return AddList({"duty@plant.test"});
    }
    // Needs the client to exist already. Lists are held through unique_ptr, so a pointer returned
    // earlier stays valid when the vector grows; one test keeps the first list while it adds a
    // second.
    TEmailRecipients* AddList(std::vector<std::string> emails) {
        GSMTPClient->EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
        GSMTPClient->EmailRecipientsLists.back()->Emails = std::move(emails);
        return GSMTPClient->EmailRecipientsLists.back().get();
    }
    // The rule refers to its lists by GUID and not by pointer, which lets a test name a list that
    // does not exist. It takes a plain pointer to Device, which has to outlive it.
    std::unique_ptr<TEmailNotification> Rule(std::vector<TGUID> lists) {
        auto rule = std::make_unique<TEmailNotification>(Device.get());
        rule->Sources = {Src(*Device, TEventType::Error)};
        rule->NotificationRecipientsLists = std::move(lists);
        return rule;
    }
    bool WaitForDeliveries() {
        return PumpUntil([] { return GNotificationDeliveries->RunningCount() == 0; }, 15000);
    }

    std::unique_ptr<TDataDevice> Device;
};

TEST_F(EmailNotificationTest, TheTestOfATemplateNamesItsPseudoSources) {
    TLanguageManager::GetInstance().SetEnglishLanguage();
    TEmailNotification rule(nullptr);
    // A rule without a device stands for a template. Its header has no poll line, so the separator
    // comes second. The third source pairs the low thresholds with an error event and yields no
    // line: three sources, two lines.
    rule.Sources = {{CChannelsErrorsGUID, uint8_t(TEventType::Error)},
                    {CHighThresholdsGUID, uint8_t(TEventType::Threshold)},
                    {CLowThresholdsGUID, uint8_t(TEventType::Error)}};
    EXPECT_EQ(NotificationMessageLines(rule, TNotificationType::Test),
              (std::vector<std::string>{"Device group", "---", "Channels: error",
                                        "High significance thresholds violation"}));
    EXPECT_EQ(std::string(_RSTestEmailSubject()), "Test notification from Varno Scopia");
}

TEST_F(EmailNotificationTest, DisturbanceReassuranceAndTestLines) {
    // The 600 ms are there to show rounding: the header is expected to read one second later,
    // 1765000001000, where plain truncation would give 1765000000000.
    Device->SetDataTimestamp(1'765'000'000'600);
    auto* parameter = Device->Parameter(1, 0);
    // The limit is 30.0 upwards, so 31.5 violates it and the 20.0 set later does not.
    auto* threshold = Device->AddThreshold(parameter, TThresholdDirection::Up, 30.0);
    Device->SetValue(parameter, 31.5);
    Device->Error = true;
    Device->ErrorString = "Ошибка связи!";
    auto* channel = Device->Channels[0].get();
    channel->WarningString = "Разряд батареи";
    TEmailNotification rule(Device.get());
    // Four sources give three lines below. The parameter's error source adds nothing, because the
    // parameter only violates its threshold and has no error set.
    rule.Sources = {Src(*Device, TEventType::Error), Src(*channel, TEventType::Warning),
                    Src(*parameter, TEventType::Error), Src(*threshold, TEventType::Threshold)};
    const std::string poll = "Опрос прибора от " + LocalText(1'765'000'001'000);
    const std::string parameterName = parameter->FullPath() + parameter->ShortName();
    const std::string details = "[" + parameter->ValueLabel() + " @ " + threshold->SymbolicDescription() + "]";
    EXPECT_EQ(NotificationMessageLines(rule, TNotificationType::Disturbance),
              (std::vector<std::string>{"Котёл {00012345}", poll, "---", "Котёл: Ошибка! (Ошибка связи!)",
                                        "Котёл {00012345}/Channel 1: Предупреждение! (Разряд батареи)",
                                        parameterName + ": Нарушение порогового значения! " + details}));

    Device->Error = false;
    Device->ErrorString.clear();
    channel->WarningString.clear();
    Device->SetValue(parameter, 20.0);
    // Built again after the value has changed, because the label is read from the parameter as it
    // stands; the earlier text was made while the value was 31.5.
    const std::string calm = "[" + parameter->ValueLabel() + " @ " + threshold->SymbolicDescription() + "]";
    // A reassurance has no header here and gives a line for each of the four sources, including
    // the parameter's error, which was silent in the disturbance.
    EXPECT_EQ(NotificationReassuranceLines(rule),
              (std::vector<std::string>{"Котёл не имеет ошибок.", "Котёл {00012345}/Channel 1 не имеет предупреждений.",
                                        parameterName + " не имеет ошибок.",
                                        parameterName + " не нарушает порогового значения " + calm}));

    const auto test = NotificationMessageLines(rule, TNotificationType::Test);
    const std::string shortName = "Котёл/Channel 2/" + parameter->ShortName();
    // A test message shows the current time of the fixture's clock, not the data timestamp set at
    // the start. The first three lines are title, poll time and separator, hence the comparison
    // from index 3.
    EXPECT_EQ(test[1], "Опрос прибора от " + LocalText(Clock.NowUnixMs()));
    EXPECT_EQ(std::vector<std::string>(test.begin() + 3, test.end()),
              (std::vector<std::string>{"Прибор \"Котёл\": ошибка", "Канал \"Котёл/Channel 1\": предупреждение",
                                        "Параметр \"" + shortName + "\": ошибка",
                                        "Параметр \"" + shortName + "\": нарушение порога \"" +
                                            threshold->SymbolicDescription() + "\""}));
}

TEST_F(EmailNotificationTest, ADeviceErrorWithoutTextGivesTheHeaderOnly) {
    Device->Error = true;
    TEmailNotification rule(Device.get());
    rule.Sources = {Src(*Device, TEventType::Error)};
    // Three is the bare header: title, poll time and separator. With an error text, as in the test
    // above, the same source adds a line.
    EXPECT_EQ(NotificationMessageLines(rule, TNotificationType::Disturbance).size(), 3u);
}

TEST_F(EmailNotificationTest, ADisturbanceIsMailedAndJournalled) {
    OpenJournal();
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TEmailRecipients* list = StartClient(server.Port());
    // The same address in two lists is mailed twice; a deleted list is skipped with a warning.
    TEmailRecipients* second = AddList({"duty@plant.test", "chief@plant.test"});
    Device->Error = true;
    Device->ErrorString = "Ошибка связи!";
    // The GUID in the middle belongs to no list; the two real lists around it show that the search
    // goes on after a miss.
    auto rule = Rule({list->GUID(), TGUID::Create(), second->GUID()});
    rule->Notify(TNotificationType::Disturbance);
    ASSERT_TRUE(WaitForDeliveries());
    // The order matters: recipients are looked up before the delivery is journalled, so the
    // warning about the lists comes first.
    const auto texts = Texts(2);
    const std::string names = "\"" + rule->Description() + "\" прибора \"Котёл\" {00012345}";
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Один или несколько списков получателей оповещения " + names + " не найдены",
                         "Сработало оповещение по электронной почте " + names}));
    const json mail = json::parse(server.MailJSON());
    // One mail carries the recipients of both lists, in the order of the rule's lists, rather than
    // one mail per list or address.
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["subject"], "Оповещение от Varno Scopia");
    EXPECT_EQ(mail[0]["rcpt_to"], "duty@plant.test, duty@plant.test, chief@plant.test");
    // No data timestamp was set in this test, so the poll time is that of zero, the start of the
    // Unix epoch. Lines are joined by CR LF with none after the last.
    EXPECT_EQ(FromHex(mail[0]["parts"][0]["payload_hex"]),
              "Котёл {00012345}\r\nОпрос прибора от " + LocalText(0) + "\r\n---\r\nКотёл: Ошибка! (Ошибка связи!)");
}

// A power cut trips every device at once: a thousand alarms raised within a second to a server
// that takes 50 ms a mail all arrive, and none is dropped.
TEST_F(EmailNotificationTest, AThousandAlarmsWithinASecondToASlowServerAreAllMailed) {
    OpenJournal();
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Slow);
    ASSERT_TRUE(server.Ok());
    TEmailRecipients* list = StartClient(server.Port());
    Device->Error = true;
    Device->ErrorString = "Ошибка связи!";
    auto rule = Rule({list->GUID()});
    constexpr size_t CAlarms = 1000;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < CAlarms; ++i) rule->Notify(TNotificationType::Disturbance);
    // Measures only the calls to Notify. At 50 ms a mail, a thousand mails sent one after another
    // would take 50 s, so staying under a second shows that the caller does not wait for the
    // server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Waits up to 120 s instead of using WaitForDeliveries, whose 15 s would be too short for
    // those 50 s of mails.
    ASSERT_TRUE(PumpUntil([] { return GNotificationDeliveries->RunningCount() == 0; }, 120000));
    EXPECT_EQ(server.MailCount(), CAlarms);
    const auto texts = Texts(CAlarms);
    // Ends after the rule's description, so the count below matches entries by their beginning and
    // leaves the device part out.
    const std::string executed = "Сработало оповещение по электронной почте \"" + rule->Description() + "\"";
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& text) { return text.rfind(executed, 0) == 0; }),
              ptrdiff_t(CAlarms));
    // A failed sending is journalled with severity Error, so the absence of such entries backs up
    // the mail count.
    for (const auto& entry : Entries) EXPECT_NE(entry.Severity, TJournalEntry::TSeverity::Error) << entry.Text;
}

TEST_F(EmailNotificationTest, ARuleWithoutListsWarnsAndSendsNothing) {
    OpenJournal();
    // No server is started: with no recipients there should be nothing to connect for.
    StartClient(FreeLoopbackPort());
    auto rule = Rule({});
    // The device tree asks after every poll: the warning is journalled once, not each time.
    for (int poll = 0; poll < 9; ++poll) EXPECT_FALSE(rule->HasRecipients());
    rule->Notify(TNotificationType::Disturbance);
    // Checked without waiting, since a rule with no recipients must not start a delivery at all.
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 0u);
    const std::string names = "\"" + rule->Description() + "\" прибора \"Котёл\" {00012345}";
    // A change of the rule's lists is journalled again.
    rule->NotificationRecipientsLists = {TGUID::Create()};
    EXPECT_FALSE(rule->HasRecipients());
    EXPECT_FALSE(rule->HasRecipients());
    const std::string missing = Texts(2).back();
    // The second text is compared with itself here, so this line fixes the number of entries and
    // the first text; the wording of the second is checked by the search that follows.
    EXPECT_EQ(Texts(2), (std::vector<std::string>{"Список получателей оповещения " + names + " пуст", missing}));
    EXPECT_NE(missing.find("не найден"), std::string::npos) << missing;
}

TEST_F(EmailNotificationTest, WithEveryListDeletedThereAreNoRecipients) {
    OpenJournal();
    StartClient(FreeLoopbackPort());
    auto rule = Rule({TGUID::Create()});
    EXPECT_FALSE(rule->HasRecipients());
    EXPECT_EQ(Texts(1).size(), 1u);
    // Without the client at all, no list is found either; the same warning is not repeated.
    GSMTPClient.reset();
    EXPECT_FALSE(rule->HasRecipients());
    const TGUID second = TGUID::Create();
    // Changing the set of lists makes the rule warn anew, although the outcome, no recipients, is
    // the same as before.
    rule->NotificationRecipientsLists.push_back(second);
    EXPECT_FALSE(rule->HasRecipients());
    const auto texts = Texts(2);
    EXPECT_EQ(texts.size(), 2u);
    // The warning names the rule and its device but not the lists, so one lost list and two lost
    // lists give the same text.
    EXPECT_EQ(texts[0], texts[1]);
}

TEST_F(EmailNotificationTest, WithTheServerDownATestRaisesAndADisturbanceJournalsItsError) {
    OpenJournal();
    TEmailRecipients* list = StartClient(FreeLoopbackPort());
    auto rule = Rule({list->GUID()});
    // A test message is sent on the calling thread, so the connection error reaches the caller as
    // an exception instead of going to the journal.
    EXPECT_THROW(rule->Notify(TNotificationType::Test), ESMTPException);
    // Gives queued journal entries 100 ms to arrive; without it the empty check could pass too
    // early.
    TThread::CheckSynchronize(100);
    EXPECT_TRUE(Entries.empty());

    // A reassurance takes the background path, so the same server failure does not throw here and
    // turns up as a journal entry.
    rule->Notify(TNotificationType::Reassurance);
    ASSERT_TRUE(WaitForDeliveries());
    const auto texts = Texts(2);
    ASSERT_EQ(texts.size(), 2u);
    const std::string names = "\"" + rule->Description() + "\" прибора \"Котёл\" {00012345}";
    // The notification is journalled as executed before the sending fails, so the error entry
    // comes second.
    EXPECT_EQ(texts[0], "Сработало оповещение по электронной почте " + names);
    // Only the beginning is compared; what follows the opening quote is the text of the error
    // itself.
    EXPECT_EQ(texts[1].rfind("Во время срабатывания оповещения " + names + " произошла ошибка: \"", 0), 0u)
        << texts[1];
    EXPECT_EQ(Entries[1].Severity, TJournalEntry::TSeverity::Error);
}

TEST_F(EmailNotificationTest, ATestMailsAtOnceWithItsOwnSubject) {
    OpenJournal();
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    auto rule = Rule({StartClient(server.Port())->GUID()});
    rule->Notify(TNotificationType::Test);
    // Nothing is running right after Notify and the mail is read without a wait: the sending was
    // over before the call returned.
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 0u);
    const json mail = json::parse(server.MailJSON());
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["subject"], "Проверочное оповещение от Varno Scopia");
    TThread::CheckSynchronize(100);
    EXPECT_TRUE(Entries.empty());
}

}  // namespace
}  // namespace varno::test
