// Modbus parameters: byte reordering and decoding on byte tables, shift and mask, the output
// polynomials, exception texts, their keys in the device file, and values read through a Modbus
// terminal from libmodbus and from a server that answers with the wrong number of bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/StringsUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/ChannelUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "tests/modbus/LibModbusServer.h"
#include "tests/modbus/ModbusTestPeers.h"
#include "tests/model/ModelTestSupport.h"

using namespace varno;
using namespace varno::test;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// One section name for saving, loading and the handwritten texts, so that they meet in the same
// place of the file.
const std::string Section = "Channel0_Parameter0";

// A device of the user-defined Modbus class as far as its parameters can tell.
class TModbusProtocolTestDevice : public TTestDevice {
public:
    // Only the identifier is filled in. It is what turns a parameter from fixed to editable, as
    // the test of Fixed and Deletable shows against the plain test device.
    TDeviceType DeviceType() const override {
        TDeviceType type;
        type.Identifier = ModbusProtocolDeviceIdentifier();
        return type;
    }
};

class ModbusParameterTest : public TModelTest {
protected:
    // The base class is set up first, then the parameter classes are registered, because loading a
    // channel finds them by identifier. The channel is created anew for each test, so parameters
    // do not carry over.
    void SetUp() override {
        TModelTest::SetUp();
        RegisterModbusDoubleParameterClasses();
        RegisterModbusIntegerParameterClasses();
        FChannel = FDevice.AddChannel("C");
    }

    // The returned pointer is not an owner. The parameter joins the channel of the fixture, so
    // saving that channel writes what was added here.
    template <typename T>
    T* Add(const std::string& name = "P") {
        return AddParameter<T>(FChannel, name);
    }

    TTestDevice FDevice;
    TChannel* FChannel = nullptr;
};

std::string Hex(const Bytes& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += Format("%.2X ", b);
    return text;
}

}  // namespace

// --- byte order and decoding -----------------------------------------------------------------

TEST(ModbusByteOrder, SwapsWholeGroupsOnly) {
    // Byte exchanges the two bytes of a register, Word the two registers of a four-byte group,
    // DWord the two halves of an eight-byte group.
    struct TCase {
        Bytes In;
        bool Byte, Word, DWord;
        Bytes Out;
    };
    const Bytes abc = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // A trailing part too short for a group stays where it is. With byte and word swap, 1 2 3 4 5
    // 6 first becomes 2 1 4 3 6 5; then only the first four bytes form a word pair, giving 4 3 2 1
    // 6 5. All three swaps on eight bytes reverse them completely.
    const TCase cases[] = {
        {abc, false, false, false, abc},
        {abc, false, false, true, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
        {abc, false, true, false, {0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB}},
        {abc, true, false, false, {0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}},
        {abc, true, true, true, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {{1, 2, 3, 4, 5, 6}, false, false, true, {1, 2, 3, 4, 5, 6}},
        {{0x12, 0x34}, false, true, false, {0x12, 0x34}},
        {{0x12, 0x34}, true, false, false, {0x34, 0x12}},
        {{1, 2, 3, 4, 5, 6}, true, true, false, {4, 3, 2, 1, 6, 5}},
        {{1, 2, 3}, true, true, true, {2, 1, 3}},
        {{}, true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.In) + Format("byte %d word %d dword %d", c.Byte, c.Word, c.DWord));
        const Bytes in = c.In;
        EXPECT_EQ(ApplyModbusByteOrder(in, c.Byte, c.Word, c.DWord), c.Out);
        EXPECT_EQ(in, c.In) << "the input is not changed";
    }
}

TEST(ModbusDecoding, IntegersOfEverySize) {
    struct TCase {
        Bytes In;
        bool Unsigned;
        std::optional<int64_t> Value;
    };
    // The lowest byte comes first, so 00 80 is 0x8000: -32768 signed, 32768 unsigned. The result
    // type is int64_t, hence eight FF bytes read as -1 even when unsigned. Sizes other than 1, 2,
    // 4 and 8 give no value. 9007199254740993 is 2^53 + 1, which a detour through double would
    // lose.
    const TCase cases[] = {
        {{0x00, 0x80}, false, -32768},
        {{0x00, 0x80}, true, 32768},
        {{0x80, 0x00}, false, 128},
        {{0xF0, 0xFF}, false, -16},
        {{0xFF}, false, -1},
        {{0xFF}, true, 255},
        {{0x7F}, false, 127},
        {{0x78, 0x56, 0x34, 0x12}, false, 0x12345678},
        {{0x00, 0x00, 0x00, 0x80}, false, std::numeric_limits<int32_t>::min()},
        {{0x00, 0x00, 0x00, 0x80}, true, 0x80000000LL},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}, false, 9007199254740993LL},
        {{}, false, std::nullopt},
        {{1, 2, 3}, false, std::nullopt},
        {{1, 2, 3, 4, 5, 6}, true, std::nullopt},
        {Bytes(9, 0), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.In) + (c.Unsigned ? "unsigned" : "signed"));
        EXPECT_EQ(DecodeLittleEndianInteger(c.In, c.Unsigned), c.Value);
    }
}

