// The user-defined Modbus device: its class record, one request per Modbus parameter with the
// per-parameter and device texts, the connection held for one poll only, and values polled by
// its thread from a libmodbus TCP server into its database.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceModbusProtocolUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "tests/modbus/LibModbusServer.h"
#include "tests/modbus/ModbusTestPeers.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A slave kept in memory: each first register answers with the listed bytes, with an exception
// code, or not at all; it records what the device asked and whether the line was open.
class TMemoryModbusTerminal : public TCommunicationTerminalModbus {
public:
    // Data reaches the caller even when Ok is false. That is how an exception answer is played:
    // {false, {0x02}} is a refusal with code 2.
    struct TAnswer {
        bool Ok = true;
        Bytes Data;
    };
    // Only the first register selects the answer; function and count are ignored. A test can
    // therefore send back fewer bytes than were asked for.
    std::map<uint16_t, TAnswer> Answers;
    bool ConnectFails = false;
    bool ReadRaises = false;
    bool Open = false;
    int Connects = 0;
    int Disconnects = 0;
    std::vector<std::string> Requests;

    // Failed attempts are counted too, so Connects tells how often the device tried, not how often
    // it succeeded.
    bool Connect() override {
        ++Connects;
        Open = !ConnectFails;
        return Open;
    }
    void Disconnect() override {
        ++Disconnects;
        Open = false;
    }
    // The request is recorded before anything can fail, as "function:first register:count", for
    // example "3:10:2". Reading while closed throws std::logic_error, so a wrong call order in the
    // device stands out from the simulated line failure.
    bool Read(uint8_t function, uint16_t firstRegister, Bytes& data, uint16_t count) override {
        Requests.push_back(Format("%d:%d:%d", function, firstRegister, count));
        if (!Open) throw std::logic_error("read while closed");
        if (ReadRaises) throw Exception("line broke");
        auto it = Answers.find(firstRegister);
        // A register without an entry acts as a silent slave: false with no bytes. The device
        // tells this from an exception answer, which brings one byte.
        if (it == Answers.end()) {
            data.clear();
            return false;
        }
        data = it->second.Data;
        return it->second.Ok;
    }
};

class DeviceModbusProtocolTest : public TModelTest {
protected:
    // The classes are registered before the device is created, and English is selected because the
    // tests compare message texts. The memory terminal is installed here, and tests for other
    // lines replace it afterwards.
    void SetUp() override {
        TModelTest::SetUp();
        RegisterCommunicationTerminalModbusClasses();
        RegisterDeviceModbusProtocolClasses();
        UseEnglish();
        Device = TDevice::Create<TDeviceModbusProtocol>();
        Device->Name = "Modbus";
        Device->TechNumber = "00000077";
        Terminal = std::make_shared<TMemoryModbusTerminal>();
        Device->CommunicationTerminal = Terminal;
        Device->Channels.push_back(std::make_unique<TChannel>(Device.get()));
        Channel = Device->Channels.back().get();
        Channel->Name = "C";
    }

    // The size is in bytes, while the request counts registers: size 4 asks for two. Naming the
    // parameter after its register keeps names distinct within a test.
    TModbusDoubleParameter* AddDouble(uint16_t firstRegister, int32_t size) {
        auto* p = AddParameter<TModbusDoubleParameter>(Channel, Format("D%d", firstRegister));
        p->InitializeParameter(3, firstRegister, size);
        return p;
    }
    // Swapping the bytes of each register makes a one-register integer read as the slave sent it.
    TModbusIntegerParameter* AddInteger(uint16_t firstRegister, int32_t size) {
        auto* p = AddParameter<TModbusIntegerParameter>(Channel, Format("I%d", firstRegister));
        p->InitializeParameter(3, firstRegister, size);
        p->ByteSwap = true;
        return p;
    }
    // The poll cycle clears the texts before each read.
    bool Read() {
        Device->DropErrors();
        Device->DropWarnings();
        return Device->ReadDevice();
    }

    // Members are destroyed in reverse order, so the folder outlives the device declared after it.
    TPortableFolder Folder;
    std::unique_ptr<TDeviceModbusProtocol> Device;
    std::shared_ptr<TMemoryModbusTerminal> Terminal;
    // Owned by the device's channel list; it must not be used once Device is gone.
    TChannel* Channel = nullptr;
};

