// Failed web logins counted per client address and per user name, so that passwords cannot be
// guessed at speed, from one address or from many. After a few failures an address waits before
// its next attempt is checked, longer after each further failure up to a cap. A name that failed
// often, from anywhere, has one attempt checked per short delay; addresses that never failed
// have a turn of their own, so that its owner with the right password waits seconds at most
// while others keep guessing from addresses that already failed.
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
    // A name's failures from every address before its attempts are spaced, and the space.
    static constexpr int CNameFreeFailures = 10;
    static constexpr int64_t CNameDelayMs = 2000;
    // An address or a name that made no failed attempt for this long starts afresh.
    static constexpr int64_t CForgetMs = 60 * 60 * 1000;
    // One journal entry per name within this time, however long the guessing goes on and from
    // however many addresses, and no more than CMaxJournalled entries in all.
    static constexpr int64_t CJournalPeriodMs = 24 * 60 * 60 * 1000;
    static constexpr int CMaxJournalled = 100;
    static constexpr size_t CMaxAddresses = 10000;
    static constexpr size_t CMaxNames = 10000;

    explicit TLoginThrottle(TClock clock);

    // How long an attempt of the address with the name must still wait before it is checked;
    // 0: now.
    int64_t WaitMs(const std::string& address, const std::string& name);
    // The name logged in from the address: that address is kept out of the name's hold-back (not
    // out of its own) for a while, so that guessing from ever new addresses cannot take every turn
    // of an owner who logs in from where he did before.
    void Succeeded(const std::string& address, const std::string& name);
    // Counts a wrong password; true when the name is to be journalled now (the first time it is
    // held back in a period). Failures is the name's count so far.
    bool Failed(const std::string& address, const std::string& name, int& failures);

private:
    struct TRecord {
        int Failures = 0;
        int64_t LastFailure = 0;
        int64_t AllowedFrom = 0;       // an address; a name's turn for addresses that failed
        int64_t CleanAllowedFrom = 0;  // a name's turn for addresses that never failed
        int64_t Journalled = INT64_MIN;
    };
    using TRecords = std::unordered_map<std::string, TRecord>;
    // The live record of Key, or null (a forgotten one is dropped).
    TRecord* Find(TRecords& records, const std::string& key, int64_t now);
    TRecord& Take(TRecords& records, const std::string& key, int64_t now, size_t limit);
    static void Prune(TRecords& records, int64_t now, size_t limit);

    TClock FClock;
    std::mutex FLock;
    TRecords FAddresses;
    TRecords FNames;
    // Name and address of a login that passed, its time in LastFailure (forgotten as failures are).
    TRecords FKnown;
    int64_t FJournalPeriodStart = INT64_MIN;
    int FJournalledInPeriod = 0;
};

}  // namespace varno
