// The internal data-source terminal with a radio-modem-like source device and client devices:
// the source's poll under its lock, packets oldest first, the repeat for one period, a missing
// source, the addresses in use, settings and the device-list lookups of a source's clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/ThreadUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/ClientDataUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModelStartupUnit.h"
#include "tests/support/TempFolder.h"

namespace varno {
namespace {

// The starting time of the clock; packet times are given relative to it, so ages can be read off
// directly.
constexpr int64_t CNow = 1700000000000;

// A device whose read succeeds at once. It serves as a client and, not being an IDataSource, as a
// device that cannot be a source.
class TTestDevice : public TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return {}; }
};

// Receives packets "on the air" (Pending) when it is polled; keeps them until extracted.
class TTestModem : public TTestDevice, public IDataSource {
public:
    bool ReadDevice() override {
        ++Polls;
        // Another thread must not get the device's lock while the poll runs.
        LockedDuringPoll = !std::async(std::launch::async, [this] {
                               // Tried from another thread, because a try by the thread that holds
                               // the lock would say nothing about others. If the try succeeds the
                               // lock is given back at once, and the result is negated: failing to
                               // get it means the poll was protected.
                               const bool got = DeviceLock().try_lock();
                               if (got) DeviceLock().unlock();
                               return got;
                           }).get();
        if (FailNextPoll) {
            // Cleared before raising, so exactly one poll fails. Pending is not touched and its
            // packets arrive with the next successful poll.
            FailNextPoll = false;
            throw std::runtime_error("modem gone");
        }
        // Packets turn from uniquely owned to shared and constant here, so whoever extracts or
        // peeks at one later can hold it but not change it.
        for (auto& packet : Pending) Buffer.push_back(std::move(packet));
        Pending.clear();
        return true;
    }
    int32_t ClientDataCount(int32_t address) override {
        return int32_t(std::count_if(Buffer.begin(), Buffer.end(), [&](const auto& p) { return p->Address == address; }));
    }
    std::vector<std::shared_ptr<const TClientData>> ExtractClientData(int32_t address) override {
        std::vector<std::shared_ptr<const TClientData>> result;
        // Matching packets are moved out in order of arrival, which leaves null entries in Buffer.
        for (auto& packet : Buffer)
            if (packet && packet->Address == address) result.push_back(std::move(packet));
        // Without this sweep ClientDataCount and PeekClientData would dereference the emptied
        // entries.
        std::erase(Buffer, nullptr);
        return result;
    }
    bool PeekClientData(int32_t address, std::shared_ptr<const TClientData>& clientData) override {
        clientData = nullptr;
        // The loop does not stop at the first match, so the packet received last wins. It stays in
        // Buffer, unlike with ExtractClientData.
        for (const auto& packet : Buffer)
            if (packet->Address == address) clientData = packet;
        return clientData != nullptr;
    }
    bool ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>&) override { return false; }

    // Puts a packet on the air. A client cannot see it until the next poll moves it from Pending
    // to Buffer.
    void Receive(int32_t address, int64_t timestamp, float temperature = 20) {
        auto packet = std::make_unique<TBUV4LV3ClientDataDAFO3M4>();
        packet->Address = address;
        packet->Timestamp = timestamp;
        packet->Temperature = temperature;
        Pending.push_back(std::move(packet));
    }

    int Polls = 0;
    bool LockedDuringPoll = false;
    bool FailNextPoll = false;
    std::vector<std::unique_ptr<TClientData>> Pending;
    std::vector<std::shared_ptr<const TClientData>> Buffer;
};

// A source that tells whether a client reached it after it was freed: it is in Live from its
// construction to its destruction, and each call from a client looks itself up there.
class TLiveModem : public TTestModem {
public:
    TLiveModem() {
        std::lock_guard lock(LiveLock);
        Live.insert(this);
    }
    ~TLiveModem() override {
        std::lock_guard lock(LiveLock);
        Live.erase(this);
    }
    bool ReadDevice() override {
        Reached();
        // A poll that takes a moment, so that deletions meet clients inside it.
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
        return true;
    }
    // Makes a fresh packet on every call, so a living source always has an answer and a false from
    // the terminal means that the source was not found.
    bool PeekClientData(int32_t address, std::shared_ptr<const TClientData>& clientData) override {
        Reached();
        auto packet = std::make_shared<TBUV4LV3ClientDataDAFO3M4>();
        packet->Address = address;
        packet->Timestamp = CNow;
        clientData = packet;
        return true;
    }
    void Reached() const {
        // Works with the object's address and static members alone; no field of the source is read
        // to find out whether it still lives.
        std::lock_guard lock(LiveLock);
        if (!Live.count(this)) ++ReachedFreed;
    }

