/*
 * Finds parameters by instrument address with one linear search shared by both parameter kinds,
 * going through the channels in order and the parameters within each.
 */
#include "drivers/common/DriverLookupsUnit.h"

#include "model/DeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {
// The cast filters by kind before the address is compared, so a parameter of another kind at the
// same address is passed over and the search goes on.
template <typename T>
T* FindByAddress(const TDevice& device, int32_t address) {
    for (const auto& channel : device.Channels)
        for (const auto& parameter : channel->Parameters)
            if (auto* found = dynamic_cast<T*>(parameter.get()); found && found->Address == address)
                return found;
    return nullptr;
}
}  // namespace

TVarnoDoubleParameter* FindDoubleParameterByAddress(const TDevice& device, int32_t address) {
    return FindByAddress<TVarnoDoubleParameter>(device, address);
}

TVarnoIntegerParameter* FindIntegerParameterByAddress(const TDevice& device, int32_t address) {
    return FindByAddress<TVarnoIntegerParameter>(device, address);
}

}  // namespace varno
