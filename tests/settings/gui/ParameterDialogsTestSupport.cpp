/*
 * Sets up and clears the shared state for tests that open parameter dialogs without the main form,
 * and provides helpers to script and inspect them. SetUp gives each test a new GDevices and
 * FScript. Answers queued through Answer are used up as dialogs open, and TearDown reports those
 * left over. The free functions find widgets by object name.
 */
#include "tests/settings/gui/ParameterDialogsTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include "core/FormatSettingsUnit.h"
#include "desktop/settings/ParameterSettingsFormUnit.h"
#include "desktop/settings/ParameterSettingsFrameUnit.h"

namespace varno::test {

void TParameterDialogsTest::SetUp() {
    GuiApplication();
    RegisterParameterSettingsDialogs();
    // Language and number format are global, so they are set again for each test.
    TLanguageManager::GetInstance().SetRussianLanguage();
    SetFormatSettings(EnglishFormatSettings());
    GDevices = std::make_unique<TDeviceList>();
    FScript = std::make_unique<TDialogScript>();
}

void TParameterDialogsTest::TearDown() {
    EXPECT_EQ(FScript->Pending(), 0u) << "dialogs expected but not shown";
    FScript.reset();
    GDevices.reset();
}

std::unique_ptr<TMemIniFile> TParameterDialogsTest::SavedFile(const TDevice& device) {
    // Saving and then reading the file back lets tests check what was written, not the object in
    // memory.
    TDevice::SaveDevice(device);
    return std::make_unique<TMemIniFile>(device.ConfigFile());
}

std::string TParameterDialogsTest::SectionOf(const TMemIniFile& ini, const TParameter& parameter) {
    for (const auto& section : ini.ReadSections())
        if (ini.ReadString(section, "GUID", "") == parameter.GUID().ToString()) return section;
    ADD_FAILURE() << "no section for " << parameter.Name;
    return {};
}

void TParameterDialogsTest::Answer(std::function<void(QDialog&)> body, bool accept) {
    // An empty body is allowed: the dialog is then just accepted or rejected.
    FScript->Add([body = std::move(body), accept](QDialog& dialog) {
        if (body) body(dialog);
        if (accept) {
            dialog.accept();
            return int(QDialog::Accepted);
        }
        dialog.reject();
        return int(QDialog::Rejected);
    });
}

void TParameterDialogsTest::Grab(QWidget& widget, const std::string& name) {
    // QPixmap::save does not create directories.
    QDir().mkpath(VARNO_SCREENSHOTS);
    widget.grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/" + name + ".png"));
}

bool Shown(QWidget& owner, const char* name) {
    auto* w = Child<QWidget>(owner, name);
    // isVisibleTo ignores whether the owner itself is shown, so an unopened dialog can be checked.
    return w && w->isVisibleTo(&owner);
}

bool Enabled(QWidget& owner, const char* name) {
    auto* w = Child<QWidget>(owner, name);
    return w && w->isEnabled();
}

std::string Text(QWidget& owner, const char* name) {
    // qobject_cast passes null through, so a missing widget, like an unsupported type, gives an
    // empty string.
    QWidget* w = Child<QWidget>(owner, name);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return StdStr(e->text());
    if (auto* c = qobject_cast<QComboBox*>(w)) return StdStr(c->currentText());
    if (auto* l = qobject_cast<QLabel*>(w)) return StdStr(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return StdStr(b->text());
    return {};
}

uint32_t Color(QWidget& owner, const char* name) {
    auto* w = Child<QWidget>(owner, name);
    return w ? ValueColor(*w) : 0;
}

void Click(QWidget& owner, const char* name) {
    if (auto* b = Child<QAbstractButton>(owner, name)) {
        // Qt ignores click() on a disabled button, which would otherwise go unnoticed.
        EXPECT_TRUE(b->isEnabled()) << name;
        b->click();
    }
}

}  // namespace varno::test
