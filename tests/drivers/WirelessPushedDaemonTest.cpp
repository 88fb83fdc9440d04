// The service process receiving pushed JSON from a DAFO-3 M 4-1 over UDP (sent with socat to
// 127.0.0.1:16445): the acknowledgement, the device built from the first datagram, and older
// datagrams stored at their own times. The fixed port is shared between runs through a lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/StringsUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "drivers/wireless/DeviceDAFO3M41Unit.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/drivers/WirelessTestSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Holds an exclusive lock on a file in /tmp for the scope (bounded wait): tests that need the
// service's fixed UDP port take turns.
class TPortTurn {
public:
    explicit TPortTurn(const char* path) {
        FFd = ::open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (FFd >= 0 && !(FHeld = ::flock(FFd, LOCK_EX | LOCK_NB) == 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
    }
    ~TPortTurn() {
        if (FFd >= 0) ::close(FFd);
    }
    bool Held() const { return FHeld; }

private:
    int FFd = -1;
    bool FHeld = false;
};

// Sends Datagram with socat and returns the reply ("" when none came within a second).
std::string SendDatagram(const std::string& datagram) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[1]);
        ::close(out[0]);
        ::execlp("socat", "socat", "-t", "1", "-", "UDP-DATAGRAM:127.0.0.1:16445", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    [[maybe_unused]] const ssize_t sent = ::write(in[1], datagram.data(), datagram.size());
    ::close(in[1]);
    std::string reply;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) reply.append(buffer, size_t(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return reply;
}

// Sends Datagrams back to back from one socket and returns the replies that came within 30 s:
// a burst that lands between two polls even on a loaded machine, where a socat each would not.
std::vector<std::string> SendBurst(const std::vector<std::string>& datagrams) {
    std::vector<std::string> replies;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return replies;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(16445);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::string& datagram : datagrams)
        [[maybe_unused]] const ssize_t sent =
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (replies.size() < datagrams.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) replies.emplace_back(buffer, size_t(n));
    }
    ::close(fd);
    return replies;
}

TEST_F(WirelessTest, ServiceTakesPushedDatagrams) {
    SetClock(nullptr);
    TPortTurn turn("/tmp/varno_test_udp_16445.lock");
    ASSERT_TRUE(turn.Held());
    {
        // Made here without the receiver, so that only the service listens.
        auto server = std::move(GVarnoPassiveJSONUDPServer);
        auto device = TDevice::Create<TDeviceDAFO3M41>();
        device->Name = "ДАФО-3 М 4-1";
        device->TechNumber = "12345678";
        device->PollPeriod = 3000;
        device->WriteStatistic = true;
        device->Autostart = true;
        device->Active = true;
        auto terminal = std::make_shared<TCommunicationTerminalVarnoPassiveJSONWiFi>();
        terminal->TechNumber = "12345678";
        device->CommunicationTerminal = terminal;
        TDevice::SaveDevice(*device);
        FClientFile = device->ConfigFile();
        FDatabase = device->DatabaseFile();
        device.reset();
        GVarnoPassiveJSONUDPServer = std::move(server);
    }
    TServiceProcess service(Folder.Path());
    service.Start();
    const std::string first =
        R"({"techNumber":"12345678","timestamp":0,"configs":0,"temperature":21.5,"errors":4,"battery":90,"signal":-61})";
    std::string reply;
    const int64_t before = NowUnixMs() / 1000 * 1000;
    for (int i = 0; i < 20 && reply.empty(); ++i) reply = SendDatagram(first);
    const int64_t after = NowUnixMs();
    EXPECT_EQ(reply.rfind(R"({"result":"ok","timestamp":)", 0), 0u) << reply;

    auto rowCount = [&] {
        try {
            TSQLiteConnection connection;
            connection.Open(FDatabase);
            TSQLiteStatement count(connection, "SELECT COUNT(*) FROM STATISTIC");
            return count.Step() ? count.ColumnInt64(0) : int64_t(0);
        } catch (const std::exception&) {
            return int64_t(0);
        }
    };
    auto waitRows = [&](int64_t rows) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (rowCount() < rows && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
        return rowCount();
    };
    ASSERT_EQ(waitRows(1), 1);
    // Three more at once, with the instrument's own times, before the next poll.
    const int64_t t = 1699990000;
    std::vector<std::string> burst;
    for (int i = 0; i < 3; ++i)
        burst.push_back(Format(R"({"techNumber":"12345678","timestamp":%d,"configs":0,"temperature":%d,)"
                               R"("humidity":40,"battery":80,"signal":-70})",
                               t + 60 * i, 10 + i));
    EXPECT_EQ(SendBurst(burst).size(), 3u);
    EXPECT_EQ(waitRows(4), 4);
    EXPECT_EQ(service.Stop(), 0);

    auto built = TDevice::LoadDevice(FClientFile);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(ParameterNames(*built), (std::vector<std::string>{"T@0", "H@4", "B@54", "S@-1"}));
    const auto rows = Stored(*built);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Time, LocalMs(t));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"10.0", "40.0", "80", "-70"}));
    EXPECT_EQ(rows[1].Time, LocalMs(t + 60));
    EXPECT_EQ(rows[1].Source, 1);
    EXPECT_EQ(rows[2].Time, LocalMs(t + 120));
    EXPECT_EQ(rows[2].Source, 0);
    EXPECT_EQ(rows[3].Source, 0);  // the first datagram, at its reception time
    EXPECT_GE(rows[3].Time, before);
    EXPECT_LE(rows[3].Time, after);
    EXPECT_EQ(rows[3].Values[0], "21.5");
    EXPECT_EQ(rows[3].Values[2], "90");
}

}  // namespace
}  // namespace varno::test
