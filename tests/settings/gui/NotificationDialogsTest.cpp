// The notifications list, the rule settings dialog with its kind frames and test, and the
// recipients list dialog, on real devices and rules, nested dialogs answered by script.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QPushButton>
#include <QToolButton>

#include <QDir>
#include <QFileDialog>
#include <QIcon>

#include <algorithm>
#include <filesystem>

#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "desktop/settings/NotificationSettingsFormUnit.h"
#include "desktop/settings/NotificationSettingsFramesUnit.h"
#include "desktop/settings/NotificationsFormUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "desktop/settings/NotificationKindEditorsUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "tests/notifications/DummyNotificationKind.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

// Finds a descendant by type and object name. A miss is recorded under the name looked for and
// null is returned, so the test output says which object was absent.
template <typename T>
T* Child(QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The row of the list whose text is Text, checked or not.
void SetRowChecked(QListWidget& list, const std::string& text, bool checked) {
    // Exactly one match is required, so a duplicated row text fails as well as a missing one. The
    // ASSERT leaves only this helper, not the test that called it.
    const auto items = list.findItems(QStr(text), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << text;
    items[0]->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The rule as it would be saved. Comparing two such texts covers whatever the rule stores, without
// naming its fields one by one.
std::string RuleText(const TNotification& rule) {
    TMemIniFile ini;
    rule.SaveNotification(ini, "Notification0");
    return ini.GetText();
}

// Runs dialogs without a user: answers are queued in Script before the call that opens the
// dialogs, and each dialog that opens takes the next one. A dialog opened from inside another
// therefore needs its answer queued after the outer one's. Answers may queue more answers while
// they run.
class NotificationDialogsTest : public TNotificationTest {
protected:
    void SetUp() override {
        // Widgets cannot be created before the application object exists, so this comes before the
        // base fixture and the script.
        GuiApplication();
        TNotificationTest::SetUp();
        Script = std::make_unique<TDialogScript>();
    }
    void TearDown() override {
        // An answer left over means that a dialog the test expected never opened.
        EXPECT_EQ(Script->Pending(), 0u);
        Script.reset();
        TNotificationTest::TearDown();
    }
    // Answers the next rule settings dialog: Edit runs on it, then OK (or Cancel).
    void AnswerRule(std::function<void(TNotificationSettingsForm&)> edit, bool ok = true) {
        // The answer runs after this function has returned, so edit and ok are captured by value.
        // Locals that the edit function itself captures by reference must live until the dialog
        // has closed.
        Script->Add([edit, ok](QDialog& dialog) {
            auto* form = dynamic_cast<TNotificationSettingsForm*>(&dialog);
            EXPECT_NE(form, nullptr) << StdStr(dialog.objectName());
            // An unexpected dialog is rejected, so that the call waiting for it returns and the
            // test can go on to fail.
            if (!form) return int(QDialog::Rejected);
            edit(*form);
            // The ok argument also states what validation must say: true requires an enabled OK
            // button after the edit, false a disabled one.
            EXPECT_EQ(form->OKButton->isEnabled(), ok);
            if (ok) form->OKButton->click();
            else form->CancelButton->click();
            // The result is the one the form's own button handler set, so the handler is tested
            // too.
            return form->result();
        });
    }
    // The counterpart for the rules list. Unlike AnswerRule it does not check whether OK is
    // enabled, so a cancelled list may hold a perfectly valid state.
    void AnswerList(std::function<void(TNotficationsForm&)> edit, bool ok) {
        Script->Add([edit, ok](QDialog& dialog) {
            auto* form = dynamic_cast<TNotficationsForm*>(&dialog);
            EXPECT_NE(form, nullptr) << StdStr(dialog.objectName());
            if (!form) return int(QDialog::Rejected);
            // Clicks in here may open rule dialogs. Those run to their end inside the click, so
            // the next statement already sees their effect on the list.
            edit(*form);
            if (ok) form->OKButton->click();
            else form->CancelButton->click();
            return form->result();
        });
    }

    std::unique_ptr<TDialogScript> Script;
};

// Adds a command rule from an empty list, tests it from its dialog and stores it. The command
// creates a file, which is the proof that it really ran.
TEST_F(NotificationDialogsTest, ACommandRuleTestedRunsItsCommandAndReportsCompletion) {
    auto device = NewDevice(1, 1);
    // This file must not exist beforehand; its appearance is what the wait below looks for.
    const std::string marker = Folder.File("x");
    // The click opens the rule dialog, which takes the answer queued next.
    AnswerList([](TNotficationsForm& form) { form.AddNotificationSpeedButton(CCommandLineNotificationIdentifier)->click(); }, true);
    AnswerRule([&](TNotificationSettingsForm& form) {
        EXPECT_EQ(StdStr(form.windowTitle()), "Настройки оповещения посредством выполнения команды");
        EXPECT_EQ(StdStr(form.TabControl->tabText(1)), "Дополнительные настройки");
        // A command rule offers no notice of a return to normal, whereas the message rule further
        // down does.
        EXPECT_FALSE(form.NormalizationNotificationCheckBox->isEnabled());
        EXPECT_EQ(form.CooldownTimeEdit->time(), QTime(0, 5, 0));
        SetRowChecked(*form.EventsListBox, "Прибор \"Котёл\": ошибка", true);
        EXPECT_FALSE(form.OKButton->isEnabled());  // no command yet
        auto* frame = Child<TCommandLineNotificationSettingsFrame>(form, "TCommandLineNotificationSettingsFrame");
        // isVisibleTo asks whether the box would show if its frame did. A plain isVisible would be
        // false anyway, because the frame sits on a page that is not the current one.
        EXPECT_FALSE(frame->HideWindowCheckBox->isVisibleTo(frame));
        frame->CommandLineEdit->setText(QStr("touch " + marker));
        // An event and a command are both present now, so the rule can be tested before it has
        // been stored.
        ASSERT_TRUE(form.TestButton->isEnabled());
        // Queued before the click, since the completion message opens while events are being
        // pumped.
        Script->Add(Press(QMessageBox::Ok));
        form.TestButton->click();
        // The command and its message box finish on their own time, so both are waited for: the
        // file, and the box having taken its answer. Leaving earlier would press OK with the test
        // still under way.
        EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(marker) && Script->Pending() == 0; },
                              std::chrono::seconds(10)));
        Pump();
    });
    ASSERT_TRUE(ShowDeviceNotificationsSettings(*device));
    ASSERT_EQ(Script->Messages.size(), 1u);
    EXPECT_EQ(Script->Messages[0], "Проверка оповещения завершена");
    ASSERT_EQ(device->Notifications.size(), 1u);
    auto* rule = dynamic_cast<TCommandLineNotification*>(device->Notifications[0].get());
    ASSERT_NE(rule, nullptr);
    // The rule reached the device only through the two OK buttons, so this checks the whole way
    // from the edit field to the stored rule.
    EXPECT_EQ(rule->CommandLine, "touch " + marker);
    EXPECT_EQ(rule->Sources.size(), 1u);
    // Cooldown is kept in days: the five minutes shown in the dialog are 300 / 86400. The
    // tolerance absorbs the rounding of that fraction.
    EXPECT_NEAR(rule->Cooldown * 86400, 300, 1e-6);
}

