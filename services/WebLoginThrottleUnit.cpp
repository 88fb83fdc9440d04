#include "services/WebLoginThrottleUnit.h"

#include <algorithm>

namespace varno {

TLoginThrottle::TLoginThrottle(TClock clock) : FClock(std::move(clock)) {}

int64_t TLoginThrottle::WaitMs(const std::string& address) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    const auto it = FRecords.find(address);
    if (it == FRecords.end()) return 0;
    if (now - it->second.LastFailure >= CForgetMs) {
        FRecords.erase(it);
        return 0;
    }
    return std::max<int64_t>(0, it->second.AllowedFrom - now);
}

bool TLoginThrottle::Failed(const std::string& address, int& failures) {
    const int64_t now = FClock();
    std::lock_guard lock(FLock);
    auto it = FRecords.find(address);
    if (it != FRecords.end() && now - it->second.LastFailure >= CForgetMs) {
        FRecords.erase(it);
        it = FRecords.end();
    }
    if (it == FRecords.end()) {
        if (FRecords.size() >= CMaxAddresses) Prune(now);
        it = FRecords.emplace(address, TRecord{}).first;
    }
    TRecord& record = it->second;
    failures = ++record.Failures;
    record.LastFailure = now;
    if (record.Failures < CFreeFailures) return false;
    // Doubles from the first delay on, without overflowing however long the guessing goes on.
    const int doublings = std::min(record.Failures - CFreeFailures, 30);
    record.AllowedFrom = now + std::min(CMaxDelayMs, CFirstDelayMs << doublings);
    if (record.Journalled != INT64_MIN && now - record.Journalled < CJournalPeriodMs) return false;
    record.Journalled = now;
    return true;
}

// Forgotten addresses go first; when every place is taken by a recent one, the address that
// failed longest ago gives way, so that the table cannot grow without end.
void TLoginThrottle::Prune(int64_t now) {
    std::erase_if(FRecords, [&](const auto& item) { return now - item.second.LastFailure >= CForgetMs; });
    if (FRecords.size() < CMaxAddresses) return;
    const auto oldest = std::min_element(FRecords.begin(), FRecords.end(), [](const auto& a, const auto& b) {
        return a.second.LastFailure < b.second.LastFailure;
    });
    FRecords.erase(oldest);
}

}  // namespace varno
