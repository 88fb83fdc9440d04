// The Wi-Fi configuration dialog as an instrument driver reaches it: through the program's user
// interaction, filled from the record and written back on OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>

#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "desktop/settings/VarnoPassiveJSONWiFiConfigurationFormUnit.h"
#include "drivers/wireless/WiFiConfigurationUnit.h"
#include "settings/ValueMarksUnit.h"
#include "tests/settings/gui/SettingsGuiTestSupport.h"

namespace varno::test {
namespace {

// Run queues a scripted answer and then opens the dialog through ShowWiFiConfiguration, so the
// body a test passes in works on the live form while that call is still waiting. FConfiguration is
// the state shared by all steps: SetUp fills it, the dialog reads it, and the tests look at it
// afterwards to tell what OK wrote from what Cancel left alone. The answer has to be queued before
// the call, and TearDown checks that it was used up. The last test bypasses Run, because without a
// user interaction no dialog may appear.
class WiFiConfigurationFormTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApplication();
        FScript = std::make_unique<TDialogScript>();
        std::array<uint8_t, CWiFiConfigurationBlockSize> block{};
        FConfiguration = WiFiConfigurationFromBlock(block);
        // The record keeps text in code page 1251 while the literals here are UTF-8, so both the
        // input and the later comparison go through Utf8ToCp1251.
        FConfiguration.AccessPoint = Utf8ToCp1251("Склад-2");
        FConfiguration.APPassword = "secret";
        FConfiguration.ServerIP = {0x05, 0x01, 0xA8, 0xC0};
        // Differs on purpose from the 16445 that OK stores, so the port tells whether the record
        // was written back.
        FConfiguration.ServerPort = 1234;
        FConfiguration.StatisticPeriod = 300;
        // Counts statistic periods: 4 times 300 s is 1200 s, shown as a send period of 00:20:00.
        FConfiguration.SendMultiplier = 4;
        FConfiguration.WiFiActive = true;
    }
    void TearDown() override {
        EXPECT_EQ(FScript->Pending(), 0u);
        FScript.reset();
    }
    // Body sees the dialog; true presses OK (when enabled), false Cancel.
    bool Run(const std::function<bool(TVarnoPassiveJSONWiFiConfigurationForm&)>& body) {
        FScript->Add([&](QDialog& dialog) {
            auto* form = dynamic_cast<TVarnoPassiveJSONWiFiConfigurationForm*>(&dialog);
            EXPECT_NE(form, nullptr);
            if (!form) return int(QDialog::Rejected);
            // A body that returns true with OK disabled still ends in Cancel, so the dialog closes
            // and Run returns false instead of waiting for good.
            if (body(*form) && form->OKButton->isEnabled()) form->OKButton->click();
            else form->CancelButton->click();
            return form->result();
        });
        return ShowWiFiConfiguration(FConfiguration);
    }
    static std::string Time(QTimeEdit* edit) { return StdStr(edit->time().toString("HH:mm:ss")); }

    std::unique_ptr<TDialogScript> FScript;
    TVarnoPassiveJSONWiFiConfiguration FConfiguration;
};

TEST_F(WiFiConfigurationFormTest, ShowsTheRecordAndGivesItBackUnchanged) {
    ASSERT_TRUE(Run([&](TVarnoPassiveJSONWiFiConfigurationForm& form) {
        EXPECT_EQ(StdStr(form.AccessPointEdit->text()), "Склад-2");
        EXPECT_EQ(StdStr(form.PasswordEdit->text()), "secret");
        EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
        form.ShowPasswordButton->click();
        EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Normal);
        form.ShowPasswordButton->click();
        EXPECT_EQ(StdStr(form.ServerEdit->text()), "192.168.1.5");
        EXPECT_EQ(Time(form.StatisticPeriodTimeEdit), "00:05:00");
        EXPECT_EQ(Time(form.SendPeriodTimeEdit), "00:20:00");
        EXPECT_FALSE(form.PortSpinBox->isEnabled());
        EXPECT_TRUE(form.WiFiActiveCheckBox->isChecked());
        SaveScreenshot(form, "VarnoPassiveJSONWiFiConfigurationForm");
        return true;
    }));
    EXPECT_EQ(FConfiguration.StatisticPeriod, 300);
    EXPECT_EQ(FConfiguration.SendMultiplier, 4);
    // The port does not come back as given: its box is disabled, and OK replaces 1234 with 16445.
    EXPECT_EQ(FConfiguration.ServerPort, 16445);
    EXPECT_EQ(FConfiguration.ServerIP, (std::array<uint8_t, 4>{0x05, 0x01, 0xA8, 0xC0}));
    EXPECT_EQ(FConfiguration.AccessPoint, Utf8ToCp1251("Склад-2"));
    EXPECT_EQ(FConfiguration.APPassword, "secret");
}

