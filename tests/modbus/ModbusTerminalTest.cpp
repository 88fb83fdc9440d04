// The Modbus terminals: their keys and defaults in the device file, the registry by class name,
// and reads through them against libmodbus (TCP and RTU) and scripted slaves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "exchange/modbus/CommunicationModbusASCIIUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "tests/modbus/LibModbusServer.h"
#include "tests/modbus/ModbusTestPeers.h"

using namespace varno;
using namespace varno::test;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// The INI texts in the configuration tests spell this section name out, so a change here has to be
// made in those strings as well.
const std::string Section = "CommunicationTerminal";

// The clock is steady, so a change of the system time during a test cannot upset the upper bounds
// checked against this value.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Wraps bytes as a scripted piece that is sent without delay and leaves the connection open.
TPeerChunk Now(Bytes bytes) { return TPeerChunk{std::move(bytes), 0ms, false}; }

// The answer a correct TCP server gives to a read request.
Bytes GoodTCPAnswer(const Bytes& r) {
    // The request is a whole TCP frame: transaction in bytes 0-1, unit in 6, function in 7, then
    // two big-endian words. Bytes 00 28 00 03 from offset 8 ask for 3 registers starting at 40.
    const unsigned first = r[8] << 8 | r[9];
    const unsigned count = r[10] << 8 | r[11];
    // Transaction, unit and function are echoed from the request, so the same script serves any
    // unit and read function a test chooses.
    return MBAPFrame(static_cast<uint16_t>(r[0] << 8 | r[1]), 0, ReadAnswerBody(r[6], r[7], TestRegisterBytes(first, count)));
}

// Slave, function, first register and count of an ASCII request text.
Bytes DecodeASCIIRequest(const Bytes& text) {
    // The result also holds the checksum byte at its end. A 17-character read request gives 7
    // bytes, of which callers use the first 6.
    Bytes bytes;
    // Starts at 1 to skip the colon and stops before the closing CR LF. With 17 characters the
    // last pair taken is at 13 and 14, since 15 would need 16 < 15.
    for (size_t i = 1; i + 1 < text.size() - 2; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.begin() + i, text.begin() + i + 2), nullptr, 16)));
    return bytes;
}

// The key=value lines a terminal writes into a fresh section.
std::vector<std::string> SavedLines(TCommunicationTerminal& terminal) {
    // A new in-memory file for each call keeps keys of one terminal out of the list compared for
    // the next.
    TMemIniFile ini;
    terminal.Save(static_cast<TCustomIniFile&>(ini), Section);
    return ini.ReadSectionValues(Section);
}

// Goes through the registry, which picks the class from the Terminal key. The result may be
// something other than a Modbus terminal, so callers check it with dynamic_cast before use.
std::shared_ptr<TCommunicationTerminal> LoadFrom(const std::string& text) {
    TMemIniFile ini;
    ini.SetText(text);
    return TCommunicationTerminal::LoadCommunicationTerminal(static_cast<TCustomIniFile&>(ini), Section);
}

// Registers the Modbus classes before each test and puts the interface language back afterwards.
// The language manager is a process-wide singleton, so a test that switches language would
// otherwise affect the tests that follow it.
class ModbusTerminalTest : public testing::Test {
protected:
    void SetUp() override {
        RegisterCommunicationTerminalModbusClasses();
        // Remembers the language as a plain English-or-not flag, which is the form TearDown hands
        // back to SetLanguage.
        FEnglish = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
    }
    void TearDown() override { TLanguageManager::GetInstance().SetLanguage(FEnglish); }

private:
    bool FEnglish = false;
};

}  // namespace

// --- configuration ---------------------------------------------------------------------------

