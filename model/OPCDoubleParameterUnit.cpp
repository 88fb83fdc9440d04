/*
 * Adds the shared parameter texts, then registers the floating-point OPC parameter class.
 */
#include "model/OPCDoubleParameterUnit.h"

#include "model/ParameterTypeUnit.h"

namespace varno {

void RegisterOPCDoubleParameterClasses() {
    RegisterParameterTypeStrings();
    RegisterParameterClassOnce<TOPCDoubleParameter>("TOPCDoubleParameter");
}

}  // namespace varno
