/*
 * Describes a device that has no instrument behind it and registers it with what it depends on. It
 * offers a single alias, with category 0 and no features, and its type is built from constants, so
 * each call describes the same type.
 */
#include "model/DeviceCalculatorUnit.h"

#include <mutex>

#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

void RegisterDeviceCalculatorStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNameCalculator, "Calculation device"},
            {&_RSDescriptionDAFO3M1,
             "Virtual device for calculated parameters that processing data from other devices."},
        });
    });
}

TDeviceType TDeviceCalculator::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{9D4FABDF-0D76-492E-B440-5B17D2D97F8D}");
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceCalculator::DeviceAliases() const {
    return {TDeviceAlias::Create(0, _RSNameCalculator(), _RSDescriptionDAFO3M1())};
}

void TDeviceCalculator::BuildDevice(const TDeviceFeatures& features) {
    TDevice::BuildDevice(features);
    // Runs after the inherited build, so the database is set up on a device whose base part is
    // already built.
    InitializeDatabase();
}

void RegisterDeviceCalculatorClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Texts and the calculated parameter class come first, so both are in place once the
        // device class becomes available.
        RegisterDeviceCalculatorStrings();
        RegisterCalculatedDoubleParameterClasses();
        RegisterDeviceClass(MakeDeviceClass<TDeviceCalculator>("TDeviceCalculator"));
    });
}

}  // namespace varno
