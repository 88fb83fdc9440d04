// A kind added through the registration steps alone is saved, loaded, copied, delivered in its own
// queue, journalled with its own text and its client stopped and freed at shutdown.
#include <gtest/gtest.h>

#include "notifications/NotificationDeliveryUnit.h"
#include "tests/notifications/DummyNotificationKind.h"
#include "tests/notifications/NotificationTestSupport.h"

namespace varno::test {
namespace {

using TEventType = TNotification::TEventType;

// Runs the dummy kind through the same registry, files, deliveries and shutdown as the built-in
// kinds. The kind is registered before each test, after the common set-up.
class NotificationKindRegistryTest : public TNotificationTest {
protected:
    void SetUp() override {
        TNotificationTest::SetUp();
        RegisterDummyNotificationKind();
    }
    void TearDown() override {
        // The deliveries go first, because a worker may still be using the client; freeing the
        // client before them would leave that worker with a dead object.
        GNotificationDeliveries.reset();
        GDummyClient.reset();
        TNotificationTest::TearDown();
    }
    // The rule holds a pointer to the device, which must outlive it. Setting Address gives the
    // copy and load checks a value that belongs to this kind alone.
    std::unique_ptr<TDummyNotification> NewRule(TDevice& device) {
        auto rule = std::make_unique<TDummyNotification>(&device);
        rule->Sources = {{device.GUID, uint8_t(TEventType::Error)}};
        rule->Address = "pager 7";
        return rule;
    }
};

TEST_F(NotificationKindRegistryTest, ARegisteredKindIsSavedLoadedAndCopiedByItsIdentifier) {
    auto device = NewDevice();
    device->Notifications.push_back(NewRule(*device));
    TDevice::SaveDevice(*device);
    // Reads the saved file directly, so the stored form is checked apart from the loader.
    TMemIniFile ini(device->ConfigFile());
    EXPECT_EQ(ini.ReadString("Notification0", "Identifier", ""), "{5B1C3E2A-7D4F-4E8B-9A61-2C0D8E4F7A13}");
    // The kind's own keys come after those common to all rules, so its single key is the last of
    // the section.
    EXPECT_EQ(ini.ReadSection("Notification0").back(), "DummyAddress");

    auto loaded = TDevice::LoadDevice(device->ConfigFile());
    ASSERT_EQ(loaded->Notifications.size(), 1u);
    auto* rule = dynamic_cast<TDummyNotification*>(loaded->Notifications[0].get());
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->Address, "pager 7");
    EXPECT_EQ(rule->Sources, (std::vector<TNotification::TSource>{{loaded->GUID, uint8_t(TEventType::Error)}}));

    const TNotificationClass* kind = FindNotificationClass(CDummyNotificationIdentifier);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->ClassName, "TDummyNotification");
    auto copy = kind->Create(loaded.get());
    copy->Assign(*rule);
    // The cast to a reference throws if the registry row created another kind, so a wrong type
    // cannot pass unnoticed.
    EXPECT_EQ(dynamic_cast<TDummyNotification&>(*copy).Address, "pager 7");
}

TEST_F(NotificationKindRegistryTest, ARegisteredKindIsDeliveredInItsQueueAndJournalledWithItsText) {
    OpenJournal();
    GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    GDummyClient = std::make_unique<TDummyClient>();
    // A global that another test may have left set, so it is cleared before the shutdown is
    // observed.
    GDummyClientStoppedBeforeFree = false;
    auto device = NewDevice();
    auto rule = NewRule(*device);
    // Called directly, without Proceed, so tolerance and cool-down have no say. The message
    // travels through the queue to the client, and WaitFor below waits for it to arrive.
    rule->Notify(TNotification::TNotificationType::Disturbance);
    EXPECT_EQ(GDummyClient->WaitFor(1), (std::vector<std::string>{"pager 7: <Ошибки: 1> [Не чаще 00:05:00]"}));
    EXPECT_EQ(Texts(1), (std::vector<std::string>{
                            "Сработало пробное оповещение \"<Ошибки: 1> [Не чаще 00:05:00]\" прибора \"Котёл\" {00012345}"}));
    // The shutdown reaches the kind's client through its row.
    FreeNotificationClients(5000);
    EXPECT_EQ(GNotificationDeliveries, nullptr);
    EXPECT_EQ(GDummyClient, nullptr);
    // Set by the client itself if it was told to stop before being freed; the null pointers alone
    // would not show that order.
    EXPECT_TRUE(GDummyClientStoppedBeforeFree);
}

// A kind registered without a text of its own is journalled with the general one.
TEST_F(NotificationKindRegistryTest, AKindWithoutAJournalTextOfItsOwnGetsTheGeneralOne) {
    OpenJournal();
    // Both GUIDs are newly made, so no registered kind can match and the general text has to be
    // chosen.
    TJournalNotificationData data{TGUID::Create(), "Котёл", "00012345", "X", TGUID::Create()};
    JournalNotificationQueued(*GJournal, data);
    EXPECT_EQ(Texts(1), (std::vector<std::string>{"Сработало оповещение \"X\" прибора \"Котёл\" {00012345}"}));
}

}  // namespace
}  // namespace varno::test