TEST(ModbusDecoding, FloatingPointOfFourAndEightBytes) {
    // Read from the last byte back, this is 0x41C80000, the single-precision pattern of 25.
    EXPECT_EQ(DecodeLittleEndianDouble(Bytes{0x00, 0x00, 0xC8, 0x41}), 25.0);
    EXPECT_EQ(DecodeLittleEndianDouble(Bytes{0x00, 0x00, 0xC0, 0xBF}), -1.5);
    EXPECT_EQ(DecodeLittleEndianDouble(Bytes{0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), 0.1);
    // The single nearest to 0.1 is not the double nearest to 0.1, so the expected value has to be
    // widened from 0.1f.
    EXPECT_EQ(DecodeLittleEndianDouble(Bytes{0xCD, 0xCC, 0xCC, 0x3D}), static_cast<double>(0.1f)) << "single, widened";
    // NaN is unequal to itself, so a comparison with an expected value would fail; isnan is asked
    // instead.
    EXPECT_TRUE(std::isnan(*DecodeLittleEndianDouble(Bytes{0x00, 0x00, 0xC0, 0x7F})));
    for (size_t n : {0, 1, 2, 3, 5, 6, 7, 9}) EXPECT_EQ(DecodeLittleEndianDouble(Bytes(n, 0)), std::nullopt) << n;
}

TEST(ModbusDecoding, ShiftIsLogicalAndModulo64) {
    // 0x1234 shifted by 4 is 0x123, and the mask 0x0F leaves 3: the shift comes before the mask.
    EXPECT_EQ(ShiftAndMaskInteger(0x1234, 4, 0x0F), 3);
    EXPECT_EQ(ShiftAndMaskInteger(-16, 4, 0xFFFF), 65535) << "zeros enter from the left";
    EXPECT_EQ(ShiftAndMaskInteger(-16, 0, ~uint64_t{0}), -16);
    EXPECT_EQ(ShiftAndMaskInteger(0x1234, 64, ~uint64_t{0}), 0x1234);
    // 68 modulo 64 is 4, so the result is that of a shift by 4. In C++ a shift by 64 or more is
    // undefined for a 64-bit value, so the amount must be reduced first.
    EXPECT_EQ(ShiftAndMaskInteger(0x1234, 68, ~uint64_t{0}), 0x123);
    // This line tells the two kinds of shift apart: an arithmetic one would leave -1, the logical
    // one leaves only the top bit, 1.
    EXPECT_EQ(ShiftAndMaskInteger(-1, 63, ~uint64_t{0}), 1);
}

TEST(ModbusDecoding, RegisterCountOfASize) {
    // The count is half the size, rounded down and kept between 1 and 65535. Size 7 gives 3, zero
    // and negative sizes give 1, and 1000000 would give 500000 but stops at 65535.
    const std::pair<int32_t, uint16_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4},
                                                  {-6, 1}, {131070, 65535}, {1000000, 65535}};
    for (const auto& [size, count] : cases) EXPECT_EQ(ModbusRegisterCount(size), count) << size;
}

// --- polynomials -----------------------------------------------------------------------------

TEST(ModbusPolynomial, DoublePowersInDoublePrecision) {
    // Coefficients stand in ascending order of power: 1 + 2 * 2 + 0.5 * 4 = 7.
    const std::vector<double> c = {1, 2, 0.5};
    EXPECT_DOUBLE_EQ(EvaluateDoublePolynomial(c, 2), 7);
    EXPECT_DOUBLE_EQ(EvaluateDoublePolynomial(std::vector<double>{3.5}, 100), 3.5);
    EXPECT_DOUBLE_EQ(EvaluateDoublePolynomial(std::vector<double>{0, 1}, 25), 25);
    // A typical scaling of a raw reading, -40 + 0.1 * 655.35. The comparison allows a few units in
    // the last place, as 0.1 has no exact binary form.
    EXPECT_DOUBLE_EQ(EvaluateDoublePolynomial(std::vector<double>{-40, 0.1}, 655.35), 25.535);
    EXPECT_DOUBLE_EQ(EvaluateDoublePolynomial({}, 42.5), 42.5) << "no polynomial, no change";
}

TEST(ModbusPolynomial, IntegersKeepEveryDigit) {
    // Single-precision powers would give 16777216 and 9007199254740992 here.
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{0, 1}, 16777217), 16777217);
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{0, 1}, 9007199254740993LL), 9007199254740993LL);
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{5, 1}, -4294967297LL), -4294967292LL);
    // 1 + 2 * (-3) + 3 * 9 = 22, so the odd power keeps its sign.
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{1, 2, 3}, -3), 22);
    // 3037000499 is the largest integer whose square still fits into int64_t; this result must be
    // exact and not yet limited.
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{0, 0, 1}, 3037000499LL), 9223372030926249001LL);
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{7}, 123), 7);
    EXPECT_EQ(EvaluateIntegerPolynomial({}, -9), -9);
    // Beyond the 64-bit range the result stops at the limit instead of wrapping round.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    // The square is 2^80, far above the range, so the result is the upper limit. In the next line
    // the cube of the negative value, -2^120, ends at the lower one.
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{0, 0, 1}, int64_t{1} << 40), max);
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{0, 0, 0, 1}, -(int64_t{1} << 40)), min);
    // Here each term fits by itself and only the sum max + 1 overflows, so the addition needs the
    // limit as well as the multiplication.
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{max, 1}, 1), max);
    // The square of 2^62 leaves the range, but its coefficient is zero. Terms with a zero
    // coefficient must add nothing, even when their power has overflowed.
    EXPECT_EQ(EvaluateIntegerPolynomial(std::vector<int64_t>{-5, 0, 0}, int64_t{1} << 62), -5);
}