TEST_F(WiFiConfigurationFormTest, ServerAddressMustBeExactlyDotted) {
    // The body asks for OK, yet Run gives false, because the last text entered leaves the button
    // disabled.
    EXPECT_FALSE(Run([&](TVarnoPassiveJSONWiFiConfigurationForm& form) {
        // One address is an octet short, the other has four octets but pads one with zeros.
        for (const char* bad : {"192.168.1", "192.168.001.5"}) {
            form.ServerEdit->setText(bad);
            EXPECT_EQ(TextColor(form.ServerEdit), CValueMarkInvalid) << bad;
            EXPECT_FALSE(form.OKButton->isEnabled()) << bad;
        }
        // A valid address enables OK again, so the access point alone accounts for the refusal
        // that follows.
        form.ServerEdit->setText("10.0.0.1");
        EXPECT_EQ(TextColor(form.ServerEdit), CValueMarkNormal);
        EXPECT_TRUE(form.OKButton->isEnabled());
        // A character the instrument's code page lacks.
        form.AccessPointEdit->setText(QString::fromUtf8("Wi-Fi 中"));
        EXPECT_EQ(TextColor(form.AccessPointEdit), CValueMarkInvalid);
        EXPECT_FALSE(form.OKButton->isEnabled());
        return true;
    }));
    EXPECT_EQ(FConfiguration.ServerPort, 1234);
}

TEST_F(WiFiConfigurationFormTest, PeriodsAreKeptToWholeMultiplesOfAtLeastAMinute) {
    ASSERT_TRUE(Run([&](TVarnoPassiveJSONWiFiConfigurationForm& form) {
        form.StatisticPeriodTimeEdit->setTime(QTime(0, 0, 30));
        EXPECT_EQ(Time(form.StatisticPeriodTimeEdit), "00:01:00");
        form.SendPeriodTimeEdit->setTime(QTime(0, 0, 40));
        EXPECT_EQ(Time(form.SendPeriodTimeEdit), "00:01:00");
        // 200 s over a statistic period of 60 s is 3.33, which rounds to 3 periods, or 00:03:00.
        form.SendPeriodTimeEdit->setTime(QTime(0, 3, 20));
        EXPECT_EQ(Time(form.SendPeriodTimeEdit), "00:03:00");
        // The period is capped at 65535 s, the most 16 bits hold, which is 18:12:15. The send
        // period is pulled up with it, since it cannot be shorter than one statistic period.
        form.StatisticPeriodTimeEdit->setTime(QTime(23, 0, 0));
        EXPECT_EQ(Time(form.StatisticPeriodTimeEdit), "18:12:15");
        form.StatisticPeriodTimeEdit->setTime(QTime(0, 2, 0));
        form.AccessPointEdit->setText(QString(31, QChar('n')));
        return true;
    }));
    EXPECT_EQ(FConfiguration.StatisticPeriod, 120);
    EXPECT_EQ(FConfiguration.SendMultiplier, 546);  // 18:12:15 over 00:02:00, rounded
    std::array<uint8_t, CWiFiConfigurationBlockSize> block{};
    // Filling with 0xFF proves that the zero after the name is written by the conversion and was
    // not there before.
    block.fill(0xFF);
    WiFiConfigurationToBlock(FConfiguration, block);
    // The name starts at byte 26, so its 31st character lands on byte 56 and the terminator on
    // byte 57.
    EXPECT_EQ(block[26 + 30], 'n');
    EXPECT_EQ(block[26 + 31], 0);
}

TEST_F(WiFiConfigurationFormTest, WithoutADesktopTheServiceCancels) {
    IUserInteraction& desktop = UserInteraction();
    SetUserInteraction(nullptr);
    const uint16_t before = FConfiguration.ServerPort;
    EXPECT_FALSE(ShowWiFiConfiguration(FConfiguration));
    EXPECT_EQ(FConfiguration.ServerPort, before);
    // The user interaction is global to the process, so it has to be put back for the tests that
    // follow.
    SetUserInteraction(&desktop);
}

}  // namespace
}  // namespace varno::test
