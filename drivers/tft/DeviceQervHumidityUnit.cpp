/*
 * Binds the shared self-describing driver to the two humidity instruments by giving it their
 * memory map, USB identity and names; reading and archive parsing are inherited and reach this map
 * through Layout().
 */
#include "drivers/tft/DeviceQervHumidityUnit.h"

#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSNameDAFO3KT, "ДАФО-3 К-Т");
RESOURCESTRING(_RSNameLUF5KPT, "ЛУФ-5 К-П-Т");

// With 32 measures the values end at 0x7F and the error bytes run from 0x80 to 0x9F, directly
// before the clock at 0xA0. The attribute table at 0x514 has 0x200 bytes up to the descriptor, 16
// for each record.
constexpr TQervLayout CLayout{0, 0x80, 0xA4, 0xA0, 0x8000, 8, 0x514, 32, 0x714, CQervHumidityHeaderLength};
}  // namespace

const TDriverIdentity CDeviceQervHumidityIdentity{
    [] { return USBDeviceType("{4EAF0BAE-A272-4ED6-9E60-A5734A4E77A0}", {0x1014}, {2}); },
    [] {
        return std::vector{FamilyAlias(CFamilyDAFO3, _RSNameDAFO3KT(), _RSQervDescription()),
                           FamilyAlias(CFamilyLUF5, _RSNameLUF5KPT(), _RSQervDescription())};
    }};

TDeviceQervHumidity::TDeviceQervHumidity() : TDeviceQervDescribed(CDeviceQervHumidityIdentity) {}

const TQervLayout& TDeviceQervHumidity::Layout() const {
    return CLayout;
}

void RegisterDeviceQervHumidityClasses() {
    RegisterDriverClass<TDeviceQervHumidity>(CDeviceQervHumidityIdentity, "TDeviceQervHumidity",
                                             {
                                                 {&_RSNameDAFO3KT, "DAFO-3 K-T"},
                                                 {&_RSNameLUF5KPT, "LUF-5 K-P-T"},
                                             },
                                             {RegisterDeviceQervStrings});
}

}  // namespace varno
