/*
 * Carries four on/off switches between a settings struct and one section of an ini file; loading
 * and saving spell the key names separately, so a key renamed in one must be renamed in the other.
 */
#include "services/OPCServerSettingsUnit.h"

#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"

namespace varno {

TOPCServerSettings GOPCServerSettings;

namespace {
constexpr const char* CSection = "OPCServer";
}  // namespace

std::string OPCServerConfigFile() {
    return TPaths::ConfigFile("opcserver.ini");
}

void LoadOPCServerSettings(TOPCServerSettings& settings) {
    // A fresh struct supplies the fallbacks, so a missing key resets its switch instead of keeping
    // the value the caller passed in.
    const TOPCServerSettings defaults;
    TMemIniFile ini(OPCServerConfigFile());
    settings.DA2Active = ini.ReadBool(CSection, "DA2Active", defaults.DA2Active);
    settings.HDAActive = ini.ReadBool(CSection, "HDAActive", defaults.HDAActive);
    settings.AEActive = ini.ReadBool(CSection, "AEActive", defaults.AEActive);
    settings.SPActive = ini.ReadBool(CSection, "SPActive", defaults.SPActive);
}

void SaveOPCServerSettings(const TOPCServerSettings& settings) {
    TMemIniFile ini(OPCServerConfigFile());
    ini.Clear();
    ini.WriteBool(CSection, "DA2Active", settings.DA2Active);
    ini.WriteBool(CSection, "HDAActive", settings.HDAActive);
    ini.WriteBool(CSection, "AEActive", settings.AEActive);
    ini.WriteBool(CSection, "SPActive", settings.SPActive);
    ini.UpdateFile();
}

}  // namespace varno
