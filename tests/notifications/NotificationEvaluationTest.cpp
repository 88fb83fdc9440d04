// Evaluation of a rule after each poll on a manual clock, the source functions, and the copying
// of rules between devices and from templates.
#include <gtest/gtest.h>

#include "notifications/SMSNotificationUnit.h"
#include "tests/notifications/NotificationTestSupport.h"

namespace varno::test {
namespace {

using TEventType = TNotification::TEventType;
using TType = TNotification::TNotificationType;
using TAnnouncement = TRecordingNotification::TAnnouncement;
// Milliseconds, the unit in which the manual clock is set, advanced and read.
constexpr int64_t CMinute = 60000;

// Gives each test a fresh device and a recording rule that watches it. Instead of sending
// anything, the rule collects its announcements with type and clock time in Announced, so a test
// moves Clock by hand, polls and compares.
class NotificationEvaluationTest : public TNotificationTest {
protected:
    void SetUp() override {
        TNotificationTest::SetUp();
        Device = NewDevice();
        Rule = std::make_unique<TRecordingNotification>(Device.get());
        // A source is a pair of object GUID and event number. Tests that need other sources
        // replace the whole list.
        Rule->Sources = {{Device->GUID, uint8_t(TEventType::Error)}};
    }
    // One poll at the current time with the device's error as given.
    void Poll(bool error) {
        // Time does not move here. A test that forgets to advance the clock polls twice at the
        // same moment, and the cool-down then swallows the second announcement.
        Device->Error = error;
        Rule->Proceed();
    }
    std::vector<TType> Types() const {
        std::vector<TType> types;
        for (const auto& a : Rule->Announced) types.push_back(a.Type);
        return types;
    }