    // Static, so that the record outlasts the sources it describes. The lock is needed because
    // clients look themselves up from several threads while the main thread destroys sources.
    static inline std::mutex LiveLock;
    static inline std::set<const TLiveModem*> Live;
    static inline std::atomic<int> ReachedFreed{0};
};

// Starts and stops as the device base does, writing down the order.
template <typename Base>
class TOrdered : public Base {
public:
    void StartPolling() override {
        // The source is started first and the own line is written afterwards, so the log shows
        // sources before their clients.
        StartPollingDataSourceOf(this);
        Log->push_back("start " + this->Name);
    }
    void StopPolling() override {
        // The reverse of the start: the clients stop and log before this device does.
        StopPollingDataSourceClientsOf(this);
        Log->push_back("stop " + this->Name);
    }
    // Belongs to the test and must be set before the first start or stop, which write through it
    // unchecked.
    std::vector<std::string>* Log = nullptr;
};

class KivInternalTerminalTest : public testing::Test {
protected:
    void SetUp() override {
        RegisterModelUnits();
        // Loading a terminal from settings finds its class by name, which needs this registration.
        RegisterCommunicationTerminalKivInternalClasses();
        TLanguageManager::GetInstance().SetRussianLanguage();
        SetClock(&Clock);
        // A new list for each test, with the modem at index 0. The list owns the modem and Modem
        // is just a pointer to it.
        GDevices = std::make_unique<TDeviceList>();
        auto modem = TDevice::Create<TTestModem>();
        modem->GUID = TGUID::Create();
        modem->Name = "Modem";
        Modem = modem.get();
        GDevices->Append(std::move(modem));
    }
    void TearDown() override {
        // The devices are freed while the test's clock is still installed.
        GDevices.reset();
        SetClock(nullptr);
        TLanguageManager::GetInstance().SetRussianLanguage();
    }

    // A client device on the modem (or on Source) at Address.
    TCommunicationTerminalKivInternal& AddClient(int32_t address, const TDevice* source = nullptr) {
        auto device = TDevice::Create<TTestDevice>();
        device->GUID = TGUID::Create();
        auto terminal = std::make_shared<TCommunicationTerminalKivInternal>();
        // The terminal refers to its source by GUID, not by pointer, so a source may vanish or be
        // absent without leaving a dangling reference.
        terminal->DataSource = (source ? source : Modem)->GUID;
        terminal->ClientAddress = address;
        device->CommunicationTerminal = terminal;
        GDevices->Append(std::move(device));
        // The reference stays valid because the device in the list holds the terminal.
        return *terminal;
    }
    static std::vector<int64_t> Times(const std::vector<std::shared_ptr<const TClientData>>& packets) {
        std::vector<int64_t> times;
        for (const auto& p : packets) times.push_back(p->Timestamp);
        return times;
    }

    test::TPortableFolder Folder;
    TManualClock Clock{CNow};
    TTestModem* Modem = nullptr;
};

