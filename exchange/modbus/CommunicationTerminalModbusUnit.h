// The terminals through which a Modbus device is polled: RTU and ASCII on a serial port and TCP
// over Ethernet, each with its line settings, an open/close pair around one poll and a read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/modbus/CommunicationModbusTCPUnit.h"
#include "exchange/modbus/ModbusSerialPortUnit.h"

namespace varno {

RESOURCESTRING(_RSCommunicationTerminalNameModbusRTU, "COM-порт (Modbus RTU)");
RESOURCESTRING(_RSCommunicationTerminalNameModbusASCII, "COM-порт (Modbus ASCII)");
RESOURCESTRING(_RSCommunicationTerminalNameModbusTCP, "Ethernet (Modbus TCP)");

class TCommunicationTerminalModbus : public TCommunicationTerminal, public ICommunicationTerminalModbus {
public:
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
};

// What the RTU and ASCII terminals share: the line settings and the port handle.
class TCommunicationTerminalModbusCOM : public TCommunicationTerminalModbus {
public:
    using TDataBits = TModbusDataBits;
    using TParity = TModbusParity;
    using TStopBits = TModbusStopBits;

    // The port is closed by the owner before; closing here keeps a forgotten one from leaking.
    ~TCommunicationTerminalModbusCOM() override;

    TDataBits DataBits = TDataBits::Eight;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::One;
    std::string Port;
    uint32_t Speed = 115200;
    uint16_t SlaveID = 1;

    // The record the serial settings page is made for; it has no instances of its own.
    static const TCommunicationTerminalClass& Class();
    static TCommunicationTerminalSettingsFrameInfo CreateCommunicationTerminalSettingsFrame();

    using TCommunicationTerminalModbus::Load;
    using TCommunicationTerminalModbus::Save;
    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;

    bool Connect() override;
    void Disconnect() override;
    bool Read(uint8_t function, uint16_t firstRegister, std::vector<uint8_t>& data, uint16_t count) override;

    // -1 while closed.
    int32_t PortHandle() const { return FPortHandle; }

protected:
    // One read over the open port in the terminal's framing.
    using TSerialRead = bool (*)(int32_t portHandle, uint8_t slave, uint8_t function, uint16_t firstRegister,
                                 uint16_t count, std::vector<uint8_t>& data);
    explicit TCommunicationTerminalModbusCOM(TSerialRead read) : FRead(read) {}

    int32_t FPortHandle = -1;

private:
    TSerialRead FRead;
};

class TCommunicationTerminalModbusRTU
    : public TCommunicationTerminalClassOf<TCommunicationTerminalModbusRTU, TCommunicationTerminalModbusCOM> {
public:
    static const TCommunicationTerminalIdentity Identity;
    TCommunicationTerminalModbusRTU();
};

class TCommunicationTerminalModbusASCII
    : public TCommunicationTerminalClassOf<TCommunicationTerminalModbusASCII,
                                           TCommunicationTerminalModbusCOM> {
public:
    static const TCommunicationTerminalIdentity Identity;
    TCommunicationTerminalModbusASCII();
};

class TCommunicationTerminalModbusTCP
    : public TCommunicationTerminalClassOf<TCommunicationTerminalModbusTCP, TCommunicationTerminalModbus> {
public:
    static const TCommunicationTerminalIdentity Identity;
    TCommunicationTerminalModbusTCP() = default;
    ~TCommunicationTerminalModbusTCP() override;

    std::string Host;
    uint16_t Port = 1337;
    uint8_t UnitID = 1;

    using TCommunicationTerminalModbus::Load;
    using TCommunicationTerminalModbus::Save;
    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;

    // Drops a connection still held, then connects with the 3000-ms time-outs.
    bool Connect() override;
    void Disconnect() override;
    // Over the held connection; without one, over a connection of its own under the channel lock.
    bool Read(uint8_t function, uint16_t firstRegister, std::vector<uint8_t>& data, uint16_t count) override;

    bool Connected() const { return FIdTCPClient != nullptr; }

private:
    std::unique_ptr<TModbusTCPClient> FIdTCPClient;
};

// Registers the RTU, ASCII and TCP classes, in this order, and the English texts; safe to call
// more than once.
void RegisterCommunicationTerminalModbusClasses();

}  // namespace varno
