/*
 * Supplies the English texts for the instrument family names, whose built-in texts are Russian.
 * Each row pairs the address of a name's string function with its translation, so a row must point
 * at the identifier whose meaning it translates; a mismatch would still compile.
 */
#include "model/DeviceAliasUnit.h"

#include <mutex>

namespace varno {

void RegisterDeviceAliasStrings() {
    // The table is handed over once. Callers arriving meanwhile on other threads wait until that
    // is done, so the names are registered when any call returns.
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeviceNameDAFO3, "Thermohygrometer DAFO-3"},
            {&_RSDeviceNameLUF5, "Hygrometer LUF-5"},
            {&_RSDeviceNameZEB2, "Air quality analyzer ZEB-2"},
            {&_RSDeviceNameRUV9, "Gas analyzer RUV-9"},
            {&_RSDeviceNameNAF7, "Gas analyzer NAF-7"},
            {&_RSDeviceNameGEF7, "Gas analyzer GEF-7"},
            {&_RSDeviceNameZOF6, "Thermoanemometer ZOF-6"},
            {&_RSDeviceNameKE35, "Luxmeter KE-35"},
            {&_RSDeviceNameDUF8, "Heat flux density meter DUF-8"},
            {&_RSDeviceNameNUV42, "Thermometer NUV-42"},
            {&_RSDeviceNameVOF1, "Thermometer-controller VOF-1"},
            {&_RSDeviceNameBUV4, "Radiomodem BUV-4"},
            {&_RSDeviceNameVarnikGas, "Gas concentration meter VARNIK"},
            {&_RSDeviceNameVarnikDust, "Dust concentration meter VARNIK"},
            {&_RSDeviceNameVarnikLux, "Illuminance meter VARNIK"},
            {&_RSDeviceNameVarnikT, "Temperature meter VARNIK"},
            {&_RSDeviceNameVarnikTH, "Temperature and humidity meter VARNIK"},
            {&_RSDeviceNameVarnikTHP, "Temperature, humidity and pressure meter VARNIK"},
            {&_RSDeviceNameVarnikP, "Pressure meter VARNIK"},
        });
    });
}

}  // namespace varno
