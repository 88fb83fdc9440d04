// Terminals of instruments that push their measurements as JSON over UDP: they take the records
// of their technological number out of the receiver's store and repeat the newest one for one
// poll period. Also the store itself, which the receiver fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalUnit.h"

namespace varno {

RESOURCESTRING(_RSCommunicationTerminalNameVarnoPassiveJSONUDP, "UDP/IP");
RESOURCESTRING(_RSCommunicationTerminalNameVarnoPassiveJSONWiFi, "Wi-Fi");

// One received datagram.
struct TVarnoPassiveJSONDeviceData {
    int64_t Timestamp = 0;  // reception, Unix seconds UTC
    std::string DeviceName;
    std::string IP;
    std::string JSON;  // the whole datagram, decoded to UTF-8

    bool operator==(const TVarnoPassiveJSONDeviceData&) const = default;
};

// Data time of a record in Unix seconds: its JSON's integer "timestamp" member, else Timestamp.
int64_t VarnoPassiveJSONDataTime(const TVarnoPassiveJSONDeviceData& data);
// The store's order: smaller data time first (negative, 0, positive).
int CompareVarnoPassiveJSONDeviceData(const TVarnoPassiveJSONDeviceData& a, const TVarnoPassiveJSONDeviceData& b);

// What the store keeps at most. An instrument that pushes to a system without a matching device
// must not make it grow without end.
struct TVarnoPassiveJSONStoreLimits {
    size_t MaxRecordsPerTechNumber = 10000;
    int64_t MaxRecordAgeMs = 24LL * 3600 * 1000;  // by reception time
    size_t MaxTechNumbers = 10000;
    // Bytes of the kept texts plus a fixed charge per record; the oldest records of the numbers
    // that were quiet longest go first.
    size_t MaxBytes = size_t(64) << 20;
};

// The received records per technological number (compared exactly), each list in data-time
// order. Entries stay when a terminal empties their list, so displays still list the instrument.
class TReceivedVarnoPassiveJSONs {
public:
    // What Add dropped to stay within the limits.
    struct TAddResult {
        size_t Dropped = 0;
        // Set at most once an hour while records are being dropped: time to journal it, with
        // the count dropped since the last report.
        bool ReportDrop = false;
        size_t DroppedSinceReport = 0;
    };

    TReceivedVarnoPassiveJSONs();
    ~TReceivedVarnoPassiveJSONs();

    // Adds Data under TechNumber at its place in data-time order. NowMs: reception, Unix ms.
    TAddResult Add(const std::string& techNumber, TVarnoPassiveJSONDeviceData data, int64_t nowMs);
    // The same with the data time (Unix seconds) already read from the record's JSON.
    TAddResult Add(const std::string& techNumber, TVarnoPassiveJSONDeviceData data, int64_t dataTime, int64_t nowMs);
    // Takes the list of TechNumber out (oldest first); only its newest record when KeepOnlyLast.
    std::vector<TVarnoPassiveJSONDeviceData> Take(const std::string& techNumber, bool keepOnlyLast);
    // The newest record of TechNumber without taking it; false when its list is empty or absent.
    bool PeekLast(const std::string& techNumber, TVarnoPassiveJSONDeviceData& data) const;
    // Every technological number with its newest record (an empty record for an empty list),
    // sorted by number.
    std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>> List() const;
    // A copy of every record of every number, taken under the store's lock (unordered).
    std::vector<TVarnoPassiveJSONDeviceData> Records() const;

    size_t TechNumberCount() const;
    size_t RecordCount(const std::string& techNumber) const;
    size_t TotalRecords() const;
    size_t TotalBytes() const;
    void Clear();

    TVarnoPassiveJSONStoreLimits Limits() const;
    void SetLimits(const TVarnoPassiveJSONStoreLimits& limits);

private:
    struct TEntry;
    using TQueue = std::list<TEntry*>;
    struct TStored {
        int64_t DataTime;  // ms
        int64_t ReceivedMs;
        TVarnoPassiveJSONDeviceData Data;
    };
    struct TEntry {
        const std::string* Key = nullptr;
        std::deque<TStored> Records;
        size_t Bytes = 0;
        int64_t NextAgeCheckMs = 0;
        int64_t LastReceivedMs = 0;
        TQueue::iterator AllPos;
        TQueue::iterator BusyPos;
        bool Busy = false;  // holds records, so it is in FBusy
    };

