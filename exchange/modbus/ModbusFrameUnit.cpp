/*
 * Judges one register-read answer by address, function, byte count and length in turn, and hands
 * back its data field or its exception code.
 */
#include "exchange/modbus/ModbusFrameUnit.h"

namespace varno {

TModbusAnswerCheck CheckModbusReadAnswer(std::span<const uint8_t> frame, uint8_t address, uint8_t function,
                                         int expectedByteCount, std::vector<uint8_t>& data) {
    data.clear();
    // Address, function and a byte count or exception code come first in every answer.
    if (frame.size() < 3 || frame[0] != address) return TModbusAnswerCheck::Rejected;
    if (frame[1] != function) {
        data.push_back(frame[2]);
        return TModbusAnswerCheck::Exception;
    }
    const size_t byteCount = frame[2];
    if (expectedByteCount >= 0 && byteCount != static_cast<size_t>(expectedByteCount))
        return TModbusAnswerCheck::Rejected;
    // Bytes beyond the data field are tolerated: a count of 4 needs at least 7 bytes, and a longer
    // frame still passes.
    if (frame.size() < byteCount + 3) return TModbusAnswerCheck::Rejected;
    data.assign(frame.begin() + 3, frame.begin() + 3 + byteCount);
    return TModbusAnswerCheck::Data;
}

bool ModbusReadResult(TModbusAnswerCheck check) { return check == TModbusAnswerCheck::Data; }

}  // namespace varno