TEST_F(KivInternalTerminalTest, HandsOverTheClientsPacketsOldestFirstThenRepeatsTheNewest) {
    auto& terminal = AddClient(5);
    // The packet for address 6 lies between those for 5, so the test shows both the filtering and
    // that the rest keeps its order.
    Modem->Receive(5, CNow - 3000);
    Modem->Receive(6, CNow - 2500);
    Modem->Receive(5, CNow - 2000);
    Modem->Receive(5, CNow - 1000);
    EXPECT_EQ(Times(terminal.PollSourceExtractData(10000)),
              (std::vector<int64_t>{CNow - 3000, CNow - 2000, CNow - 1000}));
    EXPECT_EQ(Modem->Polls, 1);
    EXPECT_TRUE(Modem->LockedDuringPoll);
    EXPECT_EQ(Modem->ClientDataCount(5), 0);
    EXPECT_EQ(Modem->ClientDataCount(6), 1);

    // 5 s later nothing new has come, and the newest packet is repeated because the period of 10 s
    // still runs. After another 6 s, 11 s in all, it has lapsed: the repeat did not start the
    // period anew.
    Clock.Advance(5000);
    EXPECT_EQ(Times(terminal.PollSourceExtractData(10000)), (std::vector<int64_t>{CNow - 1000}));
    Clock.Advance(6000);
    EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
    // Three calls, three polls: the source is asked even when the answer comes from the cache.
    EXPECT_EQ(Modem->Polls, 3);
}

TEST_F(KivInternalTerminalTest, KeepOnlyLastDataHandsOverTheNewest) {
    auto& terminal = AddClient(5);
    terminal.KeepOnlyLastData = true;
    Modem->Receive(5, CNow - 3000);
    Modem->Receive(5, CNow - 2000);
    Modem->Receive(5, CNow - 1000);
    EXPECT_EQ(Times(terminal.PollSourceExtractData(10000)), (std::vector<int64_t>{CNow - 1000}));
    // The two older packets are not handed over, but they are taken out of the source all the same
    // and do not turn up later.
    EXPECT_EQ(Modem->ClientDataCount(5), 0);
}

TEST_F(KivInternalTerminalTest, PeekLeavesThePacketInTheSource) {
    auto& terminal = AddClient(5);
    std::shared_ptr<const TClientData> data;
    EXPECT_FALSE(terminal.PollSourcePeekData(10000, data));
    EXPECT_EQ(data, nullptr);
    Modem->Receive(5, CNow - 2000, 18);
    Modem->Receive(5, CNow - 1000, 19);
    ASSERT_TRUE(terminal.PollSourcePeekData(10000, data));
    EXPECT_EQ(data->Timestamp, CNow - 1000);
    EXPECT_EQ(dynamic_cast<const TBUV4LClientData&>(*data).Temperature, 19);
    std::shared_ptr<const TClientData> again;
    ASSERT_TRUE(terminal.PollSourcePeekData(10000, again));
    // The same object and not an equal copy: peeking shares the packet the source holds.
    EXPECT_EQ(again, data);
    EXPECT_EQ(Modem->ClientDataCount(5), 2);

    // Extracted meanwhile by someone else: the cached packet stays valid for the period.
    Modem->ExtractClientData(5);
    Clock.Advance(9000);
    ASSERT_TRUE(terminal.PollSourcePeekData(10000, again));
    EXPECT_EQ(again->Timestamp, CNow - 1000);
    // 11 s have passed since the packet was last seen in the source, beyond the period of 10 s,
    // and the source no longer has it, so there is nothing left to give.
    Clock.Advance(2000);
    EXPECT_FALSE(terminal.PollSourcePeekData(10000, again));
}

TEST_F(KivInternalTerminalTest, ClearCacheForgetsTheRepeatedPacket) {
    auto& terminal = AddClient(5);
    Modem->Receive(5, CNow);
    ASSERT_EQ(terminal.PollSourceExtractData(10000).size(), 1u);
    // The clock stands still and the source was emptied by the extraction, so the cache alone
    // could supply a packet now. An empty result proves that it was cleared.
    terminal.ClearCache();
    EXPECT_EQ(terminal.CacheExpiry(), 0);
    EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
}

TEST_F(KivInternalTerminalTest, AMissingSourceOrANonSourceGivesNothingAndPollsNothing) {
    auto& terminal = AddClient(5);
    terminal.DataSource = TGUID::Create();  // a deleted device
    EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
    // Starts out as a real packet so that an output left alone can be told from one reset to null.
    auto kept = std::make_shared<const TBUV4LClientData>();
    std::shared_ptr<const TClientData> data = kept;
    EXPECT_FALSE(terminal.PollSourcePeekData(10000, data));
    EXPECT_EQ(data, kept);  // untouched
    EXPECT_EQ(Modem->Polls, 0);

    auto plain = TDevice::Create<TTestDevice>();
    plain->GUID = TGUID::Create();
    // This device exists but is no IDataSource, and it is treated like a missing one.
    terminal.DataSource = plain->GUID;
    GDevices->Append(std::move(plain));
    EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
}

