// Frames of the instrument protocol over UDP and Wi-Fi (TCP) as pure functions on bytes: the
// 8-byte request head, the acceptance rules of read, write and command answers, and the answers
// to the broadcast search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varno {

inline constexpr size_t VarnoNetHeadLength = 8;
inline constexpr uint16_t VarnoNetReadFlag = 0x80;
inline constexpr uint16_t VarnoNetIdentificationCommand = 0x8F;
// Identification answers are copied into a buffer of this size; the text is at most one byte
// shorter.
inline constexpr size_t VarnoNetIdentificationBuffer = 256;

// "F" 1, "I" 2, "R" 0; -1 for every other letter, which these transports do not carry.
int VarnoNetAreaCode(char area);

// Memory address (4 bytes), length (2), command (2), all little-endian, then the data.
std::vector<uint8_t> VarnoNetRequest(uint32_t memoryAddress, uint16_t length, uint16_t command,
                                     const uint8_t* data = nullptr, size_t dataLength = 0);

struct TVarnoNetHead {
    uint32_t MemoryAddress;
    uint16_t Length;
    uint16_t Command;
};
// The head of a request; none when fewer than 8 bytes are given.
std::optional<TVarnoNetHead> ParseVarnoNetHead(const uint8_t* data, size_t length);

// A read answer: status 0 and at least Count + 4 bytes; the data from byte 4 are copied to Out.
bool ParseVarnoNetReadAnswer(const uint8_t* answer, size_t length, uint8_t* out, uint16_t count);
// A write answer: more than 3 bytes and status 0.
bool ParseVarnoNetWriteAnswer(const uint8_t* answer, size_t length);

// A command answer: status 0 and the data length M at bytes 4 and 5, the data from byte 8. The
// data must have arrived in full (at least M + 8 bytes), so that nothing is taken from beyond
// the answer. M is returned in AnswerLength; at most Capacity data bytes go to Out (when given).
// UDP answers also need M to be at most 1024.
bool ParseUDPCommandAnswer(const uint8_t* answer, size_t length, uint8_t* out, size_t capacity,
                           uint16_t& answerLength);
bool ParseWiFiCommandAnswer(const uint8_t* answer, size_t length, uint8_t* out, size_t capacity,
                            uint16_t& answerLength);

// The identification text from the data of an identification answer: at most 255 bytes, every
// NUL made a blank.
std::string VarnoNetIdentificationText(const uint8_t* data, size_t length);

// One answer to the broadcast search: none when it is shorter than 6 bytes, has a non-zero
// status or a length field beyond the datagram's length plus 8; otherwise the identification
// built from up to three NUL-terminated Windows-1251 strings after the head, joined by blanks.
std::optional<std::string> ParseUDPSearchAnswer(const uint8_t* datagram, size_t length);

}  // namespace varno
