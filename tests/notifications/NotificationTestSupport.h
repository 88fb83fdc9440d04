// Shared pieces of the rule tests: a device whose objects the test sets, a kind that records
// its announcements with the clock's time, and a journal in a portable folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/ThresholdUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/CommandLineNotificationUnit.h"
#include "notifications/NotificationKindsUnit.h"
#include "notifications/NotificationUnit.h"
#include "notifications/SoundNotificationUnit.h"
#include "tests/storage/JournalTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

// A device that reads nothing; the test sets its errors, warnings and values.
class TRuleDevice : public TDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{3B0A61D2-5C4E-4E7F-9D10-7A8B9C0D1E2F}");
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }

    // Channels of Parameters double parameters each.
    void Build(int channels, int parameters) {
        for (int c = 0; c < channels; ++c) {
            Channels.push_back(std::make_unique<TChannel>(this));
            Channels.back()->Name = "Channel " + std::to_string(c + 1);
            for (int p = 0; p < parameters; ++p) {
                auto parameter = std::make_unique<TMeasuredDoubleParameter>(Channels.back().get());
                parameter->Name = "Value " + std::to_string(p + 1);
                parameter->Symbol = "V" + std::to_string(p + 1);
                Channels.back()->Parameters.push_back(std::move(parameter));
            }
        }
    }
    TMeasuredDoubleParameter* Parameter(size_t channel, size_t index) const {
        return static_cast<TMeasuredDoubleParameter*>(Channels[channel]->Parameters[index].get());
    }
    template <typename T = TDoubleThreshold, typename V>
    T* AddThreshold(TParameter* parameter, TThresholdDirection direction, V value,
                    TThresholdSignificance significance = TThresholdSignificance::Low) {
        auto threshold = std::make_unique<T>(parameter);
        threshold->Direction = direction;
        threshold->Value = value;
        threshold->Significance = significance;
        T* raw = threshold.get();
        parameter->Thresholds.push_back(std::move(threshold));
        return raw;
    }
    // Sets the value and lets the thresholds judge it, as a poll does.
    void SetValue(TMeasuredDoubleParameter* parameter, double value) {
        parameter->SetValue(value);
        for (auto& threshold : parameter->Thresholds) threshold->Proceed();
    }
};

// Records its announcements: the type and the clock's time.
class TRecordingNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return StringToGUID("{6A7B8C9D-0E1F-4A2B-8C3D-4E5F6A7B8C9D}"); }
    TGUID Identifier() const override { return ClassIdentifier(); }
    void Notify(TNotificationType type) override { Announced.push_back({type, NowUnixMs()}); }

    struct TAnnouncement {
        TNotificationType Type;
        int64_t Time;
        bool operator==(const TAnnouncement&) const = default;
    };
    std::vector<TAnnouncement> Announced;
};

inline void RegisterNotificationTestClasses() {
    RegisterModelUnits();
    RegisterJournalStrings();
    RegisterNotificationStrings();
    RegisterNotificationKinds();
    static const bool registered = [] {
        RegisterDeviceClass(MakeDeviceClass<TRuleDevice>("TRuleDevice"));
        RegisterNotificationKind<TRecordingNotification>("TRecordingNotification");
        return true;
    }();
    (void)registered;
}

// A portable folder, a manual clock, and GJournal whose handed-over entries are collected.
class TNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterNotificationTestClasses();
        TLanguageManager::GetInstance().SetRussianLanguage();
        SetClock(&Clock);
    }
    void TearDown() override {
        CloseJournal();
        SetClock(nullptr);
        TLanguageManager::GetInstance().SetRussianLanguage();
    }
    void OpenJournal() {
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { Entries.push_back(entry); });
        GJournal->InitializeJournal();
    }
    void CloseJournal() {
        GJournal.reset();
        TThread::CheckSynchronize(0);
    }
    // The texts handed over so far, after waiting for at least Count of them.
    std::vector<std::string> Texts(size_t count, int timeoutMs = 10000) {
        PumpUntil([&] { return Entries.size() >= count; }, timeoutMs);
        std::vector<std::string> texts;
        for (const auto& entry : Entries) texts.push_back(entry.Text);
        return texts;
    }
    std::unique_ptr<TRuleDevice> NewDevice(int channels = 1, int parameters = 2) {
        auto device = TDevice::Create<TRuleDevice>();
        device->Name = "Котёл";
        device->TechNumber = "00012345";
        device->Build(channels, parameters);
        return device;
    }

    TPortableFolder Folder;
    TManualClock Clock{1'700'000'000'000};
    std::vector<TJournalEntry> Entries;
};

}  // namespace varno::test