TEST_F(ModbusTerminalTest, NewTerminalsSaveTheirDefaults) {
    // The comparison covers the order of the lines as well as their values. Enumerations are
    // stored as ordinals: DataBits=1 is Eight, Parity=0 is None and StopBits=0 is One.
    TCommunicationTerminalModbusRTU rtu;
    EXPECT_EQ(SavedLines(rtu), (std::vector<std::string>{"Terminal=TCommunicationTerminalModbusRTU", "DataBits=1",
                                                         "Parity=0", "StopBits=0", "Port=", "Speed=115200",
                                                         "SlaveID=1"}));
    TCommunicationTerminalModbusASCII ascii;
    EXPECT_EQ(SavedLines(ascii), (std::vector<std::string>{"Terminal=TCommunicationTerminalModbusASCII",
                                                           "DataBits=1", "Parity=0", "StopBits=0", "Port=",
                                                           "Speed=115200", "SlaveID=1"}));
    TCommunicationTerminalModbusTCP tcp;
    EXPECT_EQ(SavedLines(tcp),
              (std::vector<std::string>{"Terminal=TCommunicationTerminalModbusTCP", "Host=", "Port=1337", "UnitID=1"}));
    // A terminal that was never connected reports -1 as its handle, the same value the serial
    // tests expect after Disconnect.
    EXPECT_EQ(rtu.PortHandle(), -1);
    EXPECT_FALSE(tcp.Connected());
}

TEST_F(ModbusTerminalTest, SettingsComeBackThroughTheRegistry) {
    // Every setting gets a value other than its default, so a key that was not saved or not loaded
    // shows up as a mismatch.
    TCommunicationTerminalModbusASCII ascii;
    ascii.DataBits = TCommunicationTerminalModbusCOM::TDataBits::Seven;
    ascii.Parity = TCommunicationTerminalModbusCOM::TParity::Odd;
    ascii.StopBits = TCommunicationTerminalModbusCOM::TStopBits::Two;
    // The path is only stored and compared here. The test never calls Connect, so no such device
    // has to exist.
    ascii.Port = "/dev/ttyUSB3";
    ascii.Speed = 3500000;
    ascii.SlaveID = 247;
    TMemIniFile ini;
    // Keys of an earlier terminal kind must not survive the save.
    ini.WriteString(Section, "Host", "10.0.0.1");
    ascii.Save(static_cast<TCustomIniFile&>(ini), Section);
    EXPECT_FALSE(ini.ValueExists(Section, "Host"));

    auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(static_cast<TCustomIniFile&>(ini), Section);
    auto* back = dynamic_cast<TCommunicationTerminalModbusASCII*>(loaded.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->DataBits, ascii.DataBits);
    EXPECT_EQ(back->Parity, ascii.Parity);
    EXPECT_EQ(back->StopBits, ascii.StopBits);
    EXPECT_EQ(back->Port, ascii.Port);
    EXPECT_EQ(back->Speed, ascii.Speed);
    EXPECT_EQ(back->SlaveID, ascii.SlaveID);

    // Both the key and the class name are in lower case here, unlike in the text Save writes.
    auto tcp = LoadFrom("[CommunicationTerminal]\nterminal=tcommunicationterminalmodbustcp\nHost=plc.local\n"
                        "Port=502\nUnitID=17\n");
    auto* t = dynamic_cast<TCommunicationTerminalModbusTCP*>(tcp.get());
    ASSERT_NE(t, nullptr) << "class names compare without regard to case";
    EXPECT_EQ(t->Host, "plc.local");
    EXPECT_EQ(t->Port, 502);
    EXPECT_EQ(t->UnitID, 17);
    // A cross-cast from the general terminal to the Modbus interface, which is how code that knows
    // neither concrete class can reach Connect and Read.
    EXPECT_NE(dynamic_cast<ICommunicationTerminalModbus*>(tcp.get()), nullptr);

    // The check accepts a null result as well as a terminal of another kind, because dynamic_cast
    // turns either into null.
    auto none = LoadFrom("[CommunicationTerminal]\nTerminal=TCommunicationTerminalModbusCOM\n");
    EXPECT_EQ(dynamic_cast<ICommunicationTerminalModbus*>(none.get()), nullptr)
        << "the serial base is no terminal of its own";
}

