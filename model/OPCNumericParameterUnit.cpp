#include "model/OPCNumericParameterUnit.h"

#include "core/StringsUnit.h"

namespace varno {

namespace {
std::string WithUnits(const std::string& name, const std::string& units) {
    if (units.empty()) return name;
    return name.empty() ? units : Format("%s, %s", name, units);
}
}  // namespace

std::string TOPCNumericParameter::GetFullName() const { return WithUnits(TOPCParameter::GetFullName(), Units); }

std::string TOPCNumericParameter::GetShortName() const { return WithUnits(TOPCParameter::GetShortName(), Units); }

void TOPCNumericParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TOPCParameter::SaveParameter(ini, section);
    ini.WriteString(section, "Units", Units);
}

void TOPCNumericParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TOPCParameter::LoadParameter(ini, section);
    Units = ini.ReadString(section, "Units", Units);
}

void TOPCNumericParameter::Assign(const TParameter& source) {
    TOPCParameter::Assign(source);
    if (auto* numeric = dynamic_cast<const TOPCNumericParameter*>(&source)) Units = numeric->Units;
}

}  // namespace varno
