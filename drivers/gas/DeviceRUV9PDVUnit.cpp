/*
 * Adapts the shared portable RUV-9 driver to one USB model. It supplies the model's identity, the
 * status table with the default-pressure wording, and a separate critical battery warning;
 * everything else comes from TDeviceRUV9Portable, which takes the table and the warning through
 * two virtual methods.
 */
#include "drivers/gas/DeviceRUV9PDVUnit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"

namespace varno {

const TDriverIdentity CDeviceRUV9PDVIdentity{
    [] { return USBDeviceType("{67FEA118-8DB7-46AB-8BD4-6FCB9620415E}", {0x100A}, {1}); },
    [] { return std::vector{FamilyAlias(CFamilyRUV9, _RSNameRUV9PDV(), _RSRUV9PDVDescription())}; }};

TDeviceRUV9PDV::TDeviceRUV9PDV() : TDeviceRUV9Portable(CDeviceRUV9PDVIdentity) {}

std::span<const TStatusBit> TDeviceRUV9PDV::StatusBits() const {
    // Built on the first call and kept, because the returned span does not own its elements.
    static const std::vector<TStatusBit> table = RUV9PortableStatusBits(_RSPressureDefault, 6);
    return table;
}

const TStatusBit* TDeviceRUV9PDV::EarlyWarning() const {
    // Static, so the pointer stays valid after the return.
    static constexpr TStatusBit critical = DeviceWarningBit(5, _RSBatteryCritical);
    return &critical;
}

void RegisterDeviceRUV9PDVClasses() {
    RegisterDriverClass<TDeviceRUV9PDV>(
        CDeviceRUV9PDVIdentity, "TDeviceRUV9PDV",
        {
            {&_RSNameRUV9PDV, "RUV-9 P-D-V"},
            {&_RSRUV9PDVDescription,
             "which is a portable device in a black plastic case with a two-line liquid "
             "crystal display."},
        },
        {RegisterRUV9Strings});
}

}  // namespace varno
