/*
 * Builds the type and alias records of the block drivers from rows of model data, and registers
 * the English texts belonging to them. A row's family value selects a shared family record, and
 * FamilyAlias combines that with the model name and the assembled description. English texts are
 * keyed by the address of the Russian string, so rows must stay in place once registered.
 */
#include "drivers/blocks/BlockModelRowsUnit.h"

#include <mutex>

#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"

namespace varno {

namespace {

// Indexed by the numeric value of TBlockFamily, so both lists must keep the same order: RUV9 is 2
// and selects the third entry.
const TModelFamily* const CFamilies[] = {&CFamilyLUF5, &CFamilyDAFO3, &CFamilyRUV9, &CFamilyNAF7,
                                         &CFamilyGEF7, &CFamilyZOF6,  &CFamilyVOF1};

}  // namespace

TDeviceType BlockDeviceType(const char* identifier, std::initializer_list<int32_t> pids,
                            std::initializer_list<int32_t> majorVersions, bool overUDP) {
    TDeviceType type = SerialDeviceType(identifier, majorVersions, true);
    type.PIDs = pids;
    if (overUDP) type.CommunicationTerminals.push_back("TCommunicationTerminalVarnoUDP");
    return type;
}

TDeviceAlias BlockModelAlias(const TBlockModelName& name, TBlockFamily family, const TResourceString& generic,
                             std::initializer_list<const TResourceString*> lines) {
    std::string description = generic();
    // Two lines give a description of three rows, the generic text first. An empty list leaves the
    // generic text alone.
    for (const TResourceString* line : lines) description += "\n" + (*line)();
    return FamilyAlias(*CFamilies[size_t(family)], name.Name(), description);
}

std::vector<TDeviceAlias> BlockModelAliases(std::span<const TBlockModelRow> models,
                                            const TResourceString& generic,
                                            std::initializer_list<const TResourceString*> lines) {
    std::vector<TDeviceAlias> aliases;
    for (const TBlockModelRow& model : models)
        aliases.push_back(BlockModelAlias(model.Name, model.Family, generic, lines));
    return aliases;
}

void RegisterBlockModelStrings() {
    static std::once_flag once;
    RegisterTextsOnce(once, {RegisterDeviceAliasStrings},
                      {
                          {&_RSBlockCasePlastic, "The device is made in a black plastic case."},
                          {&_RSBlockLED, "The device has LED segment indicator."},
                      });
}

void RegisterBlockModelName(const TBlockModelName& name) {
    TLanguageManager::GetInstance().AddEnglishResourceString(&name.Name, name.English);
}

void RegisterBlockModelNames(std::span<const TBlockModelRow> models) {
    // The reference matters: a loop copy would register the address of a temporary instead of the
    // row's own name.
    for (const TBlockModelRow& model : models) RegisterBlockModelName(model.Name);
}

}  // namespace varno
