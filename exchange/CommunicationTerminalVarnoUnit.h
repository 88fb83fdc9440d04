// The five terminals of the instrument protocol (serial port, USB, UDP, Wi-Fi, Bluetooth LE)
// behind one interface: read instrument memory, write it, read the identification text.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/CommunicationTerminalUnit.h"

namespace varno {

class IVarnoNetTransport;

RESOURCESTRING(_RSCommunicationTerminalNameVarnoCOM, "COM-порт");
RESOURCESTRING(_RSCommunicationTerminalNameVarnoUSB, "USB (HID)");
RESOURCESTRING(_RSCommunicationTerminalNameVarnoUDP, "Ethernet (UDP/IP)");
RESOURCESTRING(_RSCommunicationTerminalNameVarnoWiFi, "Wi-Fi (TCP/IP)");
RESOURCESTRING(_RSCommunicationTerminalNameVarnoBLE, "Bluetooth (BLE)");
RESOURCESTRING(_RSDAFO3M7, "ДАФО-3 М 7");
RESOURCESTRING(_RSDAFO3M7D, "ДАФО-3 М 7-Д");
RESOURCESTRING(_RSDAFO3M71, "ДАФО-3 М 7-1");
RESOURCESTRING(_RSDAFO3M7D1, "ДАФО-3 М 7-Д-1");
RESOURCESTRING(_RSUnknownDevice, "Неизвестный прибор");

// A byte string with the character set it is in: 1251 (Windows-1251) or 0 (the system's
// default, UTF-8).
struct TRawByteString {
    std::string Bytes;
    uint16_t CodePage = 0;

    std::string ToUtf8() const;
    bool Empty() const { return Bytes.empty(); }
};

// Memory areas by letter and the codes the byte-frame transports send for them.
int VarnoMemoryAreaCode(char area);  // -1 for a letter not in use

class ICommunicationTerminalVarno : public virtual ICommunicationTerminal {
public:
    static constexpr const char* IID = "{58593C54-2C1B-4605-953E-F82164FD44A0}";
    // True when all Count bytes were read into Buffer.
    virtual bool Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) = 0;
    // True when the instrument accepted every block.
    virtual bool Write(char area, uint32_t memoryAddress, const uint8_t* buffer, uint16_t count) = 0;
    // Clears Id first; on success the instrument's identification answer.
    virtual bool IDRead(TRawByteString& id) = 0;
};

class TCommunicationTerminalVarno : public TCommunicationTerminal, public ICommunicationTerminalVarno {
public:
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
};

class TCommunicationTerminalVarnoCOM
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoCOM, TCommunicationTerminalVarno> {
public:
    static const TCommunicationTerminalIdentity Identity;
    std::string Port;
    uint32_t Speed = 115200;
    uint16_t Address = 1;
    uint16_t COMBlock = 64;

    using TCommunicationTerminalVarno::Load;
    using TCommunicationTerminalVarno::Save;

    std::string Description() const override;
    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;
    bool Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) override;
    bool Write(char area, uint32_t memoryAddress, const uint8_t* buffer, uint16_t count) override;
    bool IDRead(TRawByteString& id) override;
};

// The instrument's serial number, by which the USB and Bluetooth LE terminals find it.
class TCommunicationTerminalVarnoTechNumber : public TCommunicationTerminalVarno {
public:
    std::string TechNumber = "10000000";

    using TCommunicationTerminalVarno::Load;
    using TCommunicationTerminalVarno::Save;
    std::string Description() const override;
    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;
};

class TCommunicationTerminalVarnoUSB
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoUSB,
                                           TCommunicationTerminalVarnoTechNumber> {
public:
    static const TCommunicationTerminalIdentity Identity;

    bool Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) override;
    bool Write(char area, uint32_t memoryAddress, const uint8_t* buffer, uint16_t count) override;
    bool IDRead(TRawByteString& id) override;
};

// Host and port of the UDP and Wi-Fi terminals.
class TCommunicationTerminalVarnoIP : public TCommunicationTerminalVarno {
public:
    std::string Host;
    uint16_t Port = 0;

    using TCommunicationTerminalVarno::Load;
    using TCommunicationTerminalVarno::Save;
    std::string Description() const override;
    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;
    bool Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) override;
    bool Write(char area, uint32_t memoryAddress, const uint8_t* buffer, uint16_t count) override;
    bool IDRead(TRawByteString& id) override;

protected:
    TCommunicationTerminalVarnoIP(const IVarnoNetTransport& transport, uint16_t port)
        : Port(port), FTransport(&transport) {}
    // These transports carry only the areas F, I and R.
    static bool AreaSupported(char area);

private:
    const IVarnoNetTransport* FTransport;
};

class TCommunicationTerminalVarnoUDP
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoUDP, TCommunicationTerminalVarnoIP> {
public:
    static const TCommunicationTerminalIdentity Identity;
    TCommunicationTerminalVarnoUDP();
};

class TCommunicationTerminalVarnoWiFi
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoWiFi, TCommunicationTerminalVarnoIP> {
public:
    static const TCommunicationTerminalIdentity Identity;
    TCommunicationTerminalVarnoWiFi();
};

// Configurable and saved, but there is no Bluetooth LE transport here: every exchange fails.
class TCommunicationTerminalVarnoBLE
    : public TCommunicationTerminalClassOf<TCommunicationTerminalVarnoBLE,
                                           TCommunicationTerminalVarnoTechNumber> {
public:
    static const TCommunicationTerminalIdentity Identity;
    // The model name for a model code ("006", "007", "013", "014"), exact comparison.
    static std::string DeviceType(const std::string& modelCode);

    bool Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) override;
    bool Write(char area, uint32_t memoryAddress, const uint8_t* buffer, uint16_t count) override;
    bool IDRead(TRawByteString& id) override;
};

// Registers the five classes, in this order, and the English texts; safe to call more than once.
void RegisterCommunicationTerminalVarnoClasses();

}  // namespace varno
