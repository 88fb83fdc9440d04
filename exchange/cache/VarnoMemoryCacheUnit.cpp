/*
 * Keeps instrument memory already read as sorted blocks per area letter and splits a new read into
 * known bytes and gaps. TVarnoMemoryCaches::Read copies the known bytes into the caller's buffer
 * and lists gap requests that point into that same buffer; once filled, those requests can be
 * passed to Add. A store ends in Normalise, which restores the ascending, separate blocks that
 * Read depends on. There is no locking, so use from several threads needs a lock outside.
 */
#include "exchange/cache/VarnoMemoryCacheUnit.h"

#include <algorithm>
#include <cstring>

namespace varno {

namespace {

// Ranges are computed in 64 bits: a block may end exactly at 2^32.
uint64_t End(const TVarnoMemoryCache::TBlock& block) { return uint64_t(block.first) + block.second.size(); }

}  // namespace

// A request with no data or size 0 still sets the letter but leaves the cache without blocks.
TVarnoMemoryCache::TVarnoMemoryCache(const TVarnoReadRequest& request) : FMemory(request.FMemory) {
    Add(request.FAddress, request.FPData, request.FSize);
}

void TVarnoMemoryCache::Add(uint32_t address, const uint8_t* bytes, uint32_t length) {
    // An empty store would leave an empty block that splits later answers for nothing.
    if (length == 0 || bytes == nullptr) return;
    // Nothing is kept beyond the 32-bit address space.
    length = uint32_t(std::min<uint64_t>(length, (uint64_t(1) << 32) - address));
    for (TBlock& block : FData) {
        // The end counts as inside, so a store that begins right behind a block extends it. With
        // 10 bytes at 100, storing 10 bytes at 105 gives offset 5, grows the block to 15 bytes and
        // overwrites its last 5.
        if (address >= block.first && address <= End(block)) {
            const size_t offset = address - block.first;
            if (block.second.size() < offset + length) block.second.resize(offset + length);
            std::memcpy(block.second.data() + offset, bytes, length);
            // The grown block may now reach its successors. It sorts before them, so its new bytes
            // win in the merge.
            Normalise();
            return;
        }
    }
    // No block contains this address, so any block the new one overlaps starts later. After
    // sorting, the new block comes first and its bytes are the ones kept.
    FData.emplace_back(address, std::vector<uint8_t>(bytes, bytes + length));
    Normalise();
}

void TVarnoMemoryCache::Normalise() {
    std::stable_sort(FData.begin(), FData.end(),
                     [](const TBlock& a, const TBlock& b) { return a.first < b.first; });
    std::vector<TBlock> merged;
    for (TBlock& block : FData) {
        // Touching blocks are joined as well, which keeps a gap between any two neighbours.
        if (!merged.empty() && block.first <= End(merged.back())) {
            TBlock& last = merged.back();
            // Where they overlap the remaining block's bytes stay; only what lies beyond it is
            // taken from the later block.
            if (End(block) > End(last)) {
                // For blocks 100 to 109 and 105 to 119, skip is 110 - 105 = 5, and the last 10
                // bytes are appended. Blocks that only touch give 0.
                const size_t skip = size_t(End(last) - block.first);
                last.second.insert(last.second.end(), block.second.begin() + skip, block.second.end());
            }
            // A block lying wholly inside the previous one is dropped here.
            continue;
        }
        merged.push_back(std::move(block));
    }
    FData = std::move(merged);
}

std::vector<TVarnoMemoryCache::TBlock> TVarnoMemoryCache::Read(uint32_t address, uint32_t size) const {
    std::vector<TBlock> pieces;
    const uint64_t end = uint64_t(address) + size;
    for (const TBlock& block : FData) {
        // The block starts inside the range and is cut at the range's end if it runs past it.
        if (block.first >= address && block.first < end) {
            const size_t n = size_t(std::min<uint64_t>(block.second.size(), end - block.first));
            pieces.emplace_back(block.first, std::vector<uint8_t>(block.second.begin(), block.second.begin() + n));
        } else if (address >= block.first && address < End(block)) {
            // The range starts inside the block. For 10 bytes at 100, a read of 20 at 105 gives
            // offset 5 and n = 5. A read of size 0 can produce an empty piece here.
            const size_t offset = address - block.first;
            const size_t n = size_t(std::min<uint64_t>(End(block) - address, size));
            pieces.emplace_back(address, std::vector<uint8_t>(block.second.begin() + offset,
                                                              block.second.begin() + offset + n));
        }
    }
    return pieces;
}

// True means that a cache exists for the letter, not that it holds bytes.
bool TVarnoMemoryCaches::Contains(char memory) const {
    return std::any_of(FDatas.begin(), FDatas.end(), [&](const auto& c) { return c.Memory() == memory; });
}

void TVarnoMemoryCaches::Add(const TVarnoReadRequest& request) {
    for (TVarnoMemoryCache& cache : FDatas)
        if (cache.Memory() == request.FMemory) {
            cache.Add(request.FAddress, request.FPData, request.FSize);
            return;
        }
    FDatas.emplace_back(request);
}

void TVarnoMemoryCaches::Read(const TVarnoReadRequest& request, TVarnoReadRequests& remaining) const {
    remaining.clear();
    const auto cache = std::find_if(FDatas.begin(), FDatas.end(),
                                    [&](const auto& c) { return c.Memory() == request.FMemory; });
    if (cache == FDatas.end()) {
        // With nothing cached for the letter, the whole request is passed back, even one of size
        // 0.
        remaining.push_back(request);
        return;
    }
    const uint64_t end = uint64_t(request.FAddress) + request.FSize;
    uint64_t cursor = request.FAddress;
    // A null buffer is allowed: nothing is copied, and the gaps are listed with null pointers.
    auto at = [&](uint64_t address) { return request.FPData ? request.FPData + (address - request.FAddress) : nullptr; };
    // The cursor marks the first address not yet accounted for. For 50 bytes at 100 with 110 to
    // 119 cached, the loop lists 10 bytes at 100 and moves the cursor to 120; the tail is then 30
    // bytes at 120, pointing 20 bytes into the buffer.
    for (const auto& [start, bytes] : cache->Read(request.FAddress, request.FSize)) {
        if (request.FPData && !bytes.empty()) std::memcpy(at(start), bytes.data(), bytes.size());
        if (start > cursor)
            remaining.push_back(TVarnoReadRequest::Create(request.FMemory, uint32_t(cursor), uint32_t(start - cursor),
                                                          at(cursor)));
        cursor = std::max<uint64_t>(cursor, uint64_t(start) + bytes.size());
    }
    if (cursor < end)
        remaining.push_back(
            TVarnoReadRequest::Create(request.FMemory, uint32_t(cursor), uint32_t(end - cursor), at(cursor)));
}

}  // namespace varno
