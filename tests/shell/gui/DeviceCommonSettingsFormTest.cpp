// The device common settings frame and dialogs and the data-export dialogs under the offscreen
// platform: periods, technical numbers and the warning, the USB number question, group writes,
// and export refused for a device read from a broker.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/main/DeviceCommonSettingsFormUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DevicesUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

// A class whose polls on any terminal are at least two minutes apart.
class TSlowDevice : public TServedDevice {
public:
    // The value is in milliseconds: the tests below see 120 seconds in the frame for this class.
    // The terminal name is ignored, so the minimum holds whichever terminal class is passed.
    int32_t MinimalPollPeriod(const std::string&) const override { return 120000; }
};

// Neither polled nor keeping statistics.
class TPassiveDevice : public TServedDevice {
public:
    bool Pollable() const override { return false; }
    // The two answers steer separate settings. Not being pollable shields the poll period and
    // autostart, and keeping no statistics shields the write flag, so the group test can check
    // that none of the three is overwritten.
    bool Statisticable() const override { return false; }
};

// Reads another copy through some broker it does not name.
class TUnnamedBrokerTerminal : public TCommunicationTerminal, public ICommunicationTerminalKivMQTT {
public:
    // The export dialogs only need the terminal's type, which carries the broker interface, so
    // connecting does nothing and both reads report that no data came.
    void Connect() override {}
    void Disconnect() override {}
    bool Retrieve(std::string&) override { return false; }
    bool ColdStartRetrieve(std::string&) override { return false; }
};

// Counts from midnight, so 120 becomes 00:02:00. QTime wraps after 86399 seconds, and the periods
// used here stay far below that.
QTime Seconds(int seconds) { return QTime(0, 0).addSecs(seconds); }

