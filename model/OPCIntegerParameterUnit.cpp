/*
 * Registers the integer OPC parameter class, without adding any texts itself.
 */
#include "model/OPCIntegerParameterUnit.h"

namespace varno {

void RegisterOPCIntegerParameterClasses() {
    RegisterParameterClassOnce<TOPCIntegerParameter>("TOPCIntegerParameter");
}

}  // namespace varno
