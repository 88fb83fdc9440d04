/*
 * Creates the runner table at first use, whatever the initialisation order.
 */
#include "desktop/kit/MainFormRunnersUnit.h"

namespace varno {

TMainFormRunners& MainFormRunners() {
    static TMainFormRunners runners;
    return runners;
}

}  // namespace varno