TEST_F(DeviceModbusProtocolTest, ClassIsRegisteredWithItsTypeAndAlias) {
    const TDeviceClass deviceClass = FindDeviceClass(StringToGUID("{9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}"));
    ASSERT_NE(deviceClass, nullptr);
    EXPECT_EQ(deviceClass->ClassName, "TDeviceModbusProtocol");
    const TDeviceType type = deviceClass->DeviceType;
    EXPECT_EQ(type.CommunicationTerminals,
              (std::vector<std::string>{"TCommunicationTerminalModbusRTU", "TCommunicationTerminalModbusASCII",
                                        "TCommunicationTerminalModbusTCP"}));
    EXPECT_TRUE(type.PIDs.empty());
    EXPECT_TRUE(type.MajorVersions.empty());
    EXPECT_FALSE(type.Discontinued);
    EXPECT_EQ(type.Platforms.Bits, 0x3F);
    EXPECT_FALSE(Device->IsFixed());

    const auto aliases = Device->DeviceAliases();
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].Category, 0);
    EXPECT_EQ(aliases[0].Name, "Modbus Device");
    EXPECT_EQ(aliases[0].Description, "Device with Modbus (RTU/ASCII/TCP) protocol support");
    EXPECT_TRUE(aliases[0].Features.none());

    // Inside this device Modbus parameters can be deleted.
    EXPECT_TRUE(AddDouble(0, 4)->GetDeletable());
}

TEST_F(DeviceModbusProtocolTest, TextsInBothLanguages) {
    struct TCase {
        // The resource is kept by pointer and called after each language switch. A string fetched
        // once would keep the language of that moment.
        const TResourceString* Text;
        const char* Russian;
        const char* English;
    };
    const TCase cases[] = {
        {&_RSInvalidCommunicationInterface, "Некорректный интерфейс связи!", "Invalid communication interface!"},
        {&_RSInvalidSize, "Неверный размер!", "Invalid size!"},
        {&_RSFullError, "Опрос всех параметров завершился с ошибкой!", "Every parameters poll failed!"},
        {&_RSPartiallyError, "Опрос некоторых параметров завершился с ошибкой", "Some parameters poll failed"},
        {&_RSNameModbusProtocolDevice, "Прибор с протоколом Modbus", "Modbus Device"},
        {&_RSDescriptionModbusProtocolDevice, "Прибор с протоколом обмена данными Modbus RTU/ASCII/TCP.",
         "Device with Modbus (RTU/ASCII/TCP) protocol support"},
    };
    for (const auto& c : cases) {
        UseRussian();
        EXPECT_EQ((*c.Text)(), c.Russian);
        UseEnglish();
        EXPECT_EQ((*c.Text)(), c.English);
    }
}

