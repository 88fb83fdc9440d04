/*
 * Ties the Modbus framings to the terminal interface: settings go to and from an INI section, and
 * register reads are passed to the serial or TCP functions. The serial terminals share one
 * implementation and differ in the read function they are built with. They need Connect before
 * Read, whereas the TCP terminal can also read without a held connection. Each terminal owns its
 * port handle or client and releases it on Disconnect, reconnect or destruction. The registration
 * at the end makes the three concrete terminals known.
 */
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"

#include <mutex>

#include "exchange/modbus/CommunicationModbusASCIIUnit.h"
#include "exchange/modbus/CommunicationModbusRTUUnit.h"

namespace varno {

namespace {

// Numeric keys keep the current value when missing and are cut to the field's width.
template <typename T>
T ReadUnsigned(TCustomIniFile& ini, const std::string& section, const char* key, T current) {
    // No range check follows the cut: in a 16-bit field 70000 becomes 70000 - 65536 = 4464.
    return static_cast<T>(ini.ReadInt64(section, key, static_cast<int64_t>(current)));
}

// An enumeration key is read only when present, as the low byte of its integer. A hand-edited
// ordinal beyond the enumeration keeps the current value rather than making one up.
template <typename E>
E ReadOrdinal(TCustomIniFile& ini, const std::string& section, const char* key, E current, uint8_t last) {
    if (!ini.ValueExists(section, key)) return current;
    const auto ordinal = static_cast<uint8_t>(ini.ReadInteger(section, key, static_cast<int32_t>(current)));
    // With last = 2, a stored 3 keeps the current value; so does -1, whose low byte is 255.
    return ordinal <= last ? static_cast<E>(ordinal) : current;
}

}  // namespace

// --- COM -------------------------------------------------------------------------------------

TCommunicationTerminalModbusCOM::~TCommunicationTerminalModbusCOM() { CloseModbusSerialPort(FPortHandle); }

// The descriptor is built on the first call and lives until the program ends, so references and
// pointers to it stay valid. Its creator returns null because this class is the common base of the
// serial terminals and is not itself registered.
const TCommunicationTerminalClass& TCommunicationTerminalModbusCOM::Class() {
    static const TCommunicationTerminalClass cls{
        "TCommunicationTerminalModbusCOM",
        &TCommunicationTerminal::CommunicationTerminalName,
        &TCommunicationTerminalModbusCOM::CreateCommunicationTerminalSettingsFrame,
        []() -> std::shared_ptr<TCommunicationTerminal> { return nullptr; },
    };
    return cls;
}

TCommunicationTerminalSettingsFrameInfo TCommunicationTerminalModbusCOM::CreateCommunicationTerminalSettingsFrame() {
    // Names the common COM class, not the RTU or ASCII one, so the frame information is the same
    // for both.
    return {"TCommunicationTerminalCOMSettingsFrame", &TCommunicationTerminalModbusCOM::Class()};
}

void TCommunicationTerminalModbusCOM::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalModbus::Save(ini, section);
    // The enumerations are stored as ordinals. Reordering their values would change the meaning of
    // settings already saved.
    ini.WriteInteger(section, "DataBits", static_cast<int32_t>(DataBits));
    ini.WriteInteger(section, "Parity", static_cast<int32_t>(Parity));
    ini.WriteInteger(section, "StopBits", static_cast<int32_t>(StopBits));
    ini.WriteString(section, "Port", Port);
    ini.WriteInt64(section, "Speed", Speed);
    ini.WriteInteger(section, "SlaveID", SlaveID);
}

void TCommunicationTerminalModbusCOM::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalModbus::Load(ini, section);
    // The last argument is the highest ordinal accepted. A value added to the end of an
    // enumeration is ignored on loading until this limit moves with it.
    DataBits = ReadOrdinal(ini, section, "DataBits", DataBits, static_cast<uint8_t>(TDataBits::Eight));
    Parity = ReadOrdinal(ini, section, "Parity", Parity, static_cast<uint8_t>(TParity::Odd));
    StopBits = ReadOrdinal(ini, section, "StopBits", StopBits, static_cast<uint8_t>(TStopBits::Two));
    // The current value serves as the default, so a missing key leaves the port as it was.
    Port = ini.ReadString(section, "Port", Port);
    Speed = ReadUnsigned(ini, section, "Speed", Speed);
    SlaveID = ReadUnsigned(ini, section, "SlaveID", SlaveID);
}

bool TCommunicationTerminalModbusCOM::Connect() {
    // A port left open by a poll that never closed it would leak its descriptor.
    CloseModbusSerialPort(FPortHandle);
    return OpenModbusSerialPort(Port, Speed, DataBits, Parity, StopBits, FPortHandle);
}

// Connect and the destructor make the same call, so the handle may already be closed when it runs.
void TCommunicationTerminalModbusCOM::Disconnect() { CloseModbusSerialPort(FPortHandle); }

