#include "model/VarnoIntegerParameterUnit.h"

#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"

namespace varno {

TVarnoIntegerParameter* TVarnoIntegerParameter::CreateParameter(TChannel* channel, TIntegerParameterType kind) {
    auto parameter = std::make_unique<TVarnoIntegerParameter>(channel);
    ApplyIntegerParameterType(parameter.get(), kind);
    auto* raw = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    return raw;
}

std::pair<std::string, std::string> TVarnoIntegerParameter::MeasureFieldData(int64_t x) const {
    return {MeasureFieldName(), Format("%d", x)};
}

void RegisterVarnoIntegerParameterClasses() {
    RegisterParameterClassOnce<TVarnoIntegerParameter>("TVarnoIntegerParameter");
}

}  // namespace varno
