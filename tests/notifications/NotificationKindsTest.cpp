// The kinds as the device files store them, the command-line kind's JSON and its command run
// for real, the sound kind, and deliveries on threads of their own with a dummy kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "notifications/SMSNotificationUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "tests/notifications/RecorderFixture.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;
using TEventType = TNotification::TEventType;
using TType = TNotification::TNotificationType;
using json = nlohmann::json;

// Checks the condition every 5 ms until it holds or the limit has passed. It measures real time,
// as the awaited processes do not follow the manual clock. The condition is asked once more at the
// end, so a change during the last sleep still counts.
template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Adds the recorder, which takes the place of external commands and keeps the list of arguments of
// each call.
class NotificationKindsTest : public TNotificationTest {
protected:
    TRecorderPath Recorder;
};

// --- Files -----------------------------------------------------------------------------------------

TEST_F(NotificationKindsTest, ACommandRuleIsSavedWithItsKeysInOrder) {
    auto device = NewDevice();
    auto rule = std::make_unique<TCommandLineNotification>(device.get());
    rule->Sources = {{device->GUID, uint8_t(TEventType::Error)}};
    rule->CommandLine = "logger -t varno";
    rule->JSONArgument = true;
    rule->UserArgument = "x y";
    device->Notifications.push_back(std::move(rule));
    TDevice::SaveDevice(*device);
    TMemIniFile ini(device->ConfigFile());
    // Compares the whole list, so a key that is added, renamed or moved fails here. The keys
    // common to all rules come first, then the three of this kind.
    EXPECT_EQ(ini.ReadSection("Notification0"),
              (std::vector<std::string>{"Identifier", "GUID", "Active", "SourceObject0", "SourceEvent0",
                                        "StrictCondition", "ToleranceValue", "Cooldown", "NormalizationNotification",
                                        "Comment", "CommandLine", "JSONArgument", "UserArgument"}));
    // The loader chooses the class by this identifier. Changing it would make rules in existing
    // files unknown, and unknown kinds are skipped.
    EXPECT_EQ(ini.ReadString("Notification0", "Identifier", ""), "{9034B6DC-DEAB-4634-8BFE-2F8919841070}");

    auto loaded = TDevice::LoadDevice(device->ConfigFile());
    ASSERT_EQ(loaded->Notifications.size(), 1u);
    auto* command = dynamic_cast<TCommandLineNotification*>(loaded->Notifications[0].get());
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->CommandLine, "logger -t varno");
    EXPECT_TRUE(command->JSONArgument);
    EXPECT_EQ(command->UserArgument, "x y");
}

TEST_F(NotificationKindsTest, EveryKindSurvivesALoadAndASaveAndUnknownKindsAreSkipped) {
    auto device = NewDevice();
    const TGUID list0 = TGUID::Create(), list1 = TGUID::Create();
    std::vector<std::unique_ptr<TNotification>> rules;
    rules.push_back(std::make_unique<TSoundNotification>(device.get()));
    rules.push_back(std::make_unique<TEmailNotification>(device.get()));
    rules.push_back(std::make_unique<TSMSNotification>(device.get()));
    rules.push_back(std::make_unique<TTelegramNotification>(device.get()));
    rules.push_back(std::make_unique<TViberNotification>(device.get()));
    rules.push_back(std::make_unique<TCommandLineNotification>(device.get()));
    for (auto& rule : rules) {
        // Only the kinds that send to recipients derive from this class; for the sound and command
        // rules the cast gives null and they get no lists.
        if (auto* lists = dynamic_cast<TRecipientsListsNotification*>(rule.get()))
            lists->NotificationRecipientsLists = {list0, list1};
        device->Notifications.push_back(std::move(rule));
    }
    TDevice::SaveDevice(*device);
    // A kind this program does not know, in the middle: skipped, the next index still loads.
    TMemIniFile ini(device->ConfigFile());
    // The file holds sections 0 to 5. The command kind's identifier goes to a new section 6 before
    // section 5 is overwritten with an unknown one. Loading then finds 0 to 4 and 6, again six
    // rules in the same order of kinds.
    ini.WriteString("Notification6", "Identifier", ini.ReadString("Notification5", "Identifier", ""));
    ini.WriteString("Notification5", "Identifier", "{11111111-2222-3333-4444-555555555555}");
    ini.UpdateFile();

    auto loaded = TDevice::LoadDevice(device->ConfigFile());
    ASSERT_EQ(loaded->Notifications.size(), 6u);
    const TGUID kinds[] = {CSoundNotificationIdentifier,    CEmailNotificationIdentifier,
                           CSMSNotificationIdentifier,      CTelegramNotificationIdentifier,
                           CViberNotificationIdentifier,    CCommandLineNotificationIdentifier};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(loaded->Notifications[i]->Identifier(), kinds[i]) << i;
        EXPECT_EQ(loaded->Notifications[i]->Owner(), loaded.get());
        if (auto* lists = dynamic_cast<TRecipientsListsNotification*>(loaded->Notifications[i].get())) {
            EXPECT_EQ(lists->NotificationRecipientsLists, (std::vector<TGUID>{list0, list1})) << i;
        }
    }
    // Saved again, the e-mail rule keeps its lists.
    TDevice::SaveDevice(*loaded);
    TMemIniFile again(loaded->ConfigFile());
    EXPECT_EQ(again.ReadString("Notification1", "NotificationRecipientsList0", ""), list0.ToString());
    EXPECT_EQ(again.ReadString("Notification1", "NotificationRecipientsList1", ""), list1.ToString());
    // Section 0 is the sound rule, which has no recipients and must not write such a key.
    EXPECT_FALSE(again.ValueExists("Notification0", "NotificationRecipientsList0"));
}

