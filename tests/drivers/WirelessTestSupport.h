// Fixtures of the wireless suites: a modem and its client devices in the device list, the
// modem's memory behind a terminal in the test process, a manual clock, and the rows a client
// stored.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/DateTimeUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/wireless/DeviceBUV4LUnit.h"
#include "drivers/wireless/DeviceDAFO3M4Unit.h"
#include "model/ClientDataUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DevicesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/drivers/DriversTestSupport.h"
#include "tests/sim/VarnoWirelessModels.h"
#include "tests/support/TempFolder.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {

// A terminal of class Base that answers from a simulated memory in the test process.
template <typename Base>
class TSimMemoryTerminal : public Base {
public:
    explicit TSimMemoryTerminal(TVarnoInstrumentMemoryPtr memory) : Memory(std::move(memory)) {}
    TVarnoInstrumentMemoryPtr Memory;

    bool Read(char area, uint32_t address, uint8_t* buffer, uint16_t count) override {
        std::vector<uint8_t> out;
        if (!Memory->Read("serial", area, address, count, out)) return false;
        std::memcpy(buffer, out.data(), count);
        return true;
    }
    bool Write(char area, uint32_t address, const uint8_t* buffer, uint16_t count) override {
        return Memory->Write("serial", area, address, std::span<const uint8_t>(buffer, count));
    }
    bool IDRead(TRawByteString& id) override {
        id = {Memory->Identification, 1251};
        return true;
    }
};

// Fields of a firmware-2 DAFO-3 M 4 record at Address: kind 1 with pressure, signal -60.
inline TBUV4LRecordFields DAFO3M4Fields(uint8_t address, uint32_t time2000, int16_t temperature10 = 215) {
    TBUV4LRecordFields f;
    f.Time = time2000;
    f.Address = address;
    f.Battery = 80;
    f.Temperature10 = temperature10;
    f.Humidity = 45;
    f.Pressure = 750;
    f.Errors = 0x90;
    f.Signal = 0x03;
    return f;
}

class WirelessTest : public TVarnoTest {
protected:
    // 2023-11-14 22:13:20 UTC, a whole second.
    static constexpr int64_t CNow = 1700000000000;

    void SetUp() override {
        TVarnoTest::SetUp();
        InitializeProgramUnits();
        RegisterDriverClasses();
        SetClock(&Clock);
        SetUserInteraction(&User);
        GDevices = std::make_unique<TDeviceList>();
    }
    void TearDown() override {
        GDevices.reset();
        SetClock(nullptr);
        TVarnoTest::TearDown();
    }

    // A modem of firmware Identification whose memory answers in the test process.
    TDeviceBUV4L* AddModem(const std::string& identification, bool currentBufferMode = false) {
        ModemMemory = MakeWirelessMemory("БУВ-4-L-W", identification);
        auto modem = TDevice::Create<TDeviceBUV4L>();
        modem->GUID = TGUID::Create();
        modem->Name = "БУВ-4-L-W";
        modem->TechNumber = "00000777";
        modem->CurrentBufferMode = currentBufferMode;
        modem->CommunicationTerminal = std::make_shared<TSimMemoryTerminal<TCommunicationTerminalVarnoCOM>>(ModemMemory);
        Modem = modem.get();
        GDevices->Append(std::move(modem));
        return Modem;
    }
    // A client device of class T, not yet built, reading the modem's packets for Address.
    template <typename T = TDeviceDAFO3M4>
    T* AddClient(int32_t address, bool writeStatistic = true) {
        auto client = TDevice::Create<T>();
        client->GUID = TGUID::Create();
        client->Name = "Client <" + std::to_string(address) + ">";
        client->TechNumber = "1234567" + std::to_string(address % 10);
        client->PollPeriod = 120000;
        client->WriteStatistic = writeStatistic;
        auto terminal = std::make_shared<TCommunicationTerminalKivInternal>();
        terminal->DataSource = Modem->GUID;
        terminal->ClientAddress = address;
        client->CommunicationTerminal = terminal;
        auto* result = client.get();
        GDevices->Append(std::move(client));
        return result;
    }
    // Local seconds since 2000 of the clock's now, minus Ago seconds.
    static uint32_t Local2000(int64_t ago = 0) { return uint32_t(LocalTimeNow2000() - ago); }
    static int64_t LocalMs(int64_t localSeconds) { return (localSeconds - SuiteZoneOffset()) * 1000; }

    // "symbol@address" of every parameter, in device order.
    static std::vector<std::string> ParameterNames(const TDevice& device) {
        std::vector<std::string> out;
        for (auto* p : device.Parameters())
            if (auto* v = dynamic_cast<TVarnoParameter*>(p)) out.push_back(p->Symbol + "@" + std::to_string(v->Address));
        return out;
    }

    struct TStored {
        int64_t Time;
        int64_t Source;
        std::vector<std::string> Values;  // measure or comment of each parameter, "" for NULL
    };
    static std::vector<TStored> Stored(const TDevice& device) {
        TSQLiteConnection connection;
        connection.Open(device.DatabaseFile());
        std::string columns;
        for (auto* p : device.Parameters())
            columns += ", COALESCE(\"" + p->MeasureFieldName() + "\", \"" + p->CommentFieldName() + "\", '')";
        TSQLiteStatement query(connection,
                               "SELECT DataDateTime, DataSource" + columns + " FROM STATISTIC ORDER BY DataDateTime");
        std::vector<TStored> rows;
        while (query.Step()) {
            TStored row{query.ColumnInt64(0), query.ColumnInt64(1), {}};
            for (int i = 2; i < query.ColumnCount(); ++i) row.Values.push_back(query.ColumnText(i));
            rows.push_back(row);
        }
        return rows;
    }

    TPortableFolder Folder;
    TManualClock Clock{CNow};
    TScriptedUser User;
    TVarnoInstrumentMemoryPtr ModemMemory;
    TDeviceBUV4L* Modem = nullptr;
    std::string FClientFile;
    std::string FDatabase;
};

}  // namespace varno::test
