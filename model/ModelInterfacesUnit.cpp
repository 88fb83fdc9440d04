#include "model/ModelInterfacesUnit.h"

#include <mutex>

namespace varno {

void RegisterModelInterfacesStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSUnitsCelsius, "°C"},
            {&_RSUnitsPercent, "%"},
            {&_RSUnitsMMHg, "mmHg"},
            {&_RSUnitsWM2, "W/m²"},
            {&_RSUnitsVolt, "V"},
            {&_RSUnitsPPM, "ppm"},
            {&_RSUnitsMGM3, "mg/m³"},
            {&_RSUnitsMKGM3, "\u00B5g/m³"},
            {&_RSUnitsGM3, "g/m³"},
            {&_RSUnitsMetersPerSecond, "m/s"},
            {&_RSUnitsMeters3PerHour, "m³/h"},
            {&_RSUnitsLux, "lux"},
            {&_RSUnitsDBM, "dBm"},
            {&_RSUnitsAsterisk, "*"},
        });
    });
}

}  // namespace varno
