// The TCP JSON server: every request and error line, access rules, settings file, and the
// server on real loopback sockets with its limits against misbehaving peers.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"
#include "exchange/udp/SocketUnit.h"
#include "model/DeviceJSONUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/support/Threads.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Runs Work on another thread while this (main) thread serves the main-thread queue, as the
// service's loop does; fails the test when it takes longer than 20 s.
template <typename F>
auto Pumped(F work) {
    auto future = std::async(std::launch::async, work);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (future.wait_for(0ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the exchange did not end within 20 s";
            break;
        }
        TThread::CheckSynchronize(5);
    }
    return future.get();
}

class TTestClient {
public:
    explicit TTestClient(uint16_t port) {
        sockaddr_in peer{};
        if (ResolveIPv4("127.0.0.1", port, peer)) FSocket = ConnectTCP(peer, 2000ms);
    }
    // From Source, another loopback address (a peer of its own to the server); a small receive
    // buffer makes an answer that is not read soon fill what the kernel holds for it.
    TTestClient(uint16_t port, const char* source, int receiveBuffer = 0) {
        TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (receiveBuffer > 0)
            ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        sockaddr_in peer{};
        if (!ResolveIPv4(source, 0, local) || !ResolveIPv4("127.0.0.1", port, peer) ||
            ::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
            return;
        FSocket = std::move(socket);
    }
    bool Connected() const { return FSocket.Valid(); }
    bool Send(const std::string& bytes) {
        return SendAll(FSocket, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 5000ms);
    }
    // One line with its CR LF; false when none arrives in time or the peer closed.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const size_t end = FBuffer.find("\r\n"); end != std::string::npos) {
                line = FBuffer.substr(0, end + 2);
                FBuffer.erase(0, end + 2);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            uint8_t chunk[65536];
            const long n = ReceiveSome(FSocket, chunk, sizeof chunk, left);
            if (n < 0) return false;
            FBuffer.append(reinterpret_cast<const char*>(chunk), size_t(n));
        }
    }
    // Takes at most Bytes of what has arrived, waiting a little for them; false once the peer
    // has closed.
    bool TakeSome(size_t bytes) {
        std::string chunk(bytes, '\0');
        const long n = ReceiveSome(FSocket, reinterpret_cast<uint8_t*>(chunk.data()), bytes, 10ms);
        if (n < 0) return false;
        FBuffer.append(chunk.data(), size_t(n));
        return true;
    }
    // Reads whole lines until the peer closes; false when it does not close within the time. A
    // last piece without its line end stays unread.
    bool ReadToEnd(std::vector<std::string>& lines, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (size_t end; (end = FBuffer.find("\r\n")) != std::string::npos;) {
                lines.push_back(FBuffer.substr(0, end + 2));
                FBuffer.erase(0, end + 2);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            uint8_t chunk[65536];
            const long n = ReceiveSome(FSocket, chunk, sizeof chunk, left);
            if (n < 0) return true;
            FBuffer.append(reinterpret_cast<const char*>(chunk), size_t(n));
        }
    }
    // True when the server closes the connection within the time.
    bool WaitClosed(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            uint8_t chunk[65536];
            const long n = ReceiveSome(FSocket, chunk, sizeof chunk, 100ms);
            if (n < 0) return true;
        }
        return false;
    }

private:
    TSocket FSocket;
    std::string FBuffer;
};

const char* const CDevice1 = "{11111111-0000-4000-8000-000000000001}";
const char* const CDevice2 = "{22222222-0000-4000-8000-000000000002}";
const char* const CDevice3 = "{33333333-0000-4000-8000-000000000003}";
const char* const CWindowA = "{AAAAAAAA-0000-4000-8000-00000000000A}";
const char* const CWindowB = "{BBBBBBBB-0000-4000-8000-00000000000B}";

class TCPServerTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        FDevice1 = AddDevice(CDevice1, "Первый", "00000001");
        FDevice2 = AddDevice(CDevice2, "Второй", "00000002");
        FDevice3 = AddDevice(CDevice3, "Третий", "00000003");
        FDevice3->Active = false;
        for (auto* device : {FDevice1, FDevice2, FDevice3}) {
            auto* channel = device->AddChannel("Канал");
            device->AddDouble(channel, "Температура", 1);
            device->AddInteger(channel, "Счёт");
        }
        FWindowA = AddWindow("Цех А");
        FWindowA->SetGUID(StringToGUID(CWindowA));
        FWindowB = AddWindow("Цех Б");
        FWindowB->SetGUID(StringToGUID(CWindowB));
        FWindowA->Attach(FDevice1);
        FWindowA->Attach(FDevice2);
        FWindowB->Attach(FDevice3);
        FWindowB->Attach(FDevice1);
        FServer = std::make_unique<TTCPServer>(0, "127.0.0.1");
    }
    void TearDown() override {
        FServer.reset();
        TServicesTest::TearDown();
    }

    std::vector<std::string> Ask(const std::string& request) { return FServer->ProceedJSONRequest(request); }
    std::string AskOne(const std::string& request) {
        const auto answer = Ask(request);
        return answer.size() == 1 ? answer[0] : "<" + std::to_string(answer.size()) + " lines>";
    }
    static std::string Error(const std::string& message) {
        return "{\"success\":false,\"error\":\"" + message + "\"}";
    }
    static std::string Success(const std::string& data) { return "{\"success\":true,\"data\":" + data + "}"; }

    void Listen() {
        FServer->ShouldBeActive = true;
        FServer->Activate();
        ASSERT_TRUE(FServer->Active());
    }

    TServedDevice* FDevice1 = nullptr;
    TServedDevice* FDevice2 = nullptr;
    TServedDevice* FDevice3 = nullptr;
    TDevicesTreeFrame* FWindowA = nullptr;
    TDevicesTreeFrame* FWindowB = nullptr;
    std::unique_ptr<TTCPServer> FServer;
};

