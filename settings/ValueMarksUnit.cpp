/*
 * Picks an edit's colour, testing validity before use by others.
 */
#include "settings/ValueMarksUnit.h"

namespace varno {

uint32_t ValueMarkColor(bool valid, bool inUse) {
    if (!valid) return CValueMarkInvalid;
    return inUse ? CValueMarkInUse : CValueMarkNormal;
}

}  // namespace varno
