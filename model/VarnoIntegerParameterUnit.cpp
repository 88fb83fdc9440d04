/*
 * Builds integer instrument parameters through the shared append helper, and pairs a downloaded
 * raw value with its measure column as decimal text.
 */
#include "model/VarnoIntegerParameterUnit.h"

#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"

namespace varno {

TVarnoIntegerParameter* TVarnoIntegerParameter::CreateParameter(TChannel* channel, TIntegerParameterType kind) {
    return AppendVarnoParameter<TVarnoIntegerParameter>(channel, kind, &ApplyIntegerParameterType);
}

std::pair<std::string, std::string> TVarnoIntegerParameter::MeasureFieldData(int64_t x) const {
    // The value is formatted as passed in, so shift and mask must already be applied.
    return {MeasureFieldName(), Format("%d", x)};
}

void RegisterVarnoIntegerParameterClasses() {
    RegisterParameterClassOnce<TVarnoIntegerParameter>("TVarnoIntegerParameter");
}

}  // namespace varno