TEST_F(ModbusTerminalTest, LoadingKeepsWhatIsMissingAndCutsNumbersToTheirWidth) {
    // Parity, Speed and Port are left out on purpose to show that absent keys leave the
    // constructor's values alone. 257 is 0x101 and keeps 0x01, while 65793 is 0x10101 and keeps
    // 0x0101, which is 257.
    auto rtu = LoadFrom("[CommunicationTerminal]\nTerminal=TCommunicationTerminalModbusRTU\nDataBits=0\n"
                        "StopBits=257\nSlaveID=65793\n");
    auto* r = dynamic_cast<TCommunicationTerminalModbusRTU*>(rtu.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->DataBits, TCommunicationTerminalModbusCOM::TDataBits::Seven);
    EXPECT_EQ(r->Parity, TCommunicationTerminalModbusCOM::TParity::None) << "no Parity key keeps the current parity";
    EXPECT_EQ(r->StopBits, TCommunicationTerminalModbusCOM::TStopBits::Two) << "the low byte of 257 is 1";
    EXPECT_EQ(r->SlaveID, 257) << "65793 kept in 16 bits";
    EXPECT_EQ(r->Speed, 115200u);
    EXPECT_EQ(r->Port, "");

    auto tcp = LoadFrom("[CommunicationTerminal]\nTerminal=TCommunicationTerminalModbusTCP\nPort=70000\nUnitID=258\n");
    auto* t = dynamic_cast<TCommunicationTerminalModbusTCP*>(tcp.get());
    ASSERT_NE(t, nullptr);
    // The port keeps 16 bits, so 70000 becomes 4464. The unit keeps 8 bits, so 258, or 0x102,
    // becomes 2.
    EXPECT_EQ(t->Port, 70000 % 65536);
    EXPECT_EQ(t->UnitID, 2);
    EXPECT_EQ(t->Host, "");
}

TEST_F(ModbusTerminalTest, OrdinalsBeyondTheEnumerationsKeepTheCurrentSetting) {
    TCommunicationTerminalModbusRTU rtu;
    // Even differs from the default None, so the later check can tell a kept setting from one that
    // was reset.
    rtu.Parity = TCommunicationTerminalModbusCOM::TParity::Even;
    TMemIniFile ini;
    // Three kinds of unusable value: 2 and 3 lie just past the last ordinal of their enumerations,
    // and abc is no number. The section needs no Terminal key, because Load is called on an
    // existing object and bypasses the registry.
    ini.SetText("[CommunicationTerminal]\nDataBits=2\nParity=3\nStopBits=abc\n");
    rtu.Load(static_cast<TCustomIniFile&>(ini), Section);
    EXPECT_EQ(rtu.DataBits, TCommunicationTerminalModbusCOM::TDataBits::Eight);
    EXPECT_EQ(rtu.Parity, TCommunicationTerminalModbusCOM::TParity::Even);
    EXPECT_EQ(rtu.StopBits, TCommunicationTerminalModbusCOM::TStopBits::One);
}