// The list edits copies: adding, editing and unchecking leave the device as it was until OK. The
// second half shows that an unchecked rule stays in the list and is stored as inactive.
TEST_F(NotificationDialogsTest, CancelLeavesTheRulesAndOKStoresAnUncheckedRuleInactive) {
    auto device = NewDevice(1, 1);
    auto sound = std::make_unique<TSoundNotification>(device.get());
    sound->Sources.push_back({device->GetGUID(), uint8_t(TNotification::TEventType::Error)});
    device->Notifications.push_back(std::move(sound));
    // Taken before the dialog opens, to be compared with the rule after the cancel.
    const std::string before = RuleText(*device->Notifications[0]);

    AnswerList([&](TNotficationsForm& form) {
        EXPECT_EQ(StdStr(form.windowTitle()), "Настройки оповещений прибора \"Котёл\"");
        // Takes the first of the two rule answers queued below; the edit button takes the second.
        // Swapping those answers would apply each to the wrong rule.
        form.AddNotificationSpeedButton(CSoundNotificationIdentifier)->click();
        EXPECT_EQ(form.NotificationsListBox->count(), 2);
        form.NotificationsListBox->setCurrentRow(0);
        form.EditNotificationSpeedButton->click();
        // The third kind of change, made directly in the list, so that the cancel has to undo all
        // three.
        form.NotificationsListBox->item(0)->setCheckState(Qt::Unchecked);
    }, false);
    AnswerRule([](TNotificationSettingsForm& form) {
        EXPECT_EQ(form.TabControl->count(), 1);  // a sound rule has no page of its own
        SetRowChecked(*form.EventsListBox, "Прибор \"Котёл\": предупреждение", true);
    });
    // Changes the existing rule and presses OK in its own dialog. Even this accepted edit must be
    // lost when the list around it is cancelled.
    AnswerRule([](TNotificationSettingsForm& form) {
        form.StrictConditionCheckBox->setChecked(true);
        form.ToleranceSpinBox->setValue(7);
    });
    EXPECT_FALSE(ShowDeviceNotificationsSettings(*device));
    // The count shows that the added rule was dropped, the text below that the old one kept its
    // settings.
    ASSERT_EQ(device->Notifications.size(), 1u);
    EXPECT_EQ(RuleText(*device->Notifications[0]), before);

    AnswerList([](TNotficationsForm& form) {
        ASSERT_EQ(form.NotificationsListBox->count(), 1);
        // 4 is the sound kind's own image index, carried by the row next to its icon.
        EXPECT_EQ(form.NotificationsListBox->item(0)->data(TNotficationsForm::ImageIndexRole).toInt(), 4);
        form.NotificationsListBox->item(0)->setCheckState(Qt::Unchecked);
    }, true);
    EXPECT_TRUE(ShowDeviceNotificationsSettings(*device));
    ASSERT_EQ(device->Notifications.size(), 1u);
    EXPECT_NE(RuleText(*device->Notifications[0]).find("Active=0"), std::string::npos);
}

