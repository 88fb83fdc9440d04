/*
 * Turns a parameter kind or a numeric code into the name, symbol and units shown to the user.
 * There are two routes, each with its own tables: the Apply functions find a kind's row and write
 * its presets into an existing parameter, while the Kiv functions only return the text for a code.
 * The tables hold pointers to resource strings, whose text is fetched at lookup.
 * RegisterParameterTypeStrings supplies the English texts of the code tables and of the kind
 * descriptions, so it has to run before those are needed.
 */
#include "model/ParameterTypeUnit.h"

#include <array>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

namespace {
// The index is the code given to KivParameterClassName, so inserting or moving an entry renames
// the codes after it. A new entry goes at the end, together with one in CClassSymbols and a larger
// size for both arrays. Entry 32 is answered before the table is read, yet it must stay to keep
// code 33 on the state name.
const std::array<const TResourceString*, 48> CClassNames = {
    &_RS_NAME_UNKNOWN,
    &_RS_NAME_TEMPERATURE,
    &_RS_NAME_HUMIDITY,
    &_RS_NAME_PRESSURE,
    &_RS_NAME_O2,
    &_RS_NAME_CO2,
    &_RS_NAME_CO,
    &_RS_NAME_H2,
    &_RS_NAME_CH4,
    &_RS_NAME_NO,
    &_RS_NAME_SPEED,
    &_RS_NAME_VOLTAGE,
    &_RS_NAME_CONTROL_TEMPERATURE,
    &_RS_NAME_ACCUMULATOR,
    &_RS_NAME_FLOWRATE,
    &_RS_NAME_CONTROL_O2,
    &_RS_NAME_PARTICLE_03,
    &_RS_NAME_PARTICLE_05,
    &_RS_NAME_PARTICLE_5,
    &_RS_NAME_LIQUID_VOLUME,
    &_RS_NAME_NH3,
    &_RS_NAME_H2S,
    &_RS_NAME_SIGNAL,
    &_RS_NAME_HEAT_FLUX,
    &_RS_NAME_TNS,
    &_RS_NAME_THERMORESISTANCE,
    &_RS_NAME_DELTA,
    &_RS_NAME_NO2,
    &_RS_NAME_SO2,
    &_RS_NAME_LATITUDE,
    &_RS_NAME_LONGITUDE,
    &_RS_NAME_POWER_TYPE,
    &_RS_NAME_NULL,
    &_RS_NAME_STATE,
    &_RS_NAME_E_POTENTIAL,
    &_RS_NAME_PH,
    &_RS_NAME_USER,
    &_RS_NAME_CHARGE,
    &_RS_NAME_TEMPERATURE_BLACK,
    &_RS_NAME_ILLUMINANCE,
    &_RS_NAME_COUNT,
    &_RS_NAME_COEFFICIENT,
    &_RS_NAME_PARTICLE,
    &_RS_NAME_CONCENTRATION,
    &_RS_NAME_N2,
    &_RS_NAME_MASS,
    &_RS_NAME_TNS_1,
    &_RS_NAME_TNS_2,
};
// Runs parallel to CClassNames: one index gives the name and the symbol of the same class, for
// example 4 is O2 in both. The compiler does not check that the orders agree, so a change in one
// has to be repeated in the other.
const std::array<const TResourceString*, 48> CClassSymbols = {
    &_RS_SYMBOL_UNKNOWN,
    &_RS_SYMBOL_TEMPERATURE,
    &_RS_SYMBOL_HUMIDITY,
    &_RS_SYMBOL_PRESSURE,
    &_RS_SYMBOL_O2,
    &_RS_SYMBOL_CO2,
    &_RS_SYMBOL_CO,
    &_RS_SYMBOL_H2,
    &_RS_SYMBOL_CH4,
    &_RS_SYMBOL_NO,
    &_RS_SYMBOL_SPEED,
    &_RS_SYMBOL_VOLTAGE,
    &_RS_SYMBOL_CONTROL_TEMPERATURE,
    &_RS_SYMBOL_ACCUMULATOR,
    &_RS_SYMBOL_FLOWRATE,
    &_RS_SYMBOL_CONTROL_O2,
    &_RS_SYMBOL_PARTICLE_03,
    &_RS_SYMBOL_PARTICLE_05,
    &_RS_SYMBOL_PARTICLE_5,
    &_RS_SYMBOL_LIQUID_VOLUME,
    &_RS_SYMBOL_NH3,
    &_RS_SYMBOL_H2S,
    &_RS_SYMBOL_SIGNAL,
    &_RS_SYMBOL_HEAT_FLUX,
    &_RS_SYMBOL_TNS,
    &_RS_SYMBOL_THERMORESISTANCE,
    &_RS_SYMBOL_DELTA,
    &_RS_SYMBOL_NO2,
    &_RS_SYMBOL_SO2,
    &_RS_SYMBOL_LATITUDE,
    &_RS_SYMBOL_LONGITUDE,
    &_RS_SYMBOL_POWER_TYPE,
    &_RS_SYMBOL_NULL,
    &_RS_SYMBOL_STATE,
    &_RS_SYMBOL_E_POTENTIAL,
    &_RS_SYMBOL_PH,
    &_RS_SYMBOL_USER,
    &_RS_SYMBOL_CHARGE,
    &_RS_SYMBOL_TEMPERATURE_BLACK,
    &_RS_SYMBOL_ILLUMINANCE,
    &_RS_SYMBOL_COUNT,
    &_RS_SYMBOL_COEFFICIENT,
    &_RS_SYMBOL_PARTICLE,
    &_RS_SYMBOL_CONCENTRATION,
    &_RS_SYMBOL_N2,
    &_RS_SYMBOL_MASS,
    &_RS_SYMBOL_TNS_1,
    &_RS_SYMBOL_TNS_2,
};
// Indexed by a units code, which is separate from the class code of the two tables above: 5 is
// mg/m³ here but carbon dioxide there. The null entry is 31 here, not 32. The three particle
// entries share one English text but each holds its own code, so they cannot be merged.
const std::array<const TResourceString*, 43> CClassUnits = {
    &_RS_UNIT_UNKNOWN,
    &_RS_UNIT_PERCENT,
    &_RS_UNIT_DPS,
    &_RS_UNIT_PPM,
    &_RS_UNIT_GM3,
    &_RS_UNIT_MGM3,
    &_RS_UNIT_CELSIUS_DEGREE,
    &_RS_UNIT_MMRT,
    &_RS_UNIT_VOLUME_PERCENT,
    &_RS_UNIT_ATMOSPHERE,
    &_RS_UNIT_MS,
    &_RS_UNIT_VOLT,
    &_RS_UNIT_KGSM2,
    &_RS_UNIT_OHM,
    &_RS_UNIT_M3H,
    &_RS_UNIT_PARTICLE,
    &_RS_UNIT_PARTICLE2,
    &_RS_UNIT_PARTICLE3,
    &_RS_UNIT_KPA,
    &_RS_UNIT_COUNTER,
    &_RS_UNIT_ML,
    &_RS_UNIT_KGH,
    &_RS_UNIT_WM2,
    &_RS_UNIT_TWT,
    &_RS_UNIT_TDT,
    &_RS_UNIT_TGT,
    &_RS_UNIT_M3S,
    &_RS_UNIT_CELSIUS_WT,
    &_RS_UNIT_GPA,
    &_RS_UNIT_PA,
    &_RS_UNIT_DEGREES,
    &_RS_UNIT_NULL,
    &_RS_UNIT_MILLIVOLT,
    &_RS_UNIT_BAR,
    &_RS_UNIT_MPA,
    &_RS_UNIT_LUX,
    &_RS_UNIT_PIECE,
    &_RS_UNIT_DBM,
    &_RS_UNIT_MCGM3,
    &_RS_UNIT_MLS,
    &_RS_UNIT_GKG,
    &_RS_UNIT_KGKG,
    &_RS_UNIT_G,
};

// One row of presets for a floating-point parameter. Name, Description and Units are resource
// strings, whereas Symbol and DescriptionSuffix are plain literals, the same in every language.
struct TDoubleKind {
    const TResourceString* Name;
    const char* Symbol;
    const TResourceString* Description;  // nullptr: empty
    // Appended only when Description is set; on a row with nullptr it has no effect.
    const char* DescriptionSuffix;
    const TResourceString* Units;
    int32_t Decimal;
};

// Indexed by the numeric value of TDoubleParameterType, so the rows must follow the enumeration's
// order. Too many rows do not compile, but too few would leave null pointers at the end, and
// ApplyDoubleParameterType dereferences Name and Units without a check. Rows may share a name: 16
// and 17 are both batteries, one in volts with 2 decimals, the other in percent with 0.
const std::array<TDoubleKind, CDoubleParameterTypeCount> CDoubleKinds = {{
    {&_RSNameTemperature, "T", nullptr, "", &_RSUnitsCelsius, 1},
    {&_RSNameHumidity, "H", nullptr, "", &_RSUnitsPercent, 0},
    {&_RSNamePressure, "P", nullptr, "", &_RSUnitsMMHg, 0},
    {&_RSNameHeatFlux, "F", nullptr, "", &_RSUnitsWM2, 1},
    {&_RSNameCH4, "CH₄", nullptr, "", &_RSUnitsPercent, 2},
    {&_RSNameO2, "O₂", nullptr, "", &_RSUnitsPercent, 1},
    {&_RSNameCO2, "CO₂", nullptr, "", &_RSUnitsPPM, 0},
    {&_RSNameCO, "CO", nullptr, "", &_RSUnitsMGM3, 0},
    {&_RSNameNH3, "NH₃", nullptr, "", &_RSUnitsMGM3, 1},
    {&_RSNameH2S, "H₂S", nullptr, "", &_RSUnitsMGM3, 1},
    {&_RSNameNO2, "NO₂", nullptr, "", &_RSUnitsMGM3, 1},
    {&_RSNameSO2, "SO₂", nullptr, "", &_RSUnitsMGM3, 1},
    {&_RSNameVelocity, "V", nullptr, "", &_RSUnitsMetersPerSecond, 2},
    {&_RSNameFlowRate, "F", nullptr, "", &_RSUnitsMeters3PerHour, 1},
    {&_RSNameIlluminance, "Eᵥ", nullptr, "", &_RSUnitsLux, 1},
    {&_RSNameParticulateMatter, "PM", nullptr, "", &_RSUnitsMKGM3, 0},
    {&_RSNameBattery, "B", nullptr, "", &_RSUnitsVolt, 2},
    {&_RSNameBattery, "B", nullptr, "", &_RSUnitsPercent, 0},
    {&_RSNameTemperature, "T", &_RSAir, "", &_RSUnitsCelsius, 1},
    {&_RSNameTemperature, "T", &_RSDewPoint, "", &_RSUnitsCelsius, 1},
    {&_RSNameTemperature, "T", &_RSBlackBall, "", &_RSUnitsCelsius, 1},
    {&_RSNameN2, "N₂", nullptr, "", &_RSUnitsPercent, 1},
    {&_RSNameTemperature, "T", &_RSThermalLoad, "1", &_RSUnitsCelsius, 1},
    {&_RSNameTemperature, "T", &_RSThermalLoad, "2", &_RSUnitsCelsius, 1},
    {&_RSNameParticulateMatter, "PM", &_RSPM25, "", &_RSUnitsMKGM3, 0},
    {&_RSNameParticulateMatter, "PM", &_RSPM10, "", &_RSUnitsMKGM3, 0},
}};

// One row of presets for an integer parameter, which takes no decimals and gets an empty
// description.
struct TIntegerKind {
    const TResourceString* Name;
    const char* Symbol;
    const TResourceString* Units;
};

// Indexed by the value of TIntegerParameterType, separately from CDoubleKinds: row 0 is pressure
// here and temperature there.
const std::array<TIntegerKind, CIntegerParameterTypeCount> CIntegerKinds = {{
    {&_RSNamePressure, "P", &_RSUnitsMMHg},
    {&_RSNameBattery, "B", &_RSUnitsPercent},
    {&_RSNameSignal, "S", &_RSUnitsDBM},
}};
}  // namespace

