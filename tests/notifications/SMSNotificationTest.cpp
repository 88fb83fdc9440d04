// The compact SMS texts of a rule, in both forms, without their time line.
#include <gtest/gtest.h>

#include "notifications/SMSNotificationUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "tests/notifications/NotificationTestSupport.h"

namespace varno {
namespace {

using test::TRuleDevice;
using TEventType = TNotification::TEventType;

// Compares the text lines of SMS rules in the informative UCS2 form and the economical GSM7 form,
// then checks how a rule collects its phone numbers. The fixture builds one device with a
// parameter and two thresholds; a test sets values and errors on it, makes a rule whose sources
// name objects by GUID and event, and asks the rule for its lines. The first line carries the time
// and is dropped before comparing. An empty text stays empty, so a text that is missing altogether
// shows up as a plain mismatch.
std::vector<std::string> WithoutTime(std::vector<std::string> lines) {
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

class SMSNotificationTest : public test::TNotificationTest {
protected:
    // The order matters: the base class registers the test classes and selects Russian, so English
    // has to be selected after it or none of the expected texts match. The base TearDown puts
    // Russian back.
    void SetUp() override {
        TNotificationTest::SetUp();
        RegisterGSMClientStrings();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        Device = NewDevice(1, 1);
        Device->Name = "Boiler";
        T = Device->Parameter(0, 0);
        T->Symbol = "T";
        // One digit after the point, which gives 31.5 and 30.0 in the expected lines, for the
        // value and the limits alike.
        T->Decimal = 1;
        // High and Low refer to the limits, 30.0 and 25.0. Their significances are Medium and Low,
        // which the texts show as "!!" and "!".
        High = Device->AddThreshold(T, TThresholdDirection::Up, 30.0, TThresholdSignificance::Medium);
        Low = Device->AddThreshold(T, TThresholdDirection::Up, 25.0, TThresholdSignificance::Low);
    }
    std::unique_ptr<TSMSNotification> Rule(std::vector<TNotification::TSource> sources) {
        auto rule = std::make_unique<TSMSNotification>(Device.get());
        rule->Sources = std::move(sources);
        return rule;
    }
    TNotification::TSource Source(const IGUIDAble& object, TEventType event) {
        return {object.GetGUID(), uint8_t(event)};
    }

    // Owns the parameter and both thresholds; the raw pointers below are valid only while this
    // device lives.
    std::unique_ptr<TRuleDevice> Device;
    TMeasuredDoubleParameter* T = nullptr;
    TThreshold* High = nullptr;
    TThreshold* Low = nullptr;
};

// At 31.5 both limits are exceeded: the informative text lists ">30.0!!; >25.0!", while the
// economical one keeps just ">30.0!!". The economical form also drops the number in braces and
// shortens a device error to "error". With a single channel, no channel line appears.
TEST_F(SMSNotificationTest, BoilerTable) {
    struct TCase {
        const char* Situation;
        double Value;
        std::string DeviceError;
        bool BothThresholds, DeviceErrorWatched, Reassurance, Economical;
        std::vector<std::string> Lines;
    } cases[] = {
        {"first violated", 31.5, "", false, false, false, false, {"Boiler {00012345}", "T: 31.5 (>30.0!!)"}},
        {"first violated", 31.5, "", false, false, false, true, {"Boiler", "T: 31.5 (>30.0!!)"}},
        {"both violated", 31.5, "", true, false, false, false, {"Boiler {00012345}", "T: 31.5 (>30.0!!; >25.0!)"}},
        {"both violated", 31.5, "", true, false, false, true, {"Boiler", "T: 31.5 (>30.0!!)"}},
        {"device error", 20.0, "No connection", false, true, false, false, {"Boiler {00012345}: No connection"}},
        {"device error", 20.0, "No connection", false, true, false, true, {"Boiler: error"}},
        {"reassurance", 24.0, "", false, true, true, false,
         {"Boiler {00012345}: no errors", "T: 24.0 (>30.0!! no violation)"}},
        {"reassurance", 24.0, "", false, true, true, true, {"Boiler: no errors", "T: 24.0 (>30.0!! ok)"}},
    };
    for (const auto& c : cases) {
        // Each row sets the value, the error text and the error flag anew, so nothing carries over
        // from the row before. The thresholds are judged inside SetValue, which therefore has to
        // run before a text is requested.
        Device->SetValue(T, c.Value);
        Device->ErrorString = c.DeviceError;
        Device->Error = !c.DeviceError.empty();
        std::vector<TNotification::TSource> sources;
        if (c.DeviceErrorWatched) sources.push_back(Source(*Device, TEventType::Error));
        // Leaves the threshold out only where the device error is watched alone. The reassurance
        // rows watch both, and so expect a "no errors" line and a threshold line.
        if (!c.DeviceErrorWatched || c.Reassurance) sources.push_back(Source(*High, TEventType::Threshold));
        if (c.BothThresholds) sources.push_back(Source(*Low, TEventType::Threshold));
        const auto rule = Rule(sources);
        const auto lines = c.Reassurance ? (c.Economical ? rule->GSM7ReassuranceText() : rule->UCS2ReassuranceText())
                                         : (c.Economical ? rule->GSM7DisturbanceText() : rule->UCS2DisturbanceText());
        EXPECT_EQ(WithoutTime(lines), c.Lines) << c.Situation << (c.Economical ? " economical" : " informative");
    }
    // A group template watching all nine pseudo-sources.
    TSMSNotification group(nullptr);
    for (const auto& [guid, event] :
         std::vector<std::pair<TGUID, TEventType>>{{CDevicesErrorsGUID, TEventType::Error},
                                                   {CDevicesWarningsGUID, TEventType::Warning},
                                                   {CChannelsErrorsGUID, TEventType::Error},
                                                   {CChannelsWarningsGUID, TEventType::Warning},
                                                   {CParametersErrorsGUID, TEventType::Error},
                                                   {CParametersWarningsGUID, TEventType::Warning},
                                                   {CLowThresholdsGUID, TEventType::Threshold},
                                                   {CMediumThresholdsGUID, TEventType::Threshold},
                                                   {CHighThresholdsGUID, TEventType::Threshold}})
        group.Sources.push_back({guid, uint8_t(event)});
    // This rule has no device, so the text names the watched categories instead of objects. The
    // three threshold sources merge into one entry with their significance marks, and the GSM7
    // form saves characters by leaving out the spaces.
    EXPECT_EQ(WithoutTime(group.UCS2TestText()),
              (std::vector<std::string>{"devices: errors, warnings", "channels: errors, warnings",
                                        "parameters: errors, warnings, thresholds (significance: !, !!, !!!)"}));
    EXPECT_EQ(WithoutTime(group.GSM7TestText()),
              (std::vector<std::string>{"devices:errors,warnings", "channels:errors,warnings",
                                        "parameters:errors,warnings,thresholds(!/!!/!!!)"}));
}

TEST_F(SMSNotificationTest, TwoChannelsGetABareChannelLine) {
    // With two channels a parameter needs a line naming its channel. Channel 1 has no error of its
    // own among the sources and gets a bare header, while the error and the warning of channel 2
    // share one line.
    auto device = NewDevice(2, 1);
    device->Name = "Boiler";
    auto* a = device->Parameter(0, 0);
    auto* b = device->Parameter(1, 0);
    a->ErrorString = "Sensor";
    a->Error = true;
    device->Channels[1]->Error = true;
    b->WarningString = "Drift";
    device->Channels[1]->ErrorString = "Lost";
    device->Channels[1]->WarningString = "Slow";
    TSMSNotification rule(device.get());
    rule.Sources = {{a->GetGUID(), uint8_t(TEventType::Error)},
                    {device->Channels[1]->GetGUID(), uint8_t(TEventType::Error)},
                    {device->Channels[1]->GetGUID(), uint8_t(TEventType::Warning)},
                    {b->GetGUID(), uint8_t(TEventType::Warning)}};
    const auto lines = WithoutTime(rule.UCS2DisturbanceText());
    // Channel 2 already has its line when its parameter comes: no bare header then.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Boiler {00012345}");
    EXPECT_EQ(lines[1], "Channel 1");
    EXPECT_EQ(lines[2].rfind("V1: ", 0), 0u);
    // Only both ends of the line are compared, since the test sets no value for the middle. The 9
    // is the length of " (Sensor)", and the 8 further down that of " (Drift)".
    EXPECT_EQ(lines[2].substr(lines[2].size() - 9), " (Sensor)");
    EXPECT_EQ(lines[3], "Channel 2: Lost; Slow");
    EXPECT_EQ(lines[4].substr(lines[4].size() - 8), " (Drift)");
    EXPECT_EQ(WithoutTime(rule.GSM7TestText()).at(1), "Channel 1");
}

TEST_F(SMSNotificationTest, MissingAndEmptyListsSendNothing) {
    OpenJournal();
    GGSMClient = std::make_unique<TGSMClient>();
    auto rule = Rule({Source(*High, TEventType::Threshold)});
    EXPECT_FALSE(rule->HasRecipients());
    // No list has this GUID, so collecting yields no numbers and does not fail. The entry stays in
    // the rule, and the later collection has to step over it.
    rule->NotificationRecipientsLists.push_back(StringToGUID("{11111111-2222-3333-4444-555555555555}"));
    EXPECT_TRUE(rule->CollectNumbers().empty());
    GGSMClient->SMSRecipientsLists.push_back(std::make_unique<TSMSRecipients>());
    GGSMClient->SMSRecipientsLists.back()->Numbers = {"+1", "+2"};
    rule->NotificationRecipientsLists.push_back(GGSMClient->SMSRecipientsLists.back()->GUID());
    // The same list is added twice on purpose: its numbers come out twice, in order, without
    // removing duplicates.
    rule->NotificationRecipientsLists.push_back(GGSMClient->SMSRecipientsLists.back()->GUID());
    EXPECT_EQ(rule->CollectNumbers(), (std::vector<std::string>{"+1", "+2", "+1", "+2"}));
    // Texts waits for at least three journal entries, and the comparison then requires that no
    // more than three have arrived.
    EXPECT_EQ(Texts(3).size(), 3u);
    // The client is a global, so it is released here and does not reach into the next test.
    GGSMClient.reset();
}

}  // namespace
}  // namespace varno