// --- Requests ---------------------------------------------------------------------------------

TEST_F(TCPServerTest, PingInAnyCaseAnswersTheVersionWithATrailingPoint) {
    const std::string expected =
        Success(Format("{\"kivVersion\":\"%d.%d.%d.%s\"}", GMajorVersion, GMinorVersion, GMicroVersion, GLiteralVersion));
    EXPECT_EQ(AskOne("{\"request\":\"ping\"}"), expected);
    EXPECT_EQ(AskOne(" {\"request\":\"PiNg\",\"other\":1} "), expected);
    EXPECT_EQ(GLiteralVersion, "");
    EXPECT_EQ(expected.substr(expected.size() - 4), ".\"}}");
}

struct TErrorCase {
    const char* Name;
    const char* Request;
    const char* English;
};
void PrintTo(const TErrorCase& c, std::ostream* os) { *os << c.Name; }

class TCPServerErrorTest : public TCPServerTest, public ::testing::WithParamInterface<TErrorCase> {};

TEST_P(TCPServerErrorTest, AnswersTheSingleErrorLine) {
    UseEnglish();
    FServer->AllowedDevices = {StringToGUID(CDevice1)};
    EXPECT_EQ(AskOne(GetParam().Request), Error(GetParam().English));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TCPServerErrorTest,
    ::testing::Values(
        TErrorCase{"EmptyLine", "", "Invalid JSON!"}, TErrorCase{"BrokenJSON", "{\"request\":", "Invalid JSON!"},
        TErrorCase{"TrailingGarbage", "{\"request\":\"ping\"} x", "Invalid JSON!"},
        TErrorCase{"NotAnObject", "[\"ping\"]", "Invalid class typecast"},
        TErrorCase{"NoRequestKey", "{\"Request\":\"ping\"}", "Invalid or missing key request!"},
        TErrorCase{"RequestIsAnObject", "{\"request\":{}}", "Invalid or missing key request!"},
        TErrorCase{"UnknownRequest", "{\"request\":\"reboot\"}", "Unknown request!"},
        TErrorCase{"NumericRequest", "{\"request\":5}", "Unknown request!"},
        TErrorCase{"DataWithoutDevice", "{\"request\":\"data\"}", "Invalid or missing key device!"},
        TErrorCase{"UnknownDevice", "{\"request\":\"data\",\"device\":\"99999999\"}", "Device not found!"},
        TErrorCase{"NumberIsCaseSensitiveText", "{\"request\":\"data\",\"device\":1}", "Device not found!"},
        TErrorCase{"ForbiddenDevice", "{\"request\":\"data\",\"device\":\"00000002\"}", "Device access not allowed!"},
        TErrorCase{"UnknownDataType", "{\"request\":\"data\",\"device\":\"00000001\",\"type\":\"xml\"}",
                   "Invalid requested data type!"},
        TErrorCase{"ArchiveWithoutEnd", "{\"request\":\"archive\",\"device\":\"00000001\",\"start\":0}",
                   "Invalid or missing key datetime period!"},
        TErrorCase{"ArchiveWithoutStart", "{\"request\":\"archive\",\"device\":\"00000001\",\"end\":0}",
                   "Invalid or missing key datetime period!"},
        TErrorCase{"ArchiveUnknownDeviceFirst", "{\"request\":\"archive\",\"device\":\"7\"}", "Device not found!"},
        TErrorCase{"ArchiveStartNotANumber",
                   "{\"request\":\"archive\",\"device\":\"00000001\",\"start\":\"abc\",\"end\":1}",
                   "'abc' is not a valid integer value"},
        TErrorCase{"ArchiveStartFraction",
                   "{\"request\":\"archive\",\"device\":\"00000001\",\"start\":1.5,\"end\":1}",
                   "'1.5' is not a valid integer value"},
        // The device has no open database.
        TErrorCase{"ArchiveQueryFails", "{\"request\":\"archive\",\"device\":\"00000001\",\"start\":0,\"end\":1}",
                   "Error quering data from database!"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Nesting is bounded as the datagram receiver bounds it: 32 levels are parsed, deeper lines are
// refused before parsing, however long.
TEST_F(TCPServerTest, NestingBeyondThirtyTwoLevelsIsRefused) {
    UseEnglish();
    const std::string ping = AskOne("{\"request\":\"ping\"}");
    const auto nested = [](int arrays) {
        return "{\"request\":\"ping\",\"x\":" + std::string(size_t(arrays), '[') + std::string(size_t(arrays), ']') + "}";
    };
    EXPECT_EQ(AskOne(nested(31)), ping);
    EXPECT_EQ(AskOne(nested(32)), Error("Invalid JSON!"));
    // Brackets inside strings do not count.
    EXPECT_EQ(AskOne("{\"request\":\"ping\",\"x\":\"" + std::string(100, '[') + "\"}"), ping);
    const size_t depth = TTCPServer::CMaxLineLength / 2;
    EXPECT_EQ(AskOne(std::string(depth, '[') + std::string(depth, ']')), Error("Invalid JSON!"));
    EXPECT_EQ(AskOne("{\"a\":" + std::string(depth, '[')), Error("Invalid JSON!"));
}

// Under a flood of connections the server never runs more than its 64 connection threads, and
// a fresh PING is still answered.
TEST_F(TCPServerTest, AConnectFloodStaysWithinTheConnectionCap) {
    Listen();
    const std::string ping = AskOne("{\"request\":\"ping\"}") + "\r\n";
    const int before = ThreadCount();
    std::atomic<bool> stop{false};
    std::atomic<int> largest{before};
    std::thread sampler([&] {
        for (int i = 0; i < 20000 && !stop; ++i) {
            largest = std::max(largest.load(), ThreadCount());
            std::this_thread::sleep_for(100us);
        }
    });
    std::vector<std::unique_ptr<TTestClient>> crowd;
    for (int i = 0; i < 400; ++i) {
        crowd.push_back(std::make_unique<TTestClient>(FServer->Port()));
        if (i % 50 == 49) {
            // Served after the connections queued before it, each making room: a busy machine
            // may take long, the answer must still come.
            TTestClient client(FServer->Port());
            std::string line;
            EXPECT_TRUE(client.Send("{\"request\":\"ping\"}\n") && client.ReadLine(line, 60s) && line == ping) << i;
        }
    }
    stop = true;
    sampler.join();
    // The sampler besides the 64, and a joined connection thread that the kernel is still ending
    // (its joiner is woken before the kernel is through with it).
    EXPECT_LE(largest.load() - before, TTCPServer::CMaxConnections + 2);
    crowd.clear();
}

TEST_F(TCPServerTest, ErrorsCarryTheTextOfTheLanguageInForce) {
    EXPECT_EQ(AskOne(""), Error("Некорректный JSON!"));
    EXPECT_EQ(AskOne("{}"), Error("Некорректное или отсутствующее значение поля request!"));
    EXPECT_EQ(AskOne("{\"request\":\"data\",\"device\":\"00000002\"}"), Error("Доступ к прибору запрещён!"));
}

TEST_F(TCPServerTest, APeersTextInAnErrorCannotBreakTheLine) {
    FServer->FullAccess = true;
    const std::string answer = AskOne("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":\"\\\"}\",\"end\":1}");
    EXPECT_EQ(answer, Error("'\\\"}' is not a valid integer value"));
}

TEST_F(TCPServerTest, DataGivesTheDocumentOfTheRequestedType) {
    FServer->FullAccess = true;
    FDevice1->Poll(5000);
    EXPECT_EQ(AskOne("{\"request\":\"data\",\"device\":\"00000001\"}"), Success(FullJSON(*FDevice1)));
    EXPECT_EQ(AskOne("{\"request\":\"DATA\",\"device\":\"00000001\",\"type\":\"Full\"}"), Success(FullJSON(*FDevice1)));
    EXPECT_EQ(AskOne("{\"request\":\"data\",\"device\":\"00000001\",\"type\":\"values\"}"),
              Success(ValuesJSON(*FDevice1)));
    EXPECT_EQ(AskOne("{\"request\":\"data\",\"device\":\"00000001\",\"type\":\"STRUCTURE\"}"),
              Success(StructureJSON(*FDevice1)));
}

TEST_F(TCPServerTest, ADeviceAllowedByItsOwnGUIDNeedsNoMainThread) {
    FServer->AllowedDevices = {StringToGUID(CDevice2)};
    // Nobody serves the main-thread queue here: a hand-off would never end.
    auto answer = std::async(std::launch::async, [&] { return AskOne("{\"request\":\"data\",\"device\":\"00000002\"}"); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), Success(FullJSON(*FDevice2)));
}

TEST_F(TCPServerTest, AWindowAllowsTheDevicesItHoldsFirst) {
    // Device 1 sits in A and then B; the first window that holds it decides.
    FServer->AllowedDevicesTrees = {StringToGUID(CWindowB)};
    EXPECT_EQ(Pumped([&] { return AskOne("{\"request\":\"data\",\"device\":\"00000003\",\"type\":\"values\"}"); }),
              Success(ValuesJSON(*FDevice3)));
    EXPECT_EQ(Pumped([&] { return AskOne("{\"request\":\"data\",\"device\":\"00000001\"}"); }),
              Error("Доступ к прибору запрещён!"));
    FServer->AllowedDevicesTrees = {StringToGUID(CWindowA)};
    EXPECT_EQ(Pumped([&] { return AskOne("{\"request\":\"data\",\"device\":\"00000001\",\"type\":\"values\"}"); }),
              Success(ValuesJSON(*FDevice1)));
}

TEST_F(TCPServerTest, ListWithoutAccessIsAnEmptyArray) {
    EXPECT_EQ(Pumped([&] { return AskOne("{\"request\":\"list\"}"); }), Success("[]"));
}

TEST_F(TCPServerTest, ListNamesTheReadableDevicesOfEveryWindow) {
    FServer->AllowedDevicesTrees = {StringToGUID(CWindowB)};
    FServer->AllowedDevices = {StringToGUID(CDevice1)};
    EXPECT_EQ(Pumped([&] { return AskOne("{\"request\":\"LIST\"}"); }),
              Success("[{\"devices\":[{\"name\":\"Первый\",\"techNumber\":\"00000001\"}],\"caption\":\"Цех А\","
                      "\"guid\":\"{AAAAAAAA-0000-4000-8000-00000000000A}\"},"
                      "{\"devices\":[{\"name\":\"Третий\",\"techNumber\":\"00000003\",\"inactive\":true},"
                      "{\"name\":\"Первый\",\"techNumber\":\"00000001\"}],\"caption\":\"Цех Б\","
                      "\"guid\":\"{BBBBBBBB-0000-4000-8000-00000000000B}\"}]"));
}

class TCPServerArchiveTest : public TCPServerTest {
protected:
    void SetUp() override {
        TCPServerTest::SetUp();
        FServer->FullAccess = true;
        FDevice1->InitializeDatabase();
        auto* temperature = FDevice1->Channels[0]->Parameters[0].get();
        auto* counter = FDevice1->Channels[0]->Parameters[1].get();
        for (int64_t t : {3000, 1000, 2000, 9000})
            FDevice1->Store().WriteToDatabaseDownload(
                t,
                {{temperature->MeasureFieldName(), std::to_string(t / 1000) + ".34"},
                 {counter->MeasureFieldName(), std::to_string(t)}},
                1);
        FTemperatureId = std::to_string(temperature->GUID().D1);
        FCounterId = std::to_string(counter->GUID().D1);
    }
    std::string Row(int64_t t) const {
        return Success("{\"timestamp\":" + std::to_string(t) + ",\"parameters\":[{\"id\":" + FTemperatureId +
                       ",\"value\":\"" + std::to_string(t / 1000) + ".3\"},{\"id\":" + FCounterId +
                       ",\"value\":" + std::to_string(t) + "}]}");
    }
    std::string FTemperatureId;
    std::string FCounterId;
};

TEST_F(TCPServerArchiveTest, GivesTheHeaderThenTheRowsInAscendingTime) {
    const std::string header = Success("{\"id\":286331153,\"rows\":3}");
    EXPECT_EQ(Ask("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":1000,\"end\":3000}"),
              (std::vector<std::string>{header, Row(1000), Row(2000), Row(3000)}));
    // Numbers as text are read too; both bounds are included.
    EXPECT_EQ(Ask("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":\"9000\",\"end\":9000}"),
              (std::vector<std::string>{Success("{\"id\":286331153,\"rows\":1}"), Row(9000)}));
}

TEST_F(TCPServerArchiveTest, AnEmptyPeriodAnswersTheHeaderAlone) {
    EXPECT_EQ(Ask("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":4000,\"end\":8000}"),
              (std::vector<std::string>{Success("{\"id\":286331153,\"rows\":0}")}));
}

TEST_F(TCPServerArchiveTest, RowsTravelOverTheWireAfterTheHeader) {
    Listen();
    TTestClient client(FServer->Port());
    ASSERT_TRUE(client.Send("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":0,\"end\":10000}\r\n"));
    std::vector<std::string> lines(5);
    for (auto& line : lines) ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(lines, (std::vector<std::string>{Success("{\"id\":286331153,\"rows\":4}") + "\r\n", Row(1000) + "\r\n",
                                               Row(2000) + "\r\n", Row(3000) + "\r\n", Row(9000) + "\r\n"}));
}

// A device with a long archive: an answer that nobody reads fills the kernel's buffers many
// times over.
class TCPServerLongArchiveTest : public TCPServerTest {
protected:
    static constexpr int CRows = 100000;
    void SetUp() override {
        TCPServerTest::SetUp();
        FServer->FullAccess = true;
        FDevice1->InitializeDatabase();
        Insert(1, CRows);
        FRequest = "{\"request\":\"archive\",\"device\":\"00000001\",\"start\":0,\"end\":" +
                   std::to_string(int64_t(CRows + 1) * 1000) + "}";
    }
    // Rows at every second from First to Last, in one transaction.
    void Insert(int first, int last) {
        FDevice1->Store().ExecuteSQL(Format(
            "WITH RECURSIVE c(x) AS (SELECT %d UNION ALL SELECT x+1 FROM c WHERE x<%d) "
            "INSERT INTO [STATISTIC] ([InsertDateTime],[DataDateTime],[DataSource],[%s],[%s]) "
            "SELECT x*1000,x*1000,0,x*0.1,x FROM c",
            first, last, FDevice1->Channels[0]->Parameters[0]->MeasureFieldName(),
            FDevice1->Channels[0]->Parameters[1]->MeasureFieldName()));
    }
    // The whole answer as the server makes it, each line with its CR LF, its rows checked to be
    // every second in time order.
    std::vector<std::string> WholeAnswer() {
        std::vector<std::string> lines = Ask(FRequest);
        EXPECT_EQ(lines.size(), size_t(CRows + 1));
        EXPECT_EQ(lines[0], Header());
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("{\"success\":true,\"data\":{\"timestamp\":" + std::to_string(i * 1000) + ",", 0), 0u)
                << lines[i];
        for (auto& line : lines) line += "\r\n";
        return lines;
    }
    std::string Header() const { return Success("{\"id\":286331153,\"rows\":" + std::to_string(CRows) + "}"); }
    // Connects from Source with a small receive buffer, asks for the archive and reads its header.
    std::unique_ptr<TTestClient> Reader(const char* source) {
        auto reader = std::make_unique<TTestClient>(FServer->Port(), source, 4096);
        std::string header;
        EXPECT_TRUE(reader->Send(FRequest + "\n") && reader->ReadLine(header)) << source;
        EXPECT_EQ(header, Header() + "\r\n");
        return reader;
    }
    static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::string PingLine() { return AskOne("{\"request\":\"ping\"}") + "\r\n"; }
    // The first answer line a new connection from Source gets to Request; empty when it is closed
    // without one.
    std::string FirstLineFrom(const char* source, const std::string& request) {
        TTestClient client(FServer->Port(), source);
        std::string line;
        if (!client.Connected() || !client.Send(request + "\n") || !client.ReadLine(line, 10s)) return {};
        return line;
    }
    std::string FRequest;
};

// A reader that asks for a long archive and takes nothing is cut once the send deadline passes:
// its connection ends, and what reached it are whole rows up to where the answer stopped.
TEST_F(TCPServerLongArchiveTest, ASilentReaderIsCutAfterTheSendDeadline) {
    const std::vector<std::string> whole = WholeAnswer();
    FServer->SetSendTimeout(300ms);
    Listen();
    auto reader = Reader("127.0.0.1");
    EXPECT_TRUE(WaitFor([&] { return FServer->ConnectionCount() == 0; }, 20s)) << "the silent reader is still held";
    std::vector<std::string> lines;
    ASSERT_TRUE(reader->ReadToEnd(lines, 20s));
    ASSERT_LT(lines.size() + 1, whole.size());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], whole[i + 1]) << i;
}