// The delete button is pressed three times, but only the presses with a selected row ask a
// question, so two messages are expected in the end.
TEST_F(NotificationDialogsTest, RemovingAsksAndNoKeepsTheRule) {
    auto device = NewDevice(1, 1);
    device->Notifications.push_back(std::make_unique<TSoundNotification>(device.get()));
    AnswerList([&](TNotficationsForm& form) {
        form.RemoveNotificationSpeedButton->click();  // nothing selected: no question
        form.NotificationsListBox->setCurrentRow(0);
        // Each answer is queued right before the click that asks. With No the row remains
        // selected, so the next click asks about the same rule.
        Script->Add(Press(QMessageBox::No));
        form.RemoveNotificationSpeedButton->click();
        EXPECT_EQ(form.NotificationsListBox->count(), 1);
        Script->Add(Press(QMessageBox::Yes));
        form.RemoveNotificationSpeedButton->click();
        EXPECT_EQ(form.NotificationsListBox->count(), 0);
    }, true);
    // The removal takes effect on the device only here, when the list has been closed with OK.
    EXPECT_TRUE(ShowDeviceNotificationsSettings(*device));
    EXPECT_TRUE(device->Notifications.empty());
    ASSERT_EQ(Script->Messages.size(), 2u);
    // Comparing rfind from position 0 with 0 tests the beginning of the text. The rest is the
    // rule's own description and is left open.
    EXPECT_EQ(Script->Messages[0].rfind("Удалить оповещение \"", 0), 0u) << Script->Messages[0];
}

// The check and uncheck buttons share one popup menu. The button pressed last decides whether a
// menu item ticks or clears the rows it names.
TEST_F(NotificationDialogsTest, TheCheckMenuActsOnItsClassAtEveryLevel) {
    auto device = NewDevice(2, 1);
    // The threshold gives the list more than errors and warnings, so the warnings item has other
    // rows it must leave alone.
    device->AddThreshold(device->Parameter(0, 0), TThresholdDirection::Up, 5.0);
    TSoundNotification rule(device.get());
    TNotificationSettingsForm form(nullptr, device.get(), rule);
    form.CheckAllSpeedButton->click();
    // The button leaves its menu open. It is hidden and the action triggered directly, which needs
    // no mouse.
    form.CheckUncheckPopupMenu->hide();
    form.AllWarningsMenuItem->trigger();
    int checked = 0;
    for (int i = 0; i < form.EventsListBox->count(); ++i) {
        const bool on = form.EventsListBox->item(i)->checkState() == Qt::Checked;
        checked += on;
        // Compared in both directions: a warning row left unticked fails, and so does a ticked row
        // of another class.
        EXPECT_EQ(on, StdStr(form.EventsListBox->item(i)->text()).find("предупреждение") != std::string::npos) << i;
    }
    // The device itself, its two channels and the one parameter in each of them: five warning rows
    // in all.
    EXPECT_EQ(checked, 1 + 2 + 2);
    EXPECT_TRUE(form.OKButton->isEnabled());
    form.UncheckAllSpeedButton->click();
    form.CheckUncheckPopupMenu->hide();
    // The same menu now works for the uncheck button, so the item for all rows clears them.
    form.AllMenuItem->trigger();
    // Without a single event a rule can be neither stored nor tested.
    EXPECT_FALSE(form.OKButton->isEnabled());
    EXPECT_FALSE(form.TestButton->isEnabled());
}

// A rule for a group is a template: its events name kinds of objects, not particular ones. OK
// turns it into a separate rule for each device, with that device's own channels as sources.
TEST_F(NotificationDialogsTest, AGroupTemplateGivesEachDeviceItsOwnRuleWithItsChannels) {
    auto first = NewDevice(2, 1);
    auto second = NewDevice(2, 1);
    second->Name = "Насос";
    // Only the first device has a rule beforehand. The group list starts empty all the same, and
    // after OK this rule is gone, because the group's rules replace what each device had.
    first->Notifications.push_back(std::make_unique<TSoundNotification>(first.get()));
    AnswerList([](TNotficationsForm& form) {
        EXPECT_EQ(StdStr(form.windowTitle()), "Настройки оповещений группы приборов");
        EXPECT_EQ(form.NotificationsListBox->count(), 0);
        form.AddNotificationSpeedButton(CSoundNotificationIdentifier)->click();
    }, true);
    AnswerRule([](TNotificationSettingsForm& form) {
        // Rows stand for classes of objects, so their number does not grow with the devices in the
        // group.
        EXPECT_EQ(form.EventsListBox->count(), 9);
        SetRowChecked(*form.EventsListBox, "Каналы: ошибки", true);
    });
    ASSERT_TRUE(ShowDevicesNotificationsSettings({first.get(), second.get()}));
    // One ticked row about channels becomes two sources here, one for each of the device's two
    // channels, in channel order.
    for (TRuleDevice* device : {first.get(), second.get()}) {
        ASSERT_EQ(device->Notifications.size(), 1u);
        const TNotification& rule = *device->Notifications[0];
        // Each rule must belong to the device that holds it. A copy still pointing at the other
        // device would report under the wrong one.
        EXPECT_EQ(rule.Owner(), device);
        ASSERT_EQ(rule.Sources.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(rule.Sources[c].Object, device->Channels[c]->GetGUID());
            EXPECT_EQ(rule.Sources[c].Event, uint8_t(TNotification::TEventType::Error));
        }
    }
}