TEST_F(NotificationKindsTest, CooldownTakesEitherSeparatorAndABadEventNeverHolds) {
    auto device = NewDevice();
    for (const char* cooldown : {"0.5", "0,5"}) {
        // A section written by hand, because saving a rule would give neither the comma nor the
        // unreadable event. Missing keys are left to their defaults.
        auto ini = TCustomIniFile::LoadFromMemoryStream(
            std::string("[N]\nSourceObject0=") + device->GUID.ToString() + "\nSourceEvent0=abc\nCooldown=" +
            cooldown + "\n");
        TRecordingNotification rule(device.get());
        rule.LoadNotification(*ini, "N");
        EXPECT_DOUBLE_EQ(rule.Cooldown, 0.5) << cooldown;
        ASSERT_EQ(rule.Sources.size(), 1u);
        // Text that is no number is read as 255, which matches no event.
        EXPECT_EQ(rule.Sources[0].Event, 255);
        // Error and warning are both set, so the rule would announce if the bad event were taken
        // for either of them.
        device->Error = true;
        device->WarningString = "w";
        rule.Proceed();
        EXPECT_TRUE(rule.Announced.empty());
    }
}

TEST_F(NotificationKindsTest, ANegativeCooldownIsReadAsItsLength) {
    auto device = NewDevice();
    // The cool-down is stored as a fraction of a day: five minutes are 5 / 1440 = 0.00347222. The
    // sign is dropped on loading, so the rule keeps its five minutes.
    auto ini = TCustomIniFile::LoadFromMemoryStream("[N]\nCooldown=-0.00347222222222222\n");
    TRecordingNotification rule(device.get());
    rule.LoadNotification(*ini, "N");
    EXPECT_NEAR(rule.Cooldown, 5.0 / 1440.0, 1e-12);
    EXPECT_NE(rule.Description().find("[Не чаще 00:05:00]"), std::string::npos) << rule.Description();
}

// --- Command line ----------------------------------------------------------------------------------

class CommandLineNotificationTest : public NotificationKindsTest {
protected:
    void SetUp() override {
        NotificationKindsTest::SetUp();
        Device = NewDevice(1, 1);
        Channel = Device->Channels[0].get();
        Parameter = Device->Parameter(0, 0);
        Threshold = Device->AddThreshold(Parameter, TThresholdDirection::Up, 30.0);
        Rule = std::make_unique<TCommandLineNotification>(Device.get());
        // Install returns the command to run, and its calls are read back later under the same
        // name.
        Rule->CommandLine = Recorder.Install("record");
        Rule->JSONArgument = true;
    }
    // The commands run detached from Notify, so their calls have to be waited for. When the limit
    // passes, the calls seen so far are returned, and the caller must check the size before
    // indexing.
    std::vector<std::vector<std::string>> WaitCalls(size_t count) {
        WaitUntil([&] { return Recorder.Calls("record").size() >= count; });
        return Recorder.Calls("record");
    }

    // Channel, Parameter and Threshold point into the device and are not owned here. The rule is
    // declared after the device and so is destroyed before it.
    std::unique_ptr<TRuleDevice> Device;
    TChannel* Channel = nullptr;
    TMeasuredDoubleParameter* Parameter = nullptr;
    TDoubleThreshold* Threshold = nullptr;
    std::unique_ptr<TCommandLineNotification> Rule;
};

