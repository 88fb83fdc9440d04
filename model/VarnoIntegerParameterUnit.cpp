#include "model/VarnoIntegerParameterUnit.h"

#include <mutex>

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
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterParameterClass(MakeParameterClass<TVarnoIntegerParameter>("TVarnoIntegerParameter"));
    });
}

}  // namespace varno