TEST_F(KivInternalTerminalTest, EachPollOfEachClientPollsTheSourceOnce) {
    auto& one = AddClient(1);
    auto& two = AddClient(2);
    Modem->Receive(1, CNow);
    Modem->Receive(2, CNow);
    // This poll also brings in the packet for address 2, but the second client still polls the
    // source itself. Neither the long period nor another client's recent poll saves a read, and
    // peeking counts like extracting.
    EXPECT_EQ(one.PollSourceExtractData(60000).size(), 1u);
    EXPECT_EQ(Modem->Polls, 1);
    EXPECT_EQ(two.PollSourceExtractData(60000).size(), 1u);
    EXPECT_EQ(Modem->Polls, 2);
    std::shared_ptr<const TClientData> data;
    two.PollSourcePeekData(60000, data);
    EXPECT_EQ(Modem->Polls, 3);
}

TEST_F(KivInternalTerminalTest, AFailedSourcePollReachesTheClientAndFreesTheSource) {
    auto& terminal = AddClient(5);
    Modem->FailNextPoll = true;
    EXPECT_THROW(terminal.PollSourceExtractData(10000), std::runtime_error);
    // The lock has to be released on the way out of the failed poll, otherwise the other clients
    // of this source would wait forever. The try comes from another thread for the same reason as
    // in the modem.
    const bool free = std::async(std::launch::async, [this] {
                          const bool got = Modem->DeviceLock().try_lock();
                          if (got) Modem->DeviceLock().unlock();
                          return got;
                      }).get();
    EXPECT_TRUE(free);
}

TEST_F(KivInternalTerminalTest, ClientsOfASourceAndTheAddressesInUse) {
    auto& one = AddClient(1);
    auto plain = TDevice::Create<TTestDevice>();
    plain->GUID = TGUID::Create();
    GDevices->Append(std::move(plain));
    AddClient(7);
    auto otherModem = TDevice::Create<TTestModem>();
    otherModem->GUID = TGUID::Create();
    const TDevice* other = otherModem.get();
    GDevices->Append(std::move(otherModem));
    // The list now holds: 0 the modem, 1 its client at address 1, 2 the plain device, 3 its client
    // at address 7, 4 the other modem, 5 that one's client at address 3. The indexes below refer
    // to this order.
    AddClient(3, other);

    // The terminal's own address 1 is included; address 3 is not, because it belongs to another
    // source and may be reused here.
    EXPECT_EQ(one.RestrictedClientAddresses(), (std::vector<int32_t>{1, 7}));
    const auto clients = DataSourceClientDevices(Modem);
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0], (*GDevices)[1].get());
    EXPECT_EQ(clients[1], (*GDevices)[3].get());
    EXPECT_EQ(FindDataSourceClientDevice(Modem, 7), (*GDevices)[3].get());
    EXPECT_EQ(FindDataSourceClientDevice(Modem, 3), nullptr);
    EXPECT_EQ(FindDataSourceClientDevice(other, 3), (*GDevices)[5].get());
    EXPECT_TRUE(DataSourceClientDevices((*GDevices)[2].get()).empty());  // nobody reads through it
    EXPECT_TRUE(DataSourceClientDevices(nullptr).empty());

    // With a source that is not in the list no address counts as taken.
    one.DataSource = TGUID::Create();
    EXPECT_TRUE(one.RestrictedClientAddresses().empty());
}

