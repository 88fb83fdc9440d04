/*
 * Runs the common driver registration first, then adds the portable LED gas analyser's classes,
 * once per process.
 */
#include <mutex>

#include "drivers/DriverClassesUnit.h"
#include "drivers/gas/DevicePortableGasanalyzerLEDUnit.h"

namespace varno {

void RegisterDesktopDriverClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDriverClasses();
        RegisterDevicePortableGasanalyzerLEDClasses();
    });
}

}  // namespace varno