// Both checks come before the first write, so a refused call leaves the parameter as it was. Kind
// 0, for example, sets the temperature name, symbol T, an empty description, Celsius units and 1
// decimal.
void ApplyDoubleParameterType(TParameter* parameter, TDoubleParameterType type) {
    // Gives null for a null parameter as well as for one without the double interface; both end in
    // the exception below.
    auto* dbl = dynamic_cast<IDoubleParameter*>(parameter);
    // A negative enumeration value becomes a huge size_t, so the single upper-bound test refuses
    // it too.
    const auto index = static_cast<size_t>(type);
    if (!dbl || index >= CDoubleKinds.size()) throw Exception("The parameter kind does not suit the parameter");
    const TDoubleKind& kind = CDoubleKinds[index];
    // Kinds 22 and 23 share one resource string and differ only by the suffix: with the English
    // text TL they become TL1 and TL2.
    const std::string description = kind.Description ? (*kind.Description)() + kind.DescriptionSuffix : std::string();
    parameter->InitializeParameter((*kind.Name)(), kind.Symbol, description);
    dbl->SetUnits((*kind.Units)());
    dbl->SetDecimal(kind.Decimal);
}

// Works like ApplyDoubleParameterType and also refuses before any change. The parameter must have
// the integer interface even for a kind both tables contain, such as pressure. Kind 1 sets the
// battery name, symbol B and percent.
void ApplyIntegerParameterType(TParameter* parameter, TIntegerParameterType type) {
    auto* integer = dynamic_cast<IIntegerParameter*>(parameter);
    const auto index = static_cast<size_t>(type);
    if (!integer || index >= CIntegerKinds.size()) throw Exception("The parameter kind does not suit the parameter");
    const TIntegerKind& kind = CIntegerKinds[index];
    parameter->InitializeParameter((*kind.Name)(), kind.Symbol, "");
    integer->SetUnits((*kind.Units)());
}

