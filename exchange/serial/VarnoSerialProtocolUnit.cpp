/*
 * Builds request frames and takes answer frames apart, working on the bytes passed in, with no
 * port and no state kept between calls. The request builders give text without a checksum, and
 * SerialFrame adds it with the carriage return. In the other direction ScanSerialAnswer cuts a
 * complete answer out of the collected characters, and the decoding functions work on the result
 * without looking at the checksum again. ParseSerialProbeAnswer does both steps for a single
 * reading.
 */
#include "exchange/serial/VarnoSerialProtocolUnit.h"

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, uint8_t value) {
    out += kHex[value >> 4];
    out += kHex[value & 15];
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

char AreaLetter(char area) { return (area >= 'a' && area <= 'z') ? static_cast<char>(area - 'a' + 'A') : area; }

// True when the frame (start character up to the checksum) carries a matching checksum.
bool ChecksumMatches(std::string_view frame) {
    // The digits are compared as text; the size test keeps size() - 2 from wrapping around.
    if (frame.size() < 2) return false;
    return SerialChecksumText(frame.substr(0, frame.size() - 2)) == frame.substr(frame.size() - 2);
}

}  // namespace

uint8_t SerialChecksum(std::string_view text) {
    uint8_t sum = 0;
    for (char c : text) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

std::string SerialChecksumText(std::string_view text) {
    std::string out;
    AppendHexByte(out, SerialChecksum(text));
    return out;
}

// For "$0001IR" the codes add up to 0x180, the low byte is 0x80, and the frame is "$0001IR80" with
// a carriage return.
std::string SerialFrame(std::string_view request) {
    std::string frame(request);
    frame += SerialChecksumText(request);
    frame += SerialFrameEnd;
    return frame;
}

// Address 1, area 'a', memory address 0x100 and count 16 give "$0001RA010010". The precisions are
// minimum widths, so a count of 300 takes three digits, "12C".
std::string SerialReadRequest(uint16_t address, char area, uint32_t memoryAddress, uint16_t count) {
    return Format("$%.4XR%c%.4X%.2X", address, AreaLetter(area), memoryAddress, count);
}

std::string SerialWriteRequest(uint16_t address, char area, uint32_t memoryAddress, const uint8_t* data,
                               uint16_t count) {
    std::string request = Format("$%.4XW%c%.4X%.2X", address, AreaLetter(area), memoryAddress, count);
    request.reserve(request.size() + 2 * size_t(count));
    for (uint16_t i = 0; i < count; ++i) AppendHexByte(request, data[i]);
    return request;
}

std::string SerialIDRequest(uint16_t address) { return Format("$%.4XIR", address); }

bool ScanSerialAnswer(std::string& collected, std::string& answer) {
    size_t start = collected.find(SerialAnswerAccepted);
    // A "!" anywhere wins over an earlier "?", so a stray refusal mark in front of an accepted
    // answer is dropped as noise.
    if (start == std::string::npos) start = collected.find(SerialAnswerRefused);
    if (start == std::string::npos) {
        // Nothing before a start character is ever used.
        collected.clear();
        return false;
    }
    if (start > 0) collected.erase(0, start);
    // A carriage return before the start character is line noise, not the end of this answer.
    const size_t end = collected.find(SerialFrameEnd);
    if (end == std::string::npos) {
        if (collected.size() > SerialMaxAnswerLength) collected.clear();
        return false;
    }
    collected.resize(end);
    if (!ChecksumMatches(collected)) return false;
    answer.assign(collected, 0, collected.size() - 2);
    return true;
}

bool DecodeSerialReadAnswer(std::string_view answer, uint8_t* buffer, uint16_t count) {
    if (!IsSerialAnswerAccepted(answer)) return false;
    // The exact length is checked before the loop so that each index stays inside the answer: 2
    // bytes need 7 + 4 = 11 characters.
    if (answer.size() != SerialAnswerHeadLength + 2 * size_t(count)) return false;
    for (size_t i = 0; i < count; ++i) {
        const int hi = HexValue(answer[SerialAnswerHeadLength + 2 * i]);
        const int lo = HexValue(answer[SerialAnswerHeadLength + 2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        buffer[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::string SerialIDFromAnswer(std::string_view answer) {
    if (answer.size() <= SerialAnswerHeadLength) return {};
    return std::string(answer.substr(SerialAnswerHeadLength));
}

bool ParseSerialProbeAnswer(std::string_view received, std::string& id) {
    id.clear();
    if (received.find_first_not_of('\xFF') == std::string_view::npos) return false;
    const size_t start = received.find(SerialAnswerAccepted);
    if (start == std::string_view::npos) return false;
    // The search begins at the start character because a carriage return in front of it would make
    // end - start wrap around.
    const size_t end = received.find(SerialFrameEnd, start);
    if (end == std::string_view::npos) return false;
    const std::string_view frame = received.substr(start, end - start);
    if (!ChecksumMatches(frame)) return false;
    id = SerialIDFromAnswer(frame.substr(0, frame.size() - 2));
    return true;
}

// 300 bytes from 0x100 in blocks of 128 become 0x100 and 0x180 with 128 bytes each, then 0x200
// with the remaining 44 at offset 256.
std::vector<TSerialBlock> SplitSerialBlocks(uint32_t memoryAddress, uint16_t count, uint16_t blockSize) {
    if (blockSize == 0) throw Exception("Division by zero");
    std::vector<TSerialBlock> blocks;
    const uint16_t full = count / blockSize;
    const uint16_t rest = count % blockSize;
    for (uint16_t k = 0; k < full; ++k)
        blocks.push_back({memoryAddress + uint32_t(k) * blockSize, size_t(k) * blockSize, blockSize});
    if (rest != 0) blocks.push_back({memoryAddress + count - rest, size_t(count) - rest, rest});
    return blocks;
}

}  // namespace varno
