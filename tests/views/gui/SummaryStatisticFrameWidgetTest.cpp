// The summary view's desktop widget: the object list and its check boxes, the summary text, the
// chunk button, menus and the save command, and the main window's summary windows.
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QSpinBox>
#include <QToolButton>

#include <filesystem>

#include "core/FormatSettingsUnit.h"
#include "desktop/views/SummaryStatisticFrameWidgetUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DevicesUnit.h"
#include "model/UsersUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

// The fixture gives two devices one parameter each. FShop has the readings 20.5 and 21.5 a minute
// apart and FCold has the single reading 40, all from 08:00 on 1 January 2024, so the one day that
// ShowDay selects covers them all.
class SummaryStatisticFrameWidgetTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        RegisterViewsUnits();
        // The expected texts below are Russian, and one test switches the language to English, so
        // each test sets it again here.
        TLanguageManager::GetInstance().SetRussianLanguage();
        TFormatSettings point = FormatSettings();
        // The values are compared as text, such as "21.5", so the decimal separator must not
        // depend on the settings in force before the test.
        point.DecimalSeparator = '.';
        SetFormatSettings(point);
        FShop = AddDevice("Цех", "T", 1, &FTemperature);
        FCold = AddDevice("Склад", "H", 0, &FHumidity);
        const int64_t t = LocalMs(2024, 1, 1, 8, 0, 0);
        Seed(FShop, FTemperature, {{t, 0, "20.5"}, {t + 60000, 0, "21.5"}});
        Seed(FCold, FHumidity, {{t, 1, "40"}});
    }
    void TearDown() override {
        // GUsers is global: a user left in it would bring their missing rights into the next test.
        GUsers.reset();
        TViewWidgetFixture::TearDown();
    }
    // The first day of 2024 through the period edits, then the update button.
    static void ShowDay(TSummaryStatisticFrameWidget& widget) {
        // Start and end are the same date because the end day counts in full, up to 23:59:59. The
        // dates alone show nothing; the click on the update button makes the summary.
        widget.findChild<QDateEdit*>("StartDateDateEdit")->setDate(QDate(2024, 1, 1));
        widget.findChild<QDateEdit*>("EndDateDateEdit")->setDate(QDate(2024, 1, 1));
        widget.findChild<QToolButton*>("UpdateSpeedButton")->click();
    }
    // The view hands out its text line by line, so the lines are joined here with a line feed
    // after each, which lets a test search the whole text at once.
    static std::string Memo(const TSummaryStatisticFrameWidget& widget) {
        std::string text;
        for (int line = 0; line < widget.SummaryMemo()->LineCount(); ++line)
            text += StdStr(widget.SummaryMemo()->LineText(line)) + "\n";
        return text;
    }

    TPlayedDevice* FShop = nullptr;
    TPlayedDevice* FCold = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
    TMeasuredDoubleParameter* FHumidity = nullptr;
};

TEST_F(SummaryStatisticFrameWidgetTest, UpdateShowsTheSummaryAndUncheckingHidesAnObject) {
    TSummaryStatisticFrame summary(true);
    summary.Attach(FShop);
    summary.Attach(FCold);
    TSummaryStatisticFrameWidget widget(summary);
    widget.resize(1000, 420);
    widget.show();
    Pump();
    EXPECT_EQ(StdStr(widget.TimeChunkButton()->text()), "24:00:00");
    ASSERT_EQ(widget.ObjectsListBox()->count(), 2);
    EXPECT_EQ(widget.ObjectsListBox()->item(0)->checkState(), Qt::Checked);
    // The graphics effect is the button's glow. It is there while the text does not match the
    // settings, which includes the time before the first summary, and an update takes it away.
    EXPECT_TRUE(widget.findChild<QToolButton*>("UpdateSpeedButton")->graphicsEffect());
    ShowDay(widget);
    EXPECT_FALSE(widget.findChild<QToolButton*>("UpdateSpeedButton")->graphicsEffect());
    const std::string text = Memo(widget);
    // 21.5 is the larger of FShop's two readings, 20.5 and 21.5.
    EXPECT_NE(text.find("Максимум: 21.5"), std::string::npos) << text;
    EXPECT_NE(text.find("Склад/H"), std::string::npos) << text;
    Grab(widget, "summary");

    // Unchecking the second object: its report goes at the next summary, the button glows.
    widget.ObjectsListBox()->item(1)->setCheckState(Qt::Unchecked);
    // The check mark reaches the frame's entry at once, while the text waits for the next summary.
    EXPECT_FALSE(summary.Entries()[1].Checked);
    EXPECT_TRUE(widget.findChild<QToolButton*>("UpdateSpeedButton")->graphicsEffect());
    // The summary is asked of the frame and not of the button, so this also checks that the widget
    // follows its frame.
    summary.ShowSummary();
    EXPECT_EQ(Memo(widget).find("Склад/H"), std::string::npos);
}