// Finds the name by position in CClassNames. In English, code 1 gives Temperature; 32 gives an
// empty string, and a code outside 0 to 47, such as -1 or 48, gives three question marks.
std::string KivParameterClassName(int32_t code) {
    // Has to precede the table lookup, because entry 32 has a visible text of its own that would
    // be returned instead of nothing.
    if (code == 32) return {};
    // The lower bound matters as much as the upper one: operator[] checks nothing, and the code is
    // signed.
    if (code >= 0 && code < static_cast<int32_t>(CClassNames.size())) return (*CClassNames[code])();
    return "???";
}

// Takes the same codes as KivParameterClassName. An out-of-range code gives one question mark,
// which is also the English symbol of code 0, so only the name tells the two apart: Unknown
// against three question marks.
std::string KivParameterClassSymbol(int32_t code) {
    if (code == 32) return {};
    if (code >= 0 && code < static_cast<int32_t>(CClassSymbols.size())) return (*CClassSymbols[code])();
    return "?";
}

// Takes a units code, not a class code. The empty result belongs to 31 here, while 32 is an
// ordinary entry, mV in English, so the special case must not be aligned with the other two
// functions. Valid codes end at 42.
std::string KivParameterClassUnits(int32_t code) {
    if (code == 31) return {};
    if (code >= 0 && code < static_cast<int32_t>(CClassUnits.size())) return (*CClassUnits[code])();
    return "?";
}

