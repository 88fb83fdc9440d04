#include "model/OPCDoubleParameterUnit.h"

#include <mutex>

#include "model/ParameterTypeUnit.h"

namespace varno {

void RegisterOPCDoubleParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterParameterTypeStrings();
        RegisterParameterClass(MakeParameterClass<TOPCDoubleParameter>("TOPCDoubleParameter"));
    });
}

}  // namespace varno
