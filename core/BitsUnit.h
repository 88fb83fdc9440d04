// Single bits and runs of bits in byte buffers (bit n is bit n mod 8 of byte n div 8), and the
// tests and conversions of 8-bit byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varno {

void ClearBits(uint32_t& value, uint32_t mask);

// Bits beyond the buffer raise ERangeError; runs longer than 32 bits raise ERangeError.
bool GetBit(std::span<const uint8_t> buffer, uint16_t bit);
void SetBit(std::span<uint8_t> buffer, uint16_t bit, uint8_t value);
// The run First..Last as a number (bit First is bit 0); 0 when Last < First.
uint32_t GetBits(std::span<const uint8_t> buffer, uint16_t first, uint16_t last);
uint8_t GetBitRange(std::span<const uint8_t> buffer, uint8_t first, uint8_t last);
// The same on a 32-bit field.
uint8_t GetBitRangeOfValue(uint32_t value, uint8_t first, uint8_t last);
// Bit First + i := bit i of Value; nothing when Last < First.
void SetBits(std::span<uint8_t> buffer, uint16_t first, uint16_t last, uint32_t value);
void SetBitRange(std::span<uint8_t> buffer, uint8_t first, uint8_t last, uint8_t value);

// Operations on 8-bit strings.
struct TAnsiStringRecordHelper {
    static bool ConsistsOfChar(std::string_view s, char ch);
    static bool ConsistsOfDigits(std::string_view s);
    // Hexadecimal pairs to bytes. Odd length raises Exception; a pair that is not hexadecimal
    // raises EConvertError.
    static std::string ToBinary(std::string_view s);
};

}  // namespace varno
