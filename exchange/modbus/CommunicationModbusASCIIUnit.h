// Modbus ASCII master on a serial port: the request text, the LRC, when an answer is complete,
// the check of an answer, and a register read with up to four attempts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/modbus/ModbusFrameUnit.h"
#include "exchange/modbus/ModbusSerialPortUnit.h"

namespace varno {

// ":" + address, function, byte count, 255 data bytes and the LRC in hexadecimal + CR LF.
inline constexpr size_t ModbusASCIIMaxAnswerSize = 1 + 2 * (3 + ModbusMaxByteCount + 1) + 2;

// Two's complement of the 8-bit sum of the bytes.
uint8_t ModbusLRC(std::span<const uint8_t> bytes);

// ":" + slave, function, first register, count and LRC as upper-case hexadecimal + CR LF:
// 17 characters, sent as 8-bit characters.
std::string BuildModbusASCIIRequest(uint8_t slave, uint8_t function, uint16_t firstRegister, uint16_t count);

// The whole text is ":", at least eight hexadecimal digits of either case, CR LF.
bool IsModbusASCIIAnswerComplete(std::string_view text);

// Checks a whole collected answer: its form, an even number of digits, the LRC, the slave
// address, and for the request's function code a byte count of twice the register count with
// all its data.
TModbusAnswerCheck CheckModbusASCIIAnswer(std::string_view text, uint8_t slave, uint8_t function, uint16_t count,
                                          std::vector<uint8_t>& data);

// Either framing opens and closes the port alike.
inline constexpr auto& ModbusASCIIOpenPort = OpenModbusSerialPort;
inline constexpr auto& ModbusASCIIClosePort = CloseModbusSerialPort;

// One read of count registers with the results of ModbusRTURead.
bool ModbusASCIIRead(int32_t portHandle, uint8_t slave, uint8_t function, uint16_t firstRegister, uint16_t count,
                     std::vector<uint8_t>& data);

}  // namespace varno
