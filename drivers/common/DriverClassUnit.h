// What every registered driver class states the same way: its type record (what registration
// and the device file read) and its model rows. A class names both once in its identity record;
// TDriverClass answers ClassDeviceType(), DeviceType() and DeviceAliases() from it.
#pragma once

#include <vector>

#include "model/DeviceAliasUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

struct TDriverIdentity {
    TDeviceType (*Type)();
    std::vector<TDeviceAlias> (*Aliases)();
};

// TSelf declares `static const TDriverIdentity Identity;` and defines it beside its routines; a
// registered class derived from another registered class states its own.
template <typename TSelf, typename TBase>
class TDriverClass : public TBase {
public:
    static TDeviceType ClassDeviceType() { return TSelf::Identity.Type(); }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
    std::vector<TDeviceAlias> DeviceAliases() const override { return TSelf::Identity.Aliases(); }
};

}  // namespace varno
