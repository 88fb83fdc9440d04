/*
 * Calls the registration functions of the driver modules one after another from a single list,
 * guarded by a once flag. The includes supply the declarations and the lambda makes the calls, so
 * a driver takes part here when it has both. A direct call is also a reference the linker has to
 * resolve, so a module kept in a static library is not dropped as unused. The calls run in the
 * order written, on the thread that arrives first.
 */
#include "drivers/DriverClassesUnit.h"

#include <mutex>

#include "drivers/blocks/DeviceBlock357Unit.h"
#include "drivers/blocks/DeviceBlockDIN18Unit.h"
#include "drivers/blocks/DeviceBlockOLEDUnit.h"
#include "drivers/blocks/DeviceBlockVOF116TUnit.h"
#include "drivers/controllers/DeviceBlockVOF116Unit.h"
#include "drivers/controllers/DeviceBlockVOF12Unit.h"
#include "drivers/controllers/DeviceNAF7KSRUnit.h"
#include "drivers/dafo3m/DeviceDAFO3M3Unit.h"
#include "drivers/dafo3m/DeviceDAFO3M7Unit.h"
#include "drivers/dafo3m/DeviceDAFO3MK125DUnit.h"
#include "drivers/gas/DeviceRUV9PDVUnit.h"
#include "drivers/gas/DeviceRUV9PKVUnit.h"
#include "drivers/gas/DeviceRUV9PUUnit.h"
#include "drivers/gas/DeviceRUV9SPUnit.h"
#include "drivers/loggers/DeviceDAFO3M3EUnit.h"
#include "drivers/loggers/DeviceDAFO3M71Unit.h"
#include "drivers/loggers/DeviceDAFO3R0203Unit.h"
#include "drivers/meters/DeviceKE35Unit.h"
#include "drivers/ledmeters/DeviceDUF8Unit.h"
#include "drivers/ledmeters/DeviceNUV42SUnit.h"
#include "drivers/meters/DeviceNUV42K1Unit.h"
#include "drivers/sdcard/DeviceDAFO3K1Unit.h"
#include "drivers/sdcard/DeviceDAFO3M61Unit.h"
#include "drivers/sdcard/DeviceDAFO3M6Unit.h"
#include "drivers/sdcard/DeviceLUF5KP1Unit.h"
#include "drivers/wireless/DeviceBUV4LUnit.h"
#include "drivers/wireless/DeviceDAFO3M41Unit.h"
#include "drivers/wireless/DeviceDAFO3M4Unit.h"
#include "drivers/wireless/DeviceZEB2Unit.h"
#include "drivers/probes/DeviceDAFO3KUnit.h"
#include "drivers/probes/DeviceLUF5KPUnit.h"
#include "drivers/handhelds/DeviceDAFO3M3LegacyUnit.h"
#include "drivers/handhelds/DeviceDAFO3MSUnit.h"
#include "drivers/handhelds/DeviceDAFO3MVUnit.h"
#include "drivers/transducers/DeviceThermohygrometerNIUnit.h"
#include "drivers/transducers/DeviceThermohygrometerNUnit.h"
#include "drivers/varnik/DeviceVarnikBlockDIN18Unit.h"
#include "drivers/blocks2009/DeviceBlock2009Unit.h"
#include "drivers/tft/DeviceQervGasUnit.h"
#include "drivers/tft/DeviceQervHumidityUnit.h"
#include "drivers/tft/DeviceQervVelocityUnit.h"
#include "drivers/tft/DeviceZOF601Unit.h"
#include "drivers/tft/DeviceZOF602Unit.h"
#include "drivers/tft/DeviceZOF604Unit.h"

namespace varno {

void RegisterDriverClasses() {
    // The flag belongs to this function and is shared by all its callers. The desktop routine
    // guards its own list with a different flag, which is why it can call this function from
    // inside its own call_once. A registration function in the list must not call
    // RegisterDriverClasses again: re-entering the same flag while it is running would never
    // return.
    static std::once_flag once;
    // A thread that arrives during the first run waits here until the list is finished, so a
    // normal return means that the registrations are done. If one of them throws, the exception
    // reaches the caller and the flag stays unset; the next call then starts again from the top
    // and repeats those that had already succeeded.
    std::call_once(once, [] {
        // Calls for further modules belong inside this lambda, since anything after call_once
        // would run on every call.
        RegisterDeviceDAFO3M125DClasses();
        RegisterDeviceDAFO3M3Classes();
        RegisterDeviceDAFO3M7Classes();
        RegisterDeviceDAFO3R0203Classes();
        RegisterDeviceDAFO3M3EClasses();
        RegisterDeviceDAFO3M71Classes();
        RegisterDeviceKE35Classes();
        RegisterDeviceNUV42K1Classes();
        RegisterDeviceNAF7KSRClasses();
        RegisterDeviceBlockVOF116Classes();
        RegisterDeviceBlockVOF12Classes();
        RegisterDeviceNUV42SClasses();
        RegisterDeviceDUF8Classes();
        RegisterDeviceRUV9PKVClasses();
        RegisterDeviceRUV9PDVClasses();
        RegisterDeviceRUV9SPClasses();
        RegisterDeviceRUV9PUClasses();
        RegisterDeviceBlock357Classes();
        RegisterDeviceBlockOLEDClasses();
        RegisterDeviceBlockDIN18Classes();
        RegisterDeviceBlockVOF116TClasses();
        RegisterDeviceDAFO3M6Classes();
        RegisterDeviceDAFO3K1Classes();
        RegisterDeviceLUF5KP1Classes();
        RegisterDeviceDAFO3M61Classes();
        RegisterDeviceBUV4LClasses();
        RegisterDeviceDAFO3M4Classes();
        RegisterDeviceDAFO3M41Classes();
        RegisterDeviceZEB2Classes();
        RegisterDeviceDAFO3KClasses();
        RegisterDeviceLUF5KPClasses();
        RegisterDeviceDAFO3M3LegacyClasses();
        RegisterDeviceDAFO3MSClasses();
        RegisterDeviceDAFO3MVClasses();
        RegisterDeviceThermohygrometerNClasses();
        RegisterDeviceThermohygrometerNIClasses();
        RegisterDeviceVarnikBlockDIN18Classes();
        RegisterDeviceBlock2009Classes();
        RegisterDeviceQervVelocityClasses();
        RegisterDeviceQervHumidityClasses();
        RegisterDeviceQervGasClasses();
        RegisterDeviceZOF602Classes();
        RegisterDeviceZOF601Classes();
        RegisterDeviceZOF604Classes();
    });
}

}  // namespace varno
