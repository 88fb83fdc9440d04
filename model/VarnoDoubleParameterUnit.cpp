#include "model/VarnoDoubleParameterUnit.h"

#include <algorithm>

#include "model/ChannelUnit.h"
#include "model/DeviceStoreUnit.h"

namespace varno {

TVarnoDoubleParameter* TVarnoDoubleParameter::CreateParameter(TChannel* channel, TDoubleParameterType kind) {
    auto parameter = std::make_unique<TVarnoDoubleParameter>(channel);
    ApplyDoubleParameterType(parameter.get(), kind);
    auto* raw = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    return raw;
}

std::pair<std::string, std::string> TVarnoDoubleParameter::MeasureFieldData(double x) const {
    return {MeasureFieldName(), SQLDoubleLiteral(x, std::clamp(Decimal, 0, 18))};
}

void RegisterVarnoDoubleParameterClasses() {
    RegisterParameterClassOnce<TVarnoDoubleParameter>("TVarnoDoubleParameter");
}

}  // namespace varno
