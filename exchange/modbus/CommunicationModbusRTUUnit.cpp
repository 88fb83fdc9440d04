/*
 * Reads registers by sending one prebuilt request repeatedly until an answer passes the check. The
 * receive loop asks a predicate after the frame length, which the answer's own header gives, and
 * the finished bytes then go through the CRC and the common content check. Nothing is kept between
 * calls, so the caller supplies an open port and the result buffer.
 */
#include "exchange/modbus/CommunicationModbusRTUUnit.h"

#include <thread>

namespace varno {

uint16_t ModbusCRC16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        // Bits leave at the low end, so 0xA001 is the polynomial 0x8005 with its bits reversed.
        // Empty input returns 0xFFFF.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::vector<uint8_t> BuildModbusRTURequest(uint8_t slave, uint8_t function, uint16_t firstRegister,
                                           uint16_t count) {
    std::vector<uint8_t> request{slave,
                                 function,
                                 static_cast<uint8_t>(firstRegister >> 8),
                                 static_cast<uint8_t>(firstRegister),
                                 static_cast<uint8_t>(count >> 8),
                                 static_cast<uint8_t>(count)};
    const uint16_t crc = ModbusCRC16(request);
    // Slave 1, function 3, first register 0, count 10 gives 0xCDC5, sent as C5 CD.
    request.push_back(static_cast<uint8_t>(crc));
    request.push_back(static_cast<uint8_t>(crc >> 8));
    return request;
}

size_t ModbusRTUAnswerLength(std::span<const uint8_t> answer, uint8_t function) {
    if (answer.size() < 2) return 0;
    if (answer[1] != function) return 5;
    if (answer.size() < 3) return 0;
    // Ten registers carry 20 data bytes: 3 + 20 + 2 = 25.
    return 3 + static_cast<size_t>(answer[2]) + 2;
}

bool IsModbusRTUAnswerComplete(std::span<const uint8_t> answer, uint8_t function) {
    const size_t length = ModbusRTUAnswerLength(answer, function);
    // Zero means unknown; without that test an empty answer would count as complete.
    return length != 0 && answer.size() >= length;
}

TModbusAnswerCheck CheckModbusRTUAnswer(std::span<const uint8_t> answer, uint8_t slave, uint8_t function,
                                        uint16_t count, std::vector<uint8_t>& data) {
    data.clear();
    // A shorter answer would make the size subtractions below wrap.
    if (answer.size() < 2) return TModbusAnswerCheck::Rejected;
    const auto body = answer.first(answer.size() - 2);
    const uint16_t received = static_cast<uint16_t>(answer[answer.size() - 2] | (answer[answer.size() - 1] << 8));
    if (ModbusCRC16(body) != received) return TModbusAnswerCheck::Rejected;
    return CheckModbusReadAnswer(body, slave, function, 2 * static_cast<int>(count), data);
}

bool ModbusRTURead(int32_t portHandle, uint8_t slave, uint8_t function, uint16_t firstRegister, uint16_t count,
                   std::vector<uint8_t>& data) {
    data.clear();
    const auto request = BuildModbusRTURequest(slave, function, firstRegister, count);
    const auto complete = [function](std::span<const uint8_t> answer) {
        return IsModbusRTUAnswerComplete(answer, function);
    };
    std::vector<uint8_t> answer;
    for (int attempt = 0; attempt < ModbusSerialAttempts; ++attempt) {
        if (!SendModbusSerialRequest(portHandle, request)) return false;
        std::this_thread::sleep_for(ModbusRTUTurnPause);
        if (CollectModbusSerialAnswer(portHandle, ModbusRTUMaxAnswerSize, complete, answer)) {
            std::this_thread::sleep_for(ModbusRTUTurnPause);
        } else if (answer.size() <= 2) {
            // A silent slave is not asked again; a frame that stopped short is, like a bad one.
            return false;
        }
        const TModbusAnswerCheck check = CheckModbusRTUAnswer(answer, slave, function, count, data);
        // Only Rejected leads to another attempt; an exception answer is final.
        if (check != TModbusAnswerCheck::Rejected) return ModbusReadResult(check);
    }
    // A rejected last attempt must not leave bytes that look like an exception code.
    data.clear();
    return false;
}

}  // namespace varno
