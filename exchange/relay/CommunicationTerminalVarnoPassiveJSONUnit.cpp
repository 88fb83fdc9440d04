/*
 * Keeps the JSON records that instruments push in memory until a terminal polls them. Add files a
 * record under its number in data-time order and enforces the age, count and byte limits; a
 * terminal's Retrieve takes the records out, while Peek copies the newest. The map owns the
 * entries and two lists of pointers order them by last reception, so map, lists and running totals
 * must change together under FLock. Terminals also repeat a cached record for one period and hold
 * a counted use of the UDP receiver. Registration has to run before a terminal can find a store or
 * receiver.
 */
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"

#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"

namespace varno {

// Null until RegisterCommunicationTerminalVarnoPassiveJSONClasses creates it and again after
// FreeVarnoPassiveJSONUnits, so code that uses it has to test for null first.
std::unique_ptr<TReceivedVarnoPassiveJSONs> GReceivedVarnoPassiveJSONs;

// Parses without exceptions: text that is not JSON or not an object, or whose timestamp is
// missing, fractional or quoted, falls back to the reception time. The whole text is parsed on
// each call.
int64_t VarnoPassiveJSONDataTime(const TVarnoPassiveJSONDeviceData& data) {
    const nlohmann::json json = nlohmann::json::parse(data.JSON, nullptr, false);
    if (json.is_object()) {
        const auto it = json.find("timestamp");
        if (it != json.end() && it->is_number_integer()) {
            // Unsigned values are read as such because one above INT64_MAX would turn negative as
            // int64_t. The bound INT64_MAX / 1000 lets callers multiply by 1000 without overflow.
            if (it->is_number_unsigned()) return int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX / 1000));
            return std::clamp<int64_t>(it->get<int64_t>(), INT64_MIN / 1000, INT64_MAX / 1000);
        }
    }
    return data.Timestamp;
}

