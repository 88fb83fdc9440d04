// The OPC device and its parameters: configuration round trip, copies, and the Windows-only text
// on every attempt to reach a server.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "model/DeviceOPCUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/OPCIntegerParameterUnit.h"
#include "model/ParameterTypeUnit.h"
#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// Works on the OPC device directly, without journal or polling threads. Folder is a member, so
// each test gets a fresh one that exists before SetUp and outlives TearDown.
class DeviceOPC : public ::testing::Test {
protected:
    // The classes are registered before any test looks them up or loads a device from its file.
    // English is set because the tests compare texts literally.
    void SetUp() override {
        RegisterModelUnits();
        RegisterDeviceOPCClasses();
        TLanguageManager::GetInstance().SetEnglishLanguage();
    }
    void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }

    // A device with one channel holding a double and an integer item.
    static std::unique_ptr<TDeviceOPC> MakeDevice() {
        // Tests address the items by position: index 0 is the double, index 1 the integer. The raw
        // channel pointer stays valid after the push_back, since the vector holds the owner of a
        // heap object and not the object itself.
        auto device = TDevice::Create<TDeviceOPC>();
        device->Name = "SCADA";
        device->TechNumber = "00000001";
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        TChannel* channel = device->Channels.back().get();
        auto temperature = std::make_unique<TOPCDoubleParameter>(channel);
        temperature->Name = "Temperature";
        temperature->ItemID = "Plant.Boiler.T1";
        // Set on this item only, so that the round trip shows both a stored true and the counter's
        // false.
        temperature->AcceptUncertainQuality = true;
        temperature->Units = "°C";
        temperature->Decimal = 2;
        channel->Parameters.push_back(std::move(temperature));
        auto counter = std::make_unique<TOPCIntegerParameter>(channel);
        counter->Name = "Starts";
        counter->ItemID = "Plant.Boiler.Starts";
        counter->Units = "pcs";
        channel->Parameters.push_back(std::move(counter));
        return device;
    }

    TPortableFolder Folder;
};

TEST_F(DeviceOPC, ConfigurationRoundTripsThroughItsFile) {
    auto device = MakeDevice();
    TDevice::SaveDevice(*device);
    const std::string file = device->ConfigFile();
    // ReadFile takes a path relative to the folder, so the folder's path and the separator after
    // it are cut off: with a folder "/tmp/x" of 6 characters, the rest starts at index 7.
    const std::string saved = Folder.ReadFile(file.substr(Folder.Path().size() + 1));
    EXPECT_NE(saved.find("ItemID=Plant.Boiler.T1"), std::string::npos);
    EXPECT_NE(saved.find("AcceptUncertainQuality=1"), std::string::npos);
    EXPECT_NE(saved.find("Decimal=2"), std::string::npos);

    // LoadDevice gets nothing but the path, so the cast below proves that the file itself leads to
    // the right device class.
    auto loaded = TDevice::LoadDevice(file);
    ASSERT_NE(dynamic_cast<TDeviceOPC*>(loaded.get()), nullptr);
    ASSERT_EQ(loaded->Channels.size(), 1u);
    ASSERT_EQ(loaded->Channels[0]->Parameters.size(), 2u);
    auto* temperature = dynamic_cast<TOPCDoubleParameter*>(loaded->Channels[0]->Parameters[0].get());
    auto* counter = dynamic_cast<TOPCIntegerParameter*>(loaded->Channels[0]->Parameters[1].get());
    ASSERT_NE(temperature, nullptr);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(temperature->ItemID, "Plant.Boiler.T1");
    EXPECT_TRUE(temperature->AcceptUncertainQuality);
    EXPECT_EQ(temperature->Units, "°C");
    EXPECT_EQ(temperature->Decimal, 2);
    EXPECT_EQ(counter->ItemID, "Plant.Boiler.Starts");
    EXPECT_FALSE(counter->AcceptUncertainQuality);
    EXPECT_EQ(counter->Units, "pcs");
    // The parameter keeps its identity across saving and loading, not just its settings.
    EXPECT_EQ(temperature->GUID(), device->Channels[0]->Parameters[0]->GUID());

    // Saved again, the channel and its items are written back unchanged.
    const TMemIniFile before(file);
    // The first snapshot is taken ahead of this save and the second after it, both from the same
    // path, so the order of these three statements matters.
    TDevice::SaveDevice(*loaded);
    const TMemIniFile after(file);
    // Only the channel and parameter sections are compared; differences elsewhere in the file do
    // not fail the test.
    for (const char* section : {"Channel0", "Channel0_Parameter0", "Channel0_Parameter1"})
        EXPECT_EQ(after.ReadSectionValues(section), before.ReadSectionValues(section)) << section;
}