    // The rule is built on a bare pointer to the device, so the device is declared first: members
    // are destroyed in reverse order and the rule goes before its owner.
    std::unique_ptr<TRuleDevice> Device;
    std::unique_ptr<TRecordingNotification> Rule;
};

// The counter runs 1, 2, back to 0 at the false poll, then 1, 2, 3, and the announcement clears it
// again. Tolerance thus counts holding polls in a row; counting them in total would have announced
// at the fourth poll.
TEST_F(NotificationEvaluationTest, ToleranceThreeAnnouncesOnceAtTheSixthOfTrueTrueFalseTrueTrueTrue) {
    Rule->ToleranceValue = 3;
    const bool conditions[] = {true, true, false, true, true, true};
    std::vector<size_t> counts;
    for (bool condition : conditions) {
        // Ten minutes exceed the five-minute cool-down, so a missing announcement can only come
        // from the tolerance.
        Clock.Advance(CMinute * 10);
        Poll(condition);
        counts.push_back(Rule->Announced.size());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Types(), (std::vector<TType>{TType::Disturbance}));
    EXPECT_EQ(Rule->FToleranceCounter, 0);
}

// The first holding poll brings the counter to 1, which satisfies a tolerance of 0 as well as one
// of 1.
TEST_F(NotificationEvaluationTest, ToleranceZeroAndOneAnnounceAtTheFirstHoldingPoll) {
    for (int32_t tolerance : {0, 1}) {
        // A new rule for each value: the clock stands still, so a shared rule would still be in
        // the cool-down of its first announcement.
        TRecordingNotification rule(Device.get());
        rule.Sources = Rule->Sources;
        rule.ToleranceValue = tolerance;
        Device->Error = true;
        rule.Proceed();
        EXPECT_EQ(rule.Announced.size(), 1u) << tolerance;
    }
}

// Thirteen polls all find the error, and the cool-down alone decides. The poll exactly five
// minutes after an announcement is already allowed, hence 0, 5 and 10; the next would come at 15,
// after the last poll.
TEST_F(NotificationEvaluationTest, CooldownOfFiveMinutesWithPollsEachMinuteAnnouncesAtZeroFiveAndTen) {
    Rule->ToleranceValue = 1;
    const int64_t start = Clock.NowUnixMs();
    for (int minute = 0; minute <= 12; ++minute) {
        Clock.Set(start + minute * CMinute);
        Poll(true);
    }
    EXPECT_EQ(Rule->Announced,
              (std::vector<TAnnouncement>{{TType::Disturbance, start},
                                          {TType::Disturbance, start + 5 * CMinute},
                                          {TType::Disturbance, start + 10 * CMinute}}));
}

TEST_F(NotificationEvaluationTest, TheCooldownCountsInUTCSoTheEndOfSummerTimeHoldsNothingBack) {
    // Copied at once, because the pointer returned by getenv may become invalid when setenv
    // changes the variable.
    std::string oldTZ;
    if (const char* tz = std::getenv("TZ")) oldTZ = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 02:57 summer time, then five minutes later 02:02 winter time (29 October 2023).
    const int64_t beforeChange = UTCToUnixMs({2023, 10, 29, 0, 57, 0, 0, 7});
    Clock.Set(beforeChange);
    Poll(true);
    Clock.Set(beforeChange + 5 * CMinute);
    // Proves that the local clock really went backwards: 2 * 60 + 2 = 122 minutes against 2 * 60 +
    // 57 = 177. A cool-down reckoned in local time would see minus 55 minutes and hold the second
    // announcement back.
    ASSERT_LT(UnixMsToLocal(Clock.NowUnixMs()).Hour * 60 + UnixMsToLocal(Clock.NowUnixMs()).Minute,
              UnixMsToLocal(beforeChange).Hour * 60 + UnixMsToLocal(beforeChange).Minute);
    Poll(true);
    // The zone belongs to the whole process, so it is put back before the result is judged.
    if (oldTZ.empty())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", oldTZ.c_str(), 1);
    ::tzset();
    EXPECT_EQ(Rule->Announced.size(), 2u);
}

// With normalization on, minute 1 announces the disturbance and minute 2 the reassurance, only one
// minute later, so the cool-down does not apply to reassurances. Minute 3 is still normal and adds
// nothing, since the reassurance has been given already.
TEST_F(NotificationEvaluationTest, NormalizationAnnouncesOneReassuranceAlsoInsideTheCooldownAndNoneWhenOff) {
    for (bool normalization : {true, false}) {
        TRecordingNotification rule(Device.get());
        rule.Sources = Rule->Sources;
        rule.NormalizationNotification = normalization;
        for (bool condition : {true, false, false, true, false}) {
            Clock.Advance(CMinute);
            Device->Error = condition;
            rule.Proceed();
        }
        std::vector<TType> types;
        for (const auto& a : rule.Announced) types.push_back(a.Type);
        // The second disturbance falls in the cool-down; so no second reassurance either.
        if (normalization)
            EXPECT_EQ(types, (std::vector<TType>{TType::Disturbance, TType::Reassurance}));
        else
            EXPECT_EQ(types, (std::vector<TType>{TType::Disturbance}));
        // No reassurance may stay owed at the end, or a later normal poll would announce one
        // without a disturbance before it.
        EXPECT_FALSE(rule.FNotifyWhenNormalized);
    }
}

TEST_F(NotificationEvaluationTest, InactiveRulesAndRulesOfDeletedObjectsLeaveTheCounterAlone) {
    // High enough that the polls below cannot announce, which would clear the counter and hide
    // what is being observed.
    Rule->ToleranceValue = 5;
    Poll(true);
    Poll(true);
    ASSERT_EQ(Rule->FToleranceCounter, 2);
    // While the rule is inactive, a holding poll does not raise the counter and a normal one does
    // not reset it.
    Rule->Active = false;
    Poll(true);
    Poll(false);
    EXPECT_EQ(Rule->FToleranceCounter, 2);
    Rule->Active = true;
    // Every source gone (the device watched is another one now), and a pseudo-source.
    Rule->Sources = {{TGUID::Create(), uint8_t(TEventType::Error)}, {CDevicesErrorsGUID, uint8_t(TEventType::Error)}};
    // The device has no error now. Had the unresolved sources counted as "condition not met", this
    // poll would have reset the counter to 0.
    Poll(false);
    EXPECT_EQ(Rule->FToleranceCounter, 2);
    // A source without state (a device with Threshold) counts as nothing as well.
    Rule->Sources = {{Device->GUID, uint8_t(TEventType::Threshold)}};
    Poll(false);
    EXPECT_EQ(Rule->FToleranceCounter, 2);
    EXPECT_TRUE(Rule->Announced.empty());
}

// Six combinations of two sources, one an error of the device and one a warning of a parameter.
// With StrictCondition off one holding source is enough; with it on, a single one of the two
// announces nothing.
TEST_F(NotificationEvaluationTest, OrNeedsOneSourceAndAndNeedsAll) {
    auto* parameter = Device->Parameter(0, 1);
    Rule->Sources = {{Device->GUID, uint8_t(TEventType::Error)}, {parameter->GUID(), uint8_t(TEventType::Warning)}};
    struct TCase {
        bool Strict, DeviceError, ParameterWarning, Announced;
    };
    for (const TCase& c : {TCase{false, true, false, true}, TCase{false, false, true, true},
                           TCase{false, false, false, false}, TCase{true, true, false, false},
                           TCase{true, false, true, false}, TCase{true, true, true, true}}) {
        // Built anew for each case, so neither the cool-down nor the counter of the case before
        // can decide the result.
        TRecordingNotification rule(Device.get());
        rule.Sources = Rule->Sources;
        rule.StrictCondition = c.Strict;
        Device->Error = c.DeviceError;
        // A parameter has a warning as long as its text is not empty, so the empty string switches
        // it off.
        parameter->WarningString = c.ParameterWarning ? "drift" : "";
        rule.Proceed();
        EXPECT_EQ(rule.Announced.size(), c.Announced ? 1u : 0u)
            << c.Strict << c.DeviceError << c.ParameterWarning;
    }
}

TEST_F(NotificationEvaluationTest, ANotifyThatRaisesLeavesTheLastEventAndCounterAsTheyWere) {
    class TFailing : public TRecordingNotification {
    public:
        using TRecordingNotification::TRecordingNotification;
        void Notify(TNotificationType) override { throw Exception("cannot"); }
    } rule(Device.get());
    rule.Sources = Rule->Sources;
    Device->Error = true;
    EXPECT_THROW(rule.Proceed(), Exception);
    // The poll raised the counter before calling Notify, while the time of the last event is
    // stored and the counter cleared only after Notify returns. A failed announcement therefore
    // starts no cool-down.
    EXPECT_EQ(rule.FLastEvent, 0);
    EXPECT_EQ(rule.FToleranceCounter, 1);
}

TEST_F(NotificationEvaluationTest, SourcesResolveInOrderAndActiveEventsHoldNow) {
    auto* parameter = Device->Parameter(0, 0);
    auto* threshold = Device->AddThreshold(parameter, TThresholdDirection::Up, 30.0);
    Rule->Sources = {{threshold->GUID(), uint8_t(TEventType::Threshold)},
                     {TGUID::Create(), uint8_t(TEventType::Error)},
                     {Device->Channels[0]->GUID(), uint8_t(TEventType::Warning)},
                     {parameter->GUID(), uint8_t(TEventType::Error)}};
    // Of the four pairs the second names an object that does not exist. It is left out and the
    // others keep their order.
    const auto resolved = Rule->ResolveSources();
    ASSERT_EQ(resolved.size(), 3u);
    EXPECT_EQ(resolved[0].Object, threshold);
    EXPECT_EQ(resolved[1].Object, Device->Channels[0].get());
    EXPECT_EQ(resolved[2].Object, parameter);
    EXPECT_TRUE(Rule->ActiveEvents().empty());
    // 31 lies above the upward limit of 30, so the threshold now holds. The parameter's own error
    // stays unset, which is why two of the three resolved sources are active.
    Device->SetValue(parameter, 31);
    Device->Channels[0]->WarningString = "w";
    const auto active = Rule->ActiveEvents();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].Object, threshold);
    EXPECT_EQ(active[1].Object, Device->Channels[0].get());
    // A rule without an owner, as templates are, resolves to nothing instead of failing.
    EXPECT_TRUE(TRecordingNotification(nullptr).ResolveSources().empty());
}

