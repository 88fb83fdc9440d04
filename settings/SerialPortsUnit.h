// The serial ports a user may pick (the kernel's tty entries and the links of the instrument
// board's own ports), and the search for instruments of the family on one port over every
// baud rate and address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSFoundPorts, "Найденные порты");
RESOURCESTRING(_RSDeviceDiscovery, "Поиск приборов");
RESOURCESTRING(_RSSearching, "Поиск приборов на %s:%d [найдено: %d]");
RESOURCESTRING(_RSSearchingEx, "Поиск приборов на %s:%d (%d) [найдено: %d]");
RESOURCESTRING(_RSFoundDevices, "Обнаруженные приборы");
RESOURCESTRING(_RSDeviceName, "Название");
RESOURCESTRING(_RSTechNumber, "Тех. номер");
RESOURCESTRING(_RSCOMSpeed, "Скорость");
RESOURCESTRING(_RSCOMAddress, "Адрес");
RESOURCESTRING(_RSNoSerialPortsFound, "Последовательные порты не найдены!");
RESOURCESTRING(_RSSerialPortNotFound, "Порт \"%s\" не найден!");
RESOURCESTRING(_RSNoSerialDevicesAnswered, "Ни один прибор не ответил на порту %s!");
RESOURCESTRING(_RSSerialPortNoAccess, "Нет доступа к порту \"%s\"!");
RESOURCESTRING(_RSSerialPortNotDevice, "\"%s\" не последовательный порт: это не символьное устройство!");
RESOURCESTRING(_RSSerialSearchCancelled, "Поиск приборов на порту %s отменён, ни один прибор не найден.");
RESOURCESTRING(_RSFoundDevicesSearchCancelled, "Обнаруженные приборы (поиск отменён)");

inline constexpr std::array<uint32_t, 8> CSerialSpeeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr uint16_t CSerialBroadcastAddress = 65535;
inline constexpr uint16_t CSerialSearchLastAddress = 128;
inline constexpr uint32_t CSerialBroadcastWaitMs = 250;
inline constexpr uint32_t CSerialAddressWaitMs = 100;

// Where the ports are listed; tests point both at folders of their own.
struct TSerialPortRoots {
    std::string Tty = "/sys/class/tty";
    std::string Dov3 = "/var/local/dov3";
};

// Port names (without "/dev/"): the ttyS, ttyUSB and ttyACM entries that are links to a real
// device (not to a legacy "serial8250" placeholder), then the links of the board's folder;
// sorted by SerialPortNameLess.
std::vector<std::string> FindSerialPorts(const TSerialPortRoots& roots = {});
// Whether Path names a serial port: a character device, also through a link. A folder, a plain
// file, a link to nothing or an empty path is no port.
bool SerialPortExists(const std::string& path);
// Whether something other than a port is at Path (a plain file, a folder, a link to one).
bool PathIsNoSerialPort(const std::string& path);
// Whether this user may read and write the port.
bool SerialPortAccessible(const std::string& path);

// Names without a trailing number first, in plain order; then by the trailing number alone,
// compared as digits of any length.
bool SerialPortNameLess(const std::string& a, const std::string& b);

// An instrument that answered the search.
struct TCOMDevice {
    uint32_t Speed = 0;
    uint32_t Address = 0;
    std::string ID;  // Windows-1251, as the instrument sent it
};

struct TSerialDeviceSearch {
    std::string Port;
    std::vector<uint32_t> Speeds;
    std::vector<uint16_t> Addresses;
};
// All rates (or the one selected) and addresses 1..128 (or the one given).
TSerialDeviceSearch MakeSerialDeviceSearch(const std::string& port, bool allSpeeds, uint32_t speed,
                                           bool allAddresses, uint16_t address);

// One identification request that waits WaitMs for the answer.
using TSerialIDRequest =
    std::function<bool(const std::string& port, uint32_t speed, uint16_t address, std::string& id, uint32_t waitMs)>;
// Shows Text at Position of Total; false when the user has cancelled.
using TSerialSearchProgress = std::function<bool(const std::string& text, float position)>;

float SerialSearchTotal(const TSerialDeviceSearch& search);
// Per rate a broadcast; when answered, each address in turn (stopping at the first that answers
// when the broadcast brought an identification). Cancelling keeps what was found so far.
std::vector<TCOMDevice> SearchSerialDevices(const TSerialDeviceSearch& search, const TSerialSearchProgress& progress,
                                            const TSerialIDRequest& request);
// The search over the real port.
std::vector<TCOMDevice> SearchSerialDevices(const TSerialDeviceSearch& search, const TSerialSearchProgress& progress);

// A found instrument's identification (Windows-1251) in UTF-8, cut to a length no instrument
// sends, so that a flood of overlong answers cannot keep the window busy.
inline constexpr size_t CMaxIdentificationLength = 1024;
std::string FoundIdentificationText(const std::string& bytes);

std::vector<std::string> FoundCOMDeviceColumns();
// Name with firmware, technological number, rate, address.
std::vector<std::vector<std::string>> FoundCOMDeviceRows(const std::vector<TCOMDevice>& devices);

void RegisterSerialPortsStrings();

}  // namespace varno
