/*
 * Builds floating-point instrument parameters and turns a downloaded raw value into a column name
 * and SQL literal for archive rows.
 */
#include "model/VarnoDoubleParameterUnit.h"

#include <algorithm>

#include "model/ChannelUnit.h"
#include "model/DeviceStoreUnit.h"

namespace varno {

TVarnoDoubleParameter* TVarnoDoubleParameter::CreateParameter(TChannel* channel, TDoubleParameterType kind) {
    return AppendVarnoParameter<TVarnoDoubleParameter>(channel, kind, &ApplyDoubleParameterType);
}

std::pair<std::string, std::string> TVarnoDoubleParameter::MeasureFieldData(double x) const {
    // Limits the decimals to 0..18: a Decimal of -1 gives 0, 25 gives 18.
    return {MeasureFieldName(), SQLDoubleLiteral(x, std::clamp(Decimal, 0, 18))};
}

void RegisterVarnoDoubleParameterClasses() {
    RegisterParameterClassOnce<TVarnoDoubleParameter>("TVarnoDoubleParameter");
}

}  // namespace varno
