/*
 * Checks GUID parsing, printing and creation, including creation from several threads at once.
 * Uniqueness is tested by putting the values into a set, where a duplicate would make the set
 * smaller than the number created.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/GUIDUnit.h"

using namespace varno;

TEST(GUID, TextRoundTripIsBracedUpperCase) {
    TGUID g;
    ASSERT_TRUE(TryStringToGUID("{e893b568-1c61-4bc1-ad30-ee1bcdae1ed7}", g));
    EXPECT_EQ(g.ToString(), "{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}");
    EXPECT_EQ(g.D1, 0xE893B568u);
    EXPECT_EQ(StringToGUID(g.ToString()), g);
}

TEST(GUID, BadTextFailsCleanly) {
    const TGUID keep = TGUID::Create();
    // In order: empty, no braces, one digit short, a non-hex G, a plus in place of a hyphen, and
    // text after the closing brace.
    for (const char* bad : {"", "E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7", "{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED}",
                            "{E893B568-1C61-4BC1-AD30-EE1BCDAE1EDG}", "{E893B568+1C61-4BC1-AD30-EE1BCDAE1ED7}",
                            "{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}x"}) {
        TGUID g = keep;
        EXPECT_FALSE(TryStringToGUID(bad, g)) << bad;
        // A failed parse leaves the caller's value as it was.
        EXPECT_EQ(g, keep);
        EXPECT_THROW(StringToGUID(bad), EConvertError);
    }
}

TEST(GUID, CreatedGUIDsAreTimeBasedAndDistinct) {
    std::set<TGUID> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(TGUID::Create());
    EXPECT_EQ(seen.size(), 1000u);
    const TGUID g = TGUID::Create();
    EXPECT_EQ(g.D3 >> 12, 1);       // version 1
    EXPECT_EQ(g.D4[0] >> 6, 2);     // RFC 4122 variant
    EXPECT_EQ(g.D4[2] & 1, 1);      // a random node, not a network card's
    EXPECT_FALSE(g.IsEmpty());
    EXPECT_TRUE(TGUID::Empty().IsEmpty());
}

TEST(GUID, ThreadsCreatingAtOnceNeverGetTheSameGUID) {
    constexpr int CThreads = 4, CEach = 5000;
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own inner vector, so no lock is needed here.
    std::vector<std::vector<TGUID>> made(CThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < CThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < CEach; ++i) made[t].push_back(TGUID::Create());
        });
    // The lists may be read only after the joins.
    for (auto& thread : threads) thread.join();
    std::set<TGUID> seen;
    for (const auto& list : made) seen.insert(list.begin(), list.end());
    EXPECT_EQ(seen.size(), size_t(CThreads * CEach));
}
