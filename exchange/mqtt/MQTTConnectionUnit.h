// The broker connection of an MQTT client: a POSIX TCP socket with poll()-based time-outs and,
// when asked, TLS through OpenSSL with the broker's certificate verified. Moves bytes only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/LanguageManagerUnit.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace varno {

// What a connection test shows the user; English registered with the client's texts.
RESOURCESTRING(_RSMQTTCannotResolveHost, "Не удалось определить IP-адрес хоста \"%s\": %s");
RESOURCESTRING(_RSMQTTCannotConnect, "Не удалось подключиться к %s:%d: %s");
RESOURCESTRING(_RSMQTTClosedByBroker, "Соединение с %s:%d закрыто брокером");
RESOURCESTRING(_RSMQTTReadFailed, "Ошибка чтения данных от %s:%d: %s");
RESOURCESTRING(_RSMQTTWriteFailed, "Ошибка передачи данных на %s:%d: %s");
RESOURCESTRING(_RSMQTTWriteTimedOut, "Истекло время ожидания передачи данных на %s:%d");

enum class TMQTTTCPStatus { Resolving, Connecting, Connected, Disconnecting, Disconnected };

class TMQTTConnection {
public:
    using TStatusHandler = std::function<void(TMQTTTCPStatus)>;

    TMQTTConnection(std::string host, uint16_t port, bool useTLS);
    ~TMQTTConnection();
    TMQTTConnection(const TMQTTConnection&) = delete;
    TMQTTConnection& operator=(const TMQTTConnection&) = delete;

    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }
    bool UseTLS() const { return FUseTLS; }
    // Called on every status change, in the thread that caused it.
    void SetStatusHandler(TStatusHandler handler) { FStatusHandler = std::move(handler); }
    TMQTTTCPStatus Status() const { return FStatus.load(); }
    bool Connected() const { return FStatus.load() == TMQTTTCPStatus::Connected; }

    // Resolves, connects and, with TLS, completes the handshake within TimeoutMs. Raises
    // Exception with the reason; an untrusted certificate names the verification error.
    // CAFile (PEM) is trusted besides the system's store; empty: the system's store only.
    void Connect(int timeoutMs, const std::string& caFile);
    // Closes the socket; reports disconnecting/disconnected when there was something to close.
    void Disconnect();

    // Writes everything or raises; a peer that takes nothing for TimeoutMs is an error.
    void Write(const uint8_t* data, size_t size, int timeoutMs);
    // What has arrived, without waiting; 0 when nothing has. A closed or broken connection raises.
    size_t ReadAvailable(uint8_t* buffer, size_t capacity);
    // Waits up to TimeoutMs for Count bytes; returns how many arrived.
    size_t ReadExact(uint8_t* buffer, size_t count, int timeoutMs);

    // Makes every wait of this connection, now or later, end with EAbort. Any thread.
    void Interrupt();

private:
    void SetStatus(TMQTTTCPStatus status);
    // True when the socket is ready for Events before Deadline (steady ms); EAbort when interrupted.
    bool WaitSocket(short events, int64_t deadline);
    void Handshake(int64_t deadline, const std::string& caFile);
    void CloseSocket();
    [[noreturn]] void RaiseTLSError(const char* action, int result);

    std::string FHost;
    uint16_t FPort;
    bool FUseTLS;
    int FSocket = -1;
    int FInterruptFd = -1;
    SSL_CTX* FContext = nullptr;
    SSL* FSSL = nullptr;
    std::atomic<TMQTTTCPStatus> FStatus{TMQTTTCPStatus::Disconnected};
    TStatusHandler FStatusHandler;
};

}  // namespace varno
