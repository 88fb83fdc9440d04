// The per-model instrument memory the simulators answer from: scripted reads, write hooks,
// refused writes, the page check and the log.
#include <gtest/gtest.h>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {
namespace {

// Checks the simulated instrument memory itself, so that driver tests can rely on its answers.
// Values and hooks are set up first, reads and writes then go through a named transport, and the
// outcome shows in the returned flag, the stored bytes and the access log.
TEST(InstrumentMemory, ScriptedReadsComeFirstThenMemory) {
    TVarnoInstrumentMemory memory;
    memory.SetU16('R', 10, 7);
    memory.ScriptReads('R', 10, {{0}, {0}, {2}});
    std::vector<uint8_t> out;
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(memory.Read("serial", 'R', 10, 2, out));
        seen.push_back(out[0]);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 2, 7}));
    // The log writes addresses in hex, so 10 appears as A, and a scripted read looks the same as
    // one from memory.
    EXPECT_EQ(memory.LogLines(), (std::vector<std::string>{"R:A(2)", "R:A(2)", "R:A(2)", "R:A(2)"}));
}

TEST(InstrumentMemory, ModelMapsCarryHooksAndThePageCheck) {
    auto memory = MakeVarnoModelMemory("ДАФО-3 М 3-Д", "ДАФО-3 М 3 12345678 r1.02");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->ProductID, 0x111B);
    EXPECT_EQ(memory->Identification, "\xC4\xC0\xD4\xCE-3 \xCC 3 12345678 r1.02");
    EXPECT_EQ(MakeVarnoModelMemory("нет такого", "x"), nullptr);

    // Write R:24 := 0 clears R:28 bit 8 and nothing else.
    memory->Set('R', 28, {0x00, 0x31});
    const uint8_t zero[4] = {};
    ASSERT_TRUE(memory->Write("usb", 'R', 24, zero));
    EXPECT_EQ(memory->Get('R', 28, 2), (std::vector<uint8_t>{0x00, 0x30}));

    // Serial archive reads need a page, and take it.
    memory->Set('F', 0x10004, {0xAB});
    std::vector<uint8_t> out;
    EXPECT_FALSE(memory->Read("serial", 'F', 4, 1, out)) << "no page written yet";
    // The page sits in the upper half of the address: these bytes are 0x00010000, and F:4 then
    // resolves to 0x10004.
    const uint8_t page1[4] = {0, 0, 1, 0};
    ASSERT_TRUE(memory->Write("serial", 'R', 60, page1));
    ASSERT_TRUE(memory->Read("serial", 'F', 4, 1, out));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_FALSE(memory->Read("serial", 'F', 0x20004, 1, out)) << "a frame naming another page";
    EXPECT_FALSE(memory->Read("udp", 'F', 4, 1, out)) << "a full address outside the page written";
    const auto log = memory->Log();
    // Entry 3 is the first read after the page write and carries the resolved address, not the 4
    // asked for.
    EXPECT_EQ(log[3].Address, 0x10004u);
    EXPECT_TRUE(log[1].Refused);
}

TEST(InstrumentMemory, RefusedWritesLeaveMemoryAlone) {
    TVarnoInstrumentMemory memory;
    // The count of 1 covers one write; the same write then succeeds, and both are logged.
    memory.RefuseWrites('R', 28, 1);
    const uint8_t bytes[2] = {1, 2};
    EXPECT_FALSE(memory.Write("serial", 'R', 28, bytes));
    EXPECT_EQ(memory.Get('R', 28, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_TRUE(memory.Write("serial", 'R', 28, bytes));
    EXPECT_EQ(memory.LogLines(), (std::vector<std::string>{"W R:1C 0102 refused", "W R:1C 0102"}));
}

}  // namespace
}  // namespace varno::test