// May be called repeatedly and from several threads: the first call adds the texts, callers
// arriving meanwhile wait for it, and later ones return at once. If adding throws, the flag stays
// unset and the next call tries again.
void RegisterParameterTypeStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An entry added to the code tables needs its English text here as well. The name and
        // units strings of the two kind tables are not in this list, only their descriptions are.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAir, "air"},
            {&_RSDewPoint, "dew point"},
            {&_RSBlackBall, "black sphere"},
            {&_RSThermalLoad, "TL"},
            {&_RSPM25, "PM2.5"},
            {&_RSPM10, "PM10"},
            {&_RSNaNError, "The value is not a valid floating point value!"},
            {&_RS_NAME_UNKNOWN, "Unknown"},
            {&_RS_NAME_TEMPERATURE, "Temperature"},
            {&_RS_NAME_HUMIDITY, "Humidity"},
            {&_RS_NAME_PRESSURE, "Pressure"},
            {&_RS_NAME_O2, "Oxygen"},
            {&_RS_NAME_CO2, "Carbon dioxide"},
            {&_RS_NAME_CO, "Carbon monoxide"},
            {&_RS_NAME_H2, "Hydrogen"},
            {&_RS_NAME_CH4, "Methane"},
            {&_RS_NAME_NO, "Nitric oxide"},
            {&_RS_NAME_SPEED, "Flow speed"},
            {&_RS_NAME_VOLTAGE, "Voltage"},
            {&_RS_NAME_CONTROL_TEMPERATURE, "Control temperature"},
            {&_RS_NAME_ACCUMULATOR, "Battery"},
            {&_RS_NAME_FLOWRATE, "Flow rate"},
            {&_RS_NAME_CONTROL_O2, "Control oxygen"},
            {&_RS_NAME_PARTICLE_03, "Particle count (>0.3 µm)"},
            {&_RS_NAME_PARTICLE_05, "Particle count (>0.5 µm)"},
            {&_RS_NAME_PARTICLE_5, "Particle count (>5.0 µm)"},
            {&_RS_NAME_LIQUID_VOLUME, "Liquid volume"},
            {&_RS_NAME_NH3, "Ammonia"},
            {&_RS_NAME_H2S, "Hydrogen sulfide"},
            {&_RS_NAME_SIGNAL, "Signal strength"},
            {&_RS_NAME_HEAT_FLUX, "Heat flux density"},
            {&_RS_NAME_TNS, "Thermal load"},
            {&_RS_NAME_THERMORESISTANCE, "Thermal resistance"},
            {&_RS_NAME_DELTA, "Delta"},
            {&_RS_NAME_NO2, "Nitrogen dioxide"},
            {&_RS_NAME_SO2, "Sulfur dioxide"},
            {&_RS_NAME_LATITUDE, "Latitude"},
            {&_RS_NAME_LONGITUDE, "Longitude"},
            {&_RS_NAME_POWER_TYPE, "Power supply type"},
            {&_RS_NAME_NULL, "<no name>"},
            {&_RS_NAME_STATE, "State"},
            {&_RS_NAME_E_POTENTIAL, "Electrode potential"},
            {&_RS_NAME_PH, "pH"},
            {&_RS_NAME_USER, "User parameter"},
            {&_RS_NAME_CHARGE, "Charge"},
            {&_RS_NAME_TEMPERATURE_BLACK, "Black spehere temperature"},
            {&_RS_NAME_ILLUMINANCE, "Illumination"},
            {&_RS_NAME_COUNT, "Count"},
            {&_RS_NAME_COEFFICIENT, "Coefficient"},
            {&_RS_NAME_PARTICLE, "Particle count"},
            {&_RS_NAME_CONCENTRATION, "Concentration"},
            {&_RS_NAME_N2, "Nitrogen"},
            {&_RS_NAME_MASS, "Mass"},
            {&_RS_NAME_TNS_1, "TL1"},
            {&_RS_NAME_TNS_2, "TL2"},
            {&_RS_SYMBOL_UNKNOWN, "?"},
            {&_RS_SYMBOL_TEMPERATURE, "T"},
            {&_RS_SYMBOL_HUMIDITY, "H"},
            {&_RS_SYMBOL_PRESSURE, "P"},
            {&_RS_SYMBOL_O2, "O₂"},
            {&_RS_SYMBOL_CO2, "CO₂"},
            {&_RS_SYMBOL_CO, "CO"},
            {&_RS_SYMBOL_H2, "H₂"},
            {&_RS_SYMBOL_CH4, "CH₄"},
            {&_RS_SYMBOL_NO, "NO"},
            {&_RS_SYMBOL_SPEED, "V"},
            {&_RS_SYMBOL_VOLTAGE, "U"},
            {&_RS_SYMBOL_CONTROL_TEMPERATURE, "T cntrl"},
            {&_RS_SYMBOL_ACCUMULATOR, "P"},
            {&_RS_SYMBOL_FLOWRATE, "F"},
            {&_RS_SYMBOL_CONTROL_O2, "O₂"},
            {&_RS_SYMBOL_PARTICLE_03, "D>0.3"},
            {&_RS_SYMBOL_PARTICLE_05, "D>0.5"},
            {&_RS_SYMBOL_PARTICLE_5, "D>5.0"},
            {&_RS_SYMBOL_LIQUID_VOLUME, "W"},
            {&_RS_SYMBOL_NH3, "NH₃"},
            {&_RS_SYMBOL_H2S, "H₂S"},
            {&_RS_SYMBOL_SIGNAL, "S"},
            {&_RS_SYMBOL_HEAT_FLUX, "F"},
            {&_RS_SYMBOL_TNS, "ТНС"},
            {&_RS_SYMBOL_THERMORESISTANCE, "R"},
            {&_RS_SYMBOL_DELTA, "Δ"},
            {&_RS_SYMBOL_NO2, "NO₂"},
            {&_RS_SYMBOL_SO2, "SO₂"},
            {&_RS_SYMBOL_LATITUDE, "N"},
            {&_RS_SYMBOL_LONGITUDE, "W"},
            {&_RS_SYMBOL_POWER_TYPE, "Power supply"},
            {&_RS_SYMBOL_NULL, "<none>"},
            {&_RS_SYMBOL_STATE, "State"},
            {&_RS_SYMBOL_E_POTENTIAL, "Ep"},
            {&_RS_SYMBOL_PH, "pH"},
            {&_RS_SYMBOL_USER, "*"},
            {&_RS_SYMBOL_CHARGE, "V"},
            {&_RS_SYMBOL_TEMPERATURE_BLACK, "T bs"},
            {&_RS_SYMBOL_ILLUMINANCE, "Ev"},
            {&_RS_SYMBOL_COUNT, "#"},
            {&_RS_SYMBOL_COEFFICIENT, "C"},
            {&_RS_SYMBOL_PARTICLE, "D"},
            {&_RS_SYMBOL_CONCENTRATION, "n"},
            {&_RS_SYMBOL_N2, "N₂"},
            {&_RS_SYMBOL_MASS, "m"},
            {&_RS_SYMBOL_TNS_1, "TL1"},
            {&_RS_SYMBOL_TNS_2, "TL2"},
            {&_RS_UNIT_UNKNOWN, "?"},
            {&_RS_UNIT_PERCENT, "%"},
            {&_RS_UNIT_DPS, "°Cdp"},
            {&_RS_UNIT_PPM, "ppm"},
            {&_RS_UNIT_GM3, "g/m³"},
            {&_RS_UNIT_MGM3, "mg/m³"},
            {&_RS_UNIT_CELSIUS_DEGREE, "°C"},
            {&_RS_UNIT_MMRT, "mmHg"},
            {&_RS_UNIT_VOLUME_PERCENT, "vol. %"},
            {&_RS_UNIT_ATMOSPHERE, "atm"},
            {&_RS_UNIT_MS, "m/s"},
            {&_RS_UNIT_VOLT, "V"},
            {&_RS_UNIT_KGSM2, "kgf/cm²"},
            {&_RS_UNIT_OHM, "ohm"},
            {&_RS_UNIT_M3H, "m³/h"},
            {&_RS_UNIT_PARTICLE, "units"},
            {&_RS_UNIT_PARTICLE2, "units"},
            {&_RS_UNIT_PARTICLE3, "units"},
            {&_RS_UNIT_KPA, "kPa"},
            {&_RS_UNIT_COUNTER, "*"},
            {&_RS_UNIT_ML, "ml"},
            {&_RS_UNIT_KGH, "kg/h"},
            {&_RS_UNIT_WM2, "W/m²"},
            {&_RS_UNIT_TWT, "°Cmt"},
            {&_RS_UNIT_TDT, "°Cdt"},
            {&_RS_UNIT_TGT, "°Cst"},
            {&_RS_UNIT_M3S, "m³/s"},
            {&_RS_UNIT_CELSIUS_WT, "°C/W"},
            {&_RS_UNIT_GPA, "hPa"},
            {&_RS_UNIT_PA, "Pa"},
            {&_RS_UNIT_DEGREES, "°"},
            {&_RS_UNIT_NULL, "<none>"},
            {&_RS_UNIT_MILLIVOLT, "mV"},
            {&_RS_UNIT_BAR, "bar"},
            {&_RS_UNIT_MPA, "MPa"},
            {&_RS_UNIT_LUX, "lux"},
            {&_RS_UNIT_PIECE, "pcs"},
            {&_RS_UNIT_DBM, "dBm"},
            {&_RS_UNIT_MCGM3, "μg/m³"},
            {&_RS_UNIT_MLS, "ml/s"},
            {&_RS_UNIT_GKG, "g/kg"},
            {&_RS_UNIT_KGKG, "kg/kg"},
            {&_RS_UNIT_G, "g"},
        });
    });
}

}  // namespace varno
