/*
 * Answers whether a user may reach a window or use a right, as a yes/no test or as a check that
 * raises with a message. A null user passes each of these tests.
 */
#include "services/WebRightsUnit.h"

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

bool WindowReachable(const TUser* user, const TGUID& window) {
    return !user || user->ObjectAccessible(window);
}

void CheckWindowReachable(const TUser* user, const TGUID& window, const std::string& caption) {
    if (!WindowReachable(user, window)) throw Exception(Format(_RSObjectInaccessible(), caption));
}

bool HasViewRight(const TUser* user, TUserPermission right) {
    return !user || user->PermissionPresent(right);
}

void CheckViewRight(const TUser* user, TUserPermission right) {
    if (!HasViewRight(user, right))
        throw Exception(Format(_RSInsufficientPermissions(), UserPermissionCaption(right)));
}

TDeviceReach DeviceReach(const TUser* user, const TDevice& device, std::string& caption, TGUID& window) {
    // The window lookup comes first, since the access test needs the id it fills in; a device
    // without a window yields NoWindow whoever the user is.
    if (!FindDevicesTreeOfDevice(device, caption, window)) return TDeviceReach::NoWindow;
    return WindowReachable(user, window) ? TDeviceReach::Reachable : TDeviceReach::Inaccessible;
}

}  // namespace varno
