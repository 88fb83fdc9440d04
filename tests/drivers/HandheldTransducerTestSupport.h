// Fixture of the probe, older-handheld, transducer and 2009-block suites: the USB fixture of the
// logger suites plus the same instrument on a socat pty behind a real serial terminal, and the
// service process polling a saved device end to end.
#pragma once

#include <algorithm>
#include <thread>

#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoHandheldTransducerModels.h"
#include "tests/sim/VarnoSerialSimulator.h"

namespace varno::test {

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class HandheldTransducerTest : public LoggerMeterUSBTest {
protected:
    void TearDown() override {
        if (Sim) Sim->Stop();
        if (Pair) ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
        LoggerMeterUSBTest::TearDown();
        Sim.reset();
        Pair.reset();
    }

    // The model's memory answering Identification on a pty; the device built from Row on a
    // serial terminal at instrument address 1.
    template <typename T>
    T* PlugSerial(const std::string& row, const std::string& identification) {
        Memory = MakeHandheldTransducerMemory(row, identification);
        EXPECT_NE(Memory, nullptr) << row;
        if (!Memory) return nullptr;
        Pair = std::make_unique<TSocatPair>(Folder.Path());
        EXPECT_TRUE(Pair->Ok());
        Sim = std::make_unique<TVarnoSerialSimulator>(Pair->PortB());
        Sim->AttachMemory(Memory);
        EXPECT_TRUE(Sim->Start());
        auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
        com->Port = Pair->PortA();
        com->Address = 1;
        return Build<T>(row, com);
    }
    template <typename T>
    T* PlugUSB(const std::string& row, const std::string& identification) {
        return PlugMemory<T>(row, MakeHandheldTransducerMemory(row, identification));
    }

    // Runs the service on the saved Device (built on a serial terminal) until it stored a polled
    // row (bounded); the row's measures in parameter order, "" for NULL.
    std::vector<std::string> PolledByService() {
        Device->Autostart = true;
        Device->Active = true;
        Device->PollPeriod = 1000;
        Device->WriteStatistic = true;
        TDevice::SaveDevice(*Device);
        std::vector<std::string> columns;
        for (auto* p : Device->Parameters()) columns.push_back(p->MeasureFieldName());
        const std::string database = Device->DatabaseFile();
        TServiceProcess service(Folder.Path());
        service.Start();
        std::vector<std::string> values;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (values.empty() && std::chrono::steady_clock::now() < deadline) {
            try {
                TSQLiteConnection connection;
                connection.Open(database);
                std::string list;
                for (const auto& c : columns) list += ", COALESCE(\"" + c + "\", '')";
                TSQLiteStatement query(connection, "SELECT DataSource" + list +
                                                       " FROM STATISTIC ORDER BY DataDateTime LIMIT 1");
                if (query.Step())
                    for (int i = 1; i < query.ColumnCount(); ++i) values.push_back(query.ColumnText(i));
            } catch (const std::exception&) {
                // The service may be creating the file right now.
            }
            if (values.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(service.Stop(), 0);
        return values;
    }

    std::unique_ptr<TSocatPair> Pair;
    std::unique_ptr<TVarnoSerialSimulator> Sim;
};

}  // namespace varno::test
