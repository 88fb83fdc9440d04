// The device list window's commands without a window: what they leave in the list, the windows,
// the files and the journal, and the rules of the group settings, the terminal warnings and the
// SD card.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/RemovableDriveUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "shell/DevicesTreeCommandsUnit.h"
#include "tests/shell/ShellTestSupport.h"

namespace varno::test {
namespace {

// A typical test here runs one command and then reads its traces in the device objects, the
// window's attached devices, the text of the saved files and the journal. The window made in SetUp
// is shared, and NewDevice supplies a device that belongs to the test until AddDeviceToWindow
// takes it over, which is why a plain pointer is kept before the move. Journal entries arrive with
// a delay, so WaitEntries must succeed before FEntries is read; adding a device is entry 0 and the
// command under test comes after it. The tests of rules need no journal and judge what the
// functions return or throw.
class DevicesTreeCommands : public TJournalledServicesTest {
protected:
    void SetUp() override {
        TJournalledServicesTest::SetUp();
        RegisterDevicesTreeCommandsStrings();
        FWindow = AddWindow("Цех");
    }
    // A new device with one channel of one parameter, not yet in the list.
    static std::unique_ptr<TServedDevice> NewDevice(const std::string& name, const std::string& techNumber) {
        auto device = TDevice::Create<TServedDevice>();
        device->Name = name;
        device->TechNumber = techNumber;
        device->AddDouble(device->AddChannel("Канал 1"), "Температура", 1);
        return device;
    }
    // Loads the file anew at each call, so a test sees what a command has saved and not what the
    // objects hold in memory.
    static std::string FileText(const std::string& file) {
        TMemIniFile ini(file);
        return ini.GetText();
    }

    TDevicesTreeFrame* FWindow = nullptr;
};

TEST_F(DevicesTreeCommands, AnAddedDeviceIsSavedJournalledAndShownUnfolded) {
    auto created = NewDevice("Котёл", "12345678");
    // The pointer is taken before the move empties the unique_ptr; the device itself stays at the
    // same address.
    TServedDevice* device = created.get();
    TTreeNode* node = AddDeviceToWindow(*FWindow, std::move(created));

    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->TagObject, device);
    EXPECT_TRUE(node->IsExpanded);
    EXPECT_EQ(FindDeviceByTechNumber("12345678"), device);
    EXPECT_EQ(FWindow->AttachedDevices(), std::vector<TDevice*>{device});
    EXPECT_TRUE(FileExists(device->ConfigFile()));
    // The window's file names the device.
    EXPECT_NE(FileText(FWindow->ConfigFile()).find(device->GUID.ToString()), std::string::npos);
    // The wait has to come before the access by index, as FEntries may still be empty when the
    // command returns.
    ASSERT_TRUE(WaitEntries(1));
    EXPECT_EQ(FEntries[0].Source, device->GUID);
}

TEST_F(DevicesTreeCommands, ADeletedDeviceLeavesNoFileAndNoEntryInTheList) {
    auto created = NewDevice("Котёл", "12345678");
    TServedDevice* device = created.get();
    AddDeviceToWindow(*FWindow, std::move(created));
    device->InitializeDatabase();
    // The paths and the GUID are copied because the device no longer exists once DeleteDevice has
    // returned.
    const std::string config = device->ConfigFile();
    const std::string database = device->DatabaseFile();
    const TGUID guid = device->GUID;
    // Both files must exist at this point, or their absence after the deletion would prove
    // nothing.
    ASSERT_TRUE(FileExists(config));
    ASSERT_TRUE(FileExists(database));
    // With the entry for the addition already in, the one for the deletion is sure to be at index
    // 1.
    ASSERT_TRUE(WaitEntries(1));
    // A read through the pool, as a chart's, leaves a connection of its own open on the file.
    const std::shared_ptr<TSQLiteReadPool> pool = device->Store().ReadPool();
    { TSQLiteRowCursor rows(pool, "SELECT COUNT(*) FROM STATISTIC", false); }
    // The cursor ended with its block and gave its connection back, so one idle connection is open
    // on the file when the deletion starts. The shared pointer keeps the pool alive beyond the
    // device, so it can still be questioned afterwards.
    ASSERT_EQ(pool->IdleCount(), 1u);

    DeleteDevice(*device);

    EXPECT_EQ(FindDeviceByGUID(guid), nullptr);
    EXPECT_FALSE(FileExists(config));
    EXPECT_FALSE(FileExists(database));
    // Nothing of the process holds the deleted file, and a later read cannot open it again.
    EXPECT_EQ(pool->OpenCount(), 0u);
    // A descriptor may close during the walk. With an error code, read_symlink then returns an
    // empty path, which cannot contain the GUID, instead of throwing and ending the test.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        EXPECT_EQ(std::filesystem::read_symlink(entry.path(), error).string().find(guid.ToString()),
                  std::string::npos);
    // The pool outlives the device here, as it would for a reader still holding it, and must
    // refuse to open a connection. Opening the database again could bring the deleted file back.
    EXPECT_THROW(TSQLiteReadPool::Acquire(pool), Exception);
    EXPECT_TRUE(FWindow->AttachedDevices().empty());
    ASSERT_TRUE(WaitEntries(2));
    EXPECT_EQ(FEntries[1].Source, guid);
}