TEST_F(KivInternalTerminalTest, NameSettingsAndRegistry) {
    TCommunicationTerminalKivInternal terminal;
    EXPECT_EQ(terminal.Description(), "[Радиомодем]");
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(terminal.Description(), "[Radiomodem]");
    EXPECT_EQ(TCommunicationTerminalKivInternal::CreateCommunicationTerminalSettingsFrame().FrameClassName,
              "TCommunicationTerminalKivInternalSettingsFrame");
    EXPECT_TRUE(terminal.DataSource.IsEmpty());
    EXPECT_EQ(terminal.ClientAddress, 0);
    EXPECT_FALSE(terminal.KeepOnlyLastData);

    terminal.DataSource = Modem->GUID;
    // The largest 16-bit value, which must come back from the settings as it is and not as -1.
    terminal.ClientAddress = 65535;
    terminal.KeepOnlyLastData = true;
    TMemIniFile ini;
    terminal.Save(ini, "CommunicationTerminal");
    // The class name is stored with the settings, and loading uses it to decide which terminal to
    // create.
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), "TCommunicationTerminalKivInternal");
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "DataSource", ""), Modem->GUID.ToString());
    EXPECT_EQ(ini.ReadInteger("CommunicationTerminal", "ClientAddress", 0), 65535);
    auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
    auto* internal = dynamic_cast<TCommunicationTerminalKivInternal*>(loaded.get());
    ASSERT_TRUE(internal);
    EXPECT_TRUE(dynamic_cast<ICommunicationTerminalKivInternal*>(loaded.get()));
    EXPECT_EQ(internal->DataSource, Modem->GUID);
    EXPECT_EQ(internal->ClientAddress, 65535);
    EXPECT_TRUE(internal->KeepOnlyLastData);
}

TEST_F(KivInternalTerminalTest, ASourceStartsBeforeItsClientsAndStopsAfterThem) {
    std::vector<std::string> log;
    // Frees the fixture's modem too, so that the list holds just the logging devices. The Modem
    // pointer must not be used after this.
    GDevices->Clear();
    // The device parameter is generic because sources and clients are different classes. The list
    // takes ownership, and the returned pointer is valid while the device stays in it.
    auto make = [&](auto device, const std::string& name, const TDevice* source, int32_t address) {
        device->GUID = TGUID::Create();
        device->Name = name;
        device->Log = &log;
        if (source) {
            auto terminal = std::make_shared<TCommunicationTerminalKivInternal>();
            terminal->DataSource = source->GUID;
            terminal->ClientAddress = address;
            device->CommunicationTerminal = terminal;
        }
        TDevice* raw = device.get();
        GDevices->Append(std::move(device));
        return raw;
    };
    TDevice* modem = make(TDevice::Create<TOrdered<TTestModem>>(), "modem", nullptr, 0);
    TDevice* first = make(TDevice::Create<TOrdered<TTestDevice>>(), "first", modem, 1);
    make(TDevice::Create<TOrdered<TTestDevice>>(), "second", modem, 2);

    // Starting one client pulls up its source but not the source's other client: "second" does not
    // appear.
    first->StartPolling();
    EXPECT_EQ(log, (std::vector<std::string>{"start modem", "start first"}));
    log.clear();
    // Stopping the source goes the other way and reaches all its clients, including "second",
    // which was never started.
    modem->StopPolling();
    EXPECT_EQ(log, (std::vector<std::string>{"stop first", "stop second", "stop modem"}));
    log.clear();
    first->StopPolling();  // a client is no source: it stops alone
    EXPECT_EQ(log, (std::vector<std::string>{"stop first"}));
}

TEST_F(KivInternalTerminalTest, TwoSourcesReadingThroughEachOtherStartAndStopOnce) {
    std::vector<std::string> log;
    GDevices->Clear();
    auto a = TDevice::Create<TOrdered<TTestModem>>();
    auto b = TDevice::Create<TOrdered<TTestModem>>();
    a->GUID = TGUID::Create(), a->Name = "a", a->Log = &log;
    b->GUID = TGUID::Create(), b->Name = "b", b->Log = &log;
    auto ta = std::make_shared<TCommunicationTerminalKivInternal>();
    ta->DataSource = b->GUID;
    a->CommunicationTerminal = ta;
    auto tb = std::make_shared<TCommunicationTerminalKivInternal>();
    tb->DataSource = a->GUID;
    b->CommunicationTerminal = tb;
    TDevice* first = a.get();
    GDevices->Append(std::move(a));
    GDevices->Append(std::move(b));
    first->StartPolling();
    // a asks for its source b, b asks for its source a, and that inner a goes no further. The
    // innermost call logs first, then b, then the outer a. Without an end to the circle the calls
    // would recurse until the stack ran out. The stop below unwinds in the same way.
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "start b", "start a"}));
    log.clear();
    first->StopPolling();
    EXPECT_EQ(log, (std::vector<std::string>{"stop a", "stop b", "stop a"}));
}