TEST_F(NotificationEvaluationTest, StrongestThresholdsKeepTheMostExtremePerParameterAndDirection) {
    auto* p = Device->Parameter(0, 0);
    auto* q = Device->Parameter(0, 1);
    auto* up30 = Device->AddThreshold(p, TThresholdDirection::Up, 30.0);
    auto* up40 = Device->AddThreshold(p, TThresholdDirection::Up, 40.0);
    auto* down5 = Device->AddThreshold(p, TThresholdDirection::Down, 5.0);
    auto* down3 = Device->AddThreshold(p, TThresholdDirection::Down, 3.0);
    auto* firstEqual = Device->AddThreshold(q, TThresholdDirection::Up, 10.0);
    auto* secondEqual = Device->AddThreshold(q, TThresholdDirection::Up, 10.0);
    // These two live on the stack and refer to q without being added to it; StrongestThresholds
    // works on the pairs it is given.
    TIntegerThreshold intUp1(q), intUp2(q);
    intUp1.Direction = intUp2.Direction = TThresholdDirection::Up;
    intUp1.Value = -5;
    intUp2.Value = 7;
    const auto e = uint8_t(TEventType::Threshold);
    using TPairs = TNotification::TResolvedSources;
    auto objects = [](const TPairs& pairs) {
        std::vector<IGUIDAble*> out;
        for (const auto& pair : pairs) out.push_back(pair.Object);
        return out;
    };
    // Of the two upward limits 40 beats 30, while the downward one has no rival and stays.
    EXPECT_EQ(objects(TNotification::StrongestThresholds({{up30, e}, {up40, e}, {down5, e}})),
              (std::vector<IGUIDAble*>{up40, down5}));
    // Downwards the lower value is the more extreme, so 3 beats 5. A pair that is no threshold
    // passes through in its place.
    EXPECT_EQ(objects(TNotification::StrongestThresholds({{down3, e}, {Device.get(), 0}, {down5, e}})),
              (std::vector<IGUIDAble*>{down3, Device.get()}));
    // Both limits are 10, and the one listed first wins. The next check swaps the list to show
    // that creation order plays no part.
    EXPECT_EQ(objects(TNotification::StrongestThresholds({{secondEqual, e}, {firstEqual, e}})),
              (std::vector<IGUIDAble*>{secondEqual}));
    EXPECT_EQ(objects(TNotification::StrongestThresholds({{firstEqual, e}, {secondEqual, e}})),
              (std::vector<IGUIDAble*>{firstEqual}));
    // Integer and floating-point thresholds of one parameter are judged apart.
    EXPECT_EQ(objects(TNotification::StrongestThresholds({{&intUp1, e}, {firstEqual, e}, {&intUp2, e}})),
              (std::vector<IGUIDAble*>{firstEqual, &intUp2}));
}

