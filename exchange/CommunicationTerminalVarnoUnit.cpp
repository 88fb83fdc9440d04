/*
 * Forwards the calls of the common terminal interface to the serial, USB and network exchange
 * functions, adding the connection settings that each object holds. Save and Load carry those
 * settings through an ini section, with the base class's part handled first, and Description puts
 * them into a display text. No connection handle is kept between calls, since every exchange
 * passes the full settings again. UDP and Wi-Fi share one implementation and differ in the
 * transport object and starting port given to the constructor, while BLE has settings but refuses
 * every exchange. Registration hands the classes and English texts over once per process.
 */
#include "exchange/CommunicationTerminalVarnoUnit.h"

#include <mutex>

#include "core/StringsUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "exchange/udp/VarnoUDPUnit.h"
#include "exchange/usb/VarnoUSBUnit.h"
#include "exchange/wifi/VarnoWiFiUnit.h"

namespace varno {

// Only 1251 is converted. Bytes under any other value come back unchanged, so whoever fills Bytes
// must set CodePage to match.
std::string TRawByteString::ToUtf8() const { return CodePage == 1251 ? Cp1251ToUtf8(Bytes) : Bytes; }

// Letters match by exact case: 'F' gives 1, but 'f' gives -1. Test for -1 before narrowing the
// result to a byte, where it would turn into 255.
int VarnoMemoryAreaCode(char area) {
    switch (area) {
        case 'R': return 0;
        case 'F': return 1;
        case 'I': return 2;
        case 'P': return 3;
        case 'D': return 4;
        default: return -1;
    }
}

namespace {

// Numeric keys keep the current value when missing and are cut to the field's width.
template <typename T>
T ReadUnsigned(TCustomIniFile& ini, const std::string& section, const char* key, T current) {
    // The cast keeps the low bits without an error: for a 16-bit field a stored 65537 loads as 1
    // and a stored -1 as 65535.
    return static_cast<T>(ini.ReadInt64(section, key, static_cast<int64_t>(current)));
}

}  // namespace

// --- COM -------------------------------------------------------------------------------------

const TCommunicationTerminalIdentity TCommunicationTerminalVarnoCOM::Identity{
    "TCommunicationTerminalVarnoCOM", &_RSCommunicationTerminalNameVarnoCOM,
    "TCommunicationTerminalCOMSettingsFrame"};

std::string TCommunicationTerminalVarnoCOM::Description() const {
    // With port /dev/ttyUSB0 and the default speed and address, the part after the base text reads
    // "/dev/ttyUSB0:115200 (1)".
    return Format("%s %s:%d (%d)", TCommunicationTerminal::Description(), Port, Speed, Address);
}

void TCommunicationTerminalVarnoCOM::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalVarno::Save(ini, section);
    ini.WriteString(section, "Port", Port);
    // Speed is unsigned 32-bit, so it takes the 64-bit writer; values above 2147483647 would not
    // fit a signed 32-bit number.
    ini.WriteInt64(section, "Speed", Speed);
    ini.WriteInteger(section, "Address", Address);
    ini.WriteInteger(section, "COMBlock", COMBlock);
}

void TCommunicationTerminalVarnoCOM::Load(TCustomIniFile& ini, const std::string& section) {
    // Each field is passed as its own default, so loading into an object already in use keeps its
    // earlier values for absent keys. The key names must stay the same as in Save.
    TCommunicationTerminalVarno::Load(ini, section);
    Port = ini.ReadString(section, "Port", Port);
    Speed = ReadUnsigned(ini, section, "Speed", Speed);
    Address = ReadUnsigned(ini, section, "Address", Address);
    COMBlock = ReadUnsigned(ini, section, "COMBlock", COMBlock);
}

bool TCommunicationTerminalVarnoCOM::Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) {
    // Area and count go on unchecked, and the settings are taken from the fields at each call, so
    // a changed Port or Speed applies from the next exchange.
    return ReadCOM(Port, Speed, Address, area, memoryAddress, buffer, count, COMBlock);
}

