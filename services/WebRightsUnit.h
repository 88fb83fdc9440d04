// What a user of the web server may read: one rule for its pages and for the TCP JSON requests
// POSTed to it. A window when it is among the user's objects; a device through the first device
// list window that shows it; stored statistics only with the view right of their kind. A null
// user (no user accounts exist) reaches every window and holds every right. Safe on any thread.
#pragma once

#include <string>

#include "core/GUIDUnit.h"
#include "model/UsersUnit.h"

namespace varno {

class TDevice;

// The right that the rows of a device's statistics (grid downloads, POSTed ARCHIVE) need.
inline constexpr TUserPermission CDeviceRowsRight = TUserPermission::upViewGridStatistic;

bool WindowReachable(const TUser* user, const TGUID& window);
// Raises _RSObjectInaccessible with the window's caption when the user cannot reach it.
void CheckWindowReachable(const TUser* user, const TGUID& window, const std::string& caption);
bool HasViewRight(const TUser* user, TUserPermission right);
// Raises _RSInsufficientPermissions with the right's caption when the user lacks it.
void CheckViewRight(const TUser* user, TUserPermission right);

enum class TDeviceReach { Reachable, NoWindow, Inaccessible };
// Whether the user reaches the device; Caption and Window name the window it is reached through
// (when one shows it).
TDeviceReach DeviceReach(const TUser* user, const TDevice& device, std::string& caption, TGUID& window);

}  // namespace varno
