// A cache of instrument memory per memory area: answers a read from the blocks already known
// and lists the ranges that still have to be read from the instrument.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace varno {

struct TVarnoReadRequest {
    char FMemory = 0;
    uint32_t FAddress = 0;
    uint32_t FSize = 0;
    uint8_t* FPData = nullptr;  // the caller's buffer for the range, FSize bytes

    static TVarnoReadRequest Create(char memory, uint32_t address, uint32_t size, uint8_t* data) {
        return {memory, address, size, data};
    }
};
using TVarnoReadRequests = std::vector<TVarnoReadRequest>;

// The cached blocks of one memory area, sorted by start address; no two overlap or touch.
class TVarnoMemoryCache {
public:
    using TBlock = std::pair<uint32_t, std::vector<uint8_t>>;

    TVarnoMemoryCache() = default;
    explicit TVarnoMemoryCache(const TVarnoReadRequest& request);

    char Memory() const { return FMemory; }
    const std::vector<TBlock>& Data() const { return FData; }

    // Stores bytes; where they meet cached bytes, the new ones win.
    void Add(uint32_t address, const uint8_t* bytes, uint32_t length);
    // The cached pieces inside [Address, Address + Size), in address order.
    std::vector<TBlock> Read(uint32_t address, uint32_t size) const;

private:
    void Normalise();

    char FMemory = 0;
    std::vector<TBlock> FData;
};

class TVarnoMemoryCaches {
public:
    bool Contains(char memory) const;
    // Stores the request's bytes in the cache of its letter, creating that cache when needed.
    void Add(const TVarnoReadRequest& request);
    // Fills the request's buffer from the cache and lists the ranges not covered, each pointing
    // at its place in the request's buffer.
    void Read(const TVarnoReadRequest& request, TVarnoReadRequests& remaining) const;
    void Clear() { FDatas.clear(); }
    const std::vector<TVarnoMemoryCache>& Datas() const { return FDatas; }

private:
    std::vector<TVarnoMemoryCache> FDatas;
};

}  // namespace varno
