/*
 * Checks a channel from four sides: loading from and saving to ini sections, the active and error
 * states it derives from its parameters and device, copying with Assign, and the names and
 * database column it provides. The ini tests work on text in memory, where sections nest by
 * suffix: Channel0, Channel0_Parameter0, Channel0_Parameter0_Threshold0. State tests change one
 * flag at a time on the same objects, so the order of their steps matters. Channels are made
 * through a device, because their state, paths and index depend on it.
 */
#include <gtest/gtest.h>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

class ChannelTest : public TModelTest {
protected:
    // Constructed anew for each test, so flags and channels left behind by one test cannot reach
    // the next.
    TTestDevice FDevice;
};

// Class identifiers as they stand in a parameter section: this one makes a
// TMeasuredDoubleParameter, the next a TMeasuredIntegerParameter.
const char* const kDoubleId = "{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}";
const char* const kIntegerId = "{F4A54320-9AF9-46A4-9F67-F0A73C777F0D}";

// Of four parameter sections two survive. Parameter0 has an unregistered identifier and Parameter2
// has none; both are passed over without ending the scan, so Parameter3 still loads. A position in
// Parameters is therefore not the section number: Parameter3 ends up at position 1.
TEST_F(ChannelTest, LoadsRegisteredParametersAndSkipsUnknownOnes) {
    TMemIniFile ini;
    ini.SetText(std::string("[Channel0]\nGUID={00000001-0000-0000-0000-000000000000}\nName=Inlet\nActive=0\n"
                            "[Channel0_Parameter0]\nIdentifier={99999999-9999-9999-9999-999999999999}\nName=Unknown\n"
                            "[Channel0_Parameter1]\nIdentifier=") +
                kDoubleId + "\nName=Temperature\nUnits=°C\nDecimal=2\n[Channel0_Parameter2]\nName=NoIdentifier\n"
                "[Channel0_Parameter3]\nIdentifier=" + kIntegerId + "\nName=Count\n");
    TChannel* channel = FDevice.AddChannel("");
    channel->LoadChannel(ini, "Channel0");
    EXPECT_EQ(channel->GUID().ToString(), "{00000001-0000-0000-0000-000000000000}");
    EXPECT_EQ(channel->Name, "Inlet");
    EXPECT_FALSE(channel->Active);
    ASSERT_EQ(channel->Parameters.size(), 2u);
    // The cast proves that the identifier chose the concrete class; the list itself holds only
    // base pointers.
    auto* temperature = dynamic_cast<TMeasuredDoubleParameter*>(channel->Parameters[0].get());
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(temperature->Name, "Temperature");
    EXPECT_EQ(temperature->Units, "°C");
    EXPECT_EQ(temperature->Decimal, 2);
    EXPECT_EQ(temperature->Owner(), channel);
    EXPECT_NE(dynamic_cast<TMeasuredIntegerParameter*>(channel->Parameters[1].get()), nullptr);
}

// Sections 0, 1 and 3 exist. The scan ends at the missing number 2, so 3 is not read although its
// identifier is valid. An absent section ends the scan, while a present but unusable one is only
// skipped.
TEST_F(ChannelTest, ParameterIndexesStopAtTheFirstGap) {
    TMemIniFile ini;
    ini.SetText(std::string("[C]\n[C_Parameter0]\nIdentifier=") + kDoubleId + "\n[C_Parameter1]\nIdentifier=" +
                kDoubleId + "\n[C_Parameter3]\nIdentifier=" + kDoubleId + "\n");
    TChannel* channel = FDevice.AddChannel("");
    channel->LoadChannel(ini, "C");
    EXPECT_EQ(channel->Parameters.size(), 2u);
}

// The same bad text has different effects by place: a malformed channel GUID throws, an empty one
// keeps the current GUID, and a malformed parameter identifier only drops that parameter.
TEST_F(ChannelTest, MalformedKeys) {
    TMemIniFile ini;
    ini.SetText("[C]\nGUID=nonsense\n[D]\nGUID=\nName=Kept\n[E]\n[E_Parameter0]\nIdentifier=nonsense\n");
    TChannel* channel = FDevice.AddChannel("Old");
    EXPECT_THROW(channel->LoadChannel(ini, "C"), EConvertError);
    // Taken after the failed load, so the comparison below concerns the empty key alone.
    const TGUID guid = channel->GUID();
    channel->LoadChannel(ini, "D");
    EXPECT_EQ(channel->GUID(), guid);
    EXPECT_EQ(channel->Name, "Kept");
    channel->LoadChannel(ini, "E");
    EXPECT_TRUE(channel->Parameters.empty());
}

