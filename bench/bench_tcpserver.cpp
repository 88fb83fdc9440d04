// TCP JSON server throughput on loopback: DATA answers for a 20-parameter device to 8 clients at
// once; one ARCHIVE of 100,000 stored rows streamed to one client, beside a bare loop that runs the
// same SELECT with SQLite and writes lines of the same shape to a socket; the memory eight
// ARCHIVE clients that never read make the server hold; a PING's time to answer beside 64 slow
// ARCHIVE readers; and how large the device's log grows while 64 readers pause and rows are
// written.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreStartupUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/udp/SocketUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "services/TCPServerUnit.h"

namespace varno {
namespace {

using namespace std::chrono_literals;

constexpr int CClients = 8;
// Row x is stamped x * 1000 ms, so the rows span 1,000 to 100,000,000. An archive request ends at
// (CRows + 1) * 1000 = 100,001,000, one step past the last row, so that row is covered whether or
// not the end is inclusive, and the product still fits the int that "%d" takes. An archive answer
// is counted as CRows + 1 lines: a heading line, then one per row.
constexpr int CRows = 100000;

class TBenchDevice : public TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return {}; }
    bool IsExchangeUp() const override { return true; }
    // ReadDevice touches no hardware, so the setup calls this once to give the device the time of
    // its data and of its last poll.
    void Poll(int64_t unixMs) {
        FCurrentDataTimestamp = unixMs;
        LastPoll = unixMs;
    }
};

// A portable configuration in a temporary folder, one polled device with two channels of ten
// parameters and a filled database, and the server on a free loopback port.
class TBenchSetup {
public:
    TBenchSetup() {
        InitializeCoreUnits();
        // mkdtemp writes the chosen name over the X's, so it needs a writable string, not a
        // literal.
        std::string pattern = "/tmp/varno-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        FPath = pattern;
        // The paths are redirected before the model units are registered and the database is
        // initialised, so that what these derive from TPaths falls in the temporary folder.
        TPaths::SetExecutableFolderOverride(FPath);
        TPaths::SetPortable(true);
        RegisterModelUnits();
        GDevices = std::make_unique<TDeviceList>();
        auto device = TDevice::Create<TBenchDevice>();
        device->Name = "Стенд";
        device->TechNumber = "00000001";
        std::vector<std::string> columns;
        for (int c = 0; c < 2; ++c) {
            device->Channels.push_back(std::make_unique<TChannel>(device.get()));
            TChannel* channel = device->Channels.back().get();
            channel->Name = Format("Канал %d", c + 1);
            for (int p = 0; p < 10; ++p) {
                auto parameter = std::make_unique<TMeasuredDoubleParameter>(channel);
                parameter->Name = Format("Параметр %d", p + 1);
                parameter->Symbol = Format("P%d", p + 1);
                parameter->Units = "°C";
                parameter->Decimal = 2;
                parameter->Value = 20.25 + p;
                // The field name must be taken before the move below, which leaves parameter null.
                columns.push_back(parameter->MeasureFieldName());
                channel->Parameters.push_back(std::move(parameter));
            }
        }
        device->Poll(1700000000000);
        device->InitializeDatabase();
        std::string names, values;
        // Column i of row x holds x * 0.01 + i, so the columns differ within a row: row 250 has
        // 2.50 in the first column and 5.50 in the fourth.
        for (size_t i = 0; i < columns.size(); ++i) {
            names += ",[" + columns[i] + "]";
            values += Format(",x*0.01+%d", int(i));
        }
        // One statement generates and inserts all the rows, so SQLite need not commit each of
        // them. The recursion stops at x = CRows, since the condition is tested on the row before.
        device->Store().ExecuteSQL(
            Format("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<%d) "
                   "INSERT INTO [STATISTIC] ([InsertDateTime],[DataDateTime],[DataSource]%s) "
                   "SELECT x*1000,x*1000,0%s FROM c",
                   CRows, names, values));
        // The list owns the device from here on and the local pointer is empty; the benchmarks
        // reach it as GDevices->front().
        GDevices->Append(std::move(device));
        Server = std::make_unique<TTCPServer>(0, "127.0.0.1");
        Server->FullAccess = true;
        Server->ShouldBeActive = true;
        Server->Activate();
    }
    // The resets are explicit because members are destroyed only after this body: the server must
    // stop before the devices it answers from go, and both must be gone before their folder is
    // removed.
    ~TBenchSetup() {
        Server.reset();
        GDevices.reset();
        std::filesystem::remove_all(FPath);
    }
    std::unique_ptr<TTCPServer> Server;

private:
    std::string FPath;
};

