#include "drivers/common/ArchiveReaderUnit.h"

#include <algorithm>
#include <cmath>

#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

uint32_t HandheldArchiveBlockSize(const ICommunicationTerminalVarno& terminal) {
    return dynamic_cast<const TCommunicationTerminalVarnoUSB*>(&terminal) ? 128 : 64;
}

bool ReadUnsigned(ICommunicationTerminalVarno& terminal, char area, uint32_t address, uint16_t size,
                  uint32_t& value) {
    uint8_t bytes[4] = {};
    size = std::min<uint16_t>(size, 4);
    if (!terminal.Read(area, address, bytes, size)) return false;
    value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

bool WriteUnsigned(ICommunicationTerminalVarno& terminal, char area, uint32_t address, uint16_t size,
                   uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    return terminal.Write(area, address, bytes, std::min<uint16_t>(size, 4));
}

bool ReadArchiveBlocks(ICommunicationTerminalVarno& terminal, const TArchiveReadLayout& layout,
                       uint32_t count, std::vector<uint8_t>& data,
                       const std::function<void(int32_t)>& progress) {
    data.clear();
    count = std::min(count, layout.Capacity);
    const uint32_t block = std::clamp<uint32_t>(layout.BlockSize, 1, 0xFFFF);
    data.resize(count);
    const bool paged = layout.Page && dynamic_cast<const TCommunicationTerminalVarnoCOM*>(&terminal);
    std::optional<uint32_t> lastPage;
    bool ok = true;
    auto readAt = [&](uint32_t offset, uint32_t length) {
        const uint32_t address = layout.Start + offset;
        const uint32_t page = address & 0xFFFF0000u;
        if (paged && lastPage != page) {
            if (!WriteUnsigned(terminal, layout.Page->Area, layout.Page->Address, 4, page)) return false;
            lastPage = page;
        }
        return terminal.Read(layout.Area, address, data.data() + offset, uint16_t(length));
    };
    const uint32_t whole = count / block;
    for (uint32_t i = 0; i < whole; ++i) {
        ok = readAt(i * block, block);
        if (!ok) return false;
        if (progress) progress(int32_t(std::lrint(double(i + 1) * block / count * 100.0)));
    }
    if (const uint32_t rest = count % block; rest != 0) {
        ok = readAt(whole * block, rest);
        if (ok && progress) progress(100);
    }
    return ok;
}

}  // namespace varno
