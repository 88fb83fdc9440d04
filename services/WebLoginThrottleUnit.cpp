#include "services/WebLoginThrottleUnit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace varno {

namespace {

// What turns are shared out by: an IPv4 address's /24, an IPv6 address's /64 (an IPv4 one
// written as IPv6 is taken as IPv4); anything else as it is.
std::string AddressNetwork(const std::string& address) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 3);
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
    static const unsigned char CMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, CMapped, sizeof CMapped) == 0) return std::string(reinterpret_cast<char*>(bytes + 12), 3);
    return "6" + std::string(reinterpret_cast<char*>(bytes), 8);
}

// The key of a network's failures on a name; the network's length first, as it may hold any byte.
std::string NetworkKey(const std::string& address, const std::string& name) {
    const std::string network = AddressNetwork(address);
    return std::to_string(network.size()) + ':' + network + name;
}

}  // namespace

TLoginThrottle::TLoginThrottle(TClock clock) : FClock(std::move(clock)) {}

void TLoginThrottle::Succeeded(const std::string& address, const std::string& name) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    if (TRecord* named = Find(FNames, name, now)) DropTurn(*named, address);
    auto it = FKnown.find(name);
    if (it == FKnown.end()) {
        // Only names that logged in come here; should there be very many, the one that logged in
        // longest ago gives way.
        if (FKnown.size() >= CMaxNames) {
            FKnown.erase(std::min_element(FKnown.begin(), FKnown.end(), [](const auto& a, const auto& b) {
                return a.second.Last < b.second.Last;
            }));
        }
        it = FKnown.emplace(name, TKnown{}).first;
    }
    auto& addresses = it->second.Addresses;
    std::erase_if(addresses, [&](const auto& known) {
        return known.first == address || now - known.second >= CKnownForgetMs;
    });
    // The name's own oldest address gives way to its newest.
    if (addresses.size() >= CMaxKnownAddresses) addresses.erase(addresses.begin());
    addresses.emplace_back(address, now);
    it->second.Last = now;
}

bool TLoginThrottle::Known(const std::string& address, const std::string& name, int64_t now) const {
    const auto it = FKnown.find(name);
    if (it == FKnown.end()) return false;
    return std::any_of(it->second.Addresses.begin(), it->second.Addresses.end(), [&](const auto& known) {
        return known.first == address && now - known.second < CKnownForgetMs;
    });
}

TLoginThrottle::TRecord* TLoginThrottle::Find(TRecords& records, const std::string& key, int64_t now) {
    const auto it = records.find(key);
    if (it == records.end()) return nullptr;
    if (now - it->second.LastFailure >= CForgetMs) {
        Erase(records, it);
        return nullptr;
    }
    return &it->second;
}

TLoginThrottle::TRecord& TLoginThrottle::Take(TRecords& records, const std::string& key, int64_t now, size_t limit) {
    if (TRecord* record = Find(records, key, now)) return *record;
    if (records.size() >= limit) Prune(records, now, limit);
    return records.emplace(key, TRecord{}).first->second;
}

void TLoginThrottle::Erase(TRecords& records, TRecords::iterator it) {
    FTurnCount -= it->second.Turns.size();
    records.erase(it);
}

int64_t TLoginThrottle::CleanTurn(TRecord& named, const std::string& address, int64_t now) {
    std::erase_if(named.Turns, [&](const auto& turn) {
        const bool lost = now - turn.second >= CTurnKeptMs;
        FTurnCount -= lost;
        return lost;
    });
    if (const auto it = named.Turns.find(address); it != named.Turns.end()) return it->second;
    // In the order asked: however many new addresses guess, each waits for the turns given
    // before its own, and no longer.
    int64_t turn = std::max(named.NextCleanTurn, now);
    if (turn - now > CMaxTurnAheadMs || FTurnCount >= CMaxTurns) {
        // Full ahead: the address may still take a crowded network's last turn.
        TakeTurnOfCrowdedNetwork(named, address, turn);
        return turn;
    }
    named.Turns.emplace(address, turn);
    ++FTurnCount;
    named.NextCleanTurn = turn + CCleanTurnMs;
    return turn;
}

