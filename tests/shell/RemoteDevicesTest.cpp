// Remote device lists read from the LIST data of another copy's TCP server and from its
// exporter's documents: windows, defaults, skipped entries and the errors of malformed lists.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "model/DeviceStoreUnit.h"
#include "services/TCPServerUnit.h"
#include "shell/DevicesTreeCommandsUnit.h"
#include "shell/RemoteDevicesUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/shell/ShellTestSupport.h"

namespace varno::test {
namespace {

// Checks how JSON about another copy's devices becomes rows and windows, and how a device that
// mirrors one in the same program lives beside its source. The parsing tests hand text straight to
// the readers and compare the rows, with English set because the defaults are compared as
// literals. The mirror tests go through the whole chain: a TCP server polled over the loopback, or
// devices saved, released and loaded again. Those rest on one rule: no two objects in the device
// list may share a GUID, as tree nodes and database columns are tied to it.
class RemoteDevicesTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        RegisterRemoteDevicesStrings();
        UseEnglish();
    }
    // The pointer to member picks the field, so one helper can compare a whole column of rows,
    // including their order.
    static std::vector<std::string> Field(const TRemoteDevices& devices, std::string TRemoteDevice::*field) {
        std::vector<std::string> values;
        for (const auto& d : devices) values.push_back(d.*field);
        return values;
    }
};

TEST_F(RemoteDevicesTest, AListGivesRowsPerWindowWithTheirDefaults) {
    const TRemoteDevices devices = ReadRemoteDevicesList(R"([
        {"guid": "{0000ABCD-0000-0000-0000-000000000001}", "caption": "Boiler room", "devices": [
            {"name": "Boiler", "techNumber": "12345678", "communicationTerminal": "[COM1]"},
            {"name": "No number"},
            {"name": "Pump", "techNumber": 87654321, "inactive": true}]},
        {"caption": "Without GUID", "devices": [{"name": "Calc", "techNumber": "00000001"}]},
        {"guid": "not a guid", "devices": [{"name": "Other", "techNumber": "00000002"}]},
        {"caption": "No devices"}])");
    EXPECT_EQ(Field(devices, &TRemoteDevice::Name), (std::vector<std::string>{"Boiler", "Pump", "Calc", "Other"}));
    EXPECT_EQ(Field(devices, &TRemoteDevice::TechNumber),
              (std::vector<std::string>{"12345678", "87654321", "00000001", "00000002"}));
    EXPECT_EQ(Field(devices, &TRemoteDevice::CommunicationTerminal),
              (std::vector<std::string>{"[COM1]", "???", "???", "???"}));
    EXPECT_EQ(Field(devices, &TRemoteDevice::Note), (std::vector<std::string>{"", "INACTIVE", "", ""}));
    // The window's id is the first group of its GUID, here 0000ABCD. A GUID that is missing or
    // cannot be parsed gives 0.
    EXPECT_EQ(devices[0].DeviceTreeID, 0xABCDu);
    EXPECT_EQ(devices[2].DeviceTreeID, 0u);
    // Windows without a GUID share id 0, under the first one's caption.
    const auto trees = RemoteDevicesTrees(devices);
    // Three windows have rows, but Calc and Other both carry id 0 and fall into one tree.
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].Caption, "Boiler room");
    EXPECT_EQ(trees[1].ID, 0u);
    EXPECT_EQ(trees[1].Caption, "Without GUID");
    // The row keeps its own default caption even though its tree is shown under the caption of the
    // first window with that id.
    EXPECT_EQ(devices[3].DeviceTreeCaption, "Unknown form");
}