TEST_F(ModbusTerminalTest, RegisteredOnceInOrderWithTheirNames) {
    // SetUp has already registered the classes, so this repeated call must add no second entry to
    // the global list.
    RegisterCommunicationTerminalModbusClasses();
    std::vector<std::string> modbus;
    // Filters by name so that other terminal kinds in the global list do not affect the expected
    // order.
    for (const auto* cls : GCommunicationTerminalClasses)
        if (std::string(cls->ClassName).find("Modbus") != std::string::npos) modbus.push_back(cls->ClassName);
    EXPECT_EQ(modbus, (std::vector<std::string>{"TCommunicationTerminalModbusRTU", "TCommunicationTerminalModbusASCII",
                                                "TCommunicationTerminalModbusTCP"}));

    auto& languages = TLanguageManager::GetInstance();
    languages.SetEnglishLanguage();
    // Description is the display name in square brackets. Names are looked up at the time of the
    // call, so the same class answers differently after the language switch below.
    EXPECT_EQ(TCommunicationTerminalModbusRTU().Description(), "[COM-port (Modbus RTU)]");
    EXPECT_EQ(TCommunicationTerminalModbusASCII::CommunicationTerminalName(), "COM-port (Modbus ASCII)");
    EXPECT_EQ(TCommunicationTerminalModbusTCP::CommunicationTerminalName(), "Ethernet (Modbus TCP)");
    const TCommunicationTerminalClass* classes[] = {&TCommunicationTerminalModbusRTU::Class(),
                                                    &TCommunicationTerminalModbusTCP::Class()};
    EXPECT_EQ(JoinCommunicationTerminalNames(classes), "COM-port (Modbus RTU), Ethernet (Modbus TCP)");
    // Leaves the manager in Russian at the end of the test; TearDown undoes it.
    languages.SetRussianLanguage();
    EXPECT_EQ(TCommunicationTerminalModbusRTU::CommunicationTerminalName(), "COM-порт (Modbus RTU)");
    EXPECT_EQ(TCommunicationTerminalModbusTCP().Description(), "[Ethernet (Modbus TCP)]");

    // RTU gets a frame tied to the serial base class, not to RTU itself, whereas the TCP frame
    // below is tied to its own class.
    const auto com = TCommunicationTerminalModbusRTU::Class().CreateCommunicationTerminalSettingsFrame();
    EXPECT_EQ(com.FrameClassName, "TCommunicationTerminalCOMSettingsFrame");
    EXPECT_EQ(com.TerminalClass, &TCommunicationTerminalModbusCOM::Class());
    const auto tcp = TCommunicationTerminalModbusTCP::Class().CreateCommunicationTerminalSettingsFrame();
    EXPECT_EQ(tcp.FrameClassName, "TCommunicationTerminalModbusTCPSettingsFrame");
    EXPECT_EQ(tcp.TerminalClass, &TCommunicationTerminalModbusTCP::Class());
}

// --- TCP -------------------------------------------------------------------------------------

TEST_F(ModbusTerminalTest, TCPReadsOverTheHeldConnectionUntilDisconnect) {
    // The script ignores the request index and answers whatever registers are asked for, so one
    // peer serves reads at different addresses.
    TScriptedTCPPeer peer([](const Bytes& r, int) { return std::vector{Now(GoodTCPAnswer(r))}; });
    TCommunicationTerminalModbusTCP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = peer.Port();
    terminal.UnitID = 9;
    ICommunicationTerminalModbus& modbus = terminal;
    ASSERT_TRUE(modbus.Connect());
    Bytes data;
    // The data is compared with the requested start address, so an answer left over from an
    // earlier read would be noticed.
    for (uint16_t first : {0, 5, 40}) {
        EXPECT_TRUE(modbus.Read(4, first, data, 3));
        EXPECT_EQ(data, TestRegisterBytes(first, 3));
    }
    EXPECT_EQ(peer.Connections(), 1);
    // A second Connect replaces the held connection.
    ASSERT_TRUE(modbus.Connect());
    // This read also settles the connection count. Connect can succeed while the connection still
    // waits in the listen queue, but an answer proves that the peer has accepted it. The peer
    // serves one client at a time, so the old connection must be closed first.
    EXPECT_TRUE(modbus.Read(4, 1, data, 1));
    modbus.Disconnect();
    EXPECT_FALSE(terminal.Connected());
    EXPECT_EQ(peer.Connections(), 2);
    const auto requests = peer.ReceivedRequests();
    // Three reads in the loop and one after reconnecting; connecting itself sends no request.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0][6], 9) << "unit identifier";
    EXPECT_EQ(requests[0][7], 4) << "function code passed through";
}

