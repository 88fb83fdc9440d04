// The schedules editor: the frame's list and next event, the one-schedule dialog and the hosting
// dialog, with the program's clock set by the test and nested dialogs answered by a script.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>

#include "desktop/kit/SchedulesSettingsFormUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

// Tests the schedule editors with a clock fixed at 10:00 on 1 March 2024, so each expected next
// time is a known date. The frame works on its own copies of the schedules and opens the
// one-schedule dialog to add an entry; the hosting dialog passes the result to the caller's list
// only on OK. Modal dialogs and message boxes are answered from FScript, and an answer must be
// queued before the call that opens its dialog. An answer that opens further dialogs queues theirs
// itself. The clock is shared by the program, so it is installed and withdrawn around each test.
class SchedulesSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application has to exist before a test creates its first widget.
        GuiApplication();
        FScript = std::make_unique<TDialogScript>();
        // 01.03.2024 10:00:00 local.
        FClock.Set(LocalToUnixMs({2024, 3, 1, 10, 0, 0, 0, 5}));
        SetClock(&FClock);
    }
    // An answer still pending means that an expected dialog never opened, and that fails the test.
    // The clock is withdrawn because the program holds a pointer to FClock, a member that goes
    // away with the fixture.
    void TearDown() override {
        EXPECT_EQ(FScript->Pending(), 0u);
        FScript.reset();
        SetClock(nullptr);
    }

    // The next time is counted from the test clock, so this is for use after SetUp. At 10:00, an
    // active schedule for 12 is due today and one for 8 tomorrow.
    static std::unique_ptr<TSchedule> Daily(int hour, bool active = true) {
        auto s = std::make_unique<TSchedule>();
        s->Active = active;
        s->Periodicity = TSchedulePeriodicity::Daily;
        s->DayTime = EncodeTime(hour, 0, 0);
        s->SetNextUpcoming();
        return s;
    }

    static void Grab(QWidget& widget, const std::string& name) {
        // Saving a pixmap does not create missing folders, so the path is made first.
        QDir().mkpath(VARNO_SCREENSHOTS);
        widget.grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/" + name + ".png"));
    }

    // Answers the one-schedule dialog: Edit sets its controls, then OK.
    static TDialogScript::TAnswer EditSchedule(std::function<void(TScheduleSettingsForm&)> edit) {
        // The edit function is captured by copy because the answer runs later, after EditSchedule
        // has returned.
        return [edit](QDialog& dialog) {
            auto* form = qobject_cast<TScheduleSettingsForm*>(&dialog);
            EXPECT_NE(form, nullptr);
            if (!form) return int(QDialog::Rejected);
            edit(*form);
            // Clicking a disabled button does nothing, so returning the form's own result reports
            // whether OK really accepted the input.
            form->OKButton->click();
            return form->result();
        };
    }

    TManualClock FClock;
    std::unique_ptr<TDialogScript> FScript;
};

std::string NextText(const TSchedulesSettingsFrame& frame) { return StdStr(frame.NextEdit->text()); }

TEST_F(SchedulesSettingsTest, NextEventOfEmptyUncheckedAndCheckedLists) {
    TSchedulesSettingsFrame frame(nullptr);
    EXPECT_EQ(NextText(frame), "---");

    TScheduleList list;
    list.push_back(Daily(8, false));
    list.push_back(Daily(12, false));
    frame.GetSettings(list);
    // Asserted and not just expected, because the items are dereferenced below and would be null
    // in a shorter list.
    ASSERT_EQ(frame.SchedulesListBox->count(), 2);
    EXPECT_EQ(NextText(frame), "---");

    // Checking the 08:00 schedule: it is due tomorrow, since 10:00 has passed today.
    frame.SchedulesListBox->item(0)->setCheckState(Qt::Checked);
    // Ticking an item writes through to the frame's schedule, not only to the list box.
    EXPECT_TRUE(frame.Schedules()[0]->Active);
    EXPECT_EQ(NextText(frame), "02.03.2024 08:00:00");
    // Switched on, it is due for the scheduler too.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", frame.Schedules()[0]->Upcoming), "02.03.2024 08:00:00");
    // With both active the earliest wins: 12:00 today comes before 08:00 tomorrow, although it
    // stands second in the list.
    frame.SchedulesListBox->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(NextText(frame), "01.03.2024 12:00:00");
    frame.SchedulesListBox->item(0)->setCheckState(Qt::Unchecked);
    frame.SchedulesListBox->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(NextText(frame), "---");
    // The caller's list is a separate copy.
    EXPECT_FALSE(list[0]->Active);
}