bool TCommunicationTerminalModbusCOM::Read(uint8_t function, uint16_t firstRegister,
                                           std::vector<uint8_t>& data, uint16_t count) {
    data.clear();
    // A negative handle means no open port. Unlike the TCP terminal, this one does not open a
    // connection for a single read.
    if (FPortHandle < 0) return false;
    // FRead selects the framing. Only the low byte of SlaveID is sent, as the address field of a
    // frame is one byte wide.
    return FRead(FPortHandle, static_cast<uint8_t>(SlaveID), function, firstRegister, count, data);
}

// --- RTU -------------------------------------------------------------------------------------

const TCommunicationTerminalIdentity TCommunicationTerminalModbusRTU::Identity{
    "TCommunicationTerminalModbusRTU", &_RSCommunicationTerminalNameModbusRTU};

// The read function is the only behaviour RTU sets for itself here; port handling and settings
// come from the COM class.
TCommunicationTerminalModbusRTU::TCommunicationTerminalModbusRTU()
    : TCommunicationTerminalClassOf(&ModbusRTURead) {}

// --- ASCII -----------------------------------------------------------------------------------

const TCommunicationTerminalIdentity TCommunicationTerminalModbusASCII::Identity{
    "TCommunicationTerminalModbusASCII", &_RSCommunicationTerminalNameModbusASCII};

// Must have the same signature as the RTU read, since both are called through FRead.
TCommunicationTerminalModbusASCII::TCommunicationTerminalModbusASCII()
    : TCommunicationTerminalClassOf(&ModbusASCIIRead) {}

// --- TCP -------------------------------------------------------------------------------------

TCommunicationTerminalModbusTCP::~TCommunicationTerminalModbusTCP() { ModbusTCPDisconnect(FIdTCPClient); }

// The third entry names a settings frame of its own; the serial identities leave it out.
const TCommunicationTerminalIdentity TCommunicationTerminalModbusTCP::Identity{
    "TCommunicationTerminalModbusTCP", &_RSCommunicationTerminalNameModbusTCP,
    "TCommunicationTerminalModbusTCPSettingsFrame"};

void TCommunicationTerminalModbusTCP::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalModbus::Save(ini, section);
    ini.WriteString(section, "Host", Host);
    // The key "Port" holds a number here but text in a serial terminal's section, so the two kinds
    // of section are not interchangeable.
    ini.WriteInteger(section, "Port", Port);
    ini.WriteInteger(section, "UnitID", UnitID);
}

void TCommunicationTerminalModbusTCP::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalModbus::Load(ini, section);
    Host = ini.ReadString(section, "Host", Host);
    Port = ReadUnsigned(ini, section, "Port", Port);
    UnitID = ReadUnsigned(ini, section, "UnitID", UnitID);
}

bool TCommunicationTerminalModbusTCP::Connect() {
    // Releases the old client before the new attempt. If that attempt fails, FIdTCPClient is empty
    // and Read falls back to single connections.
    ModbusTCPDisconnect(FIdTCPClient);
    FIdTCPClient = ModbusTCPConnect(Host, Port, ModbusTCPTimeout, ModbusTCPTimeout);
    return FIdTCPClient != nullptr;
}

void TCommunicationTerminalModbusTCP::Disconnect() { ModbusTCPDisconnect(FIdTCPClient); }

// Works in two ways. With a held client it reads over that connection and takes no channel lock
// here; without one it connects, reads and disconnects within the call, under the lock. A failed
// read does not drop the held client, so later reads keep using it until Connect or Disconnect is
// called.
bool TCommunicationTerminalModbusTCP::Read(uint8_t function, uint16_t firstRegister, std::vector<uint8_t>& data,
                                           uint16_t count) {
    data.clear();
    if (FIdTCPClient) return ModbusTCPRead(*FIdTCPClient, UnitID, function, firstRegister, count, data);
    return ModbusTCPReadOnce(Host, Port, UnitID, function, firstRegister, count, data);
}

// --- Registration ----------------------------------------------------------------------------

void RegisterCommunicationTerminalModbusClasses() {
    static std::once_flag once;
    // Later calls do nothing, and a caller on another thread waits until the first has finished.
    // Should the body throw, the flag stays unset and the next call runs it all again.
    std::call_once(once, [] {
        RegisterCommunicationTerminalStrings();
        // Only the concrete terminals are registered. The COM base is left out, as its creator
        // yields no object.
        RegisterCommunicationTerminalClass(TCommunicationTerminalModbusRTU::Class());
        RegisterCommunicationTerminalClass(TCommunicationTerminalModbusASCII::Class());
        RegisterCommunicationTerminalClass(TCommunicationTerminalModbusTCP::Class());
        // The TCP name has no English text: it reads the same in both languages.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSCommunicationTerminalNameModbusRTU, "COM-port (Modbus RTU)"},
            {&_RSCommunicationTerminalNameModbusASCII, "COM-port (Modbus ASCII)"},
        });
    });
}

}  // namespace varno