TEST_F(NotificationDialogsTest, AMessageRuleNeedsAListOfItsClientAndStoresThemInListOrder) {
    // The client is a global that the settings frame reads its lists from, so it has to exist
    // before the dialog opens.
    GTelegramClient = std::make_unique<TTelegramClient>();
    for (const char* name : {"Дежурные", "Начальство"}) {
        GTelegramClient->TelegramRecipientsLists.push_back(std::make_unique<TTelegramRecipients>());
        GTelegramClient->TelegramRecipientsLists.back()->Name = name;
    }
    auto device = NewDevice(1, 1);
    TTelegramNotification rule(device.get());
    // The event is given in advance. Whether OK is enabled then depends on the recipients lists
    // alone.
    rule.Sources.push_back({device->GetGUID(), uint8_t(TNotification::TEventType::Error)});
    rule.NotificationRecipientsLists = {TGUID::Create()};  // a list deleted since
    AnswerRule([](TNotificationSettingsForm& form) {
        EXPECT_TRUE(form.NormalizationNotificationCheckBox->isEnabled());
        auto* frame = Child<TRecipientsListsNotificationSettingsFrame>(form, "TTelegramNotificationSettingsFrame");
        // The only list the rule refers to no longer exists, and an unknown identifier does not
        // count as a recipient.
        EXPECT_FALSE(form.OKButton->isEnabled());
        ASSERT_EQ(frame->RecipientsListsListBox->count(), 2);
        // The number in brackets is 0 because the lists were created without chats.
        EXPECT_EQ(StdStr(frame->RecipientsListsListBox->item(0)->text()), "Дежурные (0)");
        // Ticked in reverse order on purpose: the stored identifiers must follow the order of the
        // lists, not that of the clicks.
        frame->RecipientsListsListBox->item(1)->setCheckState(Qt::Checked);
        frame->RecipientsListsListBox->item(0)->setCheckState(Qt::Checked);
    });
    // Opens the rule's own dialog directly, with no list around it, so a single answer is enough.
    ASSERT_TRUE(ShowNotificationSettings(device.get(), rule));
    const auto& lists = GTelegramClient->TelegramRecipientsLists;
    // The whole vector is compared, so the identifier of the deleted list must be gone as well.
    EXPECT_EQ(rule.NotificationRecipientsLists, (std::vector<TGUID>{lists[0]->GUID(), lists[1]->GUID()}));
    // Empties the global again, so later tests do not find these two lists.
    GTelegramClient.reset();
}

TEST_F(NotificationDialogsTest, TheFileChooserKeepsItsFolderForTheRunAndCancelChangesNothing) {
    TCommandLineNotificationSettingsFrame frame(nullptr);
    // One space passes validation: the text is not trimmed before it is checked for being empty.
    frame.CommandLineEdit->setText(" ");
    EXPECT_TRUE(frame.ValidateSettings());
    // A copy, not a reference. It is compared with the folder after the cancel and written back at
    // the end.
    const std::string start = TCommandLineNotificationSettingsFrame::FileChooserFolder();
    Script->Add([&](QDialog& dialog) {
        auto& files = static_cast<QFileDialog&>(dialog);
        EXPECT_EQ(StdStr(files.windowTitle()), "Путь к файлу");
        // The path goes through std::filesystem on the expected side, while Qt supplies the other
        // one as an absolute path.
        EXPECT_EQ(StdStr(files.directory().absolutePath()), std::filesystem::path(start).string());
        dialog.reject();
        return int(QDialog::Rejected);
    });
    frame.CommandLineButtonClick();
    EXPECT_EQ(StdStr(frame.CommandLineEdit->text()), " ");
    EXPECT_EQ(TCommandLineNotificationSettingsFrame::FileChooserFolder(), start);
    // The file has to exist before the dialog opens, so that it can be selected there as an
    // existing one.
    Folder.WriteFile("bin/alarm.sh", "#!/bin/sh\n");
    const std::string file = Folder.File("bin/alarm.sh");
    Script->Add([file](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(QStr(file));
        dialog.accept();
        return int(QDialog::Accepted);
    });
    frame.CommandLineButtonClick();
    EXPECT_EQ(StdStr(frame.CommandLineEdit->text()), file);
    // The remembered folder is that of the chosen file and keeps its trailing slash.
    EXPECT_EQ(TCommandLineNotificationSettingsFrame::FileChooserFolder(), Folder.File("bin/"));
    // FileChooserFolder returns a reference to a value kept for the whole run, so it is put back
    // for the tests that follow.
    TCommandLineNotificationSettingsFrame::FileChooserFolder() = start;
}

