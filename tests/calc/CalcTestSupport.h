// Shared pieces of the calculation tests: an emulator whose draws and polling state the test
// sets, a calculator that takes the poll time it is given, and a fixture that keeps devices in
// the device list inside a portable folder with a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/DeviceDatabaseUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/StringsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/DeviceEmulatorUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

// What a poll sets before the values are read and stored: the data time and the store time.
template <typename Base>
class TTimedDevice : public Base {
public:
    bool ExchangeUp = true;
    bool IsExchangeUp() const override { return ExchangeUp; }
    void SetPollTime(int64_t unixMs) {
        this->FCurrentDataTimestamp = unixMs;
        this->FDatabaseTimestamp = unixMs;
    }
};

class TTestEmulator : public TTimedDevice<TDeviceEmulator> {
public:
    // Draws handed out in order; the real generator once they are used up.
    std::deque<int32_t> Draws;

protected:
    int32_t Random(int32_t range) override {
        if (Draws.empty()) return TDeviceEmulator::Random(range);
        const int32_t value = Draws.front();
        Draws.pop_front();
        return value;
    }
};

using TTestCalculator = TTimedDevice<TDeviceCalculator>;

// The test's stand-in for one poll of Device at Time: the read, the formulas, the store.
template <typename T>
void PlayPoll(T& device, int64_t time) {
    device.PollCounter++;
    device.DropErrors();
    device.SetPollTime(time);
    device.Error = !device.ReadDevice();
    CalculateCalculatedParameters(device);
    device.Store().WriteToDatabaseRealTime();
}

inline void RegisterCalcTestClasses() {
    RegisterModelUnits();
    RegisterCalculatedDoubleParameterClasses();
    RegisterDeviceCalculatorClasses();
    RegisterDeviceEmulatorStrings();
}

class TCalcTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterCalcTestClasses();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        SetFormatSettings(EnglishFormatSettings());
        SetClock(&FClock);
        GDevices = std::make_unique<TDeviceList>();
    }
    void TearDown() override {
        GDevices.reset();
        SetClock(nullptr);
        TLanguageManager::GetInstance().SetRussianLanguage();
        SetFormatSettings(RussianFormatSettings());
    }

    // A device of class T kept in the device list.
    template <typename T>
    T* AddDevice(const std::string& name) {
        auto device = TDevice::Create<T>();
        device->Name = name;
        T* raw = device.get();
        GDevices->Append(std::move(device));
        return raw;
    }

    static TChannel* AddChannel(TDevice& device, const std::string& name) {
        device.Channels.push_back(std::make_unique<TChannel>(&device));
        device.Channels.back()->Name = name;
        return device.Channels.back().get();
    }

    template <typename T>
    static T* AddParameter(TChannel* channel, const std::string& name) {
        auto parameter = std::make_unique<T>(channel);
        parameter->Name = name;
        T* raw = parameter.get();
        channel->Parameters.push_back(std::move(parameter));
        return raw;
    }

    static TCalculatedDoubleParameter* AddCalculated(TChannel* channel, const std::string& name,
                                                     const std::vector<TParameter*>& sources,
                                                     const std::string& formula, int32_t decimal = 2) {
        auto* parameter = AddParameter<TCalculatedDoubleParameter>(channel, name);
        parameter->Decimal = decimal;
        try {
            parameter->InitializeParameter(sources, formula);
        } catch (const EFormulaError&) {
            // Left uncompiled; the test looks at what the calculation makes of it.
        }
        return parameter;
    }

    // Cell of the row stored for DataDateTime as SQLite quotes it ("NULL", "'text'", "2.5").
    static std::optional<std::string> Cell(TDevice& device, int64_t dataDateTime, const std::string& column) {
        TSQLiteStatement select(
            device.Store().FDConnection(),
            Format("SELECT quote([%s]) FROM STATISTIC WHERE DataDateTime = %d", column, dataDateTime));
        if (!select.Step()) return std::nullopt;
        return select.ColumnText(0);
    }

    static std::vector<int64_t> StoredTimes(TDevice& device) {
        TSQLiteStatement select(device.Store().FDConnection(),
                                "SELECT DataDateTime FROM STATISTIC ORDER BY DataDateTime");
        std::vector<int64_t> times;
        while (select.Step()) times.push_back(select.ColumnInt64(0));
        return times;
    }

    TPortableFolder FFolder;
    TManualClock FClock{1'700'000'000'000};
};

}  // namespace varno::test
