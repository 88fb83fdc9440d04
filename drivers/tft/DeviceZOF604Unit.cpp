/*
 * Offers only a live poll on top of the common driver: once the base step succeeds, the shared
 * serial routine of the ZOF-6 family reads the values and sensor flags. The channel comes from the
 * shared rows through the identity.
 */
#include "drivers/tft/DeviceZOF604Unit.h"

#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/tft/ThermoanemometerZOF6Unit.h"
#include "model/ChannelUnit.h"

namespace varno {

const TDriverIdentity CDeviceZOF604Identity{
    [] { return SerialDeviceType("{E8800839-E59C-4342-B2D5-12D6DA13B36A}", {1}); },
    [] {
        // The connector note is a string of its own, joined as a second line, so it is translated
        // separately.
        return std::vector{
            FamilyAlias(CFamilyZOF6, _RSNameZOF604(), _RSZOF604Description() + "\n" + _RSZOF604Connector())};
    },
    CZOF6Rows};

TDeviceZOF604::TDeviceZOF604() : TDriverDevice(CDeviceZOF604Identity) {}

bool TDeviceZOF604::ReadDevice() { return TVarnoDevice::ReadDevice() && ReadZOF6SerialValues(*this); }

void RegisterDeviceZOF604Classes() {
    RegisterDriverClass<TDeviceZOF604>(
        CDeviceZOF604Identity, "TDeviceZOF604",
        {
            {&_RSNameZOF604, "ZOF-6-04"},
            {&_RSZOF604Description, "which is a portable device in a black metal case without an indicator."},
            {&_RSZOF604Connector, "With four-pin or seven-pin connector."},
        },
        {RegisterChannelStrings});
}

}  // namespace varno