TEST_F(CommandLineNotificationTest, TheJSONArgumentDescribesEveryResolvableSourceInOrder) {
    // The quotation mark has to be escaped in the JSON, and the rest must pass through as plain
    // text.
    Device->Name = "Bo\"iler $(touch pwned)";
    Device->ErrorString = "Ошибка связи!";
    Channel->WarningString = "drift";
    Parameter->SetError("Обрыв");
    // The milliseconds are cut off, not rounded: 1700000123987 gives the timestamp 1700000123,
    // where rounding would give 1700000124.
    Clock.Set(1'700'000'123'987);
    // Eight pairs give seven events. The device and channel appear once with a text and once
    // without, to show that an empty text leaves its key out. The device with Threshold yields
    // just its objectID, and the unknown GUID yields nothing.
    Rule->Sources = {{Device->GUID, uint8_t(TEventType::Error)},
                     {Device->GUID, uint8_t(TEventType::Warning)},
                     {Channel->GUID(), uint8_t(TEventType::Warning)},
                     {Channel->GUID(), uint8_t(TEventType::Error)},
                     {Parameter->GUID(), uint8_t(TEventType::Error)},
                     {Threshold->GUID(), uint8_t(TEventType::Threshold)},
                     {Device->GUID, uint8_t(TEventType::Threshold)},
                     {TGUID::Create(), uint8_t(TEventType::Error)}};
    // An object is identified in the JSON by the first 32 bits of its GUID, not by the whole of
    // it.
    const auto id = [](const TGUID& guid) { return guid.D1; };
    // Parsed objects compare without regard to the order of keys, so this comparison checks
    // content only; order is checked on the raw text further down.
    const json disturbance = json::parse(Rule->BuildJSONArgument(true));
    const json expected = {
        {"deviceName", "Bo\"iler $(touch pwned)"},
        {"techNumber", "00012345"},
        {"timestamp", 1'700'000'123},
        {"events",
         {{{"objectID", id(Device->GUID)}, {"type", "deviceError"}, {"errorString", "Ошибка связи!"}},
          {{"objectID", id(Device->GUID)}, {"type", "deviceWarning"}},
          {{"name", "Channel 1"}, {"objectID", id(Channel->GUID())}, {"type", "channelWarning"}, {"warningString", "drift"}},
          {{"name", "Channel 1"}, {"objectID", id(Channel->GUID())}, {"type", "channelError"}},
          {{"name", Parameter->ShortName()},
           {"objectID", id(Parameter->GUID())},
           {"channelID", id(Channel->GUID())},
           {"type", "parameterError"},
           {"errorString", "Обрыв"}},
          {{"type", "thresholdViolation"},
           {"objectID", id(Threshold->GUID())},
           {"description", Threshold->CommanLineDescription()},
           {"parameterID", id(Parameter->GUID())},
           {"parameterValue", Parameter->ValueString()}},
          {{"objectID", id(Device->GUID)}}}}};
    EXPECT_EQ(disturbance, expected) << disturbance.dump(2);
    // Key order as written, compact.
    const std::string text = Rule->BuildJSONArgument(true);
    EXPECT_EQ(text.rfind("{\"deviceName\":", 0), 0u) << text;
    EXPECT_LT(text.find("\"techNumber\""), text.find("\"timestamp\""));
    // Catches spaces after the colons of the JSON. It searches the whole text, so no name or
    // message used in this test may contain a colon followed by a space.
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_NE(text.find("{\"type\":\"thresholdViolation\",\"objectID\""), std::string::npos);

    // The test's text holds no texts and no values; the user's argument joins when set.
    Rule->UserArgument = "extra";
    // False asks for the argument of a test notification. The sources still have their errors and
    // warnings at this point, so the missing keys are due to the flag and not to empty texts.
    const std::string test = Rule->BuildJSONArgument(false);
    for (const char* key : {"errorString", "warningString", "parameterValue"})
        EXPECT_EQ(test.find(key), std::string::npos) << key;
    EXPECT_EQ(json::parse(test)["userArgument"], "extra");
    EXPECT_FALSE(json::parse(Rule->BuildJSONArgument(true)).contains("userArgument") && Rule->UserArgument.empty());
}

TEST_F(CommandLineNotificationTest, ObjectIDsAreUnsigned) {
    auto device = TDevice::Create<TRuleDevice>();
    // The first part, F0000000, has its highest bit set: unsigned it is 4026531840, as a signed
    // 32-bit number it would be -268435456.
    device->GUID = StringToGUID("{F0000000-0000-0000-0000-000000000001}");
    TCommandLineNotification rule(device.get());
    rule.Sources = {{device->GUID, uint8_t(TEventType::Error)}};
    const std::string text = rule.BuildJSONArgument(true);
    EXPECT_NE(text.find("\"objectID\":4026531840"), std::string::npos) << text;
}

TEST_F(CommandLineNotificationTest, EachTypeRunsTheCommandWithItsArgumentAsOneWord) {
    OpenJournal();
    Device->Name = "Bo\"iler $(touch pwned)";
    Device->ErrorString = "Ошибка связи!";
    Rule->Sources = {{Device->GUID, uint8_t(TEventType::Error)}};
    Rule->Notify(TType::Disturbance);
    // Each call is awaited before the next Notify. Detached commands could otherwise finish in
    // another order, and the indexes into calls would no longer fit the types.
    auto calls = WaitCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    // One argument, although the JSON holds spaces, quotation marks and a command substitution:
    // the shell has not split or expanded it.
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_EQ(json::parse(calls[0][0])["deviceName"], "Bo\"iler $(touch pwned)");
    // Building the argument again gives the same timestamp, because the manual clock has not
    // moved.
    EXPECT_EQ(json::parse(calls[0][0]), json::parse(Rule->BuildJSONArgument(true)));

    Rule->Notify(TType::Reassurance);
    calls = WaitCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].empty()) << "a reassurance has no argument";

    Rule->Notify(TType::Test);
    calls = WaitCalls(3);
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(calls[2].size(), 1u);
    EXPECT_EQ(calls[2][0].find("errorString"), std::string::npos);

    // The test is not journalled; the other two are.
    const std::string executed = "Сработало оповещение посредством выполнения команды \"<Ошибки: 1> [Не чаще "
                                 "00:05:00]\" прибора \"Bo\"iler $(touch pwned)\" {00012345}";
    EXPECT_EQ(Texts(2), (std::vector<std::string>{executed, executed}));
    // The file would exist if the shell had run the substitution in the device name. Both the
    // current folder and the test's own are looked at.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(Folder.File("pwned")));
}

