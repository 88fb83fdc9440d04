/*
 * Works on numbered bits in byte buffers, on runs of such bits, and on plain byte strings. The run
 * functions are loops over GetBit and SetBit, so the bit numbering is decided in those two alone.
 * The 8-bit variants only narrow or widen values around GetBits and SetBits. Range errors come
 * from two private checks, one for the buffer end and one for the run length. The string helpers
 * at the end share nothing with the bit code.
 */
#include "core/BitsUnit.h"

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

void ClearBits(uint32_t& value, uint32_t mask) { value &= ~mask; }

namespace {
void CheckBit(size_t size, uint32_t bit) {
    // With 2 bytes, bit 15 passes (15 / 8 = 1) and bit 16 throws (16 / 8 = 2); an empty buffer
    // rejects any bit.
    if (bit / 8 >= size) throw ERangeError(Format("Bit %u is outside a buffer of %u bytes", bit, unsigned(size)));
}
void CheckRun(uint32_t first, uint32_t last) {
    // The first test keeps the unsigned subtraction from wrapping. Run 0..31 passes with a
    // difference of 31, 0..32 throws; this also keeps the shifts by i - first below 32.
    if (last >= first && last - first >= 32)
        throw ERangeError(Format("Bit run %u..%u is longer than 32 bits", first, last));
}
}  // namespace

bool GetBit(std::span<const uint8_t> buffer, uint16_t bit) {
    CheckBit(buffer.size(), bit);
    return (buffer[bit / 8] >> (bit % 8)) & 1;
}

void SetBit(std::span<uint8_t> buffer, uint16_t bit, uint8_t value) {
    CheckBit(buffer.size(), bit);
    // Any nonzero value sets the bit, not just 1.
    const uint8_t mask = uint8_t(1u << (bit % 8));
    if (value) buffer[bit / 8] |= mask;
    else buffer[bit / 8] &= uint8_t(~mask);
}

uint32_t GetBits(std::span<const uint8_t> buffer, uint16_t first, uint16_t last) {
    if (last < first) return 0;
    CheckRun(first, last);
    uint32_t result = 0;
    // The counter is wider than the arguments: a 16-bit one would wrap at last = 65535 and never
    // end the loop. Example: in byte 0xB4, run 2..5 reads 1, 0, 1, 1 and gives 1 + 4 + 8 = 13.
    for (uint32_t i = first; i <= last; ++i)
        if (GetBit(buffer, uint16_t(i))) result |= 1u << (i - first);
    return result;
}

uint8_t GetBitRange(std::span<const uint8_t> buffer, uint8_t first, uint8_t last) {
    // Runs of 9 to 32 bits are accepted, but only their lowest 8 bits survive the cast.
    return uint8_t(GetBits(buffer, first, last));
}

uint8_t GetBitRangeOfValue(uint32_t value, uint8_t first, uint8_t last) {
    // Lowest byte first, so bit n of the value is bit n of the array whatever the host's byte
    // order. Run 4..11 of 0x1234 gives 0x23; a bit above 31 raises ERangeError.
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return GetBitRange(bytes, first, last);
}

void SetBits(std::span<uint8_t> buffer, uint16_t first, uint16_t last, uint32_t value) {
    if (last < first) return;
    CheckRun(first, last);
    // Checking the last bit before the loop means a short buffer raises the error with nothing
    // written yet.
    CheckBit(buffer.size(), last);
    for (uint32_t i = first; i <= last; ++i) SetBit(buffer, uint16_t(i), uint8_t((value >> (i - first)) & 1));
}

void SetBitRange(std::span<uint8_t> buffer, uint8_t first, uint8_t last, uint8_t value) {
    // The value is widened with zeros, so in a run longer than 8 bits the bits past the eighth are
    // cleared.
    SetBits(buffer, first, last, value);
}

bool TAnsiStringRecordHelper::ConsistsOfChar(std::string_view s, char ch) {
    // Without this an empty string would pass the loop and count as a match.
    if (s.empty()) return false;
    for (char c : s)
        if (c != ch) return false;
    return true;
}

bool TAnsiStringRecordHelper::ConsistsOfDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string TAnsiStringRecordHelper::ToBinary(std::string_view s) {
    if (s.size() % 2 != 0) throw Exception("TAnsiStringRecordHelper.ToBinary: string length is not even");
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = digit(s[i]);
        const int lo = digit(s[i + 1]);
        // Both digits are tested before they are joined, since -1 would spoil the byte. "4a0F"
        // yields 0x4A, 0x0F; an empty string yields an empty result.
        if (hi < 0 || lo < 0)
            throw EConvertError("'$" + std::string(s.substr(i, 2)) + "' is not a valid integer value");
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

}  // namespace varno