// The first call builds the setup and later calls share it. Each benchmark calls this before its
// timing loop, so filling the database is not in the figures, and GDevices may be used only after
// it.
TBenchSetup& Setup() {
    static TBenchSetup setup;
    return setup;
}

TSocket Connect(uint16_t port) {
    sockaddr_in peer{};
    ResolveIPv4("127.0.0.1", port, peer);
    return ConnectTCP(peer, 2000ms);
}

// Reads until Lines CR LF endings have arrived; false when the connection fails first.
bool ReadLines(const TSocket& socket, int lines, std::vector<uint8_t>& buffer) {
    while (lines > 0) {
        // The limit is for each receive, not for the whole answer, so a long archive may take more
        // than 5 s as long as bytes keep coming.
        const long n = ReceiveSome(socket, buffer.data(), buffer.size(), 5000ms);
        if (n <= 0) return false;
        // Only the LF is counted, so an ending split between two receives still counts once. Bytes
        // after the last wanted ending are dropped with the buffer, so a caller must not have a
        // further answer under way on the same connection.
        for (long i = 0; i < n; ++i)
            if (buffer[size_t(i)] == '\n') --lines;
    }
    return true;
}

void BM_DataFrom8Clients(benchmark::State& state) {
    const uint16_t port = Setup().Server->Port();
    // With the registered argument of 500, one iteration is 8 * 500 = 4,000 answers.
    const int perClient = int(state.range(0));
    const std::string request = "{\"request\":\"data\",\"device\":\"00000001\"}\n";
    std::atomic<int64_t> failures{0};
    for (auto _ : state) {
        std::vector<std::thread> clients;
        for (int c = 0; c < CClients; ++c)
            clients.emplace_back([&] {
                // Connecting is part of the timed work, spread over perClient requests. Each
                // client waits for its answer before sending again, so at most CClients requests
                // are open at once.
                TSocket socket = Connect(port);
                std::vector<uint8_t> buffer(65536);
                for (int i = 0; i < perClient; ++i)
                    if (!SendAll(socket, reinterpret_cast<const uint8_t*>(request.data()), request.size(), 5000ms) ||
                        !ReadLines(socket, 1, buffer)) {
                        // A client gives up at its first failure. The count is atomic because the
                        // clients share it, and it is reported after the loop, from the
                        // benchmark's own thread.
                        ++failures;
                        return;
                    }
            });
        for (auto& client : clients) client.join();
    }
    if (failures) state.SkipWithError("a client failed");
    state.SetItemsProcessed(state.iterations() * CClients * perClient);
    state.counters["answers/s"] = benchmark::Counter(double(state.iterations() * CClients * perClient),
                                                     benchmark::Counter::kIsRate);
}
// Real time is needed because the work runs on other threads while this one waits in join; its own
// CPU time would make the rate far too high.
BENCHMARK(BM_DataFrom8Clients)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Archive100000Rows(benchmark::State& state) {
    const uint16_t port = Setup().Server->Port();
    const std::string request = Format("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":0,\"end\":%d}\n",
                                       (CRows + 1) * 1000);
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        TSocket socket = Connect(port);
        if (!SendAll(socket, reinterpret_cast<const uint8_t*>(request.data()), request.size(), 5000ms) ||
            !ReadLines(socket, CRows + 1, buffer))
            state.SkipWithError("the archive did not arrive whole");
    }
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * CRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Archive100000Rows)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor for ARCHIVE: one listening socket, the device's own SELECT stepped with SQLite, each
// row formatted as the server's line and sent in blocks of the same size.
void ServeBareArchive(int listener, const TDevice& device) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char request[512];
    if (recv(fd, request, sizeof request, 0) <= 0) {
        close(fd);
        return;
    }
    const std::vector<TParameter*> parameters = device.Parameters();
    std::vector<uint32_t> ids;
    // The IDs are worked out once, so the row loop pays only for formatting them.
    for (TParameter* parameter : parameters) ids.push_back(JSONObjectID(parameter->GUID()));
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    sqlite3_open_v2(device.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const std::string sql = device.Store().SelectStatisticSQL(parameters, 0, int64_t(CRows + 1) * 1000, false,
                                                              false, true, false);
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    std::string block;
    char text[64];
    // send may take only part of the block, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process. On failure the block is
    // kept and false tells the row loop to stop.
    auto flush = [&] {
        for (size_t sent = 0; sent < block.size();) {
            const ssize_t n = send(fd, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        block.clear();
        return true;
    };
    // This heading is the extra line the client waits for. Its row count is a constant, which
    // holds because the range selected covers exactly the rows the setup stored.
    block += "{\"id\":1,\"rows\":" + std::to_string(CRows) + "}\r\n";
    while (sqlite3_step(statement) == SQLITE_ROW) {
        block += "{\"timestamp\":";
        block += std::to_string(sqlite3_column_int64(statement, 0));
        block += ",\"parameters\":[";
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i) block += ',';
            block += "{\"id\":" + std::to_string(ids[i]);
            // Column 0 is the timestamp, so parameter i is in column i + 1. A NULL leaves an
            // object with its ID and no value; a stored 5.5 becomes "value":"5.50".
            if (sqlite3_column_type(statement, int(i) + 1) != SQLITE_NULL) {
                std::snprintf(text, sizeof text, ",\"value\":\"%.2f\"", sqlite3_column_double(statement, int(i) + 1));
                block += text;
            }
            block += '}';
        }
        block += "]}\r\n";
        // The size is tested after a whole row, so a block passes 256 KiB by less than one row. A
        // failed send leaves through the same cleanup as the end of the rows.
        if (block.size() >= 256 * 1024 && !flush()) break;
    }
    flush();
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    close(fd);
}