TEST_F(CommandLineNotificationTest, TheUsersArgumentArrivesUnchangedWhateverItHolds) {
    Rule->JSONArgument = false;
    // Quotation marks, a line break, both forms of command substitution, and a length of 102400
    // bytes, which is still below the 128 KiB that Linux allows for a single argument.
    const std::vector<std::string> arguments{"\"quoted\" 'single'", "line\nbreak", "$(touch pwned)", "`touch pwned`",
                                             std::string(100 * 1024, 'a')};
    for (const auto& argument : arguments) {
        Rule->UserArgument = argument;
        Rule->Notify(TType::Disturbance);
    }
    // Without an argument of the user's, disturbance and test run the bare command.
    Rule->UserArgument.clear();
    Rule->Notify(TType::Disturbance);
    Rule->Notify(TType::Test);
    // Five arguments and two bare runs make seven calls.
    const auto calls = WaitCalls(arguments.size() + 2);
    ASSERT_EQ(calls.size(), arguments.size() + 2);
    // Detached commands may finish in any order.
    for (const auto& argument : arguments)
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::vector<std::string>{argument}), 1);
    // An empty list means that the command was started with no argument at all, not with an empty
    // one.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::vector<std::string>{}), 2);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(CommandLineNotificationTest, TheCommandIsTheUsersShellLineWithItsOwnOptions) {
    // The path is quoted for the shell and followed by options of the user's own. The shell parses
    // this line as typed, so "two words" arrives as one word, and the rule's argument is added
    // after the options.
    Rule->CommandLine = "'" + Rule->CommandLine + "' --flag \"two words\"";
    Rule->JSONArgument = false;
    Rule->UserArgument = "arg";
    Rule->Notify(TType::Disturbance);
    EXPECT_EQ(WaitCalls(1), (std::vector<std::vector<std::string>>{{"--flag", "two words", "arg"}}));
}

