/*
 * Implements the shared services behind the model's interfaces: the English unit names, the
 * storage of polynomial coefficients, access to the device publisher and the numbering of view
 * update passes. The coefficient functions for double and integer lists differ only in how one
 * value is read or written and share two templates for the rest. The publisher is reached through
 * a function that must be set beforehand; until then callers get null.
 */
#include "model/ModelInterfacesUnit.h"

#include "core/StringsUnit.h"

#include <atomic>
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

namespace {
std::string PolynomialCoefficientKey(size_t index) { return Format("PolynomialCoefficient%d", index); }

template <typename T, typename Write>
void SaveCoefficients(TCustomIniFile& ini, const std::string& section, const std::vector<T>& coefficients,
                      Write write) {
    for (size_t i = 0; i < coefficients.size(); ++i) write(PolynomialCoefficientKey(i), coefficients[i]);
    // Removing one key is enough. When two coefficients replace four, keys 0 and 1 are written and
    // key 2 is deleted; key 3 remains, but loading stops at the gap. An empty list deletes key 0,
    // so a later load keeps the defaults.
    ini.DeleteKey(section, PolynomialCoefficientKey(coefficients.size()));
}

template <typename T, typename Read>
void LoadCoefficients(const TCustomIniFile& ini, const std::string& section, std::vector<T>& coefficients,
                      Read read) {
    // Values are gathered apart because the current list still supplies the fallback for each
    // index; past its end the fallback is zero.
    std::vector<T> loaded;
    for (size_t i = 0; ini.ValueExists(section, PolynomialCoefficientKey(i)); ++i)
        loaded.push_back(read(PolynomialCoefficientKey(i), i < coefficients.size() ? coefficients[i] : T{}));
    if (!loaded.empty()) coefficients = std::move(loaded);
}
}  // namespace

void SavePolynomialCoefficients(TCustomIniFile& ini, const std::string& section, const std::vector<double>& coefficients) {
    SaveCoefficients(ini, section, coefficients,
                     [&](const std::string& key, double value) { ini.WriteFloat(section, key, value); });
}

namespace {

// Atomic, so that setting the lookup and reading it from different threads is no data race.
std::atomic<TDevicePublisherLookup> DevicePublisherLookup{nullptr};

}  // namespace

void SetDevicePublisherLookup(TDevicePublisherLookup lookup) {
    DevicePublisherLookup = lookup;
}

IDevicePublisher* DevicePublisher() {
    // One local copy is both tested and called, so a change of the lookup in between cannot lead
    // to a call through null.
    const TDevicePublisherLookup lookup = DevicePublisherLookup;
    return lookup ? lookup() : nullptr;
}

void SavePolynomialCoefficients(TCustomIniFile& ini, const std::string& section,
                                const std::vector<int64_t>& coefficients) {
    SaveCoefficients(ini, section, coefficients,
                     [&](const std::string& key, int64_t value) { ini.WriteInt64(section, key, value); });
}

void LoadPolynomialCoefficients(const TCustomIniFile& ini, const std::string& section, std::vector<double>& coefficients) {
    LoadCoefficients(ini, section, coefficients,
                     [&](const std::string& key, double current) { return ini.ReadFloat(section, key, current); });
}

void LoadPolynomialCoefficients(const TCustomIniFile& ini, const std::string& section,
                                std::vector<int64_t>& coefficients) {
    LoadCoefficients(ini, section, coefficients,
                     [&](const std::string& key, int64_t current) { return ini.ReadInt64(section, key, current); });
}

// --- View update passes ------------------------------------------------------------------------

namespace {
// Main thread only: passes run inside its synchronous hand-overs.
uint64_t GDeviceUpdatePass = 0;
// Counts the passes ever begun and does not go back when one ends, so a number is not given out
// again.
uint64_t GDeviceUpdatePasses = 0;
}  // namespace

uint64_t CurrentDeviceUpdatePass() { return GDeviceUpdatePass; }

// FOuter takes the current number before the body replaces it. If pass 1 is open, a nested pass
// becomes 2; when it ends, 1 is current again, and the next pass gets 3.
TDeviceUpdatePass::TDeviceUpdatePass() : FOuter(GDeviceUpdatePass) { GDeviceUpdatePass = ++GDeviceUpdatePasses; }

// Restoring the outer number is right only if passes end in the reverse order of their start, so
// keep them as local objects.
TDeviceUpdatePass::~TDeviceUpdatePass() { GDeviceUpdatePass = FOuter; }

}  // namespace varno
