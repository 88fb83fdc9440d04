/*
 * Checks the rules behind the parameter settings: what kind a parameter class is, which sizes,
 * masks and memory letters are accepted, and how the example texts look. The request examples
 * depend on the type of the device's terminal, so those tests add one device for each terminal and
 * compare whole frames. The other examples show byte order and polynomials. Expected texts are
 * written out in full, including the space after each byte, so a change in formatting shows up
 * here.
 */
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceModbusProtocolUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/OPCIntegerParameterUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "settings/ParameterSettingsUnit.h"
#include "tests/settings/SettingsTestSupport.h"

using namespace varno;
using namespace varno::test;

namespace {

class ParameterSettingsTest : public TSettingsTest {};

}  // namespace

// Each class is either double or integer, and has exactly one of the four origin flags.
TEST_F(ParameterSettingsTest, ClassKindsComeFromTheRegisteredClasses) {
    struct TCase {
        TGUID Identifier;
        bool Double, Integer, Varno, Modbus, Calculated, OPC;
    };
    const TCase cases[] = {
        {TVarnoDoubleParameter::ParameterIdentifier(), true, false, true, false, false, false},
        {TVarnoIntegerParameter::ParameterIdentifier(), false, true, true, false, false, false},
        {TModbusDoubleParameter::ParameterIdentifier(), true, false, false, true, false, false},
        {TModbusIntegerParameter::ParameterIdentifier(), false, true, false, true, false, false},
        {TCalculatedDoubleParameter::ParameterIdentifier(), true, false, false, false, true, false},
        {TOPCDoubleParameter::ParameterIdentifier(), true, false, false, false, false, true},
        {TOPCIntegerParameter::ParameterIdentifier(), false, true, false, false, false, true},
    };
    for (const auto& c : cases) {
        const TParameterClassKind kind = ParameterClassKind(FindParameterClass(c.Identifier));
        // Adds the identifier to failure messages, since the checks below do not say which case
        // failed.
        SCOPED_TRACE(c.Identifier.ToString());
        EXPECT_TRUE(kind.Numeric);
        EXPECT_EQ(kind.Double, c.Double);
        EXPECT_EQ(kind.Integer, c.Integer);
        EXPECT_EQ(kind.Varno, c.Varno);
        EXPECT_EQ(kind.Modbus, c.Modbus);
        EXPECT_EQ(kind.Calculated, c.Calculated);
        EXPECT_EQ(kind.OPC, c.OPC);
    }
    // An identifier that finds no class ends up here as null, and gives a kind with nothing set
    // instead of a crash.
    EXPECT_FALSE(ParameterClassKind(nullptr).Numeric);
}

TEST_F(ParameterSettingsTest, SizesAllowedByKind) {
    TParameterClassKind floating;
    floating.Double = true;
    TParameterClassKind integer;
    integer.Integer = true;
    // Runs past both ends, so 0 and 9 are refused as well as the gaps between the powers of two.
    for (int size = 0; size <= 9; ++size) {
        EXPECT_EQ(ParameterSizeAllowed(floating, size), size == 4 || size == 8) << size;
        EXPECT_EQ(ParameterSizeAllowed(integer, size), size == 1 || size == 2 || size == 4 || size == 8) << size;
    }
}

TEST_F(ParameterSettingsTest, MaskTexts) {
    struct TCase {
        const char* Text;
        bool Valid;
        uint64_t Mask;
    };
    // Only plain hexadecimal digits count, in either case. A prefix, a leading space and a sign
    // are refused, though strtoull would accept them, and so is a value beyond 64 bits.
    const TCase cases[] = {{"00FF", true, 255},
                           {"FFFFFFFFFFFFFFFF", true, ~uint64_t{0}},
                           {"ff", true, 255},
                           {"0", true, 0},
                           {"", false, 0},
                           {"00FG", false, 0},
                           {"0x1", false, 0},
                           {" 1", false, 0},
                           {"-1", false, 0},
                           {"1FFFFFFFFFFFFFFFF", false, 0}};
    for (const auto& c : cases) {
        uint64_t mask = 0;
        EXPECT_EQ(ParseMaskText(c.Text, mask), c.Valid) << c.Text;
        // What a refused text leaves in the mask is not checked, so callers should go by the
        // result.
        if (c.Valid) {
            EXPECT_EQ(mask, c.Mask) << c.Text;
        }
    }
    // Masks are written with all 16 digits, padded with zeros.
    EXPECT_EQ(MaskText(255), "00000000000000FF");
    EXPECT_EQ(MaskText(~uint64_t{0}), "FFFFFFFFFFFFFFFF");
}

