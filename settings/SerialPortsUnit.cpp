/*
 * Builds the list of serial ports from symbolic links in two folders, and finds instruments on one
 * port by sending identification requests at each wanted baud rate. A caller first describes the
 * search with MakeSerialDeviceSearch, then runs SearchSerialDevices, whose progress positions
 * count on the scale of SerialSearchTotal, and turns the result into table text with
 * FoundCOMDeviceRows. The search reaches the port only through the request function it is given,
 * so its logic also runs without hardware. Nothing is kept between calls except the one-time
 * registration of the English texts.
 */
#include "settings/SerialPortsUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/DeviceIDUnit.h"
#include "core/StringsUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"

namespace varno {

namespace {

namespace fs = std::filesystem;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Names of the folder's symbolic links whose name starts with Prefix (all with an empty prefix),
// in directory order; with SkipLegacy, links into "serial8250" are left out.
void CollectLinks(const std::string& folder, std::string_view prefix, bool skipLegacy, std::vector<std::string>& names) {
    // A folder that is missing or cannot be opened adds no names and raises no error, so a machine
    // without the board's folder still gets its tty entries.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!StartsWith(name, prefix)) continue;
        std::error_code linkError;
        // symlink_status looks at the entry itself; a status that followed the link would describe
        // its target and no entry would count as a link.
        if (!fs::is_symlink(entry.symlink_status(linkError)) || linkError) continue;
        if (skipLegacy) {
            // The target is the text stored in the link, not a resolved path, and the word may
            // stand anywhere in it.
            const std::string target = fs::read_symlink(entry.path(), linkError).string();
            if (linkError || target.find("serial8250") != std::string::npos) continue;
        }
        found.push_back(name);
    }
    // Directory order is unspecified, so each batch is sorted before it is appended; the later
    // stable sort relies on this for names it holds equal.
    std::sort(found.begin(), found.end());
    names.insert(names.end(), found.begin(), found.end());
}

// The trailing digits of Name, without leading zeros; Has false when there are none.
std::string_view TrailingNumber(std::string_view name, bool& has) {
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    has = start < name.size();
    std::string_view digits = name.substr(start);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

}  // namespace

bool SerialPortNameLess(const std::string& a, const std::string& b) {
    bool hasA = false, hasB = false;
    const std::string_view numberA = TrailingNumber(a, hasA);
    const std::string_view numberB = TrailingNumber(b, hasB);
    if (hasA != hasB) return !hasA;
    if (!hasA) return a < b;
    // Without leading zeros the shorter number is the smaller one, so "9" comes before "10" with
    // no conversion that could overflow. With equal lengths, text order is numeric order.
    if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
    return numberA < numberB;
}

std::vector<std::string> FindSerialPorts(const TSerialPortRoots& roots) {
    std::vector<std::string> names;
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) CollectLinks(roots.Tty, prefix, true, names);
    CollectLinks(roots.Dov3, "", false, names);
    // Names with the same number, such as ttyS0, ttyUSB0 and ttyACM0, compare as equal. The stable
    // sort leaves them in the order collected: ttyS, ttyUSB, ttyACM, then the board's links.
    std::stable_sort(names.begin(), names.end(), SerialPortNameLess);
    return names;
}

bool SerialPortExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Not the negation of SerialPortExists: for an empty path or one where nothing is found both
// return false, which lets a caller tell "not found" from "not a port".
bool PathIsNoSerialPort(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISCHR(info.st_mode);
}

bool SerialPortAccessible(const std::string& path) {
    // Asked, not opened: opening a tty may reset the line or wait for its carrier.
    return ::access(path.c_str(), R_OK | W_OK) == 0;
}

TSerialDeviceSearch MakeSerialDeviceSearch(const std::string& port, bool allSpeeds, uint32_t speed,
                                           bool allAddresses, uint16_t address) {
    TSerialDeviceSearch search;
    search.Port = port;
    if (allSpeeds)
        search.Speeds.assign(CSerialSpeeds.begin(), CSerialSpeeds.end());
    else
        search.Speeds = {speed};
    if (allAddresses)
        for (uint16_t a = 1; a <= CSerialSearchLastAddress; ++a) search.Addresses.push_back(a);
    else
        search.Addresses = {address};
    return search;
}

// Eight rates and 128 addresses make 1024 steps. The search reports its position as rate index
// times address count plus address index, so the third rate and sixth address stand at 2 * 128 + 5
// = 261.
float SerialSearchTotal(const TSerialDeviceSearch& search) {
    return float(search.Speeds.size()) * float(search.Addresses.size());
}