// --- exception texts -------------------------------------------------------------------------

TEST_F(ModbusParameterTest, ExceptionTextsInBothLanguages) {
    // The language is set first because the text is made in the language in force when it is asked
    // for.
    UseEnglish();
    // Codes 1 to 8, 10 and 11 have texts of their own. The others, 9 among them, fall back to the
    // code as two upper-case hex digits, so 12 appears as 0C.
    const std::pair<uint8_t, const char*> english[] = {
        {1, "Illegal function!"},
        {2, "Illegal data address!"},
        {3, "Illegal data value!"},
        {4, "Slave device failure!"},
        {5, "Acknowledge!"},
        {6, "Slave device busy!"},
        {7, "Negative acknowledge!"},
        {8, "Memory parity error!"},
        {9, "Modbus error code: 09"},
        {10, "Gateway path unavailable!"},
        {11, "Gateway target device failed to respond!"},
        {0, "Modbus error code: 00"},
        {12, "Modbus error code: 0C"},
        {0x80, "Modbus error code: 80"},
        {0xAB, "Modbus error code: AB"},
    };
    auto* p = Add<TModbusIntegerParameter>();
    for (const auto& [code, text] : english) {
        p->ModbusErrorCode = code;
        // The code is a uint8_t and would be printed as a character; the cast shows it as a
        // number.
        EXPECT_EQ(p->ModbusErrorString(), text) << int(code);
    }
    UseRussian();
    EXPECT_EQ(ModbusExceptionText(2), "Недопустимый номер регистра!");
    EXPECT_EQ(ModbusExceptionText(11), "Шлюз не отвечает!");
    EXPECT_EQ(ModbusExceptionText(0xFE), "Код ошибки Modbus: FE!");
}

TEST_F(ModbusParameterTest, ExceptionsAreKeptUntilErrorsAreDropped) {
    UseEnglish();
    auto* p = Add<TModbusDoubleParameter>();
    // One call sets the error flag, the code and the text together, and DropErrors has to reset
    // the three together too. A code left behind would make a later failure look like a device
    // exception.
    p->SetModbusException(6);
    EXPECT_TRUE(p->Error);
    EXPECT_EQ(p->ModbusErrorCode, 6);
    EXPECT_EQ(p->ErrorString, "Slave device busy!");
    p->DropErrors();
    EXPECT_FALSE(p->Error);
    EXPECT_EQ(p->ModbusErrorCode, 0);
    EXPECT_EQ(p->ErrorString, "");
}

// --- the parameter classes -------------------------------------------------------------------

TEST_F(ModbusParameterTest, NewParametersStartEmptyWithTheIdentityPolynomial) {
    // The polynomial 0 + 1 * x hands the raw value through, so a new parameter shows what it reads
    // until coefficients are set. For the integer class, shift 0 and a mask of all ones do the
    // same for the bits.
    auto* d = Add<TModbusDoubleParameter>();
    EXPECT_EQ(d->Function, 0);
    EXPECT_EQ(d->Register, 0);
    EXPECT_EQ(d->Size, 0);
    EXPECT_FALSE(d->ByteSwap || d->WordSwap || d->DWordSwap);
    EXPECT_EQ(d->ModbusErrorCode, 0);
    EXPECT_EQ(d->Units, "");
    EXPECT_EQ(d->Decimal, 0);
    EXPECT_EQ(d->PolynomialCoefficients, (std::vector<double>{0, 1}));
    auto* i = Add<TModbusIntegerParameter>();
    EXPECT_EQ(i->Mask, ~uint64_t{0});
    EXPECT_FALSE(i->Unsigned);
    EXPECT_EQ(i->RightShift, 0);
    EXPECT_EQ(i->PolynomialCoefficients, (std::vector<int64_t>{0, 1}));
    // The arguments are function, register and size in bytes; 8 bytes take 4 registers.
    i->InitializeParameter(4, 0x1000, 8);
    EXPECT_EQ(i->Function, 4);
    EXPECT_EQ(i->Register, 0x1000);
    EXPECT_EQ(i->Size, 8);
    EXPECT_EQ(i->RegisterCount(), 4);
}

TEST_F(ModbusParameterTest, RegisteredUnderTheirIdentifiers) {
    // The same identifiers are written to the device file, so changing one would leave saved
    // parameters without their class.
    const auto* dbl = FindParameterClass(StringToGUID("{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}"));
    const auto* integer = FindParameterClass(StringToGUID("{1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}"));
    ASSERT_NE(dbl, nullptr);
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(dbl->ClassName, "TModbusDoubleParameter");
    // Create hands over ownership. The temporary lives to the end of the full expression, long
    // enough for the cast to look at the object.
    EXPECT_NE(dynamic_cast<TModbusDoubleParameter*>(dbl->Create(FChannel).get()), nullptr);
    EXPECT_NE(dynamic_cast<TModbusIntegerParameter*>(integer->Create(FChannel).get()), nullptr);
    auto* d = Add<TModbusDoubleParameter>();
    EXPECT_NE(dynamic_cast<IDoubleParameter*>(d), nullptr);
    EXPECT_NE(dynamic_cast<IDoublePolynomialTransformation*>(d), nullptr);
    EXPECT_NE(dynamic_cast<INumericParameter*>(d), nullptr);
    auto* i = Add<TModbusIntegerParameter>();
    EXPECT_NE(dynamic_cast<IIntegerParameter*>(i), nullptr);
    EXPECT_NE(dynamic_cast<IIntegerPolynomialTransformation*>(i), nullptr);
    EXPECT_NE(dynamic_cast<TMeasuredParameter*>(i), nullptr) << "a measured parameter to the device";
}

