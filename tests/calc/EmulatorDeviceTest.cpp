/*
 * Checks a virtual device whose values swing around random base values on a sine curve. Poll 1
 * draws the bases, two doubles and then two integers, and each later poll moves the values one
 * degree further along the curve. Most tests set PollCounter by hand and call ReadDevice directly,
 * feeding the draws through the Draws queue so that the results are exact. The last test goes the
 * full way instead: it saves the device, loads it back, and lets PollDevice count the polls and
 * the store write the rows.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/calc/CalcTestSupport.h"

namespace varno::test {
namespace {

class EmulatorDeviceTest : public TCalcTest {
protected:
    void SetUp() override {
        TCalcTest::SetUp();
        FEmulator = AddDevice<TTestEmulator>("Emulator");
        FEmulator->BuildDevice();
    }

    // Poll N after the start with the given draws for the first poll.
    void PollNumber(int32_t n) {
        // ReadDevice takes the poll's number from the counter, so setting it jumps to any point of
        // the curve. A value of 1 counts as a start of polling and draws new bases.
        FEmulator->PollCounter = n;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(FEmulator->ReadDevice());
    }
    double DoubleOf(size_t channel) const {
        // The cast is to a reference, so a parameter of another type throws std::bad_cast instead
        // of giving a wrong value.
        return dynamic_cast<TMeasuredDoubleParameter&>(*FEmulator->Channels[channel]->Parameters[0]).Value;
    }
    int64_t IntegerOf(size_t channel) const {
        return dynamic_cast<TMeasuredIntegerParameter&>(*FEmulator->Channels[channel]->Parameters[1]).Value;
    }

    TTestEmulator* FEmulator = nullptr;
};

TEST_F(EmulatorDeviceTest, BuildsTwoChannelsOfADoubleAndAnIntegerParameterAndTheirColumns) {
    ASSERT_EQ(FEmulator->Channels.size(), 2u);
    EXPECT_EQ(FEmulator->Channels[0]->Name, "Channel 1");
    EXPECT_EQ(FEmulator->Channels[1]->Name, "Channel 2");
    for (const auto& channel : FEmulator->Channels) {
        ASSERT_EQ(channel->Parameters.size(), 2u);
        auto* d = dynamic_cast<TMeasuredDoubleParameter*>(channel->Parameters[0].get());
        auto* i = dynamic_cast<TMeasuredIntegerParameter*>(channel->Parameters[1].get());
        ASSERT_NE(d, nullptr);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(d->Name, "Parameter 1");
        EXPECT_EQ(d->Symbol, "P1");
        EXPECT_EQ(d->Description, "");
        EXPECT_EQ(d->Units, "*");
        EXPECT_EQ(d->Decimal, 1);
        EXPECT_EQ(i->Name, "Parameter 2");
        EXPECT_EQ(i->Symbol, "P2");
        EXPECT_EQ(i->Units, "*");
        EXPECT_EQ(channel->Owner(), FEmulator);
    }
    // The channels use the same parameter names, so only the GUIDs tell their parameters apart.
    EXPECT_NE(FEmulator->Channels[0]->Parameters[0]->GUID(), FEmulator->Channels[1]->Parameters[0]->GUID());
    ASSERT_TRUE(FEmulator->Store().Connected());
    TSQLiteStatement columns(FEmulator->Store().FDConnection(),
                             "SELECT count(*) FROM pragma_table_info('STATISTIC')");
    ASSERT_TRUE(columns.Step());
    // Four columns for the row itself, then for each of the two channels one of its own and two
    // for each of its two parameters: 4 + 2 * 5 = 14.
    EXPECT_EQ(columns.ColumnInt64(0), 4 + 2 * (1 + 2 * 2));
}

TEST_F(EmulatorDeviceTest, StartsWithZeroBaseValues) {
    // A new device is needed here because the fixture's emulator is already built and has its
    // channels.
    auto emulator = TDevice::Create<TDeviceEmulator>();
    EXPECT_EQ(emulator->FDoubleValues, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(emulator->FIntegerValues, (std::array<int64_t, 2>{0, 0}));
    EXPECT_TRUE(emulator->Channels.empty());
}

// Offsets from the base values at a given poll. The doubles swing by 10 and the integers by 25.
struct TSineCase {
    int32_t Poll;
    double DoubleOffset;
    int64_t IntegerOffset;
};
// GoogleTest finds this by argument lookup and prints the poll's number when a case fails.
void PrintTo(const TSineCase& c, std::ostream* os) { *os << "poll " << c.Poll; }

class EmulatorSineTest : public EmulatorDeviceTest, public ::testing::WithParamInterface<TSineCase> {};

TEST_P(EmulatorSineTest, ValuesFollowOneDegreePerPoll) {
    // Doubles 12.3 and 99.9, integers 7 and 99; twice for the case that polls the first again.
    FEmulator->Draws = {123, 999, 7, 99, 123, 999, 7, 99};
    // The draws are used in order. Those for doubles count tenths, so 123 becomes 12.3, while
    // those for integers are taken as they are.
    PollNumber(1);
    EXPECT_DOUBLE_EQ(FEmulator->FDoubleValues[0], 12.3);
    EXPECT_DOUBLE_EQ(FEmulator->FDoubleValues[1], 99.9);
    EXPECT_EQ(FEmulator->FIntegerValues[0], 7);
    EXPECT_EQ(FEmulator->FIntegerValues[1], 99);
    // The angle is the poll's number less one: poll 91 stands at 90 degrees, where the sine is 1
    // and the offsets are the full 10 and 25. For poll 1 this call draws again and uses up the
    // second four numbers.
    PollNumber(GetParam().Poll);
    // The sine of 180 or 360 degrees is not exactly 0 in floating point, hence the tolerance.
    EXPECT_NEAR(DoubleOf(0), 12.3 + GetParam().DoubleOffset, 1e-9);
    EXPECT_NEAR(DoubleOf(1), 99.9 + GetParam().DoubleOffset, 1e-9);
    EXPECT_EQ(IntegerOf(0), 7 + GetParam().IntegerOffset);
    EXPECT_EQ(IntegerOf(1), 99 + GetParam().IntegerOffset);
}

INSTANTIATE_TEST_SUITE_P(Polls, EmulatorSineTest,
                         ::testing::Values(TSineCase{1, 0, 0}, TSineCase{91, 10, 25}, TSineCase{181, 0, 0},
                                           TSineCase{271, -10, -25}, TSineCase{361, 0, 0},
                                           // 25 · sin 30° rounds to 12
                                           TSineCase{31, 5, 12}),
                         [](const auto& info) { return "Poll" + std::to_string(info.param.Poll); });

TEST_F(EmulatorDeviceTest, EveryStartOfPollingDrawsNewBaseValues) {
    FEmulator->Draws = {10, 20, 1, 2};
    PollNumber(1);
    PollNumber(2);
    // Poll 1 took all four numbers, and poll 2 kept the bases: the first is still 10 / 10 = 1.0.
    EXPECT_TRUE(FEmulator->Draws.empty());
    EXPECT_DOUBLE_EQ(FEmulator->FDoubleValues[0], 1.0);
    FEmulator->Draws = {500, 600, 50, 60};  // polling restarted: the counter is 1 again
    PollNumber(1);
    EXPECT_DOUBLE_EQ(DoubleOf(0), 50.0);
    EXPECT_DOUBLE_EQ(DoubleOf(1), 60.0);
    EXPECT_EQ(IntegerOf(0), 50);
    EXPECT_EQ(IntegerOf(1), 60);
}

TEST_F(EmulatorDeviceTest, RealDrawsStayInTheirRanges) {
    // Draws stays empty here, so the numbers come from the real generator. Each pass is a new
    // start and therefore a new set of bases.
    for (int start = 0; start < 50; ++start) {
        PollNumber(1);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_GE(FEmulator->FDoubleValues[k], 0.0);
            EXPECT_LE(FEmulator->FDoubleValues[k], 99.9);
            EXPECT_GE(FEmulator->FIntegerValues[k], 0);
            EXPECT_LE(FEmulator->FIntegerValues[k], 99);
        }
    }
}

TEST_F(EmulatorDeviceTest, AChangedStructureIsServedAsFarAsItFits) {
    FEmulator->Channels[1]->Parameters.clear();
    // After the swap the integer stands where the emulator put its double and the reverse, so
    // neither position holds the expected type.
    std::swap(FEmulator->Channels[0]->Parameters[0], FEmulator->Channels[0]->Parameters[1]);
    FEmulator->Draws = {1, 2, 3, 4};
    // The macro also catches a failed ASSERT inside PollNumber, which would otherwise not stop
    // this test.
    EXPECT_NO_FATAL_FAILURE(PollNumber(1));
    FEmulator->Channels.clear();
    EXPECT_NO_FATAL_FAILURE(PollNumber(2));
}

TEST_F(EmulatorDeviceTest, TypeAndAliasNameNoTerminal) {
    const TDeviceType type = FEmulator->DeviceType();
    EXPECT_EQ(type.Identifier.ToString(), "{A315CB1B-04CB-4AB6-A9D5-EE5946BCEA30}");
    EXPECT_TRUE(type.CommunicationTerminals.empty());
    EXPECT_TRUE(type.PIDs.empty());
    EXPECT_TRUE(type.MajorVersions.empty());
    EXPECT_FALSE(type.Discontinued);
    EXPECT_EQ(type.Platforms.Bits, 0x3F);
    EXPECT_FALSE(FEmulator->DeviceWithCommunicationTerminal());
    const auto aliases = FEmulator->DeviceAliases();
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].Category, 0);
    EXPECT_EQ(aliases[0].Name, "Device emulator");
    EXPECT_EQ(aliases[0].Description, "Virtual device whose parameter values change according to a sinusoidal law.");
    EXPECT_TRUE(aliases[0].Features.none());
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(FEmulator->DeviceAliases()[0].Name, "Эмулятор прибора");
}

// The emulator's unit registers no class; tests that load emulator files do.
void RegisterEmulatorClassForTests() {
    // Being static, the flag lasts for the whole process, so repeated runs of the test register
    // the class once.
    static std::once_flag once;
    std::call_once(once, [] { RegisterDeviceClass(MakeDeviceClass<TDeviceEmulator>("TDeviceEmulator")); });
}

TEST_F(EmulatorDeviceTest, ARegisteredEmulatorLoadsFromItsFileAndPollsThroughThePollCycle) {
    // LoadDevice can only create an emulator once its class is known, so this has to come first.
    RegisterEmulatorClassForTests();
    auto original = TDevice::Create<TDeviceEmulator>();
    original->Name = "Sine";
    original->PollPeriod = 1000;
    original->WriteStatistic = true;
    original->BuildDevice();
    TDevice::SaveDevice(*original);
    auto loaded = TDevice::LoadDevice(original->ConfigFile());
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(dynamic_cast<TDeviceEmulator*>(loaded.get()), nullptr);
    ASSERT_EQ(loaded->Parameters().size(), 4u);
    const TParameter* first = loaded->Parameters()[0];
    EXPECT_EQ(first->GUID(), original->Parameters()[0]->GUID());
    // From here on only the loaded device is left. The pointer in first stays valid because it
    // belongs to that one.
    original.reset();

    std::vector<int64_t> times;
    for (int poll = 1; poll <= 3; ++poll) {
        // One poll period passes before each poll, which gives every row a data time of its own.
        FClock.Advance(1000);
        loaded->PollDevice();
        EXPECT_FALSE(loaded->Error) << loaded->ErrorString;
        EXPECT_EQ(loaded->PollCounter, poll);
        ASSERT_TRUE(loaded->Store().TimeToWriteToDatabase());
        loaded->Store().WriteToDatabaseRealTime();
        times.push_back(loaded->DatabaseTimestamp());
    }
    EXPECT_EQ(StoredTimes(*loaded), times);
    const auto& base = dynamic_cast<TDeviceEmulator&>(*loaded).FDoubleValues;
    double stored = 0;
    ASSERT_TRUE(TryStrToFloat(*Cell(*loaded, times[0], first->MeasureFieldName()), stored));
    // At poll 1 the angle is 0 and nothing is added to the base. One degree later it would already
    // be off by about 0.17.
    EXPECT_NEAR(stored, base[0], 1e-9);  // the first poll stores the base value
}

}  // namespace
}  // namespace varno::test