// A reader that takes a little at a time, more often than the send deadline but far slower than
// the answer could go, is not cut: for six deadlines it takes 4 KB every 100 ms, which frees
// too little of the kernel's send buffer to make room for a whole write, then it reads the rest
// and gets every row.
TEST_F(TCPServerLongArchiveTest, ASlowReaderThatKeepsTakingIsNotCut) {
    const std::vector<std::string> whole = WholeAnswer();
    FServer->SetSendTimeout(500ms);
    Listen();
    auto reader = Reader("127.0.0.1");
    const auto slowUntil = std::chrono::steady_clock::now() + 3000ms;
    while (std::chrono::steady_clock::now() < slowUntil) {
        ASSERT_TRUE(reader->TakeSome(4096)) << "the slow reader was cut";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(FServer->ConnectionCount(), 1);
    std::vector<std::string> lines{whole[0]};
    std::string line;
    while (lines.size() < whole.size() && reader->ReadLine(line, 10s)) lines.push_back(line);
    ASSERT_EQ(lines.size(), whole.size());
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i], whole[i]) << i;
}

// Sixty-four readers of long archives, half of them taking a little now and then and half
// nothing, fill the house: a PING still gets its answer, from a reader's address past its share
// as from any other.
TEST_F(TCPServerLongArchiveTest, SixtyFourSlowArchiveReadersLeaveAPingAnswered) {
    Listen();
    const std::string ping = PingLine();
    const char* const sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<TTestClient>> readers;
    for (int i = 0; i < TTCPServer::CMaxConnections; ++i) readers.push_back(Reader(sources[i % 4]));
    EXPECT_EQ(FServer->ConnectionCount(), TTCPServer::CMaxConnections);
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 1; i < readers.size(); i += 2) EXPECT_TRUE(readers[i]->TakeSome(2048)) << i;
        EXPECT_EQ(FirstLineFrom("127.0.0.5", "{\"request\":\"ping\"}"), ping) << round;
        EXPECT_EQ(FirstLineFrom("127.0.0.1", "{\"request\":\"PING\"}"), ping) << round;
    }
    // No reader was cut meanwhile, and none of the probes took a reader's place.
    EXPECT_EQ(FServer->ConnectionCount(), TTCPServer::CMaxConnections);
}

