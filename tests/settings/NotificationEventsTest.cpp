/*
 * Checks the list of events that a notification rule can react to, and the phone numbers it
 * accepts. Items are built either from a device, where each points to its object, or as group
 * templates without objects. Checked items become the rule's sources, and the sources decide in
 * turn which items show as checked, so the tests follow that path in both directions.
 */
#include <gtest/gtest.h>

#include "settings/NotificationEventsUnit.h"
#include "tests/notifications/NotificationTestSupport.h"

namespace varno::test {
namespace {

// A lone plus passes and there is no upper limit at 30 digits. Spaces, hyphens, line breaks and a
// full-width digit are refused.
TEST(PhoneNumberCheck, AcceptsAPlusFollowedByDigitsOnly) {
    const struct {
        const char* Text;
        bool Valid;
    } cases[] = {
        {"+79001234567", true}, {"+", true},       {"+7 999", false},   {"79001234567", false},
        {"", false},            {"+7-900", false}, {"+7\n900", false},  {"++7", false},
        {"+７", false},         {"+123456789012345678901234567890", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidPhoneNumber(c.Text), c.Valid) << c.Text;
}

class NotificationEventsTest : public TNotificationTest {};

TEST_F(NotificationEventsTest, DeviceItemsFollowTheDeviceOrderWithTheirTags) {
    auto device = NewDevice(2, 1);
    TThreshold* threshold = device->AddThreshold(device->Parameter(1, 0), TThresholdDirection::Up, 10.0);
    const auto items = DeviceEventItems(*device);
    // Two items for the device, four for each of the two channels (two of its own and two of its
    // parameter) and one for the threshold make 11.
    ASSERT_EQ(items.size(), 2u + 2 * 4 + 1);
    EXPECT_EQ(items[0].Text, "Прибор \"Котёл\": ошибка");
    EXPECT_EQ(items[1].Tag, "warning");
    EXPECT_EQ(items[2].Text, "Канал \"Котёл/Channel 1\": ошибка");
    EXPECT_EQ(items[2].Object, device->Channels[0].get());
    // Item 4 is the first after the channel's own pair, so it belongs to the channel's parameter.
    EXPECT_EQ(items[4].Text.rfind("Параметр \"Котёл/Channel 1/", 0), 0u) << items[4].Text;
    EXPECT_EQ(items.back().Tag, "threshold");
    EXPECT_EQ(items.back().Object, threshold);
}

TEST_F(NotificationEventsTest, GroupItemsAreTheNineTemplatesWithoutObjects) {
    const auto items = GroupEventItems();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[2].Text, "Каналы: ошибки");
    EXPECT_EQ(items[2].Tag, "channels-errors");
    EXPECT_EQ(items[8].Text, "Параметры: пороги (!!!)");
    // A template is tied to no device, so the tag alone tells what such an item means.
    for (const auto& item : items) EXPECT_EQ(item.Object, nullptr);
}

TEST_F(NotificationEventsTest, ChecksAndSourcesRoundTrip) {
    auto device = NewDevice(1, 1);
    TSoundNotification rule(device.get());
    auto items = DeviceEventItems(*device);
    std::vector<bool> checked(items.size(), false);
    // Items 1 and 3 are the warnings of the device and of its channel.
    checked[1] = checked[3] = true;
    rule.Sources = SourcesOfCheckedItems(items, checked);
    ASSERT_EQ(rule.Sources.size(), 2u);
    EXPECT_EQ(rule.Sources[0].Object, device->GetGUID());
    EXPECT_EQ(rule.Sources[0].Event, uint8_t(TNotification::TEventType::Warning));
    // Unchecked items are compared too, so a source must not tick a neighbour, such as the error
    // of the same object.
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(EventItemChecked(rule, items[i]), bool(checked[i])) << i;

    // A device rule shows no pseudo-source, and a template's items stand for them.
    auto group = GroupEventItems();
    std::vector<bool> all(group.size(), true);
    // A rule without a device is a template.
    TSoundNotification templ(nullptr);
    templ.Sources = SourcesOfCheckedItems(group, all);
    ASSERT_EQ(templ.Sources.size(), 9u);
    // The item has no object, so its source carries a reserved GUID chosen by the tag; item 6
    // stands for the low thresholds.
    EXPECT_EQ(templ.Sources[6].Object, CLowThresholdsGUID);
    EXPECT_EQ(templ.Sources[6].Event, uint8_t(TNotification::TEventType::Threshold));
    for (const auto& item : items) EXPECT_FALSE(EventItemChecked(templ, item));
}

// The same class covers the singular tags of device items and the plural tags of templates, and
// All takes a tag that nothing else knows.
TEST(NotificationEventClasses, MenuClassesPickTheirTagsAtEveryLevel) {
    EXPECT_TRUE(EventItemInClass("warning", TEventItemClass::Warnings));
    EXPECT_TRUE(EventItemInClass("parameters-warnings", TEventItemClass::Warnings));
    EXPECT_FALSE(EventItemInClass("device-errors", TEventItemClass::Warnings));
    EXPECT_TRUE(EventItemInClass("high-thresholds", TEventItemClass::Thresholds));
    EXPECT_TRUE(EventItemInClass("channels-errors", TEventItemClass::Errors));
    EXPECT_TRUE(EventItemInClass("anything", TEventItemClass::All));
}

}  // namespace
}  // namespace varno::test