TEST_F(ParameterSettingsTest, MemoryLetters) {
    EXPECT_EQ(MemoryTypeCode('R'), 0);
    EXPECT_EQ(MemoryTypeCode('F'), 1);
    EXPECT_EQ(MemoryTypeCode('I'), 2);
    EXPECT_EQ(MemoryTypeCode('P'), 3);
    EXPECT_EQ(MemoryTypeCode('D'), 4);
    // A letter outside the five known ones stands for its own character code.
    EXPECT_EQ(MemoryTypeCode('Z'), 'Z');
    EXPECT_TRUE(MemoryTextValid("R"));
    EXPECT_FALSE(MemoryTextValid(""));
    EXPECT_FALSE(MemoryTextValid("RR"));
    EXPECT_FALSE(MemoryTextValid(" "));
    // This is one letter but two bytes in UTF-8, and the memory type is a single byte.
    EXPECT_FALSE(MemoryTextValid("Я"));
}

TEST_F(ParameterSettingsTest, VarnoRequestExamplesPerTerminal) {
    auto* serial = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("serial");
    auto* usb = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoUSB>("usb");
    auto* udp = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoUDP>("udp");
    auto* wifi = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoWiFi>("wifi");
    auto* ble = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoBLE>("ble");
    auto* none = AddDevice<TDeviceVarnoProtocol>("none");
    // The text frame is $, address 0001, R with the memory letter, start 0010 (16 in hexadecimal),
    // size 04, then a checksum and a carriage return. The checksum is the low byte of the sum of
    // the characters before it: 0x2AE gives AE.
    EXPECT_EQ(VarnoRequestExample(serial->CommunicationTerminal.get(), 'R', 16, 4), "$0001RR001004AE<0x0D>");
    EXPECT_EQ(VarnoRequestExample(usb->CommunicationTerminal.get(), 'R', 16, 4),
              "0x10 0x00 0x00 0x00 0x80 0x04 0x93 ");
    // The start address takes four bytes, lowest first, then the size takes two. The memory type
    // follows as 0x80 for R (code 0) and, in the WiFi example, 0x81 for F (code 1).
    EXPECT_EQ(VarnoRequestExample(udp->CommunicationTerminal.get(), 'R', 16, 4),
              "0x10 0x00 0x00 0x00 0x04 0x00 0x80 0x00 ");
    EXPECT_EQ(VarnoRequestExample(wifi->CommunicationTerminal.get(), 'F', 0x12345678, 8),
              "0x78 0x56 0x34 0x12 0x08 0x00 0x81 0x00 ");
    // BLE has no example, and neither has a device without a terminal.
    EXPECT_EQ(VarnoRequestExample(ble->CommunicationTerminal.get(), 'R', 16, 4), "");
    EXPECT_EQ(VarnoRequestExample(none->CommunicationTerminal.get(), 'R', 16, 4), "");
    // Hexadecimal digits are upper case, the terminal's own address comes first.
    static_cast<TCommunicationTerminalVarnoCOM*>(serial->CommunicationTerminal.get())->Address = 0xAB;
    const std::string s = VarnoRequestExample(serial->CommunicationTerminal.get(), 'D', 255, 8);
    // The first 13 characters end with the size, so the checksum is left out of the comparison.
    EXPECT_EQ(s.substr(0, 13), "$00ABRD00FF08");
}

TEST_F(ParameterSettingsTest, ModbusRequestExamplesPerTerminal) {
    auto* rtu = AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusRTU>("rtu");
    auto* ascii = AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusASCII>("ascii");
    auto* tcp = AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusTCP>("tcp");
    // Size 4 in bytes becomes a count of 2 registers of 16 bits. The last two bytes are the CRC,
    // low byte first.
    EXPECT_EQ(ModbusRequestExample(rtu->CommunicationTerminal.get(), 3, 0, 4),
              "0x01 0x03 0x00 0x00 0x00 0x02 0xC4 0x0B ");
    // The check byte makes the sum of the bytes zero: 01+03+02 is 06, and its complement is FA.
    EXPECT_EQ(ModbusRequestExample(ascii->CommunicationTerminal.get(), 3, 0, 4), ":010300000002FA<0x0D><0x0A>");
    // The TCP header holds the length 6, which counts the unit address and the five bytes after
    // it; there is no checksum.
    EXPECT_EQ(ModbusRequestExample(tcp->CommunicationTerminal.get(), 3, 0, 4),
              "0x00 0x00 0x00 0x00 0x00 0x06 0x01 0x03 0x00 0x00 0x00 0x02 ");
    // One register for sizes 1 and 2, four for 8; a register beyond 16 bits keeps its low bits.
    EXPECT_EQ(ModbusRequestExample(tcp->CommunicationTerminal.get(), 4, 70000, 1).substr(40),
              "0x11 0x70 0x00 0x01 ");
    EXPECT_EQ(ModbusRequestExample(tcp->CommunicationTerminal.get(), 4, 1, 8).substr(50), "0x00 0x04 ");
    EXPECT_EQ(ModbusRequestExample(nullptr, 3, 0, 4), "");
}