// One address holds its share of connections: past it a newcomer of that address gets a PING
// answered and nothing else, while another address is served in full.
TEST_F(TCPServerLongArchiveTest, OneAddressHoldsItsShareOfConnections) {
    Listen();
    std::vector<std::unique_ptr<TTestClient>> readers;
    for (int i = 0; i < TTCPServer::CMaxConnectionsPerAddress; ++i) readers.push_back(Reader("127.0.0.1"));
    const std::string data = "{\"request\":\"data\",\"device\":\"00000001\",\"type\":\"values\"}";
    EXPECT_EQ(FirstLineFrom("127.0.0.1", data), "");
    EXPECT_EQ(FirstLineFrom("127.0.0.1", "{\"request\":\"ping\"}"), PingLine());
    EXPECT_EQ(FirstLineFrom("127.0.0.2", data), AskOne(data) + "\r\n");
    // The readers are still held; the served newcomer's connection ends as it leaves.
    EXPECT_TRUE(WaitFor([&] { return FServer->ConnectionCount() == TTCPServer::CMaxConnectionsPerAddress; }, 10s));
}

// While a reader pauses in the middle of a long archive, rows written meanwhile are checkpointed
// out of the log, which comes back under 5 MB (it would grow with every write while a read held
// its snapshot); the reader then gets the rows counted in the header, whole and in time order,
// none of the newer ones.
TEST_F(TCPServerLongArchiveTest, TheLogIsCheckpointedWhileAReaderPauses) {
    const std::vector<std::string> whole = WholeAnswer();
    Listen();
    auto reader = Reader("127.0.0.1");
    const std::string log = FDevice1->DatabaseFile() + "-wal";
    // The answer's first blocks are read while they fill the kernel's buffers, beside the first
    // writes; past them the reader only pauses.
    uintmax_t size = 0;
    int writes = 0;
    for (int first = CRows + 2; writes < 50 || (writes < 300 && size >= (5u << 20)); ++writes, first += 5000) {
        Insert(first, first + 4999);
        std::error_code error;
        size = std::filesystem::file_size(log, error);
    }
    EXPECT_LT(size, 5u << 20) << "bytes after " << writes << " writes";
    std::vector<std::string> lines{whole[0]};
    std::string line;
    while (lines.size() < whole.size() && reader->ReadLine(line, 10s)) lines.push_back(line);
    ASSERT_EQ(lines.size(), whole.size());
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i], whole[i]) << i;
    // The connection goes on with the next request.
    ASSERT_TRUE(reader->Send("{\"request\":\"ping\"}\n") && reader->ReadLine(line));
    EXPECT_EQ(line, PingLine());
}