void BM_BareArchive100000Rows(benchmark::State& state) {
    // Called for its effect alone: it fills GDevices, which the next line reads.
    Setup();
    const TDevice& device = *GDevices->front();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    ResolveIPv4("127.0.0.1", 0, local);
    socklen_t length = sizeof local;
    // Binding to port 0 lets the kernel choose a port; getsockname then reads it back into local.
    if (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        state.SkipWithError("no listening socket");
        return;
    }
    const uint16_t port = ntohs(local.sin_port);
    const std::string request = "{\"request\":\"archive\"}\n";
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        // std::thread copies its arguments, so the device is passed through std::cref.
        std::thread server(ServeBareArchive, listener, std::cref(device));
        {
            // The inner block closes the client's socket before the join. If the client gives up
            // early, the server's blocked send then fails and its thread ends, instead of holding
            // the join for good.
            TSocket socket = Connect(port);
            if (!SendAll(socket, reinterpret_cast<const uint8_t*>(request.data()), request.size(), 5000ms) ||
                !ReadLines(socket, CRows + 1, buffer))
                state.SkipWithError("the archive did not arrive whole");
        }
        server.join();
    }
    close(listener);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * CRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareArchive100000Rows)->UseRealTime()->Unit(benchmark::kMillisecond);

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind with position 0 tests for a prefix. atol skips the blanks after the colon and stops at
    // the unit, so "VmRSS: 5120 kB" gives 5120. The figure is for the whole process, clients and
    // server together.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Eight clients ask for the whole archive and read nothing: what the server holds for them is