// --- Copying ---------------------------------------------------------------------------------------

TEST_F(NotificationEvaluationTest, ATemplatePseudoSourceExpandsIntoTheOwnersObjectsInOrder) {
    auto device = NewDevice(3, 2);
    auto* high = device->AddThreshold(device->Parameter(2, 1), TThresholdDirection::Up, 1.0,
                                      TThresholdSignificance::High);
    // Low significance, so it must not turn up when the high thresholds are expanded below.
    device->AddThreshold(device->Parameter(0, 0), TThresholdDirection::Up, 1.0, TThresholdSignificance::Low);
    // A null owner makes this rule a template, whose sources are pseudo-GUIDs instead of objects
    // of a device.
    TCommandLineNotification templ(nullptr);
    templ.Sources = {{CChannelsErrorsGUID, uint8_t(TEventType::Error)}};
    templ.ToleranceValue = 2;
    templ.CommandLine = "notify-me";
    TCommandLineNotification rule(device.get());
    rule.Assign(templ);
    ASSERT_EQ(rule.Sources.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rule.Sources[i], (TNotification::TSource{device->Channels[i]->GUID(), uint8_t(TEventType::Error)}));
    EXPECT_EQ(rule.ToleranceValue, 2);
    EXPECT_EQ(rule.CommandLine, "notify-me");
    EXPECT_NE(rule.GUID(), templ.GUID());

    // Every pseudo-source, with the template pair's event; other GUIDs of a template are dropped.
    templ.Sources = {{CDevicesWarningsGUID, uint8_t(TEventType::Warning)},
                     {CParametersErrorsGUID, uint8_t(TEventType::Error)},
                     {CHighThresholdsGUID, uint8_t(TEventType::Threshold)},
                     {device->GUID, uint8_t(TEventType::Error)}};
    TCommandLineNotification all(device.get());
    all.Assign(templ);
    // One device, 3 * 2 = 6 parameters and the one high threshold. The pair with the device's real
    // GUID adds nothing, although that device is the new owner.
    ASSERT_EQ(all.Sources.size(), 1u + 6u + 1u);
    EXPECT_EQ(all.Sources[0].Object, device->GUID);
    EXPECT_EQ(all.Sources[1].Object, device->Parameter(0, 0)->GUID());
    EXPECT_EQ(all.Sources[6].Object, device->Parameter(2, 1)->GUID());
    EXPECT_EQ(all.Sources[7], (TNotification::TSource{high->GUID(), uint8_t(TEventType::Threshold)}));
}

