// Fixtures of the gas-analyser suites: the logger and meter fixtures with the desktop's driver
// list registered too, and the gas models of the fake USB bus.
#pragma once

#include <cstdio>
#include <string>

#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/sim/VarnoGasModels.h"

namespace varno::test {

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The gas analyser of Row on the fake USB bus, reached through a real USB terminal.
class GasUSBTest : public LoggerMeterUSBTest {
protected:
    void SetUp() override {
        LoggerMeterUSBTest::SetUp();
        RegisterDesktopDriverClasses();
    }
    // Plugs the model's memory and makes the device from Row (the RUV-9 models build on their
    // first poll, so a test may change the memory before it).
    template <typename T>
    T* PlugGas(const std::string& row, const std::string& identification) {
        Memory = MakeGasMemory(row, identification);
        EXPECT_NE(Memory, nullptr) << row;
        if (!Memory) return nullptr;
        Instrument = Bus.Plug(1, 9, USBVendorID, Memory->ProductID);
        Instrument->AttachMemory(Memory);
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoUSB>>();
        Terminal->TechNumber = "12345678";
        return Build<T>(row, Terminal);
    }
    // The driver's reads of area F, (address, length), before the transport splits them into frames.
    std::vector<std::pair<uint32_t, uint32_t>> ArchiveReads() const {
        std::vector<std::pair<uint32_t, uint32_t>> reads;
        for (const auto& line : Terminal->Log) {
            unsigned address = 0, length = 0;
            if (std::sscanf(line.c_str(), "F:%X(%u)", &address, &length) == 2) reads.emplace_back(address, length);
        }
        return reads;
    }
};

}  // namespace varno::test
