/*
 * Builds a device from its identity: the base build, then one channel from the rows, then
 * initialisation.
 */
#include "drivers/common/DriverClassUnit.h"

namespace varno {

void BuildIdentityRows(TVarnoDevice& device, const TDriverIdentity& identity,
                       const TDeviceFeatures& features) {
    // The qualified name bypasses virtual dispatch; TDriverDevice::BuildDevice calls this
    // function, so a plain call would recurse without end.
    device.TVarnoDevice::BuildDevice(features);
    // Without rows, InitializeDevice is not called here.
    if (identity.Rows.empty()) return;
    BuildRowsChannel(device, identity.Rows, features);
    device.InitializeDevice();
}

}  // namespace varno
