// Failed web logins counted per client address, so that passwords cannot be guessed at speed:
// after a few failures an address waits before its next attempt is checked, longer after each
// further failure up to a cap. Other addresses are never held up by it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace varno {

class TLoginThrottle {
public:
    // Monotonic milliseconds; the tests pass their own.
    using TClock = std::function<int64_t()>;

    static constexpr int CFreeFailures = 5;
    static constexpr int64_t CFirstDelayMs = 1000;
    static constexpr int64_t CMaxDelayMs = 60000;
    // An address that made no failed attempt for this long starts afresh.
    static constexpr int64_t CForgetMs = 60 * 60 * 1000;
    // One journal entry per address within this time, however long the guessing goes on.
    static constexpr int64_t CJournalPeriodMs = 24 * 60 * 60 * 1000;
    static constexpr size_t CMaxAddresses = 10000;

    explicit TLoginThrottle(TClock clock);

    // How long the address must still wait before a login attempt of it is checked; 0: now.
    int64_t WaitMs(const std::string& address);
    // Counts a wrong password; true when the address is to be journalled now (the first time
    // it is held back in a period). Failures is the count so far.
    bool Failed(const std::string& address, int& failures);

private:
    struct TRecord {
        int Failures = 0;
        int64_t LastFailure = 0;
        int64_t AllowedFrom = 0;
        int64_t Journalled = INT64_MIN;
    };
    void Prune(int64_t now);

    TClock FClock;
    std::mutex FLock;
    std::unordered_map<std::string, TRecord> FRecords;
};

}  // namespace varno