int CompareVarnoPassiveJSONDeviceData(const TVarnoPassiveJSONDeviceData& a, const TVarnoPassiveJSONDeviceData& b) {
    const int64_t ta = VarnoPassiveJSONDataTime(a);
    const int64_t tb = VarnoPassiveJSONDataTime(b);
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

// --- Store -------------------------------------------------------------------------------------

TReceivedVarnoPassiveJSONs::TReceivedVarnoPassiveJSONs() = default;
TReceivedVarnoPassiveJSONs::~TReceivedVarnoPassiveJSONs() = default;

// The cost of a record against MaxBytes. It must come out the same when the record enters and
// leaves, so a stored record's texts must not be changed or moved away before its charge is
// subtracted.
size_t TReceivedVarnoPassiveJSONs::Charge(const TStored& stored) {
    return sizeof(TStored) + 32 + stored.Data.JSON.size() + stored.Data.DeviceName.size() + stored.Data.IP.size();
}

// Splicing relinks the existing nodes, so AllPos and BusyPos stay valid and nothing is allocated.
// Both lists get the same move, which keeps their order equal.
void TReceivedVarnoPassiveJSONs::Touch(TEntry& entry) {
    FAll.splice(FAll.end(), FAll, entry.AllPos);
    if (entry.Busy) FBusy.splice(FBusy.end(), FBusy, entry.BusyPos);
}

// Appending at the back fits the shared order only because Add has just moved the same entry to
// the back of FAll.
void TReceivedVarnoPassiveJSONs::MarkBusy(TEntry& entry) {
    if (entry.Busy) return;
    entry.BusyPos = FBusy.insert(FBusy.end(), &entry);
    entry.Busy = true;
}

// The Busy flag guards BusyPos, which is invalid once its node is erased; a second call therefore
// does nothing.
void TReceivedVarnoPassiveJSONs::MarkIdle(TEntry& entry) {
    if (!entry.Busy) return;
    FBusy.erase(entry.BusyPos);
    entry.Busy = false;
}

// Drops the record with the smallest data time, which need not be the one received first. Returns
// the number dropped, 0 or 1; an empty entry is still taken off FBusy, so the byte-limit loop in
// Add cannot spin on it.
size_t TReceivedVarnoPassiveJSONs::PopOldest(TEntry& entry) {
    if (entry.Records.empty()) {
        MarkIdle(entry);
        return 0;
    }
    const size_t charge = Charge(entry.Records.front());
    entry.Records.pop_front();
    entry.Bytes -= charge;
    FBytes -= charge;
    --FRecords;
    if (entry.Records.empty()) MarkIdle(entry);
    return 1;
}

// Scans the whole list because it is ordered by data time while age counts from reception, so aged
// records can sit anywhere in it. With a limit of 24 h, a record received exactly 24 h ago stays
// and one a millisecond older goes.
size_t TReceivedVarnoPassiveJSONs::DropAged(TEntry& entry, int64_t nowMs) {
    const int64_t oldest = nowMs - FLimits.MaxRecordAgeMs;
    size_t dropped = 0;
    auto kept = std::remove_if(entry.Records.begin(), entry.Records.end(), [&](const TStored& s) {
        if (s.ReceivedMs >= oldest) return false;
        const size_t charge = Charge(s);
        entry.Bytes -= charge;
        FBytes -= charge;
        ++dropped;
        return true;
    });
    entry.Records.erase(kept, entry.Records.end());
    FRecords -= dropped;
    if (entry.Records.empty()) MarkIdle(entry);
    return dropped;
}

// Destroys the entry, so the caller's reference is dead afterwards. The list nodes go first, since
// their positions are stored in the entry.
void TReceivedVarnoPassiveJSONs::EraseEntry(TEntry& entry) {
    FBytes -= entry.Bytes;
    FRecords -= entry.Records.size();
    MarkIdle(entry);
    FAll.erase(entry.AllPos);
    // A copy, because entry.Key points at the key inside the map node that erase destroys.
    const std::string key = *entry.Key;
    FEntries.erase(key);
}

TReceivedVarnoPassiveJSONs::TAddResult TReceivedVarnoPassiveJSONs::Add(const std::string& techNumber,
                                                                     TVarnoPassiveJSONDeviceData data,
                                                                     int64_t nowMs) {
    // Read before data is moved from, and outside the lock, so that parsing does not hold up other
    // threads.
    const int64_t dataTime = VarnoPassiveJSONDataTime(data);
    return Add(techNumber, std::move(data), dataTime, nowMs);
}

// Aged records leave first, then room is made for a new number, then the record goes in, and only
// then are the count and byte limits applied. The new record can thus be dropped at once if its
// data time is the smallest in a full list.
TReceivedVarnoPassiveJSONs::TAddResult TReceivedVarnoPassiveJSONs::Add(const std::string& techNumber,
                                                                     TVarnoPassiveJSONDeviceData data,
                                                                     int64_t dataTime, int64_t nowMs) {
    std::lock_guard lock(FLock);
    TAddResult result;
    size_t dropped = 0;

    // Numbers that have been quiet for longer than the age limit hold only aged records.
    while (!FBusy.empty() && FBusy.front()->LastReceivedMs < nowMs - FLimits.MaxRecordAgeMs) {
        // FBusy runs from the quietest number to the latest, so the loop can end at the first one
        // that is recent enough. The entry itself stays in FEntries and FAll, now empty.
        TEntry& quiet = *FBusy.front();
        dropped += quiet.Records.size();
        FBytes -= quiet.Bytes;
        FRecords -= quiet.Records.size();
        quiet.Records.clear();
        quiet.Bytes = 0;
        MarkIdle(quiet);
    }

    auto it = FEntries.find(techNumber);
    if (it == FEntries.end()) {
        // A limit of 0 acts as 1, since the arriving number needs an entry. The number that
        // received longest ago is evicted with its records: with 10000 allowed and 10000 present,
        // one goes and 9999 remain before the insertion.
        const size_t maxNumbers = std::max<size_t>(FLimits.MaxTechNumbers, 1);
        while (FEntries.size() >= maxNumbers && !FAll.empty()) {
            TEntry& victim = *FAll.front();
            dropped += victim.Records.size();
            EraseEntry(victim);
        }
        // Key and the list pointers refer into the map node. An unordered_map keeps its nodes in
        // place when it rehashes, so they hold until the entry is erased.
        it = FEntries.emplace(techNumber, TEntry{}).first;
        it->second.Key = &it->first;
        it->second.AllPos = FAll.insert(FAll.end(), &it->second);
    }
    TEntry& entry = it->second;
    Touch(entry);
    entry.LastReceivedMs = nowMs;
    // DropAged walks the full list, so it runs at most once a second per number however fast the
    // instrument sends.
    if (nowMs >= entry.NextAgeCheckMs) {
        dropped += DropAged(entry, nowMs);
        entry.NextAgeCheckMs = nowMs + 1000;
    }

    // Seconds become milliseconds, saturating instead of overflowing: 1700000000 is stored as
    // 1700000000000, while anything above INT64_MAX / 1000 becomes INT64_MAX.
    TStored stored{dataTime > INT64_MAX / 1000 ? INT64_MAX : (dataTime < INT64_MIN / 1000 ? INT64_MIN : dataTime * 1000),
                   nowMs, std::move(data)};
    // Computed before the record is moved into the deque, as the move may leave its strings empty.
    const size_t charge = Charge(stored);
    // Instruments send in time order, so the place is nearly always the end.
    if (entry.Records.empty() || entry.Records.back().DataTime <= stored.DataTime) {
        entry.Records.push_back(std::move(stored));
    } else {
        // upper_bound puts a late record behind those of equal time, so equal times keep their
        // arrival order. With 10, 20, 20 and 30 in the list, another 20 goes in just before the
        // 30.
        auto pos = std::upper_bound(entry.Records.begin(), entry.Records.end(), stored.DataTime,
                                    [](int64_t t, const TStored& s) { return t < s.DataTime; });
        entry.Records.insert(pos, std::move(stored));
    }
    entry.Bytes += charge;
    FBytes += charge;
    ++FRecords;
    // Has to precede the limit loops: the byte loop finds records through FBusy, and PopOldest
    // marks the entry idle again if it runs empty.
    MarkBusy(entry);

    while (entry.Records.size() > FLimits.MaxRecordsPerTechNumber) dropped += PopOldest(entry);
    while (FBytes > FLimits.MaxBytes && !FBusy.empty()) dropped += PopOldest(*FBusy.front());

    result.Dropped = dropped;
    if (dropped > 0) {
        FDroppedSinceReport += dropped;
        // The first drop is reported at once, later ones are summed up. Drops of 1, 4 and 2
        // records at minutes 0, 10 and 61 give a report of 1, none, and a report of 6. A sum still
        // open waits for the next drop.
        if (!FDropReported || nowMs - FLastDropReportMs >= 3600000) {
            result.ReportDrop = true;
            result.DroppedSinceReport = FDroppedSinceReport;
            FDroppedSinceReport = 0;
            FDropReported = true;
            FLastDropReportMs = nowMs;
        }
    }
    return result;
}

// With keepOnlyLast the older records are discarded without counting as dropped. An unknown number
// gives an empty result and creates no entry.
std::vector<TVarnoPassiveJSONDeviceData> TReceivedVarnoPassiveJSONs::Take(const std::string& techNumber,
                                                                         bool keepOnlyLast) {
    std::vector<TVarnoPassiveJSONDeviceData> result;
    std::lock_guard lock(FLock);
    const auto it = FEntries.find(techNumber);
    if (it == FEntries.end()) return result;
    TEntry& entry = it->second;
    if (keepOnlyLast && entry.Records.size() > 1) {
        result.push_back(std::move(entry.Records.back().Data));
    } else {
        result.reserve(entry.Records.size());
        for (auto& stored : entry.Records) result.push_back(std::move(stored.Data));
    }
    // The totals are lowered by entry.Bytes and not by Charge, because the texts have already been
    // moved out and would count too little.
    FBytes -= entry.Bytes;
    FRecords -= entry.Records.size();
    entry.Records.clear();
    entry.Bytes = 0;
    MarkIdle(entry);
    return result;
}

// Copies under the lock, as the record may be taken or dropped once the lock is released. On
// false, data is left as it was.
bool TReceivedVarnoPassiveJSONs::PeekLast(const std::string& techNumber, TVarnoPassiveJSONDeviceData& data) const {
    std::lock_guard lock(FLock);
    const auto it = FEntries.find(techNumber);
    if (it == FEntries.end() || it->second.Records.empty()) return false;
    data = it->second.Records.back().Data;
    return true;
}

std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>> TReceivedVarnoPassiveJSONs::List() const {
    std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>> result;
    std::lock_guard lock(FLock);
    result.reserve(FEntries.size());
    for (const auto& [key, entry] : FEntries)
        result.emplace_back(key, entry.Records.empty() ? TVarnoPassiveJSONDeviceData{} : entry.Records.back().Data);
    // The map has no order of its own. The comparison is by characters, so "10" comes before "9".
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return result;
}

std::vector<TVarnoPassiveJSONDeviceData> TReceivedVarnoPassiveJSONs::Records() const {
    std::vector<TVarnoPassiveJSONDeviceData> result;
    std::lock_guard lock(FLock);
    result.reserve(FRecords);
    for (const auto& [key, entry] : FEntries)
        for (const TStored& stored : entry.Records) result.push_back(stored.Data);
    return result;
}

size_t TReceivedVarnoPassiveJSONs::TechNumberCount() const {
    std::lock_guard lock(FLock);
    return FEntries.size();
}

size_t TReceivedVarnoPassiveJSONs::RecordCount(const std::string& techNumber) const {
    std::lock_guard lock(FLock);
    const auto it = FEntries.find(techNumber);
    return it == FEntries.end() ? 0 : it->second.Records.size();
}

size_t TReceivedVarnoPassiveJSONs::TotalRecords() const {
    std::lock_guard lock(FLock);
    return FRecords;
}

size_t TReceivedVarnoPassiveJSONs::TotalBytes() const {
    std::lock_guard lock(FLock);
    return FBytes;
}

// Keeps the limits but forgets the report state, so the next drop is reported at once.
void TReceivedVarnoPassiveJSONs::Clear() {
    std::lock_guard lock(FLock);
    FBusy.clear();
    FAll.clear();
    FEntries.clear();
    FBytes = 0;
    FRecords = 0;
    FDroppedSinceReport = 0;
    FDropReported = false;
    FLastDropReportMs = 0;
}

TVarnoPassiveJSONStoreLimits TReceivedVarnoPassiveJSONs::Limits() const {
    std::lock_guard lock(FLock);
    return FLimits;
}

// Nothing is trimmed here: lower limits take effect in later calls of Add, and the record count of
// a number only when that number receives again.
void TReceivedVarnoPassiveJSONs::SetLimits(const TVarnoPassiveJSONStoreLimits& limits) {
    std::lock_guard lock(FLock);
    FLimits = limits;
}

// --- Base terminal -----------------------------------------------------------------------------

const TCommunicationTerminalIdentity TCommunicationTerminalVarnoPassiveJSON::Identity{
    "TCommunicationTerminalVarnoPassiveJSON"};

std::string TCommunicationTerminalVarnoPassiveJSON::Description() const {
    return Format("%s %s", TCommunicationTerminal::Description(), TechNumber);
}

void TCommunicationTerminalVarnoPassiveJSON::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Save(ini, section);
    ini.WriteString(section, "TechNumber", TechNumber);
    ini.WriteBool(section, "KeepOnlyLastData", KeepOnlyLastData);
}