TEST_F(DevicesTreeCommands, AMovedDeviceLeavesItsWindowAndTheJournalNamesBoth) {
    auto created = NewDevice("Котёл", "12345678");
    TServedDevice* device = created.get();
    AddDeviceToWindow(*FWindow, std::move(created));
    TDevicesTreeFrame* other = AddWindow("Склад");

    MoveDeviceToWindow(*other, *device);

    EXPECT_TRUE(FWindow->AttachedDevices().empty());
    EXPECT_EQ(other->AttachedDevices(), std::vector<TDevice*>{device});
    // Both window files are checked: a device still named in the old one would belong to two
    // windows at the next load.
    EXPECT_EQ(FileText(FWindow->ConfigFile()).find(device->GUID.ToString()), std::string::npos);
    EXPECT_NE(FileText(other->ConfigFile()).find(device->GUID.ToString()), std::string::npos);
    ASSERT_TRUE(WaitEntries(2));
    // The move makes a single entry, at index 1 after the addition, and its text carries the names
    // of the old and the new window.
    EXPECT_NE(FEntries[1].Text.find("Цех"), std::string::npos);
    EXPECT_NE(FEntries[1].Text.find("Склад"), std::string::npos);
}

TEST_F(DevicesTreeCommands, ChannelCommandsChangeTheDeviceFile) {
    auto created = NewDevice("Котёл", "12345678");
    TServedDevice* device = created.get();
    AddDeviceToWindow(*FWindow, std::move(created));
    // Folded first, because adding the device left the node unfolded and the later check could not
    // tell whether AddChannel unfolds it.
    FWindow->FindNode(device)->IsExpanded = false;

    // A copy of the first channel takes its parameters along under a new name.
    TTreeNode* node = AddChannel(*FWindow, *device, "Канал 2", device->Channels[0].get());
    ASSERT_EQ(device->Channels.size(), 2u);
    EXPECT_EQ(node, FWindow->FindNode(device));
    EXPECT_TRUE(node->IsExpanded);
    TChannel* copy = device->Channels[1].get();
    // The copy needs an identifier of its own, as two channels sharing one could not be told
    // apart.
    EXPECT_NE(copy->GUID(), device->Channels[0]->GUID());
    ASSERT_EQ(copy->Parameters.size(), 1u);
    EXPECT_NE(FileText(device->ConfigFile()).find("Канал 2"), std::string::npos);

    RenameChannel(*copy, "Обратка");
    EXPECT_NE(FileText(device->ConfigFile()).find("Обратка"), std::string::npos);

    ToggleChannelActive(*copy);
    EXPECT_FALSE(copy->Active);

    // The copy is destroyed here, so from now on only the device and its file are asked.
    DeleteChannel(*copy);
    ASSERT_EQ(device->Channels.size(), 1u);
    EXPECT_EQ(FileText(device->ConfigFile()).find("Обратка"), std::string::npos);
    // Added, added channel, renamed, activity, deleted.
    EXPECT_TRUE(WaitEntries(5));
}

