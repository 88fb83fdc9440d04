// The editor of a list of periodic schedules: the embeddable frame (check list, add, edit,
// delete, the next event), the one-schedule dialog and the dialog that hosts the frame alone.
// The frame works on copies; the caller's list changes only through SetSettings.
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>

#include "model/ScheduleUnit.h"
#include "core/LanguageManagerUnit.h"
#include "desktop/kit/FormControlsUnit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;
class QToolButton;

namespace varno {

RESOURCESTRING(_RSDeleteSchedulePrompt, "Удалить событие \"%s\"?");

void RegisterSchedulesSettingsStrings();

// "---" without a time, else "dd.mm.yyyy hh:nn:ss".
std::string NextEventText(TDateTime next);

class TSchedulesSettingsFrame : public QWidget {
    Q_OBJECT
public:
    explicit TSchedulesSettingsFrame(QWidget* parent);
    ~TSchedulesSettingsFrame() override;

    // Appends copies of List's schedules to the working list.
    void GetSettings(const TScheduleList& list);
    // Empties List and moves the working schedules into it, sorted.
    void SetSettings(TScheduleList& list);
    const TScheduleList& Schedules() const { return FSchedules; }

    void AddScheduleClick();
    void EditScheduleClick();
    void DeleteScheduleClick();

    QListWidget* SchedulesListBox = nullptr;
    QToolButton* AddScheduleSpeedButton = nullptr;
    QToolButton* DeleteScheduleSpeedButton = nullptr;
    QToolButton* EditScheduleSpeedButton = nullptr;
    QLineEdit* NextEdit = nullptr;

private:
    void Refresh();
    void UpdateNext();
    void CheckMarksChanged();

    TScheduleList FSchedules;
};

class TScheduleSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TScheduleSettingsForm(QWidget* parent);

    void GetSettings(const TSchedule& schedule);
    void SetSettings(TSchedule& schedule) const;

    QLabel* PeriodicityLabel = nullptr;
    QComboBox* PeriodicityComboBox = nullptr;
    QLabel* WeekDayLabel = nullptr;
    QComboBox* WeekDayComboBox = nullptr;
    QLabel* MonthDayLabel = nullptr;
    QComboBox* MonthDayComboBox = nullptr;
    QLabel* TimeLabel = nullptr;
    QTimeEdit* TimeEdit = nullptr;
    QLabel* NextLabel = nullptr;
    QLineEdit* NextEdit = nullptr;
    QCheckBox* ActiveCheckBox = nullptr;

private:
    // Display format of the time and the next event follow the controls.
    void ValueChanged();
    // Which controls take input.
    void UpdateControls();
};

class TSchedulesSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TSchedulesSettingsForm(QWidget* parent);

    TSchedulesSettingsFrame* SchedulesSettingsFrame = nullptr;
};

// True on OK with Schedule changed and its due time recomputed.
bool ShowScheduleSettings(TSchedule& schedule);
// Edits copies of List under Caption; on OK List receives them, sorted.
bool ShowSchedulesSettings(const std::string& caption, TScheduleList& list);

}  // namespace varno
