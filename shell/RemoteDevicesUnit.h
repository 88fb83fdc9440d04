// The device lists of another copy of the system, without a window: the LIST answer of its TCP
// server and the full documents its MQTT exporter keeps on a broker, read into rows of remote
// devices grouped by the remote device list windows they belong to.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"

namespace varno {

class TDevice;
class TDevicesTreeFrame;
class TCommunicationTerminalKivMQTT;

RESOURCESTRING(_RSUnknownCaption, "Неизвестное окно");
RESOURCESTRING(_RSRemoteDevicesInvalidJSON, "Некорректный JSON!");
RESOURCESTRING(_RSCouldNotRetrieveDevicesList, "Ошибка получения списка приборов с удалённого компьютера!");
RESOURCESTRING(_RSRemoteDevicesListMalformed, "Некорректный список удалённых приборов!");

void RegisterRemoteDevicesStrings();

struct TRemoteDevice {
    std::string Name;
    std::string TechNumber;
    // "???" when the remote side does not say.
    std::string CommunicationTerminal;
    // _RSInactive for an inactive remote device.
    std::string Note;
    // The remote window: its id and caption.
    uint32_t DeviceTreeID = 0;
    std::string DeviceTreeCaption;
};
using TRemoteDevices = std::vector<TRemoteDevice>;

struct TRemoteDevicesTree {
    uint32_t ID = 0;
    std::string Caption;
};

// One window of a LIST answer with its devices.
struct TRemoteDevicesWindow {
    uint32_t ID = 0;
    std::string Caption;
    TRemoteDevices Devices;
};

// Limits on what a peer's text may hold: longer field texts skip their entry, deeper nesting or a
// longer text fails the reading.
inline constexpr size_t CMaxRemoteDevicesText = size_t(64) << 20;
inline constexpr size_t CMaxRemoteDeviceField = 4096;
inline constexpr int CMaxRemoteDevicesDepth = 64;

// The "data" array of a LIST answer; raises _RSRemoteDevicesInvalidJSON when the answer is no
// JSON object and _RSCouldNotRetrieveDevicesList when it reports no success or holds no array.
std::string DevicesListData(const std::string& answer);
// The windows of the LIST data, in order. Text that is not JSON gives an empty list; an element
// (window or device) that is not an object raises _RSRemoteDevicesListMalformed.
TRemoteDevices ReadRemoteDevicesList(const std::string& json);
// The same, window by window (a window without devices included).
std::vector<TRemoteDevicesWindow> ReadRemoteDevicesWindows(const std::string& json);
// One full document per text; texts that are not JSON are skipped, a document that is not an
// object raises _RSRemoteDevicesListMalformed.
TRemoteDevices ReadRemoteDevicesPublications(const std::vector<std::string>& texts);
// The distinct windows of the list, each with the caption of the first row naming it, in order
// of first appearance.
std::vector<TRemoteDevicesTree> RemoteDevicesTrees(const TRemoteDevices& devices);

// The device attached to the window with exactly this technical number; nullptr when none.
TDevice* FindAttachedDeviceByTechNumber(const TDevicesTreeFrame& treeFrame, const std::string& techNumber);

// The retained full documents ("VARNO/<eight digits>/full") on the broker the terminal names: waits for the
// connection, then until the broker has been quiet for Quiet or Limit has passed. Cancelled
// ends the wait early with what arrived. A broker that does not take the connection within the
// client's connect time-out (or Limit) raises _RSMQTTBrokerNoAnswer.
std::vector<std::string> CollectRemoteDevicesPublications(const TCommunicationTerminalKivMQTT& broker,
                                                          const std::atomic<bool>& cancelled, int quietMs = 1000,
                                                          int limitMs = 10000);

}  // namespace varno
