// Shared pieces of the service tests: a device whose poll the test plays, the global device list
// set up and torn down around a test, and language switching.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <mutex>
#include <string>

#include "storage/JournalUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "services/TCPServerUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/FramesStartupUnit.h"
#include "services/MQTTExporterUnit.h"
#include "tests/support/HttpAnswer.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

// The nice values of this process's threads by thread number.
inline std::map<std::string, int> ThreadNiceValues() {
    std::map<std::string, int> values;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The nice value is the 19th field, the 17th after the name's closing parenthesis.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 17 && fields >> field; ++i) {
        }
        values[task.path().filename().string()] = std::atoi(field.c_str());
    }
    return values;
}

// Runs Start on a thread of its own at nice 5 or lower, so that the threads Start makes take that
// priority; returns the nice value it ran at.
inline int StartedAtLowerPriority(const std::function<void()>& start) {
    int started = 0;
    std::thread starter([&] {
        const id_t self = id_t(::gettid());
        ::setpriority(PRIO_PROCESS, self, std::max(5, ::getpriority(PRIO_PROCESS, self)));
        started = ::getpriority(PRIO_PROCESS, self);
        start();
    });
    starter.join();
    return started;
}

class TServedDevice : public TDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{3F1D2C4B-5A69-4E7F-8091-A2B3C4D5E6F7}");
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
    bool IsExchangeUp() const override { return Polled; }
    void JournalParameterThresholdViolated(TParameter*, TThreshold*) override {}
    void JournalParameterThresholdNormalized(TParameter*, TThreshold*) override {}

    // What a poll leaves behind: the time of the values and of the poll.
    void Poll(int64_t unixMs) {
        FCurrentDataTimestamp = unixMs;
        LastPoll = unixMs;
    }

    TChannel* AddChannel(const std::string& name, const TGUID& guid = TGUID::Create()) {
        Channels.push_back(std::make_unique<TChannel>(this, guid));
        Channels.back()->Name = name;
        return Channels.back().get();
    }
    TMeasuredDoubleParameter* AddDouble(TChannel* channel, const std::string& name, int32_t decimal,
                                        const TGUID& guid = TGUID::Create()) {
        auto parameter = std::make_unique<TMeasuredDoubleParameter>(channel, guid);
        parameter->Name = name;
        parameter->Decimal = decimal;
        auto* raw = parameter.get();
        channel->Parameters.push_back(std::move(parameter));
        return raw;
    }
    TMeasuredIntegerParameter* AddInteger(TChannel* channel, const std::string& name,
                                          const TGUID& guid = TGUID::Create()) {
        auto parameter = std::make_unique<TMeasuredIntegerParameter>(channel, guid);
        parameter->Name = name;
        auto* raw = parameter.get();
        channel->Parameters.push_back(std::move(parameter));
        return raw;
    }

    bool Polled = false;
};

inline void RegisterServicesTestUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterModelUnits();
        RegisterJournalStrings();
        RegisterFramesUnits();
        RegisterTCPServerStrings();
        RegisterMQTTExporterPublisher();
    });
}

// Portable mode in a temporary folder, an empty device list, Russian texts; everything put back
// afterwards (windows first, then devices).
class TServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterServicesTestUnits();
        FSavedSettings = FormatSettings();
        FSavedEnglish = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
        TLanguageManager::GetInstance().SetRussianLanguage();
        GDevices = std::make_unique<TDeviceList>();
    }
    void TearDown() override {
        TApplicationFrames::GetInstance().Clear();
        GDevices.reset();
        TLanguageManager::GetInstance().SetLanguage(FSavedEnglish);
        SetFormatSettings(FSavedSettings);
    }
    static void UseEnglish() { TLanguageManager::GetInstance().SetEnglishLanguage(); }

    // A device in GDevices with its GUID, name and technological number.
    TServedDevice* AddDevice(const std::string& guid, const std::string& name, const std::string& techNumber) {
        auto device = TDevice::Create<TServedDevice>();
        device->GUID = StringToGUID(guid);
        device->Name = name;
        device->TechNumber = techNumber;
        auto* raw = device.get();
        GDevices->Append(std::move(device));
        return raw;
    }
    // A persistent window owned by the application object.
    TDevicesTreeFrame* AddWindow(const std::string& caption) {
        auto* frame = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
        frame->SetCaption(caption);
        return frame;
    }

    TPortableFolder FFolder;

private:
    TFormatSettings FSavedSettings;
    bool FSavedEnglish = false;
};

}  // namespace varno::test
