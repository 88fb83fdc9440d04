/*
 * Builds request reports and judges answer reports, without state or input and output. A caller
 * builds a request, asks for an answer of the fixed length given here, has it judged, and copies
 * data out only once it is accepted, because the copying does not look at status or checksum.
 */
#include "exchange/usb/VarnoUSBProtocolUnit.h"

#include <algorithm>
#include <cstring>

#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

// Area "F" has code 1, so a read sends 129 and a write sends 1.
uint8_t USBReadCommand(char area) {
    const int code = VarnoMemoryAreaCode(area);
    return code < 0 ? uint8_t(area) : uint8_t(code + 128);
}

uint8_t USBWriteCommand(char area) {
    const int code = VarnoMemoryAreaCode(area);
    return code < 0 ? uint8_t(area) : uint8_t(code);
}

uint8_t USBChecksum(const uint8_t* bytes, size_t length) {
    unsigned sum = 255;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    return uint8_t(sum);
}

std::vector<uint8_t> USBRequest(uint32_t memoryAddress, uint8_t command, uint8_t length, const uint8_t* data,
                                size_t dataLength) {
    std::vector<uint8_t> report;
    report.reserve(USBRequestHeadLength + dataLength + 1);
    // Lowest byte first: 0x00012345 goes out as 45 23 01 00.
    for (int i = 0; i < 4; ++i) report.push_back(uint8_t(memoryAddress >> (8 * i)));
    report.push_back(command);
    report.push_back(length);
    if (data && dataLength) report.insert(report.end(), data, data + dataLength);
    report.push_back(USBChecksum(report.data(), report.size()));
    return report;
}

size_t USBAnswerLength(TUSBExchangeKind kind, uint8_t count, bool checksum) {
    switch (kind) {
        case TUSBExchangeKind::Read: return size_t(count) + 2 + (checksum ? 1 : 0);
        case TUSBExchangeKind::Write: return 2 + (checksum ? 1 : 0);
        case TUSBExchangeKind::Command: return USBCommandAnswerLength;
    }
    return 0;
}

TUSBAnswerState CheckUSBAnswer(TUSBExchangeKind kind, const uint8_t* answer, size_t length, uint8_t count,
                               bool checksum) {
    if (length < 2) return TUSBAnswerState::Damaged;
    // Busy and refused are decided by the status byte alone, before any length or checksum is
    // looked at.
    if (answer[0] == USBStatusBusy) return TUSBAnswerState::Busy;
    if (answer[0] != USBStatusAccepted) return TUSBAnswerState::Refused;
    const uint8_t m = answer[1];
    size_t checksumAt = 2;
    switch (kind) {
        case TUSBExchangeKind::Read:
            // A read that brings fewer bytes than asked for has not read them.
            if (m < count) return TUSBAnswerState::Damaged;
            // The checksum's place follows the count asked for, not m: for 4 bytes it is at index
            // 6, even if m is larger.
            checksumAt = 2 + size_t(count);
            break;
        case TUSBExchangeKind::Write: checksumAt = 2; break;
        case TUSBExchangeKind::Command: checksumAt = 2 + size_t(m); break;
    }
    // Keeps the checksum read below inside the report. In a 128-byte command answer with checksum,
    // m = 125 just fits and m = 126 is damaged.
    if (checksumAt + (checksum ? 1 : 0) > length) return TUSBAnswerState::Damaged;
    if (checksum && USBChecksum(answer + 1, checksumAt - 1) != answer[checksumAt]) return TUSBAnswerState::Damaged;
    return TUSBAnswerState::Accepted;
}

uint8_t CopyUSBAnswerData(const uint8_t* answer, size_t length, uint8_t* out, size_t capacity) {
    if (length < 2) return 0;
    const uint8_t m = answer[1];
    // With m = 10 and a capacity of 4, 4 bytes are copied but 10 is returned, so the caller must
    // limit its own use of the result.
    const size_t n = std::min({size_t(m), capacity, length - 2});
    if (out && n) std::memcpy(out, answer + 2, n);
    return m;
}

}  // namespace varno
