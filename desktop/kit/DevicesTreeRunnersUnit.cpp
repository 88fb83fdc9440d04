/*
 * Keeps the program's one table of dialog entries, built empty on first use.
 */
#include "desktop/kit/DevicesTreeRunnersUnit.h"

namespace varno {

TDevicesTreeRunners& DevicesTreeRunners() {
    static TDevicesTreeRunners runners;
    return runners;
}

}  // namespace varno
