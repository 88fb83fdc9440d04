// The automatic report settings dialog on real views: a grid's report opened from its button and
// written into its settings file, a summary's formats, e-mail lists from a real smtpclient.ini,
// and the folder choice answered through the file dialog.
#include <QCheckBox>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>

#include <algorithm>
#include <filesystem>

#include "core/IniFilesUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/SchedulesSettingsFormUnit.h"
#include "desktop/views/AutoreportSettingsFormUnit.h"
#include "desktop/views/GridStatisticFrameWidgetUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Drives the report settings dialog with no user present. A test queues an answer in FScript and
// then makes the call that opens the dialog; the queued lambda inspects and operates the form
// while that call is still waiting, so the answer must be queued first. SetUp saves two recipient
// lists through the global GSMTPClient and reads them back, and the dialog offers those lists.
// Once the dialog has closed, its effect is checked in the report object and, for the grid, also
// in the view's settings file.
class AutoreportSettingsFormTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        FHall = AddDevice("Зал", "T", 1, &FTemperature);
        // Two recipient lists in the program's smtpclient.ini.
        GSMTPClient = std::make_unique<TSMTPClient>();
        // The order matters: index 0 is "Инженеры" and index 1 is "Дежурные", both for ListGUID
        // and for the rows of the list box. Each list gets two addresses, which is where the count
        // in "Инженеры (2)" comes from.
        for (const char* name : {"Инженеры", "Дежурные"}) {
            auto list = std::make_unique<TEmailRecipients>();
            list->Name = name;
            list->Emails = {"a@example.org", "b@example.org"};
            GSMTPClient->EmailRecipientsLists.push_back(std::move(list));
        }
        // Saving and reading back puts the lists through the file, so ListGUID returns identifiers
        // that survived storage.
        GSMTPClient->SaveSMTPClient();
        ReloadSMTPClient();
    }
    void TearDown() override {
        // The client is a global, so without this reset it would live on after the test that
        // created it.
        GSMTPClient.reset();
        TViewWidgetFixture::TearDown();
    }
    // A new client read from the file, as the program has it after a start.
    void ReloadSMTPClient() {
        GSMTPClient = std::make_unique<TSMTPClient>();
        GSMTPClient->LoadSMTPClient();
    }
    // The index applies to the client's current lists, so the GUID of a list about to be deleted
    // must be taken beforehand. A wrong index throws from at() instead of reading past the end.
    TGUID ListGUID(size_t i) const { return GSMTPClient->EmailRecipientsLists.at(i)->GUID(); }

    // Answers the report dialog with Body, then presses OK when Accept and OK is enabled.
    TDialogScript::TAnswer Report(std::function<void(TAutoreportSettingsForm&)> body, bool accept = true) {
        // Body and accept are captured by value because the answer runs after Report has returned.
        // Whatever body itself captures by reference must still be alive when the dialog opens.
        return [body, accept](QDialog& dialog) {
            auto* form = qobject_cast<TAutoreportSettingsForm*>(&dialog);
            EXPECT_NE(form, nullptr) << StdStr(dialog.objectName());
            // EXPECT_NE does not stop the function, so this return keeps a dialog of another type
            // from being used as a null form.
            if (!form) return int(QDialog::Rejected);
            body(*form);
            // Clicking a disabled button does nothing in Qt, so with OK disabled the form is
            // closed through Cancel; otherwise it would stay open.
            if (accept && form->OKButton->isEnabled()) form->OKButton->click();
            else form->CancelButton->click();
            return form->result();
        };
    }
    // The button's text colour is how the form marks a bad folder. The value is 0xAARRGGBB:
    // 0xFFFF0000 is opaque red and 0xFF000000 opaque black.
    static uint32_t FolderColor(const TAutoreportSettingsForm& form) {
        return form.SaveToFolderButton->palette().color(QPalette::ButtonText).rgba();
    }
    // Gives null when the frame or the named box is absent. Callers use the result directly, so
    // they must name a box that this kind of report has.
    static QCheckBox* Format(TAutoreportSettingsForm& form, const char* name) {
        return form.FAutoreportSettingsFrame ? form.FAutoreportSettingsFrame->findChild<QCheckBox*>(name) : nullptr;
    }

    TPlayedDevice* FHall = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
};

