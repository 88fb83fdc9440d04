// Remote devices in the pool of polling threads: they look for a thread by the host they read
// from, and only a device of the instrument or Modbus terminals on that host makes them share.
#include <gtest/gtest.h>

#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "tests/polling/PollingTestSupport.h"

namespace varno::test {
namespace {

std::shared_ptr<TCommunicationTerminal> RemoteTCP(const std::string& host) {
    auto terminal = std::make_shared<TCommunicationTerminalKivEthernet>();
    terminal->Host = host;
    return terminal;
}
std::shared_ptr<TCommunicationTerminal> RemoteMQTT(const std::string& host) {
    auto terminal = std::make_shared<TCommunicationTerminalKivMQTT>();
    terminal->Host = host;
    return terminal;
}

TEST(RemotePollingTest, RemoteDevicesJoinTheThreadOfAnInstrumentOnTheirHost) {
    // Declared first: the fixture's end stops the threads that read it, then resets the clock.
    TSharedClock clock{1'700'000'000'000};
    TPollingFixture f;
    SetClock(&clock);
    auto start = [&](std::shared_ptr<TCommunicationTerminal> terminal) {
        auto* device = f.NewDevice("D", 3'600'000);
        device->CommunicationTerminal = std::move(terminal);
        device->StartPolling();
        return device->DeviceCommunicationThread();
    };
    auto* udp = start(VarnoUDP("10.0.0.5"));
    auto* other = start(VarnoUDP("10.0.0.7"));
    ASSERT_NE(udp, other);
    EXPECT_EQ(start(RemoteTCP("10.0.0.5")), udp);
    EXPECT_EQ(start(RemoteMQTT("10.0.0.5")), udp);
    // Two remote devices of one host do not meet: only instrument hosts make a thread match.
    auto* firstRemote = start(RemoteTCP("10.0.0.9"));
    EXPECT_NE(firstRemote, udp);
    EXPECT_NE(firstRemote, other);
    EXPECT_EQ(GDeviceCommunicationThreads->size(), 3u);
    EXPECT_FALSE(firstRemote->HasDeviceWithHost("10.0.0.9"));
    EXPECT_EQ(udp->DevicesCount(), 3);
}

}  // namespace
}  // namespace varno::test