TEST_F(NotificationEvaluationTest, APastedCopyWatchesItsOwnObjectsAtTheSamePositions) {
    auto source = NewDevice(2, 2);
    auto* threshold = source->AddThreshold(source->Parameter(1, 1), TThresholdDirection::Down, 2.0);
    auto rule = std::make_unique<TCommandLineNotification>(source.get());
    rule->Sources = {{source->GUID, uint8_t(TEventType::Error)},
                     {source->Channels[1]->GUID(), uint8_t(TEventType::Warning)},
                     {source->Parameter(1, 0)->GUID(), uint8_t(TEventType::Error)},
                     {threshold->GUID(), uint8_t(TEventType::Threshold)},
                     {TGUID::Create(), uint8_t(TEventType::Error)}};
    rule->JSONArgument = true;
    // A running count belongs to the state of the rule, not to its settings, so the copy has to
    // start at 0.
    rule->FToleranceCounter = 4;
    source->Notifications.push_back(std::move(rule));

    auto copy = TDevice::Create<TRuleDevice>();
    copy->Assign(*source);
    ASSERT_EQ(copy->Notifications.size(), 1u);
    auto* pasted = dynamic_cast<TCommandLineNotification*>(copy->Notifications[0].get());
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->Owner(), copy.get());
    EXPECT_TRUE(pasted->JSONArgument);
    EXPECT_EQ(pasted->FToleranceCounter, 0);
    // The deleted object is dropped; the others are the copy's own.
    EXPECT_EQ(pasted->Sources,
              (std::vector<TNotification::TSource>{
                  {copy->GUID, uint8_t(TEventType::Error)},
                  {copy->Channels[1]->GUID(), uint8_t(TEventType::Warning)},
                  {copy->Channels[1]->Parameters[0]->GUID(), uint8_t(TEventType::Error)},
                  {copy->Channels[1]->Parameters[1]->Thresholds[0]->GUID(), uint8_t(TEventType::Threshold)}}));
    EXPECT_EQ(pasted->ResolveSources().size(), 4u);

    // A device lacking a referenced position raises the list's index error.
    auto smaller = NewDevice(1, 2);
    // This device has one channel, while the copied rule refers to the second channel of its
    // source.
    TCommandLineNotification lost(smaller.get());
    EXPECT_THROW(lost.Assign(*source->Notifications[0]), ERangeError);
}

TEST_F(NotificationEvaluationTest, KindsCopyTheirOwnSettingsOnlyFromTheirOwnKind) {
    TEmailNotification email(Device.get());
    email.NotificationRecipientsLists = {TGUID::Create(), TGUID::Create()};
    TEmailNotification otherEmail(Device.get());
    otherEmail.Assign(email);
    EXPECT_EQ(otherEmail.NotificationRecipientsLists, email.NotificationRecipientsLists);
    // Another kind that has a list of the same name. It keeps its single entry instead of taking
    // the e-mail rule's two.
    TSMSNotification sms(Device.get());
    sms.NotificationRecipientsLists = {TGUID::Create()};
    sms.Assign(email);
    EXPECT_TRUE(sms.NotificationRecipientsLists.size() == 1);
}

TEST_F(NotificationEvaluationTest, EnglishDescriptionOfAnAndRuleWithToleranceAndNormalization) {
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // The description counts pairs by event, without resolving them: the threshold's GUID belongs
    // to no object and still gives "Thresholds: 1".
    Rule->Sources = {{Device->GUID, uint8_t(TEventType::Error)},
                     {Device->Channels[0]->GUID(), uint8_t(TEventType::Error)},
                     {TGUID::Create(), uint8_t(TEventType::Threshold)}};
    Rule->StrictCondition = true;
    Rule->ToleranceValue = 3;
    Rule->NormalizationNotification = true;
    EXPECT_EQ(Rule->Description(),
              "<Errors: 2> <Thresholds: 1 {\"AND\" condition} {Tolerance: 3} [Not more often 00:05:00 "
              "(Notify about normalization)");
}

}  // namespace
}  // namespace varno::test