TEST_F(RemoteDevicesTest, MalformedListsRaiseOrGiveNothing) {
    // Text that is not JSON, or whose top level is not an array, gives an empty list. Once there
    // is an array, an element of the wrong type raises, and so does nesting 200 levels deep.
    const struct {
        const char* Name;
        std::string Text;
        bool Raises;
    } cases[] = {
        {"not json", "{oops", false},
        {"an object, not an array", R"({"devices": []})", false},
        {"a window that is no object", R"([1])", true},
        {"a device that is no object", R"([{"devices": ["Boiler"]}])", true},
        {"deep nesting", std::string(200, '[') + std::string(200, ']'), true},
    };
    for (const auto& c : cases) {
        if (c.Raises) {
            EXPECT_THROW(ReadRemoteDevicesList(c.Text), Exception) << c.Name;
        } else {
            EXPECT_TRUE(ReadRemoteDevicesList(c.Text).empty()) << c.Name;
        }
    }
    // A field too long for any window skips its entry.
    const std::string huge(CMaxRemoteDeviceField + 1, 'x');
    EXPECT_TRUE(ReadRemoteDevicesList(R"([{"devices": [{"name": ")" + huge + R"(", "techNumber": "1"}]}])").empty());
}

TEST_F(RemoteDevicesTest, TheListAnswerMustReportSuccessWithAnArray) {
    // The array is written out again from the parsed data, so the spaces of the answer are gone.
    EXPECT_EQ(DevicesListData(R"({"success": true, "data": [{"caption": "A"}]})"), R"([{"caption":"A"}])");
    // Caught by hand because the message is compared too; ADD_FAILURE covers the case where
    // nothing is thrown.
    try {
        DevicesListData("[]");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid JSON!");
    }
    for (const char* answer : {R"({"success": false, "data": []})", R"({"success": true, "data": {}})", "{}"})
        EXPECT_THROW(DevicesListData(answer), Exception) << answer;
}

TEST_F(RemoteDevicesTest, PublicationsNameTheirWindowsThemselves) {
    // Each string is a document of its own, so a bad one costs only its own row: the second is not
    // JSON and the fourth has no name. The negative window id of the third becomes 0.
    const TRemoteDevices devices = ReadRemoteDevicesPublications({
        R"({"name": "Boiler", "techNumber": "12345678", "devicesTreeID": 7, "devicesTreeName": "Hall"})",
        "not json",
        R"({"name": "Pump", "techNumber": "22222222", "devicesTreeID": -1})",
        R"({"techNumber": "33333333"})",
    });
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].DeviceTreeID, 7u);
    EXPECT_EQ(devices[0].DeviceTreeCaption, "Hall");
    EXPECT_EQ(devices[1].DeviceTreeID, 0u);
    EXPECT_EQ(devices[1].DeviceTreeCaption, "Unknown form");
    // Valid JSON that is not an object raises, unlike text that is not JSON at all, which was
    // skipped above.
    EXPECT_THROW(ReadRemoteDevicesPublications({"[1, 2]"}), Exception);
}

TEST_F(RemoteDevicesTest, AttachedDevicesAreFoundByExactNumber) {
    TDevicesTreeFrame* window = AddWindow("Hall");
    TServedDevice* boiler = AddDevice("{00000000-0000-0000-0000-000000000001}", "Boiler", "12345678");
    // Listed in the program but not attached to the window, so the search by its number must find
    // nothing. The shortened number before it shows that a prefix is no match.
    AddDevice("{00000000-0000-0000-0000-000000000002}", "Loose", "22222222");
    window->Attach(boiler);
    EXPECT_EQ(FindAttachedDeviceByTechNumber(*window, "12345678"), boiler);
    EXPECT_EQ(FindAttachedDeviceByTechNumber(*window, "1234567"), nullptr);
    EXPECT_EQ(FindAttachedDeviceByTechNumber(*window, "22222222"), nullptr);
}

