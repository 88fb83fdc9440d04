#include "exchange/wifi/VarnoWiFiUnit.h"

#include <thread>
#include <vector>

#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialProtocolUnit.h"
#include "exchange/udp/VarnoNetProtocolUnit.h"

namespace varno {

TWiFiClients GWiFiClients;

namespace {

std::mutex GSettingsLock;
TWiFiTimings GTimings;
std::function<void(std::chrono::milliseconds)> GSleep;

// Answers are read in pieces of this size; one read never takes more than a piece beyond the
// stop length, whatever the peer sends.
constexpr size_t kReadPiece = 4096;

void Pause(std::chrono::milliseconds pause) {
    std::function<void(std::chrono::milliseconds)> sleep;
    {
        std::lock_guard guard(GSettingsLock);
        sleep = GSleep;
    }
    if (sleep)
        sleep(pause);
    else
        std::this_thread::sleep_for(pause);
}

void Trace(const TWiFiClient& client, const char* marker, const uint8_t* bytes, size_t count) {
    if (GTraceExchangeTCP) LogExchangeTCP(client.Host(), client.Port(), marker, bytes, count);
}

// Reads until StopLength bytes are there or nothing more comes within the read time-out; a
// closed or broken connection ends the reading and is closed on our side too.
std::vector<uint8_t> ReadAnswer(TWiFiClient& client, size_t stopLength) {
    std::vector<uint8_t> answer;
    const auto timeout = WiFiTimings().ReadTimeout;
    uint8_t piece[kReadPiece];
    while (answer.size() < stopLength) {
        const long n = ReceiveSome(client.Socket(), piece, sizeof piece, timeout);
        if (n < 0) {
            client.Disconnect();
            break;
        }
        if (n == 0) break;
        answer.insert(answer.end(), piece, piece + n);
    }
    Trace(client, "<<", answer.data(), answer.size());
    return answer;
}

// Throws away what a peer sent after an earlier answer, then writes the request and waits for
// the instrument to answer.
bool SendRequest(TWiFiClient& client, const std::vector<uint8_t>& request, size_t pauseBytes) {
    if (!client.Connected()) return false;
    DrainInput(client.Socket());
    if (!client.Connected()) return false;
    Trace(client, ">>", request.data(), request.size());
    const TWiFiTimings t = WiFiTimings();
    if (!SendAll(client.Socket(), request.data(), request.size(), t.ReadTimeout)) {
        client.Disconnect();
        return false;
    }
    Pause(t.AnswerPause + t.AnswerPausePerByte * int64_t(pauseBytes));
    return true;
}

}  // namespace

TWiFiTimings WiFiTimings() {
    std::lock_guard guard(GSettingsLock);
    return GTimings;
}

void SetWiFiTimings(const TWiFiTimings& timings) {
    std::lock_guard guard(GSettingsLock);
    GTimings = timings;
}

void SetWiFiSleep(std::function<void(std::chrono::milliseconds)> sleep) {
    std::lock_guard guard(GSettingsLock);
    GSleep = std::move(sleep);
}

bool TWiFiClient::Connected() const { return StreamAlive(FSocket); }

bool TWiFiClient::Connect() {
    FSocket.Close();
    sockaddr_in peer{};
    if (!ResolveIPv4(FHost, FPort, peer)) return false;
    FSocket = ConnectTCP(peer, WiFiTimings().ConnectTimeout);
    if (!FSocket.Valid()) return false;
    ++FConnections;
    return true;
}

TWiFiClient& TWiFiClients::Get(const std::string& host, uint16_t port) {
    const std::string key = host + ":" + std::to_string(port);
    std::lock_guard guard(FLock);
    auto& client = FClients[key];
    if (!client) client = std::make_unique<TWiFiClient>(host, port);
    return *client;
}

void TWiFiClients::Clear() {
    std::lock_guard guard(FLock);
    FClients.clear();
}

bool ReconnectWiFi(TWiFiClient& client) {
    client.Disconnect();
    if (!client.Connect()) {
        Trace(client, "<timeout>", nullptr, 0);
        return false;
    }
    Trace(client, "<connected>", nullptr, 0);
    Pause(WiFiTimings().SettlePause);
    return true;
}

TWiFiClient& GetWiFiClient(const std::string& host, uint16_t port) {
    TWiFiClient& client = GWiFiClients.Get(host, port);
    // Bytes left from before would hide that the peer has closed the connection since.
    DrainInput(client.Socket());
    if (!client.Connected()) ReconnectWiFi(client);
    return client;
}

bool ReadBlockWiFi(TWiFiClient& client, uint8_t areaCode, uint32_t memoryAddress, uint8_t* data, uint16_t count) {
    if (!SendRequest(client, VarnoNetRequest(memoryAddress, count, uint16_t(areaCode + VarnoNetReadFlag)), count))
        return false;
    const auto answer = ReadAnswer(client, size_t(count) + 4);
    return ParseVarnoNetReadAnswer(answer.data(), answer.size(), data, count);
}

bool WriteBlockWiFi(TWiFiClient& client, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* data,
                    uint16_t count) {
    if (!SendRequest(client, VarnoNetRequest(memoryAddress, count, areaCode, data, count), count)) return false;
    const auto answer = ReadAnswer(client, 4);
    return ParseVarnoNetWriteAnswer(answer.data(), answer.size());
}

bool CommandExchangeWiFi(TWiFiClient& client, uint16_t command, uint8_t* data, size_t capacity, uint16_t& length) {
    const size_t sent = data ? std::min<size_t>(length, capacity) : 0;
    if (!SendRequest(client, VarnoNetRequest(0, length, command, data, sent), length)) return false;
    const auto answer = ReadAnswer(client, WiFiCommandStopLength);
    return ParseWiFiCommandAnswer(answer.data(), answer.size(), data, capacity, length);
}

namespace {

// Each block gets a second chance on a fresh connection; the same operation is repeated.
template <typename TTransfer>
bool TransferBlocks(TWiFiClient& client, uint32_t memoryAddress, uint16_t count, TTransfer transfer) {
    const auto blocks = SplitSerialBlocks(memoryAddress, count, WiFiBlockSize);
    if (blocks.empty()) return false;
    for (const TSerialBlock& b : blocks) {
        if (!transfer(b)) {
            if (!ReconnectWiFi(client)) return false;
            if (!transfer(b)) return false;
        }
        if (b.Count == WiFiBlockSize) Pause(WiFiTimings().SettlePause);
    }
    Pause(WiFiTimings().SettlePause);
    return true;
}

}  // namespace

bool ReadBlocksWiFi(TWiFiClient& client, uint8_t areaCode, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) {
    return TransferBlocks(client, memoryAddress, count, [&](const TSerialBlock& b) {
        return ReadBlockWiFi(client, areaCode, b.MemoryAddress, buffer + b.Offset, b.Count);
    });
}

bool WriteBlocksWiFi(TWiFiClient& client, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* buffer,
                     uint16_t count) {
    return TransferBlocks(client, memoryAddress, count, [&](const TSerialBlock& b) {
        return WriteBlockWiFi(client, areaCode, b.MemoryAddress, buffer + b.Offset, b.Count);
    });
}

namespace {

std::string ChannelName(const std::string& host, uint16_t port) { return "WiFi_" + host + ":" + std::to_string(port); }

}  // namespace

bool ReadWiFi(const std::string& host, uint16_t port, char area, uint32_t memoryAddress, uint8_t* buffer,
              uint16_t count) {
    const int code = VarnoNetAreaCode(area);
    if (code < 0) return false;
    TExchangeLockGuard lock(ChannelName(host, port));
    return ReadBlocksWiFi(GetWiFiClient(host, port), uint8_t(code), memoryAddress, buffer, count);
}

bool WriteWiFi(const std::string& host, uint16_t port, char area, uint32_t memoryAddress, const uint8_t* buffer,
               uint16_t count) {
    const int code = VarnoNetAreaCode(area);
    if (code < 0) return false;
    TExchangeLockGuard lock(ChannelName(host, port));
    return WriteBlocksWiFi(GetWiFiClient(host, port), uint8_t(code), memoryAddress, buffer, count);
}

bool CommandWiFi(const std::string& host, uint16_t port, uint16_t command, uint8_t* data, size_t capacity,
                 uint16_t& length) {
    TExchangeLockGuard lock(ChannelName(host, port));
    return CommandExchangeWiFi(GetWiFiClient(host, port), command, data, capacity, length);
}

bool IDReadWiFi(const std::string& host, uint16_t port, std::string& id) {
    id.clear();
    uint8_t buffer[VarnoNetIdentificationBuffer] = {};
    uint16_t length = 0;
    if (!CommandWiFi(host, port, VarnoNetIdentificationCommand, buffer, sizeof buffer, length)) return false;
    id = VarnoNetIdentificationText(buffer, length);
    return true;
}

}  // namespace varno