// Clients poll through their own terminals on their own threads, as polling threads do, while the
// main thread deletes the sources they name: a source goes only once every client let it go.
TEST_F(KivInternalTerminalTest, SourcesDeletedWhileEightClientsPollThroughThemGoOnlyOnceLetGo) {
    using namespace std::chrono_literals;
    // Makes the test's thread the main one, which CheckSynchronize below relies on to run queued
    // work here.
    TThread::SetMainThread();
    constexpr int CSources = 48, CClients = 8;
    std::vector<TDevice*> sources;
    std::vector<TGUID> guids;
    for (int i = 0; i < CSources; ++i) {
        auto source = TDevice::Create<TLiveModem>();
        source->GUID = TGUID::Create();
        sources.push_back(source.get());
        // The clients need the GUIDs after the sources are gone, so they get copies and never
        // touch the device pointers.
        guids.push_back(source->GUID);
        GDevices->Append(std::move(source));
    }
    TLiveModem::ReachedFreed = 0;
    std::atomic<bool> done{false};
    std::atomic<int> found{0}, missing{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CClients; ++c)
        clients.emplace_back([&, c] {
            // Each thread has its own terminal, so the clients share nothing but the sources and
            // the device list.
            TCommunicationTerminalKivInternal terminal;
            terminal.ClientAddress = c + 1;
            // An upper limit, so that the threads end by themselves even if done is never set.
            const auto until = std::chrono::steady_clock::now() + 60s;
            // Each client walks the sources from its own place, so that every source is asked
            // for while it goes.
            for (int i = c * CSources / CClients; !done && std::chrono::steady_clock::now() < until; ++i) {
                // Client c starts at c * 48 / 8, that is at 0, 6, 12 up to 42, and wraps round
                // after source 47.
                terminal.DataSource = guids[size_t(i % CSources)];
                std::shared_ptr<const TClientData> data;
                try {
                    // Period 0: nothing repeated, so a missing source answers false.
                    if (terminal.PollSourcePeekData(0, data) && data) ++found;
                    else ++missing;
                } catch (...) {
                    // An exception leaving a thread's function would end the whole program, so it
                    // is counted here and checked after the threads have been joined.
                    ++failed;
                }
            }
        });
    // Deleted as the device list's command does it: out of the list under the device's lock, then
    // freed. Each deletion waits until the clients have polled again meanwhile.
    for (TDevice* source : sources) {
        // Waits for eight more finished polls in total, not necessarily one from each client. A
        // failure or 10 s without progress ends the wait, so the test cannot hang here.
        const int before = found + missing;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (found + missing < before + CClients && failed == 0 && std::chrono::steady_clock::now() < until)
            TThread::CheckSynchronize(1);
        std::unique_ptr<TDevice> owned;
        {
            // Taking the lock waits for a running poll of this source to end. The inner block
            // releases it before Free, because the lock belongs to the device about to be
            // destroyed.
            TDeviceLock lock(*source);
            // Once out of the list the source is no longer found by its GUID, and later polls for
            // it count as missing.
            owned = GDevices->Extract(source);
        }
        GDevices->Free(std::move(owned));
    }
    // Must come before the joins, otherwise the threads would keep polling until their 60 s are
    // over.
    done = true;
    for (auto& client : clients) client.join();
    EXPECT_EQ(TLiveModem::ReachedFreed, 0);
    EXPECT_EQ(failed, 0);
    // Both counters must have moved: found shows that clients did reach living sources, missing
    // that they went on asking for deleted ones. Without either, the zero for ReachedFreed would
    // prove little.
    EXPECT_GT(found, 0);
    EXPECT_GT(missing, 0);
    EXPECT_TRUE(TLiveModem::Live.empty());
    // All 48 sources are gone and the modem from SetUp is the one device left.
    EXPECT_EQ(GDevices->size(), 1u);
}

}  // namespace
}  // namespace varno
