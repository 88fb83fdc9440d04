/*
 * Edits a list of schedules in a dialog, working on copies until the user accepts.
 * ShowSchedulesSettings loads the frame with GetSettings, runs the dialog and takes the copies
 * back with SetSettings. Inside the frame, Add and Edit open TScheduleSettingsForm on a single
 * schedule, and Refresh then sorts and redraws the list. Row i of the list box must stand for
 * FSchedules[i], since the click and check mark handlers find a schedule by its row.
 */
#include "desktop/kit/SchedulesSettingsFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/StringsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"

namespace varno {

// Runs its body once, however many constructors call it. Each key joins the prefix given to
// TranslateWidgets, a widget's object name and the property, as TScheduleSettingsForm, TimeLabel
// and Text do, so a renamed widget needs its key renamed too.
void RegisterSchedulesSettingsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterScheduleStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeleteSchedulePrompt, "Delete event \"%s\"?"},
        });
        RegisterEnglishUIStrings({
            {"TSchedulesSettingsFrameAddScheduleSpeedButtonHint", "Add"},
            {"TSchedulesSettingsFrameDeleteScheduleSpeedButtonHint", "Delete"},
            {"TSchedulesSettingsFrameEditScheduleSpeedButtonHint", "Edit"},
            {"TSchedulesSettingsFrameSchedulesLabelText", "Schedule"},
            {"TSchedulesSettingsFrameNextLabelText", "Upcoming event"},
            {"TScheduleSettingsFormScheduleSettingsFormCaption", "Schedule"},
            {"TScheduleSettingsFormPeriodicityLabelText", "Periodicity"},
            {"TScheduleSettingsFormWeekDayLabelText", "Week day"},
            {"TScheduleSettingsFormWeekDayComboBoxHint", "Week day"},
            {"TScheduleSettingsFormMonthDayLabelText", "Month day"},
            {"TScheduleSettingsFormMonthDayComboBoxHint", "Month day"},
            {"TScheduleSettingsFormTimeLabelText", "Time"},
            {"TScheduleSettingsFormNextLabelText", "Upcoming event"},
            {"TScheduleSettingsFormActiveCheckBoxText", "Active"},
            {"TScheduleSettingsFormCancelButtonText", "Cancel"},
            {"TSchedulesSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

std::string NextEventText(TDateTime next) {
    return IsNoDateTime(next) ? "---" : FormatDateTime("dd.mm.yyyy hh:nn:ss", next);
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// Takes the fraction of a day: 0.75 gives 64800000 ms, that is 18:00:00. Rounding can reach a full
// day, as 0.999999999 does with 86400000 ms; the remainder then makes it 0, midnight.
QTime DayTimeToQTime(TDateTime dayTime) {
    const int64_t ms = std::llround((dayTime - std::floor(dayTime)) * kMsPerDay);
    return QTime(0, 0).addMSecs(int(ms % 86400000));
}

TDateTime QTimeToDayTime(const QTime& time) {
    return EncodeTime(time.hour(), time.minute(), time.second(), time.msec());
}

}  // namespace

// --- frame -------------------------------------------------------------------------------------

TSchedulesSettingsFrame::TSchedulesSettingsFrame(QWidget* parent) : QWidget(parent) {
    RegisterSchedulesSettingsStrings();
    setObjectName("SchedulesSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = Named(new QLabel(U("Расписание"), this), "SchedulesLabel");
    // The buttons come back in the order of this list, and the indices below rely on it.
    const std::vector<QToolButton*> tools =
        AddCaptionWithTools(*this, *layout, caption, "SchedulesToolBar",
                            {{"AddScheduleSpeedButton", "+", "Добавить"},
                             {"DeleteScheduleSpeedButton", "\u2212", "Удалить"},
                             {"EditScheduleSpeedButton", "\u270E", "Редактировать"}});
    AddScheduleSpeedButton = tools[0];
    DeleteScheduleSpeedButton = tools[1];
    EditScheduleSpeedButton = tools[2];
    SchedulesListBox = Named(new QListWidget(this), "SchedulesListBox");
    layout->addWidget(SchedulesListBox, 1);
    auto* next = new QHBoxLayout;
    next->addWidget(Named(new QLabel(U("Ближайшее событие"), this), "NextLabel"));
    NextEdit = Named(new QLineEdit(this), "NextEdit");
    NextEdit->setReadOnly(true);
    next->addWidget(NextEdit, 1);
    layout->addLayout(next);

    OnClickGuarded(AddScheduleSpeedButton, this, [this] { AddScheduleClick(); });
    OnClickGuarded(DeleteScheduleSpeedButton, this, [this] { DeleteScheduleClick(); });
    OnClickGuarded(EditScheduleSpeedButton, this, [this] { EditScheduleClick(); });
    ConnectGuarded(SchedulesListBox, &QListWidget::itemDoubleClicked, this, [this] { EditScheduleClick(); });
    connect(SchedulesListBox, &QListWidget::itemChanged, this, [this] { CheckMarksChanged(); });
    TranslateWidgets(*this, "TSchedulesSettingsFrame");
    Refresh();
}

TSchedulesSettingsFrame::~TSchedulesSettingsFrame() = default;

// Copies each schedule, so edits stay away from the caller's list until SetSettings. Null entries
// are skipped, which lets the other methods use FSchedules unchecked. Copies are added to those
// already held, so the frame must be empty before.
void TSchedulesSettingsFrame::GetSettings(const TScheduleList& list) {
    for (const auto& schedule : list) {
        if (!schedule) continue;
        auto copy = std::make_unique<TSchedule>();
        copy->Assign(*schedule);
        FSchedules.push_back(std::move(copy));
    }
    Refresh();
}

// Hands the copies over and leaves the frame empty; the entries the list held before are dropped.
// CheckMarksChanged alters schedules without sorting them, so the order is settled again here.
void TSchedulesSettingsFrame::SetSettings(TScheduleList& list) {
    list = std::move(FSchedules);
    FSchedules.clear();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return CompareSchedules(a.get(), b.get()) < 0; });
    Refresh();
}

void TSchedulesSettingsFrame::Refresh() {
    std::stable_sort(FSchedules.begin(), FSchedules.end(),
                     [](const auto& a, const auto& b) { return CompareSchedules(a.get(), b.get()) < 0; });
    const int selected = SchedulesListBox->currentRow();
    {
        // Without the blocker, setFlags would signal a change while the new item still has no
        // check mark; CheckMarksChanged would read that as unchecked and switch an active schedule
        // off.
        const QSignalBlocker block(SchedulesListBox);
        SchedulesListBox->clear();
        for (const auto& schedule : FSchedules) {
            auto* item = new QListWidgetItem(QStr(schedule->Description()), SchedulesListBox);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(schedule->Active ? Qt::Checked : Qt::Unchecked);
        }
        if (selected >= 0 && selected < SchedulesListBox->count()) SchedulesListBox->setCurrentRow(selected);
    }
    UpdateNext();
}

void TSchedulesSettingsFrame::UpdateNext() {
    TDateTime next = NoDateTime();
    if (!FSchedules.empty()) {
        std::vector<const TSchedule*> schedules;
        for (const auto& s : FSchedules) schedules.push_back(s.get());
        next = GetNextScheduledTime(schedules);
    }
    NextEdit->setText(QStr(NextEventText(next)));
}

// The changed item is not passed on, so every row is compared with its schedule; those that agree
// are skipped and keep their due time.
void TSchedulesSettingsFrame::CheckMarksChanged() {
    const int count = std::min<int>(SchedulesListBox->count(), int(FSchedules.size()));
    for (int i = 0; i < count; ++i) {
        TSchedule& schedule = *FSchedules[size_t(i)];
        const bool active = SchedulesListBox->item(i)->checkState() == Qt::Checked;
        if (schedule.Active == active) continue;
        schedule.Active = active;
        // A schedule switched on here needs its due time, or the scheduler would never run it.
        schedule.SetNextUpcoming();
    }
    // Not Refresh: it would clear the list and delete the item whose change is still being
    // signalled.
    UpdateNext();
}

void TSchedulesSettingsFrame::AddScheduleClick() {
    auto schedule = std::make_unique<TSchedule>();
    schedule->Active = true;
    // On Cancel the unique_ptr frees the new schedule and the list stays as it was.
    if (ShowScheduleSettings(*schedule)) FSchedules.push_back(std::move(schedule));
    Refresh();
}

void TSchedulesSettingsFrame::EditScheduleClick() {
    const int row = SchedulesListBox->currentRow();
    if (row < 0 || row >= int(FSchedules.size())) return;
    if (ShowScheduleSettings(*FSchedules[size_t(row)])) Refresh();
}

void TSchedulesSettingsFrame::DeleteScheduleClick() {
    const int row = SchedulesListBox->currentRow();
    if (row < 0 || row >= int(FSchedules.size())) return;
    const std::string text = StdStr(SchedulesListBox->item(row)->text());
    if (MessageDlg(Format(_RSDeleteSchedulePrompt(), text), TMsgDlgType::Confirmation,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    FSchedules.erase(FSchedules.begin() + row);
    Refresh();
}

// --- one schedule ------------------------------------------------------------------------------

TScheduleSettingsForm::TScheduleSettingsForm(QWidget* parent) : TOKCancelDialog(parent) {
    RegisterSchedulesSettingsStrings();
    setObjectName("ScheduleSettingsForm");
    setWindowTitle(U("Расписание"));
    auto* layout = new QVBoxLayout(this);
    const auto label = [&](const char* name, const char* text) {
        auto* l = Named(new QLabel(U(text), this), name);
        layout->addWidget(l);
        return l;
    };
    const auto combo = [&](const char* name, const char* hint) {
        auto* c = Named(new QComboBox(this), name);
        if (hint) c->setToolTip(U(hint));
        layout->addWidget(c);
        return c;
    };
    PeriodicityLabel = label("PeriodicityLabel", "Частота");
    PeriodicityComboBox = combo("PeriodicityComboBox", nullptr);
    // The item order must follow TSchedulePeriodicity, because SetSettings casts the index to it.
    for (const TResourceString* name : CSchedulePeriodicityNames) PeriodicityComboBox->addItem(QStr((*name)()));
    WeekDayLabel = label("WeekDayLabel", "День");
    WeekDayComboBox = combo("WeekDayComboBox", "День недели");
    for (const TResourceString* name : CWeekdayLongNames) WeekDayComboBox->addItem(QStr((*name)()));
    MonthDayLabel = label("MonthDayLabel", "Число");
    MonthDayComboBox = combo("MonthDayComboBox", "День месяца");
    for (int day = 1; day <= 31; ++day) MonthDayComboBox->addItem(QString::number(day));
    // Days 1 to 31 take the indices 0 to 30; this item at index 31 means the last date and is
    // stored as MonthDay 32.
    MonthDayComboBox->addItem(QStr(_RSLastDate()));
    TimeLabel = label("TimeLabel", "Время");
    TimeEdit = Named(new QTimeEdit(this), "TimeEdit");
    TimeEdit->setDisplayFormat("hh:mm:ss");
    layout->addWidget(TimeEdit);
    NextLabel = label("NextLabel", "Ближайшее событие");
    NextEdit = Named(new QLineEdit(this), "NextEdit");
    NextEdit->setReadOnly(true);
    layout->addWidget(NextEdit);
    ActiveCheckBox = Named(new QCheckBox(U("Активен"), this), "ActiveCheckBox");
    layout->addWidget(ActiveCheckBox);
    layout->addStretch();
    AddOKCancelButtons(*layout);
    resize(320, 340);
    setMinimumSize(320, 340);

    // Connected only now: adding the first item to a combo box moves its index from -1 to 0, and
    // ValueChanged would then read controls not yet created.
    const auto changed = [this] { ValueChanged(); };
    connect(PeriodicityComboBox, &QComboBox::currentIndexChanged, this, changed);
    connect(WeekDayComboBox, &QComboBox::currentIndexChanged, this, changed);
    connect(MonthDayComboBox, &QComboBox::currentIndexChanged, this, changed);
    connect(TimeEdit, &QTimeEdit::timeChanged, this, changed);
    connect(ActiveCheckBox, &QCheckBox::toggled, this, changed);
    TranslateWidgets(*this, "TScheduleSettingsForm");
    ValueChanged();
}

// The setters signal ValueChanged while the form is half filled; the call at the end makes the
// preview match the whole schedule. Values out of range are clamped to an existing item: WeekDay 0
// becomes index 0 (day 1), MonthDay 40 becomes index 31 (last date).
void TScheduleSettingsForm::GetSettings(const TSchedule& schedule) {
    ActiveCheckBox->setChecked(schedule.Active);
    PeriodicityComboBox->setCurrentIndex(std::clamp(static_cast<int>(schedule.Periodicity), 0, 4));
    WeekDayComboBox->setCurrentIndex(std::clamp(schedule.WeekDay - 1, 0, 6));
    MonthDayComboBox->setCurrentIndex(std::clamp(schedule.MonthDay - 1, 0, 31));
    TimeEdit->setTime(DayTimeToQTime(schedule.DayTime));
    ValueChanged();
}

// Undoes the offsets of GetSettings: index 6 becomes WeekDay 7. The due time is not set here;
// ShowScheduleSettings does that after acceptance.
void TScheduleSettingsForm::SetSettings(TSchedule& schedule) const {
    schedule.Active = ActiveCheckBox->isChecked();
    schedule.Periodicity = static_cast<TSchedulePeriodicity>(std::max(0, PeriodicityComboBox->currentIndex()));
    schedule.WeekDay = WeekDayComboBox->currentIndex() + 1;
    schedule.MonthDay = MonthDayComboBox->currentIndex() + 1;
    schedule.DayTime = QTimeToDayTime(TimeEdit->time());
}

// Fills a scratch schedule, so the one being edited stays untouched while the user tries values.
void TScheduleSettingsForm::ValueChanged() {
    TSchedule schedule;
    SetSettings(schedule);
    // X and 0 are not format letters, so they show as plain text in place of the parts that don't
    // matter: 14:05:30 reads XX:XX:30 when minutely and XX:05:00 when hourly.
    switch (schedule.Periodicity) {
        case TSchedulePeriodicity::Minutely: TimeEdit->setDisplayFormat("XX:XX:ss"); break;
        case TSchedulePeriodicity::Hourly: TimeEdit->setDisplayFormat("XX:mm:00"); break;
        default: TimeEdit->setDisplayFormat("hh:mm:ss"); break;
    }
    NextEdit->setText(QStr(NextEventText(schedule.Next())));
    UpdateControls();
}

// Index 3 enables the weekday and index 4 the month day, so a new order of the periodicity names
// must be followed here. ActiveCheckBox itself stays enabled, or an inactive schedule could not be
// switched on again.
void TScheduleSettingsForm::UpdateControls() {
    const bool active = ActiveCheckBox->isChecked();
    const int periodicity = PeriodicityComboBox->currentIndex();
    for (QWidget* w : std::initializer_list<QWidget*>{PeriodicityLabel, PeriodicityComboBox, TimeLabel, TimeEdit,
                                                      NextLabel, NextEdit})
        w->setEnabled(active);
    WeekDayLabel->setEnabled(active && periodicity == 3);
    WeekDayComboBox->setEnabled(active && periodicity == 3);
    MonthDayLabel->setEnabled(active && periodicity == 4);
    MonthDayComboBox->setEnabled(active && periodicity == 4);
}

bool ShowScheduleSettings(TSchedule& schedule) {
    if (!RunSettingsForm<TScheduleSettingsForm>(schedule)) return false;
    // New settings make the old due time stale, so it is worked out again before the caller uses
    // the schedule.
    schedule.SetNextUpcoming();
    return true;
}

// --- the hosting dialog ------------------------------------------------------------------------

TSchedulesSettingsForm::TSchedulesSettingsForm(QWidget* parent) : TOKCancelDialog(parent) {
    RegisterSchedulesSettingsStrings();
    setObjectName("SchedulesSettingsForm");
    auto* layout = new QVBoxLayout(this);
    SchedulesSettingsFrame = new TSchedulesSettingsFrame(this);
    layout->addWidget(SchedulesSettingsFrame, 1);
    AddOKCancelButtons(*layout);
    resize(360, 380);
    setMinimumSize(360, 380);
    // The frame has already translated itself under its own prefix; this pass is for the dialog's
    // own controls, so it must follow the adding of the buttons.
    TranslateWidgets(*this, "TSchedulesSettingsForm");
}

// On Cancel the copies die with the form and list keeps its entries untouched. True means
// accepted, even if nothing was changed.
bool ShowSchedulesSettings(const std::string& caption, TScheduleList& list) {
    TSchedulesSettingsForm form(DialogOwner());
    form.setWindowTitle(QStr(caption));
    form.SchedulesSettingsFrame->GetSettings(list);
    if (!ExecuteCentred(form)) return false;
    form.SchedulesSettingsFrame->SetSettings(list);
    return true;
}

}  // namespace varno