TEST_F(DeviceOPC, StartingThePollAndTheHistorianCommandRaiseTheWindowsOnlyText) {
    auto device = MakeDevice();
    // Caught by hand because the text matters as well as the type. If OnStartPoll returns
    // normally, ADD_FAILURE reports it.
    try {
        device->OnStartPoll();
        ADD_FAILURE() << "polling started";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "OPC technology is only available in Windows OS!");
    }
    // Fatal on failure, as the lines below dereference the pointer.
    ASSERT_NE(device->FReadHistorianDataMenuItem, nullptr);
    EXPECT_EQ(device->FReadHistorianDataMenuItem->Caption, "Download historian data");
    // The menu owns the item and the device keeps a plain pointer to it; both must name the same
    // object, placed last.
    EXPECT_EQ(device->DeviceControlPopupMenu->Items.back().get(), device->FReadHistorianDataMenuItem);
    EXPECT_THROW(device->FReadHistorianDataMenuItem->OnClick(), Exception);
}

// Unlike OnStartPoll, ReadDevice does not throw: it returns false and leaves the text in
// ErrorString. The value 21.5 set beforehand must survive without the parameter being marked as
// failed.
TEST_F(DeviceOPC, APollReportsTheTextAndChangesNoParameter) {
    auto device = MakeDevice();
    auto* temperature = dynamic_cast<TOPCDoubleParameter*>(device->Channels[0]->Parameters[0].get());
    temperature->SetValue(21.5);
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "OPC technology is only available in Windows OS!");
    EXPECT_EQ(temperature->Value(), 21.5);
    EXPECT_FALSE(temperature->Error);
}

TEST_F(DeviceOPC, ClassRecordAndAlias) {
    auto device = MakeDevice();
    // Looked up by identifier, the way a class is found without an object of it at hand.
    const TDeviceClass cls = FindDeviceClass(StringToGUID("{0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}"));
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->ClassName, "TDeviceOPC");
    const TDeviceType type = device->DeviceType();
    EXPECT_TRUE(type.CommunicationTerminals.empty());
    EXPECT_TRUE(type.Platforms.Contains(TPlatform::Windows));
    EXPECT_FALSE(type.Platforms.Contains(TPlatform::Linux));
    EXPECT_FALSE(device->IsFixed());
    const auto aliases = device->DeviceAliases();
    // The size is asserted first because the checks below index element 0.
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].Category, 0);
    EXPECT_EQ(aliases[0].Name, "OPC device");
    EXPECT_EQ(aliases[0].Description, "Device from OPC server (OPC Data Access technology).");
    EXPECT_NE(FindParameterClass(TOPCDoubleParameter::ParameterIdentifier()), nullptr);
    EXPECT_NE(FindParameterClass(TOPCIntegerParameter::ParameterIdentifier()), nullptr);
}

TEST_F(DeviceOPC, ParametersAreEditableOnlyInsideAnOPCDevice) {
    auto device = MakeDevice();
    TParameter* inside = device->Channels[0]->Parameters[0].get();
    EXPECT_FALSE(inside->Fixed());
    EXPECT_TRUE(inside->Deletable());
    // Without a channel there is no OPC device to belong to, so the answers are the reverse of
    // those for the item inside one.
    TOPCIntegerParameter orphan(nullptr);
    EXPECT_TRUE(orphan.Fixed());
    EXPECT_FALSE(orphan.Deletable());
}