std::vector<TCOMDevice> SearchSerialDevices(const TSerialDeviceSearch& search, const TSerialSearchProgress& progress,
                                            const TSerialIDRequest& request) {
    std::vector<TCOMDevice> found;
    const float addressCount = float(search.Addresses.size());
    for (size_t rateIndex = 0; rateIndex < search.Speeds.size(); ++rateIndex) {
        const uint32_t speed = search.Speeds[rateIndex];
        // Progress is asked before each request, so a cancellation takes effect at the next step
        // and not in the middle of a wait.
        if (!progress(Format(_RSSearching(), search.Port, int(speed), int(found.size())), float(rateIndex) * addressCount))
            break;
        std::string broadcast;
        // A rate where the broadcast fails is given up after one wait of 250 ms, instead of 128
        // waits of 100 ms, which is 12.8 s.
        if (!request(search.Port, speed, CSerialBroadcastAddress, broadcast, CSerialBroadcastWaitMs)) continue;
        bool cancelled = false;
        for (size_t addressIndex = 0; addressIndex < search.Addresses.size(); ++addressIndex) {
            const uint16_t address = search.Addresses[addressIndex];
            if (!progress(Format(_RSSearchingEx(), search.Port, int(speed), int(address), int(found.size())),
                          float(rateIndex) * addressCount + float(addressIndex))) {
                // The break leaves only the address loop; the flag carries the cancellation out to
                // the rate loop.
                cancelled = true;
                break;
            }
            std::string id;
            if (!request(search.Port, speed, address, id, CSerialAddressWaitMs)) continue;
            found.push_back({speed, address, id});
            // An empty broadcast text with a successful request means no identification was
            // obtained, so the remaining addresses are still tried.
            if (!broadcast.empty()) break;
        }
        if (cancelled) break;
    }
    return found;
}

std::vector<TCOMDevice> SearchSerialDevices(const TSerialDeviceSearch& search, const TSerialSearchProgress& progress) {
    return SearchSerialDevices(search, progress, &RequestSerialDeviceID);
}

std::string FoundIdentificationText(const std::string& bytes) {
    // The cut is made before the conversion, where one byte is one character, so it cannot split a
    // character. The UTF-8 result may be longer than the limit.
    return Cp1251ToUtf8(std::string_view(bytes).substr(0, CMaxIdentificationLength));
}

std::vector<std::string> FoundCOMDeviceColumns() {
    return {_RSDeviceName(), _RSTechNumber(), _RSCOMSpeed(), _RSCOMAddress()};
}

std::vector<std::vector<std::string>> FoundCOMDeviceRows(const std::vector<TCOMDevice>& devices) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(devices.size());
    for (const TCOMDevice& device : devices) {
        const std::string id = FoundIdentificationText(device.ID);
        // The cells must stay in the order of FoundCOMDeviceColumns. Both texts are taken from the
        // converted identification, not from the raw bytes.
        rows.push_back({FormatDeviceIDCaption(id), ExtractTechNumberFromID(id), std::to_string(device.Speed),
                        std::to_string(device.Address)});
    }
    return rows;
}

void RegisterSerialPortsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each English text needs the same placeholders in the same order as its Russian one,
        // because the same Format call fills either.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSFoundPorts, "Found ports"},
            {&_RSDeviceDiscovery, "Device search"},
            {&_RSSearching, "Device search on %s:%d [found: %d]"},
            {&_RSSearchingEx, "Device search on %s:%d (%d) [found: %d]"},
            {&_RSFoundDevices, "Found devices"},
            {&_RSDeviceName, "Device"},
            {&_RSTechNumber, "Tech. number"},
            {&_RSCOMSpeed, "Baud rate"},
            {&_RSCOMAddress, "Address"},
            {&_RSNoSerialPortsFound, "No serial ports found!"},
            {&_RSSerialPortNotFound, "Port \"%s\" not found!"},
            {&_RSNoSerialDevicesAnswered, "No device answered on port %s!"},
            {&_RSSerialPortNoAccess, "No access to port \"%s\"!"},
            {&_RSSerialPortNotDevice, "\"%s\" is no serial port: it is not a character device!"},
            {&_RSSerialSearchCancelled, "The device search on port %s was cancelled; no device was found."},
            {&_RSFoundDevicesSearchCancelled, "Found devices (search cancelled)"},
        });
    });
}

}  // namespace varno
