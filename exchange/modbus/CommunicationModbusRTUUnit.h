// Modbus RTU master on a serial port: the request frame, the CRC-16, when an answer is complete,
// the check of an answer, and a register read with up to four attempts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exchange/modbus/ModbusFrameUnit.h"
#include "exchange/modbus/ModbusSerialPortUnit.h"

namespace varno {

// Address, function, byte count, 255 data bytes and the CRC.
inline constexpr size_t ModbusRTUMaxAnswerSize = 3 + ModbusMaxByteCount + 2;

// CRC-16 of Modbus over serial lines (polynomial 0xA001, start 0xFFFF).
uint16_t ModbusCRC16(std::span<const uint8_t> bytes);

// Slave, function, first register and count big-endian, then the CRC low byte first: 8 bytes.
std::vector<uint8_t> BuildModbusRTURequest(uint8_t slave, uint8_t function, uint16_t firstRegister,
                                           uint16_t count);

// The length of the whole answer frame as its header tells it: 5 for an exception answer
// (a function code other than the request's), byte count + 5 for a normal one; 0 while too
// few bytes have arrived to know it.
size_t ModbusRTUAnswerLength(std::span<const uint8_t> answer, uint8_t function);

// Complete once the bytes the header announces have arrived. A slow line delivers an answer in
// several pieces; counting on the length keeps a long answer from being cut short.
bool IsModbusRTUAnswerComplete(std::span<const uint8_t> answer, uint8_t function);

// Checks a whole collected answer: the CRC in its last two bytes, the slave address, and for
// the request's function code a byte count of twice the register count with all its data.
TModbusAnswerCheck CheckModbusRTUAnswer(std::span<const uint8_t> answer, uint8_t slave, uint8_t function,
                                        uint16_t count, std::vector<uint8_t>& data);

// Either framing opens and closes the port alike.
inline constexpr auto& ModbusRTUOpenPort = OpenModbusSerialPort;
inline constexpr auto& ModbusRTUClosePort = CloseModbusSerialPort;

// One read of count registers: true with the data field (two bytes per register); false with
// the exception code as the only byte; false with no bytes when no acceptable answer came.
bool ModbusRTURead(int32_t portHandle, uint8_t slave, uint8_t function, uint16_t firstRegister, uint16_t count,
                   std::vector<uint8_t>& data);

}  // namespace varno