TEST_F(ModbusParameterTest, FixedExceptInsideTheUserDefinedModbusDevice) {
    auto* fixed = Add<TModbusIntegerParameter>();
    EXPECT_TRUE(fixed->Fixed());
    EXPECT_FALSE(fixed->Deletable());
    // Same parameter class family, other device: the result depends on the identifier of the
    // device around the parameter and not on the parameter alone.
    TModbusProtocolTestDevice device;
    auto* own = AddParameter<TModbusDoubleParameter>(device.AddChannel("C"));
    EXPECT_FALSE(own->Fixed());
    EXPECT_TRUE(own->Fluid());
    EXPECT_TRUE(own->Deletable());
    // Without a channel there is no device to ask. The parameter must cope with the null pointer
    // and answer as fixed.
    TModbusDoubleParameter orphan(nullptr);
    EXPECT_TRUE(orphan.Fixed());
    EXPECT_FALSE(orphan.Deletable());
}

TEST_F(ModbusParameterTest, NamesCarryTheUnits) {
    auto* p = Add<TModbusDoubleParameter>("Температура");
    EXPECT_EQ(p->FullName(), "Температура");
    // Name and units are joined by a comma only when both are present. ShortName follows the same
    // rule with Symbol, and an empty name later leaves the units alone.
    p->Units = "°C";
    EXPECT_EQ(p->FullName(), "Температура, °C");
    EXPECT_EQ(p->ShortName(), "°C") << "no symbol";
    p->Symbol = "T";
    EXPECT_EQ(p->ShortName(), "T, °C");
    p->Name.clear();
    EXPECT_EQ(p->FullName(), "°C");
    EXPECT_EQ(p->GetUnits(), "°C");
}

TEST_F(ModbusParameterTest, DoubleValueIsThePolynomialOfTheRawValue) {
    auto* p = Add<TModbusDoubleParameter>();
    p->PolynomialCoefficients = {1, 2, 0.5};
    p->SetValue(2);
    // The raw value is stored as read; the polynomial is applied when the value is asked for, here
    // 1 + 4 + 2 = 7.
    EXPECT_EQ(p->RawValue(), 2);
    EXPECT_DOUBLE_EQ(p->GetValue(), 7);
    // Decimal is the number of places after the separator. ValueString follows the language, comma
    // or point, while InvariantValueString keeps the point in either.
    p->Decimal = 2;
    UseRussian();
    EXPECT_EQ(p->ValueString(), "7,00");
    EXPECT_EQ(p->InvariantValueString(), "7.00");
    UseEnglish();
    EXPECT_EQ(p->ValueString(), "7.00");
    EXPECT_FALSE(p->Error);
    // A value that is not finite raises the error but is stored all the same, so callers have to
    // look at Error and not only at the value.
    p->SetValue(std::nan(""));
    EXPECT_TRUE(p->Error);
    EXPECT_EQ(p->ErrorString, "The value is not a valid floating point value!");
    EXPECT_TRUE(std::isnan(p->RawValue())) << "the value stays stored";
    EXPECT_EQ(p->InvariantValueString(), "NAN");
    // Clears the error left by NaN; otherwise the check after infinity would pass without proving
    // anything.
    p->DropErrors();
    p->SetValue(-std::numeric_limits<double>::infinity());
    EXPECT_TRUE(p->Error);
}

TEST_F(ModbusParameterTest, IntegerValueIsThePolynomialOfTheRawValue) {
    auto* p = Add<TModbusIntegerParameter>();
    // 2^53 + 1 is the first integer a double cannot hold, so a conversion anywhere on the way
    // would show as a last digit of 2.
    p->SetValue(9007199254740993LL);
    EXPECT_EQ(p->GetValue(), 9007199254740993LL);
    EXPECT_EQ(p->ValueString(), "9007199254740993");
    p->PolynomialCoefficients = {-100, 3};
    // -100 + 3 * (-7) = -121.
    p->SetValue(-7);
    EXPECT_EQ(p->RawValue(), -7);
    EXPECT_EQ(p->Value(), -121);
    EXPECT_EQ(p->InvariantValueString(), "-121");
}