TEST_F(CommandLineNotificationTest, NoCommandRunsNothingAndAShellThatCannotStartRaises) {
    // A command of blanks counts as no command, so Notify returns without starting a shell.
    Rule->CommandLine = "  ";
    EXPECT_NO_THROW(Rule->Notify(TType::Disturbance));
    // After the command text, the shell takes the next word as $0, so "sh" fills that place and an
    // argument that follows becomes $1.
    EXPECT_EQ(ShellCommandArguments("cmd", nullptr), (std::vector<std::string>{"/bin/sh", "-c", "cmd", "sh"}));
    const std::string argument = "a b";
    // The argument is not pasted into the command text. The text only refers to "$1", and the
    // shell does not parse the value it puts there, which is why quotation marks and substitutions
    // arrive unchanged.
    EXPECT_EQ(ShellCommandArguments("cmd -x", &argument),
              (std::vector<std::string>{"/bin/sh", "-c", "cmd -x \"$1\"", "sh", "a b"}));
}

// --- Sound -------------------------------------------------------------------------------------------

TEST_F(NotificationKindsTest, SoundPlaysForEveryTypeAndJournalsAllButTheTest) {
    OpenJournal();
    // Both globals are needed: the client plays the sound, and the deliveries run it on a worker.
    // Without them Notify has nothing to play with.
    GSoundClient = std::make_unique<TSoundClient>();
    GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    auto device = NewDevice();
    TSoundNotification rule(device.get());
    rule.Sources = {{device->GUID, uint8_t(TEventType::Error)}};
    rule.Notify(TType::Test);
    rule.Notify(TType::Disturbance);
    rule.Notify(TType::Reassurance);
    // The sounds are played on a worker, so the calls are complete only after this wait.
    EXPECT_TRUE(GNotificationDeliveries->WaitFor(10000));
    // Deliveries before the client, as their work uses it.
    GNotificationDeliveries.reset();
    GSoundClient.reset();
    const auto played = Recorder.Calls("aplay");
    ASSERT_EQ(played.size(), 3u);
    for (const auto& call : played) EXPECT_EQ(call, (std::vector<std::string>{Folder.File("notification.wav")}));
    const std::string executed = "Сработало звуковое оповещение \"<Ошибки: 1> [Не чаще 00:05:00]\" прибора \"Котёл\" {00012345}";
    // Two rows for three sounds, as the test notification leaves none.
    EXPECT_EQ(Texts(2), (std::vector<std::string>{executed, executed}));
    // No client, no sound, no failure.
    EXPECT_NO_THROW(rule.Notify(TType::Test));
}

// --- Deliveries on threads of their own ----------------------------------------------------------------

// A messaging client that holds each transfer until it is released or told to stop.
class TGateClient {
public:
    // Runs on a delivery worker. Started tells the test that the transfer is inside the client;
    // then the worker waits for the gate, for 20 seconds at most, so a failed test cannot hang for
    // good. A stop is looked at before Error, so a stopped transfer always reports the abort.
    void Send() {
        Started.SetEvent();
        Gate.WaitFor(20000);
        if (Stopped) throw Exception("transfer aborted");
        if (!Error.empty()) throw Exception(Error);
    }
    void Stop() {
        // Set before the gate opens, so that a woken Send already sees it.
        Stopped = true;
        Gate.SetEvent();
    }
    // Both events stay set until they are reset. One SetEvent on the gate therefore lets the
    // waiting transfer and all later ones through.
    TEvent Started{true, false};
    TEvent Gate{true, false};
    std::atomic<bool> Stopped{false};
    // A plain string without a lock: set it before opening the gate, since Send reads it right
    // after its wait.
    std::string Error;
};

// A message kind as the next kinds will be: composes in Notify, sends on a thread of its own.
class TDummyMessageNotification : public TNotification {
public:
    // The client is shared, so a delivery can keep it alive when the rule is already gone.
    TDummyMessageNotification(TDevice* owner, std::shared_ptr<TGateClient> client)
        : TNotification(owner), FClient(std::move(client)) {}
    TGUID Identifier() const override { return StringToGUID("{0D0D0D0D-1111-4222-8333-444455556666}"); }
    void Notify(TNotificationType) override {
        // JournalData is taken now, on the caller's thread, and the lambda captures the client,
        // not the rule. Nothing the worker uses later points to the rule or its device.
        GNotificationDeliveries->Start(JournalData(), [client = FClient] { client->Send(); });
    }

private:
    std::shared_ptr<TGateClient> FClient;
};

