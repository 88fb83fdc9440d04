#include "drivers/tft/DeviceZOF604Unit.h"

#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/tft/ThermoanemometerZOF6Unit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {
constexpr int32_t CCategoryZOF6 = 12;
}

static TDeviceType DeviceZOF604Type() {
    return ZOF6SerialDeviceType("{E8800839-E59C-4342-B2D5-12D6DA13B36A}");
}

static std::vector<TDeviceAlias> DeviceZOF604Aliases() {
    return {TDeviceAlias::Create(
        CCategoryZOF6, _RSNameZOF604(),
        Format("%s, %s", _RSDeviceNameZOF6(), _RSZOF604Description()) + "\n" + _RSZOF604Connector())};
}
const TDriverIdentity TDeviceZOF604::Identity{DeviceZOF604Type, DeviceZOF604Aliases};

void TDeviceZOF604::BuildDevice(const TDeviceFeatures& features) {
    TVarnoDevice::BuildDevice(features);
    BuildZOF6Channel(*this);
    InitializeDevice();
}

bool TDeviceZOF604::ReadDevice() { return TVarnoDevice::ReadDevice() && ReadZOF6SerialValues(*this); }

void RegisterDeviceZOF604Classes() {
    RegisterDriverClass<TDeviceZOF604>(
        "TDeviceZOF604",
        {
            {&_RSNameZOF604, "ZOF-6-04"},
            {&_RSZOF604Description, "which is a portable device in a black metal case without an indicator."},
            {&_RSZOF604Connector, "With four-pin or seven-pin connector."},
        },
        {RegisterChannelStrings});
}

}  // namespace varno