// A remote device that mirrors a device of this same program, as one made from the remote list of
// 127.0.0.1 is.
class RemoteMirrorTest : public TJournalledServicesTest {
protected:
    void SetUp() override {
        TJournalledServicesTest::SetUp();
        RegisterDeviceKivRemoteClasses();
        RegisterDeviceCalculatorClasses();
        RegisterDevicesTreeCommandsStrings();
        UseEnglish();
    }
    // Builds a mirror that is not yet in any list or window. The terminal carries the number of
    // the source to ask for, while the mirror's own number gets the prefix R-, so the two devices
    // differ within one program. The terminal is assigned before BuildDevice is called.
    static std::unique_ptr<TDeviceKivRemote> NewMirror(const std::string& techNumber, uint16_t port) {
        auto terminal = std::make_shared<TCommunicationTerminalKivEthernet>();
        terminal->Host = "127.0.0.1";
        terminal->Port = port;
        terminal->TechNumber = techNumber;
        terminal->ReadTimeout = std::chrono::milliseconds(5000);
        auto mirror = TDevice::Create<TDeviceKivRemote>();
        mirror->Name = "Зеркало";
        mirror->TechNumber = "R-" + techNumber;
        mirror->CommunicationTerminal = std::move(terminal);
        mirror->BuildDevice();
        return mirror;
    }
    // Every GUID of the listed devices, their channels and parameters, with repeats.
    static std::vector<TGUID> AllGUIDs() {
        std::vector<TGUID> all;
        for (const auto& device : *GDevices) {
            all.push_back(device->GUID);
            for (const auto& channel : device->Channels) {
                all.push_back(channel->GUID());
                for (const auto& parameter : channel->Parameters) all.push_back(parameter->GUID());
            }
        }
        return all;
    }
    // The set drops repeats, so a result equal to the size of the list means that no GUID occurs
    // twice.
    static size_t Distinct(const std::vector<TGUID>& guids) { return std::set<TGUID>(guids.begin(), guids.end()).size(); }
    static std::string FileText(const std::string& file) { return TMemIniFile(file).GetText(); }
};

TEST_F(RemoteMirrorTest, AMirrorMadeSecondsAfterItsSourceSharesNoGUIDAndItsDeletionLeavesTheSourceInTheTree) {
    TDevicesTreeFrame* window = AddWindow("Цех");
    // The source as the program makes one: every GUID new, time-based, moments before the mirror's.
    auto created = TDevice::Create<TServedDevice>();
    created->Name = "Калькулятор";
    created->TechNumber = "00000001";
    created->Polled = true;
    TChannel* sourceChannel = created->AddChannel("Канал 1");
    TMeasuredDoubleParameter* temperature = created->AddDouble(sourceChannel, "Температура", 1);
    TMeasuredIntegerParameter* counter = created->AddInteger(sourceChannel, "Счёт");
    temperature->Value = 21.5;
    counter->Value = 42;
    created->Poll(1'765'700'000'000);
    // Taken before the move: ownership passes to the program, but the object stays where it is, so
    // this pointer and those to the channel and parameters remain valid.
    TServedDevice* source = created.get();
    AddDeviceToWindow(*window, std::move(created));

    // Port 0 lets the system choose a free one. The mirror asks for the number through Port(), so
    // the server must be active before the mirror is made.
    TTCPServer server(0, "127.0.0.1");
    server.FullAccess = true;
    server.ShouldBeActive = true;
    server.Activate();
    ASSERT_TRUE(server.Active());

    // The returned tree node refers to the added device through TagObject, which gives access to
    // the mirror after its ownership has been handed over.
    TDeviceKivRemote* mirror = static_cast<TDeviceKivRemote*>(AddDeviceToWindow(*window, NewMirror("00000001", server.Port()))->TagObject);
    // The second poll must find the channel and parameters made by the first instead of adding
    // them again, as the sizes checked below show. The device lock is held for the length of each
    // poll.
    for (int poll = 0; poll < 2; ++poll) {
        TDeviceLock lock(*mirror);
        mirror->PollDevice();
        ASSERT_FALSE(mirror->Error) << mirror->ErrorString;
    }
    ASSERT_EQ(mirror->Channels.size(), 1u);
    ASSERT_EQ(mirror->Channels[0]->Parameters.size(), 2u);
    const TChannel* mirrorChannel = mirror->Channels[0].get();
    // A mirrored object takes over the first GUID group of its source, while the GUID as a whole
    // must differ, as the count of distinct GUIDs below confirms.
    EXPECT_EQ(mirrorChannel->GUID().D1, sourceChannel->GUID().D1);
    EXPECT_EQ(mirrorChannel->Parameters[0]->GUID().D1, temperature->GUID().D1);
    EXPECT_EQ(mirrorChannel->Parameters[1]->GUID().D1, counter->GUID().D1);
    EXPECT_DOUBLE_EQ(static_cast<TMeasuredDoubleParameter&>(*mirrorChannel->Parameters[0]).Value, 21.5);
    const std::vector<TGUID> guids = AllGUIDs();
    // Source and mirror each contribute four: the device, its channel and two parameters.
    ASSERT_EQ(guids.size(), 8u);
    EXPECT_EQ(Distinct(guids), guids.size());
    // Each node shows its own object.
    for (const IGUIDAble* object : std::initializer_list<const IGUIDAble*>{
             sourceChannel, temperature, counter, mirrorChannel, mirrorChannel->Parameters[0].get()}) {
        // Finding a node is not enough: with a shared GUID the lookup could return the node of the
        // other device's object, so the node's own object is compared as well.
        const TTreeNode* node = window->FindNode(object);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->TagObject, object);
    }

    // The mirror's channel and parameters go with it, so mirrorChannel must not be used from here
    // on. The source's nodes have to survive although their GUIDs begin with the same group.
    DeleteDevice(*mirror);
    EXPECT_EQ(window->AttachedDevices(), std::vector<TDevice*>{source});
    for (const IGUIDAble* object : std::initializer_list<const IGUIDAble*>{source, sourceChannel, temperature, counter}) {
        const TTreeNode* node = window->FindNode(object);
        ASSERT_NE(node, nullptr) << object->GetGUID().ToString();
        EXPECT_EQ(node->TagObject, object);
    }
    // The first child of the source is its channel, which must still have both parameters under
    // it.
    EXPECT_EQ(window->FindNode(source)->Items(0)->Count(), 2);
}