// A calculated parameter reading a parameter of the deleted channel lets go of it, on its own
// device and on others.
TEST_F(DevicesTreeCommands, ADeletedChannelIsNoLongerReadByCalculatedParameters) {
    auto created = NewDevice("Котёл", "12345678");
    TServedDevice* device = created.get();
    AddDeviceToWindow(*FWindow, std::move(created));
    // This second channel is the one to be deleted; the calculated parameters sit in other
    // channels and so survive it.
    TChannel* going = device->AddChannel("Обратка");
    TParameter* read = device->AddDouble(going, "Температура", 1);
    auto* own = new TCalculatedDoubleParameter(device->Channels[0].get());
    device->Channels[0]->Parameters.emplace_back(own);
    // The first parameter in the list is bound to the name X0 in the expression, as the assertions
    // below confirm.
    own->InitializeParameter({read}, "X0 * 2");
    TServedDevice* other = AddDevice("{00000000-0000-4000-8000-000000000009}", "Счётчик", "22222222");
    TChannel* results = other->AddChannel("Итог");
    auto* foreign = new TCalculatedDoubleParameter(results);
    results->Parameters.emplace_back(foreign);
    foreign->InitializeParameter({read}, "X0 + 1");
    // Both parameters must really hold the link before the deletion, or finding none afterwards
    // would pass without meaning.
    ASSERT_EQ(own->PreparedVariables.at("X0"), read);
    ASSERT_EQ(foreign->PreparedVariables.at("X0"), read);

    // The pointer to the read parameter dangles after this call, so it is not used again.
    DeleteChannel(*going);

    ASSERT_EQ(device->Channels.size(), 1u);
    for (const TCalculatedDoubleParameter* parameter : {own, foreign}) {
        // Either outcome will do: the variable is gone, or it remains with a null pointer. What
        // may not remain is a pointer to the destroyed parameter.
        const auto found = parameter->PreparedVariables.find("X0");
        EXPECT_TRUE(found == parameter->PreparedVariables.end() || found->second == nullptr);
    }
}

TEST_F(DevicesTreeCommands, ADeletedParameterIsNoLongerReadByCalculatedParameters) {
    auto created = NewDevice("Котёл", "12345678");
    TServedDevice* device = created.get();
    AddDeviceToWindow(*FWindow, std::move(created));
    TChannel* channel = device->Channels[0].get();
    auto* read = new TCalculatedDoubleParameter(channel);
    channel->Parameters.emplace_back(read);
    // An expression without variables needs no inputs, so this parameter can serve as a source
    // that is itself calculated.
    read->InitializeParameter({}, "1");
    auto* reader = new TCalculatedDoubleParameter(channel);
    channel->Parameters.emplace_back(reader);
    reader->InitializeParameter({read}, "X0 * 2");
    ASSERT_EQ(reader->PreparedVariables.at("X0"), read);

    DeleteParameter(*read);

    // NewDevice gave the channel one parameter and the test added two, so two are left after one
    // deletion.
    ASSERT_EQ(channel->Parameters.size(), 2u);
    // Stricter than for a deleted channel: the variable itself must be gone, and a null entry
    // would fail.
    EXPECT_EQ(reader->PreparedVariables.count("X0"), 0u);
}