TEST_F(DeviceModbusProtocolTest, OneRequestPerParameterInOrderOverOneConnection) {
    // The answers are in wire order, high byte first. 0x41C80000 is the IEEE 754 single 25.0, and
    // 0xFFF0 as a signed 16-bit number is -16. 0x0020000000000001 is 2^53 + 1, which a double
    // cannot hold, so a detour through floating point would show as a wrong last digit.
    Terminal->Answers[10] = {true, {0x41, 0xC8, 0x00, 0x00}};
    Terminal->Answers[20] = {true, {0xFF, 0xF0}};
    Terminal->Answers[30] = {true, {0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
    auto* temperature = AddDouble(10, 4);
    // With two registers, swapping the bytes inside each is not enough: the words have to change
    // places too. The eight-byte integer below needs the double words swapped as well.
    temperature->ByteSwap = temperature->WordSwap = true;
    auto* level = AddInteger(20, 2);
    level->ByteSwap = true;
    level->Active = false;  // inactive parameters are read too
    auto* wide = AddInteger(30, 8);
    wide->ByteSwap = wide->WordSwap = wide->DWordSwap = true;
    // The function belongs to the parameter, so one poll can mix function 3 and function 4
    // requests.
    wide->Function = 4;

    ASSERT_TRUE(Read());
    // Sizes of 4, 2 and 8 bytes become 2, 1 and 4 registers, in the order the parameters were
    // added.
    EXPECT_EQ(Terminal->Requests, (std::vector<std::string>{"3:10:2", "3:20:1", "4:30:4"}));
    EXPECT_EQ(Terminal->Connects, 1);
    EXPECT_EQ(Terminal->Disconnects, 1);
    EXPECT_FALSE(Terminal->Open);
    EXPECT_DOUBLE_EQ(temperature->Value(), 25.0);
    EXPECT_EQ(level->Value(), -16);
    EXPECT_EQ(wide->Value(), 9007199254740993LL);
    EXPECT_TRUE(Device->ErrorString.empty());
    EXPECT_TRUE(Device->WarningString.empty());
    for (auto* p : Device->Parameters()) EXPECT_FALSE(p->Error) << p->Name;
}

TEST_F(DeviceModbusProtocolTest, AnExceptionAnswerFailsOnlyItsParameter) {
    Terminal->Answers[1] = {true, {0x00, 0x01}};
    // A refusal with the single byte 2 is an exception answer, and its code selects the
    // parameter's error text.
    Terminal->Answers[2] = {false, {0x02}};
    Terminal->Answers[3] = {true, {0x00, 0x03}};
    auto* first = AddInteger(1, 2);
    auto* second = AddInteger(2, 2);
    // A known value is stored first, to show that a failed read doesn't overwrite it.
    second->SetValue(77);
    auto* third = AddInteger(3, 2);

    // One good parameter is enough for ReadDevice to return true; the failure is then only a
    // warning on the device and an error on the parameter.
    EXPECT_TRUE(Read());
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
    EXPECT_TRUE(Device->ErrorString.empty());
    EXPECT_TRUE(second->Error);
    EXPECT_EQ(second->ModbusErrorCode, 2);
    EXPECT_EQ(second->ErrorString, "Illegal data address!");
    EXPECT_EQ(second->Value(), 77) << "the old value stays";
    EXPECT_EQ(first->Value(), 1);
    EXPECT_EQ(third->Value(), 3);
    EXPECT_FALSE(first->Error || third->Error);

    // The next poll starts clean: the code goes with the error.
    Terminal->Answers[2] = {true, {0x00, 0x02}};
    EXPECT_TRUE(Read());
    EXPECT_FALSE(second->Error);
    EXPECT_EQ(second->ModbusErrorCode, 0);
    EXPECT_EQ(second->Value(), 2);
    EXPECT_TRUE(Device->WarningString.empty());
}

TEST_F(DeviceModbusProtocolTest, WhenEveryParameterFailsTheDeviceFails) {
    // Code 0x0C has no text of its own here, so the message shows the number as two hex digits.
    Terminal->Answers[1] = {false, {0x0C}};
    auto* coded = AddInteger(1, 2);
    // Register 2 has no answer at all, so this parameter gets the connection error, while its
    // neighbour gets an error built from a code.
    auto* silent = AddDouble(2, 4);
    silent->SetValue(1.5);

    EXPECT_FALSE(Read());
    EXPECT_EQ(Device->ErrorString, "Every parameters poll failed!");
    EXPECT_EQ(coded->ErrorString, "Modbus error code: 0C");
    EXPECT_EQ(silent->ErrorString, "Connection error!");
    EXPECT_DOUBLE_EQ(silent->Value(), 1.5);
    EXPECT_EQ(Terminal->Disconnects, 1);
}

// With nothing to read there is no success either, so the poll counts as failed. The line is still
// opened and closed, as the one disconnect shows.
TEST_F(DeviceModbusProtocolTest, ADeviceWithoutParametersFailsEveryPoll) {
    EXPECT_FALSE(Read());
    EXPECT_EQ(Device->ErrorString, "Every parameters poll failed!");
    EXPECT_TRUE(Terminal->Requests.empty());
    EXPECT_EQ(Terminal->Disconnects, 1);
}

TEST_F(DeviceModbusProtocolTest, SizesTheClassCannotDecode) {
    struct TCase {
        bool IsDouble;
        int32_t Size;
        Bytes Answer;  // what the slave sends for the registers asked
        const char* Request;
        const char* Text;
    };
    // The expected requests show the register count as half the size, rounded down but at least
    // one: size 6 asks for 3 registers, size 3 for 1, and sizes 0 and 1 still for 1.
    const TCase cases[] = {
        {true, 2, {0x41, 0xC8}, "3:5:1", "Invalid size!"},
        {false, 6, {1, 2, 3, 4, 5, 6}, "3:5:3", "Invalid size!"},
        // A register brings two bytes: an odd size never matches what was read.
        {false, 1, {0x00, 0x05}, "3:5:1", "Invalid size!"},
        {false, 3, {0x00, 0x05}, "3:5:1", "Invalid size!"},
        {true, 0, {0x00, 0x05}, "3:5:1", "Invalid size!"},
        // An even size answered with another count is a faulty answer.
        {false, 4, {0x00, 0x05}, "3:5:2", "Connection error!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("double %d size %d", c.IsDouble, c.Size));
        // Clearing the parameters destroys those of the previous case, so both are added anew in
        // each round. The requests are cleared too, so that at(0) belongs to this case.
        Channel->Parameters.clear();
        Terminal->Requests.clear();
        Terminal->Answers[5] = {true, c.Answer};
        // The second parameter always succeeds, which keeps the poll a partial failure: Read
        // returns true and the device carries only the warning.
        Terminal->Answers[9] = {true, {0x00, 0x09}};
        TModbusParameter* p = nullptr;
        if (c.IsDouble) {
            auto* d = AddDouble(5, c.Size);
            // The preset value differs from anything the answers decode to, so an unwanted write
            // by a failed decode would be noticed.
            d->SetValue(-2.5);
            p = d;
        } else {
            auto* i = AddInteger(5, c.Size);
            i->SetValue(-2);
            p = i;
        }
        auto* good = AddInteger(9, 2);

        EXPECT_TRUE(Read());
        EXPECT_EQ(Terminal->Requests.at(0), c.Request);
        EXPECT_TRUE(p->Error);
        EXPECT_EQ(p->ErrorString, c.Text);
        // The slave did answer without refusing, so no Modbus code may be left behind, whichever
        // text is shown.
        EXPECT_EQ(p->ModbusErrorCode, 0);
        // Value belongs to the concrete classes, so the check casts back to the type chosen by the
        // same flag above.
        if (c.IsDouble)
            EXPECT_DOUBLE_EQ(static_cast<TModbusDoubleParameter*>(p)->Value(), -2.5);
        else
            EXPECT_EQ(static_cast<TModbusIntegerParameter*>(p)->Value(), -2);
        EXPECT_EQ(good->Value(), 9);
        EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
    }
}

TEST_F(DeviceModbusProtocolTest, ALineThatCannotBeOpenedLeavesEverythingAlone) {
    Terminal->ConnectFails = true;
    auto* p = AddDouble(1, 4);
    p->SetValue(4.5);
    // A failed connect ends ReadDevice with false before any parameter is touched. No error text
    // is set at this level, so a caller that uses ReadDevice directly must look at its result.
    EXPECT_FALSE(Read());
    EXPECT_TRUE(Terminal->Requests.empty());
    EXPECT_FALSE(p->Error);
    EXPECT_DOUBLE_EQ(p->Value(), 4.5);
    EXPECT_TRUE(Device->ErrorString.empty()) << "the poll cycle reports the connection error";
    EXPECT_TRUE(Device->WarningString.empty());

    // Through the poll cycle the device carries the connection error.
    Device->PollDevice();
    EXPECT_TRUE(Device->Error);
    EXPECT_EQ(Device->ErrorString, "Connection error!");
}

TEST_F(DeviceModbusProtocolTest, ARaisingReadStillClosesTheLine) {
    Terminal->ReadRaises = true;
    AddDouble(1, 4);
    // The exception passes through ReadDevice to the caller, but the line opened before it is
    // closed exactly once on the way out.
    EXPECT_THROW(Read(), Exception);
    EXPECT_EQ(Terminal->Connects, 1);
    EXPECT_EQ(Terminal->Disconnects, 1);
    EXPECT_FALSE(Terminal->Open);
}

TEST_F(DeviceModbusProtocolTest, ATerminalOfAnotherKindIsRefused) {
    AddDouble(1, 4);
    // The plain base terminal is no Modbus terminal. The memory terminal is accepted because it
    // derives from TCommunicationTerminalModbus.
    Device->CommunicationTerminal = std::make_shared<TCommunicationTerminal>();
    // A try block is used because the message is checked as well as the exception type.
    try {
        Read();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid communication interface!");
    }
    // The getter throws by itself, without a poll, and after the right terminal is put back it
    // returns a reference to that same object.
    EXPECT_THROW(Device->GetCommunicationTerminalModbus(), Exception);
    Device->CommunicationTerminal = Terminal;
    EXPECT_EQ(&Device->GetCommunicationTerminalModbus(), Terminal.get());
}

// --- against libmodbus -------------------------------------------------------------------

class DeviceModbusProtocolTCPTest : public DeviceModbusProtocolTest {
protected:
    void SetUp() override {
        DeviceModbusProtocolTest::SetUp();
        Server = std::make_unique<TLibModbusTCPServer>();
        // The registers hold the same numbers as the in-memory test: 0x41C8 and 0x0000 make 25.0,
        // 0xFFF0 is -16, and registers 20 to 23 make 2^53 + 1.
        Server->SetRegister(10, 0x41C8);
        Server->SetRegister(11, 0x0000);
        Server->SetRegister(12, 0xFFF0);
        for (int i = 0; i < 4; ++i) Server->SetRegister(20 + i, i == 0 ? 0x0020 : i == 3 ? 0x0001 : 0);
        Tcp = std::make_shared<TCommunicationTerminalModbusTCP>();
        Tcp->Host = "127.0.0.1";
        // The system picks the server's port, so it can be read only once the server exists.
        Tcp->Port = Server->Port();
        // From here on the device talks over a real socket, and the memory terminal installed by
        // the base SetUp is no longer asked.
        Device->CommunicationTerminal = Tcp;
        Temperature = AddDouble(10, 4);
        Temperature->ByteSwap = Temperature->WordSwap = true;
        Temperature->Decimal = 1;
        Level = AddInteger(12, 2);
        Level->ByteSwap = true;
        Wide = AddInteger(20, 8);
        Wide->ByteSwap = Wide->WordSwap = Wide->DWordSwap = true;
    }
    void TearDown() override {
        // The server goes first, which joins its thread before the base fixture is taken down.
        Server.reset();
        DeviceModbusProtocolTest::TearDown();
    }

    std::unique_ptr<TLibModbusTCPServer> Server;
    std::shared_ptr<TCommunicationTerminalModbusTCP> Tcp;
    TModbusDoubleParameter* Temperature = nullptr;
    TModbusIntegerParameter* Level = nullptr;
    TModbusIntegerParameter* Wide = nullptr;
};

TEST_F(DeviceModbusProtocolTCPTest, ReadsTheServersRegisters) {
    // The server maps registers 0 to TestRegisterCount - 1, so this index is the first one it
    // refuses, with exception code 2.
    auto* missing = AddInteger(TestRegisterCount, 2);
    missing->SetValue(5);
    ASSERT_TRUE(Read());
    EXPECT_DOUBLE_EQ(Temperature->Value(), 25.0);
    EXPECT_EQ(Level->Value(), -16);
    EXPECT_EQ(Wide->Value(), 9007199254740993LL);
    EXPECT_TRUE(missing->Error);
    EXPECT_EQ(missing->ErrorString, "Illegal data address!");
    EXPECT_EQ(missing->Value(), 5);
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
    EXPECT_FALSE(Tcp->Connected()) << "the connection is held for one poll only";
}

TEST_F(DeviceModbusProtocolTCPTest, ServerDownIsAConnectionError) {
    Temperature->SetValue(3.25);
    // Destroying the server closes its listening socket, so the device finds nobody on that port.
    Server.reset();
    // PollDevice is used instead of Read because the connection error is set by the poll cycle and
    // not by ReadDevice.
    Device->PollDevice();
    EXPECT_TRUE(Device->Error);
    EXPECT_EQ(Device->ErrorString, "Connection error!");
    EXPECT_FALSE(Temperature->Error);
    EXPECT_DOUBLE_EQ(Temperature->Value(), 3.25);
}

TEST_F(DeviceModbusProtocolTCPTest, PolledByItsThreadItStoresTheDecodedValues) {
    auto* missing = AddInteger(TestRegisterCount, 2);
    Device->PollPeriod = 1000;
    Device->WriteStatistic = true;
    Device->BuildDevice();
    // The thread list is created before StartPolling and released after StopPolling; it has to
    // exist for as long as the device polls.
    GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
    Device->StartPolling();
    // The wait calls CheckSynchronize instead of sleeping, so that work handed over to this thread
    // can run meanwhile. After 10 s the loop gives up, and the assertion on PollCounter below
    // reports it.
    const auto start = std::chrono::steady_clock::now();
    while (Device->PollCounter < 1 && std::chrono::steady_clock::now() - start < 10s) TThread::CheckSynchronize(20);
    // Polling stops before the results are examined, so they can't change during the checks.
    Device->StopPolling();
    GDeviceCommunicationThreads.reset();
    ASSERT_GE(Device->PollCounter, 1);
    EXPECT_FALSE(Device->Error) << Device->ErrorString;
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
    EXPECT_EQ(missing->ErrorString, "Illegal data address!");

    TSQLiteConnection connection;
    connection.Open(Device->DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    // The column names come from the parameters themselves. Ordering by rowid makes the first step
    // return the earliest stored row.
    TSQLiteStatement select(connection, Format("SELECT [%s], [%s], [%s] FROM [STATISTIC] ORDER BY rowid",
                                               Temperature->MeasureFieldName(), Level->MeasureFieldName(),
                                               Wide->MeasureFieldName()));
    ASSERT_TRUE(select.Step()) << "no stored row";
    EXPECT_DOUBLE_EQ(select.ColumnDouble(0), 25.0);
    EXPECT_EQ(select.ColumnInt64(1), -16);
    // Passed through a double, this number would come back as 9007199254740992.
    EXPECT_EQ(select.ColumnInt64(2), 9007199254740993LL) << "integers keep all their digits";
}

TEST_F(DeviceModbusProtocolTCPTest, ASavedDeviceComesBackAsItsClass) {
    TDevice::SaveDevice(*Device);
    // Loading goes by the file alone, so the casts below show that both the device class and the
    // terminal class were restored from it.
    auto loaded = TDevice::LoadDevice(Device->ConfigFile());
    ASSERT_NE(loaded, nullptr);
    auto* modbus = dynamic_cast<TDeviceModbusProtocol*>(loaded.get());
    ASSERT_NE(modbus, nullptr);
    EXPECT_NE(dynamic_cast<TCommunicationTerminalModbusTCP*>(&modbus->GetCommunicationTerminalModbus()), nullptr);
    ASSERT_EQ(modbus->MeasuredParameters().size(), 3u);
    // The loaded device polls the same server. Getting 25.0 needs the host, port, register, size
    // and both swaps to have survived saving.
    ASSERT_TRUE(modbus->ReadDevice());
    auto* temperature = dynamic_cast<TModbusDoubleParameter*>(modbus->MeasuredParameters()[0]);
    ASSERT_NE(temperature, nullptr);
    EXPECT_DOUBLE_EQ(temperature->Value(), 25.0);
}

// --- on a serial line ------------------------------------------------------------------------

TEST_F(DeviceModbusProtocolTest, RTUSlaveOnASerialLine) {
    // The two ends are linked pseudo-terminals: the server opens B and the device opens A, as if
    // joined by a cable.
    TSocatPtyPair pair;
    ASSERT_TRUE(pair.Ready());
    TLibModbusRTUServer server(pair.B(), 9600);
    ASSERT_TRUE(server.Started());
    // The slave ID is left at its default. The server answers only as slave 1, so this test relies
    // on that default being 1.
    auto rtu = std::make_shared<TCommunicationTerminalModbusRTU>();
    rtu->Port = pair.A();
    rtu->Speed = 9600;
    Device->CommunicationTerminal = rtu;
    auto* word = AddInteger(12, 2);
    // Without this, a register pattern with the top bit set would read as a negative number and
    // not match.
    word->Unsigned = true;
    auto* missing = AddInteger(TestRegisterCount, 2);

    EXPECT_TRUE(Read());
    EXPECT_EQ(word->Value(), TestRegisterValue(12));
    EXPECT_EQ(missing->ErrorString, "Illegal data address!");
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
    EXPECT_EQ(rtu->PortHandle(), -1) << "the port is open for one poll only";
}

TEST_F(DeviceModbusProtocolTest, ASilentSerialSlaveFailsEveryParameter) {
    TSocatPtyPair pair;
    ASSERT_TRUE(pair.Ready());
    // The peer takes in requests but returns no chunks, so each read can end only by its timeout.
    TScriptedSerialPeer peer(pair.B(), false, [](const Bytes&, int) { return std::vector<TPeerChunk>{}; });
    auto rtu = std::make_shared<TCommunicationTerminalModbusRTU>();
    rtu->Port = pair.A();
    rtu->Speed = 9600;
    Device->CommunicationTerminal = rtu;
    auto* first = AddDouble(0, 4);
    auto* second = AddInteger(2, 2);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Read());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "one attempt per parameter";
    // Two parameters and two requests: a timeout is not retried, and the first one doesn't stop
    // the second from being asked.
    EXPECT_EQ(peer.Requests(), 2);
    EXPECT_EQ(first->ErrorString, "Connection error!");
    EXPECT_EQ(second->ErrorString, "Connection error!");
    EXPECT_EQ(Device->ErrorString, "Every parameters poll failed!");
    EXPECT_EQ(rtu->PortHandle(), -1);
}

}  // namespace
}  // namespace varno::test