TEST_F(AutoreportSettingsFormTest, GridReportOKFollowsTheEntriesAndOKWritesTheSection) {
    TGridStatisticFrame grid(true);
    grid.SetCaption("Зал");
    grid.Attach(FHall);
    TGridStatisticFrameWidget widget(grid);
    auto* button = widget.findChild<QToolButton*>("AutoreportSpeedButton");
    // The widget is never shown here, so isVisible() would be false in any case; isVisibleTo tells
    // whether the button would appear along with its parent.
    ASSERT_TRUE(button->isVisibleTo(&widget));
    const std::string folder = FFolder.File("reports");
    fs::create_directories(folder);
    FFolder.WriteFile("plain.txt", "");
    // The link's target is never created: the entry exists in the folder, but following it leads
    // nowhere.
    fs::create_symlink(FFolder.File("gone"), FFolder.File("dangling"));

    FScript->Add(Report([&](TAutoreportSettingsForm& form) {
        EXPECT_EQ(form.size(), QSize(std::max(360, TitleBarWidth(form)), 440));  // the title shows whole
        EXPECT_EQ(StdStr(form.windowTitle()), "Настройки автоматического отчёта");
        // A failed ASSERT leaves only this lambda, not the test; Report then still presses a
        // button and the dialog closes.
        ASSERT_NE(form.FAutoreportSettingsFrame, nullptr);
        EXPECT_EQ(form.FAutoreportSettingsFrame->objectName(), "GridStatisticAutoreportSettingsFrame");
        EXPECT_EQ(form.FAutoreportSettingsFrame->CheckBoxes.size(), 3u);
        // An inactive report can be confirmed as it is.
        EXPECT_TRUE(form.OKButton->isEnabled());
        ASSERT_EQ(form.EmailRecipientsListListBox->count(), 2);
        EXPECT_EQ(StdStr(form.EmailRecipientsListListBox->item(0)->text()), "Инженеры (2)");

        // Active with TXT but no destination.
        form.ActiveCheckBox->setChecked(true);
        // setChecked emits its signal before returning, so the state of OK can be read on the next
        // line without processing events.
        Format(form, "TXTCheckBox")->setChecked(true);
        EXPECT_FALSE(form.OKButton->isEnabled());
        // A folder that does not exist: red, OK still disabled; so are a file and a dangling link.
        form.SaveToFolderCheckBox->setChecked(true);
        for (const std::string& path : {FFolder.File("missing"), FFolder.File("plain.txt"), FFolder.File("dangling")}) {
            form.SetSaveFolder(path);
            EXPECT_EQ(FolderColor(form), 0xFFFF0000u) << path;
            EXPECT_FALSE(form.OKButton->isEnabled()) << path;
        }
        // E-mail checked but no list checked.
        form.SendViaEmailCheckBox->setChecked(true);
        EXPECT_TRUE(form.EmailRecipientsListListBox->isEnabled());
        // Both destinations are ticked and neither is complete: the folder is still the dangling
        // link set last in the loop, and no list is checked.
        EXPECT_FALSE(form.OKButton->isEnabled());
        // Unchecking "Активен" enables OK at once and disables the rest.
        form.ActiveCheckBox->setChecked(false);
        EXPECT_TRUE(form.OKButton->isEnabled());
        EXPECT_FALSE(form.SchedulesSettingsFrame->isEnabled());
        EXPECT_FALSE(form.FAutoreportSettingsFrame->isEnabled());
        EXPECT_FALSE(form.DestinationTabItem->isEnabled());
        form.ActiveCheckBox->setChecked(true);
        EXPECT_TRUE(form.DestinationTabItem->isEnabled());

        // The folder chosen in the folder dialog, which starts at the button's path.
        FScript->Add([&](QDialog& dialog) {
            // This answer is queued from inside the running report dialog and is used by the click
            // on SaveToFolderButton below.
            auto& files = static_cast<QFileDialog&>(dialog);
            EXPECT_EQ(StdStr(files.windowTitle()), "Выберите папку для сохранения автоматических отчётов");
            EXPECT_EQ(files.fileMode(), QFileDialog::Directory);
            files.setDirectory(QStr(FFolder.Path()));
            files.selectFile(QStr(folder));
            // QFileDialog declares accept() protected, while in QDialog it is public. The cast
            // makes the call compile, and being virtual it still runs the file dialog's own
            // version.
            static_cast<QDialog&>(files).accept();
            return int(QDialog::Accepted);
        });
        form.SaveToFolderButton->click();
        EXPECT_EQ(form.SaveFolder(), folder);
        EXPECT_EQ(FolderColor(form), 0xFF000000u);
        // OK comes on although e-mail is still ticked with no list checked, so one complete
        // destination is enough.
        EXPECT_TRUE(form.OKButton->isEnabled());
        // No format: OK disabled again.
        Format(form, "TXTCheckBox")->setChecked(false);
        EXPECT_FALSE(form.OKButton->isEnabled());
        Format(form, "TXTCheckBox")->setChecked(true);

        // Row 1 is "Дежурные", the list expected in the report as ListGUID(1).
        form.EmailRecipientsListListBox->item(1)->setCheckState(Qt::Checked);
        FScript->Add([](QDialog& dialog) {
            auto& one = static_cast<TScheduleSettingsForm&>(dialog);
            one.TimeEdit->setTime(QTime(8, 0, 0));
            one.OKButton->click();
            return one.result();
        });
        // Opens the schedule dialog, which takes the answer queued just above and is confirmed
        // with 08:00:00.
        form.SchedulesSettingsFrame->AddScheduleClick();
        Grab(form, "AutoreportSettingsForm");
        EXPECT_TRUE(form.OKButton->isEnabled());
    }));
    // The whole lambda above runs inside this click, so the checks below see the report after OK.
    button->click();

    const TAutoreportGrid& report = grid.AutoreportGrid();
    EXPECT_TRUE(report.Active);
    ASSERT_EQ(report.Schedules.size(), 1u);
    EXPECT_EQ(report.EmailRecipients, std::vector<TGUID>{ListGUID(1)});
    // The file is read afresh, so these checks cover what was written to disk and not only the
    // object in memory.
    TMemIniFile ini(grid.ConfigFile());
    for (const char* key : {"Active", "ScheduleActive0", "SchedulePeriodicity0", "ScheduleWeekDay0",
                            "ScheduleMonthDay0", "ScheduleDayTime0", "SendViaEmail", "EmailRecipients0",
                            "SaveToFolder", "SaveFolder", "SaveAsTXT"})
        EXPECT_TRUE(ini.ValueExists("Autoreport0", key)) << key;
    EXPECT_TRUE(ini.ReadBool("Autoreport0", "Active", false));
    EXPECT_TRUE(ini.ReadBool("Autoreport0", "SaveAsTXT", false));
    // The default is the opposite of the expected value, so a missing key would fail the check:
    // false can only come from the file.
    EXPECT_FALSE(ini.ReadBool("Autoreport0", "SaveAsCSV", true));
    EXPECT_EQ(ini.ReadString("Autoreport0", "SaveFolder", ""), folder);
    // The suffix counts the stored recipients, not the rows of the list box: row 1 was the only
    // one checked, and it is stored under 0.
    EXPECT_EQ(ini.ReadString("Autoreport0", "EmailRecipients0", ""), ListGUID(1).ToString());
    EXPECT_EQ(ini.ReadInteger("Autoreport0", "SchedulePeriodicity0", -1), 2);
}

