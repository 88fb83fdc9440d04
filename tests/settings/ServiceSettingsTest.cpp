// Rules of the service dialogs and remote-copy frames: the web port, the TCP server's access
// lists, the backup folder rule, the number check and the checks of remote answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "settings/ServiceSettingsUnit.h"
#include "settings/ValueMarksUnit.h"

using namespace varno;

namespace {

// The port must be a whole number from 1 to 65535. 17451 is refused although it lies in that
// range, while its neighbour 17452 is accepted.
TEST(ServiceSettingsTest, WebServerPort) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"8077", true}, {"17452", true}, {"1", true}, {"65535", true}, {"17451", false},
        {"0", false},   {"65536", false}, {"", false}, {"80a", false},  {"-5", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(WebServerPortValid(text), valid) << text;
}

TEST(ServiceSettingsTest, TCPAccessUncheckRemovesWindowAndItsDevices) {
    const TGUID tree = TGUID::Create();
    const std::vector<TGUID> devices = {TGUID::Create(), TGUID::Create(), TGUID::Create()};
    const TGUID other = TGUID::Create();
    // The first list holds single devices, the second whole windows. All three devices are allowed
    // one by one here, which already counts as checked, but the text still shows a count.
    TTCPServerAccess access{{devices[0], devices[1], devices[2], other}, {}};
    EXPECT_EQ(access.ItemText("Котельная", tree, devices), "Котельная (3/3)");
    EXPECT_TRUE(access.ItemChecked(tree, devices));

    access.SetItemChecked(tree, devices, false);
    EXPECT_EQ(access.ItemText("Котельная", tree, devices), "Котельная (0/3)");
    EXPECT_FALSE(access.ItemChecked(tree, devices));
    // Unchecking takes out the window's own devices only; the permission of a device from
    // elsewhere has to survive.
    EXPECT_EQ(access.AllowedDevices, std::vector<TGUID>{other});

    access.SetItemChecked(tree, devices, true);
    // Checking twice must not list the window twice. The text then reads "all devices" instead of
    // a count, because the permission now belongs to the window.
    access.SetItemChecked(tree, devices, true);
    EXPECT_EQ(access.AllowedDevicesTrees, std::vector<TGUID>{tree});
    EXPECT_EQ(access.ItemText("Котельная", tree, devices), "Котельная (все приборы)");
}

TEST(ServiceSettingsTest, TCPAccessDevicesChosenReplaceWindowPermission) {
    const TGUID tree = TGUID::Create();
    const std::vector<TGUID> devices = {TGUID::Create(), TGUID::Create()};
    TTCPServerAccess access{{devices[1]}, {tree}};
    // The flags run parallel to the devices. The choice replaces what was there: the window
    // permission goes, devices[1] goes because its flag is false, and devices[0] comes in. Had the
    // window entry stayed, the unchosen device would still be allowed through it.
    access.SetDevicesChosen(tree, devices, {true, false});
    EXPECT_TRUE(access.AllowedDevicesTrees.empty());
    EXPECT_EQ(access.AllowedDevices, std::vector<TGUID>{devices[0]});
    EXPECT_EQ(access.ItemText("W", tree, devices), "W (1/2)");
    // A window without devices shows 0/0 and is not taken for a fully allowed one.
    EXPECT_EQ(access.ItemText("Empty", TGUID::Create(), {}), "Empty (0/0)");
}

TEST(ServiceSettingsTest, AutobackupFolderRule) {
    // The GUID in the name keeps runs at the same time out of each other's folders.
    const auto base = std::filesystem::temp_directory_path() / ("varno-backup-" + TGUID::Create().ToString());
    std::filesystem::create_directories(base / "real");
    std::filesystem::create_directory_symlink(base / "real", base / "link");
    EXPECT_TRUE(AutobackupOKEnabled(true, (base / "real").string()));
    // A link to a folder is as good as the folder.
    EXPECT_TRUE(AutobackupOKEnabled(true, (base / "link").string()));
    EXPECT_FALSE(AutobackupOKEnabled(true, (base / "missing").string()));
    EXPECT_FALSE(AutobackupOKEnabled(true, ""));
    // With the first argument false the folder is not judged, so a missing one does not block the
    // OK button.
    EXPECT_TRUE(AutobackupOKEnabled(false, (base / "missing").string()));
    // EXPECT checks do not end the test, so this cleanup is reached after a failed one too.
    // remove_all deletes the link itself and does not follow it.
    std::filesystem::remove_all(base);
}

TEST(ServiceSettingsTest, TechNumberCheck) {
    // Used numbers are kept per connection: the key joins host and port, and for MQTT also user
    // and password.
    const TRestrictedTechNumbers used = {{HostPortRestrictionKey("localhost", 15445), {"12345678"}},
                                         {KivMQTTRestrictionKey("h", 1883, "u", "p"), {"87654321"}}};
    EXPECT_EQ(KivMQTTRestrictionKey("h", 1883, "u", "p"), "h:1883:u:p");
    struct TCase {
        std::string Number, Key;
        TTechNumberMark Mark;
    };
    // A number is taken only under the same key. 87654321 is used for password p and free for
    // password q. Seven digits are marked incomplete, whatever the key.
    const std::vector<TCase> cases = {
        {"12345678", "localhost:15445", TTechNumberMark::Used},
        {"12345678", "other:15445", TTechNumberMark::Normal},
        {"87654321", "h:1883:u:p", TTechNumberMark::Used},
        {"87654321", "h:1883:u:q", TTechNumberMark::Normal},
        {"1234567", "localhost:15445", TTechNumberMark::Incomplete},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckTechNumber(c.Number, used, c.Key), c.Mark) << c.Number << " " << c.Key;
    EXPECT_EQ(TechNumberColor(TTechNumberMark::Used), CValueMarkInUse);
    EXPECT_EQ(TechNumberColor(TTechNumberMark::Incomplete), CValueMarkInvalid);
    EXPECT_EQ(TechNumberColor(TTechNumberMark::Normal), CValueMarkNormal);
    // Complete means exactly eight digits; eight zeros pass too.
    EXPECT_TRUE(TechNumberComplete("00000000"));
    EXPECT_FALSE(TechNumberComplete("1234567"));
    EXPECT_FALSE(TechNumberComplete("1234567a"));
    EXPECT_EQ(DeviceTopicFilter("12345678", false), "VARNO/12345678/full");
    // With true the number gives way to +, the MQTT wildcard for one topic level, so the filter
    // matches every device.
    EXPECT_EQ(DeviceTopicFilter("12345678", true), "VARNO/+/full");
}

