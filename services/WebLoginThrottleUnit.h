// Failed web logins counted per client address and per user name, so that passwords cannot be
// guessed at speed, from one address or from many. After a few failures an address waits before
// its next attempt is checked, longer after each further failure up to a cap. A name that failed
// often, from anywhere, is checked at a bounded rate: addresses that failed before share one
// attempt per short delay, first come first served; addresses that never failed are each given a
// turn of their own, in the order they asked, at a slightly higher rate. Guessing from ever new
// addresses then takes turns in that queue as its owner does, so that he, from a new address
// with the right password, waits seconds, not for ever, while the guessers' new addresses come
// no faster than the turns. A guesser that fills the queue ahead from one network gives way to
// an address of a network that holds no turn: that one takes its last turn, so that the owner
// from elsewhere is never kept out by addresses that are fresh only in their last bits. A network
// (IPv4 /24, IPv6 /64) one of whose addresses failed on a name has no more turns of that name for
// as long as that failure is remembered: its new addresses ask as addresses that failed do. A
// guesser then needs a network that never failed for each turn it takes, and one that reuses its
// networks with ever new addresses soon leaves the turns to the owner. Where a name logged in
// before, it is not held back by its name.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varno {

class TLoginThrottle {
public:
    // Monotonic milliseconds; the tests pass their own.
    using TClock = std::function<int64_t()>;

    static constexpr int CFreeFailures = 5;
    static constexpr int64_t CFirstDelayMs = 1000;
    static constexpr int64_t CMaxDelayMs = 60000;
    // A name's failures from every address before its attempts are spaced, and the space between
    // the attempts of addresses that failed before.
    static constexpr int CNameFreeFailures = 10;
    static constexpr int64_t CNameDelayMs = 3000;
    // The space between the turns of addresses that never failed. Together with the delay above
    // a held-back name is checked no more often than once a second.
    static constexpr int64_t CCleanTurnMs = 1500;
    // No turn is given further ahead than this (the address asks again later), and one not taken
    // within this time after it came is lost; at most CMaxTurns are waiting in all.
    static constexpr int64_t CMaxTurnAheadMs = 30000;
    static constexpr int64_t CTurnKeptMs = 30000;
    static constexpr size_t CMaxTurns = 10000;
    // An address or a name that made no failed attempt for this long starts afresh.
    static constexpr int64_t CForgetMs = 60 * 60 * 1000;
    // One journal entry per name within this time, however long the guessing goes on and from
    // however many addresses, and no more than CMaxJournalled entries in all.
    static constexpr int64_t CJournalPeriodMs = 24 * 60 * 60 * 1000;
    static constexpr int CMaxJournalled = 100;
    // Also the bound of the networks remembered as having failed on a name.
    static constexpr size_t CMaxAddresses = 10000;
    static constexpr size_t CMaxNames = 10000;
    // The addresses a name logged in from, the most recent ones of each name, kept this long.
    static constexpr size_t CMaxKnownAddresses = 16;
    static constexpr int64_t CKnownForgetMs = 30LL * 24 * 60 * 60 * 1000;

    explicit TLoginThrottle(TClock clock);

    // An attempt of the address with the name comes: how long it must still wait before it is
    // checked; 0: now. An address that never failed, held back by its name, is given its turn
    // here, and is answered by the same turn when it asks again.
    int64_t WaitMs(const std::string& address, const std::string& name);
    // The name logged in from the address: that address is kept out of the name's hold-back (not
    // out of its own), so that guessing from ever new addresses cannot take every turn of an owner
    // who logs in from where he did before. Other names' logins never push it out.
    void Succeeded(const std::string& address, const std::string& name);
    // Counts a wrong password; true when the name is to be journalled now (the first time it is
    // held back in a period). Failures is the name's count so far.
    bool Failed(const std::string& address, const std::string& name, int& failures);

private:
    struct TRecord {
        int Failures = 0;
        int64_t LastFailure = 0;
        int64_t AllowedFrom = 0;     // an address; a name's turn for addresses that failed
        int64_t NextCleanTurn = 0;   // a name's next turn free for an address that never failed
        int64_t Journalled = INT64_MIN;
        std::unordered_map<std::string, int64_t> Turns;  // a name's turns given, by address
    };
    using TRecords = std::unordered_map<std::string, TRecord>;
    // A name's addresses of its logins, most recent last, with the time of each.
    struct TKnown {
        std::vector<std::pair<std::string, int64_t>> Addresses;
        int64_t Last = 0;
    };

    // The live record of Key, or null (a forgotten one is dropped).
    TRecord* Find(TRecords& records, const std::string& key, int64_t now);
    TRecord& Take(TRecords& records, const std::string& key, int64_t now, size_t limit);
    void Prune(TRecords& records, int64_t now, size_t limit);
    void Erase(TRecords& records, TRecords::iterator it);
    // The turn of an address that never failed, given now when it has none.
    int64_t CleanTurn(TRecord& named, const std::string& address, int64_t now);
    // An address of the network failed on the name, not longer ago than it is remembered.
    bool NetworkFailed(const std::string& address, const std::string& name, int64_t now);
    // When the queue is full ahead: the last turn of the network holding the most turns, taken
    // from it for the address, whose network holds none; false when no network holds two.
    bool TakeTurnOfCrowdedNetwork(TRecord& named, const std::string& address, int64_t& turn);
    void DropTurn(TRecord& named, const std::string& address);
    bool Known(const std::string& address, const std::string& name, int64_t now) const;

    TClock FClock;
    std::mutex FLock;
    TRecords FAddresses;
    TRecords FNames;
    TRecords FNetworks;  // by network and name: the networks that failed on each name
    size_t FTurnCount = 0;
    std::unordered_map<std::string, TKnown> FKnown;  // by name
    int64_t FJournalPeriodStart = INT64_MIN;
    int FJournalledInPeriod = 0;
};

}  // namespace varno
