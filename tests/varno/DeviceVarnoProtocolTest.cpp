/*
 * Checks a device whose parameters are read straight from instrument memory, first against a
 * memory terminal that records its requests, then over a serial line to a simulator. SetUp makes
 * one device with one channel, AddDouble and AddInteger hang parameters on that channel, and
 * ReadDevice turns the stored bytes into values, errors and a warning. The serial fixture repeats
 * this setup and then swaps the terminal for a COM one. Both fixtures rely on the portable folder,
 * which has to exist before the device does and outlive it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "acquisition/DeviceDatabaseUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/support/TempFolder.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// The channel owns the parameters through unique_ptr, so the raw pointers that the helpers return
// stay valid when the vector grows with later additions. They end with Device.
class DeviceVarnoProtocolTest : public TVarnoTest {
protected:
    void SetUp() override {
        TVarnoTest::SetUp();
        Device = TDevice::Create<TDeviceVarnoProtocol>();
        Device->Name = "Свой прибор";
        Device->TechNumber = "00000042";
        Terminal = std::make_shared<TMemoryTerminal>();
        Device->CommunicationTerminal = Terminal;
        Device->Channels.push_back(std::make_unique<TChannel>(Device.get()));
        Channel = Device->Channels.back().get();
        Channel->Name = "Канал";
    }
    // The name comes from the address alone, so two parameters at one address share a name; the
    // tests tell them apart by pointer.
    TVarnoDoubleParameter* AddDouble(char area, int32_t address, int32_t size) {
        Channel->Parameters.push_back(std::make_unique<TVarnoDoubleParameter>(Channel));
        auto* p = static_cast<TVarnoDoubleParameter*>(Channel->Parameters.back().get());
        p->Name = "D" + std::to_string(address);
        p->InitializeParameter(area, address, size, false);
        return p;
    }
    // RightShift and Mask keep their defaults here; a test sets them on the returned pointer
    // before it polls.
    TVarnoIntegerParameter* AddInteger(char area, int32_t address, int32_t size, bool isUnsigned = false) {
        Channel->Parameters.push_back(std::make_unique<TVarnoIntegerParameter>(Channel));
        auto* p = static_cast<TVarnoIntegerParameter*>(Channel->Parameters.back().get());
        p->Name = "I" + std::to_string(address);
        p->InitializeParameter(area, address, size, false);
        p->Unsigned = isUnsigned;
        return p;
    }

    // Declared first, so it is destroyed last: the device lets go of its files before the folder
    // is removed, and the portable paths are already set when SetUp creates the device.
    TPortableFolder Folder;
    std::unique_ptr<TDeviceVarnoProtocol> Device;
    std::shared_ptr<TMemoryTerminal> Terminal;
    TChannel* Channel = nullptr;
};

TEST_F(DeviceVarnoProtocolTest, ClassIsRegisteredWithItsTypeAndAlias) {
    UseEnglish();
    const TDeviceClass deviceClass = FindDeviceClass(StringToGUID("{C8F6E691-26FF-4196-8856-13AF88AC0A2A}"));
    ASSERT_NE(deviceClass, nullptr);
    EXPECT_EQ(deviceClass->ClassName, "TDeviceVarnoProtocol");
    const TDeviceType type = deviceClass->DeviceType;
    EXPECT_EQ(type.CommunicationTerminals,
              (std::vector<std::string>{"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB",
                                        "TCommunicationTerminalVarnoUDP", "TCommunicationTerminalVarnoWiFi"}));
    EXPECT_TRUE(type.PIDs.empty());
    EXPECT_TRUE(type.MajorVersions.empty());
    EXPECT_FALSE(type.Discontinued);
    EXPECT_EQ(type.Platforms.Bits, 0x3F);
    const auto aliases = Device->DeviceAliases();
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].Category, 0);
    EXPECT_EQ(aliases[0].Name, "Varno device");
    EXPECT_EQ(aliases[0].Description, "Device with Varno (COM/USB/UDP) protocol support");
    EXPECT_TRUE(aliases[0].Features.none());
    EXPECT_FALSE(Device->IsFixed());
    EXPECT_TRUE(dynamic_cast<TDevice*>(Device.get())->DeviceControlPopupMenu->Items.empty()) << "no memory menu";
}

TEST_F(DeviceVarnoProtocolTest, EachParameterIsOneReadDecodedByItsClass) {
    // Bytes are little-endian: 00 00 C8 41 is 0x41C80000, the single 25.0, and the eight bytes at
    // 8 are 0xC051800000000000, the double -70.0.
    Terminal->SetMemory('R', 0, {0x00, 0x00, 0xC8, 0x41});
    Terminal->SetMemory('R', 8, {0, 0, 0, 0, 0, 0x80, 0x51, 0xC0});
    Terminal->SetMemory('I', 16, {0xFF, 0xFF});
    Terminal->SetMemory('F', 20, {0xF0, 0xFF});
    auto* single = AddDouble('R', 0, 4);
    auto* wide = AddDouble('R', 8, 8);
    auto* word = AddInteger('I', 16, 2, true);
    auto* signedWord = AddInteger('I', 16, 2, false);
    // F0 FF is 0xFFF0, or -16 as a signed word. Widened to 64 bits it is 0xFFFFFFFFFFFFFFF0, and a
    // shift by 4 that fills with zeros gives 0x0FFFFFFFFFFFFFFF.
    auto* shifted = AddInteger('F', 20, 2, false);
    shifted->RightShift = 4;
    auto* masked = AddInteger('F', 20, 2, false);
    masked->RightShift = 4;
    // The mask is applied after the shift and cuts the widened sign bits off again, which leaves
    // 0xFFFF, that is 65535.
    masked->Mask = 0xFFFF;

    ASSERT_TRUE(Device->ReadDevice());
    // Requests are neither merged nor cached: the two parameters at I16 cause two reads, as do the
    // two at F20, in the order in which they were added.
    EXPECT_EQ(Terminal->Requests,
              (std::vector<std::string>{"RR0:4", "RR8:8", "RI16:2", "RI16:2", "RF20:2", "RF20:2"}));
    EXPECT_DOUBLE_EQ(single->Value(), 25.0);
    EXPECT_DOUBLE_EQ(wide->Value(), -70.0);
    EXPECT_EQ(word->Value(), 65535);
    EXPECT_EQ(signedWord->Value(), -1);
    EXPECT_EQ(shifted->RawValue(), 0x0FFFFFFFFFFFFFFF);
    EXPECT_EQ(masked->RawValue(), 65535);
    EXPECT_TRUE(Device->WarningString.empty());
    for (auto* p : Device->Parameters()) EXPECT_FALSE(p->Error) << p->Name;
}

TEST_F(DeviceVarnoProtocolTest, UnsupportedSizesFailWithTheirOwnText) {
    UseEnglish();
    Terminal->SetMemory('R', 0, {0x00, 0x00, 0xC8, 0x41});
    auto* twoByteDouble = AddDouble('R', 0, 2);
    auto* threeByteInteger = AddInteger('R', 0, 3);
    auto* hugeDouble = AddDouble('R', 0, 70000);
    auto* negative = AddInteger('R', 0, -4);
    // The one readable parameter makes the poll as a whole succeed; the four bad sizes before it
    // also show that a failure does not stop the parameters that follow.
    auto* good = AddDouble('R', 0, 4);

    EXPECT_TRUE(Device->ReadDevice()) << "some parameters were read";
    for (TParameter* p : std::vector<TParameter*>{twoByteDouble, threeByteInteger, hugeDouble, negative}) {
        EXPECT_TRUE(p->Error) << p->Name;
        EXPECT_EQ(p->ErrorString, "Invalid size!") << p->Name;
    }
    EXPECT_FALSE(good->Error);
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
    // Sizes no decoder takes and no buffer should hold are never requested.
    EXPECT_EQ(Terminal->Requests, (std::vector<std::string>{"RR0:2", "RR0:3", "RR0:4"}));
}

TEST_F(DeviceVarnoProtocolTest, UnreadableParameterKeepsItsValueAndThePollSucceedsWithAWarning) {
    UseEnglish();
    Terminal->SetMemory('R', 0, {0x00, 0x00, 0xC8, 0x41});
    Terminal->SetMemory('R', 4, {7});
    auto* a = AddDouble('R', 0, 4);
    auto* b = AddInteger('R', 4, 1);
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_EQ(b->Value(), 7);

    // The memory now holds 9 while its address fails, so a value of 7 afterwards can only be the
    // one kept from the first poll.
    Terminal->SetMemory('R', 4, {9});
    Terminal->FailingAddresses = {4};
    // Both are cleared so that the error and the warning checked below must come from the second
    // poll.
    b->DropErrors();
    Device->WarningString.clear();
    EXPECT_TRUE(Device->ReadDevice());
    EXPECT_FALSE(a->Error);
    EXPECT_TRUE(b->Error);
    EXPECT_EQ(b->ErrorString, "Connection error!");
    EXPECT_EQ(b->Value(), 7);
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
}

TEST_F(DeviceVarnoProtocolTest, PollFailsWhenEveryParameterFailedOrThereAreNone) {
    UseEnglish();
    AddDouble('R', 0, 4);
    AddInteger('R', 4, 2);
    Terminal->FailingAddresses = {0, 4};
    EXPECT_FALSE(Device->ReadDevice());
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");

    // A device without parameters also reports failure, but with no warning text, since there was
    // no parameter that could fail. The empty text is what tells the two cases apart.
    auto empty = TDevice::Create<TDeviceVarnoProtocol>();
    empty->CommunicationTerminal = Terminal;
    EXPECT_FALSE(empty->ReadDevice());
    EXPECT_TRUE(empty->WarningString.empty());
}

TEST_F(DeviceVarnoProtocolTest, NaNInMemoryMarksTheParameter) {
    UseEnglish();
    // Little-endian 0x7FC00000, a quiet NaN in single precision. The transfer itself succeeds, so
    // the error comes from the check of the decoded value, and as this is the only parameter the
    // whole poll fails.
    Terminal->SetMemory('R', 0, {0x00, 0x00, 0xC0, 0x7F});
    auto* p = AddDouble('R', 0, 4);
    EXPECT_FALSE(Device->ReadDevice());
    EXPECT_TRUE(p->Error);
    EXPECT_EQ(p->ErrorString, "The value is not a valid floating point value!");
}

TEST_F(DeviceVarnoProtocolTest, TerminalOfAnotherKindRaises) {
    UseEnglish();
    AddDouble('R', 0, 4);
    // The base terminal class has none of the protocol's reads. That is a setup mistake rather
    // than a lost connection, so it leaves ReadDevice as an exception and not as a parameter
    // error.
    Device->CommunicationTerminal = std::make_shared<TCommunicationTerminal>();
    try {
        Device->ReadDevice();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid communication interface!");
    }
}

// The values differ from one another and the two parameters have different classes, so a field
// that was swapped, dropped or loaded into the wrong class shows up.
TEST_F(DeviceVarnoProtocolTest, ConfigurationRoundTripsThroughItsFile) {
    auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
    com->Port = "/dev/ttyUSB3";
    com->Speed = 9600;
    com->Address = 7;
    Device->CommunicationTerminal = com;
    Device->PollPeriod = 5000;
    auto* d = AddDouble('R', 0x10, 4);
    d->Units = "°C";
    d->Decimal = 2;
    d->PolynomialCoefficients = {-0.5, 1.01};
    auto* i = AddInteger('I', 0x20, 2, true);
    i->RightShift = 3;
    // Fits the shift: a 16-bit word moved right by 3 has 13 bits left, and 0x1FFF is 13 ones.
    i->Mask = 0x1FFF;
    i->PolynomialCoefficients = {10, 2};
    TDevice::SaveDevice(*Device);

    // The original device is still alive here, so its fields can serve as the expected values
    // below.
    auto loaded = TDevice::LoadDevice(Device->ConfigFile());
    auto* device = dynamic_cast<TDeviceVarnoProtocol*>(loaded.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GUID, Device->GUID);
    EXPECT_EQ(device->Name, "Свой прибор");
    EXPECT_EQ(device->PollPeriod, 5000);
    auto* loadedCom = dynamic_cast<TCommunicationTerminalVarnoCOM*>(device->CommunicationTerminal.get());
    ASSERT_NE(loadedCom, nullptr);
    EXPECT_EQ(loadedCom->Port, "/dev/ttyUSB3");
    EXPECT_EQ(loadedCom->Speed, 9600u);
    EXPECT_EQ(loadedCom->Address, 7);
    const auto parameters = device->Parameters();
    ASSERT_EQ(parameters.size(), 2u);
    auto* d2 = dynamic_cast<TVarnoDoubleParameter*>(parameters[0]);
    auto* i2 = dynamic_cast<TVarnoIntegerParameter*>(parameters[1]);
    ASSERT_NE(d2, nullptr);
    ASSERT_NE(i2, nullptr);
    EXPECT_EQ(d2->GUID(), d->GUID());
    EXPECT_EQ(d2->Memory, 'R');
    EXPECT_EQ(d2->Address, 0x10);
    EXPECT_EQ(d2->Size, 4);
    EXPECT_EQ(d2->Units, "°C");
    EXPECT_EQ(d2->Decimal, 2);
    // Compared exactly, so the text form in the file has to give back the same doubles, 1.01
    // included.
    EXPECT_EQ(d2->PolynomialCoefficients, d->PolynomialCoefficients);
    EXPECT_EQ(i2->Memory, 'I');
    EXPECT_TRUE(i2->Unsigned);
    EXPECT_EQ(i2->RightShift, 3);
    EXPECT_EQ(i2->Mask, 0x1FFFu);
    EXPECT_EQ(i2->PolynomialCoefficients, i->PolynomialCoefficients);
    EXPECT_FALSE(d2->Fixed());
    EXPECT_TRUE(i2->Deletable());
    // Loading also opened the database; the test itself did not ask for that.
    EXPECT_TRUE(device->Store().Connected());
}

TEST_F(DeviceVarnoProtocolTest, BuildDeviceCreatesTheDatabaseWithAColumnPerParameter) {
    auto* d = AddDouble('R', 0, 4);
    Device->BuildDevice();
    ASSERT_TRUE(Device->Store().Connected());
    struct stat st {};
    EXPECT_EQ(::stat(Device->DatabaseFile().c_str(), &st), 0);
    const std::vector<TParameter*> parameters{d};
    // The query names the parameter's column, so it would throw if the table lacked it. No row has
    // been stored yet: the point is the table's shape, not its content.
    EXPECT_NO_THROW(Device->Store().QueryStatistic(parameters, 0, 1, false, false, true, false));
}

// --- Over a serial line --------------------------------------------------------------------------

// The simulated instrument answers on end B of a socat pty pair; the device's COM terminal uses end A.
class DeviceVarnoProtocolSerialTest : public DeviceVarnoProtocolTest {
protected:
    // The order matters: the ports are known only once the pair exists, and the simulator gets its
    // memory before it starts to answer. The memory terminal from the base SetUp is replaced at
    // the end.
    void SetUp() override {
        DeviceVarnoProtocolTest::SetUp();
        SetSerialPause(25ms);
        Pair = std::make_unique<TSocatPair>(Folder.Path());
        ASSERT_TRUE(Pair->Ok()) << "socat did not make the pty pair";
        Sim = std::make_unique<TVarnoSerialSimulator>(Pair->PortB());
        Sim->SetMemory('R', 0, {0x00, 0x00, 0xC8, 0x41});
        Sim->SetMemory('R', 4, {0xF0, 0xFF});
        // Little-endian 0x01000001, which is 16777217 or 2^24 + 1, the first whole number that a
        // single-precision float cannot hold.
        Sim->SetMemory('I', 0x20, {0x01, 0x00, 0x00, 0x01});
        ASSERT_TRUE(Sim->Start());
        auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
        com->Port = Pair->PortA();
        Device->CommunicationTerminal = com;
    }
    // GoogleTest calls this even after a failed assertion in SetUp, so Sim and Pair may be null.
    // The simulator goes first because it uses the pair's end B, and the lock file goes before the
    // pair because its path is derived from end A.
    void TearDown() override {
        Sim.reset();
        if (Pair) {
            ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
            Pair.reset();
        }
        SetSerialPause(25ms);
        DeviceVarnoProtocolTest::TearDown();
    }

    std::unique_ptr<TSocatPair> Pair;
    std::unique_ptr<TVarnoSerialSimulator> Sim;
};

TEST_F(DeviceVarnoProtocolSerialTest, ReadsItsParametersFromTheInstrument) {
    auto* temperature = AddDouble('R', 0, 4);
    auto* shifted = AddInteger('R', 4, 2);
    shifted->RightShift = 4;
    // The bytes F0 FF make 0xFFF0; after the sign-extended shift by 4 the mask leaves 0xFFFF, the
    // same result as over the memory terminal.
    shifted->Mask = 0xFFFF;
    auto* wide = AddInteger('I', 0x20, 4, true);
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_DOUBLE_EQ(temperature->Value(), 25.0);
    EXPECT_EQ(shifted->Value(), 65535);
    EXPECT_EQ(wide->Value(), 16777217) << "a value beyond 2^24 keeps its last digit";
    const auto requests = Sim->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first 13 characters end with the area, four hex digits of address and two of size:
    // RI002004 is area I, address 0x20, 4 bytes. The rest of the request is not compared.
    EXPECT_EQ(requests[0].substr(0, 13), "$0001RR000004");
    EXPECT_EQ(requests[1].substr(0, 13), "$0001RR000402");
    EXPECT_EQ(requests[2].substr(0, 13), "$0001RI002004");
}

TEST_F(DeviceVarnoProtocolSerialTest, SilentInstrumentGivesTheConnectionError) {
    UseEnglish();
    auto* temperature = AddDouble('R', 0, 4);
    // A good read comes first so that there is a value, 25.0, which the silent poll must leave in
    // place.
    ASSERT_TRUE(Device->ReadDevice());
    Sim->SetFault(TSerialFault::Silence);
    temperature->DropErrors();
    EXPECT_FALSE(Device->ReadDevice());
    EXPECT_TRUE(temperature->Error);
    EXPECT_EQ(temperature->ErrorString, "Connection error!");
    EXPECT_DOUBLE_EQ(temperature->Value(), 25.0);
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
}

TEST_F(DeviceVarnoProtocolSerialTest, PollCycleSetsTheDeviceErrorFromAFailedRead) {
    UseEnglish();
    auto* temperature = AddDouble('R', 0, 4);
    // Unlike ReadDevice, whose outcome is its return value, PollDevice leaves the outcome in the
    // device's Error and ErrorString. The failing poll below takes the parameter's text as the
    // device error and keeps the general warning beside it.
    Device->PollDevice();
    EXPECT_FALSE(Device->Error);
    EXPECT_DOUBLE_EQ(temperature->Value(), 25.0);

    Sim->SetFault(TSerialFault::Silence);
    Device->PollDevice();
    EXPECT_TRUE(Device->Error);
    EXPECT_EQ(Device->ErrorString, "Connection error!");
    EXPECT_EQ(Device->WarningString, "Some parameters poll failed");
    EXPECT_EQ(temperature->ErrorString, "Connection error!");
}

TEST_F(DeviceVarnoProtocolSerialTest, PolledByItsThreadItStoresTheInstrumentValues) {
    auto* temperature = AddDouble('R', 0, 4);
    temperature->Decimal = 1;
    auto* wide = AddInteger('I', 0x20, 4, true);
    Device->PollPeriod = 1000;
    Device->WriteStatistic = true;
    // The database has to exist before polling starts, as the stored row is read back from it at
    // the end.
    Device->BuildDevice();
    // The list of polling threads is global: it is made before StartPolling and dropped after
    // StopPolling, so no thread is left to touch Device once the test ends.
    GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
    Device->StartPolling();
    const auto start = std::chrono::steady_clock::now();
    while (Device->PollCounter < 1 && std::chrono::steady_clock::now() - start < 10s) TThread::CheckSynchronize(20);
    {
        // The thread holds the lock over the poll and the store that follows it.
        TDeviceLock lock(*Device);
    }
    Device->StopPolling();
    GDeviceCommunicationThreads.reset();
    // Checked only after the thread has been stopped, so a wait that ran out its 10 seconds still
    // cleans up before the test fails.
    ASSERT_GE(Device->PollCounter, 1);
    EXPECT_FALSE(Device->Error) << Device->ErrorString;

    TSQLiteConnection connection;
    // A second, read-only connection sees just what was really written to the file, not values
    // held in the device.
    connection.Open(Device->DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    // Ordered by rowid, the first step gives the oldest row, so further polls before the stop do
    // not matter.
    TSQLiteStatement select(connection, Format("SELECT [%s], [%s] FROM [STATISTIC] ORDER BY rowid",
                                               temperature->MeasureFieldName(), wide->MeasureFieldName()));
    ASSERT_TRUE(select.Step()) << "no stored row";
    EXPECT_DOUBLE_EQ(select.ColumnDouble(0), 25.0);
    EXPECT_EQ(select.ColumnInt64(1), 16777217);
}

}  // namespace
}  // namespace varno::test