TEST_F(ParameterSettingsTest, ByteOrderExample) {
    struct TCase {
        int Size;
        bool Byte, Word, DWord;
        const char* Expected;
    };
    // The flags swap bytes within 16 bits, words within 32 and double words within 64. With the
    // byte flag, 01 23 45 67 becomes 23 01 67 45. The sample has eight bytes, so size 12 shows
    // only those, and size 0 shows none.
    const TCase cases[] = {
        {4, false, false, false, "0x01 0x23 0x45 0x67 "},
        {4, true, false, false, "0x23 0x01 0x67 0x45 "},
        {4, false, true, false, "0x45 0x67 0x01 0x23 "},
        {2, true, false, false, "0x23 0x01 "},
        {1, false, false, false, "0x01 "},
        {8, false, false, true, "0x89 0xAB 0xCD 0xEF 0x01 0x23 0x45 0x67 "},
        {0, true, true, true, ""},
        {12, false, false, false, "0x01 0x23 0x45 0x67 0x89 0xAB 0xCD 0xEF "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModbusByteOrderExample(c.Size, c.Byte, c.Word, c.DWord), c.Expected) << c.Size;
}

TEST_F(ParameterSettingsTest, PolynomialTexts) {
    EXPECT_EQ(PolynomialText(std::vector<int64_t>{0, 1}), "0 + 1 • x");
    // The position in the list is the power of x. Zero coefficients inside the list are written
    // out, not skipped.
    EXPECT_EQ(PolynomialText(std::vector<int64_t>{-3, 2, 0, 5}), "-3 + 2 • x + 0 • x² + 5 • x³");
    EXPECT_EQ(PolynomialText(std::vector<double>{0, 1}, 2), "0.00 + 1.00 • x");
    EXPECT_EQ(PolynomialText(std::vector<double>{1.5, 2, 0, 0, 0, 0.3}, 1), "1.5 + 2.0 • x + 0.0 • x² + 0.0 • x³ + 0.0 • x⁴ + 0.3 • x⁵");
    // The decimal separator comes from the current format settings, so the same call now writes a
    // comma.
    SetFormatSettings(RussianFormatSettings());
    EXPECT_EQ(PolynomialText(std::vector<double>{0, 1}, 2), "0,00 + 1,00 • x");
}

TEST_F(ParameterSettingsTest, CoefficientsFromTheSixBoxes) {
    // Zeros after the last non-zero box are dropped, while those before it stay, because removing
    // one would move the later coefficients to a lower power. Here six boxes give four
    // coefficients.
    EXPECT_EQ(PolynomialCoefficientsFromBoxes<double>({1, 2, 0, 5, 0, 0}), (std::vector<double>{1, 2, 0, 5}));
    EXPECT_EQ(PolynomialCoefficientsFromBoxes<int64_t>({0, 1, 0, 0, 0, 0}), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(PolynomialCoefficientsFromBoxes<int64_t>({0, 0, 0, 0, 0, 7}), (std::vector<int64_t>{0, 0, 0, 0, 0, 7}));
}

TEST_F(ParameterSettingsTest, PresetNamesAndSymbols) {
    // Names and symbols are separate arrays of equal length, so a new preset has to be added to
    // both at the same index.
    ASSERT_EQ(std::size(CParameterNames), 19u);
    ASSERT_EQ(std::size(CParameterSymbols), 19u);
    EXPECT_EQ((*CParameterNames[0])(), "Температура");
    EXPECT_STREQ(CParameterSymbols[15], "Eᵥ");
    EXPECT_EQ(std::size(CNumericParameterUnits), 13u);
}