class DeviceCommonSettingsTest : public TMainFormTest {
protected:
    // The language file goes into the folder the base set-up prepares and before the main form
    // starts. The window titles and labels compared below are the English ones that this setting
    // gives.
    void SetUp() override {
        TMainFormTest::SetUp();
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=1\n");
        StartMainForm();
    }
    // The raw pointer is taken before the move and stays good while the global list owns the
    // device. The device is neither saved to a file nor attached to a window. Its periods are in
    // milliseconds: a 10 second poll and a 60 second write, that is one write per six polls.
    template <typename T = TServedDevice>
    T* AddDevice(const std::string& name, const std::string& techNumber) {
        auto created = TDevice::Create<T>();
        T* device = created.get();
        device->Name = name;
        device->TechNumber = techNumber;
        device->PollPeriod = 10000;
        device->WriteStatisticPeriod = 60000;
        device->WriteStatistic = true;
        GDevices->Append(std::move(created));
        return device;
    }
    // A function that returns a value cannot use ASSERT, so a missing child is recorded as a
    // failure and null is returned. Callers use the result at once, so the names passed here must
    // match the object names in the form.
    template <typename T>
    static T* Child(QDialog& dialog, const char* name) {
        T* child = dialog.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // The button is read after an idle pass run by hand, because the form brings its enabled state
    // up to date there. Read straight after an edit, it could still show the previous state.
    static bool OKAllowed(QDialog& dialog) {
        TApplication::Instance().DoIdle();
        return Child<QPushButton>(dialog, "OKButton")->isEnabled();
    }
    // isHidden looks at the widget's own hidden flag. isVisible would also be false whenever a
    // parent is not shown, which says nothing about the rule under test.
    static bool Visible(QDialog& dialog, const char* name) { return !Child<QWidget>(dialog, name)->isHidden(); }
};

// The frame is used alone, without a dialog. Setting the time edit triggers its correction at
// once, so the kept value can be read on the next line.
TEST_F(DeviceCommonSettingsTest, TheWritePeriodFollowsThePollPeriod) {
    TDeviceCommonSettingsFrame frame;
    frame.PollPeriodTimeEdit->setTime(Seconds(10));
    // With a 10 second poll the write period snaps to a whole number of polls: 26 is nearer to 30
    // than to 20, 24 is nearer to 20, and 5 becomes one full poll, because a write cannot come
    // more often than a poll.
    const std::pair<int, int> cases[] = {{26, 30}, {24, 20}, {5, 10}};
    for (const auto& [entered, kept] : cases) {
        frame.WritePeriodTimeEdit->setTime(Seconds(entered));
        EXPECT_EQ(frame.WritePeriodTimeEdit->time(), Seconds(kept)) << entered;
    }
}

TEST_F(DeviceCommonSettingsTest, AZeroPollOnASlowClassBecomesItsMinimum) {
    TDeviceCommonSettingsFrame frame;
    const TDeviceClassInfo slow = MakeDeviceClass<TSlowDevice>("TSlowDevice");
    // Applying the class raises both edits to its minimum without any user input: 120000 ms shows
    // as 00:02:00.
    frame.ApplyRestrictions(slow, &TCommunicationTerminalKivInternal::Class());
    EXPECT_EQ(frame.PollPeriodTimeEdit->time(), Seconds(120));
    EXPECT_EQ(frame.WritePeriodTimeEdit->time(), Seconds(120));
    // Here the minimum is enforced on a later edit too, not only when the class is applied: the
    // zero entered is replaced by 120 seconds.
    frame.PollPeriodTimeEdit->setTime(Seconds(0));
    EXPECT_EQ(frame.PollPeriodTimeEdit->time(), Seconds(120));
    EXPECT_GE(frame.WritePeriodTimeEdit->time(), Seconds(120));
    // A class that is not polled shows neither poll nor write controls.
    const TDeviceClassInfo passive = MakeDeviceClass<TPassiveDevice>("TPassiveDevice");
    // The terminal class may be null. The same frame is reused after a polled class, so this also
    // checks that controls already offered are taken away again.
    frame.ApplyRestrictions(passive, nullptr);
    EXPECT_TRUE(frame.PollPeriodTimeEdit->isHidden());
    EXPECT_TRUE(frame.AutostartCheckBox->isHidden());
    EXPECT_TRUE(frame.WriteStatisticCheckBox->isHidden());
    EXPECT_TRUE(frame.WriteScheduleButton->isHidden());
    EXPECT_FALSE(frame.NameEdit->isHidden());
}

TEST_F(DeviceCommonSettingsTest, AnotherDevicesNumberShowsTheWarningAndDisablesOK) {
    TServedDevice* boiler = AddDevice("Boiler", "11111111");
    AddDevice("Pump", "22222222");
    // The step is queued before the dialog is opened, because the call that opens it returns only
    // once the dialog has closed. The lambda drives the open dialog and passes on the result it
    // ended with.
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Device \"Boiler\" common settings");
        EXPECT_EQ(StdStr(Child<QLabel>(dialog, "NameLabel")->text()), "Device name");
        EXPECT_TRUE(OKAllowed(dialog));
        EXPECT_FALSE(Visible(dialog, "TechNumberWarningLabel"));
        auto* number = Child<QLineEdit>(dialog, "TechNumberEdit");
        number->setText("22222222");
        EXPECT_FALSE(OKAllowed(dialog));
        EXPECT_TRUE(Visible(dialog, "TechNumberWarningLabel"));
        EXPECT_EQ(StdStr(Child<QLabel>(dialog, "TechNumberWarningLabel")->text()),
                  "This technology number is already in use!");
        SaveShellScreenshot(dialog, "device_common_settings");
        // Seven digits keep OK disabled although no other device has this number. The warning is
        // for a duplicate alone, so it must go while the button stays off.
        number->setText("3333333");
        EXPECT_FALSE(OKAllowed(dialog));
        EXPECT_FALSE(Visible(dialog, "TechNumberWarningLabel"));
        number->setText("33333333");
        Child<QLineEdit>(dialog, "NameEdit")->setText("Boiler 2");
        Child<QTimeEdit>(dialog, "PollPeriodTimeEdit")->setTime(Seconds(20));
        Child<QRadioButton>(dialog, "WriteEveryXRadioButton")->setChecked(true);
        EXPECT_TRUE(OKAllowed(dialog));
        Child<QPushButton>(dialog, "OKButton")->click();
        return dialog.result();
    });
    // With true the device's own number does not count as taken, which is why OK was allowed
    // before any edit. The next test passes false and gets the opposite.
    ASSERT_TRUE(ShowDeviceCommonSettings(*boiler, true));
    EXPECT_EQ(boiler->Name, "Boiler 2");
    EXPECT_EQ(boiler->TechNumber, "33333333");
    EXPECT_EQ(boiler->PollPeriod, 20000);
    // The write period survives the new poll period because 60 seconds is still a whole number of
    // 20 second polls, three of them.
    EXPECT_EQ(boiler->WriteStatisticPeriod, 60000);
    EXPECT_EQ(boiler->WriteStatisticPattern, TDevice::TWriteStatisticPattern::wspEveryX);
}

