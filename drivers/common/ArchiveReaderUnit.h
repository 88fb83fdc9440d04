// The blocked archive read shared by the families: Count bytes of one memory area read in
// blocks, with an optional page register for serial terminals (their frames carry 16-bit
// addresses), a shorter last block and a percentage after every block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace varno {

class ICommunicationTerminalVarno;

// Where the upper 16 bits of the address (address AND 0xFFFF0000) are written as a 4-byte
// little-endian value before a block of a page other than the last one written.
struct TArchivePageRegister {
    char Area = 'R';
    uint32_t Address = 0;
};

struct TArchiveReadLayout {
    uint32_t BlockSize = 64;
    char Area = 'F';
    uint32_t Start = 0;
    // Written only when the terminal is serial (TCommunicationTerminalVarnoCOM).
    std::optional<TArchivePageRegister> Page;
    // The family's archive memory size; a larger count from the instrument is cut to it
    // before anything is allocated.
    uint32_t Capacity = 0x1000000;
};

// 128 when the terminal is USB, else 64: the block sizes of the handheld families.
uint32_t HandheldArchiveBlockSize(const ICommunicationTerminalVarno& terminal);

// Reads min(Count, Capacity) bytes into Data (resized first); Progress((i + 1) * BlockSize /
// count * 100, rounded) after every whole block, Progress(100) after the remainder. Count 0
// reads nothing and returns true. False at the first failed transfer.
bool ReadArchiveBlocks(ICommunicationTerminalVarno& terminal, const TArchiveReadLayout& layout,
                       uint32_t count, std::vector<uint8_t>& data,
                       const std::function<void(int32_t)>& progress);

// Reads a little-endian unsigned value of Size (1..4) bytes; false when the read failed.
bool ReadUnsigned(ICommunicationTerminalVarno& terminal, char area, uint32_t address, uint16_t size,
                  uint32_t& value);
// Writes Value as Size (1..4) little-endian bytes; the write's result.
bool WriteUnsigned(ICommunicationTerminalVarno& terminal, char area, uint32_t address, uint16_t size,
                   uint32_t value);

}  // namespace varno
