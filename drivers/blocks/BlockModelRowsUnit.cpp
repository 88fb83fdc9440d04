#include "drivers/blocks/BlockModelRowsUnit.h"

#include <mutex>

#include "core/StringsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"

namespace varno {

namespace {

struct TFamily {
    int32_t Category;
    const TResourceString* Name;
};

const TFamily CFamilies[] = {
    {1, &_RSDeviceNameLUF5}, {2, &_RSDeviceNameDAFO3}, {8, &_RSDeviceNameRUV9},  {9, &_RSDeviceNameNAF7},
    {10, &_RSDeviceNameGEF7}, {12, &_RSDeviceNameZOF6}, {6, &_RSDeviceNameVOF1},
};

}  // namespace

int32_t BlockFamilyCategory(TBlockFamily family) {
    return CFamilies[size_t(family)].Category;
}

TDeviceAlias BlockModelAlias(const TBlockModelName& name, TBlockFamily family, const TResourceString& generic,
                             std::initializer_list<const TResourceString*> lines) {
    const TFamily& f = CFamilies[size_t(family)];
    std::string description = Format("%s, %s", (*f.Name)(), generic());
    for (const TResourceString* line : lines) description += "\n" + (*line)();
    return TDeviceAlias::Create(f.Category, name.Name(), description);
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

}  // namespace varno