bool TCommunicationTerminalVarnoCOM::Write(char area, uint32_t memoryAddress, const uint8_t* buffer,
                                           uint16_t count) {
    return WriteCOM(Port, Speed, Address, area, memoryAddress, buffer, count, COMBlock);
}

bool TCommunicationTerminalVarnoCOM::IDRead(TRawByteString& id) {
    // Replacing the whole object drops an earlier answer even if the exchange then fails. The code
    // page is set here because IDReadCOM receives only the bytes; with 1251, ToUtf8 will convert
    // them.
    id = TRawByteString{{}, 1251};
    return IDReadCOM(Port, Speed, Address, id.Bytes);
}

// --- USB and BLE -----------------------------------------------------------------------------

std::string TCommunicationTerminalVarnoTechNumber::Description() const {
    return Format("%s %s", TCommunicationTerminal::Description(), TechNumber);
}

void TCommunicationTerminalVarnoTechNumber::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalVarno::Save(ini, section);
    // The number is held and written as text, so leading zeros are not lost.
    ini.WriteString(section, "TechNumber", TechNumber);
}

void TCommunicationTerminalVarnoTechNumber::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalVarno::Load(ini, section);
    TechNumber = ini.ReadString(section, "TechNumber", TechNumber);
}

// The second member is the address of the display name rather than its text. Registration uses
// such addresses as keys when it attaches English texts.
const TCommunicationTerminalIdentity TCommunicationTerminalVarnoUSB::Identity{
    "TCommunicationTerminalVarnoUSB", &_RSCommunicationTerminalNameVarnoUSB,
    "TCommunicationTerminalVarnoUSBSettingsFrame"};

bool TCommunicationTerminalVarnoUSB::Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) {
    // Unlike the network terminals, this one has no filter on the area letter; the letter goes to
    // the USB function as given.
    return ReadUSBByTechNumber(TechNumber, area, memoryAddress, buffer, count);
}

bool TCommunicationTerminalVarnoUSB::Write(char area, uint32_t memoryAddress, const uint8_t* buffer,
                                           uint16_t count) {
    return WriteUSBByTechNumber(TechNumber, area, memoryAddress, buffer, count);
}

bool TCommunicationTerminalVarnoUSB::IDRead(TRawByteString& id) {
    id = TRawByteString{{}, 1251};
    return IDReadUSB(TechNumber, id.Bytes);
}

// --- UDP and Wi-Fi ---------------------------------------------------------------------------

std::string TCommunicationTerminalVarnoIP::Description() const {
    return Format("%s %s:%d", TCommunicationTerminal::Description(), Host, Port);
}

void TCommunicationTerminalVarnoIP::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalVarno::Save(ini, section);
    ini.WriteString(section, "Host", Host);
    ini.WriteInteger(section, "Port", Port);
}

void TCommunicationTerminalVarnoIP::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminalVarno::Load(ini, section);
    Host = ini.ReadString(section, "Host", Host);
    // The Port key is a number here but text in a serial terminal's section, so the two kinds
    // cannot share a section.
    Port = ReadUnsigned(ini, section, "Port", Port);
}

// P and D do have codes in VarnoMemoryAreaCode, yet they are refused here, as is any lower-case
// letter.
bool TCommunicationTerminalVarnoIP::AreaSupported(char area) { return area == 'F' || area == 'I' || area == 'R'; }

bool TCommunicationTerminalVarnoIP::Read(char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) {
    // A refused area returns before the transport is touched and leaves the buffer as it was. The
    // caller sees the same false as for a failed exchange.
    if (!AreaSupported(area)) return false;
    return ReadVarnoNet(*FTransport, Host, Port, area, memoryAddress, buffer, count);
}

bool TCommunicationTerminalVarnoIP::Write(char area, uint32_t memoryAddress, const uint8_t* buffer,
                                          uint16_t count) {
    if (!AreaSupported(area)) return false;
    return WriteVarnoNet(*FTransport, Host, Port, area, memoryAddress, buffer, count);
}

bool TCommunicationTerminalVarnoIP::IDRead(TRawByteString& id) {
    // The code page stays 0 here, unlike on the serial and USB terminals, so ToUtf8 returns the
    // network answer's bytes unchanged.
    id = TRawByteString{};
    return IDReadVarnoNet(*FTransport, Host, Port, id.Bytes);
}

