/*
 * Reads Modbus registers over a serial port in ASCII framing, where each byte travels as two hex
 * digits between a colon and CR LF. ModbusASCIIRead sends the request and collects input until the
 * completeness test recognises a frame. The frame is then decoded, its checksum verified and its
 * body passed to CheckModbusReadAnswer. Only a rejected answer leads to another attempt; a failure
 * to send or collect ends the read.
 */
#include "exchange/modbus/CommunicationModbusASCIIUnit.h"

namespace varno {

namespace {

// Lower-case digits are accepted in answers, although requests are written in upper case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void AppendHex(std::string& text, uint8_t byte) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    text += Digits[byte >> 4];
    text += Digits[byte & 0x0F];
}

// The view does not own the text, so the bytes must outlive it.
std::string_view AsText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

uint8_t ModbusLRC(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
    // The negated sum makes all bytes plus the LRC add up to 0 modulo 256. For 01 03 00 00 00 0A
    // the sum is 0E and the result F2.
    return static_cast<uint8_t>(-sum);
}

std::string BuildModbusASCIIRequest(uint8_t slave, uint8_t function, uint16_t firstRegister, uint16_t count) {
    // Register and count go high byte first. Slave 1, function 3, register 0 and count 10 give
    // ":01030000000AF2" plus CR LF.
    const uint8_t body[] = {slave,
                            function,
                            static_cast<uint8_t>(firstRegister >> 8),
                            static_cast<uint8_t>(firstRegister),
                            static_cast<uint8_t>(count >> 8),
                            static_cast<uint8_t>(count)};
    std::string text = ":";
    for (const uint8_t byte : body) AppendHex(text, byte);
    // The LRC covers the binary bytes, not their hex characters.
    AppendHex(text, ModbusLRC(body));
    text += "\r\n";
    return text;
}

bool IsModbusASCIIAnswerComplete(std::string_view text) {
    // The shortest frame has four bytes, enough for an exception answer: slave, function, code and
    // LRC.
    if (text.size() < 1 + 8 + 2 || text.front() != ':' || !text.ends_with("\r\n")) return false;
    for (const char c : text.substr(1, text.size() - 3))
        if (HexValue(c) < 0) return false;
    return true;
}

TModbusAnswerCheck CheckModbusASCIIAnswer(std::string_view text, uint8_t slave, uint8_t function, uint16_t count,
                                          std::vector<uint8_t>& data) {
    data.clear();
    if (!IsModbusASCIIAnswerComplete(text)) return TModbusAnswerCheck::Rejected;
    const std::string_view digits = text.substr(1, text.size() - 3);
    // The completeness test lets an odd digit count through; without this check the last pair
    // would read past the end.
    if (digits.size() % 2 != 0) return TModbusAnswerCheck::Rejected;
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
    const uint8_t received = bytes.back();
    bytes.pop_back();
    if (ModbusLRC(bytes) != received) return TModbusAnswerCheck::Rejected;
    // Each register takes two bytes, so a count of 10 expects 20. The LRC has already been
    // removed.
    return CheckModbusReadAnswer(bytes, slave, function, 2 * static_cast<int>(count), data);
}

bool ModbusASCIIRead(int32_t portHandle, uint8_t slave, uint8_t function, uint16_t firstRegister, uint16_t count,
                     std::vector<uint8_t>& data) {
    // Cleared first, so a failed send cannot leave earlier data with the caller.
    data.clear();
    const std::string request = BuildModbusASCIIRequest(slave, function, firstRegister, count);
    const std::span<const uint8_t> requestBytes(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    const auto complete = [](std::span<const uint8_t> answer) { return IsModbusASCIIAnswerComplete(AsText(answer)); };
    std::vector<uint8_t> answer;
    for (int attempt = 0; attempt < ModbusSerialAttempts; ++attempt) {
        if (!SendModbusSerialRequest(portHandle, requestBytes)) return false;
        // The end of a frame is marked by CR LF, so a slow line cannot cut an answer short here.
        if (!CollectModbusSerialAnswer(portHandle, ModbusASCIIMaxAnswerSize, complete, answer)) return false;
        const TModbusAnswerCheck check = CheckModbusASCIIAnswer(AsText(answer), slave, function, count, data);
        // Any verdict other than Rejected is final and is not retried.
        if (check != TModbusAnswerCheck::Rejected) return ModbusReadResult(check);
    }
    data.clear();
    return false;
}

}  // namespace varno