TEST_F(AutoreportSettingsFormTest, SummaryOffersTextAndPDFOnly) {
    TSummaryStatisticFrame summary(true);
    // A reference to the summary's own report, so the values set here are those the dialog starts
    // from.
    TAutoreportSummary& report = summary.AutoreportSummary();
    report.Active = true;
    report.SaveToFolder = true;
    report.SaveFolder = FFolder.Path();
    FScript->Add(Report(
        [&](TAutoreportSettingsForm& form) {
            ASSERT_NE(form.FAutoreportSettingsFrame, nullptr);
            std::vector<std::string> names;
            for (QCheckBox* box : form.FAutoreportSettingsFrame->CheckBoxes) names.push_back(StdStr(box->text()));
            EXPECT_EQ(names, (std::vector<std::string>{"TXT", "PDF"}));
            // The report is active and its folder exists, so only a format is missing; ticking PDF
            // is enough to enable OK.
            EXPECT_FALSE(form.OKButton->isEnabled());
            Format(form, "PDFCheckBox")->setChecked(true);
            EXPECT_TRUE(form.OKButton->isEnabled());
        },
        false));
    // Cancel leaves the report as it was.
    EXPECT_FALSE(ShowAutoreportSettings(report));
    // PDF was ticked in the form and OK was enabled, so false here shows that edits stay in the
    // form until OK is pressed.
    EXPECT_FALSE(report.SaveAsPDF);
    EXPECT_TRUE(report.Active);
}

TEST_F(AutoreportSettingsFormTest, ADeletedRecipientsListIsNotListedAndItsGUIDGoesOnOK) {
    TAutoreportGrid report;
    report.SendViaEmail = true;
    report.EmailRecipients = {ListGUID(0), ListGUID(1)};
    // Copied before the client is replaced, to compare with the report after the reload.
    const TGUID kept = ListGUID(0);
    // The second list is deleted from the file.
    GSMTPClient->EmailRecipientsLists.pop_back();
    // The report still holds both GUIDs while the file and the reloaded client know only the first
    // list.
    GSMTPClient->SaveSMTPClient();
    ReloadSMTPClient();
    FScript->Add(Report([&](TAutoreportSettingsForm& form) {
        ASSERT_EQ(form.EmailRecipientsListListBox->count(), 1);
        EXPECT_EQ(form.EmailRecipientsListListBox->item(0)->checkState(), Qt::Checked);
    }));
    ASSERT_TRUE(ShowAutoreportSettings(report));
    EXPECT_EQ(report.EmailRecipients, std::vector<TGUID>{kept});
}

}  // namespace
}  // namespace varno::test
