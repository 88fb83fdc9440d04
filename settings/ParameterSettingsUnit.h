// The rules of the parameter settings frames that need no widget: which controls a parameter
// class has, the preset names, symbols and units, the allowed sizes, the mask text, the request
// examples for the device's terminal, the byte-order example and the polynomial text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

class TCommunicationTerminal;

// The 19 preset names (resource strings) and their symbols, in the order the lists show them.
inline constexpr const TResourceString* CParameterNames[] = {
    &_RSNameTemperature, &_RSNameHumidity, &_RSNamePressure, &_RSNameHeatFlux, &_RSNameCH4,
    &_RSNameO2, &_RSNameCO2, &_RSNameCO, &_RSNameNH3, &_RSNameH2S, &_RSNameNO2, &_RSNameSO2,
    &_RSNameN2, &_RSNameVelocity, &_RSNameFlowRate, &_RSNameIlluminance, &_RSNameParticulateMatter,
    &_RSNameBattery, &_RSNameSignal};
inline constexpr const char* CParameterSymbols[] = {
    "T", "H", "P", "F", "CH₄", "O₂", "CO₂", "CO", "NH₃", "H₂S", "NO₂", "SO₂", "N₂", "V", "F", "Eᵥ", "PM", "B", "S"};

// What a parameter class is, found on a throw-away instance without owner.
struct TParameterClassKind {
    bool Numeric = false;  // INumericParameter: has units
    bool Double = false;   // IDoubleParameter: has decimals
    bool Integer = false;  // IIntegerParameter: unsigned, bit shift and mask
    bool Varno = false;
    bool Modbus = false;
    bool Calculated = false;
    bool OPC = false;
};
TParameterClassKind ParameterClassKind(TParameterClass parameterClass);
TParameterClassKind ParameterKind(const TParameter& parameter);
// The registered class of Parameter.
TParameterClass ParameterClassOf(const TParameter& parameter);

// 4 or 8 bytes for floating point, 1, 2, 4 or 8 for integers; any size for other classes.
bool ParameterSizeAllowed(const TParameterClassKind& kind, int64_t size);

// "0x" followed by Text reads as an unsigned 64-bit number: 1 to 16 hexadecimal digits.
bool ParseMaskText(std::string_view text, uint64_t& mask);
// 16 upper-case hexadecimal digits.
std::string MaskText(uint64_t mask);

// The memory letter codes of the request frames: R 0, F 1, I 2, P 3, D 4, any other letter its
// own character code.
int MemoryTypeCode(char letter);
// One printable ASCII character: what the parameter's memory letter can hold.
bool MemoryTextValid(std::string_view text);

// The read request of the instrument protocol that the device's terminal would send; empty for
// a terminal without byte frames of its own (Bluetooth and others) or no terminal.
std::string VarnoRequestExample(const TCommunicationTerminal* terminal, char memory, int64_t address, int64_t size);
// The Modbus read request of the terminal's transport; empty for other terminals.
std::string ModbusRequestExample(const TCommunicationTerminal* terminal, int64_t function, int64_t firstRegister,
                                 int64_t size);
// The first Size bytes of 01 23 45 67 89 AB CD EF in the parameter's byte order, "0x%.2X " each.
std::string ModbusByteOrderExample(int64_t size, bool byteSwap, bool wordSwap, bool dwordSwap);

// "c0 + c1 • x + c2 • x² ...": floating point with Decimals digits after the program's
// separator, integers as they are.
std::string PolynomialText(const std::vector<double>& coefficients, int decimals);
std::string PolynomialText(const std::vector<int64_t>& coefficients);

// The coefficients the dialog returns from its six boxes: X0 and X1 always, then up to the
// highest non-zero one above x¹.
template <typename T>
std::vector<T> PolynomialCoefficientsFromBoxes(const std::array<T, 6>& boxes) {
    std::vector<T> result{boxes[0], boxes[1]};
    for (size_t k = 2; k < boxes.size(); ++k)
        if (boxes[k] != T{}) {
            result.resize(k + 1, T{});
            result[k] = boxes[k];
        }
    return result;
}

// Spin box limits of the frames.
inline constexpr int64_t CMaxParameterAddress = 2147483647;
inline constexpr int CMinParameterSize = 1, CMaxParameterSize = 8, CMaxRightShift = 64, CMaxDecimal = 8;

}  // namespace varno