// A device deleted while its reader pauses takes nothing from the reader: it gets the rows
// counted in the header, whole and in time order, from the file the answer opened; the device
// is gone for the requests after it.
TEST_F(TCPServerLongArchiveTest, ADeviceDeletedWhileItsReaderPausesLeavesItsAnswerWhole) {
    const std::vector<std::string> whole = WholeAnswer();
    Listen();
    auto reader = Reader("127.0.0.1");
    std::unique_ptr<TDevice> owned;
    {
        TDeviceLock lock(*FDevice1);
        owned = GDevices->Extract(FDevice1);
    }
    GDevices->Free(std::move(owned));
    FDevice1 = nullptr;
    std::vector<std::string> lines{whole[0]};
    std::string line;
    while (lines.size() < whole.size() && reader->ReadLine(line, 10s)) lines.push_back(line);
    ASSERT_EQ(lines.size(), whole.size());
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i], whole[i]) << i;
    ASSERT_TRUE(reader->Send(FRequest + "\n") && reader->ReadLine(line));
    EXPECT_EQ(line, Error("Прибор не найден!") + "\r\n");
}

// --- Settings ---------------------------------------------------------------------------------

// The access lists decide who reads which device: group-only, also under the service's umask(0).
TEST_F(TCPServerTest, SettingsFileIsWrittenForTheGroupOnly) {
    const mode_t old = ::umask(0);
    FServer->SaveTCPServer();
    ::chmod(TTCPServer::TCPServerConfigFile().c_str(), 0666);
    FServer->SaveTCPServer();
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(TTCPServer::TCPServerConfigFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(TCPServerTest, SettingsAreRewrittenWholeAndLoadedByAppending) {
    FServer->ShouldBeActive = false;
    FServer->FullAccess = true;
    FServer->AllowedDevices = {StringToGUID(CDevice1), StringToGUID(CDevice2)};
    FServer->AllowedDevicesTrees = {StringToGUID(CWindowA)};
    FServer->SaveTCPServer();
    FServer->AllowedDevices.pop_back();
    FServer->SaveTCPServer();
    const std::string file = TTCPServer::TCPServerConfigFile();
    EXPECT_EQ(file, FFolder.Path() + "/varnoscopia/tcpserver.ini");
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadSection("TCPServer"),
              (std::vector<std::string>{"Active", "FullAccess", "AllowedDevices0", "AllowedDevicesTrees0"}));
    EXPECT_EQ(ini.ReadString("TCPServer", "AllowedDevices0", ""), CDevice1);

    TTCPServer loaded(0, "127.0.0.1");
    loaded.AllowedDevicesTrees = {StringToGUID(CWindowB)};
    loaded.LoadTCPServer();
    EXPECT_TRUE(loaded.FullAccess);
    EXPECT_FALSE(loaded.ShouldBeActive);
    EXPECT_FALSE(loaded.Active());
    EXPECT_EQ(loaded.AllowedDevices, std::vector<TGUID>{StringToGUID(CDevice1)});
    EXPECT_EQ(loaded.AllowedDevicesTrees, (std::vector<TGUID>{StringToGUID(CWindowB), StringToGUID(CWindowA)}));
}

// --- On the wire ------------------------------------------------------------------------------

TEST_F(TCPServerTest, ListensOnlyWhenItShould) {
    FServer->Activate();
    EXPECT_FALSE(FServer->Active());
    FServer->ShouldBeActive = true;
    FServer->IsDaemonRunning = [] { return true; };
    FServer->Activate();
    EXPECT_FALSE(FServer->Active());
    FServer->IsDaemonRunning = nullptr;
    FServer->Activate();
    EXPECT_TRUE(FServer->Active());
    FServer->Deactivate();
    EXPECT_FALSE(FServer->Active());
}

TEST_F(TCPServerTest, AnswersLinesWithCRLFInTurnOnOneConnection) {
    Listen();
    TTestClient client(FServer->Port());
    ASSERT_TRUE(client.Connected());
    // Two requests at once, the second with CR LF, the first with LF alone.
    ASSERT_TRUE(client.Send("{\"request\":\"ping\"}\n{\"request\":\"bad\"}\r\n"));
    std::string first, second;
    ASSERT_TRUE(client.ReadLine(first));
    ASSERT_TRUE(client.ReadLine(second));
    EXPECT_EQ(first, AskOne("{\"request\":\"ping\"}") + "\r\n");
    EXPECT_EQ(second, Error("Неизвестный запрос!") + "\r\n");
    // The connection stays open after an error.
    ASSERT_TRUE(client.Send("{\"request\":\"ping\"}\n"));
    ASSERT_TRUE(client.ReadLine(first));
}

TEST_F(TCPServerTest, DevicesDeletedWhileEightClientsAskForThemGoOnlyOnceLetGo) {
    FServer->FullAccess = true;
    Listen();
    constexpr int CDevices = 120;
    std::vector<TServedDevice*> devices;
    for (int i = 0; i < CDevices; ++i) {
        TServedDevice* device = AddDevice(TGUID::Create().ToString(), "Прибор", std::to_string(10000000 + i));
        device->AddDouble(device->AddChannel("Канал"), "Температура", 1);
        devices.push_back(device);
    }
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::atomic<int> missing{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            TTestClient client(FServer->Port());
            if (!client.Connected()) {
                ++failed;
                return;
            }
            const auto until = std::chrono::steady_clock::now() + 60s;
            // Each client walks the numbers from its own place, so that every device is asked for
            // while it goes.
            for (int i = c * CDevices / 8; !done && std::chrono::steady_clock::now() < until; ++i) {
                std::string line;
                const std::string number = std::to_string(10000000 + i % CDevices);
                if (!client.Send("{\"request\":\"data\",\"device\":\"" + number + "\"}\n") || !client.ReadLine(line)) {
                    ++failed;
                    return;
                }
                if (line.rfind("{\"success\":true", 0) == 0) ++found;
                else if (line == Error("Прибор не найден!") + "\r\n") ++missing;
                else ++failed;
            }
        });
    // Deleted as the device list's command does it: out of the list under the device's lock, then
    // freed. Each deletion waits until the clients have been answered again meanwhile.
    for (TServedDevice* device : devices) {
        const int before = found + missing;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (found + missing < before + 8 && failed == 0 && std::chrono::steady_clock::now() < until)
            TThread::CheckSynchronize(1);
        std::unique_ptr<TDevice> owned;
        {
            TDeviceLock lock(*device);
            owned = GDevices->Extract(device);
        }
        GDevices->Free(std::move(owned));
    }
    done = true;
    for (auto& client : clients) client.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(found, 0);
    EXPECT_GT(missing, 0);
    EXPECT_EQ(GDevices->size(), 3u);
}