TEST_F(RemoteMirrorTest, AConfigurationWithASharedGUIDLoadsEachObjectDistinctWithItsStoredValues) {
    // What earlier builds wrote: a mirror whose channel and parameter carry its source's GUIDs.
    auto source = TDevice::Create<TDeviceCalculator>();
    source->Name = "Калькулятор";
    source->TechNumber = "00000001";
    auto* channel = source->Channels.emplace_back(std::make_unique<TChannel>(source.get())).get();
    channel->Name = "Канал 1";
    channel->Parameters.push_back(std::make_unique<TMeasuredDoubleParameter>(channel));
    // Copied as values, because the source is released before the comparison.
    const TGUID channelGUID = channel->GUID();
    const TGUID parameterGUID = channel->Parameters[0]->GUID();
    TDevice::SaveDevice(*source);

    auto mirror = NewMirror("00000001", 1);
    const TGUID mirrorGUID = mirror->GUID;
    // Passing the GUID to the constructor creates the clash on purpose; the parameter below gets
    // its source's GUID in the same way.
    auto* copy = mirror->Channels.emplace_back(std::make_unique<TChannel>(mirror.get(), channelGUID)).get();
    copy->Name = "Канал 1";
    copy->Parameters.push_back(std::make_unique<TMeasuredDoubleParameter>(copy, parameterGUID));
    // The columns must exist before the INSERT below can name them.
    copy->AddColumn();
    copy->Parameters[0]->AddColumns();
    // Column names are made of the object's GUID and a suffix, so an object given a new GUID loses
    // its history unless the stored values move along with it.
    mirror->Store().ExecuteSQL(Format("INSERT INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource], "
                                      "[%s__measure], [%s__comment]) VALUES (1, 1000, 1, 12.5, 'kept')",
                                      parameterGUID.ToString(), channelGUID.ToString()));
    TDevice::SaveDevice(*mirror);
    // Both devices are released before loading, so everything checked below comes from what was
    // saved and not from objects still in memory.
    mirror.reset();
    source.reset();

    GDevices = std::make_unique<TDeviceList>();
    LoadDevices();
    ASSERT_EQ(GDevices->size(), 2u);
    const std::vector<TGUID> guids = AllGUIDs();
    EXPECT_EQ(Distinct(guids), guids.size());
    TDevice* loadedSource = nullptr;
    // The clash concerns only the channel and the parameter, so the mirror device itself is still
    // found by its old GUID. The source is then the other one of the two, whatever the order of
    // loading.
    TDevice* loadedMirror = FindDeviceByGUID(mirrorGUID);
    for (const auto& device : *GDevices)
        if (device.get() != loadedMirror) loadedSource = device.get();
    ASSERT_NE(loadedMirror, nullptr);
    ASSERT_NE(loadedSource, nullptr);
    // The source keeps its GUIDs; the mirror's objects keep the first group they are matched by.
    EXPECT_EQ(loadedSource->Channels[0]->GUID(), channelGUID);
    EXPECT_EQ(loadedSource->Channels[0]->Parameters[0]->GUID(), parameterGUID);
    const TChannel& mended = *loadedMirror->Channels[0];
    const TParameter& mendedParameter = *mended.Parameters[0];
    EXPECT_NE(mended.GUID(), channelGUID);
    EXPECT_EQ(mended.GUID().D1, channelGUID.D1);
    EXPECT_NE(mendedParameter.GUID(), parameterGUID);
    EXPECT_EQ(mendedParameter.GUID().D1, parameterGUID.D1);
    // The stored values follow into the new columns.
    {
        // The column names are taken from the mended objects, so the query works only if the new
        // columns exist, and the values show that the old row was carried over.
        TSQLiteStatement select(loadedMirror->Store().FDConnection(),
                                Format("SELECT [%s], [%s] FROM [STATISTIC]", mendedParameter.MeasureFieldName(),
                                       mended.CommentFieldName()));
        ASSERT_TRUE(select.Step());
        EXPECT_DOUBLE_EQ(select.ColumnDouble(0), 12.5);
        EXPECT_EQ(select.ColumnText(1), "kept");
    }
    // The file is mended and the change journalled, once for each object.
    const std::string file = FileText(loadedMirror->ConfigFile());
    // The old parameter GUID must be gone from the configuration file, not just joined by the new
    // one, or the next load would meet the same clash.
    EXPECT_EQ(file.find(parameterGUID.ToString()), std::string::npos);
    EXPECT_NE(file.find(mendedParameter.GUID().ToString()), std::string::npos);
    // One entry for the channel and one for the parameter. They reach the test only while it
    // pumps, hence the wait before counting.
    ASSERT_TRUE(PumpUntil([&] { return FEntries.size() >= 2; }));
    EXPECT_EQ(FEntries.size(), 2u);
    for (const auto& entry : FEntries) {
        EXPECT_EQ(entry.Source, mirrorGUID);
        EXPECT_NE(entry.Text.find("had the GUID"), std::string::npos) << entry.Text;
    }
    // The parameter comes second, after its channel. Its entry names both the old and the new
    // GUID, so the change can be traced.
    EXPECT_NE(FEntries[1].Text.find(parameterGUID.ToString()), std::string::npos) << FEntries[1].Text;
    EXPECT_NE(FEntries[1].Text.find(mendedParameter.GUID().ToString()), std::string::npos) << FEntries[1].Text;

    // The next start finds nothing to mend.
    const TGUID mendedGUID = mendedParameter.GUID();
    // The databases are closed before the list that owns the devices is replaced and the same
    // files are opened again.
    CloseDeviceDatabases(*GDevices);
    GDevices = std::make_unique<TDeviceList>();
    LoadDevices();
    // The same GUID as after the first load shows that the mended value was read from the file and
    // not generated again.
    EXPECT_EQ(FindDeviceByGUID(mirrorGUID)->Channels[0]->Parameters[0]->GUID(), mendedGUID);
    // Gives a late journal entry a chance to arrive; without this the unchanged count would prove
    // little.
    TThread::CheckSynchronize(100);
    EXPECT_EQ(FEntries.size(), 2u);
}

}  // namespace
}  // namespace varno::test