TEST_F(ModbusTerminalTest, TCPReadWithoutConnectMakesItsOwnConnectionEachTime) {
    TScriptedTCPPeer peer([](const Bytes& r, int) { return std::vector{Now(GoodTCPAnswer(r))}; });
    TCommunicationTerminalModbusTCP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = peer.Port();
    // The marker byte shows that Read replaces old contents instead of appending to them.
    Bytes data{0xEE};
    EXPECT_TRUE(terminal.Read(3, 7, data, 2));
    EXPECT_EQ(data, TestRegisterBytes(7, 2));
    EXPECT_TRUE(terminal.Read(3, 8, data, 2));
    // Two reads give two connections, and neither is kept, so Connected stays false afterwards.
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_FALSE(terminal.Connected());
}

TEST_F(ModbusTerminalTest, TCPAgainstLibModbus) {
    TLibModbusTCPServer server;
    TCommunicationTerminalModbusTCP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = server.Port();
    ASSERT_TRUE(terminal.Connect());
    Bytes data;
    EXPECT_TRUE(terminal.Read(3, 90, data, 10));
    EXPECT_EQ(data, TestRegisterBytes(90, 10));
    // The address is one past the last test register. The server answers with an exception, and
    // Read returns false with the exception code as the single data byte, so a caller must look at
    // the result before treating data as registers.
    EXPECT_FALSE(terminal.Read(3, TestRegisterCount, data, 1));
    EXPECT_EQ(data, Bytes{0x02}) << "illegal data address";
    terminal.Disconnect();
}

TEST_F(ModbusTerminalTest, TCPServerDownFailsCleanly) {
    uint16_t port;
    {
        // The inner block destroys the server and leaves a port number that was valid a moment ago
        // but has no listener now.
        TLibModbusTCPServer server;
        port = server.Port();
    }
    TCommunicationTerminalModbusTCP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = port;
    // The clock covers the failed Connect, a Read that tries a connection of its own, and
    // Disconnect together.
    const auto start = Clock::now();
    EXPECT_FALSE(terminal.Connect());
    EXPECT_FALSE(terminal.Connected());
    Bytes data{0xEE};
    EXPECT_FALSE(terminal.Read(3, 0, data, 1));
    // With no answer at all the data is cleared, which sets a connection failure apart from an
    // exception reply with its one code byte.
    EXPECT_TRUE(data.empty());
    terminal.Disconnect();
    EXPECT_LT(MsSince(start), 1000) << "a refused connection is not waited for";
}

// --- serial ----------------------------------------------------------------------------------

TEST_F(ModbusTerminalTest, RTUAgainstLibModbusAddressesTheLowByteOfSlaveID) {
    // The two ends act as a cable: the terminal opens A and the libmodbus slave listens on B.
    TSocatPtyPair pair;
    ASSERT_TRUE(pair.Ready());
    TLibModbusRTUServer server(pair.B(), 9600);
    ASSERT_TRUE(server.Started());
    TCommunicationTerminalModbusRTU terminal;
    terminal.Port = pair.A();
    terminal.Speed = 9600;
    // 257 is 0x0101, so its low byte is 1.
    terminal.SlaveID = 257;  // slave 1 on the wire
    ASSERT_TRUE(terminal.Connect());
    EXPECT_GE(terminal.PortHandle(), 0);
    Bytes data;
    EXPECT_TRUE(terminal.Read(3, 12, data, 4));
    EXPECT_EQ(data, TestRegisterBytes(12, 4));
    // The first register exists and the second does not. The slave refuses the whole request, so
    // no partial data comes back.
    EXPECT_FALSE(terminal.Read(3, TestRegisterCount - 1, data, 2));
    EXPECT_EQ(data, Bytes{0x02});
    terminal.Disconnect();
    EXPECT_EQ(terminal.PortHandle(), -1);
}