// A year in one-minute chunks: the update button summarizes it, the view shows its first lines
// and goes to its last with Ctrl+End.
TEST_F(SummaryStatisticFrameWidgetTest, AYearInOneMinuteChunksOpensAndScrollsToItsEnd) {
    const int64_t start = LocalMs(2023, 1, 1, 0, 0, 0);
    // 525600 is 365 days of 1440 minutes, one reading for each minute of 2023. A one-minute chunk
    // therefore holds exactly one reading, and its maximum is that reading.
    SeedMinutes(FShop, FTemperature, start, 525600, "(i % 1000) / 10.0");
    FTemperature->Units = "°C";
    TSummaryStatisticFrame summary(true);
    summary.Attach(FTemperature);
    TSummaryStatisticFrameWidget widget(summary);
    widget.resize(1000, 420);
    widget.show();
    Pump();
    // The answer has to be in the script before the click below opens the dialog.
    FScript->Add([](QDialog& dialog) {
        dialog.findChild<QSpinBox*>("TimeSpanValueSpinBox")->setValue(1);
        dialog.findChild<QComboBox*>("TimeSpanUnitsComboBox")->setCurrentIndex(1);  // minutes
        dialog.accept();
        return int(QDialog::Accepted);
    });
    widget.TimeChunkButtonClick();
    // The chunk is kept in milliseconds, so one minute is 60000. The line counts below rest on it,
    // hence the assertion that stops the test.
    ASSERT_EQ(summary.TimeChunk(), 60000);
    widget.findChild<QDateEdit*>("StartDateDateEdit")->setDate(QDate(2023, 1, 1));
    widget.findChild<QDateEdit*>("EndDateDateEdit")->setDate(QDate(2023, 12, 31));
    QTest::mouseClick(widget.findChild<QToolButton*>("UpdateSpeedButton"), Qt::LeftButton);
    Pump();
    TSummaryLinesView& lines = *widget.SummaryMemo();
    // 00:00:00 to 23:59:59 of the last day: 525 600 chunks of eight lines, and one empty line.
    ASSERT_EQ(lines.LineCount(), 525600 * 8 + 1);
    EXPECT_EQ(StdStr(lines.LineText(1)), "01.01.2023 00:00:00 - 01.01.2023 00:00:59");
    // Chunk 123456 holds the reading of minute 123456: 123456 % 1000 is 456, and 456 / 10.0 gives
    // 45.6.
    EXPECT_EQ(StdStr(lines.LineText(8 * 123456 + 4)), "Максимум: 45.6 °C");
    EXPECT_EQ(lines.TopLine(), 0);
    lines.setFocus();
    QTest::keyClick(&lines, Qt::Key_End, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(lines.TopLine(), lines.verticalScrollBar()->maximum());
    // Being at the scroll bar's maximum would also hold if its range were too short. This checks
    // that the top line really lies within the last 100 of the 4204800 chunk lines.
    EXPECT_GT(lines.TopLine(), 525600 * 8 - 100);
    // The last chunk has the index 525599, and 8 * 525599 + 1 is the same line as 525600 * 8 - 7.
    EXPECT_EQ(StdStr(lines.LineText(525600 * 8 - 7)), "31.12.2023 23:59:00 - 31.12.2023 23:59:59");
    Grab(widget, "summary-year-end");
    QTest::keyClick(&lines, Qt::Key_Home, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(lines.TopLine(), 0);
    Grab(widget, "summary-year-start");
    // In English the next summary's lines are English.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    QTest::mouseClick(widget.findChild<QToolButton*>("UpdateSpeedButton"), Qt::LeftButton);
    Pump();
    EXPECT_EQ(StdStr(lines.LineText(3)), "Successful measurements: 1");
    Grab(widget, "summary-year-english");
}

// The user is logged in but is given no permission here, so the change must be refused. The
// refusal has to show in two places: the list's check mark returns and the frame's entry stays
// checked.
TEST_F(SummaryStatisticFrameWidgetTest, AUserWithoutTheRightSeesTheCheckMarkComeBack) {
    GUsers = std::make_unique<TUsers>();
    auto user = std::make_unique<TUser>();
    user->Name = "Гость";
    user->Logged = true;
    user->AllObjects = true;
    GUsers->push_back(std::move(user));
    TSummaryStatisticFrame summary(true);
    summary.Attach(FTemperature);
    TSummaryStatisticFrameWidget widget(summary);
    // Unchecking the item opens the refusal's message box, so the press on OK is queued first.
    FScript->Add(Press(QMessageBox::Ok));
    widget.ObjectsListBox()->item(0)->setCheckState(Qt::Unchecked);
    Pump();
    EXPECT_EQ(widget.ObjectsListBox()->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(summary.Entries()[0].Checked);
    ASSERT_FALSE(FScript->Messages.empty());
    // Only a part of the Russian word for rights is searched for, which leaves the rest of the
    // message free to change.
    EXPECT_NE(FScript->Messages.back().find("прав"), std::string::npos) << FScript->Messages.back();
}

TEST_F(SummaryStatisticFrameWidgetTest, ChunkButtonSettingsMenuAndSave) {
    TSummaryStatisticFrame summary(true);
    summary.Attach(FTemperature);
    TSummaryStatisticFrameWidget widget(summary);
    widget.show();
    // The chunk dialog: 0 seconds is the whole period.
    FScript->Add([](QDialog& dialog) {
        dialog.findChild<QSpinBox*>("TimeSpanValueSpinBox")->setValue(0);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    widget.TimeChunkButtonClick();
    // A chunk of 0 is the stored form of "no division". The button shows it as "Весь период", and
    // the saved text at the end of this test names it too.
    EXPECT_EQ(summary.TimeChunk(), 0);
    EXPECT_EQ(StdStr(widget.TimeChunkButton()->text()), "Весь период");

    // QMenu::popup returns at once, unlike exec, so the items can be checked while the menu is
    // open.
    widget.SettingsPopupMenu()->popup({0, 0});
    EXPECT_TRUE(MenuItem(widget, "AscendingMenuItem")->isChecked());
    // The sliding window still reads 24:00:00 although the chunk was just set to 0: the two
    // periods are kept apart.
    EXPECT_EQ(StdStr(MenuItem(widget, "AutoupdateSlidingFrameMenuItem")->text()), "Период скользящего окна: 24:00:00");
    EXPECT_FALSE(MenuItem(widget, "AutoupdateSlidingFrameMenuItem")->isEnabled());
    widget.SettingsPopupMenu()->hide();
    // An action can be triggered with its menu hidden, so the menu need not be opened again.
    MenuItem(widget, "SummaryFactorAverageMenuItem")->trigger();
    EXPECT_FALSE(summary.SummaryFactorAverage);

    // Auto-update: the period, chunk and update button are locked.
    widget.findChild<QToolButton*>("AutoUpdateModeSpeedButton")->click();
    EXPECT_TRUE(summary.AutoUpdateMode());
    EXPECT_FALSE(widget.TimeChunkButton()->isEnabled());
    EXPECT_FALSE(widget.findChild<QDateEdit*>("StartDateDateEdit")->isEnabled());
    // Auto-update must be off again before ShowDay, because click() does nothing on a disabled
    // button.
    widget.findChild<QToolButton*>("AutoUpdateModeSpeedButton")->click();
    EXPECT_TRUE(widget.TimeChunkButton()->isEnabled());

    ShowDay(widget);
    // The script answers in the order of its entries: first the file dialog, then the message that
    // the summary was saved. The name is given without an extension, and the file is read back as
    // summary.txt.
    SaveAs(FFolder.File("summary"));
    ExpectMessage("Сводка сохранена");
    widget.SaveSummary(TSummaryStatisticFrameWidget::TSaveFormat::TXT);
    const std::string txt = FFolder.ReadFile("summary.txt");
    // rfind with position 0 can match only at the very start, so the file must begin with the
    // UTF-8 byte order mark followed by the title line.
    EXPECT_EQ(txt.rfind("\xEF\xBB\xBFСводка\n", 0), 0u) << txt;
    EXPECT_NE(txt.find("разбивка данных: весь период"), std::string::npos);
}

TEST_F(SummaryStatisticFrameWidgetTest, NonPersistentViewHidesThePersistentOnlyButtons) {
    // Built from the parameter instead of from true as in the other tests, the view is not a
    // persistent one.
    TSummaryStatisticFrame summary(static_cast<IGUIDAble*>(FTemperature));
    summary.Attach(FTemperature);
    TSummaryStatisticFrameWidget widget(summary);
    // The widget is never shown here, so isVisible would be false for every button. isVisibleTo
    // tells whether the button would appear once its parent does.
    for (const char* name : {"AddListBoxItemSpeedButton", "RemoveListBoxItemSpeedButton",
                             "StatisticViewsSettingsSpeedButton", "AutoreportSpeedButton"})
        EXPECT_FALSE(widget.findChild<QToolButton*>(name)->isVisibleTo(&widget)) << name;
    EXPECT_TRUE(widget.findChild<QToolButton*>("OrderSpeedButton")->isVisibleTo(&widget));
}

class SummaryWindowsTest : public TMainFormTest {};

TEST_F(SummaryWindowsTest, SummaryWindowsShowTheirWidgetAndATemporaryViewOpensOncePerObject) {
    StartMainForm();
    TAttachableFrame* frame = NewForm(TMainForm::TNewForm::SummaryStatistic, "Сводка #1");
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(dynamic_cast<TSummaryStatisticFrameWidget*>(FindAttachableFrameWidget(frame)), nullptr);
    // A persistent view has its configuration file as soon as it is created.
    EXPECT_TRUE(std::filesystem::exists(frame->ConfigFile()));

    auto device = TDevice::Create<TPlayedDevice>();
    device->Name = "Котёл";
    device->AddDouble(device->AddChannel("C"), "P", 1);
    // Append takes over the device, so the plain pointer is taken before the move and serves as
    // the key for the view below.
    TDevice* raw = device.get();
    GDevices->Append(std::move(device));
    TAttachableFrame* view = FForm->CreateOrActivateNonPersistentSummaryStatisticForm(raw);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Caption(), "Summary: Котёл");
    // A second request for the same device must return the view that is already open, not another
    // one.
    EXPECT_EQ(FForm->CreateOrActivateNonPersistentSummaryStatisticForm(raw), view);
    auto* widget = dynamic_cast<TSummaryStatisticFrameWidget*>(FindAttachableFrameWidget(view));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->ObjectsListBox()->count(), 1);
    Pump();
    // QPixmap::save does not create folders, so the folder has to exist first.
    QDir().mkpath(VARNO_SCREENSHOTS);
    FForm->grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/summary-main-window.png"));
}

}  // namespace
}  // namespace varno::test
