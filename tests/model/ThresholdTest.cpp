/*
 * Checks when a measured value violates a threshold, which changes reach the device's journal, and
 * how a threshold is worded, saved, loaded, copied and picked as the nearest limit. The fixture
 * hangs a double and an integer parameter on one channel of a test device. A poll sets the
 * parameter's value first and then calls Proceed, which updates the violated state and adds an
 * event to the device when that state changes. The wording and the saved numbers follow the active
 * language, so tests that compare them select it beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "model/ThresholdUnit.h"
#include "tests/model/ModelTestSupport.h"

namespace varno::test {
namespace {

// Builds one device with a channel and two parameters. googletest creates a new fixture object for
// each test, so thresholds and events do not carry over. The raw pointers are null until SetUp has
// run.
class ThresholdTest : public TModelTest {
protected:
    void SetUp() override {
        TModelTest::SetUp();
        FChannel = FDevice.AddChannel("Channel 1");
        FDouble = AddParameter<TMeasuredDoubleParameter>(FChannel, "Temperature");
        FInteger = AddParameter<TMeasuredIntegerParameter>(FChannel, "Count");
    }
    TDoubleThreshold* AddDouble(TThresholdDirection direction, double value,
                                TThresholdSignificance significance = TThresholdSignificance::Low) {
        // The parameter's list holds the threshold. The returned pointer stays good while that
        // entry exists, even if the list grows, because the object lives behind its own smart
        // pointer.
        FDouble->Thresholds.push_back(TDoubleThreshold::Create(FDouble));
        auto* t = static_cast<TDoubleThreshold*>(FDouble->Thresholds.back().get());
        t->Direction = direction;
        t->Value = value;
        t->Significance = significance;
        return t;
    }
    // One poll: errors dropped, the value set, the threshold judged.
    void Poll(TThreshold* threshold, double value) {
        // A NaN or a failed poll leaves the parameter in error, so each new poll starts by
        // clearing that.
        FDouble->DropErrors();
        FDouble->SetValue(value);
        threshold->Proceed();
    }
    std::string EventText() const {
        std::string text;
        // One letter per event in journal order, V for a violation and N for a return to normal,
        // so a whole run compares as one string.
        for (const auto& e : FDevice.Events) text += e.Violated ? "V" : "N";
        return text;
    }

    TTestDevice FDevice;
    TChannel* FChannel = nullptr;
    TMeasuredDoubleParameter* FDouble = nullptr;
    TMeasuredIntegerParameter* FInteger = nullptr;
};

TEST_F(ThresholdTest, NewThresholdDefaults) {
    auto t = TIntegerThreshold::Create(FInteger);
    auto* integer = static_cast<TIntegerThreshold*>(t.get());
    // The defaults describe a working threshold: active, Down and 0, a limit that a value of 0 or
    // less reaches.
    EXPECT_TRUE(integer->Active);
    EXPECT_EQ(integer->Significance, TThresholdSignificance::Low);
    EXPECT_EQ(integer->Direction, TThresholdDirection::Down);
    EXPECT_EQ(integer->Value, 0);
    EXPECT_FALSE(integer->Violated());
    EXPECT_FALSE(integer->GUID().IsEmpty());
    EXPECT_EQ(integer->Owner(), FInteger);
}

TEST_F(ThresholdTest, DescriptionsInEnglish) {
    UseEnglish();
    FDouble->Decimal = 1;
    FDouble->Units = "°C";
    auto* t = AddDouble(TThresholdDirection::Up, 25, TThresholdSignificance::High);
    // The number takes its decimals from the parameter, so 25 with Decimal 1 reads 25.0. The
    // exclamation marks grow with significance: one for Low, two for Medium, three for High.
    EXPECT_EQ(t->Description(), "Above 25.0 °C (High significance)");
    EXPECT_EQ(t->SummaryDescription(), "Above 25.0 °C (!!!)");
    EXPECT_EQ(t->SymbolicDescription(), "↑ 25.0 °C (!!!)");
    EXPECT_EQ(t->SMSDescription(), ">25.0!!!");
    EXPECT_EQ(t->CommanLineDescription(), "> 25.0 (!!!)");
    EXPECT_EQ(t->ChartLabel(), "↑ 25.0 (!!!)");
    // The trailing space is part of the expected name, so trimming it would fail here.
    EXPECT_EQ(t->OPCName(), "(0) Above 25.0 °C (High significance) ");
}

TEST_F(ThresholdTest, DescriptionsInRussianUseTheCommaSeparator) {
    UseRussian();
    FDouble->Decimal = 1;
    FDouble->Units = "°C";
    auto* t = AddDouble(TThresholdDirection::Up, 25, TThresholdSignificance::High);
    EXPECT_EQ(t->Description(), "Превышение 25,0 °C (Высокая значимость)");
    EXPECT_EQ(t->SummaryDescription(), "Превышение 25,0 °C (!!!)");
    EXPECT_EQ(t->SMSDescription(), ">25,0!!!");
    auto* down = AddDouble(TThresholdDirection::Down, -3.25, TThresholdSignificance::Medium);
    // Decimals are read when the text is built, not when the threshold is added, so this late
    // change still shows: -3.25 reads "-3,25" with both digits.
    FDouble->Decimal = 2;
    EXPECT_EQ(down->Description(), "Пренижение -3,25 °C (Средняя значимость)");
    EXPECT_EQ(down->ChartLabel(), "↓ -3,25 (!!)");
}

TEST_F(ThresholdTest, IntegerAndOwnerlessDescriptions) {
    UseEnglish();
    FInteger->Thresholds.push_back(TIntegerThreshold::Create(FInteger));
    auto* t = static_cast<TIntegerThreshold*>(FInteger->Thresholds.back().get());
    t->Value = 5;
    t->Significance = TThresholdSignificance::Medium;
    EXPECT_EQ(t->SMSDescription(), "<5!!");
    EXPECT_EQ(t->Description(), "Below 5 (Medium significance)");
    // The description above ends its number without a unit or an extra space; once units are set
    // they follow the number.
    FInteger->Units = "%";
    EXPECT_EQ(t->SymbolicDescription(), "↓ 5 % (!!)");

    // Without an owner there is no Decimal to read, and the number gets two places: 1.5 reads
    // 1.50. Index answers -1 instead of failing.
    TDoubleThreshold ownerless(nullptr);
    ownerless.Value = 1.5;
    EXPECT_EQ(ownerless.SMSDescription(), "<1.50!");
    EXPECT_EQ(ownerless.Index(), -1);
}

// One row of the violation table: X is judged against Limit in the given Direction. Name becomes
// part of the test name, so it must be unique and hold only letters, digits and underscores.
struct TViolationCase {
    const char* Name;
    TThresholdDirection Direction;
    double Limit;
    double X;
    bool Violates;
};

// googletest finds this function by argument-dependent lookup and shows the row's name instead of
// a dump of its bytes.
void PrintTo(const TViolationCase& c, std::ostream* os) {
    *os << c.Name;
}

class ThresholdViolationTest : public ::testing::TestWithParam<TViolationCase> {};

TEST_P(ThresholdViolationTest, EqualityCountsNaNNever) {
    const auto& c = GetParam();
    TDoubleThreshold d(nullptr);
    d.Direction = c.Direction;
    d.Value = c.Limit;
    EXPECT_EQ(d.IsViolates(c.X), c.Violates);
    // Converting NaN to int64_t is undefined behaviour, so NaN rows exercise the double class
    // only.
    if (!std::isnan(c.X)) {
        TIntegerThreshold i(nullptr);
        i.Direction = c.Direction;
        i.Value = static_cast<int64_t>(c.Limit);
        // A fractional X is skipped for integers: 29.99 would be cut to 29 and no longer be the
        // case the row describes.
        if (c.X == std::floor(c.X)) {
            EXPECT_EQ(i.IsViolates(static_cast<int64_t>(c.X)), c.Violates);
        }
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reaching the limit already counts, so 30 violates Up 30 and 10 violates Down 10. NaN compares
// false with every number and violates in neither direction. The lambda replaces the default
// numeric suffixes with the row names.
INSTANTIATE_TEST_SUITE_P(
    Table, ThresholdViolationTest,
    ::testing::Values(TViolationCase{"UpAtLimit", TThresholdDirection::Up, 30, 30, true},
                      TViolationCase{"UpAbove", TThresholdDirection::Up, 30, 31, true},
                      TViolationCase{"UpJustBelow", TThresholdDirection::Up, 30, 29.99, false},
                      TViolationCase{"DownAtLimit", TThresholdDirection::Down, 10, 10, true},
                      TViolationCase{"DownBelow", TThresholdDirection::Down, 10, 9, true},
                      TViolationCase{"DownAbove", TThresholdDirection::Down, 10, 11, false},
                      TViolationCase{"UpNaN", TThresholdDirection::Up, 30, kNaN, false},
                      TViolationCase{"DownNaN", TThresholdDirection::Down, 10, kNaN, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ThresholdTest, JournalsAtTheTransitionsOnly) {
    auto* t = AddDouble(TThresholdDirection::Up, 30);
    // 31 crosses the limit (V), 32 stays above it and adds nothing, 25 returns to normal (N) and
    // 33 crosses again (V): three events from four polls.
    for (double v : {31.0, 32.0, 25.0, 33.0}) Poll(t, v);
    EXPECT_EQ(EventText(), "VNV");
    ASSERT_EQ(FDevice.Events.size(), 3u);
    EXPECT_EQ(FDevice.Events[0].Parameter, FDouble);
    EXPECT_EQ(FDevice.Events[0].Threshold, t);
    EXPECT_TRUE(t->Violated());
}

TEST_F(ThresholdTest, ErrorBetweenViolatingPollsKeepsTheViolation) {
    auto* t = AddDouble(TThresholdDirection::Up, 30);
    Poll(t, 31);
    // This is a poll that ends in an error instead of a value. It does not count as a return to
    // normal, so the later 35 continues the same violation and no second V is written.
    FDouble->DropErrors();
    FDouble->SetError("sensor");
    t->Proceed();
    EXPECT_TRUE(t->Violated());
    Poll(t, 35);
    EXPECT_EQ(EventText(), "V");
}

TEST_F(ThresholdTest, NaNPutsTheParameterInErrorAndLeavesTheState) {
    auto* t = AddDouble(TThresholdDirection::Up, 30);
    Poll(t, 31);
    // The NaN goes through the ordinary SetValue, which puts the parameter in error. The threshold
    // then behaves as after a sensor error: it keeps its state and writes no event.
    Poll(t, kNaN);
    EXPECT_TRUE(FDouble->Error);
    EXPECT_TRUE(t->Violated());
    EXPECT_EQ(EventText(), "V");
}

TEST_F(ThresholdTest, SwitchedOffThresholdNormalizesAtTheNextPoll) {
    auto* t = AddDouble(TThresholdDirection::Up, 30);
    Poll(t, 31);
    t->Active = false;
    // 40 is above the limit, yet a switched-off threshold is judged as normal, which writes the N.
    // At 50 it is normal already, so nothing is added.
    Poll(t, 40);
    EXPECT_FALSE(t->Violated());
    Poll(t, 50);
    EXPECT_EQ(EventText(), "VN");
}

TEST_F(ThresholdTest, InactiveParameterIsNotJudged) {
    auto* t = AddDouble(TThresholdDirection::Up, 30);
    // Switching off the device is enough to make its parameter inactive. The threshold itself
    // stays active, but 31 against a limit of 30 is not judged.
    FDevice.Active = false;
    Poll(t, 31);
    EXPECT_FALSE(t->Violated());
    EXPECT_TRUE(FDevice.Events.empty());
}

TEST_F(ThresholdTest, SaveAndLoadRoundTrip) {
    // Russian sets the comma as decimal separator, so 12.5 is stored as "12,5" and has to be read
    // back from that form.
    UseRussian();
    auto* t = AddDouble(TThresholdDirection::Up, 12.5, TThresholdSignificance::Medium);
    t->Active = false;
    TMemIniFile ini;
    t->SaveThreshold(ini, "S");
    EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"GUID", "Active", "Significance", "Direction", "Value"}));
    EXPECT_EQ(ini.ReadString("S", "Value", ""), "12,5");
    // Enums are stored as numbers, 1 for Medium and 1 for Up, so renumbering either enum would
    // change the meaning of saved files.
    EXPECT_EQ(ini.ReadString("S", "Significance", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "Direction", ""), "1");
    TDoubleThreshold copy(FDouble);
    copy.LoadThreshold(ini, "S");
    // Loading takes over the stored GUID, whereas Assign leaves the target its own.
    EXPECT_EQ(copy.GUID(), t->GUID());
    EXPECT_FALSE(copy.Active);
    EXPECT_EQ(copy.Significance, TThresholdSignificance::Medium);
    EXPECT_EQ(copy.Direction, TThresholdDirection::Up);
    EXPECT_DOUBLE_EQ(copy.Value, 12.5);
}

TEST_F(ThresholdTest, LoadingKeepsDefaultsForMissingOrBadKeys) {
    TMemIniFile ini;
    // Each key falls back by itself. A has only a value, B has numbers outside both enums and a
    // value that is not a number, C has one bad key beside two good ones, and D has an empty GUID.
    // In C the unreadable Significance stays Low while Direction and Value still load.
    ini.SetText("[A]\nValue=7.25\n[B]\nSignificance=7\nDirection=-1\nValue=abc\n[C]\nSignificance=x\nDirection=1\n"
                "Value=1,5\n[D]\nGUID=\n");
    TDoubleThreshold a(FDouble);
    const TGUID guid = a.GUID();
    a.LoadThreshold(ini, "A");
    EXPECT_EQ(a.GUID(), guid);
    EXPECT_TRUE(a.Active);
    EXPECT_EQ(a.Significance, TThresholdSignificance::Low);
    EXPECT_EQ(a.Direction, TThresholdDirection::Down);
    EXPECT_DOUBLE_EQ(a.Value, 7.25);

    TDoubleThreshold b(FDouble);
    b.LoadThreshold(ini, "B");
    EXPECT_EQ(b.Significance, TThresholdSignificance::Low);
    EXPECT_EQ(b.Direction, TThresholdDirection::Down);
    EXPECT_DOUBLE_EQ(b.Value, 0);

    TDoubleThreshold c(FDouble);
    c.LoadThreshold(ini, "C");
    EXPECT_EQ(c.Significance, TThresholdSignificance::Low);
    EXPECT_EQ(c.Direction, TThresholdDirection::Up);
    // The comma form loads here and the point form loaded in A, so both separators are accepted
    // under the same language setting.
    EXPECT_DOUBLE_EQ(c.Value, 1.5);

    TIntegerThreshold d(FInteger);
    const TGUID dGuid = d.GUID();
    d.LoadThreshold(ini, "D");
    EXPECT_EQ(d.GUID(), dGuid);
}

TEST_F(ThresholdTest, MalformedGUIDRaisesAConversionError) {
    TMemIniFile ini;
    ini.SetText("[T]\nGUID={12345}\n");
    TIntegerThreshold t(FInteger);
    // A GUID that is present but malformed is not replaced by a default, unlike the empty one in
    // the test above.
    EXPECT_THROW(t.LoadThreshold(ini, "T"), EConvertError);
}

TEST_F(ThresholdTest, AssignCopiesSettingsOfTheSameClassOnly) {
    auto* source = AddDouble(TThresholdDirection::Up, 3.5, TThresholdSignificance::High);
    source->Active = false;
    TDoubleThreshold copy(FDouble);
    copy.Assign(*source);
    EXPECT_NE(copy.GUID(), source->GUID());
    EXPECT_FALSE(copy.Active);
    EXPECT_EQ(copy.Significance, TThresholdSignificance::High);
    EXPECT_EQ(copy.Direction, TThresholdDirection::Up);
    EXPECT_DOUBLE_EQ(copy.Value, 3.5);
    // Between classes the common settings are copied but the value is not: the integer threshold
    // becomes Up and keeps 0 instead of taking 3.5 cut to 3.
    TIntegerThreshold integer(FInteger);
    integer.Assign(*source);
    EXPECT_EQ(integer.Direction, TThresholdDirection::Up);
    EXPECT_EQ(integer.Value, 0);
}

TEST_F(ThresholdTest, LimitingThresholdPicksTheFirstReached) {
    using D = TThresholdDirection;
    using S = TThresholdSignificance;
    EXPECT_EQ(FDouble->GetLimitingThreshold(D::Up, S::High), nullptr);
    // A candidate must be active and match both direction and significance, which rules out the
    // 10, the 5 and the Down threshold. A rising value meets the lowest Up limit first, so 25
    // beats 30, and of two equal limits the earlier in the list wins.
    AddDouble(D::Up, 30, S::High);
    auto* first25 = AddDouble(D::Up, 25, S::High);
    AddDouble(D::Up, 25, S::High);
    AddDouble(D::Up, 10, S::High)->Active = false;
    AddDouble(D::Up, 5, S::Low);
    AddDouble(D::Down, 1, S::High);
    EXPECT_EQ(FDouble->GetLimitingThreshold(D::Up, S::High), first25);

    auto addInt = [&](D direction, int64_t value) {
        FInteger->Thresholds.push_back(TIntegerThreshold::Create(FInteger));
        auto* t = static_cast<TIntegerThreshold*>(FInteger->Thresholds.back().get());
        t->Direction = direction;
        t->Value = value;
        return t;
    };
    // A falling value meets the highest Down limit first, so 7 beats -5, and the earlier 7 wins
    // the tie. New thresholds are Low by default, which is why the query asks for Low.
    addInt(D::Down, -5);
    auto* highest = addInt(D::Down, 7);
    addInt(D::Down, 7);
    EXPECT_EQ(FInteger->GetLimitingThreshold(D::Down, S::Low), highest);
    EXPECT_EQ(FInteger->GetLimitingThreshold(D::Up, S::Low), nullptr);
}

}  // namespace
}  // namespace varno::test
