#include "model/OPCIntegerParameterUnit.h"

#include <mutex>

namespace varno {

void RegisterOPCIntegerParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterParameterClass(MakeParameterClass<TOPCIntegerParameter>("TOPCIntegerParameter"));
    });
}

}  // namespace varno
