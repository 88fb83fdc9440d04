// Remote device lists read from the LIST data of another copy's TCP server and from its
// exporter's documents: windows, defaults, skipped entries and the errors of malformed lists.
#include <gtest/gtest.h>

#include "core/ExceptionsUnit.h"
#include "shell/RemoteDevicesUnit.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {
namespace {

class RemoteDevicesTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        RegisterRemoteDevicesStrings();
        UseEnglish();
    }
    static std::vector<std::string> Field(const TRemoteDevices& devices, std::string TRemoteDevice::*field) {
        std::vector<std::string> values;
        for (const auto& d : devices) values.push_back(d.*field);
        return values;
    }
};

TEST_F(RemoteDevicesTest, AListGivesRowsPerWindowWithTheirDefaults) {
    const TRemoteDevices devices = ReadRemoteDevicesList(R"([
        {"guid": "{0000ABCD-0000-0000-0000-000000000001}", "caption": "Boiler room", "devices": [
            {"name": "Boiler", "techNumber": "12345678", "communicationTerminal": "[COM1]"},
            {"name": "No number"},
            {"name": "Pump", "techNumber": 87654321, "inactive": true}]},
        {"caption": "Without GUID", "devices": [{"name": "Calc", "techNumber": "00000001"}]},
        {"guid": "not a guid", "devices": [{"name": "Other", "techNumber": "00000002"}]},
        {"caption": "No devices"}])");
    EXPECT_EQ(Field(devices, &TRemoteDevice::Name), (std::vector<std::string>{"Boiler", "Pump", "Calc", "Other"}));
    EXPECT_EQ(Field(devices, &TRemoteDevice::TechNumber),
              (std::vector<std::string>{"12345678", "87654321", "00000001", "00000002"}));
    EXPECT_EQ(Field(devices, &TRemoteDevice::CommunicationTerminal),
              (std::vector<std::string>{"[COM1]", "???", "???", "???"}));
    EXPECT_EQ(Field(devices, &TRemoteDevice::Note), (std::vector<std::string>{"", "INACTIVE", "", ""}));
    EXPECT_EQ(devices[0].DeviceTreeID, 0xABCDu);
    EXPECT_EQ(devices[2].DeviceTreeID, 0u);
    // Windows without a GUID share id 0, under the first one's caption.
    const auto trees = RemoteDevicesTrees(devices);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].Caption, "Boiler room");
    EXPECT_EQ(trees[1].ID, 0u);
    EXPECT_EQ(trees[1].Caption, "Without GUID");
    EXPECT_EQ(devices[3].DeviceTreeCaption, "Unknown form");
}

TEST_F(RemoteDevicesTest, MalformedListsRaiseOrGiveNothing) {
    const struct {
        const char* Name;
        std::string Text;
        bool Raises;
    } cases[] = {
        {"not json", "{oops", false},
        {"an object, not an array", R"({"devices": []})", false},
        {"a window that is no object", R"([1])", true},
        {"a device that is no object", R"([{"devices": ["Boiler"]}])", true},
        {"deep nesting", std::string(200, '[') + std::string(200, ']'), true},
    };
    for (const auto& c : cases) {
        if (c.Raises) {
            EXPECT_THROW(ReadRemoteDevicesList(c.Text), Exception) << c.Name;
        } else {
            EXPECT_TRUE(ReadRemoteDevicesList(c.Text).empty()) << c.Name;
        }
    }
    // A field too long for any window skips its entry.
    const std::string huge(CMaxRemoteDeviceField + 1, 'x');
    EXPECT_TRUE(ReadRemoteDevicesList(R"([{"devices": [{"name": ")" + huge + R"(", "techNumber": "1"}]}])").empty());
}

TEST_F(RemoteDevicesTest, TheListAnswerMustReportSuccessWithAnArray) {
    EXPECT_EQ(DevicesListData(R"({"success": true, "data": [{"caption": "A"}]})"), R"([{"caption":"A"}])");
    try {
        DevicesListData("[]");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid JSON!");
    }
    for (const char* answer : {R"({"success": false, "data": []})", R"({"success": true, "data": {}})", "{}"})
        EXPECT_THROW(DevicesListData(answer), Exception) << answer;
}

TEST_F(RemoteDevicesTest, PublicationsNameTheirWindowsThemselves) {
    const TRemoteDevices devices = ReadRemoteDevicesPublications({
        R"({"name": "Boiler", "techNumber": "12345678", "devicesTreeID": 7, "devicesTreeName": "Hall"})",
        "not json",
        R"({"name": "Pump", "techNumber": "22222222", "devicesTreeID": -1})",
        R"({"techNumber": "33333333"})",
    });
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].DeviceTreeID, 7u);
    EXPECT_EQ(devices[0].DeviceTreeCaption, "Hall");
    EXPECT_EQ(devices[1].DeviceTreeID, 0u);
    EXPECT_EQ(devices[1].DeviceTreeCaption, "Unknown form");
    EXPECT_THROW(ReadRemoteDevicesPublications({"[1, 2]"}), Exception);
}

TEST_F(RemoteDevicesTest, AttachedDevicesAreFoundByExactNumber) {
    TDevicesTreeFrame* window = AddWindow("Hall");
    TServedDevice* boiler = AddDevice("{00000000-0000-0000-0000-000000000001}", "Boiler", "12345678");
    AddDevice("{00000000-0000-0000-0000-000000000002}", "Loose", "22222222");
    window->Attach(boiler);
    EXPECT_EQ(FindAttachedDeviceByTechNumber(*window, "12345678"), boiler);
    EXPECT_EQ(FindAttachedDeviceByTechNumber(*window, "1234567"), nullptr);
    EXPECT_EQ(FindAttachedDeviceByTechNumber(*window, "22222222"), nullptr);
}

}  // namespace
}  // namespace varno::test
