// Fixture of the meter-controller and LED handheld meter suites: the model's simulated memory
// on a pty served by the serial simulator, a logged serial terminal, a scripted user, the
// download tasks' outcomes, and the driver pauses recorded instead of slept.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>

#include "drivers/common/ArchiveClearingUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoControllerLEDModels.h"
#include "tests/sim/VarnoSerialSimulator.h"

namespace varno::test {

inline std::vector<uint8_t> U16Bytes(uint16_t value) {
    return {uint8_t(value), uint8_t(value >> 8)};
}

// Six clock bytes: second, minute, hour, day, month, year - 2000.
inline std::vector<uint8_t> ClockBytes(int year, int month, int day, int hour, int minute, int second) {
    return {uint8_t(second), uint8_t(minute), uint8_t(hour), uint8_t(day), uint8_t(month), uint8_t(year - 2000)};
}

// UTC ms of a local wall time in the suite's zone.
inline int64_t LocalWallMs(int year, int month, int day, int hour, int minute, int second) {
    TDateTimeParts parts;
    parts.Year = year, parts.Month = month, parts.Day = day;
    parts.Hour = hour, parts.Minute = minute, parts.Second = second;
    return (UTCToUnixMs(parts) / 1000 - SuiteZoneOffset()) * 1000;
}

class ControllerLEDTest : public LoggerMeterTest {
protected:
    void SetUp() override {
        LoggerMeterTest::SetUp();
        SetUserInteraction(&User);
        ApplicationException() = [this](const std::exception& e) { Handled.push_back(e.what()); };
        TDevice::FAnonymousThreadTerminated = [this](TThread& thread) {
            ++Ended;
            Failures.push_back(thread.FatalExceptionMessage());
        };
        SetDriverPause([this](int32_t ms) {
            Pauses.push_back(ms);
            PauseClock.Advance(ms);
        });
    }
    void TearDown() override {
        SetDriverPause(nullptr);
        TDevice::FAnonymousThreadTerminated = nullptr;
        Sim.reset();
        if (Pair) {
            ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
            Pair.reset();
        }
        SetSerialPause(std::chrono::milliseconds(25));
        LoggerMeterTest::TearDown();
    }

    // The model's memory on a pty, Fill applied before the simulator starts, and the device built
    // from Row on a serial terminal whose terminal change the device has seen.
    template <typename T>
    T* Plug(const std::string& row, const std::string& identification,
            const std::function<void(TVarnoInstrumentMemory&)>& fill = {}) {
        using namespace std::chrono_literals;
        Pair = std::make_unique<TSocatPair>(Folder.Path());
        EXPECT_TRUE(Pair->Ok()) << "socat did not make the pty pair";
        Memory = MakeControllerLEDMemory(row, identification);
        EXPECT_NE(Memory, nullptr) << row;
        if (!Memory || !Pair->Ok()) return nullptr;
        if (fill) fill(*Memory);
        Sim = std::make_unique<TVarnoSerialSimulator>(Pair->PortB());
        Sim->AttachMemory(Memory);
        EXPECT_TRUE(Sim->Start());
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoCOM>>();
        Terminal->Port = Pair->PortA();
        T* device = Build<T>(row, Terminal);
        if (device) device->OnCommunicationTerminalChanged();
        Sim->ClearLog();
        Memory->ClearLog();
        return device;
    }

    // A device of Row on an in-process map terminal, for the long transfers.
    template <typename T>
    T* OnMap(const std::string& row, std::shared_ptr<TMapCOMTerminal> terminal) {
        MapTerminal = std::move(terminal);
        return Build<T>(row, MapTerminal);
    }

    bool WaitForTasks(int count) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (Ended < count && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(10);
        return Ended >= count;
    }

    std::vector<std::string> Requests() const { return Sim ? Sim->Requests() : std::vector<std::string>{}; }

    std::unique_ptr<TSocatPair> Pair;
    std::unique_ptr<TVarnoSerialSimulator> Sim;
    TVarnoInstrumentMemoryPtr Memory;
    std::shared_ptr<TLoggedTerminal<TCommunicationTerminalVarnoCOM>> Terminal;
    std::shared_ptr<TMapCOMTerminal> MapTerminal;
    TScriptedUser User;
    std::vector<std::string> Handled;
    int Ended = 0;
    std::vector<std::string> Failures;
    std::vector<int32_t> Pauses;
    TManualClock PauseClock{0};
};

}  // namespace varno::test