TEST_F(TCPServerTest, ListTravelsOverTheWireThroughTheMainThread) {
    Listen();
    FServer->FullAccess = true;
    TTestClient client(FServer->Port());
    ASSERT_TRUE(client.Connected());
    const auto lines = Pumped([&] {
        std::vector<std::string> got;
        std::string line;
        if (client.Send("{\"request\":\"list\"}\n") && client.ReadLine(line)) got.push_back(line);
        return got;
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("{\"success\":true,\"data\":[{\"devices\":", 0), 0u) << lines[0];
}

TEST_F(TCPServerTest, BusyCallbacksRunInTheMainThreadAroundEveryRequest) {
    Listen();
    std::vector<std::string> calls;
    FServer->OnTaskStart = [&](TTCPServer* sender) {
        EXPECT_TRUE(TThread::IsMainThread());
        EXPECT_EQ(sender, FServer.get());
        calls.push_back("start");
    };
    FServer->OnTaskEnd = [&](TTCPServer*) { calls.push_back("end"); };
    const bool answered = Pumped([&] {
        TTestClient client(FServer->Port());
        std::string line;
        return client.Send("{\"request\":\"ping\"}\n") && client.ReadLine(line);
    });
    EXPECT_TRUE(answered);
    // The end callback may still be on its way when the answer arrives.
    for (int i = 0; i < 200 && calls.size() < 2; ++i) TThread::CheckSynchronize(10);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "end"}));
}

