/*
 * Checks a device's defaults, its ini form, its files, copying, lookups and menus. Configured
 * builds a device with non-default settings that the save, load and Assign tests share. The member
 * SaveDevice and LoadDevice work on an ini object, while the static ones work on a file and choose
 * the class by the Identifier key, which is why the test classes must be registered first. A
 * device's own GUID is not among its keys: it comes from the file name, and several tests depend
 * on that.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "tests/model/DeviceTestSupport.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

const char* const kDoubleId = "{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}";

class DeviceTest : public TModelTest {
protected:
    // The base set-up runs first, then the registration, which does its work only once per process
    // however many tests call it. Without it the static LoadDevice could not turn an identifier
    // into a class.
    void SetUp() override {
        TModelTest::SetUp();
        RegisterDeviceTestClasses();
    }

    // A device with every setting away from its default.
    std::unique_ptr<TPlayedDevice> Configured() {
        auto device = TDevice::Create<TPlayedDevice>();
        // Non-ASCII text here, in the channel name and in the comment shows that saving and
        // loading keep it intact.
        device->Name = "Склад №1";
        device->TechNumber = "01234567";
        device->PollPeriod = 15000;
        device->WriteStatistic = true;
        // Stored as its number, 2, which the save test checks.
        device->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspBySchedule;
        device->WriteStatisticPeriod = 60000;
        auto schedule = std::make_unique<TSchedule>();
        schedule->Active = true;
        schedule->Periodicity = TSchedulePeriodicity::Hourly;
        device->WriteStatisticSchedule.push_back(std::move(schedule));
        device->Autostart = true;
        // A new device is active, so only false can show that the key was really saved and read.
        device->Active = false;
        TChannel* channel = device->AddChannel("Вход");
        device->AddDouble(channel, "T", 2);
        auto sound = std::make_unique<TSoundNotification>(device.get());
        sound->Comment = "ночью";
        device->Notifications.push_back(std::move(sound));
        device->DataExportMQTT = true;
        device->DataExportMQTTQoS = 2;
        return device;
    }

    // Built before SetUp and destroyed after the test body, so the devices, which are locals of
    // the tests, are gone before their folder is.
    TPortableFolder FFolder;
};

TEST_F(DeviceTest, NewDeviceDefaults) {
    auto device = TDevice::Create<TPlayedDevice>();
    EXPECT_FALSE(device->GUID.IsEmpty());
    EXPECT_TRUE(device->Active);
    EXPECT_EQ(device->PollPeriod, 0);
    EXPECT_FALSE(device->WriteStatistic);
    EXPECT_EQ(device->WriteStatisticPattern, TDevice::TWriteStatisticPattern::wspAll);
    EXPECT_FALSE(device->Autostart);
    EXPECT_FALSE(device->DataExportMQTT);
    EXPECT_EQ(device->DataExportMQTTQoS, 0);
    EXPECT_EQ(device->CurrentDataTimestamp(), 0);
    // A zero timeout only asks for the state: nothing has been polled, so the event is not set.
    EXPECT_FALSE(device->FirstPollEvent.WaitFor(0));
    ASSERT_NE(device->DeviceControlPopupMenu, nullptr);
    ASSERT_NE(device->DeviceAdditionalPopupMenu, nullptr);
    // The 1000 minimum applies to this pollable class; TQuietDevice, which returns false from
    // Pollable, gets 0.
    EXPECT_EQ(device->MinimalPollPeriod(), 1000);
    // Follows from the device type: TPlayedDevice lists a terminal class, TOtherPlayedDevice lists
    // none.
    EXPECT_TRUE(device->DeviceWithCommunicationTerminal());
    EXPECT_EQ(TDevice::Create<TQuietDevice>()->MinimalPollPeriod(), 0);
    EXPECT_FALSE(TDevice::Create<TOtherPlayedDevice>()->DeviceWithCommunicationTerminal());
}

// The separator appears only when both texts are present, and the error comes first whichever was
// set first.
TEST_F(DeviceTest, DerivedTexts) {
    auto device = TDevice::Create<TPlayedDevice>();
    device->Name = "Печь";
    device->TechNumber = "0042";
    EXPECT_EQ(device->NameAndTechNumber(), "Печь [0042]");
    EXPECT_EQ(device->ErrorAndWarningString(), "");
    device->WarningString = "W";
    EXPECT_EQ(device->ErrorAndWarningString(), "W");
    device->ErrorString = "E";
    EXPECT_EQ(device->ErrorAndWarningString(), "E | W");
    device->WarningString.clear();
    EXPECT_EQ(device->ErrorAndWarningString(), "E");
    EXPECT_EQ(device->CommentFieldName(), device->GUID.ToString() + "__comment");
}

TEST_F(DeviceTest, SaveWritesTheSectionsAndKeysInOrder) {
    auto device = Configured();
    TMemIniFile ini;
    // A leftover section that must be gone after saving: SaveDevice replaces the contents and does
    // not merge into them.
    ini.WriteString("Stale", "Key", "1");
    device->SaveDevice(ini);
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"Device", "Channel0", "Channel0_Parameter0", "Notification0"}));
    // The order is part of the check. One schedule entry gives five keys ending in its index 0,
    // and the device's GUID is not among the keys.
    const std::vector<std::string> expected{
        "Identifier", "Name", "TechNumber", "PollPeriod", "WriteStatistic", "WriteStatisticPattern",
        "WriteStatisticPeriod", "WriteStatisticScheduleActive0", "WriteStatisticSchedulePeriodicity0",
        "WriteStatisticScheduleWeekDay0", "WriteStatisticScheduleMonthDay0", "WriteStatisticScheduleDayTime0",
        "Autostart", "Active", "DataExportMQTT", "DataExportMQTTQoS"};
    EXPECT_EQ(ini.ReadSection("Device"), expected);
    EXPECT_EQ(ini.ReadString("Device", "Identifier", ""), CPlayedDeviceId);
    EXPECT_EQ(ini.ReadString("Device", "WriteStatisticPattern", ""), "2");
    EXPECT_EQ(ini.ReadString("Device", "Active", ""), "0");
    EXPECT_EQ(ini.ReadString("Device", "Autostart", ""), "1");
    EXPECT_EQ(ini.ReadGUID("Notification0", "Identifier", TGUID{}), TSoundNotification::ClassIdentifier());
}

// A new device has no terminal and so writes no section. Loading that same ini gives it one, and
// the next save writes the section directly after Device, ahead of the channels.
TEST_F(DeviceTest, TerminalSectionIsWrittenWhenSet) {
    auto device = Configured();
    TMemIniFile ini;
    device->SaveDevice(ini);
    EXPECT_FALSE(ini.SectionExists("CommunicationTerminal"));
    device->LoadDevice(ini);  // a missing section gives the terminal that reaches nothing
    ASSERT_NE(device->CommunicationTerminal, nullptr);
    device->SaveDevice(ini);
    EXPECT_TRUE(ini.SectionExists("CommunicationTerminal"));
    EXPECT_EQ(ini.ReadSections()[1], "CommunicationTerminal");
}

TEST_F(DeviceTest, FileRoundTripThroughTheRegisteredClass) {
    auto device = Configured();
    // The static overload writes to the device's own ConfigFile, whose name is its GUID.
    TDevice::SaveDevice(*device);
    const std::string file = device->ConfigFile();
    EXPECT_EQ(file, JoinPath(JoinPath(JoinPath(FFolder.Path(), "varnoscopia"), "devices"),
                             device->GUID.ToString() + ".ini"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask 0007 covers the read, write and execute bits for others; the group's bits are not
    // checked here.
    EXPECT_EQ(st.st_mode & 0007, 0u);  // never world-readable: a terminal may hold a password

    // Only the base type is returned. The cast below shows that the Identifier key led to the
    // registered class.
    std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(file);
    ASSERT_NE(loaded, nullptr);
    auto* played = dynamic_cast<TPlayedDevice*>(loaded.get());
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->GUID, device->GUID);
    EXPECT_EQ(played->Name, "Склад №1");
    EXPECT_EQ(played->TechNumber, "01234567");
    EXPECT_EQ(played->PollPeriod, 15000);
    EXPECT_TRUE(played->WriteStatistic);
    EXPECT_EQ(played->WriteStatisticPattern, TDevice::TWriteStatisticPattern::wspBySchedule);
    EXPECT_EQ(played->WriteStatisticPeriod, 60000);
    ASSERT_EQ(played->WriteStatisticSchedule.size(), 1u);
    EXPECT_EQ(played->WriteStatisticSchedule[0]->Periodicity, TSchedulePeriodicity::Hourly);
    EXPECT_TRUE(played->Autostart);
    EXPECT_FALSE(played->Active);
    ASSERT_EQ(played->Channels.size(), 1u);
    EXPECT_EQ(played->Channels[0]->GUID(), device->Channels[0]->GUID());
    // Owners are not stored, so loading must point channels and notifications at the new device,
    // not at the one that was saved.
    EXPECT_EQ(played->Channels[0]->Owner(), played);
    ASSERT_EQ(played->Parameters().size(), 1u);
    ASSERT_EQ(played->Notifications.size(), 1u);
    EXPECT_EQ(played->Notifications[0]->Comment, "ночью");
    EXPECT_EQ(played->Notifications[0]->Owner(), played);
    EXPECT_TRUE(played->DataExportMQTT);
    EXPECT_EQ(played->DataExportMQTTQoS, 2);
    // The database was opened beside it.
    EXPECT_TRUE(played->Store().Connected());
    EXPECT_TRUE(FileExists(played->DatabaseFile()));
}

// Channel sections are numbered by position, so Second is Channel1. If its section outlived the
// deletion, the next load would bring the channel back.
TEST_F(DeviceTest, SavingAgainDropsSectionsOfDeletedChannels) {
    auto device = Configured();
    device->AddChannel("Second");
    TDevice::SaveDevice(*device);
    EXPECT_TRUE(TCustomIniFile::CheckSectionExists(device->ConfigFile(), "Channel1"));
    device->Channels.pop_back();
    TDevice::SaveDevice(*device);
    EXPECT_FALSE(TCustomIniFile::CheckSectionExists(device->ConfigFile(), "Channel1"));
    EXPECT_TRUE(TCustomIniFile::CheckSectionExists(device->ConfigFile(), "Channel0"));
}

// One row of the table: Keys is appended to a Device section that already holds PollPeriod=2000,
// and Expected is the resulting write period.
struct TPeriodCase {
    const char* Name;
    const char* Keys;
    int64_t Expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes.
void PrintTo(const TPeriodCase& c, std::ostream* os) { *os << c.Name; }

// Derives from DeviceTest to keep its set-up and folder, and adds only the parameter.
class DevicePeriodTest : public DeviceTest, public ::testing::WithParamInterface<TPeriodCase> {};

// Files may hold a count of polls instead of a period. The count is then multiplied by the poll
// period, which must be known by that time.
TEST_P(DevicePeriodTest, WritePeriodOfEarlierVersions) {
    TMemIniFile ini;
    ini.SetText(std::string("[Device]\nPollPeriod=2000\n") + GetParam().Keys);
    auto device = TDevice::Create<TPlayedDevice>();
    device->LoadDevice(ini);
    EXPECT_EQ(device->WriteStatisticPeriod, GetParam().Expected);
}

// With a poll period of 2000, every 5th poll gives 5 * 2000 = 10000. An explicit period of 7000
// wins over the count, while a missing or unreadable count gives 0 and does not throw. The lambda
// makes each Name part of the test's name, so names must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, DevicePeriodTest,
    ::testing::Values(TPeriodCase{"EveryFifthPoll", "WriteStatisticPatternEveryXValue=5\n", 10000},
                      TPeriodCase{"NeitherKey", "", 0},
                      TPeriodCase{"PeriodWins", "WriteStatisticPeriod=7000\nWriteStatisticPatternEveryXValue=5\n", 7000},
                      TPeriodCase{"GarbledCount", "WriteStatisticPatternEveryXValue=five\n", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Channel2 is absent, so the scan ends there and Channel3 is not loaded, the same rule as for a
// channel's parameters.
TEST_F(DeviceTest, ChannelIndexesStopAtTheFirstGap) {
    TMemIniFile ini;
    ini.SetText("[Device]\nName=N\n[Channel0]\nName=A\n[Channel1]\nName=B\n[Channel3]\nName=D\n");
    auto device = TDevice::Create<TPlayedDevice>();
    device->LoadDevice(ini);
    ASSERT_EQ(device->Channels.size(), 2u);
    EXPECT_EQ(device->Channels[1]->Name, "B");
}

// An unknown kind leaves no empty place and does not end the scan: Notification1 becomes the first
// element.
TEST_F(DeviceTest, NotificationsOfUnknownKindsAreSkipped) {
    TMemIniFile ini;
    ini.SetText(std::string("[Device]\n[Notification0]\nIdentifier={11111111-2222-3333-4444-555555555555}\n"
                            "[Notification1]\nIdentifier=") +
                TSoundNotification::ClassIdentifier().ToString() + "\nComment=second\n");
    auto device = TDevice::Create<TPlayedDevice>();
    device->LoadDevice(ini);
    ASSERT_EQ(device->Notifications.size(), 1u);
    EXPECT_EQ(device->Notifications[0]->Comment, "second");
}

TEST_F(DeviceTest, ClassesThatAreNeitherPolledNorStoredWriteNoSuchKeys) {
    auto device = TDevice::Create<TQuietDevice>();
    // Both values differ from the defaults, so they would show up in the ini if the class's
    // Pollable and Statisticable answers were ignored.
    device->PollPeriod = 5000;
    device->WriteStatistic = true;
    TMemIniFile ini;
    device->SaveDevice(ini);
    for (const char* key : {"PollPeriod", "WriteStatistic", "WriteStatisticPattern", "WriteStatisticPeriod"})
        EXPECT_FALSE(ini.ValueExists("Device", key)) << key;
    auto loaded = TDevice::Create<TQuietDevice>();
    loaded->LoadDevice(ini);
    // With no keys to read, the loaded device keeps its defaults; the values set on the first one
    // are lost by design of the class.
    EXPECT_EQ(loaded->PollPeriod, 0);
    EXPECT_FALSE(loaded->WriteStatistic);
}

// The same text is loaded three ways. From memory there is no file name, and plain.ini is no GUID,
// so both devices get a new identity; only a file named by a GUID passes it on.
TEST_F(DeviceTest, GUIDComesFromTheFileNameOrIsNew) {
    auto source = Configured();
    TMemIniFile memory;
    source->SaveDevice(memory);
    auto fromMemory = TDevice::Create<TPlayedDevice>();
    fromMemory->LoadDevice(memory);
    EXPECT_NE(fromMemory->GUID, source->GUID);
    EXPECT_EQ(fromMemory->Name, source->Name);

    FFolder.WriteFile("plain.ini", memory.GetText());
    auto fromPlain = TDevice::Create<TPlayedDevice>();
    fromPlain->LoadDevice(TMemIniFile(FFolder.File("plain.ini")));
    EXPECT_NE(fromPlain->GUID, source->GUID);

    // Lower case on purpose: the name is parsed as a GUID, not copied as text, so ToString gives
    // it back in upper case.
    const std::string lower = "{aabbccdd-0000-4000-8000-00000000000f}.ini";
    FFolder.WriteFile(lower, memory.GetText());
    auto fromGUID = TDevice::Create<TPlayedDevice>();
    fromGUID->LoadDevice(TMemIniFile(FFolder.File(lower)));
    EXPECT_EQ(fromGUID->GUID.ToString(), "{AABBCCDD-0000-4000-8000-00000000000F}");
}

// The identifier is a registered one, so loading gets as far as the channel. Its malformed GUID
// then throws out of the static LoadDevice, and callers that load many files must expect that.
TEST_F(DeviceTest, BrokenChannelSectionReachesTheCaller) {
    const std::string file =
        JoinPath(TDevice::DevicesConfigDirectory(), "{00000000-0000-4000-8000-0000000000B1}.ini");
    TMemIniFile ini(file);
    ini.SetText(std::string("[Device]\nIdentifier=") + CPlayedDeviceId + "\n[Channel0]\nGUID=not-a-guid\n");
    // SetText changes only the memory; the file that LoadDevice opens exists after this call.
    ini.UpdateFile();
    EXPECT_THROW(TDevice::LoadDevice(file), EConvertError);
}

TEST_F(DeviceTest, UnregisteredClassGivesNothing) {
    const std::string file =
        JoinPath(TDevice::DevicesConfigDirectory(), "{00000000-0000-4000-8000-0000000000B2}.ini");
    TMemIniFile ini(file);
    ini.SetText(std::string("[Device]\nIdentifier=") + CUnknownDeviceId + "\nName=X\n");
    ini.UpdateFile();
    // An unknown class is not an error: the result is null and callers must check it. The file
    // stays in place, so its settings are not lost.
    EXPECT_EQ(TDevice::LoadDevice(file), nullptr);
    EXPECT_TRUE(FileExists(file));
}

// Settings are overwritten, but channels are appended behind the existing ones. The target keeps
// its own GUID, and the copied channel gets a new one, so no two objects share an identity.
TEST_F(DeviceTest, AssignAppendsCopiesAndKeepsIdentity) {
    auto source = Configured();
    auto target = TDevice::Create<TPlayedDevice>();
    target->AddChannel("Existing");
    const TGUID ownGUID = target->GUID;
    target->Assign(*source);
    EXPECT_EQ(target->GUID, ownGUID);
    EXPECT_EQ(target->Name, source->Name);
    EXPECT_EQ(target->PollPeriod, 15000);
    EXPECT_FALSE(target->Active);
    EXPECT_TRUE(target->Autostart);
    ASSERT_EQ(target->Channels.size(), 2u);
    EXPECT_EQ(target->Channels[0]->Name, "Existing");
    EXPECT_EQ(target->Channels[1]->Name, "Вход");
    EXPECT_EQ(target->Channels[1]->Owner(), target.get());
    EXPECT_NE(target->Channels[1]->GUID(), source->Channels[0]->GUID());
    ASSERT_EQ(target->WriteStatisticSchedule.size(), 1u);
    // The schedule entry is a separate object, so changing it on one device leaves the other
    // alone.
    EXPECT_NE(target->WriteStatisticSchedule[0].get(), source->WriteStatisticSchedule[0].get());
    ASSERT_EQ(target->Notifications.size(), 1u);
    EXPECT_EQ(target->Notifications[0]->Comment, "ночью");
    EXPECT_EQ(target->Notifications[0]->Owner(), target.get());
    EXPECT_TRUE(target->DataExportMQTT);
    EXPECT_EQ(target->DataExportMQTTQoS, 2);
    // Configured sets no terminal, so there is none to copy.
    EXPECT_EQ(target->CommunicationTerminal, nullptr);
}

TEST_F(DeviceTest, LookupsAndNotificationsWithRecipients) {
    auto device = Configured();
    TChannel* channel = device->Channels[0].get();
    TParameter* parameter = channel->Parameters[0].get();
    // One lookup covers three levels, the device itself, its channels and their parameters, and
    // gives null for an unknown GUID.
    EXPECT_EQ(device->FindObject(device->GUID), device.get());
    EXPECT_EQ(device->FindObject(channel->GUID()), channel);
    EXPECT_EQ(device->FindObject(parameter->GUID()), parameter);
    EXPECT_EQ(device->FindObject(TGUID::Create()), nullptr);
    EXPECT_TRUE(device->IsChild(parameter));
    // The sound notification counts although no recipient was set for it. It is the only one, so
    // switching it off turns the answer to false.
    EXPECT_TRUE(device->HasActiveNotificationsWithRecipients());
    device->Notifications[0]->Active = false;
    EXPECT_FALSE(device->HasActiveNotificationsWithRecipients());
    EXPECT_FALSE(device->AtLeastOneInternalCalculatedParameter());
}

TEST_F(DeviceTest, FoldersLieInThePortableFolder) {
    auto device = TDevice::Create<TPlayedDevice>();
    EXPECT_EQ(device->DatabaseFile(), JoinPath(JoinPath(JoinPath(FFolder.Path(), "varnoscopia"), "databases"),
                                               device->GUID.ToString() + ".sqlite3"));
    // Nothing has been saved in this test, yet both directories are there for callers to write
    // into.
    EXPECT_TRUE(DirectoryExists(TDevice::DevicesDatabaseDirectory()));
    EXPECT_TRUE(DirectoryExists(TDevice::DevicesConfigDirectory()));
}

// A driver that fills its menus and reacts before they show.
class TMenuDevice : public TPlayedDevice {
public:
    // The base version runs first, so that the menu exists before it is dereferenced below.
    void CreateDeviceControlPopupMenu() override {
        TDevice::CreateDeviceControlPopupMenu();
        AddMenuItem(*DeviceControlPopupMenu, "Start", 3, [this] { ++Clicks; });
        // The "-" caption marks a separator, which has nothing to run and therefore no handler.
        AddMenuItem(*DeviceControlPopupMenu, "-", -1, nullptr);
    }
    // Relies on Start being item 0; adding an item ahead of it would disable the wrong one.
    void DeviceControlPopupMenuPopup() override { DeviceControlPopupMenu->Items[0]->Enabled = false; }
    int Clicks = 0;
};

TEST_F(DeviceTest, MenusAreBuiltByTheClassAndReactBeforeShowing) {
    // The override above has already run when Create returns. A base constructor could not have
    // reached it, so the menus are built once the object is complete, and devices should be made
    // through Create.
    auto device = TDevice::Create<TMenuDevice>();
    ASSERT_EQ(device->DeviceControlPopupMenu->Items.size(), 2u);
    TMenuItem& start = *device->DeviceControlPopupMenu->Items[0];
    EXPECT_EQ(start.Caption, "Start");
    EXPECT_EQ(start.ImageIndex, 3);
    // Calls the handler directly; the menu need not be shown for that.
    start.OnClick();
    EXPECT_EQ(device->Clicks, 1);
    // Popup runs the device's hook first, which is what disables Start.
    device->DeviceControlPopupMenu->Popup();
    EXPECT_FALSE(start.Enabled);
    // The separator is the last item and divides nothing, so it is hidden but stays in the list.
    HideRedundantMenuSeparators(*device->DeviceControlPopupMenu);
    EXPECT_FALSE(device->DeviceControlPopupMenu->Items[1]->Visible);
    // TMenuDevice does not fill this menu, so it exists but is empty.
    EXPECT_TRUE(device->DeviceAdditionalPopupMenu->Items.empty());
}

}  // namespace
}  // namespace varno::test
