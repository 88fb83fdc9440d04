// Devices of every terminal kind for the parameter settings tests: built in memory inside the
// device list, saved to and loaded back from their files in a portable folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

class TSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeProgramUnits();
        SetFormatSettings(EnglishFormatSettings());
        GDevices = std::make_unique<TDeviceList>();
    }
    void TearDown() override {
        GDevices.reset();
        SetFormatSettings(RussianFormatSettings());
    }

    // A device of class T with a terminal of class Terminal, in the device list, with one channel.
    template <typename T, typename Terminal = void>
    T* AddDevice(const std::string& name) {
        auto device = TDevice::Create<T>();
        device->Name = name;
        if constexpr (!std::is_void_v<Terminal>) device->CommunicationTerminal = std::make_shared<Terminal>();
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        device->Channels.back()->Name = "Channel";
        T* raw = device.get();
        GDevices->Append(std::move(device));
        return raw;
    }

    template <typename T>
    static T* AddParameter(TDevice& device, const std::string& name, size_t channel = 0) {
        auto parameter = std::make_unique<T>(device.Channels[channel].get());
        parameter->Name = name;
        T* raw = parameter.get();
        device.Channels[channel]->Parameters.push_back(std::move(parameter));
        return raw;
    }

    TPortableFolder FFolder;
};

}  // namespace varno::test