// Opens the journal before creating the deliveries, whose workers report failures to it.
class NotificationDeliveryTest : public NotificationKindsTest {
protected:
    void SetUp() override {
        NotificationKindsTest::SetUp();
        OpenJournal();
        GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    }
    void TearDown() override {
        // The owner's end waits for the deliveries still inside the client.
        Client->Gate.SetEvent();
        // Frees the owner while the journal is still there, so what the last deliveries report has
        // somewhere to go. Without the open gate this would wait until Send gives up.
        GNotificationDeliveries.reset();
        NotificationKindsTest::TearDown();
    }
    // The texts journalled so far, once everything journalled before this call has come through.
    std::vector<std::string> TextsSoFar() {
        // Counts the marker rows received so far. Entries keeps those of earlier calls, so arrival
        // is recognised by the count going up, not by a marker being present.
        const auto markers = [&] {
            return std::count_if(Entries.begin(), Entries.end(), [](const TJournalEntry& entry) {
                return entry.Text.find("\"marker\"") != std::string::npos;
            });
        };
        const auto before = markers();
        // The marker goes through the same journal queue as the other rows, so once it has arrived
        // those journalled before it have arrived too.
        JournalNotificationAbandoned(*GJournal, {{}, "", "", "marker", {}});
        PumpUntil([&] { return markers() > before; }, 10000);
        std::vector<std::string> texts;
        for (const auto& entry : Entries)
            if (entry.Text.find("\"marker\"") == std::string::npos) texts.push_back(entry.Text);
        return texts;
    }
    std::shared_ptr<TGateClient> Client = std::make_shared<TGateClient>();
};

TEST_F(NotificationDeliveryTest, AFailedDeliveryJournalsWhatItCopiedAfterItsDeviceIsGone) {
    Client->Error = "server unreachable";
    {
        // The block ends the life of the rule and the device while the worker is still held at the
        // gate.
        auto device = NewDevice();
        TDummyMessageNotification rule(device.get(), Client);
        rule.Sources = {{device->GUID, uint8_t(TEventType::Error)}};
        rule.Notify(TType::Disturbance);
        // Makes sure the delivery has entered the client before the device goes.
        ASSERT_TRUE(Client->Started.WaitFor(5000));
        EXPECT_EQ(GNotificationDeliveries->RunningCount(), 1u);
    }
    // Device and rule are freed while the delivery still runs.
    Client->Gate.SetEvent();
    EXPECT_EQ(Texts(1), (std::vector<std::string>{
                            "Во время срабатывания оповещения \"<Ошибки: 1> [Не чаще 00:05:00]\" прибора \"Котёл\" "
                            "{00012345} произошла ошибка: \"server unreachable\"!"}));
    // Indexing is possible because Texts(1) above has already waited for the row.
    EXPECT_EQ(Entries[0].Severity, TJournalEntry::TSeverity::Error);
    EXPECT_TRUE(GNotificationDeliveries->WaitFor(1000));
}

TEST_F(NotificationDeliveryTest, StoppedClientsEndTheirDeliveriesWithinTheWait) {
    auto device = NewDevice();
    TDummyMessageNotification rule(device.get(), Client);
    // Two messages and one gate: the stop leaves it open, so the second fails like the first,
    // whenever it gets its turn.
    rule.Notify(TType::Disturbance);
    rule.Notify(TType::Disturbance);
    ASSERT_TRUE(Client->Started.WaitFor(5000));
    Client->Stop();
    EXPECT_TRUE(GNotificationDeliveries->WaitFor(5000));
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 0u);
    // The aborted transfers are journalled as failures, nothing as abandoned; nothing starts
    // after the wait.
    rule.Notify(TType::Disturbance);
    // Three rows: the two aborted transfers and the notification made after the wait. That one is
    // not sent, but it is journalled as not delivered instead of vanishing.
    const auto texts = Texts(3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("transfer aborted"), std::string::npos);
    EXPECT_NE(texts[1].find("transfer aborted"), std::string::npos);
    EXPECT_NE(texts[2].find("не доставлено"), std::string::npos) << texts[2];
}