TEST_F(ModbusParameterTest, DecodingChecksTheLengthBeforeReading) {
    auto* d = Add<TModbusDoubleParameter>();
    d->Size = 4;
    d->ByteSwap = d->WordSwap = true;
    d->SetValue(1.5);
    // Size is 4 but only two bytes came. The length is compared before any byte is read, and a
    // failed decode leaves the raw value of 1.5 in place.
    EXPECT_EQ(d->DecodeRegisters(Bytes{0x41, 0xC8}), TModbusDecodeResult::WrongLength) << "short data";
    EXPECT_EQ(d->DecodeRegisters(Bytes{0x41, 0xC8, 0x00, 0x00, 0x00, 0x00}), TModbusDecodeResult::WrongLength);
    EXPECT_EQ(d->RawValue(), 1.5);
    // The byte swap turns 41 C8 00 00 into C8 41 00 00, the word swap into 00 00 C8 41, which is
    // 25 with the lowest byte first.
    EXPECT_EQ(d->DecodeRegisters(Bytes{0x41, 0xC8, 0x00, 0x00}), TModbusDecodeResult::Decoded);
    EXPECT_EQ(d->Value(), 25.0);
    d->Size = 2;
    // The length now matches the size, but no floating-point format has two bytes: that is a wrong
    // setting, not a wrong answer.
    EXPECT_EQ(d->DecodeRegisters(Bytes{0x41, 0xC8}), TModbusDecodeResult::InvalidSize);
    // A negative size equals no data length, not even that of an empty answer.
    d->Size = -2;
    EXPECT_EQ(d->DecodeRegisters(Bytes{}), TModbusDecodeResult::WrongLength);
    EXPECT_EQ(d->Value(), 25.0) << "the old value stays";

    auto* i = Add<TModbusIntegerParameter>();
    i->Size = 6;
    EXPECT_EQ(i->DecodeRegisters(Bytes{1, 2, 3, 4, 5, 6}), TModbusDecodeResult::InvalidSize);
    i->Size = 2;
    i->RightShift = 4;
    i->Mask = 0xFFFF;
    // F0 FF is 0xFFF0, read as -16. Shifted right by 4 and masked with 0xFFFF it gives 65535: the
    // sign is extended first, then shift and mask work on 64 bits.
    EXPECT_EQ(i->DecodeRegisters(Bytes{0xF0, 0xFF}), TModbusDecodeResult::Decoded);
    EXPECT_EQ(i->Value(), 65535);
    i->RightShift = 0;
    i->Mask = ~uint64_t{0};
    i->ByteSwap = true;
    // The swap makes 80 00 of the bytes, 0x0080 or 128; without it the value would be -32768.
    EXPECT_EQ(i->DecodeRegisters(Bytes{0x00, 0x80}), TModbusDecodeResult::Decoded);
    EXPECT_EQ(i->Value(), 128);
    i->Size = 8;
    i->ByteSwap = i->WordSwap = i->DWordSwap = true;
    EXPECT_EQ(i->DecodeRegisters(Bytes{0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}), TModbusDecodeResult::Decoded);
    EXPECT_EQ(i->Value(), 9007199254740993LL) << "high register first, all three swaps";
}

TEST_F(ModbusParameterTest, LimitingThresholdIsTheFirstReached) {
    auto* p = Add<TModbusDoubleParameter>();
    auto add = [&](double value, TThresholdDirection direction, bool active) {
        auto t = std::make_unique<TDoubleThreshold>(p);
        t->Value = value;
        t->Direction = direction;
        t->Significance = TThresholdSignificance::High;
        t->Active = active;
        p->Thresholds.push_back(std::move(t));
        // The pointer stays valid while the vector grows, because the vector moves its unique_ptr
        // elements and not the thresholds they own.
        return static_cast<TDoubleThreshold*>(p->Thresholds.back().get());
    };
    // Going up, the lowest active threshold is reached first. That is 20: 30 comes later and 10 is
    // inactive. Of the two at 20 the one added first is returned. Going down, the highest counts,
    // so 5 comes before -5.
    add(30, TThresholdDirection::Up, true);
    auto* up = add(20, TThresholdDirection::Up, true);
    add(20, TThresholdDirection::Up, true);
    add(10, TThresholdDirection::Up, false);
    add(-5, TThresholdDirection::Down, true);
    auto* down = add(5, TThresholdDirection::Down, true);
    EXPECT_EQ(p->GetLimitingThreshold(TThresholdDirection::Up, TThresholdSignificance::High), up);
    EXPECT_EQ(p->GetLimitingThreshold(TThresholdDirection::Down, TThresholdSignificance::High), down);
    EXPECT_EQ(p->GetLimitingThreshold(TThresholdDirection::Up, TThresholdSignificance::Low), nullptr);

    auto* i = Add<TModbusIntegerParameter>();
    auto t = std::make_unique<TIntegerThreshold>(i);
    // A search that starts from the minimum as its best value so far and accepts only greater ones
    // would miss this threshold.
    t->Value = std::numeric_limits<int64_t>::min();
    t->Direction = TThresholdDirection::Down;
    t->Significance = TThresholdSignificance::Low;
    t->Active = true;
    i->Thresholds.push_back(std::move(t));
    EXPECT_NE(i->GetLimitingThreshold(TThresholdDirection::Down, TThresholdSignificance::Low), nullptr)
        << "a limit at the very end of the range still counts";
    EXPECT_NE(dynamic_cast<TIntegerThreshold*>(i->CreateThreshold().get()), nullptr);
    EXPECT_NE(dynamic_cast<TDoubleThreshold*>(p->CreateThreshold().get()), nullptr);
}

// --- device file -----------------------------------------------------------------------------