TEST(ServiceSettingsTest, DevicesListAnswer) {
    // Success gives back the data value alone, as JSON text, without the envelope around it.
    EXPECT_EQ(CheckDevicesListAnswer(R"({"success":true,"data":[{"a":1}]})"), R"([{"a":1}])");
    // Two messages split the failures. Text that does not parse, or whose top level is not an
    // object, is invalid JSON. An object without data, or whose success is not the boolean true,
    // is a failed list; the string "true" is not enough. The last case is well-formed but 100000
    // arrays deep, and must end in the ordinary message instead of using up the stack.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"success":false,"data":[]})", "Ошибка получения списка приборов удалённого компьютера!"},
        {R"({"success":"true","data":[]})", "Ошибка получения списка приборов удалённого компьютера!"},
        {R"({"success":true})", "Ошибка получения списка приборов удалённого компьютера!"},
        {"[1]", "Некорректный JSON!"},
        {"", "Некорректный JSON!"},
        {"{\"success\":tru", "Некорректный JSON!"},
        {std::string(100000, '[') + std::string(100000, ']'), "Некорректный JSON!"},
    };
    for (const auto& [answer, message] : failures) {
        try {
            CheckDevicesListAnswer(answer);
            // Reached only if no exception came. The answer is cut to 40 characters to keep the
            // 200000 character case out of the log.
            ADD_FAILURE() << answer.substr(0, 40);
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), message) << answer.substr(0, 40);
        }
    }
}

// The one reading both list callers share: each brings its own texts, and only one of them
// demands an array.
TEST(ServiceSettingsTest, DevicesListAnswerDataWithTheCallersTexts) {
    // Two texts of the test's own, so that a result shows which of the caller's messages was
    // chosen.
    static constexpr TResourceString invalid{"invalid"};
    static constexpr TResourceString noList{"no list"};
    struct TCase {
        const char* Answer;
        bool ArrayOnly;
        const char* Result;
    };
    // Only ArrayOnly separates the paired cases: an object or null as data passes without it and
    // gives "no list" with it. A success of 1 is not true, and a top level that is no object gives
    // the other message.
    const std::vector<TCase> cases = {
        {R"({"success":true,"data":[1,"a"]})", true, R"([1,"a"])"},
        {R"({"success":true,"data":{"a":1}})", false, R"({"a":1})"},
        {R"({"success":true,"data":{"a":1}})", true, "no list"},
        {R"({"success":true,"data":null})", false, "null"},
        {R"({"success":true,"data":null})", true, "no list"},
        {R"({"success":1,"data":[]})", false, "no list"},
        {R"({"data":[]})", true, "no list"},
        {"[]", false, "invalid"},
        {"\"text\"", true, "invalid"},
    };
    for (const TCase& c : cases) {
        std::string result;
        try {
            result = DevicesListAnswerData(nlohmann::json::parse(c.Answer), c.ArrayOnly, invalid, noList);
        } catch (const Exception& e) {
            // The message takes the place of the result, so one table can hold successes and
            // failures alike.
            result = e.what();
        }
        EXPECT_EQ(result, c.Result) << c.Answer << " " << c.ArrayOnly;
    }
    // Text that was no JSON at all reads as a discarded value.
    EXPECT_THROW(DevicesListAnswerData(nlohmann::json::parse("{", nullptr, false), false, invalid, noList), Exception);
}

TEST(ServiceSettingsTest, RetainedDevices) {
    EXPECT_TRUE(IsDeviceTopic("VARNO/12345678/full"));
    EXPECT_FALSE(IsDeviceTopic("VARNO/1234/full"));
    EXPECT_FALSE(IsDeviceTopic("VARNO/1234567a/full"));
    EXPECT_FALSE(IsDeviceTopic("VARNO"));
    // Only the first text becomes a row. The others have a number where techNumber needs text, a
    // fractional or absent timestamp, an array instead of an object, or no JSON at all. They are
    // dropped without an exception, so one bad message does not cost the good ones.
    const auto rows = ParseRetainedDevices({
        R"({"name":"Котёл","techNumber":"12345678","timestamp":1700000000400})",
        R"({"name":"A","techNumber":12345678,"timestamp":1})",
        R"({"name":"A","techNumber":"1","timestamp":1.5})",
        R"({"name":"A","techNumber":"1"})",
        "[1]",
        "not json",
        "",
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name, "Котёл");
    EXPECT_EQ(rows[0].TechNumber, "12345678");
    EXPECT_EQ(rows[0].Timestamp, 1700000000400);
    // Timestamps are in milliseconds and the text is rounded to the nearest second: 400 ms reads
    // like 0, while 500 ms already shows the next second.
    EXPECT_EQ(RetainedDeviceTimeText(1700000000400), RetainedDeviceTimeText(1700000000000));
    EXPECT_NE(RetainedDeviceTimeText(1700000000500), RetainedDeviceTimeText(1700000000000));
}

}  // namespace
