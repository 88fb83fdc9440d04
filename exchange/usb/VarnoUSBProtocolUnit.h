// Report frames of the instrument protocol over USB HID as pure functions on bytes: request
// reports with their checksum, the fixed answer lengths, and the judgement of an answer report
// (accepted, busy, refused, damaged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varno {

inline constexpr uint16_t USBVendorID = 0x3412;
// Instruments with this product ID or a higher one add a checksum byte to their answers.
inline constexpr uint16_t USBChecksumProductID = 0x1000;
inline constexpr uint16_t USBBlockSize = 64;
inline constexpr uint8_t USBIdentificationCommand = 0x8F;
inline constexpr size_t USBCommandAnswerLength = 128;
inline constexpr uint8_t USBStatusAccepted = 0;
inline constexpr uint8_t USBStatusBusy = 0xFE;
inline constexpr size_t USBRequestHeadLength = 6;

inline bool USBAnswersCarryChecksum(uint16_t productId) { return productId >= USBChecksumProductID; }

// Area letters "R" 0, "F" 1, "I" 2, "P" 3, "D" 4: a read sends the code + 128, a write the code.
// Any other letter is sent as its own character code, for reads as well.
uint8_t USBReadCommand(char area);
uint8_t USBWriteCommand(char area);

// (255 + the sum of the bytes) modulo 256.
uint8_t USBChecksum(const uint8_t* bytes, size_t length);

// Memory address (4 bytes little-endian), command, length, data, checksum. A read gives its
// count as Length and no data.
std::vector<uint8_t> USBRequest(uint32_t memoryAddress, uint8_t command, uint8_t length,
                                const uint8_t* data = nullptr, size_t dataLength = 0);

enum class TUSBExchangeKind { Read, Write, Command };

// The fixed length of the answer report asked for: Count + 2 for a read, 2 for a write, one more
// with checksum; 128 bytes for a command.
size_t USBAnswerLength(TUSBExchangeKind kind, uint8_t count, bool checksum);

enum class TUSBAnswerState {
    Accepted,
    Busy,      // ask again; does not use up an attempt
    Refused,   // another non-zero status: ask again within the attempt
    Damaged,   // checksum mismatch or a length that does not fit: the attempt has failed
};

// Judges a complete answer report (USBAnswerLength bytes). A read must carry at least Count data
// bytes; a command's data and checksum must fit in its report.
TUSBAnswerState CheckUSBAnswer(TUSBExchangeKind kind, const uint8_t* answer, size_t length, uint8_t count,
                               bool checksum);

// The data of an accepted answer: at most Capacity bytes (a read passes its count) are copied to
// Out; returns the answer's data length m.
uint8_t CopyUSBAnswerData(const uint8_t* answer, size_t length, uint8_t* out, size_t capacity);

}  // namespace varno
