/*
 * Checks how serial ports are listed and ordered, how the instrument search walks rates and
 * addresses, and how its finds become table rows. Port listing runs on symbolic links made in a
 * temporary folder. The search takes a progress callback, which can stop it, and a request
 * callable; the scripted tests pass in TScriptedLine and judge the probing by its call log. The
 * last test leaves the request callable out and searches a simulated instrument through a socat
 * pair.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/StringsUnit.h"
#include "settings/SerialPortsUnit.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/support/TempFolder.h"

namespace varno {
namespace {

namespace fs = std::filesystem;

// Gives each test its own two root folders, so that FindSerialPorts sees just the links the test
// creates and not the ports of the machine it runs on.
class FindSerialPortsTest : public testing::Test {
protected:
    void SetUp() override {
        FRoots.Tty = FFolder.File("tty");
        FRoots.Dov3 = FFolder.File("dov3");
        fs::create_directories(FRoots.Tty);
        fs::create_directories(FRoots.Dov3);
    }
    void Link(const std::string& folder, const std::string& name, const std::string& target) {
        // A symbolic link may point to a target that does not exist, so the tests can name device
        // paths the temporary folder does not contain.
        fs::create_symlink(target, folder + "/" + name);
    }
    test::TTempFolder FFolder;
    TSerialPortRoots FRoots;
};

// The expected order follows the trailing number whatever the prefix: modem has none and comes
// first, then 0, 2, 3 and 10. ttyS1, whose link leads to platform/serial8250, and tty0, whose link
// leads to devices/virtual, must both be missing.
TEST_F(FindSerialPortsTest, OffersLinkedPortsInNumberOrderWithoutLegacyPlaceholders) {
    Link(FRoots.Tty, "ttyS10", "../../devices/pnp0/00:05/tty/ttyS10");
    Link(FRoots.Tty, "ttyUSB0", "../../devices/pci0000:00/usb1/1-1/ttyUSB0/tty/ttyUSB0");
    Link(FRoots.Tty, "ttyS2", "../../devices/pnp0/00:03/tty/ttyS2");
    Link(FRoots.Tty, "ttyS1", "../../devices/platform/serial8250/tty/ttyS1");
    fs::create_directories(FRoots.Tty + "/ttyS5");  // a plain folder is no port
    Link(FRoots.Tty, "tty0", "../../devices/virtual/tty/tty0");
    Link(FRoots.Tty, "ttyACM3", "../../devices/usb2/ttyACM3");
    // A link in the second folder is offered under its own name: the result holds modem, not the
    // ttyS4 it points to.
    Link(FRoots.Dov3, "modem", "/dev/ttyS4");
    EXPECT_EQ(FindSerialPorts(FRoots),
              (std::vector<std::string>{"modem", "ttyUSB0", "ttyS2", "ttyACM3", "ttyS10"}));
}

TEST_F(FindSerialPortsTest, MissingFoldersGiveNoPorts) {
    // A root that does not exist counts as empty; it must not raise an error.
    EXPECT_TRUE(FindSerialPorts({FFolder.File("none"), FFolder.File("none2")}).empty());
}

TEST(SerialPortNameLessTest, ComparesTrailingNumbersOfAnyLength) {
    // 30 nines against a one with 30 zeros, which is larger by exactly one. Neither fits in 64
    // bits, so a comparison that converts to a built-in integer would fail here.
    const std::string huge = "ttyS" + std::string(30, '9');
    const std::string huger = "ttyS1" + std::string(30, '0');
    // The number decides before the prefix, so ttyUSB1 comes before ttyS2, and a name without a
    // number comes before ttyS0. Leading zeros carry no weight: ttyS007 and ttyS7 are less in
    // neither direction, which makes them equivalent for a sort.
    struct TCase {
        std::string A, B;
        bool Less;
    } cases[] = {
        {"ttyS2", "ttyS10", true},  {"ttyS10", "ttyS2", false},   {"modem", "ttyS0", true},
        {"ttyS0", "modem", false},  {"alpha", "beta", true},      {"ttyUSB1", "ttyS2", true},
        {huge, huger, true},        {huger, huge, false},         {"ttyS007", "ttyS8", true},
        {"ttyS7", "ttyS007", false}, {"ttyS007", "ttyS7", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialPortNameLess(c.A, c.B), c.Less) << c.A << " < " << c.B;
}

// --- the search loop ----------------------------------------------------------------------------

struct TScriptedLine {
    // Address -> identification per rate; the broadcast answers with the first one's text.
    std::map<uint32_t, std::map<uint16_t, std::string>> Instruments;
    // One "speed/address/wait" entry per request. It is written before the lookup, so unanswered
    // probes count too.
    std::vector<std::string> Calls;
    // Plays the instruments on the line. False means silence, and id is then left as it was.
    bool Request(const std::string&, uint32_t speed, uint16_t address, std::string& id, uint32_t waitMs) {
        Calls.push_back(std::to_string(speed) + "/" + std::to_string(address) + "/" + std::to_string(waitMs));
        const auto rate = Instruments.find(speed);
        if (rate == Instruments.end() || rate->second.empty()) return false;
        // Handled before the address lookup, because the broadcast address is no instrument's key
        // and would otherwise read as silence.
        if (address == CSerialBroadcastAddress) {
            // A single instrument answers the broadcast with its text. With two or more the answer
            // still counts, but its text is empty, so the search cannot tell who is there.
            id = rate->second.size() == 1 ? rate->second.begin()->second : std::string();
            return true;
        }
        const auto found = rate->second.find(address);
        if (found == rate->second.end()) return false;
        id = found->second;
        return true;
    }
};

TEST(SerialDeviceSearchTest, ProbesAddressesOnlyAtRatesWhoseBroadcastIsAnswered) {
    TScriptedLine line;
    line.Instruments[4800][3] = "A 11111111 r1.00";
    std::vector<std::pair<std::string, float>> shown;
    // Each flag asks for the whole range instead of the value after it: here all 8 rates and all
    // 128 addresses, so 1024 steps in total.
    const auto search = MakeSerialDeviceSearch("/dev/ttyX", true, 0, true, 0);
    EXPECT_EQ(SerialSearchTotal(search), 8 * 128);
    const auto found = SearchSerialDevices(
        search, [&](const std::string& text, float at) { shown.emplace_back(text, at); return true; },
        [&](auto&&... a) { return line.Request(a...); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Speed, 4800u);
    EXPECT_EQ(found[0].Address, 3u);
    // Eight broadcasts at 250 ms; at 4800 addresses 1 to 3 at 100 ms, ending at the first answer.
    EXPECT_EQ(line.Calls.size(), 8u + 3u);
    EXPECT_EQ(line.Calls[0], "1200/65535/250");
    EXPECT_EQ(line.Calls[3], "4800/1/100");
    EXPECT_EQ(shown[0].first, "Поиск приборов на /dev/ttyX:1200 [найдено: 0]");
    EXPECT_EQ(shown[3].first, "Поиск приборов на /dev/ttyX:4800 (1) [найдено: 0]");
    // 1200 and 2400 stayed silent, yet each counts as its full 128 steps, so progress stands at
    // 256 when address 1 is tried at 4800.
    EXPECT_EQ(shown[3].second, 2 * 128);
    // A find ends the walk at its own rate only; the later rates still get their broadcast.
    EXPECT_EQ(shown.back().first, "Поиск приборов на /dev/ttyX:115200 [найдено: 1]");
}

TEST(SerialDeviceSearchTest, AnEmptyBroadcastAnswerProbesEveryAddress) {
    TScriptedLine line;
    line.Instruments[9600][2] = "A 11111111 r1.00";
    line.Instruments[9600][4] = "B 22222222 r1.00";
    const auto found = SearchSerialDevices(MakeSerialDeviceSearch("/dev/ttyX", false, 9600, true, 0),
                                           [](const std::string&, float) { return true; },
                                           [&](auto&&... a) { return line.Request(a...); });
    // The empty broadcast text means the find at address 2 must not end the walk, or the
    // instrument at 4 would be lost. That costs one broadcast and all 128 address probes.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].Address, 4u);
    EXPECT_EQ(line.Calls.size(), 1u + 128u);
}

TEST(SerialDeviceSearchTest, CancelKeepsWhatWasFound) {
    TScriptedLine line;
    line.Instruments[9600][2] = "A 11111111 r1.00";
    line.Instruments[9600][4] = "B 22222222 r1.00";
    int calls = 0;
    const auto found = SearchSerialDevices(MakeSerialDeviceSearch("/dev/ttyX", false, 9600, true, 0),
                                           [&](const std::string&, float) { return ++calls < 4; },
                                           [&](auto&&... a) { return line.Request(a...); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Address, 2u);
}

TEST(SerialDeviceSearchTest, FixedRateAndAddressProbeOnlyThem) {
    // 65535 is also the address the broadcasts above are logged with; as a fixed address it is
    // taken as it stands.
    const auto search = MakeSerialDeviceSearch("/dev/ttyX", false, 19200, false, 65535);
    EXPECT_EQ(search.Speeds, std::vector<uint32_t>{19200});
    EXPECT_EQ(search.Addresses, std::vector<uint16_t>{65535});
}

TEST(FoundCOMDeviceRowsTest, RowsFromIdentificationTexts) {
    // Instruments send their text in code page 1251, while the rows are UTF-8. The text splits
    // from its end: r1.02 goes in brackets after the name, 12345678 gets its own column, and rate
    // and address follow.
    const std::string id = Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02");
    // Control bytes and 10240 letters without a number: the row must still appear, with an empty
    // number column. It also stays second although its rate is lower, so rows keep the order of
    // the finds.
    const std::string noisy = std::string("\x01\x02\r\n", 4) + std::string(10240, 'x');
    const auto rows = FoundCOMDeviceRows({{9600, 5, id}, {1200, 1, noisy}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"ДАФО-3 М 3 (r1.02)", "12345678", "9600", "5"}));
    EXPECT_EQ(rows[1][2], "1200");
    EXPECT_EQ(rows[1][1], "");
}

// --- the search over a real line ------------------------------------------------------------------

TEST(SerialDeviceSearchLineTest, FindsTheSimulatedInstrumentAtItsRateAndAddress) {
    test::TTempFolder folder;
    test::TSocatPair pair(folder.Path());
    ASSERT_TRUE(pair.Ok());
    // The simulator holds one end of the pair and the search opens the other.
    test::TVarnoSerialSimulator simulator(pair.PortB());
    simulator.SetInstrumentAddress(5);
    simulator.SetIdentification(Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02"));
    // The pair itself has no baud rate to keep the two sides apart, so the simulator is told which
    // port to watch and the one rate to answer at.
    simulator.SetLineSpeed(pair.PortA(), 9600);
    ASSERT_TRUE(simulator.Start());
    const auto started = std::chrono::steady_clock::now();
    const auto found = SearchSerialDevices(MakeSerialDeviceSearch(pair.PortA(), true, 0, true, 0),
                                           [](const std::string&, float) { return true; });
    // The seven silent rates should cost about 7 * 250 ms. Walking their addresses as well would
    // take some 7 * 128 * 100 ms, nearly 90 seconds, so the 20 second limit catches a search that
    // ignores silent broadcasts.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(FoundCOMDeviceRows(found),
              (std::vector<std::vector<std::string>>{{"ДАФО-3 М 3 (r1.02)", "12345678", "9600", "5"}}));
    // Only 9600 was answered, so only its addresses up to 5 were probed.
    EXPECT_LT(took, std::chrono::seconds(20));
    simulator.Stop();
}

}  // namespace
}  // namespace varno
