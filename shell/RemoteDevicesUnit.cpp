/*
 * Turns device lists that come from another copy of the system into rows of TRemoteDevice. There
 * are two ways in: a LIST answer goes through DevicesListData and then ReadRemoteDevicesWindows or
 * ReadRemoteDevicesList, while documents gathered by CollectRemoteDevicesPublications go to
 * ReadRemoteDevicesPublications. Both ways parse with ParseBounded and build their rows in
 * ReadDevices, so the limits and the rules for skipping a row are the same. RemoteDevicesTrees
 * then derives the distinct windows from the finished rows. The readers keep no state between
 * calls.
 */
#include "shell/RemoteDevicesUnit.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/ExceptionsUnit.h"
#include "core/GUIDUnit.h"
#include "core/StringsUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"
#include "settings/ServiceSettingsUnit.h"

namespace varno {

namespace {

using json = nlohmann::json;

// Parses with bounded size and depth; a discarded value when the text is no JSON.
json ParseBounded(const std::string& text) {
    // The size is checked before parsing, so an oversized text costs no parsing at all. The limit
    // is 64 * 1048576 = 67108864 bytes, and a text of exactly that length still passes.
    if (text.size() > CMaxRemoteDevicesText) throw Exception(_RSRemoteDevicesListMalformed());
    bool tooDeep = false;
    // Once the depth limit is passed the callback rejects everything that follows, so no more of
    // the nested values are kept. The final false turns off the parser's exceptions, which is why
    // bad syntax comes back as a discarded value.
    json value = json::parse(
        text,
        [&](int depth, json::parse_event_t, json&) {
            if (depth > CMaxRemoteDevicesDepth) tooDeep = true;
            return !tooDeep;
        },
        false);
    // Has to come before the return: the rejected values would otherwise look like text that is no
    // JSON, which some callers skip silently.
    if (tooDeep) throw Exception(_RSRemoteDevicesListMalformed());
    return value;
}

// A key's value as text: strings as they are, numbers and truth values as written; false when
// missing or of another kind.
bool FieldText(const json& object, const char* key, std::string& text) {
    // On false the text is left untouched, so a caller can keep its own default. The number 17
    // gives "17" and true gives "true"; a string is fetched directly because dump would put quotes
    // around it. Null, arrays and objects count as absent.
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_string())
        text = it->get<std::string>();
    else if (it->is_number() || it->is_boolean())
        text = it->dump();
    else
        return false;
    return true;
}

// Looking up a key in a value that is not an object just finds nothing, so without this check a
// malformed element would pass for one with missing fields.
void AssertObject(const json& value) {
    if (!value.is_object()) throw Exception(_RSRemoteDevicesListMalformed());
}

// Appends to the rows already in devices, which lets ReadRemoteDevicesPublications collect many
// documents in one list. A window without a "devices" array adds nothing and is no error.
void ReadDevices(const json& window, uint32_t id, const std::string& caption, TRemoteDevices& devices) {
    const auto list = window.find("devices");
    if (list == window.end() || !list->is_array()) return;
    for (const json& element : *list) {
        AssertObject(element);
        TRemoteDevice device;
        // Name and technical number are both required; a row lacking either is dropped and the
        // reading goes on.
        if (!FieldText(element, "name", device.Name) || !FieldText(element, "techNumber", device.TechNumber))
            continue;
        if (!FieldText(element, "communicationTerminal", device.CommunicationTerminal))
            device.CommunicationTerminal = "???";
        const auto inactive = element.find("inactive");
        // Only a JSON true marks the device inactive. The text "true" or the number 1 leaves the
        // note empty, and the kind is tested first because get would throw on another one.
        if (inactive != element.end() && inactive->is_boolean() && inactive->get<bool>()) device.Note = _RSInactive();
        // A field no window could show is not a device of ours to take.
        if (device.Name.size() > CMaxRemoteDeviceField || device.TechNumber.size() > CMaxRemoteDeviceField ||
            device.CommunicationTerminal.size() > CMaxRemoteDeviceField)
            continue;
        device.DeviceTreeID = id;
        device.DeviceTreeCaption = caption;
        devices.push_back(std::move(device));
    }
}

// A missing caption and one over the field limit both end as the unknown caption, so an overlong
// caption never costs the window its devices.
std::string Caption(const json& object, const char* key) {
    std::string caption;
    if (!FieldText(object, key, caption) || caption.size() > CMaxRemoteDeviceField) caption = _RSUnknownCaption();
    return caption;
}

}  // namespace

void RegisterRemoteDevicesStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSUnknownCaption, "Unknown form"},
            {&_RSRemoteDevicesInvalidJSON, "Invalid JSON!"},
            {&_RSCouldNotRetrieveDevicesList, "Error getting devices list from the remote computer!"},
            {&_RSRemoteDevicesListMalformed, "Invalid remote devices list!"},
        });
    });
}

// A text beyond the size or depth limit fails in ParseBounded with the malformed list message,
// before either of the two messages passed here is considered.
std::string DevicesListData(const std::string& answer) {
    return DevicesListAnswerData(ParseBounded(answer), true, _RSRemoteDevicesInvalidJSON, _RSCouldNotRetrieveDevicesList);
}

// One element that is not an object fails the whole reading, and the windows already read are lost
// with it.
std::vector<TRemoteDevicesWindow> ReadRemoteDevicesWindows(const std::string& text) {
    std::vector<TRemoteDevicesWindow> windows;
    const json value = ParseBounded(text);
    if (!value.is_array()) return windows;
    for (const json& element : value) {
        AssertObject(element);
        TRemoteDevicesWindow window;
        std::string guidText;
        TGUID guid;
        // Only the D1 part of the GUID serves as the id. Without a readable "guid" the id stays 0,
        // so several such windows share one id and RemoteDevicesTrees joins them.
        if (FieldText(element, "guid", guidText) && TryStringToGUID(guidText, guid)) window.ID = guid.D1;
        // The caption must be settled before ReadDevices, which copies it and the id into each
        // row.
        window.Caption = Caption(element, "caption");
        ReadDevices(element, window.ID, window.Caption, window.Devices);
        windows.push_back(std::move(window));
    }
    return windows;
}