bool TLoginThrottle::TakeTurnOfCrowdedNetwork(TRecord& named, const std::string& address, int64_t& turn) {
    const std::string network = AddressNetwork(address);
    std::unordered_map<std::string, size_t> held;
    for (const auto& given : named.Turns) ++held[AddressNetwork(given.first)];
    if (held.count(network) != 0) return false;
    const auto crowded = std::max_element(held.begin(), held.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    if (crowded == held.end() || crowded->second < 2) return false;
    // Its last turn: the one its own addresses would have waited for longest.
    auto last = named.Turns.end();
    for (auto it = named.Turns.begin(); it != named.Turns.end(); ++it)
        if (AddressNetwork(it->first) == crowded->first && (last == named.Turns.end() || it->second > last->second))
            last = it;
    turn = last->second;
    named.Turns.erase(last);
    named.Turns.emplace(address, turn);
    return true;
}

bool TLoginThrottle::NetworkFailed(const std::string& address, const std::string& name, int64_t now) {
    return Find(FNetworks, NetworkKey(address, name), now) != nullptr;
}

void TLoginThrottle::DropTurn(TRecord& named, const std::string& address) {
    FTurnCount -= named.Turns.erase(address);
}

int64_t TLoginThrottle::WaitMs(const std::string& address, const std::string& name) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    const TRecord* own = Find(FAddresses, address, now);
    int64_t allowedFrom = own ? own->AllowedFrom : 0;
    if (TRecord* named = Find(FNames, name, now);
        named && named->Failures >= CNameFreeFailures && !Known(address, name, now)) {
        // A new address of a network that failed on the name asks as the addresses that failed,
        // unless it was given its turn before the failure.
        const bool failedBefore =
            own || (named->Turns.count(address) == 0 && NetworkFailed(address, name, now));
        allowedFrom = std::max(allowedFrom, failedBefore ? named->AllowedFrom : CleanTurn(*named, address, now));
    }
    return std::max<int64_t>(0, allowedFrom - now);
}

bool TLoginThrottle::Failed(const std::string& address, const std::string& name, int& failures) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    const bool clean = Find(FAddresses, address, now) == nullptr;
    const bool networkFailed = NetworkFailed(address, name, now);
    // A wrong password from where the name logged in before is guessing too.
    if (const auto known = FKnown.find(name); known != FKnown.end())
        std::erase_if(known->second.Addresses, [&](const auto& item) { return item.first == address; });
    TRecord& own = Take(FAddresses, address, now, CMaxAddresses);
    ++own.Failures;
    own.LastFailure = now;
    if (own.Failures >= CFreeFailures) {
        // Doubles from the first delay on, without overflowing however long the guessing goes on.
        const int doublings = std::min(own.Failures - CFreeFailures, 30);
        own.AllowedFrom = now + std::min(CMaxDelayMs, CFirstDelayMs << doublings);
    }
    TRecord& named = Take(FNames, name, now, CMaxNames);
    failures = ++named.Failures;
    named.LastFailure = now;
    // An address that never failed took the turn it was given; one checked without a turn (the
    // name was not held back yet, or it came at the same time) takes the next, and, from a network
    // that failed on the name, the next of the addresses that failed as well.
    const bool hadTurn = clean && named.Turns.count(address) != 0;
    if (clean) DropTurn(named, address);
    TRecord& network = Take(FNetworks, NetworkKey(address, name), now, CMaxAddresses);
    ++network.Failures;
    network.LastFailure = now;
    if (named.Failures < CNameFreeFailures) return false;
    if (!clean || (!hadTurn && networkFailed)) named.AllowedFrom = now + CNameDelayMs;
    if (clean && !hadTurn) named.NextCleanTurn = std::max(named.NextCleanTurn, now + CCleanTurnMs);
    if (named.Journalled != INT64_MIN && now - named.Journalled < CJournalPeriodMs) return false;
    // However many names are tried, the journal takes a bounded number of these a period.
    if (FJournalPeriodStart == INT64_MIN || now - FJournalPeriodStart >= CJournalPeriodMs) {
        FJournalPeriodStart = now;
        FJournalledInPeriod = 0;
    }
    if (FJournalledInPeriod >= CMaxJournalled) return false;
    ++FJournalledInPeriod;
    named.Journalled = now;
    return true;
}

// Forgotten records go first; when every place is taken by a recent one, the one that failed
// longest ago gives way, so that the table cannot grow without end.
void TLoginThrottle::Prune(TRecords& records, int64_t now, size_t limit) {
    for (auto it = records.begin(); it != records.end();) {
        if (now - it->second.LastFailure >= CForgetMs) {
            const auto next = std::next(it);
            Erase(records, it);
            it = next;
        } else {
            ++it;
        }
    }
    if (records.size() < limit) return;
    const auto oldest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.second.LastFailure < b.second.LastFailure;
    });
    Erase(records, oldest);
}

}  // namespace varno
