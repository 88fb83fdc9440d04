// Parameters read from Modbus registers: the read settings (function, first register, size),
// the byte reordering that turns register bytes into a machine value, the slave's exception code
// with its text, and the numeric base with units. Decoding register bytes into values is kept in
// plain functions so that it can be checked on byte tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/NumericParameterUnit.h"

namespace varno {

RESOURCESTRING(_RSIllegalFunction, "Недопустимая функция!");
RESOURCESTRING(_RSIllegalDataAddress, "Недопустимый номер регистра!");
RESOURCESTRING(_RSIllegalDataValue, "Недопустимые данные!");
RESOURCESTRING(_RSSlaveDeviceFailure, "Сбой устройства!");
RESOURCESTRING(_RSAcknowledge, "Запрос принят!");
RESOURCESTRING(_RSSlaveDeviceBusy, "Устройство занято!");
RESOURCESTRING(_RSNegativeAcknowledge, "Невозможно выполнить действие!");
RESOURCESTRING(_RSMemoryParityError, "Ошибка паритета памяти устройства!");
RESOURCESTRING(_RSGatewayPathUnavailable, "Шлюз недоступен!");
RESOURCESTRING(_RSGatewayTargetDeviceFailedToRespond, "Шлюз не отвечает!");
RESOURCESTRING(_RSModbusErrorCode, "Код ошибки Modbus: %.2x!");

// English texts of this unit; safe to call more than once.
void RegisterModbusParameterStrings();

// The class of the user-defined Modbus device: inside it Modbus parameters may be deleted and
// restructured; inside drivers with a fixed model they may not.
TGUID ModbusProtocolDeviceIdentifier();

// --- Decoding register bytes -----------------------------------------------------------------

// A reordered copy: first the two halves of every whole 8-byte group are exchanged (dwordSwap),
// then those of every whole 4-byte group (wordSwap), then the bytes of every whole pair
// (byteSwap). A tail too short for a group stays as it is.
std::vector<uint8_t> ApplyModbusByteOrder(std::span<const uint8_t> bytes, bool byteSwap, bool wordSwap,
                                          bool dwordSwap);

// The text of an exception code: its own text for 1-8, 10 and 11, otherwise the generic text
// with the code as two upper-case hexadecimal digits.
std::string ModbusExceptionText(uint8_t code);

// Registers one read asks for: Size div 2, at least 1 (and never more than a request can carry).
uint16_t ModbusRegisterCount(int32_t size);

// What became of a successful read's bytes.
enum class TModbusDecodeResult {
    Decoded,      // the value was stored
    WrongLength,  // the read brought another number of bytes than Size: nothing was read from them
    InvalidSize   // the class cannot decode a value of this Size
};

// --- Parameters ------------------------------------------------------------------------------

// The read settings, saved after the measured parameter's keys.
struct TModbusReadSettings {
    uint8_t Function = 0;
    uint16_t Register = 0;
    // Size of the value in bytes.
    int32_t Size = 0;
    bool ByteSwap = false;
    bool WordSwap = false;
    bool DWordSwap = false;
    void SaveLevel(TCustomIniFile& ini, const std::string& section) const;
    void LoadLevel(const TCustomIniFile& ini, const std::string& section);
};

class TModbusParameter : public TParameterWithSettings<TMeasuredParameter, TModbusReadSettings> {
public:
    using TParameterWithSettings::TParameterWithSettings;

    // Exception code of the last failed read; 0 when none.
    uint8_t ModbusErrorCode = 0;

    using TMeasuredParameter::InitializeParameter;
    void InitializeParameter(uint8_t function, uint16_t firstRegister, int32_t size);

    std::vector<uint8_t> ApplyByteOrder(std::span<const uint8_t> bytes) const;
    std::string GetModbusErrorString() const { return ModbusExceptionText(ModbusErrorCode); }
    std::string ModbusErrorString() const { return GetModbusErrorString(); }
    uint16_t RegisterCount() const { return ModbusRegisterCount(Size); }

    // An exception answer: the parameter is in error with the code kept and its text shown.
    void SetModbusException(uint8_t code);
    // The bytes of a successful read, as received: reordered, decoded by the class and Size and
    // stored as the raw value. Nothing is stored unless the result is Decoded.
    virtual TModbusDecodeResult DecodeRegisters(std::span<const uint8_t> data) = 0;

    bool GetFixed() const override;
    bool GetDeletable() const override;
    void DropErrors() override;

private:
    bool OwnedByModbusProtocolDevice() const;
};

using TModbusNumericParameter = TNumericParameterLevel<TModbusParameter>;

}  // namespace varno
