/*
 * Checks the small helpers that other units build on: array lookup per element type, the file name
 * pattern of GUID-named settings, version comparison and the path of the running program. Each
 * test stands alone, but the version test has to load the version data before it reads the globals
 * filled from it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/UtilsUnit.h"

using namespace varno;

TEST(ArrayHelper, IndexOfPerElementType) {
    const std::vector<int32_t> ints{1200, 9600, 115200};
    EXPECT_EQ(TArrayClassHelper::IndexOf(9600, ints), 1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(300, ints), -1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(int32_t(1), std::vector<int32_t>{}), -1);
    const std::vector<int64_t> longs{5, 1LL << 40};
    EXPECT_EQ(TArrayClassHelper::IndexOf(int64_t(1LL << 40), longs), 1);
    const std::vector<float> floats{0.0f, 1.5f};
    // Under == the two zeros are equal, so a lookup by plain float comparison would give 0 here;
    // the helper has to tell -0.0f from 0.0f.
    EXPECT_EQ(TArrayClassHelper::IndexOf(-0.0f, floats), -1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(1.5f, floats), 1);
    const std::vector<std::string> strings{"Alpha", "beta"};
    EXPECT_EQ(TArrayClassHelper::IndexOf("alpha", strings), -1);
    EXPECT_EQ(TArrayClassHelper::IndexOf("beta", strings), 1);
    const TGUID g = TGUID::Create();
    const std::vector<TGUID> guids{TGUID::Create(), g};
    EXPECT_EQ(TArrayClassHelper::IndexOf(g, guids), 1);
    int a, b;
    const std::vector<const void*> ptrs{&a, &b};
    EXPECT_EQ(TArrayClassHelper::IndexOf(static_cast<const void*>(&b), ptrs), 1);
    EXPECT_TRUE(TArrayClassHelper::Intersects(ints, std::vector<int32_t>{7, 115200}));
    EXPECT_FALSE(TArrayClassHelper::Intersects(ints, std::vector<int32_t>{}));
}

TEST(GUIDIniFile, NamePattern) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {{"{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}.ini", true},
                 {"{e893b568-1c61-4bc1-ad30-ee1bcdae1ed7}.INI", true},
                 {"E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7.ini", false},
                 {"{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}.ini.bak", false},
                 {"dir/{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}.ini", false},
                 {"{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}.txt", false},
                 {"users.ini", false}};
    // The name is streamed into the message because all cases share one line.
    for (const Case& c : cases) EXPECT_EQ(IsGUIDIniFile("/x", c.name), c.ok) << c.name;
}

TEST(Version, EmbeddedResourceAndComparison) {
    LoadVersionInfo();
    EXPECT_EQ(GMajorVersion, 6);
    EXPECT_EQ(GMinorVersion, 4);
    EXPECT_EQ(GMicroVersion, 1);
    EXPECT_EQ(GLiteralVersion, "");
    EXPECT_EQ(ProgramVersionText(), "6.4.1");
    EXPECT_EQ(CompareWithProgramVersion(6, 4, 1), 0);
    // The sign is that of the given version against the program's. Parts compare as numbers:
    // 6.10.0 is above 6.4.1 because 10 > 4, while as text "10" would sort before "4".
    EXPECT_EQ(CompareWithProgramVersion(6, 10, 0), 1);
    EXPECT_EQ(CompareWithProgramVersion(5, 99, 99), -1);
    EXPECT_EQ(CompareWithProgramVersion(6, 4, 2), 1);
}

TEST(Executable, PathOfTheRunningProgram) {
    const std::string exe = TApplicationHelper::GetExecutable();
    EXPECT_EQ(exe.front(), '/');
    EXPECT_NE(exe.find("core_tests"), std::string::npos);
}