TEST_F(DevicesTreeCommands, AnActivityChangeIsSavedAndJournalled) {
    auto created = NewDevice("Котёл", "12345678");
    TServedDevice* device = created.get();
    AddDeviceToWindow(*FWindow, std::move(created));
    // Toggling only inverts the flag, so the test makes sure of the starting state before it
    // expects false.
    ASSERT_TRUE(device->Active);

    ToggleDeviceActive(*device);
    EXPECT_FALSE(device->Active);
    TParameter* parameter = device->Parameters().front();
    ToggleParameterActive(*parameter);
    EXPECT_FALSE(parameter->Active);

    TMemIniFile ini(device->ConfigFile());
    EXPECT_NE(ini.GetText().find("Active=0"), std::string::npos);
    // The three entries are the addition, the device's change and the parameter's change, in that
    // order.
    ASSERT_TRUE(WaitEntries(3));
    EXPECT_EQ(FEntries[1].Source, device->GUID);
    // A parameter's change is filed under the parameter's own GUID, not under that of its device.
    EXPECT_EQ(FEntries[2].Source, parameter->GUID());
}

TEST_F(DevicesTreeCommands, GroupSettingsTakeOnlyDevicesAtRest) {
    TServedDevice* idle = AddDevice("{00000000-0000-4000-8000-000000000001}", "A", "11111111");
    TServedDevice* polled = AddDevice("{00000000-0000-4000-8000-000000000002}", "B", "22222222");
    // Setting the flag directly stands for a running poll, so no exchange has to be started.
    polled->Polled = true;
    // An empty choice passes, since nothing in it is being polled, while a single polled device is
    // enough to refuse the whole group. The three checks must agree on every case.
    const struct {
        std::vector<TDevice*> Choice;
        bool Expected;
    } cases[] = {
        {{}, true},
        {{idle}, true},
        {{idle, polled}, false},
        {{polled}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoDeviceIsPolled(c.Choice), c.Expected) << c.Choice.size();
        EXPECT_EQ(NotifyingDevicesAtRest(c.Choice), c.Expected) << c.Choice.size();
        EXPECT_EQ(CommonSettingsDevicesAtRest(c.Choice), c.Expected) << c.Choice.size();
    }
    TChannel* channel = idle->AddChannel("Канал");
    TParameter* number = idle->AddDouble(channel, "T", 1);
    TParameter* count = idle->AddInteger(channel, "N");
    EXPECT_TRUE(NumericParametersAtRest({number}));
    // The second parameter is an integer one, and one such member keeps the group from counting as
    // numeric.
    EXPECT_FALSE(NumericParametersAtRest({number, count}));
    EXPECT_TRUE(SameTypeParametersAtRest({count}));
    // Unlike the checks on devices above, an empty choice is refused here, as there is no type to
    // share.
    EXPECT_FALSE(SameTypeParametersAtRest({}));
    // Both parameters belong to the same device, which is listed once and not once for each
    // parameter.
    EXPECT_EQ(OwnersOf({number, count}), std::vector<TDevice*>{idle});
}

TEST_F(DevicesTreeCommands, ATerminalProposesItsNumberOnlyWhenNoDeviceHasIt) {
    TServedDevice* device = AddDevice("{00000000-0000-4000-8000-000000000001}", "A", "11111111");
    AddDevice("{00000000-0000-4000-8000-000000000002}", "B", "33333333");
    // In milliseconds, so half a second, which is under the floor of 1000 expected below.
    device->PollPeriod = 500;
    device->WriteStatisticPattern = TDevice::TWriteStatisticPattern::wspEveryX;
    // The numbers are one that is free, the device's own, and one held by another device. Only the
    // free one is worth proposing.
    const struct {
        std::string TerminalNumber;
        bool Proposed;
    } cases[] = {{"22222222", true}, {"11111111", false}, {"33333333", false}};
    for (const auto& c : cases) {
        TCommunicationTerminalVarnoUSB usb;
        usb.TechNumber = c.TerminalNumber;
        const TTerminalAdjustments adjustments = TerminalAdjustments(*device, usb);
        EXPECT_EQ(adjustments.TechNumber, c.Proposed) << c.TerminalNumber;
        // The terminal's number is reported in every case, even when it is not proposed.
        EXPECT_EQ(adjustments.TerminalTechNumber, c.TerminalNumber);
        // Below the class's floor of a second.
        EXPECT_TRUE(adjustments.PollPeriod);
        EXPECT_EQ(adjustments.MinimalPollPeriod, 1000);
        EXPECT_FALSE(adjustments.WritePattern);
    }
    // A data source handing over all its data asks for a write at every poll.
    TCommunicationTerminalKivInternal internal;
    internal.KeepOnlyLastData = false;
    // Now above the floor of 1000, so the poll period drops out and the write pattern is the only
    // thing proposed.
    device->PollPeriod = 5000;
    TTerminalAdjustments adjustments = TerminalAdjustments(*device, internal);
    EXPECT_FALSE(adjustments.TechNumber);
    EXPECT_FALSE(adjustments.PollPeriod);
    EXPECT_TRUE(adjustments.WritePattern);
    // Changing this one flag withdraws the proposal, which shows that it depends on the flag and
    // not on the kind of terminal.
    internal.KeepOnlyLastData = true;
    EXPECT_FALSE(TerminalAdjustments(*device, internal).WritePattern);
}

