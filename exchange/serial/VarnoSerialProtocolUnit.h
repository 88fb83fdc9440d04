// Frames of the instrument protocol on serial lines, as pure functions on bytes: requests with
// their checksum, the search for a complete answer in received characters, decoding of read and
// identification answers, and the splitting of long transfers into blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

inline constexpr char SerialRequestStart = '$';
inline constexpr char SerialAnswerAccepted = '!';
inline constexpr char SerialAnswerRefused = '?';
inline constexpr char SerialFrameEnd = '\r';
// Characters of an answer's head ("!" and six more); data start after it.
inline constexpr size_t SerialAnswerHeadLength = 7;
// No answer to a request of at most 65535 bytes is longer; more is noise.
inline constexpr size_t SerialMaxAnswerLength = SerialAnswerHeadLength + 2 * 65535 + 3;

// Sum of the character codes modulo 256.
uint8_t SerialChecksum(std::string_view text);
// The checksum as two upper-case hexadecimal digits.
std::string SerialChecksumText(std::string_view text);
// The request followed by its checksum and a carriage return.
std::string SerialFrame(std::string_view request);

// Requests without checksum: "$", address (4 hex digits), command, area, memory address (at
// least 4 hex digits), count (at least 2), data.
std::string SerialReadRequest(uint16_t address, char area, uint32_t memoryAddress, uint16_t count);
std::string SerialWriteRequest(uint16_t address, char area, uint32_t memoryAddress, const uint8_t* data,
                               uint16_t count);
std::string SerialIDRequest(uint16_t address);

// Looks for a complete answer in the characters collected so far. The answer starts at the
// first "!" (or, when there is none, the first "?") and ends at the first carriage return after
// it; its checksum digits must match exactly (upper case). On a match Answer is the frame without
// checksum and carriage return (still beginning with "!" or "?") and True is returned. On a
// mismatch Collected keeps the cut frame, so later characters cannot repair it. Characters
// before the start character are dropped, and so is a frame that grows past any valid length.
bool ScanSerialAnswer(std::string& collected, std::string& answer);

inline bool IsSerialAnswerAccepted(std::string_view answer) {
    return !answer.empty() && answer.front() == SerialAnswerAccepted;
}

// Decodes Count bytes of a read answer into Buffer: the answer must be accepted and exactly
// 7 + 2 * Count characters long. Hexadecimal digits of either case; a pair that is not
// hexadecimal fails, with the bytes before it already in the buffer.
bool DecodeSerialReadAnswer(std::string_view answer, uint8_t* buffer, uint16_t count);
// The identification text of an accepted answer: its characters from the eighth on.
std::string SerialIDFromAnswer(std::string_view answer);

// The identification probe's reading of what arrived after its wait: fails when nothing came,
// when only bytes 255 came (a floating line), or when no frame from "!" to a carriage return
// with a matching checksum is there.
bool ParseSerialProbeAnswer(std::string_view received, std::string& id);

// One transfer of a split read or write.
struct TSerialBlock {
    uint32_t MemoryAddress;
    size_t Offset;
    uint16_t Count;
};
// Full blocks first, then the remainder; empty for a count of 0. Raises Exception for a block
// size of 0.
std::vector<TSerialBlock> SplitSerialBlocks(uint32_t memoryAddress, uint16_t count, uint16_t blockSize);

}  // namespace varno