TEST_F(DeviceCommonSettingsTest, ANewDeviceMayNotKeepItsOwnNumber) {
    TServedDevice* boiler = AddDevice("Boiler", "11111111");
    FScript->Add([&](QDialog& dialog) {
        // Nothing has been edited yet. The device is in the global list under this very number,
        // and with false as the second argument it is compared with itself as well.
        EXPECT_FALSE(OKAllowed(dialog));
        EXPECT_TRUE(Visible(dialog, "TechNumberWarningLabel"));
        dialog.reject();
        return dialog.result();
    });
    EXPECT_FALSE(ShowDeviceCommonSettings(*boiler, false));
    EXPECT_EQ(boiler->Name, "Boiler");
}

TEST_F(DeviceCommonSettingsTest, AUSBNumberThatDiffersIsAskedAbout) {
    TServedDevice* boiler = AddDevice("Boiler", "11111111");
    auto usb = std::make_shared<TCommunicationTerminalVarnoUSB>();
    // The terminal starts with the same number as the device, so the question can only come from
    // the number typed in the dialog.
    usb->TechNumber = "11111111";
    boiler->CommunicationTerminal = usb;
    FScript->Add([&](QDialog& dialog) {
        Child<QLineEdit>(dialog, "TechNumberEdit")->setText("44444444");
        // No keeps the dialog open; Yes closes it.
        FScript->Add(Press(QMessageBox::No));
        // The question opens inside click(), which returns after it is answered. The answer
        // therefore has to be in the script before the click.
        Child<QPushButton>(dialog, "OKButton")->click();
        // Rejected is also the result a dialog holds while it is still open, so this shows that No
        // did not accept it. The second click with Yes then does.
        EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
        EXPECT_FALSE(FScript->Messages.empty());
        EXPECT_NE(FScript->Messages.back().find("Продолжить?"), std::string::npos);
        FScript->Add(Press(QMessageBox::Yes));
        Child<QPushButton>(dialog, "OKButton")->click();
        return dialog.result();
    });
    ASSERT_TRUE(ShowDeviceCommonSettings(*boiler, true));
    EXPECT_EQ(boiler->TechNumber, "44444444");
}

TEST_F(DeviceCommonSettingsTest, AnInternalTerminalKeepingEveryRecordOffersOnlyEveryPoll) {
    TServedDevice* sensor = AddDevice("Sensor", "11111111");
    auto internal = std::make_shared<TCommunicationTerminalKivInternal>();
    internal->KeepOnlyLastData = false;
    sensor->CommunicationTerminal = internal;
    FScript->Add([&](QDialog& dialog) {
        // The radio buttons are read directly and not through OKAllowed, so the idle pass that
        // sets their state is run here first.
        TApplication::Instance().DoIdle();
        EXPECT_TRUE(Child<QRadioButton>(dialog, "WriteEvery1RadioButton")->isEnabled());
        EXPECT_FALSE(Child<QRadioButton>(dialog, "WriteEveryXRadioButton")->isEnabled());
        EXPECT_FALSE(Child<QRadioButton>(dialog, "WriteByScheduleRadioButton")->isEnabled());
        dialog.reject();
        return dialog.result();
    });
    EXPECT_FALSE(ShowDeviceCommonSettings(*sensor, true));
}