// A window without devices leaves no trace in this flat list; use ReadRemoteDevicesWindows where
// it matters.
TRemoteDevices ReadRemoteDevicesList(const std::string& text) {
    TRemoteDevices devices;
    for (TRemoteDevicesWindow& window : ReadRemoteDevicesWindows(text))
        for (TRemoteDevice& device : window.Devices) devices.push_back(std::move(device));
    return devices;
}

TRemoteDevices ReadRemoteDevicesPublications(const std::vector<std::string>& texts) {
    TRemoteDevices devices;
    for (const std::string& text : texts) {
        const json document = ParseBounded(text);
        if (document.is_discarded()) continue;
        AssertObject(document);
        uint32_t id = 0;
        const auto tree = document.find("devicesTreeID");
        // Here the id is a plain number, not a GUID. Negative, fractional and textual values, and
        // those above 4294967295, leave it at 0 instead of being cut to 32 bits.
        if (tree != document.end() && tree->is_number_unsigned() && tree->get<uint64_t>() <= UINT32_MAX)
            id = uint32_t(tree->get<uint64_t>());
        // A document is one device: read it as a window holding only that device.
        ReadDevices(json{{"devices", json::array({document})}}, id, Caption(document, "devicesTreeName"), devices);
    }
    return devices;
}

// Rows with the ids 5, 7, 5 give two entries, 5 and 7. A different caption on the third row is
// ignored, since the id alone decides.
std::vector<TRemoteDevicesTree> RemoteDevicesTrees(const TRemoteDevices& devices) {
    std::vector<TRemoteDevicesTree> trees;
    for (const TRemoteDevice& device : devices) {
        const bool known = std::any_of(trees.begin(), trees.end(),
                                       [&](const TRemoteDevicesTree& t) { return t.ID == device.DeviceTreeID; });
        if (!known) trees.push_back({device.DeviceTreeID, device.DeviceTreeCaption});
    }
    return trees;
}

// The numbers are compared as text, so "07" does not match "7". Of several matches the first in
// the frame's order wins.
TDevice* FindAttachedDeviceByTechNumber(const TDevicesTreeFrame& treeFrame, const std::string& techNumber) {
    for (TDevice* device : treeFrame.AttachedDevices())
        if (device->TechNumber == techNumber) return device;
    return nullptr;
}

std::vector<std::string> CollectRemoteDevicesPublications(const TCommunicationTerminalKivMQTT& broker,
                                                          const std::atomic<bool>& cancelled, int quietMs,
                                                          int limitMs) {
    using namespace std::chrono;
    const std::string topic = CDevicesTopicFilter;
    // The CA file is set on the client class, not on one client, and so has to be in place before
    // the client is acquired.
    if (broker.UseSSL && !broker.CAFile.empty()) TMQTTClient::SetTLSCAFile(broker.CAFile);
    std::shared_ptr<TMQTTClient> client =
        AcquireMQTTClient(broker.Host, broker.Port, broker.UseSSL, broker.Username, broker.Password, true, {});
    // Hands the client back on every way out, including the exceptions thrown below.
    struct TRelease {
        std::shared_ptr<TMQTTClient>& Client;
        ~TRelease() { ReleaseMQTTClient(Client); }
    } release{client};
    client->Subscribe(topic, 2);
    const auto start = steady_clock::now();
    // A broker that takes the connection and never answers it is given the client's own time.
    const int connectMs = MQTTListConnectTimeoutMs();
    auto lastChange = start;
    int seen = 0;
    bool connected = false;
    while (!cancelled.load() && steady_clock::now() - start < milliseconds(limitMs)) {
        // Remembers that a connection was seen at least once, so a later drop is not reported as a
        // broker that never answered.
        connected = connected || client->MQTTConnected();
        if (!connected && steady_clock::now() - start >= milliseconds(connectMs))
            throw Exception(Format(_RSMQTTBrokerNoAnswer(), broker.Host, int(broker.Port), connectMs / 1000));
        // Every change in the count restarts the quiet time. With the default of 1000 ms,
        // documents arriving at 300 and 900 ms end the wait at about 1900 ms, provided the client
        // is still connected then.
        const int now = client->PeekPublications(topic);
        if (now != seen) {
            seen = now;
            lastChange = steady_clock::now();
        } else if (client->MQTTConnected() && steady_clock::now() - lastChange >= milliseconds(quietMs)) {
            break;
        }
        // The pause also bounds how long a cancellation can go unnoticed, about 20 ms.
        std::this_thread::sleep_for(milliseconds(20));
    }
    // Covers a limit shorter than the connect time-out, where the loop ends before its own check
    // can throw. The client is asked once more in case it connected after the last round.
    if (!cancelled.load() && !connected && !client->MQTTConnected())
        throw Exception(Format(_RSMQTTBrokerNoAnswer(), broker.Host, int(broker.Port), connectMs / 1000));
    // Reached after a cancellation as well, so what has arrived by then is still returned.
    std::vector<std::string> texts;
    // A device is published under its eight-digit number; anything else under the filter is not one.
    for (const auto& publication : client->ExtractRetainedPublications(topic))
        if (IsDeviceTopic(publication.TopicName)) texts.push_back(publication.PayloadAsString());
    return texts;
}

}  // namespace varno