TEST_F(SchedulesSettingsTest, AddingADailyScheduleShowsItsNextTimeFromTheClock) {
    TSchedulesSettingsFrame frame(nullptr);
    FScript->Add(EditSchedule([](TScheduleSettingsForm& form) {
        // A new schedule is active and daily at midnight.
        EXPECT_TRUE(form.ActiveCheckBox->isChecked());
        EXPECT_EQ(form.PeriodicityComboBox->currentIndex(), 2);
        // 08:00 has already passed on the fixed clock, so the form shows the next day.
        form.TimeEdit->setTime(QTime(8, 0, 0));
        EXPECT_EQ(StdStr(form.NextEdit->text()), "02.03.2024 08:00:00");
        form.ActiveCheckBox->setChecked(false);
        EXPECT_EQ(StdStr(form.NextEdit->text()), "---");
        // Switched on again before OK, since the checks after the dialog expect an active schedule
        // with a next time.
        form.ActiveCheckBox->setChecked(true);
        Grab(form, "ScheduleSettingsForm");
    }));
    frame.AddScheduleClick();
    ASSERT_EQ(frame.Schedules().size(), 1u);
    EXPECT_EQ(NextText(frame), "02.03.2024 08:00:00");
    EXPECT_EQ(frame.SchedulesListBox->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(StdStr(frame.SchedulesListBox->item(0)->text()), frame.Schedules()[0]->Description());

    // A cancelled addition adds nothing.
    FScript->Add([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    frame.AddScheduleClick();
    EXPECT_EQ(frame.Schedules().size(), 1u);
}

TEST_F(SchedulesSettingsTest, LastDayOfMonthIsStoredAs32) {
    TSchedule schedule;
    FScript->Add(EditSchedule([](TScheduleSettingsForm& form) {
        form.ActiveCheckBox->setChecked(true);
        form.PeriodicityComboBox->setCurrentIndex(4);
        // A failed assertion here leaves only this lambda; the answer would still press OK and the
        // test would go on.
        ASSERT_EQ(form.MonthDayComboBox->count(), 32);
        EXPECT_EQ(StdStr(form.MonthDayComboBox->itemText(31)), "Последний день месяца");
        // Rows count from 0 and the stored day from 1, so row 31 gives 32. No month has such a
        // day, which leaves it free to mean the last one; for March 2024 that is the 31st.
        form.MonthDayComboBox->setCurrentIndex(31);
        form.TimeEdit->setTime(QTime(23, 30, 0));
        EXPECT_EQ(StdStr(form.NextEdit->text()), "31.03.2024 23:30:00");
    }));
    ASSERT_TRUE(ShowScheduleSettings(schedule));
    EXPECT_TRUE(schedule.Active);
    EXPECT_EQ(schedule.Periodicity, TSchedulePeriodicity::Monthly);
    EXPECT_EQ(schedule.MonthDay, 32);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", schedule.Upcoming), "31.03.2024 23:30:00");
}

TEST_F(SchedulesSettingsTest, TimeFormatAndEnabledControlsFollowPeriodicityAndActive) {
    // The form is used directly without being run as a dialog, so no answer is queued.
    TScheduleSettingsForm form(nullptr);
    TSchedule schedule;
    schedule.Active = true;
    schedule.DayTime = EncodeTime(14, 25, 36);
    form.GetSettings(schedule);
    struct TCase {
        int Periodicity;
        const char* Format;
        bool WeekDay, MonthDay;
    };
    // XX stands in the format for a part the periodicity does not use: row 0 keeps only the
    // seconds, row 1 only the minutes with the seconds fixed at 00, and the others the full time.
    // The two flags say which day box is enabled.
    for (const TCase& c : {TCase{0, "XX:XX:ss", false, false}, TCase{1, "XX:mm:00", false, false},
                           TCase{2, "hh:mm:ss", false, false}, TCase{3, "hh:mm:ss", true, false},
                           TCase{4, "hh:mm:ss", false, true}}) {
        SCOPED_TRACE(c.Periodicity);
        form.PeriodicityComboBox->setCurrentIndex(c.Periodicity);
        EXPECT_EQ(StdStr(form.TimeEdit->displayFormat()), c.Format);
        EXPECT_TRUE(form.TimeEdit->isEnabled());
        EXPECT_EQ(form.WeekDayComboBox->isEnabled(), c.WeekDay);
        EXPECT_EQ(form.MonthDayComboBox->isEnabled(), c.MonthDay);
        EXPECT_TRUE(form.OKButton->isEnabled());
    }
    // Hours and minutes hidden by the first two formats are back, so switching formats does not
    // lose them.
    EXPECT_EQ(StdStr(form.TimeEdit->text()), "14:25:36");
    form.PeriodicityComboBox->setCurrentIndex(0);
    EXPECT_EQ(StdStr(form.TimeEdit->text()), "XX:XX:36");
    // Minutely at :36 with the clock at 10:00:00.
    EXPECT_EQ(StdStr(form.NextEdit->text()), "01.03.2024 10:00:36");
    // An inactive schedule locks its other controls but not OK, so it can still be saved switched
    // off.
    form.ActiveCheckBox->setChecked(false);
    for (QWidget* w : std::initializer_list<QWidget*>{form.PeriodicityComboBox, form.TimeEdit, form.NextEdit,
                                                      form.WeekDayComboBox, form.MonthDayComboBox})
        EXPECT_FALSE(w->isEnabled()) << StdStr(w->objectName());
    EXPECT_TRUE(form.OKButton->isEnabled());
    EXPECT_EQ(StdStr(form.NextEdit->text()), "---");
}

TEST_F(SchedulesSettingsTest, DeletePromptAnsweredNoChangesNothingYesRemoves) {
    TSchedulesSettingsFrame frame(nullptr);
    TScheduleList list;
    list.push_back(Daily(8));
    list.push_back(Daily(9));
    frame.GetSettings(list);
    frame.SchedulesListBox->setCurrentRow(1);
    // Taken before the deletion, since the schedule it describes is gone afterwards.
    const std::string description = frame.Schedules()[1]->Description();

    FScript->Add(Press(QMessageBox::No));
    frame.DeleteScheduleClick();
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_EQ(FScript->Messages[0], "Удалить событие \"" + description + "\"?");
    EXPECT_EQ(frame.Schedules().size(), 2u);
    EXPECT_EQ(frame.SchedulesListBox->count(), 2);

    FScript->Add(Press(QMessageBox::Yes));
    frame.DeleteScheduleClick();
    ASSERT_EQ(frame.Schedules().size(), 1u);
    // The first entry must be the one that remains, which shows that the selected row was removed.
    EXPECT_EQ(frame.Schedules()[0]->Description(), list[0]->Description());

    // Nothing selected: nothing asked.
    frame.SchedulesListBox->setCurrentRow(-1);
    // No answer is queued for this call, because no question may appear.
    frame.DeleteScheduleClick();
    EXPECT_EQ(frame.Schedules().size(), 1u);
}

TEST_F(SchedulesSettingsTest, HostingDialogCancelLeavesTheListOKSortsIt) {
    TScheduleList list;
    list.push_back(Daily(9));
    // The address is kept to show that Cancel leaves the caller's very object in place, not an
    // equal copy.
    TSchedule* original = list[0].get();

    // Cancel after an addition and a deletion.
    FScript->Add([this](QDialog& dialog) {
        auto* form = qobject_cast<TSchedulesSettingsForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (!form) return int(QDialog::Rejected);
        EXPECT_EQ(StdStr(form->windowTitle()), "Запись в базу данных");
        // Queued from inside the outer answer, just before the click that opens the inner dialog.
        FScript->Add(EditSchedule([](TScheduleSettingsForm& f) { f.TimeEdit->setTime(QTime(7, 0, 0)); }));
        form->SchedulesSettingsFrame->AddScheduleClick();
        form->SchedulesSettingsFrame->SchedulesListBox->setCurrentRow(1);
        FScript->Add(Press(QMessageBox::Yes));
        form->SchedulesSettingsFrame->DeleteScheduleClick();
        EXPECT_EQ(form->SchedulesSettingsFrame->Schedules().size(), 1u);
        form->CancelButton->click();
        return form->result();
    });
    EXPECT_FALSE(ShowSchedulesSettings("Запись в базу данных", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].get(), original);
    EXPECT_DOUBLE_EQ(original->DayTime, EncodeTime(9, 0, 0));

    // OK after adding a weekly, a minutely and a daily schedule in that order.
    FScript->Add([this](QDialog& dialog) {
        auto* form = qobject_cast<TSchedulesSettingsForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        // Added out of order on purpose of the check below: weekly, minutely, daily.
        for (int periodicity : {3, 0, 2}) {
            FScript->Add(EditSchedule([periodicity](TScheduleSettingsForm& f) {
                f.PeriodicityComboBox->setCurrentIndex(periodicity);
                f.TimeEdit->setTime(QTime(6, 15, 0));
            }));
            form->SchedulesSettingsFrame->AddScheduleClick();
        }
        Grab(*form, "SchedulesSettingsForm");
        form->OKButton->click();
        return form->result();
    });
    ASSERT_TRUE(ShowSchedulesSettings("Запись в базу данных", list));
    // The original schedule plus the three added ones.
    ASSERT_EQ(list.size(), 4u);
    // Comparing neighbours is enough to prove the order of the whole list; equal entries are
    // allowed.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_LE(CompareSchedules(list[i - 1].get(), list[i].get()), 0) << i;
    // The minutely schedule was added second of the three and still ends up first.
    EXPECT_EQ(list[0]->Periodicity, TSchedulePeriodicity::Minutely);
}

}  // namespace
}  // namespace varno::test
