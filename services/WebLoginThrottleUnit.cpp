#include "services/WebLoginThrottleUnit.h"

#include <algorithm>

namespace varno {

TLoginThrottle::TLoginThrottle(TClock clock) : FClock(std::move(clock)) {}

namespace {
std::string KnownKey(const std::string& address, const std::string& name) { return name + '\n' + address; }
}  // namespace

void TLoginThrottle::Succeeded(const std::string& address, const std::string& name) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    Take(FKnown, KnownKey(address, name), now, CMaxAddresses).LastFailure = now;
}

TLoginThrottle::TRecord* TLoginThrottle::Find(TRecords& records, const std::string& key, int64_t now) {
    const auto it = records.find(key);
    if (it == records.end()) return nullptr;
    if (now - it->second.LastFailure >= CForgetMs) {
        records.erase(it);
        return nullptr;
    }
    return &it->second;
}

TLoginThrottle::TRecord& TLoginThrottle::Take(TRecords& records, const std::string& key, int64_t now, size_t limit) {
    if (TRecord* record = Find(records, key, now)) return *record;
    if (records.size() >= limit) Prune(records, now, limit);
    return records.emplace(key, TRecord{}).first->second;
}

int64_t TLoginThrottle::WaitMs(const std::string& address, const std::string& name) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    const TRecord* own = Find(FAddresses, address, now);
    int64_t allowedFrom = own ? own->AllowedFrom : 0;
    if (const TRecord* named = Find(FNames, name, now); named && !Find(FKnown, KnownKey(address, name), now))
        allowedFrom = std::max(allowedFrom, own ? named->AllowedFrom : named->CleanAllowedFrom);
    return std::max<int64_t>(0, allowedFrom - now);
}

bool TLoginThrottle::Failed(const std::string& address, const std::string& name, int& failures) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    const bool clean = Find(FAddresses, address, now) == nullptr;
    // A wrong password from where the name logged in before is guessing too.
    FKnown.erase(KnownKey(address, name));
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
    if (named.Failures < CNameFreeFailures) return false;
    (clean ? named.CleanAllowedFrom : named.AllowedFrom) = now + CNameDelayMs;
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
    std::erase_if(records, [&](const auto& item) { return now - item.second.LastFailure >= CForgetMs; });
    if (records.size() < limit) return;
    const auto oldest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.second.LastFailure < b.second.LastFailure;
    });
    records.erase(oldest);
}

}  // namespace varno