// Saves a picture of the widget under the screenshots folder, which is created if needed. Events
// are pumped after show so that layout and painting are done before the grab, and a failed save
// fails the test.
void Grab(QWidget& widget, const std::string& name) {
    QDir().mkpath(VARNO_SCREENSHOTS);
    widget.show();
    Pump();
    EXPECT_TRUE(widget.grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/" + name + ".png")));
    widget.hide();
}

// The forms are built and shown directly instead of being run as dialogs, so no answers are
// queued. The test checks only that each picture can be saved.
TEST_F(NotificationDialogsTest, Screenshots) {
    auto device = NewDevice(2, 1);
    // Gives the events list threshold rows too, so that the picture shows every sort of row this
    // device can have.
    device->AddThreshold(device->Parameter(0, 0), TThresholdDirection::Up, 5.0);
    auto command = std::make_unique<TCommandLineNotification>(device.get());
    command->CommandLine = "/usr/local/bin/alarm.sh";
    command->Sources.push_back({device->GetGUID(), uint8_t(TNotification::TEventType::Error)});
    device->Notifications.push_back(std::move(command));
    device->Notifications.push_back(std::make_unique<TSoundNotification>(device.get()));
    TNotficationsForm list(nullptr);
    list.LoadDeviceNotifications(*device);
    Grab(list, "notifications");
    TNotificationSettingsForm settings(nullptr, device.get(), *device->Notifications[0]);
    Grab(settings, "notification-settings");
    // The second page holds the settings of the command kind, so the same form is grabbed again
    // with that page in front.
    settings.TabControl->setCurrentIndex(1);
    Grab(settings, "notification-settings-command");
    auto chats = std::make_unique<TTelegramRecipients>();
    // One chat with a comment and one without, to show both ways a row can look.
    chats->Chats = {{"-100123", "Цех"}, {"42", ""}};
    // The form gets a list object of its own. The chats to show are loaded into it by the next
    // call.
    TRecipientsForm recipients(nullptr, TTelegramRecipients::Create());
    recipients.GetSettings(*chats);
    Grab(recipients, "recipients");
}

// Each rule shows its kind's image, each add button its kind's add image, and the edit, delete,
// OK and Cancel buttons theirs: all drawn, all different.
TEST_F(NotificationDialogsTest, RulesAndButtonsShowTheirKindsImages) {
    // The rules dialog registers the kinds when it is first made; this test reads them before.
    RegisterNotificationKindEditors();
    auto device = NewDevice(1, 1);
    // One rule for each kind whose index lies between 4 and 14. The bounds keep out the dummy kind
    // with index 16, which another test of this program registers for good.
    for (const TNotificationKindEditor& editor : NotificationKindEditors())
        if (editor.ImageIndex >= 4 && editor.ImageIndex <= 14)
            device->Notifications.push_back(FindNotificationClass(editor.Kind)->Create(device.get()));
    ASSERT_EQ(device->Notifications.size(), 6u);
    // Icons cannot be compared with each other, so each is drawn at 16 by 16 and the pixels are
    // compared.
    const auto picture = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
    AnswerList([&](TNotficationsForm& form) {
        std::vector<QImage> seen;
        // Remembers each picture it has accepted. An icon that is null or equal to an earlier one
        // fails under the name given, which finds two kinds sharing an image.
        const auto expectNew = [&](const QIcon& icon, const std::string& what) {
            EXPECT_FALSE(icon.isNull()) << what;
            const QImage image = picture(icon);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), image), 0) << what << " looks like another";
            seen.push_back(image);
        };
        ASSERT_EQ(form.NotificationsListBox->count(), 6);
        for (int row = 0; row < 6; ++row) {
            QListWidgetItem* item = form.NotificationsListBox->item(row);
            // The index kept in the row must lead to the very image the row shows, so the two
            // cannot drift apart.
            const int index = item->data(TNotficationsForm::ImageIndexRole).toInt();
            expectNew(item->icon(), StdStr(item->text()));
            EXPECT_EQ(picture(item->icon()), picture(TNotficationsForm::Image(index)));
        }
        for (const TNotificationKindEditor& editor : NotificationKindEditors())
            if (QToolButton* button = form.AddNotificationSpeedButton(editor.Kind); button && editor.ImageIndex <= 14) {
                expectNew(button->icon(), editor.AddButtonName);
                // A kind's add image follows its own: with index 4 for the rule, the button shows
                // 5.
                EXPECT_EQ(picture(button->icon()), picture(TNotficationsForm::Image(editor.ImageIndex + 1)));
                EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
            }
        expectNew(form.EditNotificationSpeedButton->icon(), "edit");
        expectNew(form.RemoveNotificationSpeedButton->icon(), "delete");
        expectNew(form.OKButton->icon(), "OK");
        expectNew(form.CancelButton->icon(), "Cancel");
        // Grabbed from inside the answer, while the list is open with all the rules in it.
        Grab(form, "notifications-images");
    }, false);
    EXPECT_FALSE(ShowDeviceNotificationsSettings(*device));
}

