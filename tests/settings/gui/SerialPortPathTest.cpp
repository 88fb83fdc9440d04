// Port paths that are not serial ports (a folder, a link to nothing, a plain file with or without
// rights) in the serial terminal's dialog: red, OK refused, the search says what is wrong with
// the path, and the terminal keeps what it had.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

#include "desktop/settings/CommunicationTerminalSettingsFormUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "settings/SerialPortsUnit.h"
#include "settings/ValueMarksUnit.h"
#include "tests/settings/gui/SettingsGuiTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"

namespace varno::test {
namespace {

// Each case pairs a path with the answer SerialPortExists must give. Links are judged by their
// target: ttyLinked counts as a port because /dev/null is a character device, while ttyDangling
// fails just like the missing file it points to. /dev/null serves as the port, so no serial
// hardware is needed.
TEST(SerialPortPathTest, OnlyACharacterDeviceIsAPort) {
    TTempFolder folder;
    folder.WriteFile("plain", "");
    std::filesystem::create_symlink("/dev/null", folder.File("ttyLinked"));
    // Creating a link does not check its target, so this works although "gone" is never created.
    std::filesystem::create_symlink(folder.File("gone"), folder.File("ttyDangling"));
    const struct {
        std::string Path;
        bool Port;
    } cases[] = {
        {"/dev/null", true},         {folder.File("ttyLinked"), true}, {"/dev", false},
        {folder.Path(), false},      {folder.File("plain"), false},    {folder.File("ttyDangling"), false},
        {folder.File("gone"), false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialPortExists(c.Path), c.Port) << c.Path;
}

// Opens the dialog once for each bad path on a terminal with a good port, types the path, tries
// the search and OK, and leaves with Cancel. The terminal must come out with the same object and
// the same port.
TEST(SerialPortPathTest, APathThatIsNoPortIsRedRefusedAndNotSearched) {
    GuiApplication();
    TDialogScript script;
    TTempFolder folder;
    // Mode 0 takes away reading and writing, but the file's type can still be looked up through
    // its folder. The expected message is therefore the same as for the readable file.
    folder.WriteFile("locked", "");
    ::chmod(folder.File("locked").c_str(), 0);
    folder.WriteFile("plain", "a file typed as the port\n");
    std::filesystem::create_symlink(folder.File("gone"), folder.File("ttyDangling"));
    std::filesystem::create_symlink(folder.File("plain"), folder.File("ttyToFile"));
    // The starting port has to be acceptable, or the normal colour and the enabled OK checked
    // before typing would not hold.
    std::filesystem::create_symlink("/dev/null", folder.File("ttyGood"));
    TTestTerminalHelper helper;
    // Something that is there but no device is named as such; only a path to nothing is not found.
    const auto notDevice = [](const std::string& path) {
        return "\"" + path + "\" не последовательный порт: это не символьное устройство!";
    };
    // The last case is a 300-character name, longer than the 255 bytes that common Linux file
    // systems allow. The lookup fails for its length, yet the user must still read that the port
    // is not found.
    const std::pair<std::string, std::string> cases[] = {
        {"/dev", notDevice("/dev")},
        {folder.Path(), notDevice(folder.Path())},
        {folder.File("locked"), notDevice(folder.File("locked"))},
        {folder.File("plain"), notDevice(folder.File("plain"))},
        {folder.File("ttyToFile"), notDevice(folder.File("ttyToFile"))},
        {folder.File("ttyDangling"), "Порт \"" + folder.File("ttyDangling") + "\" не найден!"},
        {std::string(300, 'x'), "Порт \"" + std::string(300, 'x') + "\" не найден!"},
    };
    for (const auto& given : cases) {
        // Named, not bound: the dialog's script below takes them.
        const std::string& path = given.first;
        const std::string& message = given.second;
        SCOPED_TRACE(path);
        // Both pointers share one object. The dialog is given terminal, so comparing it with own
        // afterwards shows whether a cancelled dialog replaced the object.
        auto own = std::make_shared<TCommunicationTerminalVarnoCOM>();
        own->Port = folder.File("ttyGood");
        own->Speed = 9600;
        std::shared_ptr<TCommunicationTerminal> terminal = own;
        script.Add([&](QDialog& dialog) {
            auto& form = dynamic_cast<TCommunicationTerminalSettingsForm&>(dialog);
            TCommunicationTerminalSettingsFrame& frame = *form.CommunicationTerminalSettingsFrame;
            auto* port = frame.VisibleCommunicationTerminalSettingsFrame()->findChild<QLineEdit*>("LinuxPortEdit");
            EXPECT_EQ(TextColor(port), CValueMarkNormal);
            EXPECT_TRUE(form.OKButton->isEnabled());
            // The colour and the OK button are checked right after this call without running the
            // event loop, so the form has to judge the text within the change itself.
            port->setText(QStr(path));
            EXPECT_EQ(TextColor(port), CValueMarkInvalid);
            EXPECT_FALSE(form.OKButton->isEnabled());
            // The answer is queued before the click because the message box opens inside the click
            // and waits there. No pending answer afterwards means the box really appeared, and no
            // progress window means the search did not start.
            script.Add(Press(QMessageBox::Ok));
            ClickThroughWindow(frame.FindDevicesSpeedButton);
            EXPECT_EQ(script.Pending(), 0u);
            EXPECT_EQ(ShownProgressWindow(), nullptr);
            // OK takes no click; the dialog ends with Cancel.
            ClickThroughWindow(form.OKButton);
            EXPECT_TRUE(form.isVisible());
            ClickThroughWindow(form.CancelButton);
            return form.result();
        });
        EXPECT_FALSE(ShowCommunicationTerminalSettings(terminal, {&TCommunicationTerminalVarnoCOM::Class()}, &helper, false));
        // The check must end the test here, since back() on an empty list is undefined.
        ASSERT_FALSE(script.Messages.empty());
        EXPECT_EQ(script.Messages.back(), message);
        EXPECT_EQ(terminal.get(), own.get());
        EXPECT_EQ(own->Port, folder.File("ttyGood"));
    }
}

}  // namespace
}  // namespace varno::test
