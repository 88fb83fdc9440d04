/*
 * Holds the program's single TDevicesTreeRunners, created at the first call and returned by
 * reference.
 */
#include "shell/gui/DevicesTreeRunnersUnit.h"

namespace varno {

TDevicesTreeRunners& DevicesTreeRunners() {
    static TDevicesTreeRunners runners;
    return runners;
}

}  // namespace varno