TEST_F(DeviceOPC, ValuesNamesAndCopies) {
    auto device = MakeDevice();
    auto* temperature = dynamic_cast<TOPCDoubleParameter*>(device->Channels[0]->Parameters[0].get());
    auto* counter = dynamic_cast<TOPCIntegerParameter*>(device->Channels[0]->Parameters[1].get());
    // With Decimal at 2, 23.456 is rounded to "23.46" in the text.
    temperature->SetValue(23.456);
    EXPECT_EQ(temperature->InvariantValueString(), "23.46");
    EXPECT_EQ(temperature->FullName(), "Temperature, °C");
    // Lies below the 32-bit minimum of -2147483648, so a narrower integer anywhere on the way
    // would change the text.
    counter->SetValue(-9000000000LL);
    EXPECT_EQ(counter->ValueString(), "-9000000000");
    EXPECT_EQ(counter->ShortName().find("pcs") != std::string::npos, true);

    // NaN is flagged as an error yet still stored. It is checked with isnan because NaN never
    // compares equal, even to itself.
    temperature->SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(temperature->Error);
    EXPECT_EQ(temperature->ErrorString, _RSNaNError());
    EXPECT_TRUE(std::isnan(temperature->Value()));

    TOPCDoubleParameter copy(nullptr);
    copy.Assign(*temperature);
    EXPECT_EQ(copy.ItemID, "Plant.Boiler.T1");
    EXPECT_TRUE(copy.AcceptUncertainQuality);
    EXPECT_EQ(copy.Units, "°C");
    EXPECT_EQ(copy.Decimal, 2);
    EXPECT_TRUE(copy.SupportedVarTypes().empty());
    // Assign also works across the two classes: the integer item takes the item ID and units from
    // the double one.
    TOPCIntegerParameter fromDouble(nullptr);
    fromDouble.Assign(*temperature);
    EXPECT_EQ(fromDouble.ItemID, "Plant.Boiler.T1");
    EXPECT_EQ(fromDouble.Units, "°C");
}

// Through the polling threads: the failed start is journalled with the text, and a poll that runs
// anyway keeps it as the device's error.
class DeviceOPCPolling : public TInstallationFixture {
protected:
    // The base fixture goes first, so the journal and the device list exist before the thread list
    // is created.
    void SetUp() override {
        TInstallationFixture::SetUp();
        RegisterDeviceOPCClasses();
        GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
    }
    void TearDown() override {
        // The thread list goes before the devices and the journal, which the base TearDown
        // destroys.
        GDeviceCommunicationThreads.reset();
        TInstallationFixture::TearDown();
    }
};

TEST_F(DeviceOPCPolling, StartingThePollJournalsTheWindowsOnlyText) {
    auto device = TDevice::Create<TDeviceOPC>();
    device->Name = "SCADA";
    device->TechNumber = "00000007";
    device->PollPeriod = 1000;
    device->InitializeDatabase();
    // Taken before the move, which leaves the local pointer empty; GDevices owns the device from
    // then on.
    TDevice* raw = device.get();
    GDevices->Append(std::move(device));
    raw->StartPolling();
    EXPECT_TRUE(WaitJournalContaining("OPC technology is only available in Windows OS!"));
    EXPECT_TRUE(PumpUntil([&] {
        // The polling thread can write ErrorString at the same time, so each look at it holds the
        // device lock. The lock is released between attempts, when the lambda returns.
        TDeviceLock lock(*raw);
        return raw->ErrorString == "OPC technology is only available in Windows OS!";
    }));
    // Reached even if a wait above failed, since those are EXPECT and not ASSERT, so polling stops
    // before TearDown.
    raw->StopPolling();
}

}  // namespace
}  // namespace varno::test