TEST_F(NotificationDeliveryTest, ADeliveryStillRunningAtTheEndOfTheWaitIsAbandonedAndJournalledOnce) {
    auto device = NewDevice();
    TDummyMessageNotification rule(device.get(), Client);
    rule.Notify(TType::Disturbance);
    ASSERT_TRUE(Client->Started.WaitFor(5000));
    const auto start = std::chrono::steady_clock::now();
    // False means that something was still running when the 200 ms were over. The row about the
    // abandoned delivery is written at this point, without waiting for its end.
    EXPECT_FALSE(GNotificationDeliveries->WaitFor(200));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(Texts(1), (std::vector<std::string>{"Оповещение \"<События отсутствуют!> [Не чаще 00:05:00]\" прибора \"Котёл\" "
                                                  "{00012345} не доставлено: программа завершила работу раньше"}));
    // The delivery ends and fails while the owner goes, which waits for it: it journals nothing more.
    Client->Error = "late";
    // The gate must be opened from another thread, because the reset below blocks this one until
    // the delivery has ended.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        Client->Gate.SetEvent();
    });
    GNotificationDeliveries.reset();
    release.join();
    // Lets the journal drain first. A second row still in the queue would otherwise be missed by
    // the count that follows.
    PumpUntil([] { return GJournal->QueuedCount() == 0; }, 5000);
    EXPECT_EQ(Texts(1).size(), 1u);
}

// The delivery workers of this process (the journal and the test's own threads come and go).
size_t ThreadCount() {
    size_t count = 0;
    // Linux lists one folder per thread here, and its comm file holds the thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ends during the walk leaves a file that cannot be read; it is simply not
        // counted.
        if (std::getline(comm, name) && name == "Delivery") ++count;
    }
    return count;
}

TEST_F(NotificationDeliveryTest, AHungModemWithTwentyFiveRulesKeepsTheThreadCountFlat) {
    auto device = NewDevice();
    // Holds copies of the device's texts; all the rules below share this one row, so their
    // messages differ in nothing.
    const TJournalNotificationData data{device->GUID, device->Name, device->TechNumber, "SMS", {}};
    const auto send = [client = Client] { client->Send(); };
    // The first message never leaves the modem; every rule fires until the backlog is full and
    // for a hundred periods beyond.
    StartNotificationDelivery(data, send, CSMSDeliveryQueue);
    ASSERT_TRUE(Client->Started.WaitFor(5000));
    // Taken when the first message is already being sent, so the worker of the SMS queue is
    // included.
    const size_t before = ThreadCount();
    constexpr size_t CRules = 25;
    // Enough rounds to fill the backlog plus 100 more. With a backlog of 10000 that would be 10000
    // / 25 + 100 = 500 periods, or 12500 messages, of which 2500 are dropped.
    const size_t periods = TNotificationDeliveries::CBacklog / CRules + 100;
    for (size_t period = 0; period < periods; ++period)
        for (size_t rule = 0; rule < CRules; ++rule) StartNotificationDelivery(data, send, CSMSDeliveryQueue);
    EXPECT_LE(ThreadCount(), before);
    // Just the SMS queue has been used so far, and a queue sends with one worker however much is
    // waiting.
    EXPECT_EQ(GNotificationDeliveries->WorkerCount(), 1u);
    // One sends, the backlog waits, the rest are dropped and counted; nothing is journalled while
    // the queue stays full.
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 1 + TNotificationDeliveries::CBacklog);
    EXPECT_TRUE(TextsSoFar().empty());
    // Another client's queue is not held back by the modem.
    auto mail = std::make_shared<TGateClient>();
    // Opened beforehand, so this client sends at once.
    mail->Gate.SetEvent();
    StartNotificationDelivery(data, [mail] { mail->Send(); }, CEmailDeliveryQueue);
    EXPECT_TRUE(mail->Started.WaitFor(5000));
    // The stop ends the modem's wait and the messages behind it fail at once; the workers go
    // with their owner.
    Client->Stop();
    // The wait is generous because thousands of waiting messages have to run and fail one after
    // another.
    EXPECT_TRUE(GNotificationDeliveries->WaitFor(60000));
    GNotificationDeliveries.reset();
    EXPECT_EQ(ThreadCount(), 0u);
    // The queue has emptied: one row counts the drops.
    const auto texts = TextsSoFar();
    // The hanging message was started outside the loop and occupies the client, not the backlog.
    // Of the periods * CRules messages exactly CBacklog find room and the rest are dropped.
    const std::string dropped = "Во время срабатывания оповещения \"SMS\" прибора \"Котёл\" {00012345} произошла "
                                "ошибка: \"очередь отправки была переполнена, не отправлено сообщений: " +
                                std::to_string(periods * CRules - TNotificationDeliveries::CBacklog) + "\"!";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), dropped), 1);
    // Searches for the wording without the number, so a second row with another count would be
    // noticed as well.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("не отправлено сообщений") != std::string::npos; }),
              1);
}

