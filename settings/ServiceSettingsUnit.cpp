/*
 * Holds the decisions behind the service settings dialogs: input checks, the editing of the access
 * lists, and the reading of JSON from another copy or a broker. TTCPServerAccess keeps two lists
 * that work together, where an entry for a whole window outweighs the entries of its single
 * devices. Checks of typed input answer with a flag or a mark, a bad list answer raises an
 * exception with the caller's text, and unusable broker payloads are dropped one by one.
 */
#include "settings/ServiceSettingsUnit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "settings/ValueMarksUnit.h"

namespace varno {

using namespace KivEthernetSettingsFrameUnit;

namespace {

constexpr int64_t CServicePort = 17451;

bool Contains(const std::vector<TGUID>& list, const TGUID& guid) {
    return std::find(list.begin(), list.end(), guid) != list.end();
}

void AddOnce(std::vector<TGUID>& list, const TGUID& guid) {
    if (!Contains(list, guid)) list.push_back(guid);
}

// Erases every equal entry, so a list that came in with duplicates is cleared of them too.
void Remove(std::vector<TGUID>& list, const TGUID& guid) { std::erase(list, guid); }

}  // namespace

void RegisterServiceSettingsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAllDevicesAllowed, "All devices"},
            {&_RSConnectionError, "Error connecting to remote computer!"},
            {&_RSCouldNotRetrieveDevicesList, "Error getting devices list from the remote computer!"},
            {&_RSInvalidJSON, "Invalid JSON!"},
            {&_RSMQTTBrokerNoAnswer, "The MQTT broker %s:%d did not answer the connection within %d s."},
            {&_RSMQTTListCancelled, "The device list of the MQTT broker %s:%d was cancelled; no device was found."},
        });
    });
}

bool WebServerPortValid(const std::string& text) {
    int64_t port = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, port);
    // The whole text must be the number: from_chars takes no leading space or plus sign, and the
    // end check refuses "80a". The 64-bit value lets 65536 fail the range test instead of
    // wrapping, and longer overflows come back as an error.
    return error == std::errc() && ptr == end && !text.empty() && port >= 1 && port <= 65535 && port != CServicePort;
}

bool TTCPServerAccess::TreeAllowed(const TGUID& tree) const { return Contains(AllowedDevicesTrees, tree); }

bool TTCPServerAccess::DeviceAllowed(const TGUID& device) const { return Contains(AllowedDevices, device); }

std::string TTCPServerAccess::ItemText(const std::string& caption, const TGUID& tree,
                                       const std::vector<TGUID>& devices) const {
    if (TreeAllowed(tree)) return Format("%s (%s)", caption, _RSAllDevicesAllowed());
    // Only devices of this window are counted: with two of five allowed the text ends in "(2/5)".
    // Allowed devices of other windows do not matter here.
    const auto allowed = std::count_if(devices.begin(), devices.end(), [this](const TGUID& d) { return DeviceAllowed(d); });
    return Format("%s (%d/%d)", caption, int(allowed), int(devices.size()));
}

bool TTCPServerAccess::ItemChecked(const TGUID& tree, const std::vector<TGUID>& devices) const {
    return TreeAllowed(tree) ||
           std::any_of(devices.begin(), devices.end(), [this](const TGUID& d) { return DeviceAllowed(d); });
}

void TTCPServerAccess::SetItemChecked(const TGUID& tree, const std::vector<TGUID>& devices, bool checked) {
    if (checked) {
        // Single device entries are left in place; they have no visible effect while the window is
        // allowed. Unchecking has to clear both lists, or a remaining device would keep the item
        // checked.
        AddOnce(AllowedDevicesTrees, tree);
        return;
    }
    Remove(AllowedDevicesTrees, tree);
    for (const TGUID& device : devices) Remove(AllowedDevices, device);
}

void TTCPServerAccess::SetDevicesChosen(const TGUID& tree, const std::vector<TGUID>& devices,
                                        const std::vector<bool>& checked) {
    // The window entry must go first, because while it exists ItemText and ItemChecked ignore the
    // single choices. Choosing every device therefore shows "(5/5)" and not the text for all
    // devices.
    Remove(AllowedDevicesTrees, tree);
    for (size_t i = 0; i < devices.size(); ++i) {
        // A device beyond the end of the flags counts as not chosen. Entries of devices outside
        // this window stay untouched.
        if (i < checked.size() && checked[i])
            AddOnce(AllowedDevices, devices[i]);
        else
            Remove(AllowedDevices, devices[i]);
    }
}

