// Pieces of the polling tests: an emulator-like device that needs no instrument and whose reads
// the test steers, a clock that threads may read while the test moves it, test terminals, and a
// fixture with a journal, the polling-thread pool and an exporter that records publications.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "notifications/NotificationUnit.h"
#include "notifications/SoundNotificationUnit.h"
#include "services/MQTTExporterUnit.h"
#include "tests/storage/JournalTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

// Safe to read from polling threads while the test moves it.
class TSharedClock : public IClock {
public:
    explicit TSharedClock(int64_t unixMs) : FNow(unixMs) {}
    int64_t NowUnixMs() const override { return FNow.load(); }
    void Set(int64_t unixMs) { FNow.store(unixMs); }
    void Advance(int64_t ms) { FNow.fetch_add(ms); }

private:
    std::atomic<int64_t> FNow;
};

// A pollable device that reads nothing: each read gives its parameters new values, or fails,
// raises or waits as the test says.
class TEmulatorTestDevice : public TDevice {
public:
    enum class TMode { Succeed, FailWithoutText, FailWithText, Raise, Block };

    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{5E1A7C30-2B4D-4F6E-8A9B-0C1D2E3F4A5B}");
        return type;
    }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
    bool Pollable() const override { return FPollable; }

    // One channel with Count double parameters.
    void Build(int count) {
        Channels.push_back(std::make_unique<TChannel>(this));
        Channels.back()->Name = "Emulator";
        for (int i = 0; i < count; ++i) {
            auto parameter = std::make_unique<TMeasuredDoubleParameter>(Channels.back().get());
            parameter->Name = Format("Value %d", i + 1);
            parameter->Symbol = Format("V%d", i + 1);
            parameter->Decimal = 2;
            Channels.back()->Parameters.push_back(std::move(parameter));
        }
    }

    bool ReadDevice() override {
        const int read = ++Reads;
        if (RelayedAgeMs >= 0) FCurrentDataTimestamp -= RelayedAgeMs;
        switch (Mode.load()) {
            case TMode::FailWithoutText: return false;
            case TMode::FailWithText: ErrorString = FailureText; return false;
            case TMode::Raise: throw Exception("emulator exploded");
            case TMode::Block:
                Entered.SetEvent();
                Release.WaitFor(10000);
                break;
            case TMode::Succeed: break;
        }
        for (auto& channel : Channels) {
            for (size_t i = 0; i < channel->Parameters.size(); ++i)
                if (auto* d = dynamic_cast<TMeasuredDoubleParameter*>(channel->Parameters[i].get()))
                    d->SetValue(20.0 + std::sin(double(read + int(i))));
            if (!ChannelWarning.empty()) channel->WarningString = ChannelWarning;
        }
        return true;
    }

    std::atomic<TMode> Mode{TMode::Succeed};
    std::string FailureText = "A";
    std::string ChannelWarning;
    // Older relayed data: the read moves the data time back by this much (negative: never).
    int64_t RelayedAgeMs = -1;
    std::atomic<int> Reads{0};
    TEvent Entered{true, false};
    TEvent Release{true, false};
    bool FPollable = true;
};

// Terminals that only give a device a channel to share.
inline std::shared_ptr<TCommunicationTerminal> VarnoCOM(const std::string& port) {
    auto terminal = std::make_shared<TCommunicationTerminalVarnoCOM>();
    terminal->Port = port;
    return terminal;
}
inline std::shared_ptr<TCommunicationTerminal> ModbusRTU(const std::string& port) {
    auto terminal = std::make_shared<TCommunicationTerminalModbusRTU>();
    terminal->Port = port;
    return terminal;
}
inline std::shared_ptr<TCommunicationTerminal> VarnoUDP(const std::string& host) {
    auto terminal = std::make_shared<TCommunicationTerminalVarnoUDP>();
    terminal->Host = host;
    return terminal;
}
inline std::shared_ptr<TCommunicationTerminal> ModbusTCP(const std::string& host) {
    auto terminal = std::make_shared<TCommunicationTerminalModbusTCP>();
    terminal->Host = host;
    return terminal;
}

// A terminal that relays values another copy of the system measured.
class TRelayTestTerminal : public TCommunicationTerminal, public ICommunicationTerminalKivEthernet {
public:
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
    bool Ping(std::string&) override { return false; }
    bool List(std::string&) override { return false; }
    bool Data(std::string&, const std::string&) override { return false; }
    bool Archive(int64_t, int64_t, std::vector<std::string>&, const TProgressProcedure&) override { return false; }
};

