// Fixtures of the logger and meter driver suites: a device made from its model row on a chosen
// terminal with its database in a portable folder, the rows it stored, and the same on the
// fake USB bus with the program's start routine in the test process and a scripted user.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "drivers/DriverClassesUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/usb/VarnoUSBProtocolUnit.h"
#include "exchange/usb/VarnoUSBUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/drivers/DriversTestSupport.h"
#include "tests/sim/FakeUSBBus.h"
#include "tests/sim/VarnoLoggerMeterModels.h"
#include "tests/support/TempFolder.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {

inline std::vector<uint8_t> F32Bytes(float value) {
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return {b, b + 4};
}

inline std::vector<uint8_t> U32Bytes(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

inline double DoubleValue(TParameter* parameter) {
    if (auto* d = dynamic_cast<TVarnoDoubleParameter*>(parameter)) return d->Value();
    if (auto* i = dynamic_cast<TVarnoIntegerParameter*>(parameter)) return double(i->Value());
    return -1e9;
}

class LoggerMeterTest : public TVarnoTest {
protected:
    void SetUp() override {
        TVarnoTest::SetUp();
        InitializeProgramUnits();
        RegisterDriverClasses();
    }
    void TearDown() override {
        Device.reset();
        TVarnoTest::TearDown();
    }

    // A device of the class offering Row, on Terminal; BuildDevice with the row's features.
    template <typename T>
    T* Build(const std::string& row, std::shared_ptr<TCommunicationTerminal> terminal) {
        Device.reset();
        for (const auto& deviceClass : GDeviceClasses) {
            auto device = deviceClass->Create();
            for (const auto& alias : device->DeviceAliases())
                if (alias.Name == row && !Device) {
                    Features = alias.Features;
                    Device = std::move(device);
                    break;
                }
            if (Device) break;
        }
        EXPECT_NE(Device, nullptr) << row;
        if (!Device) return nullptr;
        Device->Name = row;
        Device->TechNumber = "12345678";
        Device->CommunicationTerminal = std::move(terminal);
        Device->BuildDevice(Features);
        return dynamic_cast<T*>(Device.get());
    }

    // "symbol@address" of every parameter, in device order.
    std::vector<std::string> ParameterNames() const {
        std::vector<std::string> out;
        for (auto* p : Device->Parameters())
            if (auto* v = dynamic_cast<TVarnoParameter*>(p)) out.push_back(p->Symbol + "@" + std::to_string(v->Address));
        return out;
    }

    struct TStored {
        int64_t Time;
        int64_t Source;
        std::vector<std::string> Values;  // measure or comment of each parameter, "" for NULL
    };
    std::vector<TStored> Stored() const {
        TSQLiteConnection connection;
        connection.Open(Device->DatabaseFile());
        std::string columns;
        for (auto* p : Device->Parameters())
            columns += ", COALESCE(\"" + p->MeasureFieldName() + "\", \"" + p->CommentFieldName() + "\", '')";
        TSQLiteStatement query(connection, "SELECT DataDateTime, DataSource" + columns +
                                               " FROM STATISTIC ORDER BY DataDateTime");
        std::vector<TStored> rows;
        while (query.Step()) {
            TStored row{query.ColumnInt64(0), query.ColumnInt64(1), {}};
            for (int i = 2; i < query.ColumnCount(); ++i) row.Values.push_back(query.ColumnText(i));
            rows.push_back(row);
        }
        return rows;
    }

    // UTC ms of a local instrument time in the suite's zone.
    static int64_t LocalMs(int64_t localSeconds) { return (localSeconds - SuiteZoneOffset()) * 1000; }

    TPortableFolder Folder;
    std::unique_ptr<TDevice> Device;
    TDeviceFeatures Features;
};

// The instrument of Row on the fake USB bus, reached through a real USB terminal.
class LoggerMeterUSBTest : public LoggerMeterTest {
protected:
    void SetUp() override {
        LoggerMeterTest::SetUp();
        GUSBDevices.Clear();
        SetUSBBus(&Bus);
        SetUserInteraction(&User);
        ApplicationException() = [this](const std::exception& e) { Handled.push_back(e.what()); };
        TDevice::FAnonymousThreadTerminated = [this](TThread& thread) {
            ++Ended;
            Failures.push_back(thread.FatalExceptionMessage());
        };
    }
    void TearDown() override {
        TDevice::FAnonymousThreadTerminated = nullptr;
        ::unlink(ExchangeLockFilePath(USBChannelName(1, 9)).c_str());
        Device.reset();
        GUSBDevices.Clear();
        SetUSBBus(nullptr);
        LoggerMeterTest::TearDown();
    }
    // Plugs the model's memory and builds the device from Row on a USB terminal.
    template <typename T>
    T* Plug(const std::string& row, const std::string& identification) {
        return PlugMemory<T>(row, MakeLoggerMeterMemory(row, identification));
    }
    // The same with a memory made from another family's table.
    template <typename T>
    T* PlugMemory(const std::string& row, TVarnoInstrumentMemoryPtr memory) {
        Memory = std::move(memory);
        EXPECT_NE(Memory, nullptr) << row;
        if (!Memory) return nullptr;
        Instrument = Bus.Plug(1, 9, USBVendorID, Memory->ProductID);
        Instrument->AttachMemory(Memory);
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoUSB>>();
        Terminal->TechNumber = "12345678";
        return Build<T>(row, Terminal);
    }
    bool WaitForTasks(int count) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (Ended < count && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(10);
        return Ended >= count;
    }

    TFakeUSBBus Bus;
    TFakeUSBInstrumentPtr Instrument;
    TVarnoInstrumentMemoryPtr Memory;
    std::shared_ptr<TLoggedTerminal<TCommunicationTerminalVarnoUSB>> Terminal;
    TScriptedUser User;
    std::vector<std::string> Handled;
    int Ended = 0;
    std::vector<std::string> Failures;
};

}  // namespace varno::test
