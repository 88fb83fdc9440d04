/*
 * Exercises the global device list GDevices from loading to shutdown: device INI files, their
 * SQLite databases, journal entries about failures, lookups by GUID and number, pins held across
 * threads, and queries for communication terminals. Most loading tests write files into a
 * temporary installation with WriteDevice, call LoadDevices, and then inspect GDevices and the
 * journal entries collected in FEntries. The journal has to exist before the devices load, because
 * load failures are reported through it. Entries reach the test through a callback, so a test
 * waits with WaitEntries before it reads them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "storage/SQLiteUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "tests/storage/JournalTestSupport.h"
#include "tests/model/DeviceTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// A portable installation with a running journal and an empty device list.
class DevicesTest : public ::testing::Test {
protected:
    // The callback is set before InitializeJournal, so an entry raised from the first moment on is
    // collected. English is chosen because some tests compare journal texts word for word.
    void SetUp() override {
        RegisterDeviceTestClasses();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { FEntries.push_back(entry); });
        GJournal->InitializeJournal();
        GDevices = std::make_unique<TDeviceList>();
    }
    // The devices go before the journal they report to. Both are released here, while the fixture
    // still exists, because the journal callback captures this and appends to FEntries.
    // CheckSynchronize(0) then runs what is still queued without waiting for more. The language is
    // left at Russian whatever a test chose.
    void TearDown() override {
        GDevices.reset();
        GJournal.reset();
        TThread::CheckSynchronize(0);
        TLanguageManager::GetInstance().SetRussianLanguage();
    }

    // Writes a device file of Identifier under the file name Name.
    std::string WriteDevice(const std::string& name, const std::string& identifier, const std::string& body = "") {
        // The file name is stored as the Name key too, which lets LoadedNames tell which files
        // became devices. The body follows the [Device] keys directly, so it needs a section
        // header of its own unless its keys belong to [Device].
        const std::string file = JoinPath(TDevice::DevicesConfigDirectory(), name);
        TMemIniFile ini(file);
        ini.SetText("[Device]\nIdentifier=" + identifier + "\nName=" + name + "\n" + body);
        ini.UpdateFile();
        return file;
    }
    // Waits for Count journal entries.
    bool WaitEntries(size_t count) {
        // Returns as soon as the count is reached, and more entries may still have arrived by
        // then. A test that needs an exact number checks FEntries.size() as well.
        return PumpUntil([&] { return FEntries.size() >= count; });
    }
    std::vector<std::string> LoadedNames() const {
        std::vector<std::string> names;
        for (const auto& device : *GDevices) names.push_back(device->Name);
        return names;
    }

    // Members are constructed before SetUp runs, so the temporary folder is in place when the
    // journal and the devices first ask for their paths.
    TPortableFolder FFolder;
    std::vector<TJournalEntry> FEntries;
};

// The GUID of a device comes from its file name. The lower-case b in kB shows that the case of the
// name does not matter: the device reports its GUID in upper case.
const std::string kA = "{A0000000-0000-4000-8000-000000000001}.ini";
const std::string kB = "{b0000000-0000-4000-8000-000000000002}.ini";
const std::string kC = "{C0000000-0000-4000-8000-000000000003}.ini";
const std::string kD = "{D0000000-0000-4000-8000-000000000004}.ini";

// Two files load and one is refused with a warning. The other three entries in the folder are no
// candidates at all, so they must give neither a device nor a journal entry: a name that is not a
// GUID, a name ending in .bak, and a directory.
TEST_F(DevicesTest, LoadsRegisteredDevicesAndJournalsTheUnknownOne) {
    WriteDevice(kA, CPlayedDeviceId);
    WriteDevice(kB, COtherPlayedDeviceId);
    WriteDevice(kC, CUnknownDeviceId);
    WriteDevice("plain.ini", CPlayedDeviceId);
    WriteDevice(kD + ".bak", CPlayedDeviceId);
    // A directory with a perfectly valid device file name; matching on the name alone would try to
    // load it.
    std::filesystem::create_directory(JoinPath(TDevice::DevicesConfigDirectory(), kD));

    LoadDevices();
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{kA, kB}));
    EXPECT_NE(dynamic_cast<TOtherPlayedDevice*>((*GDevices)[1].get()), nullptr);
    EXPECT_EQ((*GDevices)[1]->GUID.ToString(), "{B0000000-0000-4000-8000-000000000002}");

    ASSERT_TRUE(WaitEntries(1));
    // WaitEntries(1) is also satisfied by several entries, so the exact count is what shows that
    // the ignored names stayed silent.
    ASSERT_EQ(FEntries.size(), 1u);
    EXPECT_EQ(FEntries[0].Severity, TJournalEntry::TSeverity::Warning);
    // The refused file never became a device, yet its entry still carries the GUID from the file
    // name as its source.
    EXPECT_EQ(FEntries[0].Source.ToString(), "{C0000000-0000-4000-8000-000000000003}");
    EXPECT_EQ(FEntries[0].Text, Format("The device configuration file \"%s\" was not loaded: \"the device type %s "
                                       "is not supported\"!",
                                       kC, CUnknownDeviceId));
    // The unknown file is left alone.
    EXPECT_TRUE(FileExists(JoinPath(TDevice::DevicesConfigDirectory(), kC)));
}

// The severity depends on how far a file gets. kA names a known device type and fails later, on
// its channel GUID, which is an error. kB and kC yield no known type and give warnings, as an
// unsupported type does. The intact kD comes last, so it loads only if the three failures before
// it do not end the loop.
TEST_F(DevicesTest, BrokenFilesFailAloneAndTheOthersLoad) {
    WriteDevice(kA, CPlayedDeviceId, "[Channel0]\nGUID=garbage\n");
    // Truncated in the middle of its identifier.
    const std::string truncated = JoinPath(TDevice::DevicesConfigDirectory(), kB);
    FFolder.WriteFile("varnoscopia/devices/" + kB, "[Device]\nIdentifier={0A5C3E2F-8D71-4B6A");
    // Bytes that are no INI text at all.
    static const char garbage[] = "\x00\xff\xfe[[[\n=\x01\x02";
    // The text begins with a zero byte, so building the string from the bare pointer would give an
    // empty one. sizeof minus 1 passes all ten bytes and drops just the terminator that the
    // compiler adds.
    FFolder.WriteFile("varnoscopia/devices/" + kC, std::string(garbage, sizeof garbage - 1));
    WriteDevice(kD, CPlayedDeviceId);

    LoadDevices();
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{kD}));
    ASSERT_TRUE(WaitEntries(3));
    ASSERT_EQ(FEntries.size(), 3u);
    EXPECT_EQ(FEntries[0].Severity, TJournalEntry::TSeverity::Error);
    EXPECT_NE(FEntries[0].Text.find(kA), std::string::npos);
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(FEntries[i].Severity, TJournalEntry::TSeverity::Warning);
    // A file that failed to load stays on disk, so its contents are not lost.
    EXPECT_TRUE(FileExists(truncated));
}

// The database file of the first device holds 4096 letters x, which SQLite cannot open as a
// database. The device must load all the same, with its store disconnected and an error entry
// under its own GUID, and the second device must not be affected.
TEST_F(DevicesTest, DeviceWhoseDatabaseIsNoSQLiteFileLoadsWithoutOne) {
    WriteDevice(kA, CPlayedDeviceId, "[Channel0]\nName=C\n");
    WriteDevice(kB, CPlayedDeviceId);
    FFolder.WriteFile("varnoscopia/databases/{A0000000-0000-4000-8000-000000000001}.sqlite3",
                      std::string(4096, 'x'));
    LoadDevices();
    ASSERT_EQ(GDevices->size(), 2u);
    TDevice& broken = *(*GDevices)[0];
    EXPECT_FALSE(broken.Store().Connected());
    EXPECT_TRUE((*GDevices)[1]->Store().Connected());
    ASSERT_TRUE(WaitEntries(1));
    EXPECT_EQ(FEntries[0].Severity, TJournalEntry::TSeverity::Error);
    EXPECT_EQ(FEntries[0].Source, broken.GUID);
    // Polls on without storing.
    broken.WriteStatistic = true;
    EXPECT_NO_THROW(broken.Store().WriteToDatabaseRealTime());
    EXPECT_NO_THROW(broken.Store().ExecuteSQL("DELETE FROM STATISTIC"));
    // The foreign file has to keep its exact contents: neither opening it nor the two calls above
    // may overwrite or recreate it.
    EXPECT_EQ(FFolder.ReadFile("varnoscopia/databases/{A0000000-0000-4000-8000-000000000001}.sqlite3"),
              std::string(4096, 'x'));
}

// The shutdown closes every database at once: no log is left to recover at the next start, the
// rows are in the files, and a device without a database is passed over.
TEST_F(DevicesTest, CloseDeviceDatabasesLeavesNoLogBehind) {
    WriteDevice(kA, CPlayedDeviceId, "[Channel0]\nName=C\n");
    WriteDevice(kB, CPlayedDeviceId, "[Channel0]\nName=C\n");
    WriteDevice(kC, CPlayedDeviceId, "[Channel0]\nName=C\n");
    // The third device gets a file that is no database, so it loads with a disconnected store.
    // That is why two files are expected in stored below, out of three devices.
    FFolder.WriteFile("varnoscopia/databases/{C0000000-0000-4000-8000-000000000003}.sqlite3", std::string(4096, 'x'));
    LoadDevices();
    ASSERT_EQ(GDevices->size(), 3u);
    for (const auto& device : *GDevices)
        if (device->Store().Connected())
            for (int i = 0; i < 50; ++i)
                device->Store().ExecuteSQL(
                    Format("INSERT INTO STATISTIC (DataDateTime) VALUES (%d)", 1000 + i));
    // The paths are collected while the stores are open, because Connected() can no longer tell
    // the devices apart after the shutdown.
    std::vector<std::string> stored;
    for (const auto& device : *GDevices)
        if (device->Store().Connected()) stored.push_back(device->DatabaseFile());
    ASSERT_EQ(stored.size(), 2u);
    // A write-ahead log must exist at this point, otherwise its absence after closing would prove
    // nothing.
    ASSERT_TRUE(FileExists(stored[0] + "-wal"));

    CloseDeviceDatabases(*GDevices);
    for (const auto& device : *GDevices) {
        EXPECT_FALSE(device->Store().Connected());
        EXPECT_FALSE(FileExists(device->DatabaseFile() + "-wal")) << device->Name;
    }
    for (const auto& file : stored) {
        TSQLiteConnection check;
        // Opened read-only, the check cannot alter the file. The 50 rows must be in the main file
        // itself, since the log is already gone.
        check.Open(file, {}, SQLITE_OPEN_READONLY);
        TSQLiteStatement count(check, "SELECT COUNT(*) FROM STATISTIC");
        ASSERT_TRUE(count.Step());
        EXPECT_EQ(count.ColumnInt64(0), 50);
        TSQLiteStatement integrity(check, "PRAGMA integrity_check");
        ASSERT_TRUE(integrity.Step());
        EXPECT_EQ(integrity.ColumnText(0), "ok");
    }
    // Closed twice (the list is freed later) does nothing.
    EXPECT_NO_THROW(CloseDeviceDatabases(*GDevices));
}

TEST_F(DevicesTest, DatabaseThatCannotBeCreatedIsJournalled) {
    WriteDevice(kA, CPlayedDeviceId);
    WriteDevice(kB, CPlayedDeviceId);
    // A folder where the database file should be: nothing can be created there.
    std::filesystem::create_directories(
        JoinPath(TDevice::DevicesDatabaseDirectory(), "{A0000000-0000-4000-8000-000000000001}.sqlite3"));
    LoadDevices();
    ASSERT_EQ(GDevices->size(), 2u);
    EXPECT_FALSE((*GDevices)[0]->Store().Connected());
    EXPECT_TRUE((*GDevices)[1]->Store().Connected());
    ASSERT_TRUE(WaitEntries(1));
    // The word is looked for in English, which works because SetUp selects that language.
    EXPECT_NE(FEntries[0].Text.find("database"), std::string::npos);
}

TEST_F(DevicesTest, ReadOnlyDataFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    WriteDevice(kA, CPlayedDeviceId);
    const std::string folder = TDevice::DevicesDatabaseDirectory();
    // Mode 0555 takes away the right to create files in the folder. It is set back to 0755 right
    // after loading and before the assertions, so a failed check does not leave behind a folder
    // that cannot be cleaned up.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    LoadDevices();
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(GDevices->size(), 1u);
    EXPECT_FALSE((*GDevices)[0]->Store().Connected());
}

// The loop counter serves as two flags: bit 0 is Autostart and bit 1 is Active. The devices
// therefore get neither, Autostart alone, Active alone and both, and just the last one, i = 3, may
// be started.
TEST_F(DevicesTest, AutostartNeedsBothFlags) {
    for (int i = 0; i < 4; ++i) {
        auto device = TDevice::Create<TPlayedDevice>();
        device->Autostart = i & 1;
        device->Active = i & 2;
        GDevices->Append(std::move(device));
    }
    AutostartDevices();
    std::vector<int> started;
    for (const auto& device : *GDevices) started.push_back(static_cast<TPlayedDevice&>(*device).Started);
    EXPECT_EQ(started, (std::vector<int>{0, 0, 0, 1}));
}

TEST_F(DevicesTest, LookupsReturnTheFirstMatch) {
    // Both lookups run on an empty list first, where the answer is null rather than a failure.
    EXPECT_EQ(FindDeviceByTechNumber("1"), nullptr);
    EXPECT_EQ(FindDeviceByGUID(TGUID::Create()), nullptr);
    for (const char* number : {"100", "200", "200"}) {
        auto device = TDevice::Create<TPlayedDevice>();
        device->TechNumber = number;
        device->AddDouble(device->AddChannel("C"), "P", 1);
        GDevices->Append(std::move(device));
    }
    TDevice* second = (*GDevices)[1].get();
    EXPECT_EQ(FindDeviceByTechNumber("200"), second);
    // The whole number has to match: "20" is the beginning of "200" and still finds nothing.
    EXPECT_EQ(FindDeviceByTechNumber("20"), nullptr);
    EXPECT_EQ(FindDeviceByGUID(second->GUID), second);
    EXPECT_EQ(FindChannelByGUID(second->Channels[0]->GUID()), second->Channels[0].get());
    EXPECT_EQ(FindParameterByGUID(second->Parameters()[0]->GUID()), second->Parameters()[0]);
    // A channel's GUID is unknown to the parameter lookup, so a GUID of the wrong kind gives null
    // and not some other object.
    EXPECT_EQ(FindParameterByGUID(second->Channels[0]->GUID()), nullptr);
}

// What an index must answer: the first device in list order carrying the key.
template <typename K>
TDevice* Scanned(K TDevice::*field, const K& key) {
    for (const auto& device : *GDevices)
        if ((*device).*field == key) return device.get();
    return nullptr;
}

TEST_F(DevicesTest, TheIndexesAgreeWithAScanThroughEveryChange) {
    // The last number has seven digits and is given to no device, so it checks that a near match
    // is still a miss.
    const std::vector<std::string> numbers = {"00000001", "00000002", "00000003", "00000004", "00000005", "0000000"};
    // The first GUID belongs to no device at the start and must be a miss, until device a takes it
    // over further down.
    std::vector<TGUID> guids = {TGUID::Create()};
    // ASSERT_EQ returns from the lambda alone, so after a mismatch the test goes on. The step name
    // in the message tells which change broke the index.
    auto agrees = [&](const std::string& step) {
        for (const auto& number : numbers)
            ASSERT_EQ(FindDeviceByTechNumber(number), Scanned(&TDevice::TechNumber, number)) << step << " " << number;
        for (const auto& guid : guids)
            ASSERT_EQ(FindDeviceByGUID(guid), Scanned(&TDevice::GUID, guid)) << step << " " << guid.ToString();
    };
    auto push = [&](const std::string& number) {
        auto device = TDevice::Create<TPlayedDevice>();
        device->TechNumber = number;
        guids.push_back(device->GUID);
        // The raw pointer is taken before the move. It stays usable as long as the list, or
        // whoever extracts the device, owns it.
        TDevice* raw = device.get();
        GDevices->Append(std::move(device));
        return raw;
    };
    // Duplicates answer in list order, whatever order the changes came in.
    TDevice* a = push("00000001");
    TDevice* b = push("00000002");
    TDevice* c = push("00000001");
    push("00000003");
    agrees("push");
    // TechNumber and GUID are plain fields, so assigning one tells the list nothing. The change
    // has to be followed by KeysChanged on the same device, as in each step here.
    a->TechNumber = "00000004";
    GDevices->KeysChanged(*a);
    agrees("first of two renumbered");
    EXPECT_EQ(FindDeviceByTechNumber("00000001"), c);
    a->TechNumber = "00000001";
    GDevices->KeysChanged(*a);
    agrees("renumbered back");
    EXPECT_EQ(FindDeviceByTechNumber("00000001"), a);
    // Reporting a device whose keys did not change must leave the index as it was, without a
    // second entry or a lost one.
    GDevices->KeysChanged(*a);
    agrees("unchanged number");
    // A GUID given to a second device answers with the first in list order, then moves on.
    const TGUID first = a->GUID;
    c->GUID = first;
    GDevices->KeysChanged(*c);
    agrees("shared GUID");
    EXPECT_EQ(FindDeviceByGUID(first), a);
    a->GUID = guids.front();
    GDevices->KeysChanged(*a);
    agrees("GUID changed");
    EXPECT_EQ(FindDeviceByGUID(first), c);
    EXPECT_EQ(FindDeviceByGUID(guids.front()), a);
    std::unique_ptr<TDevice> taken = GDevices->Extract(b);
    EXPECT_EQ(taken.get(), b);
    // The device is still alive in taken, but it has left the list, so extracting it again gives
    // null.
    EXPECT_EQ(GDevices->Extract(b), nullptr);
    agrees("extract");
    // A device outside the list is not indexed, even when told its number changed.
    taken->TechNumber = "00000005";
    GDevices->KeysChanged(*taken);
    agrees("outside the list");
    GDevices->Append(std::move(taken));
    GDevices->Append(nullptr);
    agrees("pushed again");
    // The four are a, c, the device numbered 00000003 and b, which is back at the end. The null
    // pointer was not added.
    EXPECT_EQ(GDevices->size(), 4u);
    // This deletes a, the first in the list, so its pointer is dead from here on and the number
    // 00000001 passes to c.
    GDevices->Remove(GDevices->begin());
    agrees("erase");
    EXPECT_EQ(FindDeviceByTechNumber("00000001"), c);

    // Reloaded from files, then cleared as a restore does.
    SaveDevices();
    GDevices = std::make_unique<TDeviceList>();
    LoadDevices();
    // The three are c, 00000003 and b, now numbered 00000005. The old list was destroyed together
    // with its devices, so a, b and c must not be used any more. agrees compares numbers and
    // GUIDs, which still works on the reloaded objects.
    ASSERT_EQ(GDevices->size(), 3u);
    agrees("load");
    GDevices->Clear();
    agrees("clear");
    EXPECT_EQ(FindDeviceByTechNumber("00000001"), nullptr);
    EXPECT_EQ(FindDeviceByGUID(first), nullptr);
}

// The numbers are deliberately out of order, so that list order and number order differ. A pin
// keeps its device alive: Extract takes the device off the list at once, while Free waits until
// the last pin is gone.
TEST_F(DevicesTest, PinAllHoldsEveryDeviceInListOrderUntilLetGo) {
    std::vector<TDevice*> listed;
    for (const char* number : {"00000003", "00000001", "00000002"}) {
        auto device = TDevice::Create<TPlayedDevice>();
        device->TechNumber = number;
        listed.push_back(device.get());
        GDevices->Append(std::move(device));
    }
    std::vector<TDeviceList::TPin> pins = GDevices->PinAll();
    ASSERT_EQ(pins.size(), 3u);
    for (size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(&*pins[i], listed[i]) << i;
    // Deleted meanwhile by another thread: out of the list at once, freed only once let go.
    std::unique_ptr<TDevice> taken = GDevices->Extract(listed[1]);
    std::atomic<bool> freed{false};
    // Free blocks while pins[1] exists. Called on this thread it would wait forever, since the
    // pins are released further down on the same thread.
    std::thread deleter([&] {
        GDevices->Free(std::move(taken));
        freed = true;
    });
    EXPECT_EQ(GDevices->PinAll().size(), 2u);
    // Gives the deleter time to reach Free. If that thread starts late, freed is still false, so a
    // slow machine cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(freed);
    EXPECT_EQ(pins[1]->TechNumber, "00000001");
    // The pins must go before join(), otherwise this thread waits for the deleter and the deleter
    // waits for the pins.
    pins.clear();
    deleter.join();
    EXPECT_TRUE(freed);
}

// Four readers look up numbers 0 to 99, which stay in the list, while this thread replaces and
// renumbers the last device 200 times. A single miss would mean that a reader saw the index in a
// half-changed state.
TEST_F(DevicesTest, TheNumberIndexAnswersOtherThreadsWhileTheListChanges) {
    for (int i = 0; i < 200; ++i) {
        auto device = TDevice::Create<TPlayedDevice>();
        device->TechNumber = Format("%08d", i);
        GDevices->Append(std::move(device));
    }
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Numbers below 100 never leave the list; the others come and go.
            for (int i = 0; !done && i < 1000000; ++i)
                if (!FindDeviceByTechNumber(Format("%08d", i % 100))) ++misses;
        });
    for (int round = 0; round < 200; ++round) {
        GDevices->Remove(GDevices->end() - 1);
        auto device = TDevice::Create<TPlayedDevice>();
        device->TechNumber = Format("%08d", 100 + round);
        GDevices->Append(std::move(device));
        TDevice* last = GDevices->back().get();
        // Round 0 appends 00000100 and renumbers it to 00001000, and the next round removes that
        // device again. The list thus stays at 200 devices and ends with 00001199 from round 199.
        last->TechNumber = Format("%08d", 1000 + round);
        GDevices->KeysChanged(*last);
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(FindDeviceByTechNumber("00001199"), GDevices->back().get());
}

TEST_F(DevicesTest, SaveDevicesWritesEveryFile) {
    for (int i = 0; i < 2; ++i) GDevices->Append(TDevice::Create<TPlayedDevice>());
    SaveDevices();
    for (const auto& device : *GDevices) EXPECT_TRUE(FileExists(device->ConfigFile()));
    // Starting from a fresh list makes sure that the two devices counted below come from the
    // files.
    GDevices = std::make_unique<TDeviceList>();
    LoadDevices();
    EXPECT_EQ(GDevices->size(), 2u);
}

TEST_F(DevicesTest, RegistryFindsTheFirstOfTwoEntries) {
    const size_t before = GDeviceClasses.size();
    // Registers a second class with the same type identifier. Registration appends and does not
    // replace, and the search returns the earlier entry.
    RegisterDeviceClass(MakeDeviceClass<TQuietDevice>("TQuietDeviceAgain"));
    EXPECT_EQ(GDeviceClasses.size(), before + 1);
    TDeviceClass found = FindDeviceClass(TQuietDevice::ClassDeviceType().Identifier);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ClassName, "TQuietDevice");
    EXPECT_EQ(FindDeviceClass(StringToGUID(CUnknownDeviceId)), nullptr);
    // The registry is global, so the extra entry is taken out again for the sake of later tests.
    GDeviceClasses.pop_back();
}

TEST_F(DevicesTest, ThresholdEventsReachTheJournal) {
    auto device = TDevice::Create<TPlayedDevice>();
    device->Name = "Dev";
    auto* parameter = device->AddDouble(device->AddChannel("C"), "T", 1);
    parameter->Thresholds.push_back(parameter->CreateThreshold());
    device->JournalParameterThresholdViolated(parameter, parameter->Thresholds[0].get());
    device->JournalParameterThresholdNormalized(parameter, parameter->Thresholds[0].get());
    ASSERT_TRUE(WaitEntries(2));
    // The entry is filed under the parameter's GUID, not the device's, and the texts of the two
    // events must differ so that a reader can tell them apart.
    EXPECT_EQ(FEntries[0].Source, parameter->GUID());
    EXPECT_NE(FEntries[0].Text, FEntries[1].Text);
}

TEST_F(DevicesTest, TerminalsOfDevices) {
    for (int i = 0; i < 3; ++i) GDevices->Append(TDevice::Create<TPlayedDevice>());
    (*GDevices)[0]->CommunicationTerminal = std::make_shared<TCommunicationTerminal>();
    (*GDevices)[2]->CommunicationTerminal = std::make_shared<TCommunicationTerminal>();
    std::vector<TDevice*> all;
    for (const auto& device : *GDevices) all.push_back(device.get());
    const auto terminals = CommunicationTerminalsOfDevices(all);
    // The terminals come back one for each device in the same order, with null for the device that
    // has none. The class list leaves out the null and repeats no class, so three devices give one
    // class.
    ASSERT_EQ(terminals.size(), 3u);
    EXPECT_EQ(terminals[1], nullptr);
    const auto classes = CommunicationTerminalClassesOfDevices(all);
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0], &TCommunicationTerminal::Class());
    EXPECT_EQ(DevicesWithTerminalClasses<TCommunicationTerminal>().size(), 2u);
}

// Devices 0, 2 and 3 qualify and come back in list order. The Modbus TCP terminal of device 1 is
// left out, and so is device 4, which has no terminal at all.
TEST_F(DevicesTest, SerialTerminalsAreTheInstrumentAndModbusPortOnes) {
    for (int i = 0; i < 5; ++i) GDevices->Append(TDevice::Create<TPlayedDevice>());
    (*GDevices)[0]->CommunicationTerminal = std::make_shared<TCommunicationTerminalVarnoCOM>();
    (*GDevices)[1]->CommunicationTerminal = std::make_shared<TCommunicationTerminalModbusTCP>();
    (*GDevices)[2]->CommunicationTerminal = std::make_shared<TCommunicationTerminalModbusRTU>();
    (*GDevices)[3]->CommunicationTerminal = std::make_shared<TCommunicationTerminalModbusASCII>();
    const auto serial = DevicesWithSerialTerminals();
    ASSERT_EQ(serial.size(), 3u);
    EXPECT_EQ(serial[0], (*GDevices)[0].get());
    EXPECT_EQ(serial[1], (*GDevices)[2].get());
    EXPECT_EQ(serial[2], (*GDevices)[3].get());
}

}  // namespace
}  // namespace varno::test
