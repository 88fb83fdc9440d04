// The categories under which the add-device dialog files the device models.
#pragma once

#include <array>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

// Each resource carries its Russian text here; the English one is attached to the same object by
// its address in RegisterDeviceCategoriesStrings, so a new category needs an entry there too.
RESOURCESTRING(_RSDeviceCategoryOther, "Другие");
RESOURCESTRING(_RSDeviceCategoryLUF5, "ЛУФ-5");
RESOURCESTRING(_RSDeviceCategoryDAFO3, "ДАФО-3");
RESOURCESTRING(_RSDeviceCategoryZEB2, "ЗЕБ-2");
RESOURCESTRING(_RSDeviceCategoryDUF8, "ДУФ-8");
RESOURCESTRING(_RSDeviceCategoryNUV42, "НУВ-42");
RESOURCESTRING(_RSDeviceCategoryVOF1, "ВОФ-1");
RESOURCESTRING(_RSDeviceCategoryKE35, "КЕ-35");
RESOURCESTRING(_RSDeviceCategoryRUV9, "РУВ-9");
RESOURCESTRING(_RSDeviceCategoryNAF7, "НАФ-7");
RESOURCESTRING(_RSDeviceCategoryGEF7, "ГЕФ-7");
RESOURCESTRING(_RSDeviceCategoryBUV4, "БУВ-4");
RESOURCESTRING(_RSDeviceCategoryZOF6, "ЗОФ-6");
RESOURCESTRING(_RSDeviceCategoryVarnik, "ВАРНИК");

// The position in this table is the category number: 0 is Other and 13 is Varnik, so reordering
// renumbers the categories. The size is written out, and too few entries would leave null pointers
// at the end, which DeviceCategoryName dereferences.
inline constexpr std::array<const TResourceString*, 14> CDeviceCategories = {
    &_RSDeviceCategoryOther, &_RSDeviceCategoryLUF5, &_RSDeviceCategoryDAFO3, &_RSDeviceCategoryZEB2,
    &_RSDeviceCategoryDUF8,  &_RSDeviceCategoryNUV42, &_RSDeviceCategoryVOF1, &_RSDeviceCategoryKE35,
    &_RSDeviceCategoryRUV9,  &_RSDeviceCategoryNAF7, &_RSDeviceCategoryGEF7, &_RSDeviceCategoryBUV4,
    &_RSDeviceCategoryZOF6,  &_RSDeviceCategoryVarnik,
};

// The caption of a category; empty for an index outside the table.
std::string DeviceCategoryName(int32_t category);

// Runs its work once per process.
void RegisterDeviceCategoriesStrings();

}  // namespace varno
