/*
 * Tests a cache of instrument memory that keeps read blocks by memory letter and start address.
 * Storing joins the new range with the blocks it overlaps or touches, and the newer bytes win.
 * Reading copies what is cached into the caller's buffer and returns a list of smaller requests
 * for the parts still missing, each pointing at its own place in that buffer. The helpers create
 * bytes that reveal their address and tag, so a misplaced or outdated byte shows up in the
 * comparisons.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "exchange/cache/VarnoMemoryCacheUnit.h"

namespace varno {
namespace {

using TBytes = std::vector<uint8_t>;

// Bytes whose value tells where they came from: Tag in the high bits, the address in the low.
TBytes Bytes(uint32_t address, uint32_t size, uint8_t tag) {
    TBytes bytes(size);
    // The low six bits of the address are kept beside the tag: address 8 with tag 0x40 gives 0x48,
    // address 10 with tag 0x80 gives 0x8A. The pattern repeats after 64 addresses, which is more
    // than the 48 bytes of the largest block checked here.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(tag | ((address + i) & 0x3F));
    return bytes;
}

void Store(TVarnoMemoryCaches& caches, char memory, uint32_t address, uint32_t size, uint8_t tag) {
    // This vector is gone when Store returns while the request carries just a pointer to it, so
    // later reads depend on the cache having taken its own copy in Add.
    TBytes bytes = Bytes(address, size, tag);
    caches.Add(TVarnoReadRequest::Create(memory, address, size, bytes.data()));
}

std::vector<std::pair<uint32_t, uint32_t>> Ranges(const TVarnoMemoryCaches& caches, char memory) {
    // Ranges are half open, start to one past the last byte. The end is a 32-bit sum and would
    // wrap for a block reaching the top of the address space.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& cache : caches.Datas())
        if (cache.Memory() == memory)
            for (const auto& [start, bytes] : cache.Data()) ranges.emplace_back(start, start + uint32_t(bytes.size()));
    return ranges;
}

TEST(MemoryCache, RequestAcrossAGapCopiesBothSidesAndAsksForTheGap) {
    TVarnoMemoryCaches caches;
    Store(caches, 'F', 0, 16, 0x40);
    Store(caches, 'F', 32, 16, 0x40);
    TBytes buffer(32, 0xFF);
    TVarnoReadRequests remaining;
    // The request covers 8 to 40. Blocks 0 to 16 and 32 to 48 supply its ends, leaving 16 to 32 to
    // be fetched.
    caches.Read(TVarnoReadRequest::Create('F', 8, 32, buffer.data()), remaining);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].FMemory, 'F');
    EXPECT_EQ(remaining[0].FAddress, 16u);
    EXPECT_EQ(remaining[0].FSize, 16u);
    // The gap starts at address 16 and the request at 8, so its data belongs 8 bytes into the
    // buffer. Whoever fetches it can write straight to this pointer.
    EXPECT_EQ(remaining[0].FPData, buffer.data() + 8);
    EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 8), Bytes(8, 8, 0x40));
    // The untouched 0xFF fill shows that reading doesn't clear or guess the bytes it lacks.
    EXPECT_EQ(TBytes(buffer.begin() + 8, buffer.begin() + 24), TBytes(16, 0xFF));
    EXPECT_EQ(TBytes(buffer.begin() + 24, buffer.end()), Bytes(32, 8, 0x40));
}

TEST(MemoryCache, FillingTheGapLeavesOneBlockAndNothingToRead) {
    TVarnoMemoryCaches caches;
    Store(caches, 'F', 0, 16, 0x40);
    Store(caches, 'F', 32, 16, 0x40);
    // The new block touches its neighbours on both sides without overlapping them; 0 to 16, 16 to
    // 32 and 32 to 48 must become one.
    Store(caches, 'F', 16, 16, 0x40);
    EXPECT_EQ(Ranges(caches, 'F'), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 48}}));
    TBytes buffer(48);
    TVarnoReadRequests remaining;
    caches.Read(TVarnoReadRequest::Create('F', 0, 48, buffer.data()), remaining);
    EXPECT_TRUE(remaining.empty());
    EXPECT_EQ(buffer, Bytes(0, 48, 0x40));
}

TEST(MemoryCache, StoreOverSeveralBlocksMergesAndTheNewBytesWin) {
    TVarnoMemoryCaches caches;
    Store(caches, 'I', 0, 16, 0x40);
    Store(caches, 'I', 20, 10, 0x40);
    Store(caches, 'I', 40, 8, 0x40);
    // Covers 10 to 45: it cuts into the first block, swallows the second (20 to 30) whole and
    // reaches into the third (40 to 48).
    Store(caches, 'I', 10, 35, 0x80);
    EXPECT_EQ(Ranges(caches, 'I'), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 48}}));
    TBytes buffer(48);
    TVarnoReadRequests remaining;
    caches.Read(TVarnoReadRequest::Create('I', 0, 48, buffer.data()), remaining);
    EXPECT_TRUE(remaining.empty());
    EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 10), Bytes(0, 10, 0x40));
    EXPECT_EQ(TBytes(buffer.begin() + 10, buffer.begin() + 45), Bytes(10, 35, 0x80));
    // The last three bytes lie past the new data and must come from the old third block, so a
    // merge has to keep the tail of the last block it meets.
    EXPECT_EQ(TBytes(buffer.begin() + 45, buffer.end()), Bytes(45, 3, 0x40));
}

TEST(MemoryCache, NewBytesWinAlsoWhenTheyStartBeforeACachedBlock) {
    TVarnoMemoryCaches caches;
    Store(caches, 'R', 20, 10, 0x40);
    // Now the new block, 10 to 25, begins before the cached one at 20. Bytes 20 to 24 exist in
    // both and must come from the new one.
    Store(caches, 'R', 10, 15, 0x80);
    EXPECT_EQ(Ranges(caches, 'R'), (std::vector<std::pair<uint32_t, uint32_t>>{{10, 30}}));
    TBytes buffer(20);
    TVarnoReadRequests remaining;
    caches.Read(TVarnoReadRequest::Create('R', 10, 20, buffer.data()), remaining);
    EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 15), Bytes(10, 15, 0x80));
    EXPECT_EQ(TBytes(buffer.begin() + 15, buffer.end()), Bytes(25, 5, 0x40));
}

TEST(MemoryCache, StoringAtABlocksEndExtendsIt) {
    TVarnoMemoryCaches caches;
    Store(caches, 'F', 100, 4, 0x40);
    Store(caches, 'F', 104, 4, 0x80);
    EXPECT_EQ(Ranges(caches, 'F'), (std::vector<std::pair<uint32_t, uint32_t>>{{100, 108}}));
    // A block that ends where another starts is joined too.
    Store(caches, 'F', 96, 4, 0x80);
    EXPECT_EQ(Ranges(caches, 'F'), (std::vector<std::pair<uint32_t, uint32_t>>{{96, 108}}));
}

TEST(MemoryCache, UnknownLetterReturnsTheWholeRequest) {
    TVarnoMemoryCaches caches;
    Store(caches, 'F', 0, 16, 0x40);
    EXPECT_TRUE(caches.Contains('F'));
    EXPECT_FALSE(caches.Contains('R'));
    TBytes buffer(8, 0xFF);
    TVarnoReadRequests remaining;
    caches.Read(TVarnoReadRequest::Create('R', 0, 8, buffer.data()), remaining);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].FMemory, 'R');
    EXPECT_EQ(remaining[0].FAddress, 0u);
    EXPECT_EQ(remaining[0].FSize, 8u);
    EXPECT_EQ(remaining[0].FPData, buffer.data());
    // A miss leaves the buffer alone, and the single remaining request equals the original one.
    EXPECT_EQ(buffer, TBytes(8, 0xFF));
}

TEST(MemoryCache, RemainingRangesBeforeBetweenAndAfterThePieces) {
    TVarnoMemoryCaches caches;
    Store(caches, 'F', 10, 5, 0x40);
    Store(caches, 'F', 20, 5, 0x40);
    TBytes buffer(30);
    TVarnoReadRequests remaining;
    caches.Read(TVarnoReadRequest::Create('F', 0, 30, buffer.data()), remaining);
    // Cached are 10 to 15 and 20 to 25, so the request for 0 to 30 leaves 0 to 10, 15 to 20 and 25
    // to 30, in address order.
    ASSERT_EQ(remaining.size(), 3u);
    EXPECT_EQ(remaining[0].FAddress, 0u);
    EXPECT_EQ(remaining[0].FSize, 10u);
    EXPECT_EQ(remaining[1].FAddress, 15u);
    EXPECT_EQ(remaining[1].FSize, 5u);
    EXPECT_EQ(remaining[1].FPData, buffer.data() + 15);
    EXPECT_EQ(remaining[2].FAddress, 25u);
    EXPECT_EQ(remaining[2].FSize, 5u);
    // A request inside one block needs nothing more.
    TBytes inner(3);
    // The list still holds three entries from the previous call. That it ends up empty shows that
    // Read replaces its contents instead of adding to them.
    caches.Read(TVarnoReadRequest::Create('F', 11, 3, inner.data()), remaining);
    EXPECT_TRUE(remaining.empty());
    EXPECT_EQ(inner, Bytes(11, 3, 0x40));
}

TEST(MemoryCache, ClearDropsEveryCacheAndEmptyStoresKeepNothing) {
    TVarnoMemoryCaches caches;
    // A block of no bytes must not leave an entry behind, whether it is the first one stored or a
    // later one.
    Store(caches, 'F', 0, 0, 0x40);
    Store(caches, 'F', 8, 0, 0x40);
    EXPECT_TRUE(Ranges(caches, 'F').empty());
    Store(caches, 'R', 0, 4, 0x40);
    caches.Clear();
    EXPECT_FALSE(caches.Contains('R'));
}

TEST(MemoryCache, BlocksAtTheTopOfTheAddressSpace) {
    TVarnoMemoryCaches caches;
    // Start plus size is exactly 2^32, which wraps to 0 in 32 bits. An end computed that way would
    // lie before the start and the block would never match, so range arithmetic here needs a wider
    // type.
    Store(caches, 'F', 0xFFFFFFF0u, 16, 0x40);
    TBytes buffer(16);
    TVarnoReadRequests remaining;
    caches.Read(TVarnoReadRequest::Create('F', 0xFFFFFFF0u, 16, buffer.data()), remaining);
    EXPECT_TRUE(remaining.empty());
    EXPECT_EQ(buffer, Bytes(0xFFFFFFF0u, 16, 0x40));
}

}  // namespace
}  // namespace varno