// Both network terminals name the same settings frame because both are configured by Host and Port
// alone.
const TCommunicationTerminalIdentity TCommunicationTerminalVarnoUDP::Identity{
    "TCommunicationTerminalVarnoUDP", &_RSCommunicationTerminalNameVarnoUDP,
    "TCommunicationTerminalVarnoIPSettingsFrame"};

// The base class keeps just a pointer to the transport, so the object returned by UDPTransport
// must outlive the terminal. The port is a starting value that Load replaces when the section has
// its own.
TCommunicationTerminalVarnoUDP::TCommunicationTerminalVarnoUDP()
    : TCommunicationTerminalClassOf(UDPTransport(), 1337) {}

const TCommunicationTerminalIdentity TCommunicationTerminalVarnoWiFi::Identity{
    "TCommunicationTerminalVarnoWiFi", &_RSCommunicationTerminalNameVarnoWiFi,
    "TCommunicationTerminalVarnoIPSettingsFrame"};

TCommunicationTerminalVarnoWiFi::TCommunicationTerminalVarnoWiFi()
    : TCommunicationTerminalClassOf(WiFiTransport(), 502) {}

// --- BLE -------------------------------------------------------------------------------------

const TCommunicationTerminalIdentity TCommunicationTerminalVarnoBLE::Identity{
    "TCommunicationTerminalVarnoBLE", &_RSCommunicationTerminalNameVarnoBLE,
    "TCommunicationTerminalVarnoBLESettingsFrame"};

// Leading zeros count: "7" gets the unknown-device text, and so does an empty code.
std::string TCommunicationTerminalVarnoBLE::DeviceType(const std::string& modelCode) {
    if (modelCode == "006") return _RSDAFO3M7();
    if (modelCode == "007") return _RSDAFO3M7D();
    if (modelCode == "013") return _RSDAFO3M71();
    if (modelCode == "014") return _RSDAFO3M7D1();
    return _RSUnknownDevice();
}

// The buffer is not written, so its contents mean nothing after the call.
bool TCommunicationTerminalVarnoBLE::Read(char, uint32_t, uint8_t*, uint16_t) { return false; }
bool TCommunicationTerminalVarnoBLE::Write(char, uint32_t, const uint8_t*, uint16_t) { return false; }
bool TCommunicationTerminalVarnoBLE::IDRead(TRawByteString& id) {
    // Cleared although the call fails, because the interface promises that an earlier answer does
    // not survive a call.
    id = TRawByteString{};
    return false;
}

// --- Registration ----------------------------------------------------------------------------

void RegisterCommunicationTerminalVarnoClasses() {
    static std::once_flag once;
    // Threads arriving during the first run wait for it to finish. If an exception leaves the
    // lambda, the flag stays unset and the next call repeats everything, including registrations
    // already made.
    std::call_once(once, [] {
        RegisterCommunicationTerminalStrings();
        RegisterCommunicationTerminalClass(TCommunicationTerminalVarnoCOM::Class());
        RegisterCommunicationTerminalClass(TCommunicationTerminalVarnoUSB::Class());
        RegisterCommunicationTerminalClass(TCommunicationTerminalVarnoUDP::Class());
        RegisterCommunicationTerminalClass(TCommunicationTerminalVarnoWiFi::Class());
        RegisterCommunicationTerminalClass(TCommunicationTerminalVarnoBLE::Class());
        // The four terminal names left out, such as "USB (HID)", contain no Cyrillic and read the
        // same in English.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSCommunicationTerminalNameVarnoCOM, "COM-port"},
            {&_RSDAFO3M7, "DAFO-3 M 7"},
            {&_RSDAFO3M7D, "DAFO-3 M 7-D"},
            {&_RSDAFO3M71, "DAFO-3 M 7-1"},
            {&_RSDAFO3M7D1, "DAFO-3 M 7-D-1"},
            {&_RSUnknownDevice, "Unknown device"},
        });
    });
}

}  // namespace varno
