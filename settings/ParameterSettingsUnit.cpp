/*
 * Supplies the facts and sample texts for editing a parameter's settings: its kind, its permitted
 * sizes, mask conversion, and examples of requests, byte order and polynomials. A request example
 * takes its format from the terminal's run-time type and is built for display, with nothing sent
 * here; a null or unmatched terminal gives an empty string. Binary examples share one byte
 * formatter, so they look alike.
 */
#include "settings/ParameterSettingsUnit.h"

#include <algorithm>
#include <charconv>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationModbusASCIIUnit.h"
#include "exchange/modbus/CommunicationModbusRTUUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ModbusParameterUnit.h"
#include "model/OPCParameterUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

TParameterClassKind ParameterKind(const TParameter& parameter) {
    // The flags are independent casts, not alternatives: one parameter can be numeric,
    // floating-point and of a protocol class at once.
    TParameterClassKind kind;
    kind.Numeric = dynamic_cast<const INumericParameter*>(&parameter) != nullptr;
    kind.Double = dynamic_cast<const IDoubleParameter*>(&parameter) != nullptr;
    kind.Integer = dynamic_cast<const IIntegerParameter*>(&parameter) != nullptr;
    kind.Varno = dynamic_cast<const TVarnoParameter*>(&parameter) != nullptr;
    kind.Modbus = dynamic_cast<const TModbusParameter*>(&parameter) != nullptr;
    kind.Calculated = dynamic_cast<const TCalculatedParameter*>(&parameter) != nullptr;
    kind.OPC = dynamic_cast<const TOPCParameter*>(&parameter) != nullptr;
    return kind;
}

TParameterClassKind ParameterClassKind(TParameterClass parameterClass) {
    if (!parameterClass || !parameterClass->Create) return {};
    // The flags come from casts on an object, so one has to be created just to be inspected; the
    // class's Create must therefore accept null.
    return ParameterKind(*parameterClass->Create(nullptr));
}

TParameterClass ParameterClassOf(const TParameter& parameter) {
    return FindParameterClass(parameter.GetParameterIdentifier());
}

bool ParameterSizeAllowed(const TParameterClassKind& kind, int64_t size) {
    // Tested first, so a kind with both flags follows the floating-point rule. A kind with neither
    // takes any size.
    if (kind.Double) return size == 4 || size == 8;
    if (kind.Integer) return size == 1 || size == 2 || size == 4 || size == 8;
    return true;
}

bool ParseMaskText(std::string_view text, uint64_t& mask) {
    // Sixteen hexadecimal digits fill 64 bits; leading zeros count towards the limit.
    if (text.empty() || text.size() > 16) return false;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first foreign character without an error, so the end is checked too:
    // "1G" stops after 1 and "0x10" after 0, and both are refused.
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    // Assigned last, so a refused text leaves the caller's mask as it was.
    mask = value;
    return true;
}

// Padded to 16 digits, which ParseMaskText accepts back: 255 gives 00000000000000FF.
std::string MaskText(uint64_t mask) { return Format("%.16llX", static_cast<unsigned long long>(mask)); }

int MemoryTypeCode(char letter) {
    switch (letter) {
        case 'R': return 0;
        case 'F': return 1;
        case 'I': return 2;
        case 'P': return 3;
        case 'D': return 4;
        // Any other letter stands for its own character code, so A gives 65; the unsigned cast
        // keeps high codes from turning negative.
        default: return static_cast<unsigned char>(letter);
    }
}

bool MemoryTextValid(std::string_view text) { return text.size() == 1 && text[0] > ' ' && text[0] < 0x7F; }

namespace {

std::string BytesText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += Format("0x%.2X ", b);
    return text;
}

void AppendLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int count) {
    // Lowest byte first: 0x1234 with a count of 2 gives 0x34, 0x12. The count must not exceed 8,
    // the bytes in value.
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::string VarnoRequestExample(const TCommunicationTerminal* terminal, char memory, int64_t address, int64_t size) {
    const int code = MemoryTypeCode(memory);
    if (auto* com = dynamic_cast<const TCommunicationTerminalVarnoCOM*>(terminal)) {
        std::string s = Format("$%.4XR%c%.4X%.2X", com->Address, memory, static_cast<long long>(address),
                               static_cast<long long>(size));
        // The checksum adds every character including the $. Terminal address 1, letter R, address
        // 0x10 and size 4 give "$0001RR001004", whose sum 686 leaves 174, shown as AE. The
        // carriage return marker is added afterwards and not counted.
        unsigned sum = 0;
        for (char c : s) sum += static_cast<unsigned char>(c);
        return s + Format("%.2X", sum % 256) + "<0x0D>";
    }
    if (dynamic_cast<const TCommunicationTerminalVarnoUSB*>(terminal)) {
        std::vector<uint8_t> bytes;
        AppendLittleEndian(bytes, static_cast<uint32_t>(address), 4);
        bytes.push_back(static_cast<uint8_t>(code | 0x80));
        bytes.push_back(static_cast<uint8_t>(size));
        // The sum starts at 0xFF, not 0: address 0x10, letter R and size 4 give 255 + 16 + 128 + 4
        // = 403, so the last byte is 0x93.
        unsigned sum = 0xFF;
        for (uint8_t b : bytes) sum += b;
        bytes.push_back(static_cast<uint8_t>(sum % 256));
        return BytesText(bytes);
    }
    if (dynamic_cast<const TCommunicationTerminalVarnoUDP*>(terminal) ||
        dynamic_cast<const TCommunicationTerminalVarnoWiFi*>(terminal)) {
        std::vector<uint8_t> bytes;
        AppendLittleEndian(bytes, static_cast<uint32_t>(address), 4);
        // Unlike the USB form, size comes before the code, both take two bytes and no checksum
        // follows: address 0x10, size 4 and letter R give 10 00 00 00 04 00 80 00.
        AppendLittleEndian(bytes, static_cast<uint16_t>(size), 2);
        AppendLittleEndian(bytes, static_cast<uint16_t>(code | 0x80), 2);
        return BytesText(bytes);
    }
    return {};
}

std::string ModbusRequestExample(const TCommunicationTerminal* terminal, int64_t function, int64_t firstRegister,
                                 int64_t size) {
    const auto f = static_cast<uint8_t>(function);
    const auto r = static_cast<uint16_t>(firstRegister);
    // Clamped before narrowing, so a negative or huge size cannot wrap into an unrelated count.
    const uint16_t count = ModbusRegisterCount(static_cast<int32_t>(std::clamp<int64_t>(size, 0, 255)));
    if (auto* rtu = dynamic_cast<const TCommunicationTerminalModbusRTU*>(terminal))
        return BytesText(BuildModbusRTURequest(static_cast<uint8_t>(rtu->SlaveID), f, r, count));
    if (auto* ascii = dynamic_cast<const TCommunicationTerminalModbusASCII*>(terminal)) {
        std::string text = BuildModbusASCIIRequest(static_cast<uint8_t>(ascii->SlaveID), f, r, count);
        // A Modbus ASCII frame ends in a carriage return and line feed, which would be invisible;
        // they are cut and written as readable markers.
        if (text.size() >= 2) text.resize(text.size() - 2);
        return text + "<0x0D><0x0A>";
    }
    if (auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(terminal))
        return BytesText(BuildModbusTCPRequest(0, 0, tcp->UnitID, f, r, count));
    return {};
}

std::string ModbusByteOrderExample(int64_t size, bool byteSwap, bool wordSwap, bool dwordSwap) {
    static const uint8_t CExample[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Keeps the span inside the eight sample bytes; a size of 4 shows the first four reordered.
    const auto n = static_cast<size_t>(std::clamp<int64_t>(size, 0, 8));
    const auto bytes = ApplyModbusByteOrder(std::span<const uint8_t>(CExample, n), byteSwap, wordSwap, dwordSwap);
    return BytesText(bytes);
}

namespace {

const char* const CPowers[] = {"", "x", "x²", "x³", "x⁴", "x⁵"};

// The index is the exponent; from 6 upwards the name is written with a caret, as x^6.
std::string PowerName(size_t i) { return i < std::size(CPowers) ? CPowers[i] : "x^" + std::to_string(i); }

std::string CutLastPlus(std::string s) {
    // Each term ends in " + ", three bytes of ASCII, so cutting three cannot split a multi-byte
    // character.
    if (s.size() >= 3) s.resize(s.size() - 3);
    return s;
}

}  // namespace

std::string PolynomialText(const std::vector<double>& coefficients, int decimals) {
    if (coefficients.empty()) return {};
    const char separator = DecimalSeparator();
    std::string s = FloatToStrF(coefficients[0], decimals, separator) + " + ";
    // The position of a coefficient is its power of x, and zero coefficients are printed too.
    for (size_t i = 1; i < coefficients.size(); ++i)
        s += FloatToStrF(coefficients[i], decimals, separator) + " • " + PowerName(i) + " + ";
    return CutLastPlus(s);
}

std::string PolynomialText(const std::vector<int64_t>& coefficients) {
    if (coefficients.empty()) return {};
    // Coefficients 1, 2, 3 give "1 + 2 • x + 3 • x²" once the last plus is cut.
    std::string s = std::to_string(coefficients[0]) + " + ";
    for (size_t i = 1; i < coefficients.size(); ++i)
        s += std::to_string(coefficients[i]) + " • " + PowerName(i) + " + ";
    return CutLastPlus(s);
}

}  // namespace varno