TEST_F(ChannelTest, SaveWritesItsSectionsAndReadsBack) {
    TChannel* channel = FDevice.AddChannel("Outlet");
    auto* p = AddParameter<TMeasuredDoubleParameter>(channel, "T");
    p->Thresholds.push_back(p->CreateThreshold());
    AddParameter<TMeasuredIntegerParameter>(channel, "N");
    TMemIniFile ini;
    channel->SaveChannel(ini, "Channel0");
    // A threshold section follows its own parameter and comes before the next one.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Channel0", "Channel0_Parameter0",
                                                             "Channel0_Parameter0_Threshold0", "Channel0_Parameter1"}));
    EXPECT_EQ(ini.ReadSection("Channel0"), (std::vector<std::string>{"GUID", "Name", "Active"}));
    // Reading back into a second device keeps the original and its copy apart, as both carry the
    // same GUIDs. Loading preserves identity, unlike Assign.
    TTestDevice other;
    TChannel* copy = other.AddChannel("");
    copy->LoadChannel(ini, "Channel0");
    EXPECT_EQ(copy->GUID(), channel->GUID());
    ASSERT_EQ(copy->Parameters.size(), 2u);
    EXPECT_EQ(copy->Parameters[0]->GUID(), p->GUID());
    EXPECT_EQ(copy->Parameters[0]->Thresholds.size(), 1u);
}

TEST_F(ChannelTest, ActiveStateCombinesParametersAndDevice) {
    TChannel* channel = FDevice.AddChannel("C");
    EXPECT_FALSE(channel->IsActive());
    // A channel without parameters is inactive and also reports an error, though nobody has set
    // one.
    EXPECT_TRUE(channel->IsError());
    auto* a = AddParameter<TMeasuredDoubleParameter>(channel);
    auto* b = AddParameter<TMeasuredDoubleParameter>(channel);
    // With both parameters off the channel is inactive; switching on b alone is enough to make it
    // active, while a stays off.
    a->Active = b->Active = false;
    EXPECT_FALSE(channel->IsActive());
    b->Active = true;
    EXPECT_TRUE(channel->IsActive());
    EXPECT_TRUE(b->IsActive());
    EXPECT_FALSE(a->IsActive());
    // The device overrides everything below it: b still has its own Active set, yet reports
    // inactive.
    FDevice.Active = false;
    EXPECT_FALSE(channel->IsActive());
    EXPECT_FALSE(b->IsActive());
    FDevice.Active = true;
    // Dormant silences the channel even with the device and b active again.
    channel->Dormant = true;
    EXPECT_FALSE(channel->IsActive());
}

TEST_F(ChannelTest, ErrorStateCombinesParametersAndDevice) {
    TChannel* channel = FDevice.AddChannel("C");
    auto* a = AddParameter<TMeasuredDoubleParameter>(channel);
    auto* b = AddParameter<TMeasuredDoubleParameter>(channel);
    EXPECT_FALSE(channel->IsError());
    // One failing parameter out of two leaves the channel without error; it takes the second,
    // below, to tip it.
    a->SetError("x");
    EXPECT_FALSE(channel->IsError());
    EXPECT_TRUE(a->IsError());
    EXPECT_FALSE(b->IsError());
    b->SetError("y");
    EXPECT_TRUE(channel->IsError());
    EXPECT_TRUE(b->IsError());
    channel->DropErrors();
    EXPECT_FALSE(channel->IsError());
    // The parameters' own errors were just dropped, so what a and the channel report now comes
    // from the device.
    FDevice.Error = true;
    EXPECT_TRUE(channel->IsError());
    EXPECT_TRUE(a->IsError());
}

TEST_F(ChannelTest, AllMeasuredInError) {
    TChannel* channel = FDevice.AddChannel("C");
    AddParameter<TTestCalculatedParameter>(channel)->SetError("x");
    // The calculated parameter's error does not count, and with no measured parameter the answer
    // is false, not true for an empty set.
    EXPECT_FALSE(channel->AreAllMeasuredParametersInError());
    auto* m = AddParameter<TMeasuredDoubleParameter>(channel);
    EXPECT_FALSE(channel->AreAllMeasuredParametersInError());
    m->SetError("y");
    EXPECT_TRUE(channel->AreAllMeasuredParametersInError());
}