TEST_F(TCPServerTest, ATakenPortFailsTheStartWithItsClassAndMessage) {
    TSocket blocker(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    ASSERT_TRUE(ResolveIPv4("127.0.0.1", 0, address));
    ASSERT_EQ(::bind(blocker.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker.Fd(), 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(blocker.Fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    TTCPServer server(ntohs(address.sin_port), "127.0.0.1");
    server.ShouldBeActive = true;
    try {
        server.Activate();
        FAIL() << "the start did not fail";
    } catch (const std::exception& e) {
        const std::string printed = ExceptionClassName(e) + ": " + e.what();
        EXPECT_EQ(printed.rfind("ECouldNotBindSocket: Could not bind socket. Address and port are already in use.", 0),
                  0u)
            << printed;
    }
    EXPECT_FALSE(server.Active());
}

// A connection's thread goes below the priority the service runs at, never above it, so that
// clients yield to polling however the service was started.
TEST_F(TCPServerTest, ConnectionThreadsRunBelowTheServicesOwnPriority) {
    const std::map<std::string, int> before = ThreadNiceValues();
    FServer->ShouldBeActive = true;
    const int started = StartedAtLowerPriority([&] { FServer->Activate(); });
    ASSERT_TRUE(FServer->Active());
    TTestClient client(FServer->Port());
    ASSERT_TRUE(client.Send("{\"request\":\"ping\"}\r\n"));
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    // The listening thread keeps the starter's priority; the connection's thread is below it.
    std::vector<int> added;
    for (const auto& [thread, nice] : ThreadNiceValues())
        if (!before.count(thread)) added.push_back(nice);
    EXPECT_EQ(std::count(added.begin(), added.end(), started), 1);
    EXPECT_EQ(std::count(added.begin(), added.end(), std::min(19, started + 10)), 1);
}

TEST_F(TCPServerTest, AnOverlongLineIsRefusedAndTheConnectionClosed) {
    Listen();
    TTestClient client(FServer->Port());
    ASSERT_TRUE(client.Connected());
    const std::string chunk(64 * 1024, 'x');
    bool sent = true;
    for (int i = 0; i < 20 && sent; ++i) sent = client.Send(chunk);  // 1.25 MiB without a line end
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, Error("Некорректный JSON!") + "\r\n");
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TCPServerTest, ALineOfExactlyTheLimitIsStillRead) {
    Listen();
    TTestClient client(FServer->Port());
    std::string request = "{\"request\":\"ping\",\"pad\":\"";
    request += std::string(TTCPServer::CMaxLineLength - request.size() - 2, ' ');
    request += "\"}";
    ASSERT_EQ(request.size(), TTCPServer::CMaxLineLength);
    ASSERT_TRUE(client.Send(request + "\n"));
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, AskOne("{\"request\":\"ping\"}") + "\r\n");
}

TEST_F(TCPServerTest, IdleAndHalfOpenConnectionsAreClosed) {
    FServer->SetIdleTimeout(300ms);
    Listen();
    TTestClient idle(FServer->Port());
    TTestClient half(FServer->Port());
    ASSERT_TRUE(half.Send("{\"request\":"));
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_TRUE(half.WaitClosed());
}

TEST_F(TCPServerTest, GarbageFloodsAndFullHousesNeverStopAFreshPing) {
    Listen();
    const std::string ping = AskOne("{\"request\":\"ping\"}") + "\r\n";
    auto freshPing = [&] {
        TTestClient client(FServer->Port());
        std::string line;
        return client.Send("{\"request\":\"ping\"}\n") && client.ReadLine(line) && line == ping;
    };
    {
        // Binary garbage, with and without line ends, on one connection.
        std::mt19937 random(12345);
        TTestClient garbage(FServer->Port());
        for (int i = 0; i < 200; ++i) {
            std::string bytes(256, '\0');
            for (auto& b : bytes) b = char(random());
            if (!garbage.Send(bytes)) break;
        }
        EXPECT_TRUE(freshPing());
    }
    // A flood of connections that open and go away at once.
    for (int i = 0; i < 300; ++i) {
        TTestClient flood(FServer->Port());
        if (i % 3 == 0) flood.Send("{\"request\":");
    }
    EXPECT_TRUE(freshPing());
    // A full house of silent peers: the longest idle one makes room for the newcomer.
    std::vector<std::unique_ptr<TTestClient>> crowd;
    for (int i = 0; i < TTCPServer::CMaxConnections + 10; ++i)
        crowd.push_back(std::make_unique<TTestClient>(FServer->Port()));
    EXPECT_TRUE(freshPing());
    EXPECT_TRUE(crowd.front()->WaitClosed());
    for (int i = 0; i < 100 && FServer->ConnectionCount() > TTCPServer::CMaxConnections; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(FServer->ConnectionCount(), TTCPServer::CMaxConnections);
    crowd.clear();
    EXPECT_TRUE(freshPing());
}

TEST_F(TCPServerTest, DeactivateClosesTheOpenConnections) {
    Listen();
    TTestClient client(FServer->Port());
    std::string line;
    ASSERT_TRUE(client.Send("{\"request\":\"ping\"}\n"));
    ASSERT_TRUE(client.ReadLine(line));
    FServer->Deactivate();
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(FServer->ConnectionCount(), 0);
}

}  // namespace
}  // namespace varno::test

namespace varno::test {
namespace {

TEST_F(TCPServerTest, StartAndStopAreJournalled) {
    GJournal = std::make_unique<TJournal>();
    std::vector<std::string> texts;
    GJournal->SetJournalEventCallback([&](const TJournalEntry& entry) { texts.push_back(entry.Text); });
    GJournal->InitializeJournal();
    Listen();
    const int port = FServer->Port();
    FServer->Deactivate();
    FServer->Deactivate();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (texts.size() < 2 && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(5);
    GJournal.reset();
    TThread::CheckSynchronize(0);
    EXPECT_EQ(texts, (std::vector<std::string>{Format("TCP-сервер запущен на порту %d", port),
                                               "TCP-сервер остановлен"}));
}

}  // namespace
}  // namespace varno::test