void TCommunicationTerminalVarnoPassiveJSON::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Load(ini, section);
    // The current value serves as the default, so a missing key leaves the setting unchanged.
    TechNumber = ini.ReadString(section, "TechNumber", TechNumber);
    KeepOnlyLastData = ini.ReadBool(section, "KeepOnlyLastData", KeepOnlyLastData);
}

// Peek leaves its record in the store and so passes the same one on each poll. Without the test on
// the data time every such call would prolong the expiry.
void TCommunicationTerminalVarnoPassiveJSON::RefreshCache(const TVarnoPassiveJSONDeviceData& record, int64_t period,
                                                          int64_t now) {
    // Only a record newer than the moment the cache was last filled starts a new period.
    auto& [expiry, cached] = FCachedVarnoPassiveJSONDeviceData;
    // With a period of 60000 and a fill at 1000000 the expiry is 1060000, and the subtraction
    // gives back 1000000: a record of second 1000 is ignored, one of second 1001 refills. This
    // holds if the period is the same in both calls.
    if (VarnoPassiveJSONDataTime(record) * 1000 > expiry - period) {
        expiry = now + period;
        cached = record;
    }
}

// A missing store counts as an empty one. When the store has nothing, the cached record is
// returned alone until its expiry, so a poll between two pushes still gets data; after that the
// result is empty.
std::vector<TVarnoPassiveJSONDeviceData> TCommunicationTerminalVarnoPassiveJSON::Retrieve(int64_t period) {
    std::vector<TVarnoPassiveJSONDeviceData> result;
    if (GReceivedVarnoPassiveJSONs) result = GReceivedVarnoPassiveJSONs->Take(TechNumber, KeepOnlyLastData);
    const int64_t now = NowUnixMsWholeSecond();
    if (!result.empty()) {
        RefreshCache(result.back(), period, now);
    } else if (now < FCachedVarnoPassiveJSONDeviceData.first) {
        result.push_back(FCachedVarnoPassiveJSONDeviceData.second);
    }
    return result;
}

