/*
 * Builds the choices and defaults for adding a device. BuildDeviceList flattens the registered
 * classes into one entry per model, and DeviceTypesOf picks and sorts the entries of one category.
 * DeviceTypesOf returns pointers into the vector it was given, so that vector must stay alive and
 * unchanged while the result is in use. The number functions count upward and ask
 * FindDeviceByTechNumber about each candidate; nothing is reserved, so a proposed number stays
 * free only until some device takes it.
 */
#include "shell/AddDeviceUnit.h"

#include <algorithm>
#include <mutex>

#include "core/StringsUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {

// UTF-8 to UTF-16 code units; a malformed byte stands for itself.
std::u16string ToUTF16(const std::string& text) {
    std::u16string result;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t length = 1;
        if (c >= 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xC0) {
            length = 2;
            cp = c & 0x1F;
        }
        // Plain ASCII, a stray continuation byte (0x80 to 0xBF) and a sequence cut off by the end
        // of the text all become one unit, and the scan moves on by one byte. The length check
        // also keeps the loop below from reading past the end.
        if (c < 0xC0 || i + length > text.size()) {
            result.push_back(char16_t(c));
            ++i;
            continue;
        }
        // Each further byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and ends as
        // 0x20AC.
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // whose upper bits give 0xD83D and lower ten bits 0xDE00.
            cp -= 0x10000;
            result.push_back(char16_t(0xD800 + (cp >> 10)));
            result.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            result.push_back(char16_t(cp));
        }
        i += length;
    }
    return result;
}

}  // namespace

void RegisterAddDeviceStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNewDeviceCaption, "New device wizard"},
            {&_RSCopyDeviceCaption, "Device copy wizard"},
            {&_RSDeviceCopy, "copy"},
            {&_RSSomethingWasFilteredInfo, "Only those devices that have communication interfaces are included: %s"},
        });
    });
}

std::vector<TDeviceInfo> BuildDeviceList(TPlatform platform) {
    std::vector<TDeviceInfo> list;
    for (const auto& deviceClass : GDeviceClasses) {
        if (!deviceClass->DeviceType.Platforms.Contains(platform)) continue;
        // The aliases are read from an instance, so a temporary device is made for each class. It
        // dies at the end of the pass, while the entries keep their own copies of the aliases.
        const std::unique_ptr<TDevice> sample = deviceClass->Create();
        for (const TDeviceAlias& alias : sample->DeviceAliases())
            list.push_back({deviceClass.get(), alias, deviceClass->DeviceType});
    }
    return list;
}

// This order differs from comparing the UTF-8 bytes: U+1F600 starts with unit 0xD83D and so sorts
// before U+FF01, although its first byte 0xF0 is greater than 0xEF.
int CompareOrdinalUTF16(const std::string& a, const std::string& b) {
    const std::u16string x = ToUTF16(a), y = ToUTF16(b);
    return x < y ? -1 : x == y ? 0 : 1;
}

std::vector<const TDeviceInfo*> DeviceTypesOf(const std::vector<TDeviceInfo>& list, int category,
                                              bool showDiscontinued, const std::vector<std::string>& terminalsFilter) {
    std::vector<const TDeviceInfo*> types;
    for (const TDeviceInfo& info : list) {
        if (info.DeviceAlias.Category != category) continue;
        if (info.DeviceType.Discontinued && !showDiscontinued) continue;
        // An empty filter lets every type through; otherwise one shared terminal class name is
        // enough.
        if (!terminalsFilter.empty() &&
            std::none_of(terminalsFilter.begin(), terminalsFilter.end(), [&](const std::string& name) {
                const auto& own = info.DeviceType.CommunicationTerminals;
                return std::find(own.begin(), own.end(), name) != own.end();
            }))
            continue;
        types.push_back(&info);
    }
    // The stable sort keeps models with equal names in the order of the list.
    std::stable_sort(types.begin(), types.end(), [](const TDeviceInfo* a, const TDeviceInfo* b) {
        return CompareOrdinalUTF16(a->DeviceAlias.Name, b->DeviceAlias.Name) < 0;
    });
    return types;
}

const std::vector<std::string>& InterfaceFirstCommunicationTerminals() {
    static const std::vector<std::string> classes = {
        "TCommunicationTerminalVarnoCOM",    "TCommunicationTerminalVarnoUSB",
        "TCommunicationTerminalVarnoUDP",    "TCommunicationTerminalVarnoWiFi",
        "TCommunicationTerminalModbusRTU",   "TCommunicationTerminalModbusASCII",
        "TCommunicationTerminalModbusTCP",   "TCommunicationTerminalKivInternal",
        "TCommunicationTerminalVarnoPassiveJSONWiFi", "TCommunicationTerminalKivEthernet",
        "TCommunicationTerminalKivMQTT"};
    return classes;
}

std::string DeviceCopyName(const std::string& name) { return Format("%s (%s)", name, _RSDeviceCopy()); }

std::string FreeTechNumber(const std::string& first) {
    // Eighteen digits fit into the 64-bit integer that std::stoll returns, so neither the
    // conversion nor the added one can overflow.
    if (first.empty() || first.size() > 18 ||
        !std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return first;
    std::string number = first;
    // Each step passes one used number: at most as many steps as there are devices.
    for (size_t step = 0; FindDeviceByTechNumber(number) && step <= (GDevices ? GDevices->size() : 0); ++step) {
        std::string next = std::to_string(std::stoll(number) + 1);
        // Leading zeros lost in the conversion are put back: "0099" gives 100 and then "0100". A
        // number of all nines grows instead, "99" becoming "100".
        if (next.size() < first.size()) next.insert(0, first.size() - next.size(), '0');
        number = next;
    }
    return number;
}

std::string ProposedTechNumber() { return FreeTechNumber("10000000"); }

}  // namespace varno
