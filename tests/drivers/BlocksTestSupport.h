// Fixtures of the block driver suites: a block's simulated memory behind an in-process
// terminal of a chosen class, and the record bytes of its archives.
#pragma once

#include <algorithm>
#include <cstring>

#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/sim/VarnoBlockModels.h"

namespace varno::test {

// A terminal of class Base answered by a simulated memory in the test process, so that the
// memory's log shows what the driver asked for.
template <typename Base>
class TBlockTerminal : public Base {
public:
    TVarnoInstrumentMemoryPtr Memory;
    std::string Transport = "serial";

    bool Read(char area, uint32_t address, uint8_t* buffer, uint16_t count) override {
        std::vector<uint8_t> out;
        if (!Memory->Read(Transport, area, address, count, out)) return false;
        std::copy_n(out.begin(), count, buffer);
        return true;
    }
    bool Write(char area, uint32_t address, const uint8_t* buffer, uint16_t count) override {
        return Memory->Write(Transport, area, address, std::span<const uint8_t>(buffer, count));
    }
    bool IDRead(TRawByteString& id) override {
        id = {Memory->Identification, 1251};
        return true;
    }
};

// A 1536-byte desk-block (or VOF-1/16-T) record: floats of measures, their status bytes and the
// block time.
inline std::vector<uint8_t> SnapshotRecord(uint32_t blockTime, const std::vector<std::pair<int, float>>& values,
                                           const std::vector<std::pair<int, uint8_t>>& status = {}) {
    std::vector<uint8_t> record(1536, 0);
    for (const auto& [k, value] : values) std::memcpy(record.data() + 4 * k, &value, 4);
    for (const auto& [k, byte] : status) record[0x464 + size_t(k)] = byte;
    std::memcpy(record.data() + 0x564, &blockTime, 4);
    return record;
}

// A record of the block time followed by floats (panel and DIN 1/8 blocks).
inline std::vector<uint8_t> TimedRecord(uint32_t blockTime, const std::vector<float>& values) {
    std::vector<uint8_t> record = U32Bytes(blockTime);
    for (float value : values) {
        const auto bytes = F32Bytes(value);
        record.insert(record.end(), bytes.begin(), bytes.end());
    }
    return record;
}

class BlocksTest : public LoggerMeterTest {
protected:
    // A device of Row on an in-process terminal of class Base, answered by the model's memory.
    template <typename T, typename Base = TCommunicationTerminalVarnoCOM>
    T* Make(const std::string& row, const std::string& identification = "БЛОК 12345678 r2.01") {
        Memory = MakeBlockMemory(row, identification);
        EXPECT_NE(Memory, nullptr) << row;
        if (!Memory) return nullptr;
        auto terminal = std::make_shared<TBlockTerminal<Base>>();
        terminal->Memory = Memory;
        return Build<T>(row, terminal);
    }

    TVarnoInstrumentMemoryPtr Memory;
};

}  // namespace varno::test