// --- a kind added through its registration rows ------------------------------------------------------

RESOURCESTRING(_RSDummyNotificationSettingsCaption, "Настройки пробного оповещения");

// A settings page as the rule dialog expects it: a widget that also implements the frame
// interface. The dialog fills it from the rule, asks it whether the input is valid and has it
// write the rule back.
class TDummyNotificationSettingsFrame : public QWidget, public INotificationSettingsFrame {
public:
    explicit TDummyNotificationSettingsFrame(QWidget* owner) : QWidget(owner) {
        // Named after the class, as the real frames are, so that it can be looked up in the
        // dialog.
        setObjectName("TDummyNotificationSettingsFrame");
        AddressEdit = new QLineEdit(this);
        AddressEdit->setObjectName("DummyAddressEdit");
    }
    void GetSettings(const TNotification& rule) override {
        // The interface passes the base type. A rule of another kind is left alone in both
        // directions.
        if (auto* r = dynamic_cast<const TDummyNotification*>(&rule)) AddressEdit->setText(QStr(r->Address));
    }
    void SetSettings(TNotification& rule) override {
        if (auto* r = dynamic_cast<TDummyNotification*>(&rule)) r->Address = StdStr(AddressEdit->text());
    }
    // This keeps the dialog's OK button disabled until an address has been typed.
    bool ValidateSettings() const override { return !AddressEdit->text().isEmpty(); }

    // Owned by the frame as its Qt parent, so it is not deleted here.
    QLineEdit* AddressEdit = nullptr;
};

void RegisterDummyNotificationKindEditor() {
    // One row holds what the dialogs need to know about the kind: its identifier, the button's
    // name and hints in both languages, the image index, the captions and a function that makes
    // the page. Neither dialog is changed for it.
    RegisterNotificationKindEditor({CDummyNotificationIdentifier, "AddDummyNotificationSpeedButton",
                                    "Добавить пробное оповещение", "Add dummy notification", "D+", 16,
                                    &_RSDummyNotificationSettingsCaption, "Dummy notification settings", true,
                                    [](QWidget* owner) -> QWidget* { return new TDummyNotificationSettingsFrame(owner); }});
}

// Follows a newly registered kind through the list, its own dialog, storage and the change of
// language, using only what its registration rows supply.
TEST_F(NotificationDialogsTest, AKindAddedByItsRowsGetsItsButtonItsDialogAndItsPage) {
    // The kind and its editor are registered separately, and both must be known before the first
    // list is built, because the add buttons come from these rows.
    RegisterDummyNotificationKind();
    RegisterDummyNotificationKindEditor();
    auto device = NewDevice(1, 1);
    AnswerList([](TNotficationsForm& form) {
        QToolButton* add = form.AddNotificationSpeedButton(CDummyNotificationIdentifier);
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(StdStr(add->objectName()), "AddDummyNotificationSpeedButton");
        EXPECT_EQ(StdStr(add->toolTip()), "Добавить пробное оповещение");
        add->click();
        // The rule dialog answered below has already closed with OK by now, so the row is there.
        ASSERT_EQ(form.NotificationsListBox->count(), 1);
        EXPECT_EQ(form.NotificationsListBox->item(0)->data(TNotficationsForm::ImageIndexRole).toInt(), 16);
    }, true);
    AnswerRule([](TNotificationSettingsForm& form) {
        EXPECT_EQ(StdStr(form.windowTitle()), "Настройки пробного оповещения");
        EXPECT_TRUE(form.NormalizationNotificationCheckBox->isEnabled());
        // A second page exists because the row supplies a frame. The sound kind, which has none,
        // gets a single page.
        ASSERT_EQ(form.TabControl->count(), 2);
        SetRowChecked(*form.EventsListBox, "Прибор \"Котёл\": ошибка", true);
        EXPECT_FALSE(form.OKButton->isEnabled());  // no address yet
        Child<QLineEdit>(form, "DummyAddressEdit")->setText("pager 7");
    });
    ASSERT_TRUE(ShowDeviceNotificationsSettings(*device));
    ASSERT_EQ(device->Notifications.size(), 1u);
    auto* rule = dynamic_cast<TDummyNotification*>(device->Notifications[0].get());
    ASSERT_NE(rule, nullptr);
    // The address was typed into the page and reached the rule through the frame's SetSettings.
    EXPECT_EQ(rule->Address, "pager 7");
    EXPECT_EQ(rule->Sources.size(), 1u);

    // Its texts come with its row.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // New forms are made after the language change, since the texts are taken while a form is
    // built.
    TNotficationsForm form(nullptr);
    EXPECT_EQ(StdStr(form.AddNotificationSpeedButton(CDummyNotificationIdentifier)->toolTip()), "Add dummy notification");
    TNotificationSettingsForm settings(nullptr, device.get(), *rule);
    EXPECT_EQ(StdStr(settings.windowTitle()), "Dummy notification settings");
}