// its send blocks and the kernel's socket buffers, however long the archive.
void BM_ArchiveTo8StalledClients(benchmark::State& state) {
    const uint16_t port = Setup().Server->Port();
    const std::string request = Format("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":0,\"end\":%d}\n",
                                       (CRows + 1) * 1000);
    long growth = 0;
    for (auto _ : state) {
        const long before = ResidentKiB();
        std::vector<TSocket> clients;
        for (int c = 0; c < CClients; ++c) {
            clients.push_back(Connect(port));
            SendAll(clients.back(), reinterpret_cast<const uint8_t*>(request.data()), request.size(), 5000ms);
        }
        // Gives the server time to fill its blocks and the socket buffers. The benchmark's time is
        // therefore mostly this pause; the counter is the result.
        std::this_thread::sleep_for(1s);
        // Taken while the clients are still connected, as they close at the end of the iteration.
        // Growth starts at 0, so a shrinking process reports 0.
        growth = std::max(growth, ResidentKiB() - before);
    }
    state.counters["RSS growth MiB"] = double(growth) / 1024;
}
BENCHMARK(BM_ArchiveTo8StalledClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A reader from Source (a loopback address of its own) with a small receive buffer that asks for
// the whole archive and waits for its first bytes.
TSocket ArchiveReader(const char* source, uint16_t port) {
    TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Set before connect, because the TCP window is negotiated in the handshake. A small buffer
    // soon fills and pushes the waiting back onto the server.
    const int receiveBuffer = 4096;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    sockaddr_in peer{};
    ResolveIPv4(source, 0, local);
    ResolveIPv4("127.0.0.1", port, peer);
    if (::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        return {};
    const std::string request = Format("{\"request\":\"archive\",\"device\":\"00000001\",\"start\":0,\"end\":%d}\n",
                                       (CRows + 1) * 1000);
    // The first bytes show that the server has begun this archive, so the caller knows the load is
    // in place. On failure the caller gets an empty socket.
    uint8_t first[512];
    if (!SendAll(socket, reinterpret_cast<const uint8_t*>(request.data()), request.size(), 5000ms) ||
        ReceiveSome(socket, first, sizeof first, 10000ms) <= 0)
        return {};
    return socket;
}

// Sixty-four readers of the whole archive from four addresses, half of them taking 2 KiB every
// 10 ms and half nothing, fill the house; each iteration is one PING on a new connection from a
// fifth address, connect to answer.
void BM_PingBeside64SlowArchiveReaders(benchmark::State& state) {
    const uint16_t port = Setup().Server->Port();
    const char* const sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<TSocket> readers;
    // The addresses are taken in turn, so each holds a quarter of the connections.
    for (int i = 0; i < TTCPServer::CMaxConnections; ++i) readers.push_back(ArchiveReader(sources[i % 4], port));
    std::atomic<bool> stop{false};
    std::thread slow([&] {
        std::vector<uint8_t> chunk(2048);
        while (!stop) {
            for (size_t i = 1; i < readers.size(); i += 2) ReceiveSome(readers[i], chunk.data(), chunk.size(), 0ms);
            std::this_thread::sleep_for(10ms);
        }
    });
    const std::string ping = "{\"request\":\"ping\"}\n";
    double slowest = 0;
    int64_t unanswered = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        sockaddr_in peer{};
        ResolveIPv4("127.0.0.5", 0, local);
        ResolveIPv4("127.0.0.1", port, peer);
        std::vector<uint8_t> buffer(4096);
        if (::bind(probe.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(probe.Fd(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 ||
            !SendAll(probe, reinterpret_cast<const uint8_t*>(ping.data()), ping.size(), 5000ms) ||
            !ReadLines(probe, 1, buffer))
            ++unanswered;
        // Unanswered pings count here too, so one that runs into the 5 s limit shows both as
        // unanswered and as the slowest.
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The thread uses readers and stop by reference, so it must end before they go out of scope.
    stop = true;
    slow.join();
    // Fewer held than were started means that some readers failed to get going and the pings ran
    // beside a lighter load.
    int held = 0;
    for (const auto& reader : readers) held += reader.Valid();
    state.counters["readers held"] = held;
    state.counters["unanswered"] = double(unanswered);
    state.counters["slowest ms"] = slowest;
}
BENCHMARK(BM_PingBeside64SlowArchiveReaders)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// Sixty-four readers of the whole archive that take nothing while 50 transactions of 5,000 rows
// each are written: the largest the device's log grows.
void BM_LogWhile64ArchiveReadersPause(benchmark::State& state) {
    const uint16_t port = Setup().Server->Port();
    TDevice& device = *GDevices->front();
    // Static, so that a repeated run goes on with new timestamps. The first new row is at
    // 100,002,000 ms, past the 100,001,000 where the archive requests end, so the rows written
    // here do not lengthen the archives.
    static int next = CRows + 2;
    const char* const sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    // SQLite cannot restart its write-ahead log while a reader still needs an older snapshot, so
    // read transactions held open by paused clients would make the file grow with each commit.
    uintmax_t largest = 0;
    for (auto _ : state) {
        std::vector<TSocket> readers;
        for (int i = 0; i < TTCPServer::CMaxConnections; ++i) readers.push_back(ArchiveReader(sources[i % 4], port));
        const std::string column = device.Parameters().front()->MeasureFieldName();
        // Each pass writes x from next to next + 4999: 100,002 to 105,001 first, then 105,002 to
        // 110,001, and 250,000 rows in all.
        for (int i = 0; i < 50; ++i, next += 5000) {
            device.Store().ExecuteSQL(Format(
                "WITH RECURSIVE c(x) AS (SELECT %d UNION ALL SELECT x+1 FROM c WHERE x<%d) "
                "INSERT INTO [STATISTIC] ([InsertDateTime],[DataDateTime],[DataSource],[%s]) "
                "SELECT x*1000,x*1000,0,x*0.01 FROM c",
                next, next + 4999, column));
            std::error_code error;
            largest = std::max(largest, std::filesystem::file_size(device.DatabaseFile() + "-wal", error));
        }
    }
    state.counters["largest log MiB"] = double(largest) / (1 << 20);
}
// One iteration, since each adds its rows to the database that the whole run shares.
BENCHMARK(BM_LogWhile64ArchiveReadersPause)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varno
