/*
 * Builds request frames and takes answers apart, working only on the bytes passed in and keeping
 * no state. Each parser checks the length before it reads a field, then the status byte, and
 * copies data out only once the frame is accepted. The UDP and Wi-Fi command parsers share one
 * copying helper but differ in how short an answer they take.
 */
#include "exchange/udp/VarnoNetProtocolUnit.h"

#include <algorithm>
#include <cstring>

namespace varno {

namespace {

// Bytes 0x34 0x12 give 0x1234 on a host of either byte order. Callers must first make sure that
// both bytes are there.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

}  // namespace

int VarnoNetAreaCode(char area) {
    switch (area) {
        case 'R': return 0;
        case 'F': return 1;
        case 'I': return 2;
        default: return -1;
    }
}

std::vector<uint8_t> VarnoNetRequest(uint32_t memoryAddress, uint16_t length, uint16_t command, const uint8_t* data,
                                     size_t dataLength) {
    std::vector<uint8_t> request;
    request.reserve(VarnoNetHeadLength + dataLength);
    // Low byte first: 0x00012345 goes out as 45 23 01 00.
    for (int i = 0; i < 4; ++i) request.push_back(uint8_t(memoryAddress >> (8 * i)));
    Put16(request, length);
    Put16(request, command);
    if (data && dataLength) request.insert(request.end(), data, data + dataLength);
    return request;
}

std::optional<TVarnoNetHead> ParseVarnoNetHead(const uint8_t* data, size_t length) {
    if (length < VarnoNetHeadLength) return std::nullopt;
    TVarnoNetHead head;
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    head.MemoryAddress = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    head.Length = Get16(data + 4);
    head.Command = Get16(data + 6);
    return head;
}

bool ParseVarnoNetReadAnswer(const uint8_t* answer, size_t length, uint8_t* out, uint16_t count) {
    // The length test comes first and asks for at least 4 bytes, so the status byte exists when it
    // is read.
    if (length < size_t(count) + 4 || answer[0] != 0) return false;
    if (count) std::memcpy(out, answer + 4, count);
    return true;
}

bool ParseVarnoNetWriteAnswer(const uint8_t* answer, size_t length) { return length > 3 && answer[0] == 0; }

namespace {

// A length of 0 passes before the size check, which lets a 4-byte status-only answer through.
// Otherwise the whole data must be present even if less is copied: m = 10 needs 18 bytes, and a
// capacity of 4 then takes the first 4.
bool CopyCommandData(const uint8_t* answer, size_t length, uint16_t m, uint8_t* out, size_t capacity) {
    if (m == 0) return true;
    if (length < VarnoNetHeadLength + m) return false;
    if (out) std::memcpy(out, answer + VarnoNetHeadLength, std::min<size_t>(m, capacity));
    return true;
}

}  // namespace

bool ParseUDPCommandAnswer(const uint8_t* answer, size_t length, uint8_t* out, size_t capacity,
                           uint16_t& answerLength) {
    if (length <= 3 || answer[0] != 0) return false;
    // A status-only answer carries no length: it reads as 0, as in a cleared receive buffer.
    const uint16_t m = length >= 6 ? Get16(answer + 4) : 0;
    if (m > 1024) return false;
    if (!CopyCommandData(answer, length, m, out, capacity)) return false;
    answerLength = m;
    return true;
}

bool ParseWiFiCommandAnswer(const uint8_t* answer, size_t length, uint8_t* out, size_t capacity,
                            uint16_t& answerLength) {
    if (length <= 5 || answer[0] != 0) return false;
    const uint16_t m = Get16(answer + 4);
    // Unlike UDP, an answer without data still needs the full 8-byte head. This check also covers
    // the one inside CopyCommandData, so its result can be ignored below.
    if (length < VarnoNetHeadLength + size_t(m)) return false;
    CopyCommandData(answer, length, m, out, capacity);
    answerLength = m;
    return true;
}

std::string VarnoNetIdentificationText(const uint8_t* data, size_t length) {
    std::string text(reinterpret_cast<const char*>(data), std::min(length, VarnoNetIdentificationBuffer - 1));
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::optional<std::string> ParseUDPSearchAnswer(const uint8_t* datagram, size_t length) {
    if (length < 6 || datagram[0] != 0) return std::nullopt;
    if (size_t(Get16(datagram + 4)) > length + 8) return std::nullopt;
    std::string id;
    size_t position = VarnoNetHeadLength;
    // Each string found gets a blank after it, and the last blank is removed at the end: "AB" and
    // "CD" give "AB CD". A string without its NUL inside the datagram is dropped and ends the
    // loop. With no strings the result is an empty text, which still counts as an answer.
    for (int i = 0; i < 3 && position < length; ++i) {
        const uint8_t* begin = datagram + position;
        const void* nul = std::memchr(begin, 0, length - position);
        if (!nul) break;
        const size_t n = size_t(static_cast<const uint8_t*>(nul) - begin);
        id.append(reinterpret_cast<const char*>(begin), n);
        id += ' ';
        position += n + 1;
    }
    if (!id.empty()) id.pop_back();
    return id;
}

}  // namespace varno