bool TCommunicationTerminalVarnoPassiveJSON::Peek(int64_t period, TVarnoPassiveJSONDeviceData& record) {
    record = {};
    const bool found = GReceivedVarnoPassiveJSONs && GReceivedVarnoPassiveJSONs->PeekLast(TechNumber, record);
    const int64_t now = NowUnixMsWholeSecond();
    if (found) {
        RefreshCache(record, period, now);
        return true;
    }
    // Filled in even when the result is false, then with an expired or empty record, so callers
    // have to go by the return value.
    record = FCachedVarnoPassiveJSONDeviceData.second;
    return now < FCachedVarnoPassiveJSONDeviceData.first;
}

// --- UDP and Wi-Fi terminals -------------------------------------------------------------------

TCommunicationTerminalVarnoPassiveJSONUDP::TCommunicationTerminalVarnoPassiveJSONUDP() {
    // A failed attach does not fail the construction; Retrieve tries again on later polls.
    std::lock_guard lock(FServerLock);
    AttachServer();
}

// Only a terminal that holds a use gives it back, otherwise it would take away another terminal's.
// The receiver may already be freed, hence the null test.
TCommunicationTerminalVarnoPassiveJSONUDP::~TCommunicationTerminalVarnoPassiveJSONUDP() {
    std::lock_guard lock(FServerLock);
    if (FActivated && GVarnoPassiveJSONUDPServer) GVarnoPassiveJSONUDPServer->Release();
    FActivated = false;
    FUDPServer = nullptr;
}

