#include "model/OPCIntegerParameterUnit.h"

#include <mutex>

#include "core/StringsUnit.h"
#include "model/ModbusParameterUnit.h"

namespace varno {

TIntegerThreshold* TOPCIntegerParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                             TThresholdSignificance significance) const {
    return FindLimitingThreshold<TIntegerThreshold>(*this, direction, significance);
}

std::string TOPCIntegerParameter::GetInvariantValueString() const { return Format("%d", FValue); }

std::string TOPCIntegerParameter::GetValueString() const { return Format("%d", FValue); }

void RegisterOPCIntegerParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterParameterClass(MakeParameterClass<TOPCIntegerParameter>("TOPCIntegerParameter"));
    });
}

}  // namespace varno