TEST_F(ModbusTerminalTest, ASCIIRequestsCarryTheSlaveAndTheLineSettingsApply) {
    TSocatPtyPair pair;
    ASSERT_TRUE(pair.Ready());
    // True makes the peer cut requests at line feeds instead of at a fixed length.
    TScriptedSerialPeer peer(pair.B(), true, [](const Bytes& text, int) {
        const Bytes request = DecodeASCIIRequest(text);
        const unsigned first = request[2] << 8 | request[3];
        const unsigned count = request[4] << 8 | request[5];
        // Slave and function are copied from the decoded request. Two registers make four data
        // bytes, which ASCIIFrame turns into hex text with its checksum.
        return std::vector{Now(ASCIIFrame(ReadAnswerBody(request[0], request[1], TestRegisterBytes(first, count))))};
    });
    TCommunicationTerminalModbusASCII terminal;
    terminal.Port = pair.A();
    terminal.Speed = 19200;
    terminal.DataBits = TCommunicationTerminalModbusCOM::TDataBits::Seven;
    terminal.Parity = TCommunicationTerminalModbusCOM::TParity::Even;
    // The high byte 0x01 must vanish on the wire, leaving slave 0x11, as the expected request
    // below shows.
    terminal.SlaveID = 0x0111;
    ASSERT_TRUE(terminal.Connect());
    Bytes data;
    EXPECT_TRUE(terminal.Read(4, 3, data, 2));
    EXPECT_EQ(data, TestRegisterBytes(3, 2));
    terminal.Disconnect();
    const auto requests = peer.ReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string expected = BuildModbusASCIIRequest(0x11, 4, 3, 2);
    // Compares the complete text, so the colon, hex digits, checksum and line ending are covered
    // along with the slave number.
    EXPECT_EQ(std::string(requests[0].begin(), requests[0].end()), expected);
}

TEST_F(ModbusTerminalTest, SerialPortsThatCannotBeOpenedOrAreClosedFailCleanly) {
    TSocatPtyPair pair;
    ASSERT_TRUE(pair.Ready());
    TCommunicationTerminalModbusRTU rtu;
    rtu.Port = pair.A();
    // The device itself exists, so this failure comes from the speed alone; the handle must still
    // end up at -1.
    rtu.Speed = 14400;  // not a supported speed
    EXPECT_FALSE(rtu.Connect());
    EXPECT_EQ(rtu.PortHandle(), -1);
    TCommunicationTerminalModbusASCII ascii;
    // Here the speed is the default and the path is what fails, since nothing creates a device
    // under this name.
    ascii.Port = pair.A() + ".missing";
    EXPECT_FALSE(ascii.Connect());
    Bytes data{0xEE};
    const auto start = Clock::now();
    EXPECT_FALSE(ascii.Read(3, 0, data, 1)) << "read without an open port";
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(rtu.Read(3, 0, data, 1));
    // Both reads must give up at once. Waiting for an answer timeout on a port that is not open
    // would exceed this bound.
    EXPECT_LT(MsSince(start), 100);
    ascii.Disconnect();
    EXPECT_EQ(ascii.PortHandle(), -1);
}

TEST_F(ModbusTerminalTest, ASilentRTUSlaveFailsAfterOneAttempt) {
    TSocatPtyPair pair;
    ASSERT_TRUE(pair.Ready());
    // An empty list means the peer records the request and sends nothing back.
    TScriptedSerialPeer peer(pair.B(), false, [](const Bytes&, int) { return std::vector<TPeerChunk>{}; });
    TCommunicationTerminalModbusRTU terminal;
    terminal.Port = pair.A();
    terminal.Speed = 9600;
    ASSERT_TRUE(terminal.Connect());
    // Connecting again does not leave the first descriptor open behind it.
    const int32_t first = terminal.PortHandle();
    ASSERT_TRUE(terminal.Connect());
    // The system hands out the lowest free descriptor number. If the first port were still open,
    // the second Connect would get a different one.
    EXPECT_EQ(terminal.PortHandle(), first) << "the first descriptor was closed and its number reused";
    Bytes data{0xEE};
    const auto start = Clock::now();
    EXPECT_FALSE(terminal.Read(3, 0, data, 2));
    EXPECT_TRUE(data.empty());
    EXPECT_LT(MsSince(start), 1500);
    // Checked after Read has given up, so a repeated request would already have been counted.
    EXPECT_EQ(peer.Requests(), 1);
    terminal.Disconnect();
}
