/*
 * Checks how a communication terminal is picked from ini settings, saved back and described in two
 * languages. The ini section names a class; loading looks that name up in the global class
 * registry, builds the matching terminal and fills its fields from the remaining keys, while a
 * name that is not registered yields the base class as a "none" terminal. Saving rewrites the
 * section so that a later load gives the same kind. The registry and the interface language are
 * shared by the whole process, so the fixture registers the classes before a test body and sets
 * Russian both before and after it.
 */
#include <gtest/gtest.h>

#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "tests/support/TempFolder.h"

namespace varno {
namespace {

class CommunicationTerminalTest : public testing::Test {
protected:
    void SetUp() override {
        // Lookups by class name go through the global registry, so it must be filled before a test
        // loads anything. The call is repeated for each test in this fixture, which works because
        // registering again adds no duplicates.
        RegisterCommunicationTerminalVarnoClasses();
        TLanguageManager::GetInstance().SetRussianLanguage();
    }
    // Some tests end with English selected. Putting Russian back keeps the singleton's state from
    // leaking into tests of other fixtures that run later in the same process.
    void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
    // Googletest builds a new fixture object for each test, so the settings start out empty and
    // keys written by one test don't reach the next.
    TMemIniFile Ini;
};

TEST_F(CommunicationTerminalTest, RegistryHoldsTheFiveInstrumentTerminalsInOrder) {
    std::vector<std::string> names;
    // The names are copied in registry order, and the comparison below is sensitive to that order.
    // The joined list of names checked further down follows the same order.
    for (auto* cls : GCommunicationTerminalClasses) names.push_back(cls->ClassName);
    const std::vector<std::string> expected{"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB",
                                            "TCommunicationTerminalVarnoUDP", "TCommunicationTerminalVarnoWiFi",
                                            "TCommunicationTerminalVarnoBLE"};
    EXPECT_EQ(names, expected);
    RegisterCommunicationTerminalVarnoClasses();  // a second call registers nothing twice
    EXPECT_EQ(GCommunicationTerminalClasses.size(), 5u);
}

TEST_F(CommunicationTerminalTest, UnknownOrMissingClassGivesTheNoneTerminal) {
    // Three ways to miss the registry: a name nobody registered, an empty value, and the base
    // class's own name, which is not among the five entries and so ends in the same fallback.
    for (const char* value : {"TCommunicationTerminalFancy", "", "TCommunicationTerminal"}) {
        Ini.Clear();
        Ini.WriteString("CommunicationTerminal", "Terminal", value);
        auto terminal = TCommunicationTerminal::LoadCommunicationTerminal(Ini, "CommunicationTerminal");
        ASSERT_TRUE(terminal);
        EXPECT_STREQ(terminal->ClassType().ClassName, "TCommunicationTerminal") << value;
        EXPECT_EQ(terminal->Description(), "[Отсутствует]");
        // The none terminal is a valid object but lacks the instrument interface. Code that wants
        // to talk to an instrument can therefore tell the two apart with this cast instead of a
        // null check on the terminal.
        EXPECT_EQ(dynamic_cast<ICommunicationTerminalVarno*>(terminal.get()), nullptr);
    }
    // Here the key is absent altogether, unlike the empty value in the loop above; both must lead
    // to the same fallback.
    Ini.Clear();
    auto none = TCommunicationTerminal::LoadCommunicationTerminal(Ini, "CommunicationTerminal");
    EXPECT_STREQ(none->ClassType().ClassName, "TCommunicationTerminal");
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // The object was created while Russian was active, yet it answers in English. The text is thus
    // looked up when Description is called and must not be stored at creation.
    EXPECT_EQ(none->Description(), "[None]");
    EXPECT_TRUE(TCommunicationTerminal::CreateCommunicationTerminalSettingsFrame().FrameClassName.empty());
}

TEST_F(CommunicationTerminalTest, ClassNameMatchesWithoutRegardToCase) {
    Ini.WriteString("CommunicationTerminal", "Terminal", "tcommunicationterminalVARNOcom");
    Ini.WriteString("CommunicationTerminal", "Port", "/dev/ttyUSB3");
    auto terminal = TCommunicationTerminal::LoadCommunicationTerminal(Ini, "CommunicationTerminal");
    auto* com = dynamic_cast<TCommunicationTerminalVarnoCOM*>(terminal.get());
    ASSERT_NE(com, nullptr);
    // The port shows that the keys of the section were read into the object too, not just that the
    // right class was chosen.
    EXPECT_EQ(com->Port, "/dev/ttyUSB3");
    EXPECT_NE(dynamic_cast<ICommunicationTerminalVarno*>(terminal.get()), nullptr);
}

TEST_F(CommunicationTerminalTest, NoneTerminalSaveErasesKeysOfAnEarlierKind) {
    Ini.WriteString("CommunicationTerminal", "Terminal", "TCommunicationTerminalVarnoCOM");
    Ini.WriteString("CommunicationTerminal", "Port", "/dev/ttyS0");
    Ini.WriteString("Other", "Key", "kept");
    // The base class used directly is the none terminal, so saving it stands for a user who
    // switches the instrument off after having used a COM port.
    TCommunicationTerminal none;
    none.Save(Ini, "CommunicationTerminal");
    // Comparing the whole section proves that Port is gone, not merely ignored. A leftover key
    // could otherwise be picked up by another kind that also reads Port, as UDP does.
    EXPECT_EQ(Ini.ReadSectionValues("CommunicationTerminal"), std::vector<std::string>{"Terminal=TCommunicationTerminal"});
    EXPECT_EQ(Ini.ReadString("Other", "Key", ""), "kept");
}

TEST_F(CommunicationTerminalTest, NewCOMTerminalSavesItsDefaults) {
    TCommunicationTerminalVarnoCOM com;
    com.Save(Ini, "CommunicationTerminal");
    // The lines are compared in writing order. An empty port is still written as "Port=", so the
    // section lists all the settings of the kind even when one has no value yet.
    const std::vector<std::string> expected{"Terminal=TCommunicationTerminalVarnoCOM", "Port=", "Speed=115200",
                                            "Address=1", "COMBlock=64"};
    EXPECT_EQ(Ini.ReadSectionValues("CommunicationTerminal"), expected);
}

TEST_F(CommunicationTerminalTest, MissingKeysKeepDefaultsAndIntegersAreCutToWidth) {
    Ini.WriteString("CommunicationTerminal", "Terminal", "TCommunicationTerminalVarnoCOM");
    Ini.WriteString("CommunicationTerminal", "Speed", "9600");
    Ini.WriteString("CommunicationTerminal", "Address", "65537");
    auto terminal = TCommunicationTerminal::LoadCommunicationTerminal(Ini, "CommunicationTerminal");
    auto* com = dynamic_cast<TCommunicationTerminalVarnoCOM*>(terminal.get());
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->Speed, 9600u);
    EXPECT_EQ(com->Address, 1u);  // 65537 cut to 16 bits
    // COMBlock was not in the section, so the value the constructor gave it must survive loading.
    // The same holds for Port, which stays empty.
    EXPECT_EQ(com->COMBlock, 64u);
    EXPECT_EQ(com->Port, "");
}

TEST_F(CommunicationTerminalTest, EveryTerminalRoundTripsThroughAFile) {
    test::TTempFolder folder;
    const std::string file = folder.File("device.ini");

    TCommunicationTerminalVarnoCOM com;
    com.Port = "/dev/ttyUSB0";
    com.Speed = 9600;
    com.Address = 0x1234;
    com.COMBlock = 32;
    TCommunicationTerminalVarnoUSB usb;
    usb.TechNumber = "12345678";
    TCommunicationTerminalVarnoUDP udp;
    udp.Host = "192.168.0.10";
    // 4000 differs from the UDP default of 1337, so a port lost on the way would show up in the
    // description. The Wi-Fi terminal below keeps its default port and changes just the host.
    udp.Port = 4000;
    TCommunicationTerminalVarnoWiFi wifi;
    wifi.Host = "host.local";
    TCommunicationTerminalVarnoBLE ble;
    ble.TechNumber = "87654321";

    // Plain pointers to the local objects above; the vector owns nothing, and the objects outlive
    // it because they were declared earlier.
    std::vector<TCommunicationTerminal*> terminals{&com, &usb, &udp, &wifi, &ble};
    for (TCommunicationTerminal* original : terminals) {
        // All five go to the same section of the same file, so each pass also overwrites the
        // settings of the previous kind.
        original->Save(file, "CommunicationTerminal");
        auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(file, "CommunicationTerminal");
        // Addresses are compared, not names: a class is described by one shared object, so a
        // loaded terminal must refer to the very same one as the original.
        EXPECT_EQ(&loaded->ClassType(), &original->ClassType());
        EXPECT_EQ(loaded->Description(), original->Description());
    }
    // The file still holds what the last pass saved, the BLE terminal. The reference cast throws
    // std::bad_cast if another kind comes back.
    auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(file, "CommunicationTerminal");
    EXPECT_EQ(dynamic_cast<TCommunicationTerminalVarnoBLE&>(*loaded).TechNumber, "87654321");
}

TEST_F(CommunicationTerminalTest, DescriptionsAndNames) {
    TCommunicationTerminalVarnoCOM com;
    com.Port = "/dev/ttyUSB0";
    // With only Port set, the text is built as port:speed (address) from the defaults, here 115200
    // and 1.
    EXPECT_EQ(com.Description(), "[COM-порт] /dev/ttyUSB0:115200 (1)");
    TCommunicationTerminalVarnoUSB usb;
    EXPECT_EQ(usb.Description(), "[USB (HID)] 10000000");
    TCommunicationTerminalVarnoUDP udp;
    udp.Host = "192.168.0.10";
    EXPECT_EQ(udp.Description(), "[Ethernet (UDP/IP)] 192.168.0.10:1337");
    TCommunicationTerminalVarnoWiFi wifi;
    wifi.Host = "192.168.0.10";
    EXPECT_EQ(wifi.Description(), "[Wi-Fi (TCP/IP)] 192.168.0.10:502");
    TCommunicationTerminalVarnoBLE ble;
    EXPECT_EQ(ble.Description(), "[Bluetooth (BLE)] 10000000");

    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(com.Description(), "[COM-port] /dev/ttyUSB0:115200 (1)");
    EXPECT_EQ(JoinCommunicationTerminalNames(GCommunicationTerminalClasses),
              "COM-port, USB (HID), Ethernet (UDP/IP), Wi-Fi (TCP/IP), Bluetooth (BLE)");
    EXPECT_EQ(JoinCommunicationTerminalNames({}), "");
    // The function accepts a list other than the registry; a single entry comes out without a
    // separator, and the empty list above gives an empty string.
    const TCommunicationTerminalClass* one[] = {&TCommunicationTerminalVarnoUSB::Class()};
    EXPECT_EQ(JoinCommunicationTerminalNames(one), "USB (HID)");
}

TEST_F(CommunicationTerminalTest, EachClassNamesItsSettingsFrame) {
    // Pairs a class with the settings frame it must name. UDP and Wi-Fi share one IP frame.
    struct TCase {
        const TCommunicationTerminalClass* Class;
        const char* Frame;
    };
    const TCase cases[] = {
        {&TCommunicationTerminalVarnoCOM::Class(), "TCommunicationTerminalCOMSettingsFrame"},
        {&TCommunicationTerminalVarnoUSB::Class(), "TCommunicationTerminalVarnoUSBSettingsFrame"},
        {&TCommunicationTerminalVarnoUDP::Class(), "TCommunicationTerminalVarnoIPSettingsFrame"},
        {&TCommunicationTerminalVarnoWiFi::Class(), "TCommunicationTerminalVarnoIPSettingsFrame"},
        {&TCommunicationTerminalVarnoBLE::Class(), "TCommunicationTerminalVarnoBLESettingsFrame"},
    };
    for (const TCase& c : cases) {
        const auto info = c.Class->CreateCommunicationTerminalSettingsFrame();
        EXPECT_EQ(info.FrameClassName, c.Frame) << c.Class->ClassName;
        // Because two classes share a frame name, the name alone can't say which terminal is being
        // edited. The class pointer carried along settles it.
        EXPECT_EQ(info.TerminalClass, c.Class);
    }
}

// Areas a transport cannot reach and instruments that are not there fail at once, leaving the
// buffer alone.
TEST_F(CommunicationTerminalTest, UnreachableAreasAndMissingInstrumentsFailCleanly) {
    // 0xEE is a marker: a failed read that wrote into the buffer would replace it.
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    TCommunicationTerminalVarnoUDP udp;
    udp.Host = "127.0.0.1";
    EXPECT_FALSE(udp.Read('P', 0, buffer, 4));
    TCommunicationTerminalVarnoWiFi wifi;
    EXPECT_FALSE(wifi.Write('D', 0, buffer, 4));
    TCommunicationTerminalVarnoUSB usb;
    EXPECT_FALSE(usb.Read('R', 0, buffer, 4));
    TCommunicationTerminalVarnoBLE ble;
    // The string starts with content on purpose, so the check below shows that a failed IDRead
    // empties its output instead of leaving an old identification in place.
    TRawByteString id{"stale", 0};
    EXPECT_FALSE(ble.IDRead(id));
    EXPECT_TRUE(id.Empty());
    EXPECT_FALSE(ble.Read('R', 0, buffer, 4));
    EXPECT_FALSE(ble.Write('R', 0, buffer, 4));
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(CommunicationTerminalTest, BLEModelNames) {
    EXPECT_EQ(TCommunicationTerminalVarnoBLE::DeviceType("013"), "ДАФО-3 М 7-1");
    // Codes are matched as text, not as numbers: "13" is not "013" and falls through to the
    // unknown name.
    EXPECT_EQ(TCommunicationTerminalVarnoBLE::DeviceType("13"), "Неизвестный прибор");
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(TCommunicationTerminalVarnoBLE::DeviceType("006"), "DAFO-3 M 7");
    EXPECT_EQ(TCommunicationTerminalVarnoBLE::DeviceType("007"), "DAFO-3 M 7-D");
    EXPECT_EQ(TCommunicationTerminalVarnoBLE::DeviceType("013"), "DAFO-3 M 7-1");
    EXPECT_EQ(TCommunicationTerminalVarnoBLE::DeviceType("014"), "DAFO-3 M 7-D-1");
    EXPECT_EQ(TCommunicationTerminalVarnoBLE::DeviceType("13"), "Unknown device");
}

TEST(VarnoMemoryAreas, CodesOfTheLetters) {
    EXPECT_EQ(VarnoMemoryAreaCode('R'), 0);
    EXPECT_EQ(VarnoMemoryAreaCode('F'), 1);
    EXPECT_EQ(VarnoMemoryAreaCode('I'), 2);
    EXPECT_EQ(VarnoMemoryAreaCode('P'), 3);
    EXPECT_EQ(VarnoMemoryAreaCode('D'), 4);
    // A letter outside the five gives -1, which can't be mistaken for an area because the valid
    // codes run from 0 to 4.
    EXPECT_EQ(VarnoMemoryAreaCode('X'), -1);
}

}  // namespace
}  // namespace varno
