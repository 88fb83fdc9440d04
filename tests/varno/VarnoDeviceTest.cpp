/*
 * Checks what instrument drivers share: the build on the first successful poll, the firmware
 * numbers, the control menu and its commands, and saving and loading. The fixture joins a test
 * driver to a memory terminal, a scripted user and a list of handled exceptions. A poll goes
 * through the terminal, which records its requests; a menu command goes through the user's answers
 * to the driver, which records its calls, and ends in either a message or a handled error. The
 * tests compare these records, so both the order of steps and the absence of a step are visible.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ThreadUnit.h"
#include "core/IniFilesUnit.h"
#include "tests/support/TempFolder.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {
namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Requests, Calls, Messages and Handled grow over a whole test. A test with several stages either
// clears them in between or expects the sum of the stages.
class VarnoDeviceTest : public TVarnoTest {
protected:
    void SetUp() override {
        TVarnoTest::SetUp();
        Device = TDevice::Create<TTestVarnoDevice>();
        Device->Name = "Прибор";
        Device->TechNumber = "12345678";
        Terminal = std::make_shared<TMemoryTerminal>();
        // The first four bytes are the little-endian single 25.0; the fifth is a one-byte value,
        // 87, at address 4.
        Terminal->SetMemory('R', 0, {0x00, 0x00, 0xC8, 0x41, 87});
        Device->CommunicationTerminal = Terminal;
        SetUserInteraction(&User);
        // Menu commands do not throw to their caller: what they raise arrives here, and its text
        // is kept in Handled.
        ApplicationException() = [this](const std::exception& e) { Handled.push_back(e.what()); };
    }

    // Declared before Device so that it outlives it: the device closes its files before the folder
    // is removed.
    TPortableFolder Folder;
    std::unique_ptr<TTestVarnoDevice> Device;
    std::shared_ptr<TMemoryTerminal> Terminal;
    TScriptedUser User;
    std::vector<std::string> Handled;
};

TEST_F(VarnoDeviceTest, NewDeviceIsUnbuiltWithUnknownFirmware) {
    EXPECT_FALSE(Device->Initialized);
    // -1 stands for a firmware number that has not been read; the later tests set it back by hand
    // to force a new read.
    EXPECT_EQ(Device->MajorVersion, -1);
    EXPECT_EQ(Device->MinorVersion, -1);
    EXPECT_TRUE(Device->IsFixed());
    EXPECT_EQ(Device->MinimalStatisticPeriod(), 5000);
    EXPECT_FALSE(Device->HasSDCard());
}

TEST_F(VarnoDeviceTest, ControlMenuHoldsTheMemoryItemsInOrder) {
    UseEnglish();
    // The fixture's device was created before the switch to English, so a new one is made here to
    // get English captions.
    auto device = TDevice::Create<TTestVarnoDevice>();
    const auto& items = device->DeviceControlPopupMenu->Items;
    struct TExpected {
        std::string Caption;
        int Image;
        bool Visible;
    };
    // Entries 3 and 6 are separators, with caption "-" and no image. They count as positions,
    // which is why the period item below is items[4] and the reset item items[7].
    const std::vector<TExpected> expected{
        {"Scan and restore the device automatic statistics data", 0, false},
        {"Download the device automatic statistics data", 0, true},
        {"Download the device manually stored statistics data", 9, false},
        {"-", -1, true},
        {"Set the device automatic statistics record period", 3, true},
        {"Synchronize the device datetime", 2, true},
        {"-", -1, true},
        {"Clear the device automatic statistics", 1, true},
        {"Clear the device manually stored statistics", 10, false},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->Caption, expected[i].Caption) << i;
        EXPECT_EQ(items[i]->ImageIndex, expected[i].Image) << i;
        EXPECT_EQ(items[i]->Visible, expected[i].Visible) << i;
    }
    EXPECT_EQ(device->RestoreItem(), items[0].get());
    EXPECT_EQ(device->DownloadItem(), items[1].get());
    EXPECT_EQ(device->DownloadStoreItem(), items[2].get());
    EXPECT_EQ(device->SetPeriodItem(), items[4].get());
    EXPECT_EQ(device->ClockItem(), items[5].get());
    EXPECT_EQ(device->ResetItem(), items[7].get());
    EXPECT_EQ(device->ResetStoreItem(), items[8].get());
}

TEST_F(VarnoDeviceTest, PopupEnablesArchiveDownloadsOnlyOnceBuiltAndHidesLoneSeparators) {
    // Popup brings the items' state up to date, so the checks come after it. Setting the period
    // needs no built device, the two downloads do.
    Device->DeviceControlPopupMenu->Popup();
    EXPECT_FALSE(Device->RestoreItem()->Enabled);
    EXPECT_FALSE(Device->DownloadItem()->Enabled);
    EXPECT_TRUE(Device->SetPeriodItem()->Enabled);

    // With items 4 and 5 hidden, the separators at 3 and 6 would stand side by side. The first one
    // stays and the second is hidden.
    Device->SetPeriodItem()->Visible = false;
    Device->ClockItem()->Visible = false;
    Device->Initialized = true;
    Device->DeviceControlPopupMenu->Popup();
    EXPECT_TRUE(Device->RestoreItem()->Enabled);
    EXPECT_TRUE(Device->DownloadItem()->Enabled);
    const auto& items = Device->DeviceControlPopupMenu->Items;
    EXPECT_TRUE(items[3]->Visible);
    EXPECT_FALSE(items[6]->Visible) << "a separator right after another one";
}

TEST_F(VarnoDeviceTest, UnreachableInstrumentLeavesTheDeviceUnbuiltWithoutDatabase) {
    // Both ways to the instrument fail: the read at address 0, which the build needs, and the
    // identification.
    Terminal->FailingAddresses = {0};
    Terminal->IdentificationFails = true;
    // Repeated, so that a failed attempt is also shown to leave nothing half built for the next
    // one: no channels, no database and no configuration file.
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(Device->ReadDevice());
    EXPECT_FALSE(Device->Initialized);
    EXPECT_TRUE(Device->Channels.empty());
    EXPECT_FALSE(FileExists(Device->DatabaseFile()));
    EXPECT_FALSE(FileExists(Device->ConfigFile()));
    EXPECT_EQ(Device->MajorVersion, -1);
    Device->DeviceControlPopupMenu->Popup();
    EXPECT_FALSE(Device->RestoreItem()->Enabled);
    EXPECT_FALSE(Device->DownloadItem()->Enabled);
}

TEST_F(VarnoDeviceTest, FirstSuccessfulPollBuildsStoresAndSavesTheDevice) {
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_TRUE(Device->Initialized);
    EXPECT_EQ(Device->MajorVersion, 1);
    EXPECT_EQ(Device->MinorVersion, 5);
    ASSERT_EQ(Device->Parameters().size(), 2u);
    EXPECT_TRUE(FileExists(Device->DatabaseFile()));
    // Read from disk, so the poll itself must have saved the device; the test does not call
    // SaveDevice.
    TMemIniFile file(Device->ConfigFile());
    EXPECT_TRUE(file.ReadBool("VarnoDevice", "Initialized", false));
    EXPECT_EQ(file.ReadString("Channel0_Parameter0", "Memory", ""), "R");

    // Built once: later polls neither rebuild nor ask for the identification again.
    Terminal->Requests.clear();
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_TRUE(Terminal->Requests.empty());
    EXPECT_EQ(Device->Parameters().size(), 2u);
}

TEST_F(VarnoDeviceTest, EveryStartOfPollingAsksForTheIdentificationAgain) {
    ASSERT_TRUE(Device->ReadDevice());
    // Forgets the numbers, because another instrument or firmware may be connected by the time
    // polling starts again. The built state stays, so the next poll asks for the identification
    // and nothing else.
    Device->OnStartPoll();
    EXPECT_EQ(Device->MajorVersion, -1);
    EXPECT_EQ(Device->MinorVersion, -1);
    Terminal->Requests.clear();
    // The numbers come from the token r2.17, major 2 and minor 17. The minor part is a whole
    // number, not a decimal fraction.
    Terminal->Identification = "ИВТМ-7 12345678 r2.17";
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_EQ(Terminal->Requests, std::vector<std::string>{"ID"});
    EXPECT_EQ(Device->MajorVersion, 2);
    EXPECT_EQ(Device->MinorVersion, 17);
}

TEST_F(VarnoDeviceTest, FailedIdentificationDoesNotStopThePoll) {
    Terminal->IdentificationFails = true;
    EXPECT_TRUE(Device->ReadDevice());
    EXPECT_EQ(Device->MajorVersion, -1);
    // A failed attempt is not remembered as final: this call fails, and the next one succeeds as
    // soon as the instrument answers.
    EXPECT_FALSE(Device->EnsureFirmwareVersion());
    Terminal->IdentificationFails = false;
    EXPECT_TRUE(Device->EnsureFirmwareVersion());
    Terminal->Requests.clear();
    EXPECT_TRUE(Device->EnsureFirmwareVersion());
    EXPECT_TRUE(Terminal->Requests.empty()) << "known numbers are not read again";

    Terminal->Identification = "no firmware token";
    // Back to unknown, or EnsureFirmwareVersion would be content with the numbers it already has.
    Device->MajorVersion = Device->MinorVersion = -1;
    // The two results differ on purpose: the read succeeded because an answer came, yet no numbers
    // could be taken from it, so the version is still not known.
    EXPECT_TRUE(Device->ReadFirmwareVersion());
    EXPECT_FALSE(Device->EnsureFirmwareVersion());
}

TEST_F(VarnoDeviceTest, OtherTerminalKindRaisesOnlyWhereTheTerminalIsUsed) {
    UseEnglish();
    Device->CommunicationTerminal = std::make_shared<TCommunicationTerminal>();
    // An optional read reports the wrong terminal kind as a plain failure, while code that cannot
    // go on without the terminal lets the exception out.
    EXPECT_FALSE(Device->ReadFirmwareVersion());
    try {
        Device->GetCommunicationTerminalVarno();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid communication interface!");
    }
    EXPECT_THROW(Device->ReadDevice(), Exception) << "the driver's build reads through it";
}

TEST_F(VarnoDeviceTest, VarnoTimeNowIsTheLocalClockInTheInstrumentFormat) {
    // Built from local time, so the expected bytes do not depend on the time zone of the machine.
    TManualClock clock(LocalToUnixMs({2031, 3, 7, 14, 5, 9}));
    SetClock(&clock);
    const auto bytes = TVarnoDevice::VarnoTimeNow();
    // The global clock points at a local object, so it is taken back before that object goes out
    // of scope.
    SetClock(nullptr);
    // From seconds up to the year: 14:05:09 on 7 March 2031 becomes 9, 5, 14, 7, 3, 31, with the
    // year as its last two digits.
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{9, 5, 14, 7, 3, 31}));
}

TEST_F(VarnoDeviceTest, FindVarnoParametersListsEachMatchOnceInDeviceOrder) {
    Device->Channels.push_back(std::make_unique<TChannel>(Device.get()));
    Device->Channels.push_back(std::make_unique<TChannel>(Device.get()));
    std::vector<TVarnoParameter*> made;
    // Address 4 occurs in both channels, and address 8 lies in another memory area and is not
    // asked for.
    for (auto [channel, address] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{1, 8}, std::pair{1, 4}}) {
        auto* p = TVarnoDoubleParameter::CreateParameter(Device->Channels[size_t(channel)].get(),
                                                         TDoubleParameterType::dptTemperatureCelsiusOne);
        p->InitializeParameter(address == 8 ? 'I' : 'R', address, 4, false);
        made.push_back(p);
    }
    // The doubled 4 must not double the results. Both parameters at address 4 are found, one in
    // each channel, in the order of the device and not of this list.
    const std::vector<int32_t> addresses{0, 4, 4};
    EXPECT_EQ(Device->FindVarnoParameters(addresses), (std::vector<TVarnoParameter*>{made[0], made[1], made[3]}));
    const std::vector<int32_t> none{100};
    EXPECT_TRUE(Device->FindVarnoParameters(none).empty());
}

TEST_F(VarnoDeviceTest, BuiltFlagRoundTripsThroughTheFileAndAssign) {
    ASSERT_TRUE(Device->ReadDevice());
    const std::string file = Device->ConfigFile();
    const std::string database = Device->DatabaseFile();
    // The device is destroyed before its database is deleted, so the file is closed by then and a
    // database found after the load must be a new one.
    Device.reset();
    ::unlink(database.c_str());

    auto loaded = TDevice::LoadDevice(file);
    auto* varno = dynamic_cast<TTestVarnoDevice*>(loaded.get());
    ASSERT_NE(varno, nullptr);
    EXPECT_TRUE(varno->Initialized);
    // Firmware numbers are not part of the saved state; only the built flag and the parameters
    // come back.
    EXPECT_EQ(varno->MajorVersion, -1);
    EXPECT_TRUE(FileExists(database)) << "a built device opens its database at load";
    EXPECT_EQ(varno->Parameters().size(), 2u);

    // Assign carries the built flag along with the parameters, so the copy does not have to be
    // built from the instrument again.
    auto copy = TDevice::Create<TTestVarnoDevice>();
    copy->Assign(*varno);
    EXPECT_TRUE(copy->Initialized);
    EXPECT_EQ(copy->Parameters().size(), 2u);

    // An unbuilt device saved to a file opens no database at load.
    auto fresh = TDevice::Create<TTestVarnoDevice>();
    TDevice::SaveDevice(*fresh);
    auto again = TDevice::LoadDevice(fresh->ConfigFile());
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(dynamic_cast<TVarnoDevice&>(*again).Initialized);
    EXPECT_FALSE(again->Store().Connected());
    EXPECT_FALSE(FileExists(again->DatabaseFile()));
}

TEST_F(VarnoDeviceTest, SetRecordingPeriodRefusesShortPeriodsAndWritesTheAcceptedOne) {
    UseEnglish();
    // The dialog comes back until an answer is accepted. 4 seconds is below the driver's minimum
    // of 5000 ms, "1:5" is refused as well, and 00:01:30 is 90 seconds, written as 90000 ms.
    User.Inputs = {{true, "00:00:04"}, {true, "1:5"}, {true, "00:01:30"}};
    Device->SetPeriodItem()->OnClick();
    EXPECT_EQ(User.Offered.front(), "00:00:10");
    // One read and one write for three answers: the refused ones did not reach the driver.
    EXPECT_EQ(Device->Calls, (std::vector<std::string>{"GetWritePeriod", "SetWritePeriod 90000"}));
    EXPECT_EQ(User.Messages, std::vector<std::string>{"Automatic statistics recording period was successfully changed"});
    EXPECT_TRUE(Handled.empty());
}

TEST_F(VarnoDeviceTest, CancelledPeriodDialogWritesNothing) {
    User.Inputs = {{false, ""}};
    Device->SetWritePeriodMenuItemClick();
    // The period is read before the dialog opens, since the dialog offers it as the starting
    // value; after the cancel nothing more is called.
    EXPECT_EQ(Device->Calls, std::vector<std::string>{"GetWritePeriod"});
    EXPECT_TRUE(User.Messages.empty());
    EXPECT_TRUE(Handled.empty());
}

TEST_F(VarnoDeviceTest, UnreadablePeriodGoesToTheApplicationHandler) {
    UseEnglish();
    Device->PeriodReadable = false;
    Device->SetWritePeriodMenuItemClick();
    EXPECT_EQ(Handled, std::vector<std::string>{"Error reading automatic statistics recording period!"});
    // The read failed before there was anything to offer, so the dialog did not open.
    EXPECT_TRUE(User.Offered.empty());

    // Without a handler the exception still goes no further.
    ApplicationException() = nullptr;
    EXPECT_NO_THROW(Device->SetWritePeriodMenuItemClick());
}

TEST_F(VarnoDeviceTest, ClockSynchronisationAsksFirst) {
    UseEnglish();
    User.ConfirmAnswer = false;
    Device->ClockItem()->OnClick();
    // A refused confirmation ends the command before the driver is called.
    EXPECT_TRUE(Device->Calls.empty());
    EXPECT_EQ(User.Confirmations,
              std::vector<std::string>{"Synchronize datetime in the device?\n Already recorded data will not be changed"});

    User.ConfirmAnswer = true;
    Device->ClockItem()->OnClick();
    EXPECT_EQ(Device->Calls, std::vector<std::string>{"SynchronizeDateTime"});
    EXPECT_EQ(User.Messages,
              std::vector<std::string>{"The datetime in the device has been successfully synchronized with the computer"});

    Device->ClockSettable = false;
    Device->ClockItem()->OnClick();
    // Handled was empty until now, so this single entry also shows that the refused and the
    // successful run raised nothing.
    EXPECT_EQ(Handled, std::vector<std::string>{"Synchronization error!"});
}

TEST_F(VarnoDeviceTest, ClearingTheArchiveSetsTheClockFirstAndStopsWhenItFails) {
    UseEnglish();
    Device->ResetItem()->OnClick();
    // The clock is set before the archive is cleared, so that new records start with the right
    // time.
    EXPECT_EQ(Device->Calls, (std::vector<std::string>{"SynchronizeDateTime", "ResetStatistic"}));
    EXPECT_EQ(User.Messages,
              std::vector<std::string>{"The device automatic statistics internal memory was succesfully cleared"});

    Device->Calls.clear();
    User.Messages.clear();
    Device->ClockSettable = false;
    Device->ResetStatisticMenuItemClick();
    // No ResetStatistic here: when the clock cannot be set, the recorded data is left alone and
    // the error names the clearing, the command the user chose.
    EXPECT_EQ(Device->Calls, std::vector<std::string>{"SynchronizeDateTime"});
    EXPECT_EQ(Handled, std::vector<std::string>{"Error clearing the device automatic statistics internal memory!"});
    EXPECT_TRUE(User.Messages.empty());
}

TEST_F(VarnoDeviceTest, OperationADriverLacksFailsVisibly) {
    std::vector<uint8_t> data;
    // The test driver does not implement the manual archive, so the base class raises instead of
    // returning as if the work were done.
    EXPECT_THROW(Device->DownloadManualStatistic(data, nullptr), EAbstractError);
    EXPECT_THROW(Device->ResetManualStatistic(), EAbstractError);
    // Its menu command hands the failure on instead of reporting success.
    Device->ResetManualStatisticMenuItemClick();
    // The clock step ran first and succeeded; the failure came only from the clearing itself.
    EXPECT_EQ(Device->Calls, std::vector<std::string>{"SynchronizeDateTime"});
    EXPECT_EQ(Handled.size(), 1u);
    EXPECT_TRUE(User.Messages.empty());
}

TEST_F(VarnoDeviceTest, SuccessfulCommandsAreJournalledAsConfigurationChanges) {
    UseEnglish();
    // Guards texts, as the callback may run on another thread than the waiting loop. Both are
    // captured by reference, so the journal has to be destroyed before they are.
    std::mutex lock;
    std::vector<std::string> texts;
    GJournal = std::make_unique<TJournal>();
    GJournal->SetJournalEventCallback([&](const TJournalEntry& entry) {
        std::lock_guard guard(lock);
        texts.push_back(entry.Text);
    });
    GJournal->InitializeJournal();
    User.Inputs = {{true, "00:00:30"}};
    Device->SetWritePeriodMenuItemClick();
    Device->SynchronizeDateTimeMenuItemClick();
    Device->ResetStatisticMenuItemClick();
    Device->ClockSettable = false;
    Device->SynchronizeDateTimeMenuItemClick();  // fails: nothing journalled
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        TThread::CheckSynchronize(20);
        std::lock_guard guard(lock);
        // Three entries and an empty queue end the wait; the 10 seconds only bound a run in which
        // an entry is missing.
        if (texts.size() >= 3 && GJournal->QueuedCount() == 0) break;
    }
    // Leaves time for a wrong fourth entry, from the failed command, to arrive and be counted.
    TThread::CheckSynchronize(50);
    // With the journal gone, a last pass takes what is still waiting, and texts can then be read
    // without the lock.
    GJournal.reset();
    TThread::CheckSynchronize(0);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("the device automatic statistics recording period"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("the device internal datetime synchronized"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("the device automatic statistics cleared"), std::string::npos) << texts[2];
}

// Runs without the fixture, whose SetUp would install a scripted user. The dialog counts as
// cancelled, and the caller's time keeps its 5000.
TEST(InputTimeTest, HeadlessDialogIsCancelled) {
    int32_t time = 5000;
    EXPECT_FALSE(InputTime("c", "p", 0, time));
    EXPECT_EQ(time, 5000);
}

}  // namespace
}  // namespace varno::test
