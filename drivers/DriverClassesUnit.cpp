#include "drivers/DriverClassesUnit.h"

#include <mutex>

#include "drivers/dafo3m/DeviceDAFO3M3Unit.h"
#include "drivers/dafo3m/DeviceDAFO3M7Unit.h"
#include "drivers/dafo3m/DeviceDAFO3MK125DUnit.h"

namespace varno {

void RegisterDriverClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceDAFO3M125DClasses();
        RegisterDeviceDAFO3M3Classes();
        RegisterDeviceDAFO3M7Classes();
    });
}

void RegisterDesktopDriverClasses() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterDriverClasses(); });
}

}  // namespace varno
