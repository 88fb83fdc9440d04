/*
 * Checks a device that computes its parameters from formulas over another device's parameters,
 * with an emulator as the source. The fixture builds the emulator at once but leaves the
 * calculator unbuilt, so a test first hangs its formulas under FOut and then calls BuildDevice,
 * which gives them their columns. Polls are played at chosen times, source before calculator, and
 * the results are read back as text from the statistics tables. Other tests cover class
 * registration, the texts stored for failed formulas and a round trip through the device file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IniFilesUnit.h"
#include "tests/calc/CalcTestSupport.h"

namespace varno::test {
namespace {

class CalculatorDeviceTest : public TCalcTest {
protected:
    void SetUp() override {
        TCalcTest::SetUp();
        FEmulator = AddDevice<TTestEmulator>("Emulator");
        FEmulator->BuildDevice();
        FEmulator->WriteStatistic = true;
        FCalculator = AddDevice<TTestCalculator>("Calculator");
        FOut = AddChannel(*FCalculator, "Out");
        FCalculator->WriteStatistic = true;
    }

    // Index 0 is the channel's double parameter and index 1 its integer. The emulator keeps
    // ownership of the result.
    TParameter* Source(size_t channel, size_t index) const {
        return FEmulator->Channels[channel]->Parameters[index].get();
    }

    TTestEmulator* FEmulator = nullptr;
    TTestCalculator* FCalculator = nullptr;
    TChannel* FOut = nullptr;
};

TEST_F(CalculatorDeviceTest, TypeAliasAndRegistration) {
    const TDeviceType type = FCalculator->DeviceType();
    EXPECT_EQ(type.Identifier.ToString(), "{9D4FABDF-0D76-492E-B440-5B17D2D97F8D}");
    EXPECT_TRUE(type.CommunicationTerminals.empty());
    EXPECT_TRUE(type.PIDs.empty());
    EXPECT_FALSE(type.Discontinued);
    EXPECT_EQ(type.Platforms.Bits, 0x3F);
    const auto aliases = FCalculator->DeviceAliases();
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].Category, 0);
    EXPECT_EQ(aliases[0].Name, "Calculation device");
    EXPECT_EQ(aliases[0].Description,
              "Virtual device for calculated parameters that processing data from other devices.");
    // DeviceAliases answers in the language set at the time of the call, so the English texts had
    // to be fetched before this switch.
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(FCalculator->DeviceAliases()[0].Name, "Точка пересчёта");

    // Nothing in this test registers the class, so the lookup succeeds only if that happened
    // earlier.
    TDeviceClass kind = FindDeviceClass(type.Identifier);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->ClassName, "TDeviceCalculator");
    EXPECT_NE(dynamic_cast<TDeviceCalculator*>(kind->Create().get()), nullptr);
}

TEST_F(CalculatorDeviceTest, WithoutParametersEveryPollSucceedsAndStoresARow) {
    // FOut is no longer part of the device after this.
    FCalculator->Channels.clear();
    FCalculator->BuildDevice();
    ASSERT_TRUE(FCalculator->Store().Connected());
    for (int64_t t = 1000; t <= 3000; t += 1000) {
        PlayPoll(*FCalculator, t);
        EXPECT_FALSE(FCalculator->Error);
    }
    EXPECT_EQ(StoredTimes(*FCalculator), (std::vector<int64_t>{1000, 2000, 3000}));
}

TEST_F(CalculatorDeviceTest, StoresTwiceTheSourcesStoredValueAtEveryDataTime) {
    // Six decimals on both sides, so that the stored source and the stored result compare.
    dynamic_cast<TMeasuredDoubleParameter&>(*Source(0, 0)).Decimal = 6;
    auto* doubled = AddCalculated(FOut, "Doubled", {Source(0, 0)}, "X0*2", 6);
    auto* integer = AddCalculated(FOut, "Integer", {Source(1, 1)}, "X0*2", 0);
    FCalculator->BuildDevice();
    std::vector<int64_t> times;
    for (int poll = 1; poll <= 6; ++poll) {
        const int64_t t = 1'700'000'000'000 + poll * 1000;
        times.push_back(t);
        // The source goes first, so that the formulas work on its values for t. The other way
        // round they would run before the source had reached t.
        PlayPoll(*FEmulator, t);
        PlayPoll(*FCalculator, t);
        EXPECT_FALSE(doubled->Error) << doubled->ErrorString;
    }
    ASSERT_EQ(StoredTimes(*FEmulator), times);
    ASSERT_EQ(StoredTimes(*FCalculator), times);
    for (int64_t t : times) {
        double source = 0;
        double result = 0;
        ASSERT_TRUE(TryStrToFloat(*Cell(*FEmulator, t, Source(0, 0)->MeasureFieldName()), source));
        ASSERT_TRUE(TryStrToFloat(*Cell(*FCalculator, t, doubled->MeasureFieldName()), result));
        // Rounding to six decimals is off by at most 0.5e-6. Doubling the source makes that 1e-6
        // and the result's own rounding adds 0.5e-6, so 1.5e-6 in all stays within the tolerance.
        EXPECT_NEAR(result, source * 2, 2.5e-6) << t;
        EXPECT_EQ(*Cell(*FCalculator, t, doubled->CommentFieldName()), "NULL");
        // The integer is stored as an integer; twice it is stored as a real.
        const std::string integerSource = *Cell(*FEmulator, t, Source(1, 1)->MeasureFieldName());
        EXPECT_EQ(*Cell(*FCalculator, t, integer->MeasureFieldName()), Format("%d.0", std::stoll(integerSource) * 2));
    }
}

TEST_F(CalculatorDeviceTest, FailuresStoreTheirTextAsCommentAndNoValue) {
    // It has no owner and so belongs to no device, which is why X0 cannot be found.
    TMeasuredDoubleParameter stray(nullptr);
    auto* unknown = AddCalculated(FOut, "Unknown", {&stray}, "X0 + 1");
    auto* stopped = AddCalculated(FOut, "Stopped", {Source(0, 0)}, "X0 + 1");
    auto* division = AddCalculated(FOut, "Division", {}, "1 / 0");
    auto* fine = AddCalculated(FOut, "Fine", {}, "6 * 7", 0);
    FCalculator->BuildDevice();
    FEmulator->ExchangeUp = false;  // the source device is not polled
    PlayPoll(*FCalculator, 5000);
    // A failing formula is reported on its own parameter only: the device stays without error and
    // Fine is still calculated in the same poll.
    EXPECT_FALSE(FCalculator->Error);
    struct TExpected {
        TParameter* Parameter;
        const char* Measure;
        const char* Comment;
    };
    // Cells read back as SQL literals: a text keeps its quotes, and a bare NULL means that nothing
    // is stored.
    for (const TExpected& e : {TExpected{unknown, "NULL", "'Variable not found!'"},
                               TExpected{stopped, "NULL", "'Variable is not polling!'"},
                               TExpected{division, "NULL", "'Calculation error!'"},
                               TExpected{fine, "42.0", "NULL"}}) {
        EXPECT_EQ(*Cell(*FCalculator, 5000, e.Parameter->MeasureFieldName()), e.Measure) << e.Parameter->Name;
        EXPECT_EQ(*Cell(*FCalculator, 5000, e.Parameter->CommentFieldName()), e.Comment) << e.Parameter->Name;
    }
}

TEST_F(CalculatorDeviceTest, AParameterAddedLaterGetsItsColumns) {
    FCalculator->BuildDevice();
    auto* later = AddCalculated(FOut, "Later", {}, "2 + 2", 0);
    // BuildDevice made columns for the parameters present at that time, so this one has to add its
    // own before a poll stores a row.
    later->AddColumns();
    PlayPoll(*FCalculator, 7000);
    EXPECT_EQ(*Cell(*FCalculator, 7000, later->MeasureFieldName()), "4.0");
}

TEST_F(CalculatorDeviceTest, TheDeviceFileRecreatesTheCalculatorWithItsFormulas) {
    auto* calculated = AddCalculated(FOut, "Sum", {Source(0, 0), Source(1, 0)}, "X0 + X1", 2);
    calculated->Units = "*";
    FCalculator->PollPeriod = 5000;
    TDevice::SaveDevice(*FCalculator);
    auto loaded = TDevice::LoadDevice(FCalculator->ConfigFile());
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(dynamic_cast<TDeviceCalculator*>(loaded.get()), nullptr);
    EXPECT_EQ(loaded->GUID, FCalculator->GUID);
    EXPECT_EQ(loaded->PollPeriod, 5000);
    ASSERT_EQ(loaded->CalculatedParameters().size(), 1u);
    auto* copy = dynamic_cast<TCalculatedDoubleParameter*>(loaded->CalculatedParameters()[0]);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GUID(), calculated->GUID());
    EXPECT_EQ(copy->Formula, "X0 + X1");
    EXPECT_EQ(copy->Variables, calculated->Variables);
    EXPECT_EQ(copy->Units, "*");
    EXPECT_EQ(copy->Decimal, 2);
    // Loading alone has prepared X0 and X1, as the copy is neither built nor polled here.
    EXPECT_EQ(copy->PreparedVariables.size(), 2u);
}

}  // namespace
}  // namespace varno::test