TEST_F(DeviceCommonSettingsTest, TheGroupDialogWritesOnlyWhatEachClassHas) {
    TServedDevice* boiler = AddDevice("Boiler", "11111111");
    // Both devices share one number on purpose: the group dialog hides the name and the number,
    // and the duplicate must not block its OK button.
    TPassiveDevice* passive = AddDevice<TPassiveDevice>("Passive", "11111111");
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Devices common settings");
        EXPECT_FALSE(Visible(dialog, "NameEdit"));
        EXPECT_FALSE(Visible(dialog, "TechNumberEdit"));
        EXPECT_TRUE(Visible(dialog, "PollPeriodTimeEdit"));
        EXPECT_EQ(Child<QTimeEdit>(dialog, "PollPeriodTimeEdit")->time(), Seconds(10));
        EXPECT_TRUE(OKAllowed(dialog));
        Child<QTimeEdit>(dialog, "PollPeriodTimeEdit")->setTime(Seconds(30));
        Child<QCheckBox>(dialog, "AutostartCheckBox")->setChecked(true);
        Child<QCheckBox>(dialog, "WriteStatisticCheckBox")->setChecked(false);
        Child<QPushButton>(dialog, "OKButton")->click();
        return dialog.result();
    });
    ASSERT_TRUE(ShowDevicesCommonSettings({boiler, passive}));
    EXPECT_EQ(boiler->PollPeriod, 30000);
    EXPECT_TRUE(boiler->Autostart);
    EXPECT_FALSE(boiler->WriteStatistic);
    EXPECT_EQ(boiler->Name, "Boiler");
    // These are the values AddDevice gave the passive device. The dialog wrote 30 seconds,
    // autostart on and statistics off, and none of it reached a class without those features.
    EXPECT_EQ(passive->PollPeriod, 10000);
    EXPECT_FALSE(passive->Autostart);
    EXPECT_TRUE(passive->WriteStatistic);
}

TEST_F(DeviceCommonSettingsTest, ExportIsRefusedForADeviceReadFromABroker) {
    TServedDevice* remote = AddDevice("Remote", "11111111");
    remote->CommunicationTerminal = std::make_shared<TUnnamedBrokerTerminal>();
    // Export is switched on beforehand, so the dialog has something to refuse: the box must come
    // up unchecked, and OK must write false over the stored true.
    remote->DataExportMQTT = true;
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Device data export settings");
        EXPECT_TRUE(Visible(dialog, "MQTTDataExportNotAllowedHintLabel"));
        auto* box = Child<QCheckBox>(dialog, "MQTTCheckBox");
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        TApplication::Instance().DoIdle();
        EXPECT_FALSE(Child<QSpinBox>(dialog, "MQTTQoSSpinBox")->isEnabled());
        Child<QPushButton>(dialog, "OKButton")->click();
        return dialog.result();
    });
    ASSERT_TRUE(ShowDeviceDataExportSettings(*remote));
    EXPECT_FALSE(remote->DataExportMQTT);

    TServedDevice* local = AddDevice("Local", "22222222");
    FScript->Add([&](QDialog& dialog) {
        // A mixed group shows the hint because of the remote device, yet the box stays usable for
        // the local one.
        EXPECT_TRUE(Visible(dialog, "MQTTDataExportNotAllowedHintLabel"));
        Child<QCheckBox>(dialog, "MQTTCheckBox")->setChecked(true);
        TApplication::Instance().DoIdle();
        auto* qos = Child<QSpinBox>(dialog, "MQTTQoSSpinBox");
        EXPECT_TRUE(qos->isEnabled());
        qos->setValue(2);
        Child<QPushButton>(dialog, "OKButton")->click();
        return dialog.result();
    });
    ASSERT_TRUE(ShowDevicesDataExportSettings({remote, local}));
    EXPECT_TRUE(local->DataExportMQTT);
    EXPECT_EQ(local->DataExportMQTTQoS, 2);
    // The box was checked for the group, but the device read from a broker is skipped when the
    // values are written.
    EXPECT_FALSE(remote->DataExportMQTT);
    RegisterDeviceCommonSettingsForms();
    // The runner is a std::function, so testing it as a bool tells whether the registration has
    // filled it in.
    EXPECT_TRUE(DevicesTreeRunners().ShowDevicesDataExportSettings);
}

}  // namespace
}  // namespace varno::test
