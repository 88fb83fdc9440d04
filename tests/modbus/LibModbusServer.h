// libmodbus as the far end of the Modbus tests and benchmarks: a TCP server on a free loopback
// port and an RTU slave on a serial device, each serving holding registers from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace varno::test {

// Holding register i of every test peer.
inline uint16_t TestRegisterValue(unsigned index) { return static_cast<uint16_t>(0x1100 + index * 3); }
// The data field a correct read answer carries: high byte first, registers in ascending order.
std::vector<uint8_t> TestRegisterBytes(unsigned firstRegister, unsigned count);

inline constexpr int TestRegisterCount = 100;

class TLibModbusTCPServer {
public:
    // Listens on 127.0.0.1 at a free port and serves TestRegisterCount holding registers.
    TLibModbusTCPServer();
    ~TLibModbusTCPServer();
    TLibModbusTCPServer(const TLibModbusTCPServer&) = delete;
    TLibModbusTCPServer& operator=(const TLibModbusTCPServer&) = delete;

    uint16_t Port() const { return FPort; }
    // Changes holding register index (below TestRegisterCount) between requests.
    void SetRegister(int index, uint16_t value);
    void Stop();

private:
    void Run();

    struct Impl;
    Impl* FImpl;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class TLibModbusRTUServer {
public:
    // Slave 1 on the device at the given speed, 8N1.
    TLibModbusRTUServer(const std::string& device, int speed);
    ~TLibModbusRTUServer();
    TLibModbusRTUServer(const TLibModbusRTUServer&) = delete;
    TLibModbusRTUServer& operator=(const TLibModbusRTUServer&) = delete;

    bool Started() const { return FStarted; }
    void Stop();

private:
    void Run();

    struct Impl;
    Impl* FImpl;
    bool FStarted = false;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace varno::test
