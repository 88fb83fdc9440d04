// What the RTU, ASCII and TCP framings share: the outcome of checking one answer to a register
// read, the check of its address, function and data field, and the frame size limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varno {

// Outcome of checking one answer.
enum class TModbusAnswerCheck {
    Data,       // a normal answer: the data field was taken
    Exception,  // the slave answered with an exception: its code was taken
    Rejected    // not an acceptable answer to the request
};

// A PDU is at most a function code and 252 more bytes; a read answer carries at most 255
// data bytes after its byte count (one byte).
inline constexpr size_t ModbusMaxPDUSize = 253;
inline constexpr size_t ModbusMaxByteCount = 255;

// Checks an answer to a register read from its address byte on (checksum or header already
// removed). An answer with the request's function code must hold its whole data field and,
// when expectedByteCount is not negative, a byte count equal to it; any other function code
// is taken as an exception answer. data is replaced by the data field (Data), the exception
// code (Exception) or nothing (Rejected).
TModbusAnswerCheck CheckModbusReadAnswer(std::span<const uint8_t> frame, uint8_t address, uint8_t function,
                                         int expectedByteCount, std::vector<uint8_t>& data);

// The read result the terminals pass on: true with the data field; false with one byte, the
// exception code; false with no bytes when no acceptable answer came.
bool ModbusReadResult(TModbusAnswerCheck check);

}  // namespace varno