// Records what the poll cycle would publish.
class TRecordingExporter : public TMQTTExporter {
public:
    struct TPublication {
        std::string Topic;
        std::string Payload;
        int32_t QoS = 0;
        bool Retain = false;
    };
    void Publish(const std::string& topic, const std::string& payload, int32_t qos, bool retain) override {
        std::lock_guard lock(FLock);
        Publications.push_back({topic, payload, qos, retain});
    }
    std::vector<TPublication> Taken() {
        std::lock_guard lock(FLock);
        return Publications;
    }

private:
    std::mutex FLock;
    std::vector<TPublication> Publications;
};

// Counts its evaluations and, when told, raises.
class TCountingNotification : public TSoundNotification {
public:
    using TSoundNotification::TSoundNotification;
    void Proceed() override {
        ++Proceeded;
        if (Raise) throw Exception("notification exploded");
    }
    std::atomic<int> Proceeded{0};
    bool Raise = false;
};

// Counts the calls it gets and checks they come in the main thread.
class TCountingDelegate : public IVisualDelegate {
public:
    void Attach(IGUIDAble*) override { ++Attached; }
    void Update(IGUIDAble*) override {
        ++Updates;
        if (!TThread::IsMainThread()) ++OutsideMainThread;
    }
    void Deattach(IGUIDAble* obj) override { RemoveVisualDelegate(obj, this); }
    void RemoveForever(IGUIDAble* obj) override { RemoveVisualDelegate(obj, this); }
    std::atomic<int> Attached{0};
    std::atomic<int> Updates{0};
    std::atomic<int> OutsideMainThread{0};
};

inline void RegisterPollingTestUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterModelUnits();
        RegisterDeviceStrings();
        RegisterDevicesStrings();
        RegisterJournalStrings();
        RegisterDeviceCommunicationThreadStrings();
        RegisterMQTTExporterPublisher();
        RegisterDeviceClass(MakeDeviceClass<TEmulatorTestDevice>("TEmulatorTestDevice"));
    });
}

// Portable folder, English texts, a running journal whose hand-overs are collected, an empty
// pool and a recording exporter. Devices made through NewDevice are stopped and freed first.
class TPollingFixture {
public:
    TPollingFixture() {
        RegisterPollingTestUnits();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) {
            std::lock_guard lock(FEntriesLock);
            FEntries.push_back(entry);
        });
        GJournal->InitializeJournal();
        GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
        auto exporter = std::make_unique<TRecordingExporter>();
        Exporter = exporter.get();
        GMQTTExporter = std::move(exporter);
    }
    ~TPollingFixture() {
        for (auto& device : Devices) device->StopPolling();
        Devices.clear();
        GDeviceCommunicationThreads.reset();
        GJournal.reset();
        TThread::CheckSynchronize(0);
        GMQTTExporter.reset();
        SetClock(nullptr);
        TLanguageManager::GetInstance().SetRussianLanguage();
    }

    TEmulatorTestDevice* NewDevice(const std::string& name, int64_t pollPeriod, int parameters = 2) {
        auto device = TDevice::Create<TEmulatorTestDevice>();
        device->Name = name;
        device->TechNumber = Format("%08d", int(Devices.size()) + 1);
        device->PollPeriod = pollPeriod;
        device->Build(parameters);
        Devices.push_back(std::move(device));
        return Devices.back().get();
    }

    // Journal texts handed over so far.
    std::vector<std::string> Texts() {
        std::lock_guard lock(FEntriesLock);
        std::vector<std::string> texts;
        for (const auto& entry : FEntries) texts.push_back(entry.Text);
        return texts;
    }
    size_t CountContaining(const std::string& part) {
        size_t count = 0;
        for (const auto& text : Texts())
            if (text.find(part) != std::string::npos) ++count;
        return count;
    }
    // Waits (running the main-thread queue) until the journal has handed over every entry
    // queued so far.
    bool JournalSettled(int timeoutMs = 10000) {
        return PumpUntil([] { return GJournal->QueuedCount() == 0; }, timeoutMs) &&
               PumpUntil([] { return !TThread::CheckSynchronize(20); }, timeoutMs);
    }

    TPortableFolder Folder;
    TRecordingExporter* Exporter = nullptr;
    std::vector<std::unique_ptr<TEmulatorTestDevice>> Devices;

private:
    std::mutex FEntriesLock;
    std::vector<TJournalEntry> FEntries;
};

}  // namespace varno::test
