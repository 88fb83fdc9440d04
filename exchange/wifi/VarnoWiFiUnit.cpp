#include "exchange/wifi/VarnoWiFiUnit.h"

#include <thread>
#include <vector>

#include "core/LockedValueUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/udp/VarnoNetProtocolUnit.h"

namespace varno {

TWiFiClients GWiFiClients;

namespace {

TLockedValue<TWiFiTimings> GTimings;
TLockedValue<std::function<void(std::chrono::milliseconds)>> GSleep;

// Answers are read in pieces of this size; one read never takes more than a piece beyond the
// stop length, whatever the peer sends.
constexpr size_t kReadPiece = 4096;

void Pause(std::chrono::milliseconds pause) {
    const std::function<void(std::chrono::milliseconds)> sleep = GSleep.Get();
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

TWiFiTimings WiFiTimings() { return GTimings.Get(); }

void SetWiFiTimings(const TWiFiTimings& timings) { GTimings.Set(timings); }

void SetWiFiSleep(std::function<void(std::chrono::milliseconds)> sleep) { GSleep.Set(std::move(sleep)); }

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

namespace {

// The pooled connection: the request head written to it, the answer read up to a full one, and
// a second chance for a failed block on a fresh connection.
class TWiFiLink : public IVarnoNetLink {
public:
    explicit TWiFiLink(TWiFiClient& client) : FClient(client) {}
    uint16_t BlockSize() const override { return WiFiBlockSize; }
    size_t CommandAnswerLength() const override { return WiFiCommandStopLength; }
    bool ParseCommandAnswer(const uint8_t* answer, size_t size, uint8_t* data, size_t capacity,
                            uint16_t& length) const override {
        return ParseWiFiCommandAnswer(answer, size, data, capacity, length);
    }
    bool Transact(const std::vector<uint8_t>& request, uint16_t count, size_t answerLength,
                  std::vector<uint8_t>& answer) override {
        if (!SendRequest(FClient, request, count)) return false;
        answer = ReadAnswer(FClient, answerLength);
        return true;
    }
    bool Recover() override { return ReconnectWiFi(FClient); }
    void BlockDone(uint16_t count) override {
        if (count == WiFiBlockSize) Pause(WiFiTimings().SettlePause);
    }
    void TransferDone() override { Pause(WiFiTimings().SettlePause); }

private:
    TWiFiClient& FClient;
};

// Every operation runs under the channel lock of host and port on the pooled client.
class TWiFiTransport : public IVarnoNetTransport {
public:
    bool WithLink(const std::string& host, uint16_t port,
                  const std::function<bool(IVarnoNetLink&)>& operation) const override {
        TExchangeLockGuard lock("WiFi_" + host + ":" + std::to_string(port));
        TWiFiLink link(GetWiFiClient(host, port));
        return operation(link);
    }
};

}  // namespace

const IVarnoNetTransport& WiFiTransport() {
    static const TWiFiTransport transport;
    return transport;
}

}  // namespace varno
