// Notification rules as far as the device model and the journal use them: the description,
// the INI section, the kinds and the registry.
#include <gtest/gtest.h>

#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/CommandLineNotificationUnit.h"
#include "notifications/NotificationKindsUnit.h"
#include "notifications/NotificationUnit.h"
#include "notifications/SMSNotificationUnit.h"
#include "notifications/SoundNotificationUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"

namespace varno {
namespace {

using TEventType = TNotification::TEventType;

// A source is just an object GUID with an event byte, and the rules here have no owner device, so
// these values need not belong to real objects. They differ so that the tests can check which
// source was kept and in what order.
const TGUID CA = StringToGUID("{0A000000-0000-0000-0000-000000000001}");
const TGUID CB = StringToGUID("{0B000000-0000-0000-0000-000000000002}");
const TGUID CC = StringToGUID("{0C000000-0000-0000-0000-000000000003}");

// The language is a process-wide setting that some tests switch to English. Restoring Russian
// after each test keeps the Russian expectations independent of the order in which tests run.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterNotificationStrings(); }
    void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

TEST_F(NotificationTest, NewRuleStartsActiveWithFiveMinutesCooldown) {
    TSoundNotification rule(nullptr);
    EXPECT_TRUE(rule.Active);
    EXPECT_FALSE(rule.GUID().IsEmpty());
    EXPECT_TRUE(rule.Sources.empty());
    // Cool-downs are stored as fractions of a day: a day has 1440 minutes, so 5 / 1440 is five
    // minutes.
    EXPECT_DOUBLE_EQ(rule.Cooldown, 5.0 / 1440.0);
    EXPECT_EQ(rule.FToleranceCounter, 0);
    EXPECT_EQ(rule.FLastEvent, 0);
    EXPECT_FALSE(rule.FNotifyWhenNormalized);
    EXPECT_TRUE(rule.HasRecipients());
    // Each new rule generates its own GUID, so two rules of one kind stay distinguishable.
    EXPECT_NE(TSoundNotification(nullptr).GUID(), rule.GUID());
}

TEST_F(NotificationTest, DescriptionListsItsItemsInOrder) {
    TEmailNotification rule(nullptr);
    // Event 0 is an error, 1 a warning and 2 a threshold, which gives two errors and one
    // threshold. Warnings have no sources here, so their item is left out instead of being shown
    // as zero.
    rule.Sources = {{CA, 0}, {CB, 0}, {CC, 2}};
    rule.StrictCondition = true;
    rule.ToleranceValue = 3;
    rule.NormalizationNotification = true;
    EXPECT_EQ(rule.Description(),
              "<Ошибки: 2> <Пороги: 1> {Правило \"И\"} {Порог срабатывания: 3} [Не чаще 00:05:00] "
              "(Оповестить о нормализации)");
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // The English threshold and cool-down texts carry no closing bracket.
    EXPECT_EQ(rule.Description(),
              "<Errors: 2> <Thresholds: 1 {\"AND\" condition} {Tolerance: 3} [Not more often 00:05:00 "
              "(Notify about normalization)");
}

TEST_F(NotificationTest, DescriptionEdgeCases) {
    TSMSNotification rule(nullptr);
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // With no sources a fixed text replaces the event counts, while the cool-down item still
    // follows.
    EXPECT_EQ(rule.Description(), "<No events!> [Not more often 00:05:00");
    // A zero cool-down removes its item from the text altogether.
    rule.Cooldown = 0;
    rule.ToleranceValue = 1;
    // The percent sign and quotes must come out unchanged, which shows that the comment is not
    // treated as a format string.
    rule.Comment = "100%s & 'x'";
    rule.Sources = {{CA, 1}, {CB, 255}};
    // Tolerance 0 and 1 are not shown; an unknown event kind counts nowhere.
    EXPECT_EQ(rule.Description(), "<Warnings: 1> (100%s & 'x')");
    // A cool-down of a day or more shows its time of day only.
    rule.Cooldown = 1.0 + 1.5 / 24.0;
    rule.Comment.clear();
    EXPECT_EQ(rule.Description(), "<Warnings: 1> [Not more often 01:30:00");
}

TEST_F(NotificationTest, SectionRoundTripsWithItsKind) {
    TTelegramNotification rule(nullptr);
    // Active and Cooldown are set away from a new rule's defaults, so a load that skipped them
    // would be noticed in the copy.
    rule.Active = false;
    rule.Sources = {{CA, 0}, {CB, 2}};
    rule.StrictCondition = true;
    rule.ToleranceValue = 4;
    rule.Cooldown = 0.25;
    rule.NormalizationNotification = true;
    rule.Comment = "комментарий";
    TMemIniFile ini("");
    // A leftover key must disappear, so saving replaces the section instead of merging into it.
    // Otherwise, a rule saved with fewer sources would keep its old ones.
    ini.WriteString("Notification0", "Stale", "x");
    rule.SaveNotification(ini, "Notification0");
    EXPECT_FALSE(ini.ValueExists("Notification0", "Stale"));
    // This fixes both key names and their order. Each source takes two keys numbered from 0, an
    // object and its event.
    EXPECT_EQ(ini.ReadSection("Notification0"),
              (std::vector<std::string>{"Identifier", "GUID", "Active", "SourceObject0", "SourceEvent0",
                                        "SourceObject1", "SourceEvent1", "StrictCondition", "ToleranceValue",
                                        "Cooldown", "NormalizationNotification", "Comment"}));
    // The section records its kind as well as the rule's own GUID. If the key were missing, the
    // empty default would be returned and the comparison would fail.
    EXPECT_EQ(ini.ReadGUID("Notification0", "Identifier", {}), TTelegramNotification::ClassIdentifier());

    TTelegramNotification copy(nullptr);
    copy.LoadNotification(ini, "Notification0");
    // The copy had a GUID of its own from construction; loading replaces it with the saved one.
    EXPECT_EQ(copy.GUID(), rule.GUID());
    EXPECT_FALSE(copy.Active);
    EXPECT_EQ(copy.Sources, rule.Sources);
    EXPECT_TRUE(copy.StrictCondition);
    EXPECT_EQ(copy.ToleranceValue, 4);
    EXPECT_DOUBLE_EQ(copy.Cooldown, 0.25);
    EXPECT_TRUE(copy.NormalizationNotification);
    EXPECT_EQ(copy.Comment, "комментарий");
    // Object and event must match together: CB was saved with event 2, so asking for its errors
    // finds nothing.
    EXPECT_TRUE(copy.ContainsEvent(CB, TEventType::Threshold));
    EXPECT_FALSE(copy.ContainsEvent(CB, TEventType::Error));
}

TEST_F(NotificationTest, LoadingStopsAtTheFirstIncompletePairAndAppendsLegacyLists) {
    // Source 0 has no event, so reading the pairs ends there and the complete pair 1 is never
    // reached. The older lists are still read: Errors0 becomes {CC, 0} and Thresholds0 becomes
    // {CA, 2}. The cool-down is written with a decimal comma and must load as 0.5.
    auto ini = TCustomIniFile::LoadFromMemoryStream(
        "[N]\n"
        "SourceObject0={0A000000-0000-0000-0000-000000000001}\n"
        "SourceObject1={0B000000-0000-0000-0000-000000000002}\nSourceEvent1=1\n"
        "Errors0={0C000000-0000-0000-0000-000000000003}\n"
        "Thresholds0={0A000000-0000-0000-0000-000000000001}\n"
        "Cooldown=0,5\n");
    TViberNotification rule(nullptr);
    const TGUID guid = rule.GUID();
    rule.LoadNotification(*ini, "N");
    // The section has no GUID key, so the rule keeps the one it was created with.
    EXPECT_EQ(rule.GUID(), guid);
    EXPECT_EQ(rule.Sources, (std::vector<TNotification::TSource>{{CC, 0}, {CA, 2}}));
    EXPECT_DOUBLE_EQ(rule.Cooldown, 0.5);

    // An event that is not a number does not drop the source: it loads as 255, the unknown kind
    // that no description counts.
    auto bad = TCustomIniFile::LoadFromMemoryStream(
        "[N]\nSourceObject0={0A000000-0000-0000-0000-000000000001}\nSourceEvent0=x\n");
    TViberNotification other(nullptr);
    other.LoadNotification(*bad, "N");
    ASSERT_EQ(other.Sources.size(), 1u);
    EXPECT_EQ(other.Sources[0].Event, 255);
}

TEST_F(NotificationTest, KindsHaveTheirIdentifiers) {
    // The identifiers are spelled out because saved sections carry them; a changed constant would
    // no longer match rules already stored.
    EXPECT_EQ(TSoundNotification(nullptr).Identifier().ToString(), "{EE696296-5905-4C52-A29D-27C75A054DA0}");
    EXPECT_EQ(TEmailNotification(nullptr).Identifier().ToString(), "{3EA04BDC-E12A-4991-A83E-9F4B2DE04082}");
    EXPECT_EQ(TSMSNotification(nullptr).Identifier().ToString(), "{6FF53768-E4F2-421A-BAAE-5EA0C5C2153D}");
    EXPECT_EQ(TTelegramNotification(nullptr).Identifier().ToString(),
              "{D0D3AEFD-BE92-428B-9613-ED07A246D25E}");
    EXPECT_EQ(TViberNotification(nullptr).Identifier().ToString(), "{A570222F-F12F-45AD-AC43-58A1B6B2946B}");
    EXPECT_EQ(TCommandLineNotification(nullptr).Identifier().ToString(),
              "{9034B6DC-DEAB-4634-8BFE-2F8919841070}");
}

TEST_F(NotificationTest, RegistryFindsRegisteredKindsOnly) {
    // A new identifier each run: registrations last for the process.
    const TGUID id = TGUID::Create();
    // An unknown identifier gives a null pointer, so callers have to check before using the
    // result.
    EXPECT_EQ(FindNotificationClass(id), nullptr);
    // The class name is only a label to the registry: the factory here builds a command line rule
    // under another name.
    RegisterNotificationClass({id, "TTestNotification", [](TDevice* owner) {
                                   return std::make_unique<TCommandLineNotification>(owner);
                               }});
    const TNotificationClass* kind = FindNotificationClass(id);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->ClassName, "TTestNotification");
    EXPECT_NE(kind->Create(nullptr), nullptr);
}

TEST_F(NotificationTest, EverySixKindsRegisterUnderTheirIdentifiers) {
    RegisterNotificationKinds();
    const std::pair<TGUID, const char*> kinds[] = {
        {CSoundNotificationIdentifier, "TSoundNotification"},
        {CEmailNotificationIdentifier, "TEmailNotification"},
        {CSMSNotificationIdentifier, "TSMSNotification"},
        {CTelegramNotificationIdentifier, "TTelegramNotification"},
        {CViberNotificationIdentifier, "TViberNotification"},
        {CCommandLineNotificationIdentifier, "TCommandLineNotification"}};
    for (const auto& [identifier, className] : kinds) {
        const TNotificationClass* kind = FindNotificationClass(identifier);
        // This must be an assertion, since kind is dereferenced next; the class name in the
        // message tells which kind is missing.
        ASSERT_NE(kind, nullptr) << className;
        EXPECT_EQ(kind->ClassName, className);
        // The created object must report the identifier it was registered under, which catches a
        // factory paired with the wrong kind.
        EXPECT_EQ(kind->Create(nullptr)->Identifier(), identifier);
    }
}

}  // namespace
}  // namespace varno
