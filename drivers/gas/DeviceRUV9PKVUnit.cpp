/*
 * Adapts the shared portable RUV-9 driver to another USB model, accepted with major versions 2 to
 * 5. Only the identity and the status table, with its manual-pressure wording, are supplied here;
 * the rest is inherited.
 */
#include "drivers/gas/DeviceRUV9PKVUnit.h"

#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"

namespace varno {

const TDriverIdentity CDeviceRUV9PKVIdentity{
    [] {
        return USBDeviceType("{D7A9415F-A0B2-4768-9B95-4A4C6597ED99}", {0x100B}, {2, 3, 4, 5});
    },
    [] { return std::vector{FamilyAlias(CFamilyRUV9, _RSNameRUV9PKV(), _RSRUV9PKVDescription())}; }};

TDeviceRUV9PKV::TDeviceRUV9PKV() : TDeviceRUV9Portable(CDeviceRUV9PKVIdentity) {}

std::span<const TStatusBit> TDeviceRUV9PKV::StatusBits() const {
    // The table must outlive the call, since the span only points at its elements; a local vector
    // would leave it dangling.
    static const std::vector<TStatusBit> table = RUV9PortableStatusBits(_RSPressureManual, 5);
    return table;
}

void RegisterDeviceRUV9PKVClasses() {
    RegisterDriverClass<TDeviceRUV9PKV>(
        CDeviceRUV9PKVIdentity, "TDeviceRUV9PKV",
        {
            {&_RSNameRUV9PKV, "RUV-9 P-K-V"},
            {&_RSRUV9PKVDescription,
             "which is a portable device in a black metal case with a one-line liquid "
             "crystal display."},
        },
        {RegisterRUV9Strings});
}

}  // namespace varno