// The caller holds FServerLock, which guards FUDPServer and FActivated.
void TCommunicationTerminalVarnoPassiveJSONUDP::AttachServer() {
    TVarnoPassiveJSONUDPServer* server = GVarnoPassiveJSONUDPServer.get();
    if (!server) return;
    // The terminal holds at most one use, so that asking again never unbalances the count.
    if (FActivated) {
        if (server->Active()) {
            FUDPServer = server;
            return;
        }
        // A use without a listener is given back and taken anew, because Activate is what tries to
        // bind again.
        server->Release();
        FActivated = false;
    }
    // Activate also returns true when the receiving is left to the service, so Active decides
    // whether there is a receiver to point to. FActivated stays true then, and the use must still
    // be released.
    FActivated = server->Activate();
    FUDPServer = FActivated && server->Active() ? server : nullptr;
}

const TCommunicationTerminalIdentity TCommunicationTerminalVarnoPassiveJSONUDP::Identity{
    "TCommunicationTerminalVarnoPassiveJSONUDP", &_RSCommunicationTerminalNameVarnoPassiveJSONUDP};

TCommunicationTerminalSettingsFrameInfo TCommunicationTerminalVarnoPassiveJSONUDP::CreateCommunicationTerminalSettingsFrame() {
    return {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame", &TCommunicationTerminalVarnoPassiveJSONWiFi::Class()};
}

std::string TCommunicationTerminalVarnoPassiveJSONUDP::Description() const {
    const int port = GVarnoPassiveJSONUDPServer ? GVarnoPassiveJSONUDPServer->DefaultPort()
                                                : CVarnoPassiveJSONUDPServerDefaultPort;
    return Format("%s @ %d", TCommunicationTerminalVarnoPassiveJSON::Description(), port);
}

std::vector<TVarnoPassiveJSONDeviceData> TCommunicationTerminalVarnoPassiveJSONUDP::Retrieve(int64_t period) {
    {
        // The lock covers only the attach and is released before the store, which has its own
        // lock, is read. Trying on each poll while FUDPServer is null lets a terminal recover once
        // a busy port becomes free.
        std::lock_guard lock(FServerLock);
        if (!FUDPServer) AttachServer();
    }
    return TCommunicationTerminalVarnoPassiveJSON::Retrieve(period);
}

const TCommunicationTerminalIdentity TCommunicationTerminalVarnoPassiveJSONWiFi::Identity{
    "TCommunicationTerminalVarnoPassiveJSONWiFi"};

std::string TCommunicationTerminalVarnoPassiveJSONWiFi::CommunicationTerminalName() {
    return Format("%s (%s)", _RSCommunicationTerminalNameVarnoPassiveJSONWiFi(),
                  TCommunicationTerminalVarnoPassiveJSONUDP::CommunicationTerminalName());
}

// --- Registration ------------------------------------------------------------------------------

void RegisterCommunicationTerminalVarnoPassiveJSONClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCommunicationTerminalStrings();
        RegisterCommunicationTerminalClass(TCommunicationTerminalVarnoPassiveJSONWiFi::Class());
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSCommunicationTerminalNameVarnoPassiveJSONUDP, "UDP/IP"},
            {&_RSCommunicationTerminalNameVarnoPassiveJSONWiFi, "Wi-Fi"},
            {&_RSVarnoPassiveJSONBindError, "Cannot bind UDP port %d: %s"},
            {&_RSVarnoPassiveJSONNotObject, "The received JSON is not an object"},
            {&_RSVarnoPassiveJSONRepeatedErrors, "The error recurred %d more times within a minute, the last: %s"},
            {&_RSVarnoPassiveJSONRecordsDropped,
             "The store of received data is full, old records dropped: %d (kept: at most %d records and %d h "
             "per device, at most %d devices)"},
        });
    });
    // Outside the call_once, so a call after FreeVarnoPassiveJSONUnits creates both again, while
    // texts and class are registered once per process.
    if (!GReceivedVarnoPassiveJSONs) GReceivedVarnoPassiveJSONs = std::make_unique<TReceivedVarnoPassiveJSONs>();
    if (!GVarnoPassiveJSONUDPServer) GVarnoPassiveJSONUDPServer = std::make_unique<TVarnoPassiveJSONUDPServer>();
}

// The receiver goes first: its destructor waits for the listener thread, which writes to the
// store.
void FreeVarnoPassiveJSONUnits() {
    GVarnoPassiveJSONUDPServer.reset();
    GReceivedVarnoPassiveJSONs.reset();
}

}  // namespace varno
