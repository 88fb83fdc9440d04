// Shared pieces of the model tests: a device that records what it is asked to journal, the
// columns of a device's table, a view that records its calls, and a language guard.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/DeviceUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "storage/SQLiteUnit.h"

namespace varno::test {

class TTestDevice : public TDevice {
public:
    struct TEvent {
        bool Violated;
        TParameter* Parameter;
        TThreshold* Threshold;
    };
    std::vector<TEvent> Events;
    bool ExchangeUp = false;

    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{6B1E4D0C-1F7A-4C1B-9E55-3A0C2D7F9B10}");
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }

    bool IsExchangeUp() const override { return ExchangeUp; }
    void JournalParameterThresholdViolated(TParameter* p, TThreshold* t) override { Events.push_back({true, p, t}); }
    void JournalParameterThresholdNormalized(TParameter* p, TThreshold* t) override {
        Events.push_back({false, p, t});
    }

    TChannel* AddChannel(const std::string& name) {
        Channels.push_back(std::make_unique<TChannel>(this));
        Channels.back()->Name = name;
        return Channels.back().get();
    }
};

template <typename T>
T* AddParameter(TChannel* channel, const std::string& name = "P") {
    auto parameter = std::make_unique<T>(channel);
    parameter->Name = name;
    T* raw = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    return raw;
}

// The columns of Device's table as its SQLite file declares them: (name, type), in order.
inline std::vector<std::pair<std::string, std::string>> TableColumns(TDevice& device) {
    TSQLiteStatement info(device.Store().FDConnection(), "PRAGMA table_info(STATISTIC)");
    std::vector<std::pair<std::string, std::string>> columns;
    while (info.Step()) columns.emplace_back(info.ColumnText(1), info.ColumnText(2));
    return columns;
}

// A calculated parameter as far as channels tell it apart.
class TTestCalculatedParameter : public TCalculatedParameter {
public:
    using TCalculatedParameter::TCalculatedParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{5932A346-B174-4A34-8358-D327EF03C359}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TTestCalculatedParameter>(owner);
    }
    std::string GetInvariantValueString() const override { return "0"; }
    std::string GetValueString() const override { return "0"; }
    bool GetFixed() const override { return false; }
    bool GetDeletable() const override { return true; }
    std::unique_ptr<TThreshold> CreateThreshold() override { return TDoubleThreshold::Create(this); }
};

// Records every call; leaves the object's list where the contract says it must.
class TRecordingView : public IVisualDelegate {
public:
    explicit TRecordingView(std::string name, std::vector<std::string>* log) : FName(std::move(name)), FLog(log) {}
    void Attach(IGUIDAble*) override { FLog->push_back(FName + ":Attach"); }
    void Update(IGUIDAble*) override { FLog->push_back(FName + ":Update"); }
    void Deattach(IGUIDAble* obj) override {
        FLog->push_back(FName + ":Deattach");
        RemoveVisualDelegate(obj, this);
    }
    void RemoveForever(IGUIDAble* obj) override {
        FLog->push_back(FName + ":RemoveForever");
        RemoveVisualDelegate(obj, this);
    }

private:
    std::string FName;
    std::vector<std::string>* FLog;
};

// Registers the model's texts and classes; switches language and number format and puts both
// back afterwards.
class TModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModelUnits();
        FSavedSettings = FormatSettings();
        FSavedEnglish = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
    }
    void TearDown() override {
        TLanguageManager::GetInstance().SetLanguage(FSavedEnglish);
        SetFormatSettings(FSavedSettings);
    }
    static void UseEnglish() {
        TLanguageManager::GetInstance().SetEnglishLanguage();
        SetFormatSettings(EnglishFormatSettings());
    }
    static void UseRussian() {
        TLanguageManager::GetInstance().SetRussianLanguage();
        SetFormatSettings(RussianFormatSettings());
    }

private:
    TFormatSettings FSavedSettings;
    bool FSavedEnglish = false;
};

}  // namespace varno::test