TEST_F(ChannelTest, PanicAndDropReachEveryParameter) {
    TChannel* channel = FDevice.AddChannel("C");
    auto* p = AddParameter<TMeasuredDoubleParameter>(channel);
    p->WarningString = "w";
    channel->WarningString = "cw";
    channel->Panic("boom");
    EXPECT_TRUE(channel->Error);
    EXPECT_EQ(channel->ErrorString, "boom");
    EXPECT_EQ(channel->WarningString, "");
    EXPECT_TRUE(p->Error);
    EXPECT_EQ(p->ErrorString, "boom");
    EXPECT_EQ(p->WarningString, "");
    // A warning set after Panic is kept and joined behind the error; DropErrors then removes the
    // error but leaves this warning.
    channel->WarningString = "late";
    EXPECT_EQ(channel->ErrorAndWarningString(), "boom | late");
    channel->DropErrors();
    EXPECT_FALSE(p->Error);
    EXPECT_EQ(channel->ErrorAndWarningString(), "late");
}

// Assign appends to what the target already has. The source order A, B, C becomes Existing, B, C,
// A, because measured parameters are copied before calculated ones.
TEST_F(ChannelTest, AssignPutsMeasuredBeforeCalculatedWithNewGUIDs) {
    TChannel* source = FDevice.AddChannel("Source");
    source->Active = false;
    AddParameter<TTestCalculatedParameter>(source, "A");
    // The threshold starts without an owner, so the owner checked at the end can only have been
    // set by the copying.
    AddParameter<TMeasuredDoubleParameter>(source, "B")->Thresholds.push_back(TDoubleThreshold::Create(nullptr));
    AddParameter<TMeasuredIntegerParameter>(source, "C");
    TChannel* target = FDevice.AddChannel("Target");
    AddParameter<TMeasuredDoubleParameter>(target, "Existing");
    target->Assign(*source);
    EXPECT_EQ(target->Name, "Source");
    EXPECT_FALSE(target->Active);
    ASSERT_EQ(target->Parameters.size(), 4u);
    EXPECT_EQ(target->Parameters[0]->Name, "Existing");
    EXPECT_EQ(target->Parameters[1]->Name, "B");
    EXPECT_EQ(target->Parameters[2]->Name, "C");
    EXPECT_EQ(target->Parameters[3]->Name, "A");
    EXPECT_NE(dynamic_cast<TMeasuredIntegerParameter*>(target->Parameters[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<TTestCalculatedParameter*>(target->Parameters[3].get()), nullptr);
    // Starts at 1 because position 0 is the target's own parameter, not a copy.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(target->Parameters[i]->Owner(), target);
        for (const auto& p : source->Parameters) EXPECT_NE(target->Parameters[i]->GUID(), p->GUID());
    }
    ASSERT_EQ(target->Parameters[1]->Thresholds.size(), 1u);
    EXPECT_EQ(target->Parameters[1]->Thresholds[0]->Owner(), target->Parameters[1].get());
}

TEST_F(ChannelTest, PathsNamesAndColumns) {
    FDevice.Name = "Device";
    FDevice.TechNumber = "12345678";
    FDevice.AddChannel("Channel 1");
    TChannel* second = FDevice.AddChannel("Channel 2");
    EXPECT_EQ(second->Index(), 1);
    EXPECT_EQ(second->OPCName(), "(1) Channel 2");
    EXPECT_EQ(second->FullPath(), "Device {12345678}/");
    EXPECT_EQ(second->ShortPath(), "Device/");
    EXPECT_EQ(second->CommentFieldName(), second->GUID().ToString() + "__comment");
    // The value is returned as a quoted SQL literal with the inner apostrophe doubled.
    EXPECT_EQ(second->CommentFieldData("it's").second, "'it''s'");
    // Without an open database a channel's column is added by the table's creation.
    EXPECT_NO_THROW(second->AddColumn());
    TPortableFolder folder;
    FDevice.InitializeDatabase();
    TChannel* third = FDevice.AddChannel("Channel 3");
    // With the database open the column is added at once, behind the one that the table's creation
    // made for the second channel.
    third->AddColumn();
    const auto columns = TableColumns(FDevice);
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.back(), (std::pair<std::string, std::string>{third->CommentFieldName(), "TEXT"}));
    EXPECT_EQ(columns[columns.size() - 2],
              (std::pair<std::string, std::string>{second->CommentFieldName(), "TEXT"}));
    // FDevice outlives the local folder, so the database is closed before the folder goes out of
    // scope.
    FDevice.Store().Close();
    // Without an owner there is no list to be found in, hence -1.
    TChannel orphan(nullptr);
    EXPECT_EQ(orphan.Index(), -1);
}

// The texts are looked up at each call, so a language switch shows in the next one.
TEST_F(ChannelTest, ChannelNamesInBothLanguages) {
    UseEnglish();
    EXPECT_EQ(_RSChannelOne(), "Channel 1");
    EXPECT_EQ(Format("%s %d", _RSChannel(), 3), "Channel 3");
    UseRussian();
    EXPECT_EQ(_RSChannelTwo(), "Канал 2");
}

}  // namespace
}  // namespace varno::test
