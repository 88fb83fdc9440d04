// Rules of the service settings dialogs and the remote-copy terminal frames that need no widget:
// the web port check, the TCP server's access lists, the backup dialog's OK rule, the remote
// technological number check and the checks of what another copy or a broker answers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

namespace varno {

RESOURCESTRING(_RSAllDevicesAllowed, "все приборы");
// The remote-copy TCP frame's own texts; other units have their own of the same names.
namespace KivEthernetSettingsFrameUnit {
RESOURCESTRING(_RSConnectionError, "Ошибка связи с удалённым компьютером!");
RESOURCESTRING(_RSCouldNotRetrieveDevicesList, "Ошибка получения списка приборов удалённого компьютера!");
RESOURCESTRING(_RSInvalidJSON, "Некорректный JSON!");
}  // namespace KivEthernetSettingsFrameUnit

// The lists of the devices a broker holds: a connection that is not made in time, a list the
// user cancelled with nothing received.
RESOURCESTRING(_RSMQTTBrokerNoAnswer, "MQTT-брокер %s:%d не ответил на подключение за %d с.");
RESOURCESTRING(_RSMQTTListCancelled,
               "Получение списка приборов с MQTT-брокера %s:%d отменено, ни один прибор не найден.");

void RegisterServiceSettingsStrings();

// The web server's port as typed: an integer 1..65535 other than the service's own 17451.
bool WebServerPortValid(const std::string& text);

// The TCP server dialog's working access lists.
struct TTCPServerAccess {
    std::vector<TGUID> AllowedDevices;
    std::vector<TGUID> AllowedDevicesTrees;

    bool TreeAllowed(const TGUID& tree) const;
    bool DeviceAllowed(const TGUID& device) const;
    // "%s (%s)": the caption with "все приборы" or allowed/total of the window's devices.
    std::string ItemText(const std::string& caption, const TGUID& tree, const std::vector<TGUID>& devices) const;
    // Checked when the whole window or at least one of its devices is allowed.
    bool ItemChecked(const TGUID& tree, const std::vector<TGUID>& devices) const;
    // Checking allows the whole window; unchecking takes away the window and each of its devices.
    void SetItemChecked(const TGUID& tree, const std::vector<TGUID>& devices, bool checked);
    // Devices chosen one by one replace the window-wide permission.
    void SetDevicesChosen(const TGUID& tree, const std::vector<TGUID>& devices, const std::vector<bool>& checked);
};

// The folder exists as a directory, symbolic links followed.
bool FolderExists(const std::string& folder);
// OK of the backup dialog: backups off, or a folder that exists.
bool AutobackupOKEnabled(bool active, const std::string& folder);

// --- Remote copies --------------------------------------------------------------------------

inline constexpr const char* CDevicesTopicFilter = "VARNO/+/full";

// Complete (eight characters), and all of them digits: the number also names a topic level.
bool TechNumberComplete(const std::string& number);
// The used numbers by terminal key (HostPortRestrictionKey, or KivMQTTRestrictionKey for a broker).
using TRestrictedTechNumbers = std::map<std::string, std::vector<std::string>>;

enum class TTechNumberMark { Normal, Incomplete, Used };
// Incomplete (red) wins over Used (dark goldenrod); Used is only a warning.
TTechNumberMark CheckTechNumber(const std::string& number, const TRestrictedTechNumbers& restricted,
                                const std::string& key);
uint32_t TechNumberColor(TTechNumberMark mark);
// "VARNO/%s/full" with the number, or the filter of every device when editing several.
std::string DeviceTopicFilter(const std::string& number, bool multiple);

// The "data" value of another copy's LIST answer, already parsed, serialised. Raises InvalidJSON
// when the answer is no JSON object, NoList without "success": true and a "data" value (an
// array where ArrayOnly). Each caller parses with its own bounds and raises its own texts.
std::string DevicesListAnswerData(const nlohmann::json& answer, bool arrayOnly, const TResourceString& invalidJSON,
                                  const TResourceString& noList);
// The answer of another copy to LIST: its "data" value serialised, with this unit's texts.
std::string CheckDevicesListAnswer(const std::string& answer);

// A device found on a broker: name, number, time of its data (Unix ms).
struct TRetainedDevice {
    std::string Name;
    std::string TechNumber;
    int64_t Timestamp = 0;
};
// The publication is of one device's full data: the second topic level is eight digits.
bool IsDeviceTopic(const std::string& topic);
// One row per payload that is a JSON object with string "name" and "techNumber" and an integer
// "timestamp"; other payloads are skipped.
std::vector<TRetainedDevice> ParseRetainedDevices(const std::vector<std::string>& payloads);
// How long a device list waits for the broker to take its connection: the MQTT client's own
// connect time-out. Past it the list ends with _RSMQTTBrokerNoAnswer.
int MQTTListConnectTimeoutMs();
// The time rounded to the second, local, in the regional date and time format.
std::string RetainedDeviceTimeText(int64_t unixMs);

}  // namespace varno
