/*
 * Checks device category names, device names and alias descriptions in English and Russian, and
 * the platform set of a device type as a bit mask. The language is global state, so a test
 * switches it before reading texts, and TModelTest puts it back afterwards.
 */
#include <gtest/gtest.h>

#include "model/DeviceAliasUnit.h"
#include "model/DeviceCategoriesUnit.h"
#include "model/DeviceTypeUnit.h"
#include "core/StringsUnit.h"
#include "tests/model/ModelTestSupport.h"

namespace varno::test {
namespace {

class DeviceTypeTest : public TModelTest {};

TEST_F(DeviceTypeTest, CategoriesInBothLanguages) {
    UseEnglish();
    EXPECT_EQ(CDeviceCategories.size(), 14u);
    EXPECT_EQ(DeviceCategoryName(13), "VARNIK");
    EXPECT_EQ(DeviceCategoryName(0), "Other");
    // The valid indexes are 0 to 13. One step outside at either end gives an empty string, not an
    // exception.
    EXPECT_EQ(DeviceCategoryName(14), "");
    EXPECT_EQ(DeviceCategoryName(-1), "");
    UseRussian();
    EXPECT_EQ(DeviceCategoryName(13), "ВАРНИК");
    EXPECT_EQ(DeviceCategoryName(3), "ЗЕБ-2");
}

TEST_F(DeviceTypeTest, AliasAndFamilyNames) {
    UseEnglish();
    const TDeviceAlias alias =
        TDeviceAlias::Create(1, "LUF-5", Format("%s, %s", _RSDeviceNameLUF5(), "with a display"));
    EXPECT_EQ(alias.Category, 1);
    EXPECT_EQ(alias.Description, "Hygrometer LUF-5, with a display");
    EXPECT_TRUE(alias.Features.none());
    EXPECT_EQ(_RSDeviceNameVarnikTHP(), "Temperature, humidity and pressure meter VARNIK");
    UseRussian();
    EXPECT_EQ(_RSDeviceNameBUV4(), "Радиомодем БУВ-4");
}

TEST_F(DeviceTypeTest, PlatformBits) {
    TDeviceType type;
    // 0x3F is bits 0 to 5, so a new type starts with six platforms; Windows alone is bit 0, mask
    // 1.
    EXPECT_EQ(type.Platforms.Bits, 0x3F);
    TPlatforms windowsOnly;
    windowsOnly.Include(TPlatform::Windows);
    EXPECT_EQ(windowsOnly.Bits, 1);
    EXPECT_FALSE(windowsOnly.Contains(TPlatform::Linux));
    EXPECT_TRUE(type.Platforms.Contains(TPlatform::Linux));
}

}  // namespace
}  // namespace varno::test