// --- through the device list window --------------------------------------------------------------

class NotificationCommandsTest : public TMainFormTest {
protected:
    // Starts the real main window and puts one saved device with a single sound rule into its
    // tree. The tests can then give the menu command and look at the device's file.
    void SetUp() override {
        TMainFormTest::SetUp();
        // Written before the main form starts, because the language is read at that point. The
        // journal text compared later is in Russian.
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
        StartMainForm();
        // A failed ASSERT in SetUp keeps the test body from running with these pointers unset.
        ASSERT_FALSE(DevicesTreeFrames().empty());
        FWindow = DevicesTreeFrames().front();
        FWidget = dynamic_cast<TDevicesTreeFrameWidget*>(AttachableFrameWidget(*FWindow));
        ASSERT_NE(FWidget, nullptr);
        auto device = TDevice::Create<TDeviceVarnoProtocol>();
        device->Name = "Прибор";
        device->TechNumber = "00012345";
        device->CommunicationTerminal = std::make_shared<TCommunicationTerminalVarnoCOM>();
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        device->Channels.back()->Name = "Канал 1";
        auto rule = std::make_unique<TSoundNotification>(device.get());
        rule->Sources.push_back({device->GetGUID(), uint8_t(TNotification::TEventType::Error)});
        device->Notifications.push_back(std::move(rule));
        // Taken before the move below: ownership passes to GDevices, and the fixture keeps only
        // this plain pointer.
        FDevice = device.get();
        GDevices->Append(std::move(device));
        // The device needs its file before the first test step, which reads it as the state to
        // compare with.
        TDevice::SaveDevice(*FDevice);
        FDevice->InitializeDatabase();
        // Puts the device into the window's tree. ItemOf finds it there when a test chooses the
        // menu command's target.
        FWindow->Attach(FDevice);
        FWindow->SaveDevicesTree();
    }
    // Read from disk on each call, so it shows what was really saved and not what the device holds
    // in memory.
    std::string DeviceFile() const {
        return FFolder.ReadFile("varnoscopia/devices/" + FDevice->GUID.ToString() + ".ini");
    }

    TDevicesTreeFrame* FWindow = nullptr;
    TDevicesTreeFrameWidget* FWidget = nullptr;
    TDevice* FDevice = nullptr;
};

// Gives the same command twice with the same change, first cancelled and then accepted. Only the
// second may reach the file and the journal.
TEST_F(NotificationCommandsTest, OKSavesAndJournalsTheRulesAndCancelLeavesTheFile) {
    const std::string before = DeviceFile();
    FScript->Add([](QDialog& dialog) {
        // A cast to a reference throws if another dialog opened, so the answer cannot go on with
        // the wrong form.
        auto& form = dynamic_cast<TNotficationsForm&>(dialog);
        form.NotificationsListBox->item(0)->setCheckState(Qt::Unchecked);
        form.CancelButton->click();
        return form.result();
    });
    // The menu command acts on the item the popup was opened for, which is set here in place of a
    // right click.
    FWidget->SetPopupComponent(FWidget->ItemOf(FDevice));
    FWidget->NotificationsMenuItemClick();
    EXPECT_EQ(DeviceFile(), before);
    // The file alone would not show a change made only in memory, so the rule itself is checked
    // too.
    EXPECT_TRUE(FDevice->Notifications[0]->Active);

    FScript->Add([](QDialog& dialog) {
        auto& form = dynamic_cast<TNotficationsForm&>(dialog);
        form.NotificationsListBox->item(0)->setCheckState(Qt::Unchecked);
        form.OKButton->click();
        return form.result();
    });
    FWidget->SetPopupComponent(FWidget->ItemOf(FDevice));
    FWidget->NotificationsMenuItemClick();
    TMemIniFile ini;
    ini.SetText(DeviceFile());
    // The default is empty, so a missing key fails the check instead of passing for 0.
    EXPECT_EQ(ini.ReadString("Notification0", "Active", ""), "0");
    // The entry names the device and its number in braces. It is waited for, as it need not be in
    // the journal when the command returns.
    EXPECT_TRUE(WaitForJournalText("Изменены настройки оповещений прибора \"Прибор\" {00012345}"));
}

// --- recipients list dialog ------------------------------------------------------------------------

class RecipientsDialogTest : public NotificationDialogsTest {
protected:
    // Works as AnswerList does, for the recipients form: the edit function runs first, then the
    // form's own button gives the result.
    void AnswerRecipients(std::function<void(TRecipientsForm&)> edit, bool ok) {
        Script->Add([edit, ok](QDialog& dialog) {
            auto* form = dynamic_cast<TRecipientsForm*>(&dialog);
            EXPECT_NE(form, nullptr) << StdStr(dialog.objectName());
            if (!form) return int(QDialog::Rejected);
            edit(*form);
            if (ok) form->OKButton->click();
            else form->CancelCancel->click();
            return form->result();
        });
    }
};

