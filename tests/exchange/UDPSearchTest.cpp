// The broadcast search runs only inside a network namespace of its own, never on the machine's
// real interfaces: a thread leaves the test's namespace (a namespace belongs to a thread on
// Linux), gets a loopback with two extra IPv4 networks, and runs the instrument and the search.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "exchange/ExchangeLockUnit.h"
#include "exchange/udp/VarnoUDPUnit.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/support/PrivateNetwork.h"

// POSIX leaves the declaration of environ to the program; posix_spawn gets it so that the child
// has the same environment.
extern char** environ;

namespace varno {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TBytes = std::vector<uint8_t>;

// Returns true only if the program started and ended with status 0. The arguments are taken by
// value because argv needs writable strings, and the loop goes by reference so that the pointers
// stay valid. posix_spawn does not search PATH, so the first argument must be a full path. The
// child inherits the network namespace of the calling thread.
bool RunProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs Body on a thread inside a new network namespace whose loopback also carries the given
// networks ("10.1.0.1/24"). Returns the reason when that cannot be set up.
std::optional<std::string> InNetworkNamespace(const std::vector<std::string>& networks, std::function<void()> body) {
    std::optional<std::string> problem;
    // A thread of its own is needed because unshare moves only the caller, and the test's main
    // thread must stay where it was. Threads and sockets that the body creates belong to the new
    // namespace too. The join before the return lets the caller read what the body stored without
    // a lock.
    std::thread thread([&] {
        // This commonly needs a privilege the test may not have. The reason is handed back so that
        // the caller can skip the test instead of failing it.
        if (::unshare(CLONE_NEWNET) != 0) {
            problem = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        if (!test::LoopbackUp()) {
            problem = "the namespace's loopback cannot be brought up";
            return;
        }
        const char* ip = ::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
        for (const std::string& network : networks)
            if (!RunProgram({ip, "addr", "add", network, "brd", "+", "dev", "lo"})) {
                problem = "cannot add " + network + " with " + ip;
                return;
            }
        body();
    });
    thread.join();
    return problem;
}

class UDPSearchTest : public testing::Test {
protected:
    // A search listens for its full wait even after answers have come, so the wait is shortened
    // for the tests and put back in TearDown.
    void SetUp() override { SetUDPSearchWait(300ms); }
    void TearDown() override {
        SetUDPSearchWait(3000ms);
        ::unlink(ExchangeLockFilePath("UDP_255.255.255.255:1337").c_str());
    }
};

// The body only collects values, and the checks follow after the thread has ended, so that a skip
// or a failed ASSERT leaves the test function itself.
TEST_F(UDPSearchTest, BroadcastsOnEveryNetworkAndCollectsEveryAnswer) {
    std::vector<TUDPSearchResult> results;
    std::vector<test::TNetRequest> requests;
    bool simStarted = false, waitedForLock = false;
    TClock::duration took{};
    const auto problem = InNetworkNamespace({"10.1.0.1/24", "10.2.0.1/24"}, [&] {
        test::TVarnoUDPSimulator sim("0.0.0.0", UDPInstrumentPort);
        // The literal is split because "\0" directly followed by digits would be read as one octal
        // escape. sizeof counts the closing NUL as well: 8 + 9 + 5 + 1 = 23 bytes. In the result
        // the inner NULs become blanks and the last one is gone.
        static const char kIdentification[] = "Meter-3\0" "12345678\0" "r1.02";
        sim.SetIdentification(std::string(kIdentification, sizeof kIdentification));
        if (!(simStarted = sim.Start())) return;
        // The search waits for the broadcast channel like any other exchange.
        std::optional<TExchangeLockGuard> held;
        // The guard is held by this thread while the search runs on another. No request may reach
        // the simulator during the 50 ms; after the reset the search goes ahead. The optional
        // allows the release before the join, without which the join would wait for good.
        held.emplace("UDP_255.255.255.255:1337");
        std::thread search([&] {
            const auto started = TClock::now();
            results = SearchUDPDevices(UDPInstrumentPort);
            took = TClock::now() - started;
        });
        std::this_thread::sleep_for(50ms);
        waitedForLock = sim.Requests().empty();
        held.reset();
        search.join();
        requests = sim.Requests();
    });
    if (problem) GTEST_SKIP() << *problem;
    ASSERT_TRUE(simStarted);
    EXPECT_TRUE(waitedForLock);
    EXPECT_GE(took, 300ms);

    // One identification request from each local network: loopback and the two others.
    std::set<std::string> senders;
    for (const auto& r : requests) {
        // The same eight-byte head as an identification over a direct connection: address 0,
        // length 0, command 0x8F.
        EXPECT_EQ(r.Bytes, (TBytes{0, 0, 0, 0, 0, 0, 0x8F, 0}));
        senders.insert(r.PeerIP);
    }
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(senders, (std::set<std::string>{"127.0.0.1", "10.1.0.1", "10.2.0.1"}));
    // The same instrument answers on every network and is listed once per answer.
    ASSERT_EQ(results.size(), 3u);
    std::set<std::string> addresses;
    for (const auto& r : results) {
        EXPECT_EQ(r.Identification, "Meter-3 12345678 r1.02");
        addresses.insert(r.Address);
    }
    // An answer carries the instrument's address in the network it was asked on. The simulator
    // runs on the same host, so these equal the senders' addresses.
    EXPECT_EQ(addresses, senders);
}

// An empty list would also result if the body never ran, so that is recorded separately. The lower
// limit shows that the search listens for the whole wait, the upper one that it then stops.
TEST_F(UDPSearchTest, NothingAnsweringFindsNothingAfterTheWait) {
    std::vector<TUDPSearchResult> results;
    TClock::duration took{};
    bool ran = false;
    const auto problem = InNetworkNamespace({"10.3.0.1/24"}, [&] {
        const auto started = TClock::now();
        results = SearchUDPDevices(UDPInstrumentPort);
        took = TClock::now() - started;
        ran = true;
    });
    if (problem) GTEST_SKIP() << *problem;
    ASSERT_TRUE(ran);
    EXPECT_TRUE(results.empty());
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
}

// No extra networks are given, so a search sends one request, over loopback, and two searches make
// two. That count proves that the peer did answer and that the lists are empty because the answers
// were rejected.
TEST_F(UDPSearchTest, RefusedAndShortAnswersAreSkipped) {
    std::vector<TUDPSearchResult> refusedResults, shortResults;
    size_t answered = 0;
    const auto problem = InNetworkNamespace({}, [&] {
        test::TVarnoUDPSimulator peer("0.0.0.0", UDPInstrumentPort);
        peer.SetIdentification(std::string("Meter\0", 6));
        if (!peer.Start()) return;
        peer.SetFault(test::TNetFault::Refuse);
        refusedResults = SearchUDPDevices(UDPInstrumentPort);
        peer.SetFault(test::TNetFault::ShortAnswer);  // three bytes
        shortResults = SearchUDPDevices(UDPInstrumentPort);
        // The search ends after its wait; on a loaded machine the peer may log the second request later.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (peer.Requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answered = peer.Requests().size();
    });
    if (problem) GTEST_SKIP() << *problem;
    EXPECT_EQ(answered, 2u);
    EXPECT_TRUE(refusedResults.empty());
    EXPECT_TRUE(shortResults.empty());
}

// The wait of 60 s is far beyond the limit of 30 s, so only the cancel can end the search in time.
// The answer received before it must still be in the list.
TEST_F(UDPSearchTest, ACancelEndsTheListeningAndKeepsTheAnswersSoFar) {
    SetUDPSearchWait(60s);
    std::vector<TUDPSearchResult> results;
    TClock::duration took{};
    bool simStarted = false;
    const auto problem = InNetworkNamespace({}, [&] {
        test::TVarnoUDPSimulator sim("0.0.0.0", UDPInstrumentPort);
        static const char kIdentification[] = "Meter-3\0" "12345678\0" "r1.02";
        sim.SetIdentification(std::string(kIdentification, sizeof kIdentification));
        if (!(simStarted = sim.Start())) return;
        // The user cancels once the first answer is in.
        std::atomic<size_t> answers{0};
        // The hook learns the number of answers after each one; false means that it is not enough
        // yet, which leaves the ending to the cancel function. It refers to a local variable and
        // is therefore removed before the body returns.
        SetUDPSearchEnough([&](size_t count) {
            answers = count;
            return false;
        });
        const auto started = TClock::now();
        results = SearchUDPDevices(UDPInstrumentPort, [&] { return answers.load() > 0; });
        took = TClock::now() - started;
        SetUDPSearchEnough({});
    });
    if (problem) GTEST_SKIP() << *problem;
    ASSERT_TRUE(simStarted);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Identification, "Meter-3 12345678 r1.02");
    EXPECT_LT(took, 30s);
}

TEST(UDPSearchBroadcast, SubnetBroadcastAddress) {
    auto broadcast = [](const char* address, const char* netmask) {
        in_addr a{}, m{};
        ::inet_pton(AF_INET, address, &a);
        ::inet_pton(AF_INET, netmask, &m);
        return IPv4ToString(SubnetBroadcastAddress(a, m));
    };
    EXPECT_EQ(broadcast("192.168.0.10", "255.255.255.0"), "192.168.0.255");
    EXPECT_EQ(broadcast("10.1.2.3", "255.0.0.0"), "10.255.255.255");
    EXPECT_EQ(broadcast("172.16.5.4", "255.255.240.0"), "172.16.15.255");
    EXPECT_EQ(broadcast("10.0.0.7", "255.255.255.255"), "10.0.0.7");
}

}  // namespace
}  // namespace varno