TEST_F(DevicesTreeCommands, AnSDCardNeedsACompleteNumberOfAVarnoDeviceOfTheWindow) {
    TServedDevice* device = AddDevice("{00000000-0000-4000-8000-000000000001}", "A", "11111111");
    // Attached to the window so that the last case finds its device and fails on the device's
    // class instead of on the search.
    FWindow->Attach(device);
    // The cases fail at successive checks: four characters are too few, eight with a letter are
    // not a number, 22222222 belongs to no device, and 11111111 belongs to a TServedDevice, which
    // is not a Varno device.
    const struct {
        std::string Number;
        std::string Message;
    } cases[] = {
        {"1234", _RSInvalidSDCard()},
        {"1234567A", _RSInvalidSDCard()},
        {"22222222", Format(_RSStatisticOwnerDeviceNotFound(), "22222222")},
        {"11111111", Format(_RSInvalidStatisticOwnerDevice(), "11111111")},
    };
    for (const auto& c : cases) {
        try {
            SDCardStatisticOwner(*FWindow, c.Number);
            // Reached only when the call returns normally, so a number that is wrongly accepted
            // fails the test as well.
            ADD_FAILURE() << c.Number;
        } catch (const Exception& error) {
            EXPECT_EQ(error.what(), c.Message) << c.Number;
        }
    }
    // A drive that cannot be read says why.
    EXPECT_THROW(SDCardNumber(JoinPath(FFolder.Path(), "no-such-drive")), Exception);
}

TEST_F(DevicesTreeCommands, TheInformationNamesIdentifiersAndClass) {
    TServedDevice* device = AddDevice("{00000000-0000-4000-8000-00000000002A}", "A", "11111111");
    UseEnglish();
    // SetUp registered the strings before the switch of language, so they are registered again for
    // the English text expected below.
    RegisterDevicesTreeCommandsStrings();
    EXPECT_EQ(DeviceInformation(*device),
              "Device full identifier: {00000000-0000-4000-8000-00000000002A}\n"
              "Device short identifier: 0\nDevice class: TServedDevice");
}

TEST_F(DevicesTreeCommands, TheStatisticFilesOfACardAreItsXlsFilesSorted) {
    const std::string card = JoinPath(FFolder.Path(), "card");
    // Written out of order, so that the expected list depends on the sorting and not on the order
    // of creation.
    FFolder.WriteFile("card/b.xls", "");
    FFolder.WriteFile("card/a.xls", "");
    FFolder.WriteFile("card/c.txt", "");
    // This path makes d.xls a directory, so a matching name alone must not be enough to be listed.
    FFolder.WriteFile("card/d.xls/inner", "");
    EXPECT_EQ(StatisticFilesOf(card), (std::vector<std::string>{"a.xls", "b.xls"}));
    // A folder that does not exist gives an empty list rather than an exception.
    EXPECT_TRUE(StatisticFilesOf(JoinPath(FFolder.Path(), "none")).empty());
}

}  // namespace
}  // namespace varno::test