// A refused number shows a message and leaves the list unchanged, while the dialog stays open for
// the next attempt.
TEST_F(RecipientsDialogTest, PhoneNumbersAreCheckedBeforeTheyEnterTheList) {
    TSMSRecipients list;
    AnswerRecipients([&](TRecipientsForm& form) {
        // The first has a space in it, the second lacks the leading plus. Each attempt takes two
        // answers: the input and the message about the format.
        for (const char* bad : {"+7 999", "79001234567"}) {
            Script->Add(Input(bad));
            Script->Add(Press(QMessageBox::Ok));
            form.AddRecipientSpeedButton->click();
        }
        // A lone plus is accepted, so the check does not demand any digits after it. No message
        // answer is queued here, and an extra box would upset the script.
        Script->Add(Input("+"));
        form.AddRecipientSpeedButton->click();
        form.NameEdit->setText(QStr("Дежурные"));
    }, true);
    ASSERT_TRUE(ShowRecipientsSettings(list));
    // The plus is the only entry: neither of the refused numbers may have slipped in.
    EXPECT_EQ(list.Numbers, (std::vector<std::string>{"+"}));
    EXPECT_EQ(list.Name, "Дежурные");
    EXPECT_EQ(Script->Messages, (std::vector<std::string>{"Неправильный формат телефонного номера!",
                                                          "Неправильный формат телефонного номера!"}));
}

TEST_F(RecipientsDialogTest, AChatIsShownByItsCommentAndIdentifier) {
    TTelegramRecipients list;
    // Rules refer to a list by this identifier, so editing the list must not give it a new one.
    const TGUID guid = list.GUID();
    AnswerRecipients([&](TRecipientsForm& form) {
        // Queued from within the outer answer, because the chat dialog opens during the click that
        // follows.
        Script->Add([](QDialog& dialog) {
            EXPECT_EQ(StdStr(dialog.windowTitle()), "Получатель");
            dialog.findChild<QLineEdit*>("ChatIDEdit")->setText("-100123");
            dialog.findChild<QLineEdit*>("CommentEdit")->setText(QStr("Цех"));
            dialog.accept();
            return int(QDialog::Accepted);
        });
        form.AddRecipientSpeedButton->click();
        ASSERT_EQ(form.RecipientsListBox->count(), 1);
        // The comment comes first and the identifier follows in square brackets.
        EXPECT_EQ(StdStr(form.RecipientsListBox->item(0)->text()), "Цех [-100123]");
    }, true);
    ASSERT_TRUE(ShowRecipientsSettings(list));
    ASSERT_EQ(list.Chats.size(), 1u);
    // The fields are stored as identifier, then comment, the reverse of the order shown in the
    // row.
    EXPECT_EQ(list.Chats[0], (TMessengerChat{"-100123", "Цех"}));
    EXPECT_EQ(list.GUID(), guid);
}

// Starting from a, b, c, the first line moves down to give b, a, c, and then c is deleted. All of
// it, with the changed name, must vanish on cancel.
TEST_F(RecipientsDialogTest, MovesKeepTheSelectionAndCancelDiscardsEverything) {
    TEmailRecipients list;
    list.Name = "Почта";
    list.Emails = {"a@x", "b@x", "c@x"};
    AnswerRecipients([&](TRecipientsForm& form) {
        form.MoveUpSpeedButton->click();  // nothing selected
        form.RecipientsListBox->setCurrentRow(0);
        form.MoveUpSpeedButton->click();  // the first line stays
        form.MoveDownSpeedButton->click();
        // The selection follows the moved line from row 0 to row 1, so repeated presses carry the
        // same line further.
        EXPECT_EQ(form.RecipientsListBox->currentRow(), 1);
        EXPECT_EQ(StdStr(form.RecipientsListBox->item(1)->text()), "a@x");
        form.RecipientsListBox->setCurrentRow(2);
        form.MoveDownSpeedButton->click();  // the last line stays
        EXPECT_EQ(form.RecipientsListBox->currentRow(), 2);
        // Deleting asks first. The moves above had no answers queued because they ask nothing.
        Script->Add(Press(QMessageBox::Yes));
        form.DeleteRecipientSpeedButton->click();
        EXPECT_EQ(form.RecipientsListBox->count(), 2);
        form.NameEdit->setText("Другое");
    }, false);
    EXPECT_FALSE(ShowRecipientsSettings(list));
    EXPECT_EQ(list.Name, "Почта");
    // The original order is back as well as the deleted address, so the form worked on a copy.
    EXPECT_EQ(list.Emails, (std::vector<std::string>{"a@x", "b@x", "c@x"}));
    ASSERT_EQ(Script->Messages.size(), 1u);
    // The question names the line that was selected, which shows that the right one was about to
    // go.
    EXPECT_EQ(Script->Messages[0], "Удалить \"c@x\" из списка получателей?");
}

}  // namespace
}  // namespace varno::test