// A burst of ten thousand alarms behind a modem that hangs waits whole; past the cap the drops are
// counted, however many follow and however long, and one row names the first rule dropped and the
// count once the queue has emptied; a stop while it is still full journals it then.
TEST_F(NotificationDeliveryTest, ABurstWaitsWholeUpToTheCapAndItsOverflowIsJournalledOnceWithItsCount) {
    ASSERT_GE(TNotificationDeliveries::CBacklog, 10000u);
    auto device = NewDevice();
    // The number becomes part of the rule's description, which lets the row show whose message was
    // dropped first.
    const auto rule = [&](int i) {
        return TJournalNotificationData{device->GUID, device->Name, device->TechNumber, "SMS " + std::to_string(i), {}};
    };
    const auto send = [client = Client] { client->Send(); };
    const auto hangAndFill = [&] {
        StartNotificationDelivery(rule(0), send, CSMSDeliveryQueue);
        // The first message must have left the backlog before it is filled. Otherwise it would
        // still take up a place, and one of the messages below would already be dropped.
        ASSERT_TRUE(Client->Started.WaitFor(5000));
        for (size_t i = 0; i < TNotificationDeliveries::CBacklog; ++i)
            StartNotificationDelivery(rule(int(i % 100)), send, CSMSDeliveryQueue);
    };
    const auto droppedRow = [](const char* rule, int count) {
        return "Во время срабатывания оповещения \"" + std::string(rule) +
               "\" прибора \"Котёл\" {00012345} произошла ошибка: \"очередь отправки была переполнена, не "
               "отправлено сообщений: " +
               std::to_string(count) + "\"!";
    };
    hangAndFill();
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 1 + TNotificationDeliveries::CBacklog);
    EXPECT_TRUE(TextsSoFar().empty());
    // Three rules fire every minute for two hours while the modem hangs.
    for (int minute = 0; minute < 120; ++minute) {
        // 120 minutes * 3 rules = 360 messages, none of which finds room. The first to be dropped
        // is "SMS 1", the name expected in the row below.
        for (int r = 1; r <= 3; ++r) StartNotificationDelivery(rule(r), send, CSMSDeliveryQueue);
        Clock.Advance(60 * 1000);
    }
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 1 + TNotificationDeliveries::CBacklog);
    EXPECT_TRUE(TextsSoFar().empty());

    // The modem answers again and every waiting message goes: the one row of the outage.
    Client->Gate.SetEvent();
    PumpUntil([] { return GNotificationDeliveries->RunningCount() == 0; }, 60000);
    ASSERT_EQ(GNotificationDeliveries->RunningCount(), 0u);
    EXPECT_EQ(TextsSoFar(), (std::vector<std::string>{droppedRow("SMS 1", 360)}));

    // It hangs again later: the count starts afresh, and a stop while it is full gives the row.
    Client->Gate.ResetEvent();
    // Started remains set from the first outage. Without this reset, hangAndFill would not wait
    // for the new message to reach the client.
    Client->Started.ResetEvent();
    hangAndFill();
    StartNotificationDelivery(rule(2), send, CSMSDeliveryQueue);
    StartNotificationDelivery(rule(3), send, CSMSDeliveryQueue);
    // Still just the row of the first outage: the two new drops are counted but not yet
    // journalled.
    EXPECT_EQ(TextsSoFar().size(), 1u);
    // A wait of 0 stops the deliveries at once while the queue is full, and the pending count is
    // written out then.
    EXPECT_FALSE(GNotificationDeliveries->WaitFor(0));
    const auto texts = TextsSoFar();
    // At least two, because the stop may also journal the messages it abandons. The row with the
    // count comes directly after that of the first outage.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[1], droppedRow("SMS 2", 2));
}

TEST_F(NotificationDeliveryTest, FreeingTheClientsWaitsForDeliveriesAndFreesThem) {
    GSoundClient = std::make_unique<TSoundClient>();
    auto device = NewDevice();
    TDummyMessageNotification rule(device.get(), Client);
    rule.Notify(TType::Disturbance);
    ASSERT_TRUE(Client->Started.WaitFor(5000));
    // Opens the gate while FreeNotificationClients is waiting, well within its 5 seconds, so the
    // delivery ends normally and is not abandoned.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        Client->Gate.SetEvent();
    });
    FreeNotificationClients(5000);
    release.join();
    EXPECT_EQ(GNotificationDeliveries, nullptr);
    EXPECT_EQ(GSoundClient, nullptr);
    // A delivery that succeeds leaves no row of its own: failures and abandoned messages are what
    // the deliveries journal.
    EXPECT_TRUE(Texts(0).empty());
}

}  // namespace
}  // namespace varno::test
