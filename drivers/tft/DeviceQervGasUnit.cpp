/*
 * Supplies the constants and names that turn the shared self-describing driver into the driver of
 * the gas analysers. The base classes do the polling, channel building and archive parsing, and
 * reach this memory map through Layout(). One identity object serves both the constructor and the
 * registration, so the two agree on the USB type and the aliases.
 */
#include "drivers/tft/DeviceQervGasUnit.h"

#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {

// A new version needs its name here, in the alias list and in the English rows below.
RESOURCESTRING(_RSNameRUV9PTV, "РУВ-9 П-Т-В");
RESOURCESTRING(_RSNameNAF7VKMT, "НАФ-7 В-К-М-Т");
RESOURCESTRING(_RSNameNAF7VCOMT, "НАФ-7 В-СО-М-Т");
RESOURCESTRING(_RSNameNAF7NKMT, "НАФ-7 Н-К-М-Т");
RESOURCESTRING(_RSNameNAF7NCOMT, "НАФ-7 Н-СО-М-Т");
RESOURCESTRING(_RSNameGEF7VMT, "ГЕФ-7 В-М-Т");
RESOURCESTRING(_RSNameGEF7NMT, "ГЕФ-7 Н-М-Т");

// Area R is packed: 48 four-byte values fill 0x00 to 0xBF, 48 error bytes fill 0xC0 to 0xEF, then
// come the clock at 0xF0 and the status word at 0xF4. The measure count and these offsets have to
// agree.
constexpr TQervLayout CLayout{0, 0xC0, 0xF4, 0xF0, 0xF600, 8, 0x508, 48, 0x808, CQervGasHeaderLength};
}  // namespace

const TDriverIdentity CDeviceQervGasIdentity{
    [] {
        return USBDeviceType("{4C1A1290-0F45-4DEB-8722-5B3D924C7588}", {0x1012}, {1, 2, 3, 4});
    },
    [] {
        // Fetched once because all seven aliases carry the same text.
        const std::string description = _RSQervDescription();
        return std::vector{
            FamilyAlias(CFamilyRUV9, _RSNameRUV9PTV(), description),
            FamilyAlias(CFamilyNAF7, _RSNameNAF7VKMT(), description),
            FamilyAlias(CFamilyNAF7, _RSNameNAF7VCOMT(), description),
            FamilyAlias(CFamilyNAF7, _RSNameNAF7NKMT(), description),
            FamilyAlias(CFamilyNAF7, _RSNameNAF7NCOMT(), description),
            FamilyAlias(CFamilyGEF7, _RSNameGEF7VMT(), description),
            FamilyAlias(CFamilyGEF7, _RSNameGEF7NMT(), description),
        };
    }};

TDeviceQervGas::TDeviceQervGas() : TDeviceQervDescribed(CDeviceQervGasIdentity) {}

const TQervLayout& TDeviceQervGas::Layout() const {
    return CLayout;
}

void RegisterDeviceQervGasClasses() {
    RegisterDriverClass<TDeviceQervGas>(CDeviceQervGasIdentity, "TDeviceQervGas",
                                        {
                                            {&_RSNameRUV9PTV, "RUV-9 P-T-V"},
                                            {&_RSNameNAF7VKMT, "NAF-7 V-K-M-T"},
                                            {&_RSNameNAF7VCOMT, "NAF-7 V-CO-M-T"},
                                            {&_RSNameNAF7NKMT, "NAF-7 N-K-M-T"},
                                            {&_RSNameNAF7NCOMT, "NAF-7 N-CO-M-T"},
                                            {&_RSNameGEF7VMT, "GEF-7 V-M-T"},
                                            {&_RSNameGEF7NMT, "GEF-7 N-M-T"},
                                        },
                                        {RegisterDeviceQervStrings});
}

}  // namespace varno
