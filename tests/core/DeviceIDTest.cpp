/*
 * Checks how a device ID text is split into name, eight-digit number and firmware version, and how
 * a caption is built from it. One parameterized test runs the extractors on the same ID, so a
 * table row fixes their joint behaviour.
 */
#include <gtest/gtest.h>

#include "core/DeviceIDUnit.h"

using namespace varno;

struct TIDCase {
    const char* id;
    const char* name;
    const char* techNumber;
    const char* firmware;
    int major;
    int minor;
    const char* caption;
};

// GoogleTest finds this overload by its name and prints the ID when a case fails.
void PrintTo(const TIDCase& c, std::ostream* os) { *os << '"' << c.id << '"'; }

class DeviceID : public testing::TestWithParam<TIDCase> {};

TEST_P(DeviceID, Parts) {
    const TIDCase& c = GetParam();
    EXPECT_EQ(ExtractDeviceNameFromID(c.id), c.name);
    EXPECT_EQ(ExtractTechNumberFromID(c.id), c.techNumber);
    EXPECT_EQ(ExtractFirmwareFromID(c.id), c.firmware);
    // Both version numbers are -1 when the ID holds no firmware part.
    EXPECT_EQ(ExtractFirmwareMajorVersion(c.id), c.major);
    EXPECT_EQ(ExtractFirmwareMinorVersion(c.id), c.minor);
    EXPECT_EQ(FormatDeviceIDCaption(c.id), c.caption);
}

// The rows pin the limits. Of 1234567890 the first eight digits are kept, a capital R marks no
// firmware, and r2.1534 stops after three minor digits, leaving the 4 in the name. With an empty
// name the caption is the whole ID, trailing blank included.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceID,
    testing::Values(
        TIDCase{"Meter-1 12345678 r2.15", "Meter-1", "12345678", "r2.15", 2, 15, "Meter-1 (r2.15)"},
        TIDCase{"Meter-1 r2.15 12345678", "Meter-1 12345678", "12345678", "r2.15", 2, 15,
                "Meter-1 12345678 (r2.15)"},
        TIDCase{"Meter 1234567890 r1.2", "Meter", "12345678", "r1.2", 1, 2, "Meter (r1.2)"},
        TIDCase{"Meter R2.15", "Meter", "", "", -1, -1, "Meter"},
        TIDCase{"Meter r2.1534", "Meter 4", "", "r2.153", 2, 153, "Meter 4 (r2.153)"},
        TIDCase{"", "", "", "", -1, -1, ""},
        TIDCase{"DAFO-3 VID=0483 PID=5750 EAL=00ff 87654321 r3.07", "DAFO-3", "87654321", "r3.07", 3, 7,
                "DAFO-3 (r3.07)"},
        TIDCase{"12345678 r1.0 ", "", "12345678", "r1.0", 1, 0, "12345678 r1.0 "}),
    [](const testing::TestParamInfo<TIDCase>& info) { return "Case" + std::to_string(info.index); });