TEST_F(ModbusParameterTest, KeysInTheDeviceFile) {
    UseEnglish();
    auto* i = Add<TModbusIntegerParameter>("Counter");
    // Register 40001 lies above the signed 16-bit range, so it also shows that the register is
    // written and read as unsigned.
    i->InitializeParameter(4, 40001, 8);
    i->ByteSwap = true;
    i->DWordSwap = true;
    i->Units = "m3";
    i->Unsigned = true;
    i->RightShift = 3;
    i->PolynomialCoefficients = {-5, 9007199254740993LL};
    TMemIniFile ini;
    i->SaveParameter(ini, Section);
    // The lines are searched one by one below, so the order of the keys in the section is left
    // open. Mask is written as an unsigned decimal; as a signed number it would read -1.
    const auto lines = ini.ReadSectionValues(Section);
    for (const char* line : {"Identifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}", "Function=4", "Register=40001",
                             "Size=8", "ByteSwap=1", "WordSwap=0", "DWordSwap=1", "Units=m3", "Unsigned=1",
                             "RightShift=3", "Mask=18446744073709551615", "PolynomialCoefficient0=-5",
                             "PolynomialCoefficient1=9007199254740993"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

    // Starts from the defaults of a new parameter, so values such as the units and the
    // coefficients can only have come from the file.
    auto* back = Add<TModbusIntegerParameter>();
    back->LoadParameter(ini, Section);
    EXPECT_EQ(back->GUID(), i->GUID());
    EXPECT_EQ(back->Function, 4);
    EXPECT_EQ(back->Register, 40001);
    EXPECT_EQ(back->Size, 8);
    EXPECT_TRUE(back->ByteSwap);
    EXPECT_FALSE(back->WordSwap);
    EXPECT_TRUE(back->DWordSwap);
    EXPECT_EQ(back->Units, "m3");
    EXPECT_TRUE(back->Unsigned);
    EXPECT_EQ(back->RightShift, 3);
    EXPECT_EQ(back->Mask, ~uint64_t{0});
    EXPECT_EQ(back->PolynomialCoefficients, i->PolynomialCoefficients);

    auto* d = Add<TModbusDoubleParameter>();
    d->Decimal = 3;
    // The coefficients are compared for exact equality after loading, so the text has to carry
    // enough digits to restore the same double, for 1e-7 as well.
    d->PolynomialCoefficients = {-40, 0.01, 1e-7};
    TMemIniFile dini;
    d->SaveParameter(dini, Section);
    auto* dback = Add<TModbusDoubleParameter>();
    dback->LoadParameter(dini, Section);
    EXPECT_EQ(dback->Decimal, 3);
    EXPECT_EQ(dback->PolynomialCoefficients, d->PolynomialCoefficients);
    EXPECT_EQ(dini.ReadString(Section, "Identifier", ""), "{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}");
}

TEST_F(ModbusParameterTest, AChannelLoadsItsModbusParametersByIdentifier) {
    auto* d = Add<TModbusDoubleParameter>("T");
    d->InitializeParameter(3, 10, 4);
    d->WordSwap = true;
    auto* i = Add<TModbusIntegerParameter>("N");
    i->InitializeParameter(4, 11, 2);
    i->Mask = 0x0FFF;
    TMemIniFile ini;
    FChannel->SaveChannel(ini, "Channel0");

    // A second channel built from the file alone. Each parameter class is chosen by the stored
    // identifier, and the order of the parameters is kept.
    TChannel loaded(&FDevice);
    loaded.LoadChannel(ini, "Channel0");
    // The two lines below index the vector, so a wrong count has to stop the test first.
    ASSERT_EQ(loaded.Parameters.size(), 2u);
    auto* dback = dynamic_cast<TModbusDoubleParameter*>(loaded.Parameters[0].get());
    auto* iback = dynamic_cast<TModbusIntegerParameter*>(loaded.Parameters[1].get());
    ASSERT_NE(dback, nullptr);
    ASSERT_NE(iback, nullptr);
    EXPECT_EQ(dback->Register, 10);
    EXPECT_TRUE(dback->WordSwap);
    EXPECT_EQ(iback->Function, 4);
    EXPECT_EQ(iback->Mask, 0x0FFFu);
    EXPECT_EQ(loaded.GetMeasuredParameters().size(), 2u) << "the device reads them as measured parameters";
}

TEST_F(ModbusParameterTest, LoadingCutsToTheFieldWidthsAndKeepsWhatIsMissing) {
    TMemIniFile ini;
    // 259, 65537 and 260 exceed their fields and keep only the low bits: 256 + 3 gives function 3,
    // 65536 + 1 gives register 1, 256 + 4 gives shift 4. The negative size is kept as it is, and
    // RegisterCount raises it to one register.
    ini.SetText("[" + Section + "]\nFunction=259\nRegister=65537\nRightShift=260\nMask=255\nSize=-3\n");
    auto* p = Add<TModbusIntegerParameter>();
    // These three settings have no keys in the text above, so loading must leave them as they are
    // and not fall back to defaults.
    p->Units = "kept";
    p->ByteSwap = true;
    p->PolynomialCoefficients = {1, 2, 3};
    p->LoadParameter(ini, Section);
    EXPECT_EQ(p->Function, 3);
    EXPECT_EQ(p->Register, 1);
    EXPECT_EQ(p->RightShift, 4);
    EXPECT_EQ(p->Mask, 255u);
    EXPECT_EQ(p->Size, -3);
    EXPECT_EQ(p->RegisterCount(), 1);
    EXPECT_EQ(p->Units, "kept");
    EXPECT_TRUE(p->ByteSwap);
    EXPECT_EQ(p->PolynomialCoefficients, (std::vector<int64_t>{1, 2, 3})) << "no coefficient keys: kept";
}

TEST_F(ModbusParameterTest, CoefficientsAreReadUpToTheFirstGap) {
    TMemIniFile ini;
    // The decimal comma is accepted, so 2,5 becomes 2.5. Key 1 is absent, which ends the list
    // there, and the 7 under key 2 is ignored.
    ini.SetText("[" + Section + "]\nPolynomialCoefficient0=2,5\nPolynomialCoefficient2=7\n");
    auto* p = Add<TModbusDoubleParameter>();
    p->LoadParameter(ini, Section);
    EXPECT_EQ(p->PolynomialCoefficients, std::vector<double>{2.5});
    p->SetValue(1000);
    EXPECT_EQ(p->Value(), 2.5) << "one coefficient: the value is c0";

    // Saving a shorter polynomial over a longer one reads back the shorter one.
    TMemIniFile again;
    p->PolynomialCoefficients = {1, 2, 3};
    p->SaveParameter(again, Section);
    // The first save left three coefficient keys. If the second one did not remove the surplus
    // key, loading would find 4, 5 and the old 3.
    p->PolynomialCoefficients = {4, 5};
    p->SaveParameter(again, Section);
    auto* back = Add<TModbusDoubleParameter>();
    back->LoadParameter(again, Section);
    EXPECT_EQ(back->PolynomialCoefficients, (std::vector<double>{4, 5}));
}

TEST_F(ModbusParameterTest, AssignCopiesTheModbusSettings) {
    auto* source = Add<TModbusIntegerParameter>("Source");
    source->InitializeParameter(3, 12, 2);
    source->WordSwap = true;
    source->Units = "%";
    source->Unsigned = true;
    source->RightShift = 2;
    source->Mask = 0xFF;
    source->PolynomialCoefficients = {1, 1};
    auto* copy = Add<TModbusIntegerParameter>();
    copy->Assign(*source);
    EXPECT_EQ(copy->Name, "Source");
    EXPECT_EQ(copy->Function, 3);
    EXPECT_EQ(copy->Register, 12);
    EXPECT_EQ(copy->Size, 2);
    EXPECT_TRUE(copy->WordSwap);
    EXPECT_EQ(copy->Units, "%");
    EXPECT_TRUE(copy->Unsigned);
    EXPECT_EQ(copy->RightShift, 2);
    EXPECT_EQ(copy->Mask, 0xFFu);
    EXPECT_EQ(copy->PolynomialCoefficients, source->PolynomialCoefficients);

    // Across the two classes only what they share is copied.
    auto* dbl = Add<TModbusDoubleParameter>();
    // The double parameter keeps its own identity polynomial: the source holds int64_t
    // coefficients 1, 1, which belong to the integer class only.
    dbl->Assign(*source);
    EXPECT_EQ(dbl->Register, 12);
    EXPECT_EQ(dbl->Units, "%");
    EXPECT_EQ(dbl->PolynomialCoefficients, (std::vector<double>{0, 1}));
}

// --- through a terminal ----------------------------------------------------------------------

namespace {

// What the user-defined Modbus device does with one parameter: one read, then the value, the
// exception text or a failure.
enum class TOutcome { Value, Exception, NoAnswer, WrongLength, InvalidSize };

// Makes one read and sorts the result. Size mismatches and unusable sizes are reported by
// DecodeRegisters and leave the stored value alone; when nothing arrives, the parameter is not
// touched at all.
TOutcome Poll(ICommunicationTerminalModbus& terminal, TModbusParameter& parameter) {
    Bytes data;
    if (!terminal.Read(parameter.Function, parameter.Register, data, parameter.RegisterCount())) {
        // Read returns false both for an exception answer and for no usable answer. Exactly one
        // byte in data marks the exception, and that byte is its code.
        if (data.size() == 1) {
            parameter.SetModbusException(data[0]);
            return TOutcome::Exception;
        }
        return TOutcome::NoAnswer;
    }
    switch (parameter.DecodeRegisters(data)) {
        case TModbusDecodeResult::Decoded: return TOutcome::Value;
        case TModbusDecodeResult::WrongLength: return TOutcome::WrongLength;
        case TModbusDecodeResult::InvalidSize: return TOutcome::InvalidSize;
    }
    // Reached only by a result outside the enum; the switch returns for each named one.
    return TOutcome::NoAnswer;
}

}  // namespace

TEST_F(ModbusParameterTest, ValuesFromLibModbusOverTCP) {
    UseEnglish();
    // The terminal is created from its class name in the ini text, so the classes have to be
    // registered before it is loaded.
    RegisterCommunicationTerminalModbusClasses();
    TLibModbusTCPServer server;
    // Registers 10 and 11 hold 25.0 as a single, 0x41C80000, high register first. Register 12 is
    // 65520 unsigned or -16 signed.
    server.SetRegister(10, 0x41C8);
    server.SetRegister(11, 0x0000);
    server.SetRegister(12, 0xFFF0);

    TMemIniFile ini;
    ini.SetText(Format("[CommunicationTerminal]\nTerminal=TCommunicationTerminalModbusTCP\nHost=127.0.0.1\nPort=%d\n",
                       server.Port()));
    // This object owns the terminal; the pointer below is only another view of it. It is declared
    // after the server and therefore destroyed before it.
    auto terminalObject = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
    auto* terminal = dynamic_cast<ICommunicationTerminalModbus*>(terminalObject.get());
    ASSERT_NE(terminal, nullptr);

    auto* temperature = Add<TModbusDoubleParameter>("T");
    temperature->InitializeParameter(3, 10, 4);
    temperature->ByteSwap = temperature->WordSwap = true;
    temperature->Decimal = 1;
    auto* plain = Add<TModbusDoubleParameter>();
    plain->InitializeParameter(3, 10, 4);
    auto* level = Add<TModbusIntegerParameter>();
    level->InitializeParameter(3, 12, 2);
    // The register arrives high byte first as FF F0, while decoding expects the low byte first, so
    // a single register needs the byte swap.
    level->ByteSwap = true;
    auto* raw = Add<TModbusIntegerParameter>();
    raw->InitializeParameter(3, 12, 2);
    raw->ByteSwap = true;
    raw->Unsigned = true;
    auto* missing = Add<TModbusIntegerParameter>();
    // The server holds registers 0 to 99, so address 100 is the first one outside and is answered
    // with exception 2.
    missing->InitializeParameter(3, TestRegisterCount, 2);
    // A known old value, to show that an exception marks the parameter but does not overwrite what
    // was read before.
    missing->SetValue(77);

    ASSERT_TRUE(terminal->Connect());
    EXPECT_EQ(Poll(*terminal, *temperature), TOutcome::Value);
    EXPECT_EQ(Poll(*terminal, *plain), TOutcome::Value);
    EXPECT_EQ(Poll(*terminal, *level), TOutcome::Value);
    EXPECT_EQ(Poll(*terminal, *raw), TOutcome::Value);
    EXPECT_EQ(Poll(*terminal, *missing), TOutcome::Exception);
    terminal->Disconnect();

    EXPECT_EQ(temperature->Value(), 25.0);
    EXPECT_EQ(temperature->ValueString(), "25.0");
    EXPECT_NE(plain->Value(), 25.0) << "without the swaps the bytes mean something else";
    EXPECT_EQ(level->Value(), -16);
    EXPECT_EQ(raw->Value(), 65520);
    EXPECT_TRUE(missing->Error);
    EXPECT_EQ(missing->ModbusErrorCode, 2);
    EXPECT_EQ(missing->ErrorString, "Illegal data address!");
    EXPECT_EQ(missing->Value(), 77) << "the old value stays";
    EXPECT_FALSE(temperature->Error || level->Error);
}

TEST_F(ModbusParameterTest, ServerDownLeavesTheParametersAlone) {
    uint16_t port;
    {
        // The server lives only inside this block. Its port was free a moment ago and nobody
        // listens there once it is gone, so the connection is refused.
        TLibModbusTCPServer server;
        port = server.Port();
    }
    TCommunicationTerminalModbusTCP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = port;
    auto* p = Add<TModbusDoubleParameter>();
    p->InitializeParameter(3, 0, 4);
    p->SetValue(3.25);
    EXPECT_FALSE(terminal.Connect());
    // The poll runs although Connect failed. Read has to return false without a one-byte result,
    // or Poll would record a device exception that was never sent.
    EXPECT_EQ(Poll(terminal, *p), TOutcome::NoAnswer);
    EXPECT_EQ(p->Value(), 3.25);
    EXPECT_FALSE(p->Error);
    EXPECT_EQ(p->ModbusErrorCode, 0);
}

TEST_F(ModbusParameterTest, AnswersWithTheWrongByteCountAreNotDecoded) {
    // A server that answers every read with one register, whatever was asked.
    TScriptedTCPPeer peer([](const Bytes& r, int) {
        // The answer echoes the transaction from request bytes 0 and 1, the unit from byte 6 and
        // the function from byte 7, so the frame itself is accepted. Only its length is wrong, and
        // that is first noticed in DecodeRegisters.
        return std::vector{TPeerChunk{MBAPFrame(static_cast<uint16_t>(r[0] << 8 | r[1]), 0,
                                                ReadAnswerBody(r[6], r[7], {0x41, 0xC8})),
                                      0ms, false}};
    });
    TCommunicationTerminalModbusTCP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = peer.Port();
    auto* p = Add<TModbusDoubleParameter>();
    // Size 4 asks for two registers, four bytes, but the peer sends two bytes.
    p->InitializeParameter(3, 0, 4);
    p->ByteSwap = p->WordSwap = true;
    p->SetValue(-1);
    ASSERT_TRUE(terminal.Connect());
    EXPECT_EQ(Poll(terminal, *p), TOutcome::WrongLength);
    auto* odd = Add<TModbusIntegerParameter>();
    // Size 1 still asks for a whole register, so the two bytes that arrive cannot match it.
    odd->InitializeParameter(3, 0, 1);
    EXPECT_EQ(Poll(terminal, *odd), TOutcome::WrongLength) << "a register brings two bytes, not one";
    terminal.Disconnect();
    EXPECT_EQ(p->Value(), -1);
    // Byte 11 is the low byte of the register count and the last byte of the request. The first
    // request belongs to the double parameter, so it carries 4 / 2 = 2.
    EXPECT_EQ(peer.ReceivedRequests().at(0)[11], 2) << "two registers were asked for";
}