    static size_t Charge(const TStored& stored);
    void Touch(TEntry& entry);
    void MarkBusy(TEntry& entry);
    void MarkIdle(TEntry& entry);
    size_t PopOldest(TEntry& entry);
    size_t DropAged(TEntry& entry, int64_t nowMs);
    void EraseEntry(TEntry& entry);

    mutable std::mutex FLock;
    TVarnoPassiveJSONStoreLimits FLimits;
    std::unordered_map<std::string, TEntry> FEntries;
    TQueue FAll;   // every entry, the one that received last at the back
    TQueue FBusy;  // entries that hold records, in the same order
    size_t FBytes = 0;
    size_t FRecords = 0;
    int64_t FLastDropReportMs = 0;
    bool FDropReported = false;
    size_t FDroppedSinceReport = 0;
};

extern std::unique_ptr<TReceivedVarnoPassiveJSONs> GReceivedVarnoPassiveJSONs;

// --- Terminals ---------------------------------------------------------------------------------
class TCommunicationTerminalVarnoPassiveJSON
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoPassiveJSON, TCommunicationTerminal>,
      public ICommunicationTerminalVarnoPassiveJSON {
public:
    static const TCommunicationTerminalIdentity Identity;
    TCommunicationTerminalVarnoPassiveJSON() = default;

    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;

    std::string Description() const override;
    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;

    std::vector<TVarnoPassiveJSONDeviceData> Retrieve(int64_t period) override;
    bool Peek(int64_t period, TVarnoPassiveJSONDeviceData& record) override;

    std::string TechNumber = "10000000";
    bool KeepOnlyLastData = false;

    // The repeated record and until when (Unix ms); used by the device's thread only.
    int64_t CacheExpiry() const { return FCachedVarnoPassiveJSONDeviceData.first; }

private:
    void RefreshCache(const TVarnoPassiveJSONDeviceData& record, int64_t period, int64_t now);

    std::pair<int64_t, TVarnoPassiveJSONDeviceData> FCachedVarnoPassiveJSONDeviceData{0, {}};
};

class TVarnoPassiveJSONUDPServer;

// Holds one use of the receiver from creation to destruction.
class TCommunicationTerminalVarnoPassiveJSONUDP
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoPassiveJSONUDP,
                                           TCommunicationTerminalVarnoPassiveJSON> {
public:
    static const TCommunicationTerminalIdentity Identity;
    TCommunicationTerminalVarnoPassiveJSONUDP();
    ~TCommunicationTerminalVarnoPassiveJSONUDP() override;

    static TCommunicationTerminalSettingsFrameInfo CreateCommunicationTerminalSettingsFrame();

    std::string Description() const override;
    std::vector<TVarnoPassiveJSONDeviceData> Retrieve(int64_t period) override;

    // The receiver while it listens for this terminal; null otherwise.
    TVarnoPassiveJSONUDPServer* UDPServer() const { return FUDPServer; }

private:
    void AttachServer();

    std::mutex FServerLock;
    TVarnoPassiveJSONUDPServer* FUDPServer = nullptr;
    bool FActivated = false;  // whether this terminal holds one use of the receiver
};

// The class devices use; only its name differs.
class TCommunicationTerminalVarnoPassiveJSONWiFi
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoPassiveJSONWiFi,
                                           TCommunicationTerminalVarnoPassiveJSONUDP> {
public:
    static const TCommunicationTerminalIdentity Identity;
    static std::string CommunicationTerminalName();
};

// Registers the Wi-Fi class (the only one devices name), the English texts, and creates the
// store and the receiver; safe to call more than once.
void RegisterCommunicationTerminalVarnoPassiveJSONClasses();
// Stops the receiver and frees it and the store (program end).
void FreeVarnoPassiveJSONUnits();

}  // namespace varno
