/*
 * Checks how values read from an instrument's memory become numbers, and how the parameter objects
 * holding them behave. Table-driven tests feed raw bytes through the decoder and then through
 * shift and mask, while the fixture builds one driver device and one user device, each with a
 * single channel, and hangs parameters on them. The parameter tests then cover polynomials, error
 * marking, captions, saving and loading through an in-memory ini file, class lookup and
 * thresholds. The two devices matter because the same parameter class answers differently
 * depending on its owner.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "core/IniFilesUnit.h"
#include "model/ParameterTypeUnit.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {
namespace {

// --- Decoding memory bytes -------------------------------------------------------------------

struct TIntegerCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Unsigned;
    // Takes effect modulo 64, so the case with 68 shifts by 4 and turns 0x10 into 1.
    uint8_t RightShift;
    // Applied after the shift, so its bits are counted from the already shifted value.
    uint64_t Mask;
    std::optional<int64_t> Expected;  // none: the size is refused
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const TIntegerCase& c, std::ostream* os) { *os << c.Name; }

class IntegerDecoding : public testing::TestWithParam<TIntegerCase> {};

// Runs the two steps in the order a reader of memory needs them: the byte count and sign give a
// 64-bit value first, then shift and mask cut the wanted bits out of it.
TEST_P(IntegerDecoding, SizeSignShiftAndMaskGiveTheStoredValue) {
    const auto& c = GetParam();
    const auto raw = DecodeLittleEndianInteger(c.Bytes, c.Unsigned);
    // A refused size yields no value at all, so such a case has to end before the dereference
    // below.
    if (!c.Expected) {
        EXPECT_FALSE(raw.has_value());
        return;
    }
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(ShiftAndMaskInteger(*raw, c.RightShift, c.Mask), *c.Expected);
}

// With all 64 bits set the mask changes nothing, which leaves size, sign and shift to be tested on
// their own.
constexpr uint64_t kAll = ~uint64_t{0};

// Two rows worth tracing: F0 FF signed is -16, held as 0xFFFFFFFFFFFFFFF0, and a logical shift by
// 4 brings in zeros to give 0x0FFFFFFFFFFFFFFF. AB CD unsigned is 0xCDAB, shifted by 8 it is 0xCD,
// and the mask 0x0F leaves 0x0D.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerDecoding,
    testing::Values(
        TIntegerCase{"OneByteSigned", {0x80}, false, 0, kAll, -128},
        TIntegerCase{"OneByteUnsigned", {0x80}, true, 0, kAll, 128},
        TIntegerCase{"TwoBytesUnsignedFFFF", {0xFF, 0xFF}, true, 0, kAll, 65535},
        TIntegerCase{"TwoBytesSignedFFFF", {0xFF, 0xFF}, false, 0, kAll, -1},
        TIntegerCase{"TwoBytesLittleEndian", {0x34, 0x12}, false, 0, kAll, 0x1234},
        TIntegerCase{"FourBytesSigned", {0xFE, 0xFF, 0xFF, 0xFF}, false, 0, kAll, -2},
        TIntegerCase{"FourBytesUnsigned", {0xFE, 0xFF, 0xFF, 0xFF}, true, 0, kAll, 0xFFFFFFFE},
        TIntegerCase{"EightBytesAsTheyAre", {1, 2, 3, 4, 5, 6, 7, 0x80}, true, 0, kAll,
                     static_cast<int64_t>(0x8007060504030201ULL)},
        TIntegerCase{"ShiftIsLogicalOnTheSignExtendedValue", {0xF0, 0xFF}, false, 4, kAll,
                     0x0FFFFFFFFFFFFFFF},
        TIntegerCase{"ShiftThenMask", {0xF0, 0xFF}, false, 4, 0xFFFF, 65535},
        TIntegerCase{"ShiftCountsModulo64", {0x10, 0x00}, true, 68, kAll, 1},
        TIntegerCase{"MaskPicksBits", {0xAB, 0xCD}, true, 8, 0x0F, 0x0D},
        TIntegerCase{"ThreeBytesRefused", {1, 2, 3}, false, 0, kAll, std::nullopt},
        TIntegerCase{"NoBytesRefused", {}, false, 0, kAll, std::nullopt}),
    [](const testing::TestParamInfo<TIntegerCase>& info) { return std::string(info.param.Name); });

// Four bytes are read as a single and eight as a double: 0x41C80000 and 0x4039000000000000 both
// mean 25. Other sizes such as two bytes give no value, whereas a NaN pattern is decoded and
// passed on. It is checked with isnan because NaN never equals itself.
TEST(DoubleDecoding, SingleAndDoubleLittleEndian) {
    EXPECT_EQ(DecodeLittleEndianDouble(std::vector<uint8_t>{0x00, 0x00, 0xC8, 0x41}), 25.0);
    EXPECT_EQ(DecodeLittleEndianDouble(std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x39, 0x40}), 25.0);
    EXPECT_FALSE(DecodeLittleEndianDouble(std::vector<uint8_t>{0x00, 0x00}).has_value());
    const auto nan = DecodeLittleEndianDouble(std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x7F});
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// --- Parameters ------------------------------------------------------------------------------

class VarnoParameterTest : public TVarnoTest {
protected:
    void SetUp() override {
        TVarnoTest::SetUp();
        Driver = TDevice::Create<TTestVarnoDevice>();
        Driver->Channels.push_back(std::make_unique<TChannel>(Driver.get()));
        DriverChannel = Driver->Channels.back().get();
        User = TDevice::Create<TDeviceVarnoProtocol>();
        User->Channels.push_back(std::make_unique<TChannel>(User.get()));
        UserChannel = User->Channels.back().get();
    }
    // The returned pointer is borrowed from the channel. It stays valid when later calls grow the
    // vector, since only the owning pointers move and not the parameters.
    template <typename T>
    T* Add(TChannel* channel) {
        channel->Parameters.push_back(std::make_unique<T>(channel));
        return static_cast<T*>(channel->Parameters.back().get());
    }

    std::unique_ptr<TTestVarnoDevice> Driver;
    std::unique_ptr<TDeviceVarnoProtocol> User;
    // Both channel pointers are borrowed from the devices above and live only as long as those do.
    TChannel* DriverChannel = nullptr;
    TChannel* UserChannel = nullptr;
};

// The default coefficients {0, 1} mean 0 + 1*x, so an untouched parameter shows its raw value
// unchanged.
TEST_F(VarnoParameterTest, NewParametersStartEmptyWithIdentityPolynomialAndFullMask) {
    auto* d = Add<TVarnoDoubleParameter>(DriverChannel);
    auto* i = Add<TVarnoIntegerParameter>(DriverChannel);
    EXPECT_FALSE(d->Fluid);
    EXPECT_EQ(d->Memory, 0);
    EXPECT_EQ(d->Address, 0);
    EXPECT_EQ(d->Size, 0);
    EXPECT_FALSE(d->StatisticAvailable);
    EXPECT_FALSE(d->Initialized);
    EXPECT_EQ(d->Decimal, 0);
    EXPECT_EQ(d->PolynomialCoefficients, (std::vector<double>{0, 1}));
    EXPECT_EQ(i->PolynomialCoefficients, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(i->Mask, ~uint64_t{0});
    EXPECT_FALSE(i->Unsigned);
    EXPECT_EQ(i->RightShift, 0);

    // Besides storing its four arguments, the call is what turns Initialized on.
    d->InitializeParameter('R', 12, 4, true);
    EXPECT_EQ(d->Memory, 'R');
    EXPECT_EQ(d->Address, 12);
    EXPECT_EQ(d->Size, 4);
    EXPECT_TRUE(d->StatisticAvailable);
    EXPECT_TRUE(d->Initialized);
}

TEST_F(VarnoParameterTest, FixedAndDeletableDependOnTheOwningDevice) {
    auto* driverParameter = Add<TVarnoDoubleParameter>(DriverChannel);
    EXPECT_TRUE(driverParameter->Fixed());
    EXPECT_FALSE(driverParameter->Deletable());
    EXPECT_FALSE(driverParameter->GetFluid());
    // Fluidity can be switched on for a driver's parameter, yet that does not make it any less
    // fixed.
    driverParameter->SetFluidity(true);
    EXPECT_TRUE(driverParameter->GetFluid());
    EXPECT_TRUE(driverParameter->Fixed());

    auto* userParameter = Add<TVarnoIntegerParameter>(UserChannel);
    EXPECT_FALSE(userParameter->Fixed());
    EXPECT_TRUE(userParameter->Deletable());
    // A parameter of the user's device reports itself as fluid without any SetFluidity call.
    EXPECT_TRUE(userParameter->GetFluid());
}

TEST_F(VarnoParameterTest, DoublePolynomialAppliesToTheRawValueOnly) {
    auto* p = Add<TVarnoDoubleParameter>(DriverChannel);
    p->PolynomialCoefficients = {1, 2, 0.5};
    p->Decimal = 1;
    p->SetValue(2);
    // Coefficients run from the constant term upwards: 1 + 2*2 + 0.5*4 = 7.
    EXPECT_DOUBLE_EQ(p->Value(), 7.0);
    EXPECT_DOUBLE_EQ(p->RawValue(), 2.0);
    EXPECT_EQ(p->InvariantValueString(), "7.0");
    // The database text is made from the number passed in, formatted with Decimal digits but
    // without the polynomial, so 2 becomes "2.0" and not "7.0".
    const auto field = p->MeasureFieldData(2);
    EXPECT_EQ(field.first, p->MeasureFieldName());
    EXPECT_EQ(field.second, "2.0");

    // A lone constant term ignores the raw value altogether.
    p->PolynomialCoefficients = {3.5};
    EXPECT_DOUBLE_EQ(p->Value(), 3.5);
}

// A value that is not finite has no number to store, so the field text becomes NULL. SetValue
// still keeps the raw infinity while raising the error, which lets a reader see what arrived.
TEST_F(VarnoParameterTest, NotFiniteDoubleMarksTheParameterAndStoresNull) {
    UseEnglish();
    auto* p = Add<TVarnoDoubleParameter>(DriverChannel);
    EXPECT_EQ(p->MeasureFieldData(std::numeric_limits<double>::quiet_NaN()).second, "NULL");
    EXPECT_EQ(p->MeasureFieldData(-std::numeric_limits<double>::infinity()).second, "NULL");
    p->SetValue(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(p->Error);
    EXPECT_EQ(p->ErrorString, "The value is not a valid floating point value!");
    EXPECT_TRUE(std::isinf(p->RawValue()));
}

TEST_F(VarnoParameterTest, IntegerPolynomialKeepsEveryDigitOfWideValues) {
    auto* p = Add<TVarnoIntegerParameter>(DriverChannel);
    // Beyond 2^24 a single-precision power would drop the low bits.
    p->SetValue(16777217);
    EXPECT_EQ(p->Value(), 16777217);
    p->SetValue(0x7FFFFFFFFFFF);
    EXPECT_EQ(p->Value(), 0x7FFFFFFFFFFF);
    p->PolynomialCoefficients = {-3, 2, 1};
    // The squared term alone is 15241578750190521, so the sum 15241578997104096 needs 64-bit
    // integer arithmetic all the way through.
    p->SetValue(123456789);
    EXPECT_EQ(p->Value(), -3 + 2 * 123456789LL + 123456789LL * 123456789LL);
    p->PolynomialCoefficients = {5};
    p->SetValue(99);
    EXPECT_EQ(p->Value(), 5);
    EXPECT_EQ(p->MeasureFieldData(-42).second, "-42");
    // Squaring the largest int64 cannot fit, and the result must be clamped instead of wrapping
    // round to some other number.
    p->PolynomialCoefficients = {0, 0, 1};
    p->SetValue(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(p->Value(), std::numeric_limits<int64_t>::max()) << "an overflow stops at the limit";
}

// The comma appears only when there is text on both sides of it; with the name and symbol cleared,
// the units stand alone.
TEST_F(VarnoParameterTest, NamesCarryTheUnits) {
    auto* p = Add<TVarnoDoubleParameter>(DriverChannel);
    p->Name = "T";
    p->Symbol = "T";
    EXPECT_EQ(p->FullName(), "T");
    p->Units = "°C";
    EXPECT_EQ(p->FullName(), "T, °C");
    EXPECT_EQ(p->ShortName(), "T, °C");
    p->Name.clear();
    p->Symbol.clear();
    EXPECT_EQ(p->ShortName(), "°C");
    EXPECT_EQ(p->FullName(), "°C");
}

// The factory returns a borrowed pointer to the parameter it has just appended, so the channel's
// order follows the order of the calls.
TEST_F(VarnoParameterTest, CreateParameterAppendsAParameterOfTheKind) {
    auto* t = TVarnoDoubleParameter::CreateParameter(DriverChannel, TDoubleParameterType::dptTemperatureCelsiusOne);
    auto* b = TVarnoIntegerParameter::CreateParameter(DriverChannel, TIntegerParameterType::iptBatteryPercent);
    ASSERT_EQ(DriverChannel->Parameters.size(), 2u);
    EXPECT_EQ(DriverChannel->Parameters[0].get(), t);
    EXPECT_EQ(DriverChannel->Parameters[1].get(), b);
    EXPECT_EQ(t->Decimal, 1);
    EXPECT_EQ(t->Units, "°C");
    EXPECT_EQ(b->Units, "%");
    EXPECT_EQ(b->Symbol, "B");
}

TEST_F(VarnoParameterTest, SettingsRoundTripThroughTheirSection) {
    auto* d = Add<TVarnoDoubleParameter>(UserChannel);
    d->Name = "Давление";
    d->Units = "мм.рт.ст.";
    d->InitializeParameter('I', 0x1802, 8, true);
    d->SetFluidity(true);
    d->Decimal = 3;
    d->PolynomialCoefficients = {0.25, -1.5, 1e-3};
    auto* i = Add<TVarnoIntegerParameter>(UserChannel);
    i->InitializeParameter('F', 7, 2, false);
    i->Unsigned = true;
    i->RightShift = 4;
    // The top bit is set on purpose: the mask must be saved as unsigned decimal, 2^64 - 16,
    // because a signed form would read -16.
    i->Mask = 0xFFFFFFFFFFFFFFF0ULL;
    // The constant lies outside the 32-bit range, so any narrowing on the way to the file or back
    // would show.
    i->PolynomialCoefficients = {-9000000000LL, 3};

    TMemIniFile ini;
    d->SaveParameter(ini, "D");
    i->SaveParameter(ini, "I");
    EXPECT_EQ(ini.ReadString("D", "Memory", ""), "I");
    EXPECT_EQ(ini.ReadString("I", "Mask", ""), "18446744073709551600");

    // Loading into fresh objects proves that the values come from the sections and are not left
    // over from the saved parameters.
    auto* d2 = Add<TVarnoDoubleParameter>(UserChannel);
    auto* i2 = Add<TVarnoIntegerParameter>(UserChannel);
    d2->LoadParameter(ini, "D");
    i2->LoadParameter(ini, "I");
    EXPECT_EQ(d2->Name, d->Name);
    EXPECT_EQ(d2->Units, d->Units);
    EXPECT_EQ(d2->Memory, 'I');
    EXPECT_EQ(d2->Address, 0x1802);
    EXPECT_EQ(d2->Size, 8);
    EXPECT_TRUE(d2->StatisticAvailable);
    EXPECT_TRUE(d2->Initialized);
    EXPECT_TRUE(d2->Fluid);
    EXPECT_EQ(d2->Decimal, 3);
    EXPECT_EQ(d2->PolynomialCoefficients, d->PolynomialCoefficients);
    EXPECT_EQ(i2->Memory, 'F');
    EXPECT_TRUE(i2->Unsigned);
    EXPECT_EQ(i2->RightShift, 4);
    EXPECT_EQ(i2->Mask, i->Mask);
    EXPECT_EQ(i2->PolynomialCoefficients, i->PolynomialCoefficients);

    auto* copy = Add<TVarnoIntegerParameter>(UserChannel);
    copy->Assign(*i);
    EXPECT_EQ(copy->Memory, 'F');
    EXPECT_EQ(copy->Address, 7);
    EXPECT_TRUE(copy->Unsigned);
    EXPECT_EQ(copy->Mask, i->Mask);
    EXPECT_EQ(copy->PolynomialCoefficients, i->PolynomialCoefficients);
}

TEST_F(VarnoParameterTest, MemoryLetterIsOneCharacterAndAComputedValueHasNone) {
    for (char area : {'R', 'I', 'F'}) {
        auto* p = Add<TVarnoIntegerParameter>(UserChannel);
        p->Memory = area;
        // A new ini file for each letter keeps the previous round from supplying the answer.
        TMemIniFile ini;
        p->SaveParameter(ini, "P");
        // The default "?" tells a missing key apart from one that is present.
        EXPECT_EQ(ini.ReadString("P", "Memory", "?"), std::string(1, area));
        auto* back = Add<TVarnoIntegerParameter>(UserChannel);
        back->LoadParameter(ini, "P");
        EXPECT_EQ(back->Memory, area);
    }
    auto* computed = Add<TVarnoDoubleParameter>(DriverChannel);
    computed->InitializeParameter(0, -1, 0, false);
    TMemIniFile ini;
    computed->SaveParameter(ini, "P");
    EXPECT_EQ(ini.ReadString("P", "Memory", "?"), "") << "no NUL byte in the text file";
    auto* back = Add<TVarnoDoubleParameter>(DriverChannel);
    back->LoadParameter(ini, "P");
    EXPECT_EQ(back->Memory, 0);
    EXPECT_EQ(back->Address, -1);
}

// Reading stops at the first gap: index 1 is absent here, so the 7 stored at index 2 is ignored.
TEST_F(VarnoParameterTest, CoefficientsAreReadUpToTheFirstMissingIndex) {
    auto* p = Add<TVarnoDoubleParameter>(UserChannel);
    TMemIniFile ini;
    ini.WriteFloat("P", "PolynomialCoefficient0", 4.5);
    ini.WriteFloat("P", "PolynomialCoefficient2", 7);
    p->LoadParameter(ini, "P");
    EXPECT_EQ(p->PolynomialCoefficients, std::vector<double>{4.5});

    auto* q = Add<TVarnoIntegerParameter>(UserChannel);
    q->PolynomialCoefficients = {1, 2, 3};
    TMemIniFile none;
    none.WriteInteger("P", "PolynomialCoefficient1", 8);
    q->LoadParameter(none, "P");
    EXPECT_EQ(q->PolynomialCoefficients, (std::vector<int64_t>{1, 2, 3})) << "without index 0 nothing changes";

    // A shorter polynomial saved over a longer one does not bring its old terms back.
    q->SaveParameter(none, "P");
    // If saving left the earlier keys in place, loading would continue past index 0 and give {6,
    // 2, 3}.
    q->PolynomialCoefficients = {6};
    q->SaveParameter(none, "P");
    auto* r = Add<TVarnoIntegerParameter>(UserChannel);
    r->LoadParameter(none, "P");
    EXPECT_EQ(r->PolynomialCoefficients, std::vector<int64_t>{6});
}

TEST_F(VarnoParameterTest, ClassesAreRegisteredUnderTheirIdentifiers) {
    const auto* d = FindParameterClass(StringToGUID("{10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}"));
    const auto* i = FindParameterClass(StringToGUID("{14405ADA-450F-4604-B44C-BBA0547AA7FA}"));
    ASSERT_NE(d, nullptr);
    ASSERT_NE(i, nullptr);
    // Create hands over ownership, and the temporary lives until the end of the statement, so the
    // cast inspects a live object.
    EXPECT_NE(dynamic_cast<TVarnoDoubleParameter*>(d->Create(UserChannel).get()), nullptr);
    EXPECT_NE(dynamic_cast<TVarnoIntegerParameter*>(i->Create(UserChannel).get()), nullptr);
}

// For an upward direction the lowest active limit is reached first. The 10 is lower but inactive,
// and of the two equal limits of 20 the earlier one wins, hence index 1. A direction without
// thresholds gives nullptr.
TEST_F(VarnoParameterTest, LimitingThresholdIsTheFirstReachedActiveOne) {
    auto* p = Add<TVarnoDoubleParameter>(DriverChannel);
    for (double limit : {30.0, 20.0, 20.0, 10.0}) {
        p->Thresholds.push_back(p->CreateThreshold());
        auto* t = static_cast<TDoubleThreshold*>(p->Thresholds.back().get());
        t->Value = limit;
        t->Direction = TThresholdDirection::Up;
        t->Significance = TThresholdSignificance::High;
        t->Active = limit != 10.0;
    }
    EXPECT_EQ(p->GetLimitingThreshold(TThresholdDirection::Up, TThresholdSignificance::High),
              p->Thresholds[1].get());
    EXPECT_EQ(p->GetLimitingThreshold(TThresholdDirection::Down, TThresholdSignificance::High), nullptr);
}

}  // namespace
}  // namespace varno::test
