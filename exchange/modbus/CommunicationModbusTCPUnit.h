// Modbus TCP client: the MBAP request frame, the process-wide transaction counter, the check of
// an answer, and a register read over a connection held by the terminal or made for one request
// under the channel lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exchange/modbus/ModbusFrameUnit.h"

namespace varno {

// Connect and read time-outs the terminal uses, in milliseconds.
inline constexpr uint32_t ModbusTCPTimeout = 3000;
// MBAP header (7 bytes with the unit identifier) and the largest PDU.
inline constexpr size_t ModbusTCPMaxAnswerSize = 7 + ModbusMaxPDUSize;

// One TCP connection with a connect and a read time-out; it only moves bytes.
class TModbusTCPClient {
public:
    TModbusTCPClient(std::string host, uint16_t port, uint32_t connectTimeoutMs, uint32_t readTimeoutMs);
    ~TModbusTCPClient();
    TModbusTCPClient(const TModbusTCPClient&) = delete;
    TModbusTCPClient& operator=(const TModbusTCPClient&) = delete;

    // Resolves the host and connects to the first address that answers within the connect
    // time-out in all.
    bool Connect();
    void Disconnect();
    bool Connected() const { return FSocket >= 0; }

    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }
    uint32_t ReadTimeout() const { return FReadTimeoutMs; }

    // Sends every byte; false on an error or a peer that has gone.
    bool Write(std::span<const uint8_t> bytes);
    // Drops bytes that arrived and were never read, such as an answer that came after its
    // request had timed out.
    void DiscardInput();
    // Waits until the deadline for bytes and appends at most room of them; false when nothing
    // came in time, the peer closed the connection or the connection failed.
    bool ReadAvailable(std::vector<uint8_t>& buffer, size_t room, std::chrono::steady_clock::time_point deadline);

private:
    std::string FHost;
    uint16_t FPort;
    uint32_t FConnectTimeoutMs;
    uint32_t FReadTimeoutMs;
    int FSocket = -1;
};

// The process-wide transaction identifier: the value the next exchange sends. Every exchange
// takes the current value and advances it by one (65535 wraps to 0), whatever its outcome.
uint16_t ModbusTCPTransactionIdentifier();
void SetModbusTCPTransactionIdentifier(uint16_t value);

// MBAP header (transaction, protocol, length 6, unit) and the read PDU: 12 bytes.
std::vector<uint8_t> BuildModbusTCPRequest(uint16_t transactionId, uint16_t protocolId, uint8_t unit,
                                           uint8_t function, uint16_t firstRegister, uint16_t count);

// How far the answer to the request with this transaction identifier has come.
enum class TModbusTCPAnswerState { Incomplete, Complete, Rejected };
// Rejected as soon as the header shows another transaction, a protocol other than 0 or a
// length beyond the largest PDU; complete once the bytes the length field announces are in.
TModbusTCPAnswerState ModbusTCPAnswerState(std::span<const uint8_t> answer, uint16_t transactionId);

// Checks a whole answer: its transaction and protocol identifiers, all the bytes its length
// field announces, the unit identifier, and for the request's function code all the data its
// byte count announces (the byte count is not compared with the register count).
TModbusAnswerCheck CheckModbusTCPAnswer(std::span<const uint8_t> answer, uint16_t transactionId, uint8_t unit,
                                        uint8_t function, std::vector<uint8_t>& data);

// A connected client, or none when the host cannot be resolved, refuses or does not answer
// within the connect time-out. Raises nothing.
std::unique_ptr<TModbusTCPClient> ModbusTCPConnect(const std::string& host, uint16_t port,
                                                   uint32_t connectTimeoutMs, uint32_t readTimeoutMs);
void ModbusTCPDisconnect(std::unique_ptr<TModbusTCPClient>& client);

// One read over an open connection, one attempt: true with the data field; false with the
// exception code as the only byte; false with no bytes when no acceptable answer came within
// the read time-out.
bool ModbusTCPRead(TModbusTCPClient& client, uint8_t unit, uint8_t function, uint16_t firstRegister,
                   uint16_t count, std::vector<uint8_t>& data);

// Connects, reads once and disconnects under the channel lock "TCP_<host>:<port>".
bool ModbusTCPReadOnce(const std::string& host, uint16_t port, uint8_t unit, uint8_t function,
                       uint16_t firstRegister, uint16_t count, std::vector<uint8_t>& data);

}  // namespace varno
