// Peers and fixtures of the remote-copy tests: a scripted line server on loopback, a user
// interaction that records what it is shown and cancels when told, and a copy of the system
// (TCP server object and a served device) that a remote device reads in the same process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/JournalUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "core/UserInteractionUnit.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {

// One step of a scripted answer: wait DelayMs, then (when given) until Ready holds, at most 10 s,
// then send Text as it is.
struct TScriptStep {
    int DelayMs = 0;
    std::string Text;
    std::function<bool()> Ready = nullptr;
};

// Accepts connections on 127.0.0.1, reads each request line and plays the script: the steps,
// then a close, or silence until the server is destroyed when HoldOpen is set.
class TScriptedLineServer {
public:
    TScriptedLineServer();
    ~TScriptedLineServer();
    TScriptedLineServer(const TScriptedLineServer&) = delete;
    TScriptedLineServer& operator=(const TScriptedLineServer&) = delete;

    uint16_t Port() const { return FPort; }
    void Script(std::vector<TScriptStep> steps, bool holdOpen = false);
    // Each request as received, CR LF included.
    std::vector<std::string> Requests() const;
    // Connections whose peer closed its end.
    int ClosedByPeer() const { return FClosedByPeer.load(); }

private:
    void Run();
    void Serve(int fd);

    int FListener = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FClosedByPeer{0};
    mutable std::mutex FLock;
    std::vector<TScriptStep> FSteps;
    bool FHoldOpen = false;
    std::vector<std::string> FRequests;
    std::thread FThread;
};

// Answer lines as the TCP server writes them.
std::string Line(const std::string& json);

// Shows nothing: records messages and progress, answers the period dialog with Period, and
// cancels the progress once CancelWhen says so.
class TRecordingInteraction : public IUserInteraction {
public:
    struct TUpdate {
        std::string Text;
        int Position;
    };
    class TProgress : public IProgress {
    public:
        explicit TProgress(TRecordingInteraction& owner) : FOwner(owner) {}
        void UpdateProgress(const std::string& text, float position) override;
        void UpdateIndicator(const std::string&) override {}
        bool Cancelled() const override { return FOwner.Cancelled.load(); }

    private:
        TRecordingInteraction& FOwner;
    };

    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string&) override { return false; }
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    std::unique_ptr<IProgress> CreateProgress(const std::string& caption, const std::string& text, bool cancelVisible,
                                              float maximum) override;
    bool InputDateTimePeriod(const std::string& caption, const std::string& prompt, int64_t& start,
                             int64_t& end) override;
    bool SelectStringGridRow(const std::string&, const std::vector<std::string>&,
                             const std::vector<std::vector<std::string>>&, int&) override {
        return false;
    }

    std::vector<std::string> Messages() const;
    std::vector<TUpdate> Updates() const;

    // Called with every update (in the task's thread); true cancels.
    std::function<bool(const TUpdate&)> CancelWhen;
    std::atomic<bool> Cancelled{false};
    bool AcceptPeriod = false;
    int64_t PeriodStart = 0;
    int64_t PeriodEnd = 0;
    // What the period dialog was opened with.
    int64_t OfferedStart = 0;
    int64_t OfferedEnd = 0;
    std::string PeriodCaption;
    std::atomic<int> OpenProgressWindows{0};
    std::string ProgressCaption;

private:
    mutable std::mutex FLock;
    std::vector<std::string> FMessages;
    std::vector<TUpdate> FUpdates;
};

inline void RegisterRemoteTestUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterServicesTestUnits();
        RegisterDeviceKivRemoteClasses();
    });
}

// The ids the served device's objects have on "the other copy".
inline const char* const CSourceDevice = "{5A5A0001-0000-4000-8000-0000000000A1}";
inline const char* const CChannelA = "{0000C0A1-0000-4000-8000-0000000000B1}";
inline const char* const CChannelB = "{0000C0B2-0000-4000-8000-0000000000B2}";
inline const char* const CSourceTechNumber = "12345678";

// English texts, a running journal whose entries are collected, a TCP server object listening
// on a free loopback port with a served device of two channels (three parameters each), and
// the recording interaction installed.
class TRemoteCopyTest : public TServicesTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A remote device on the TCP terminal aimed at the server, its database open.
    std::unique_ptr<TDeviceKivRemote> NewTCPRemote(const std::string& techNumber = CSourceTechNumber);
    std::unique_ptr<TDeviceKivRemote> NewRemote(std::shared_ptr<TCommunicationTerminal> terminal);
    // One poll as the polling thread runs it.
    static void Poll(TDevice& device);
    // The served device's parameter with the given first GUID group.
    TParameter* SourceParameter(uint32_t id) const;
    // Waits, running the main-thread queue, until the journal has handed over its entries.
    bool JournalSettled();
    std::vector<std::string> JournalTexts();

    TServedDevice* FSource = nullptr;
    std::unique_ptr<TTCPServer> FServer;
    TRecordingInteraction FInteraction;

private:
    std::mutex FEntriesLock;
    std::vector<std::string> FEntries;
};

// --- Stored rows ---------------------------------------------------------------------------

struct TStoredValueRow {
    int64_t DataDateTime = 0;
    int64_t DataSource = -1;
    // The measure columns in order; "NULL" for a missing value.
    std::vector<std::string> Values;
};
// The rows of Device's table with the measure columns of Parameters.
std::vector<TStoredValueRow> StoredValueRows(const TDevice& device, const std::vector<TParameter*>& parameters);
bool StatisticTableExists(const TDevice& device);

}  // namespace varno::test
