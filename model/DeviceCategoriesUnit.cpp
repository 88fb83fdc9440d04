/*
 * Looks up the caption of a device category by its index and supplies the English texts of the
 * captions. The lookup calls the string resource each time instead of storing its text.
 */
#include "model/DeviceCategoriesUnit.h"

#include <mutex>

namespace varno {

std::string DeviceCategoryName(int32_t category) {
    // The upper bound follows the table's size: with 14 entries, 13 gives the last caption, while
    // 14 and -1 give an empty string.
    if (category < 0 || category >= static_cast<int32_t>(CDeviceCategories.size())) return {};
    return (*CDeviceCategories[category])();
}

void RegisterDeviceCategoriesStrings() {
    static std::once_flag once;
    // A repeated call adds nothing.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeviceCategoryOther, "Other"},
            {&_RSDeviceCategoryLUF5, "LUF-5"},
            {&_RSDeviceCategoryDAFO3, "DAFO-3"},
            {&_RSDeviceCategoryZEB2, "ZEB-2"},
            {&_RSDeviceCategoryDUF8, "DUF-8"},
            {&_RSDeviceCategoryNUV42, "NUV-42"},
            {&_RSDeviceCategoryVOF1, "VOF-1"},
            {&_RSDeviceCategoryKE35, "KE-35"},
            {&_RSDeviceCategoryRUV9, "RUV-9"},
            {&_RSDeviceCategoryNAF7, "NAF-7"},
            {&_RSDeviceCategoryGEF7, "GEF-7"},
            {&_RSDeviceCategoryBUV4, "BUV-4"},
            {&_RSDeviceCategoryZOF6, "ZOF-6"},
            {&_RSDeviceCategoryVarnik, "VARNIK"},
        });
    });
}

}  // namespace varno
