// Port paths that are not serial ports (a folder, a link to nothing, a plain file without rights)
// in the serial terminal's dialog: red, OK refused, the search says the port is not found, and
// the terminal keeps what it had.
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

TEST(SerialPortPathTest, OnlyACharacterDeviceIsAPort) {
    TTempFolder folder;
    folder.WriteFile("plain", "");
    std::filesystem::create_symlink("/dev/null", folder.File("ttyLinked"));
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

TEST(SerialPortPathTest, APathThatIsNoPortIsRedRefusedAndNotSearched) {
    GuiApplication();
    TDialogScript script;
    TTempFolder folder;
    folder.WriteFile("locked", "");
    ::chmod(folder.File("locked").c_str(), 0);
    std::filesystem::create_symlink(folder.File("gone"), folder.File("ttyDangling"));
    std::filesystem::create_symlink("/dev/null", folder.File("ttyGood"));
    TTestTerminalHelper helper;
    for (const std::string& path : {std::string("/dev"), folder.Path(), folder.File("ttyDangling"), folder.File("locked")}) {
        SCOPED_TRACE(path);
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
            port->setText(QStr(path));
            EXPECT_EQ(TextColor(port), CValueMarkInvalid);
            EXPECT_FALSE(form.OKButton->isEnabled());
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
        ASSERT_FALSE(script.Messages.empty());
        EXPECT_EQ(script.Messages.back(), "Порт \"" + path + "\" не найден!");
        EXPECT_EQ(terminal.get(), own.get());
        EXPECT_EQ(own->Port, folder.File("ttyGood"));
    }
}

}  // namespace
}  // namespace varno::test