bool FolderExists(const std::string& folder) {
    std::error_code error;
    // The overload with an error code reports an unreadable path as false instead of throwing.
    return !folder.empty() && std::filesystem::is_directory(folder, error);
}

bool AutobackupOKEnabled(bool active, const std::string& folder) { return !active || FolderExists(folder); }

bool TechNumberComplete(const std::string& number) {
    // The completeness test is needed as well, since all_of is true for an empty string.
    return IsTechNumberComplete(number) &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TTechNumberMark CheckTechNumber(const std::string& number, const TRestrictedTechNumbers& restricted,
                                const std::string& key) {
    if (!IsTechNumberComplete(number)) return TTechNumberMark::Incomplete;
    // A terminal key without an entry has no used numbers, so a complete number is Normal there.
    const auto found = restricted.find(key);
    if (found != restricted.end() && std::find(found->second.begin(), found->second.end(), number) != found->second.end())
        return TTechNumberMark::Used;
    return TTechNumberMark::Normal;
}

uint32_t TechNumberColor(TTechNumberMark mark) {
    // Normal passes true and false, Incomplete false and false, Used true and true.
    return ValueMarkColor(mark != TTechNumberMark::Incomplete, mark == TTechNumberMark::Used);
}

std::string DeviceTopicFilter(const std::string& number, bool multiple) {
    return multiple ? std::string(CDevicesTopicFilter) : Format("VARNO/%s/full", number);
}

std::string DevicesListAnswerData(const nlohmann::json& answer, bool arrayOnly, const TResourceString& invalidJSON,
                                  const TResourceString& noList) {
    // A discarded value (text that was no JSON) is no object either.
    if (!answer.is_object()) throw Exception(invalidJSON());
    const auto success = answer.find("success");
    const auto data = answer.find("data");
    // The order matters: the iterators are compared with end before they are dereferenced, and
    // get<bool> runs only on a boolean. Without arrayOnly a "data" of any type is accepted, even
    // null.
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>() || data == answer.end() ||
        (arrayOnly && !data->is_array()))
        throw Exception(noList());
    return data->dump();
}

std::string CheckDevicesListAnswer(const std::string& answer) {
    // With exceptions switched off, parse returns a discarded value for bad text, which then fails
    // the object test and raises the invalid JSON text.
    return DevicesListAnswerData(nlohmann::json::parse(answer, nullptr, false), false, _RSInvalidJSON,
                                 _RSCouldNotRetrieveDevicesList);
}

bool IsDeviceTopic(const std::string& topic) {
    const size_t first = topic.find('/');
    if (first == std::string::npos) return false;
    const size_t second = topic.find('/', first + 1);
    // In "VARNO/12345678/full" the slashes are at 5 and 14, so eight characters from position 6
    // are taken. Without a second slash the level runs to the end. The other levels are not
    // checked.
    const std::string level = topic.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return TechNumberComplete(level);
}

std::vector<TRetainedDevice> ParseRetainedDevices(const std::vector<std::string>& payloads) {
    std::vector<TRetainedDevice> result;
    for (const std::string& payload : payloads) {
        const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
        if (json.is_discarded() || !json.is_object()) continue;
        const auto name = json.find("name");
        const auto number = json.find("techNumber");
        const auto timestamp = json.find("timestamp");
        // The types are tested before get, which would throw on a mismatch, so one bad payload
        // cannot lose the rest. A timestamp with a fraction is refused.
        if (name == json.end() || !name->is_string() || number == json.end() || !number->is_string() ||
            timestamp == json.end() || !timestamp->is_number_integer())
            continue;
        result.push_back({name->get<std::string>(), number->get<std::string>(), timestamp->get<int64_t>()});
    }
    return result;
}

int MQTTListConnectTimeoutMs() { return TMQTTClient::DefaultTimings().ConnectTimeoutMs; }

std::string RetainedDeviceTimeText(int64_t unixMs) {
    // Rounded half up to the second; negative times round the same way.
    const int64_t rounded = (unixMs >= 0 ? (unixMs + 500) / 1000 : -((-unixMs + 499) / 1000)) * 1000;
    const TFormatSettings settings = FormatSettings();
    return FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat, rounded);
}

}  // namespace varno
