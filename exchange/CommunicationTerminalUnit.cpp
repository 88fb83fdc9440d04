/*
 * Implements the default terminal and the registry through which a saved terminal is recreated.
 * Saving writes the class name into an ini section; loading looks that name up among the
 * registered classes, creates the object and lets it read its own settings. Classes therefore have
 * to be registered before a terminal is loaded.
 */
#include "exchange/CommunicationTerminalUnit.h"

#include <mutex>

#include "core/StringsUnit.h"

namespace varno {

// Holds plain pointers, so each registered class record must outlive the registry's use.
std::vector<const TCommunicationTerminalClass*> GCommunicationTerminalClasses;

const TCommunicationTerminalClass& TCommunicationTerminal::Class() {
    static const TCommunicationTerminalClass cls =
        MakeCommunicationTerminalClass<TCommunicationTerminal>("TCommunicationTerminal");
    return cls;
}

std::string TCommunicationTerminal::CommunicationTerminalName() { return _RSCommunicationTerminalNameNull(); }

std::string TCommunicationTerminal::Description() const {
    // Goes through the virtual ClassType because the name function is static; a direct call would
    // give the base name for derived terminals too.
    return Format("[%s]", ClassType().CommunicationTerminalName());
}

void TCommunicationTerminal::Save(TCustomIniFile& ini, const std::string& section) {
    // Erasing first drops keys left by a terminal of another class. An override that calls this
    // must do so before writing its own keys.
    ini.EraseSection(section);
    ini.WriteString(section, "Terminal", ClassType().ClassName);
}

void TCommunicationTerminal::Load(TCustomIniFile&, const std::string&) {}

void TCommunicationTerminal::Save(const std::string& fileName, const std::string& section) {
    TMemIniFile ini(fileName);
    // The virtual call lets a derived class's ini version do the work, so file saving needs no
    // override of its own. Nothing reaches the disk until UpdateFile.
    Save(static_cast<TCustomIniFile&>(ini), section);
    ini.UpdateFile();
}

void TCommunicationTerminal::Load(const std::string& fileName, const std::string& section) {
    TMemIniFile ini(fileName);
    Load(static_cast<TCustomIniFile&>(ini), section);
}

std::shared_ptr<TCommunicationTerminal> TCommunicationTerminal::LoadCommunicationTerminal(
    TCustomIniFile& ini, const std::string& section) {
    const std::string name = UpperCase(ini.ReadString(section, "Terminal", ""));
    std::shared_ptr<TCommunicationTerminal> terminal;
    for (const TCommunicationTerminalClass* cls : GCommunicationTerminalClasses) {
        // The first match wins, so a later class registered under the same name is never created
        // here.
        if (UpperCase(cls->ClassName) == name) {
            terminal = cls->Create();
            break;
        }
    }
    if (!terminal) terminal = std::make_shared<TCommunicationTerminal>();
    // Load is virtual, so the created class reads its own keys; for the fallback terminal it does
    // nothing.
    terminal->Load(ini, section);
    return terminal;
}

std::shared_ptr<TCommunicationTerminal> TCommunicationTerminal::LoadCommunicationTerminal(
    const std::string& fileName, const std::string& section) {
    TMemIniFile ini(fileName);
    return LoadCommunicationTerminal(static_cast<TCustomIniFile&>(ini), section);
}

void RegisterCommunicationTerminalClass(const TCommunicationTerminalClass& terminalClass) {
    GCommunicationTerminalClasses.push_back(&terminalClass);
}

std::string JoinCommunicationTerminalNames(std::span<const TCommunicationTerminalClass* const> classes) {
    std::string result;
    for (size_t i = 0; i < classes.size(); ++i) {
        if (i > 0) result += ", ";
        result += classes[i]->CommunicationTerminalName();
    }
    return result;
}

void RegisterCommunicationTerminalStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({{&_RSCommunicationTerminalNameNull, "None"}});
    });
}

}  // namespace varno
