// What the parameter dialog tests share: devices of every terminal kind saved in a portable
// folder, scripted answers for the dialogs, the controls of a shown dialog by name, and
// screenshots.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "core/IniFilesUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {

class TParameterDialogsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device of class T with a terminal of class Terminal (none for void) and one channel, in
    // the device list and saved.
    template <typename T, typename Terminal = void>
    T* AddDevice(const std::string& name) {
        auto device = TDevice::Create<T>();
        device->Name = name;
        if constexpr (!std::is_void_v<Terminal>) device->CommunicationTerminal = std::make_shared<Terminal>();
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        device->Channels.back()->Name = "Канал 1";
        T* raw = device.get();
        GDevices->Append(std::move(device));
        TDevice::SaveDevice(*raw);
        return raw;
    }
    template <typename T>
    static T* AddParameter(TDevice& device, const std::string& name) {
        auto parameter = std::make_unique<T>(device.Channels.front().get());
        parameter->Name = name;
        T* raw = parameter.get();
        device.Channels.front()->Parameters.push_back(std::move(parameter));
        return raw;
    }
    // The device's file after a save, as an INI file.
    static std::unique_ptr<TMemIniFile> SavedFile(const TDevice& device);
    // The section of the file that holds the parameter.
    static std::string SectionOf(const TMemIniFile& ini, const TParameter& parameter);

    // Next dialog: Body looks at it and edits it; then OK (Accept) or Cancel is pressed.
    void Answer(std::function<void(QDialog&)> body, bool accept = true);
    static void Grab(QWidget& widget, const std::string& name);

    TPortableFolder FFolder;
    std::unique_ptr<TDialogScript> FScript;
};

template <typename T>
T* Child(QWidget& owner, const char* name) {
    T* child = owner.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Shown when the dialog is shown (not hidden by the frame).
bool Shown(QWidget& owner, const char* name);
bool Enabled(QWidget& owner, const char* name);
std::string Text(QWidget& owner, const char* name);
// Value colour (ARGB) of the named edit.
uint32_t Color(QWidget& owner, const char* name);
// Presses the named button of the dialog as a user does.
void Click(QWidget& owner, const char* name);

}  // namespace varno::test
