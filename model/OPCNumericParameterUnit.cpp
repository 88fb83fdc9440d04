/*
 * Adds units to an OPC parameter: they follow both its names and are saved, loaded and copied
 * after the base's own data.
 */
#include "model/OPCNumericParameterUnit.h"

#include "core/StringsUnit.h"

namespace varno {


std::string TOPCNumericParameter::GetFullName() const { return NameWithUnits(TOPCParameter::GetFullName(), Units); }

std::string TOPCNumericParameter::GetShortName() const { return NameWithUnits(TOPCParameter::GetShortName(), Units); }

void TOPCNumericParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TOPCParameter::SaveParameter(ini, section);
    ini.WriteString(section, "Units", Units);
}

void TOPCNumericParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TOPCParameter::LoadParameter(ini, section);
    // The current Units is the fallback, so a missing key leaves it unchanged.
    Units = ini.ReadString(section, "Units", Units);
}

void TOPCNumericParameter::Assign(const TParameter& source) {
    TOPCParameter::Assign(source);
    // A source without this level leaves the present units alone.
    if (auto* numeric = dynamic_cast<const TOPCNumericParameter*>(&source)) Units = numeric->Units;
}

}  // namespace varno
