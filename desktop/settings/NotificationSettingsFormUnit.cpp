/*
 * Implements the dialog that edits one notification rule: the events that trigger it, its
 * tolerance and cooldown, and a page specific to its kind. The constructor builds the controls,
 * takes the kind's page from the editor table, fills the event list and loads the rule through
 * GetSettings. Edits to the list or to the kind's page lead to UpdateButtons, which allows OK and
 * the test only while ValidateSettings holds. SetSettings writes the controls into whichever rule
 * it is given, which serves both the accepted dialog and the temporary rule used for a test.
 */
#include "desktop/settings/NotificationSettingsFormUnit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/NotificationKindEditorsUnit.h"
#include "desktop/settings/NotificationSettingsFramesUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "desktop/settings/SettingsTestUnit.h"
#include "model/NotificationRuleUnit.h"

namespace varno {

using namespace NotificationForms;

// Resource strings are registered by the address of their object, while widget texts are
// registered by form name, widget name and Text or Hint. The form's constructor calls this before
// it translates its widgets, and the once flag makes further calls free of effect.
void RegisterNotificationSettingsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterNotificationEventsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNotificationSettingsCaption, "Notification settings"},
            {&_RSSpecialSettings, "Special settings"},
            {&_RSNotificationTestCaption, "Notification test"},
            {&_RSNotificationTestText, "Testing notification..."},
            {&_RSNotificationTestDone, "Notification test completed"},
        });
        RegisterEnglishUIStrings({
            {"TNotificationSettingsFormCommonSettingsTabItemText", "Common settings"},
            {"TNotificationSettingsFormEventsLabelText", "Events"},
            {"TNotificationSettingsFormCheckAllSpeedButtonHint", "Check all"},
            {"TNotificationSettingsFormUncheckAllSpeedButtonHint", "Uncheck all"},
            {"TNotificationSettingsFormStrictConditionCheckBoxText", "\"AND\" condition"},
            {"TNotificationSettingsFormStrictConditionCheckBoxHint",
             "The necessity of the occurrence of all the flagged events at the same time"},
            {"TNotificationSettingsFormToleranceLabelText", "Tolerance"},
            {"TNotificationSettingsFormToleranceSpinBoxHint",
             "The number of consecutive events before the alert is triggered"},
            {"TNotificationSettingsFormCooldownLabelText", " Notify not often than once in"},
            {"TNotificationSettingsFormCooldownTimeEditHint", "Minimum time between notifications"},
            {"TNotificationSettingsFormNormalizationNotificationCheckBoxText", "Notify about normalization"},
            {"TNotificationSettingsFormNormalizationNotificationCheckBoxHint",
             "The program will notify the user about the normalization of the situation (return of parameter "
             "values to pre-threshold values and elimination of errors/warnings)"},
            {"TNotificationSettingsFormTestButtonText", "Test notification"},
            {"TNotificationSettingsFormAllMenuItemText", "All elements"},
            {"TNotificationSettingsFormAllErrorsMenuItemText", "All errors"},
            {"TNotificationSettingsFormAllWarningsMenuItemText", "All warnings"},
            {"TNotificationSettingsFormAllThresholdsMenuItemText", "All threshold violations"},
            {"TNotificationSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// A null device means a rule for a group, which gets the group's event items instead of a
// device's. The form keeps a pointer to the rule, so the rule must outlive the form.
TNotificationSettingsForm::TNotificationSettingsForm(QWidget* parent, TDevice* device, TNotification& rule)
    : QDialog(parent), FDevice(device), FNotification(&rule) {
    RegisterNotificationSettingsFormStrings();
    RegisterNotificationKindEditors();
    // This may be null for a kind without an editor row. The dialog then still opens, with the
    // general caption, no special page and the normalization box disabled.
    const TNotificationKindEditor* editor = FindNotificationKindEditor(rule.Identifier());
    setObjectName("TNotificationSettingsForm");
    auto* layout = new QVBoxLayout(this);
    TabControl = Named(new QTabWidget(this), "TabControl");
    layout->addWidget(TabControl, 1);
    CommonSettingsTabItem = Named(new QWidget(TabControl), "CommonSettingsTabItem");
    TabControl->addTab(CommonSettingsTabItem, U("Общие настройки"));
    auto* common = new QVBoxLayout(CommonSettingsTabItem);
    auto* eventsRow = new QHBoxLayout;
    EventsLabel = Named(new QLabel(U("События"), CommonSettingsTabItem), "EventsLabel");
    CheckAllSpeedButton = ToolButton(CommonSettingsTabItem, "CheckAllSpeedButton", "Выставить все флаги", "☑");
    UncheckAllSpeedButton = ToolButton(CommonSettingsTabItem, "UncheckAllSpeedButton", "Убрать все флаги", "☐");
    eventsRow->addWidget(EventsLabel, 1);
    eventsRow->addWidget(CheckAllSpeedButton);
    eventsRow->addWidget(UncheckAllSpeedButton);
    common->addLayout(eventsRow);
    EventsListBox = Named(new QListWidget(CommonSettingsTabItem), "EventsListBox");
    common->addWidget(EventsListBox, 1);
    CheckUncheckPopupMenu = Named(new QMenu(this), "CheckUncheckPopupMenu");
    AllMenuItem = Named(CheckUncheckPopupMenu->addAction(U("Все элементы")), "AllMenuItem");
    CheckUncheckPopupMenu->addSeparator();
    AllErrorsMenuItem = Named(CheckUncheckPopupMenu->addAction(U("Все ошибки")), "AllErrorsMenuItem");
    AllWarningsMenuItem = Named(CheckUncheckPopupMenu->addAction(U("Все предупреждения")), "AllWarningsMenuItem");
    AllThresholdsMenuItem =
        Named(CheckUncheckPopupMenu->addAction(U("Все нарушения пороговых значений")), "AllThresholdsMenuItem");
    StrictConditionCheckBox = Named(new QCheckBox(U("Правило \"И\""), CommonSettingsTabItem), "StrictConditionCheckBox");
    StrictConditionCheckBox->setToolTip(U("Необходимость наступления всех отмеченных событий единовременно"));
    common->addWidget(StrictConditionCheckBox);
    auto* grid = new QGridLayout;
    ToleranceLabel = Named(new QLabel(U("Порог срабатывания"), CommonSettingsTabItem), "ToleranceLabel");
    ToleranceSpinBox = Named(new QSpinBox(CommonSettingsTabItem), "ToleranceSpinBox");
    // Tolerance counts consecutive events, so 1, the lowest value allowed, means that the first
    // event is enough.
    ToleranceSpinBox->setRange(1, INT_MAX);
    ToleranceSpinBox->setValue(1);
    ToleranceSpinBox->setToolTip(U("Количество идущих подряд событий до срабатывания оповещения"));
    CooldownLabel = Named(new QLabel(U("Оповещать не чаще, чем раз в"), CommonSettingsTabItem), "CooldownLabel");
    CooldownTimeEdit = Named(new QTimeEdit(CommonSettingsTabItem), "CooldownTimeEdit");
    CooldownTimeEdit->setDisplayFormat("HH:mm:ss");
    CooldownTimeEdit->setTime(QTime(0, 5, 0));
    CooldownTimeEdit->setToolTip(U("Минимальное время между оповещениями"));
    grid->addWidget(ToleranceLabel, 0, 0);
    grid->addWidget(ToleranceSpinBox, 0, 1);
    grid->addWidget(CooldownLabel, 1, 0);
    grid->addWidget(CooldownTimeEdit, 1, 1);
    common->addLayout(grid);
    NormalizationNotificationCheckBox = Named(new QCheckBox(U("Оповещать о нормализации"), CommonSettingsTabItem),
                                              "NormalizationNotificationCheckBox");
    NormalizationNotificationCheckBox->setToolTip(
        U("Программа будет оповещать пользователя о нормализации ситуации (возврате значения параметров к "
          "допороговым значениям и устранении ошибок/предупреждений)"));
    common->addWidget(NormalizationNotificationCheckBox);

    // The kind's own page.
    SpecialSettingsTabItem = Named(new QWidget(TabControl), "SpecialSettingsTabItem");
    // The tab page is passed as the frame's owner. A kind without a frame function gets no second
    // tab.
    SpecialSettingsFrame = editor && editor->CreateFrame ? editor->CreateFrame(SpecialSettingsTabItem) : nullptr;
    if (SpecialSettingsFrame) {
        // The frame is created as a plain widget, and its settings interface is found by a
        // run-time cast. The result can be null, which is why later uses test
        // FSpecialSettingsFrame rather than SpecialSettingsFrame.
        FSpecialSettingsFrame = dynamic_cast<INotificationSettingsFrame*>(SpecialSettingsFrame);
        auto* page = new QVBoxLayout(SpecialSettingsTabItem);
        page->setContentsMargins(0, 0, 0, 0);
        page->addWidget(SpecialSettingsFrame);
        TabControl->addTab(SpecialSettingsTabItem, QStr(_RSSpecialSettings()));
        // The form watches the page's controls from outside to keep its buttons current. Only
        // lists and line edits that exist at this moment are connected, at any depth. A page whose
        // validity depends on another type of control, or on one created later, needs its own
        // connection.
        for (auto* list : SpecialSettingsFrame->findChildren<QListWidget*>())
            connect(list, &QListWidget::itemChanged, this, [this] { UpdateButtons(); });
        for (auto* edit : SpecialSettingsFrame->findChildren<QLineEdit*>())
            connect(edit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    } else {
        // The page was created as a child of the tab control but never added as a tab. Unless
        // hidden explicitly, it would appear together with its parent.
        SpecialSettingsTabItem->setVisible(false);
    }

    TestButton = Named(new QPushButton(U("Проверить оповещение"), this), "TestButton");
    // Without focus on click, pressing the button does not take the cursor out of the field being
    // edited.
    TestButton->setFocusPolicy(Qt::NoFocus);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(TestButton);
    testRow->addStretch();
    layout->addLayout(testRow);
    // Both buttons must exist before the first UpdateButtons call, which uses OKButton.
    AddOKCancel(*this, *layout, OKButton, CancelButton);

    // Row i of the list stands for FItems[i]. GetSettings, SetSettings and CheckClass all rely on
    // this match, so the list must not be sorted, filtered or given extra rows.
    FItems = device ? DeviceEventItems(*device) : GroupEventItems();
    EventsListBox->setUpdatesEnabled(false);
    // The rows get their initial state before itemChanged is connected, so filling the list does
    // not run UpdateButtons once for each row.
    for (const TNotificationEventItem& e : FItems) {
        auto* item = new QListWidgetItem(QStr(e.Text), EventsListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    EventsListBox->setUpdatesEnabled(true);

    connect(EventsListBox, &QListWidget::itemChanged, this, [this] { UpdateButtons(); });
    // Both buttons open the same menu, and FCheck remembers whether the chosen class is to be
    // ticked or cleared. popup returns at once, so the choice arrives later through the menu
    // actions below.
    connect(CheckAllSpeedButton, &QToolButton::clicked, this, [this] {
        FCheck = true;
        CheckUncheckPopupMenu->popup(QCursor::pos());
    });
    connect(UncheckAllSpeedButton, &QToolButton::clicked, this, [this] {
        FCheck = false;
        CheckUncheckPopupMenu->popup(QCursor::pos());
    });
    connect(AllMenuItem, &QAction::triggered, this, [this] { CheckClass(TEventItemClass::All, FCheck); });
    connect(AllErrorsMenuItem, &QAction::triggered, this, [this] { CheckClass(TEventItemClass::Errors, FCheck); });
    connect(AllWarningsMenuItem, &QAction::triggered, this,
            [this] { CheckClass(TEventItemClass::Warnings, FCheck); });
    connect(AllThresholdsMenuItem, &QAction::triggered, this,
            [this] { CheckClass(TEventItemClass::Thresholds, FCheck); });
    connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });

    setMinimumSize(420, 480);
    resize(420, 480);
    TranslateWidgets(*this, "TNotificationSettingsForm");
    setWindowTitle(QStr(editor ? (*editor->Caption)() : _RSNotificationSettingsCaption()));

    // The box is only disabled, not cleared: GetSettings still shows the rule's stored value, and
    // SetSettings writes it back unchanged.
    NormalizationNotificationCheckBox->setEnabled(editor && editor->Normalization);
    // Restrictions are applied to the kind's page before any values are loaded into it.
    // GetSettings comes last, replacing the defaults set above and giving the buttons their first
    // state.
    if (FSpecialSettingsFrame) FSpecialSettingsFrame->ApplyRestrictions(rule);
    GetSettings(rule);
}

// Also makes the given rule the current one, from which a test later takes its kind and owner.
void TNotificationSettingsForm::GetSettings(TNotification& rule) {
    FNotification = &rule;
    for (size_t i = 0; i < FItems.size(); ++i)
        EventsListBox->item(int(i))->setCheckState(EventItemChecked(rule, FItems[i]) ? Qt::Checked : Qt::Unchecked);
    StrictConditionCheckBox->setChecked(rule.StrictCondition);
    ToleranceSpinBox->setValue(rule.ToleranceValue);
    // Cooldown is measured in days, and the time field can show only a time of day, so the whole
    // days are taken off. A value of 1.5 leaves 0.5, which is 43200 seconds and appears as
    // 12:00:00.
    const double dayPart = rule.Cooldown - std::floor(rule.Cooldown);
    // Five minutes is stored as about 0.00347222, and rounding brings the product back to exactly
    // 300 seconds instead of cutting it to 299. A fraction within half a second of a full day
    // rounds to 86400, which the remainder turns into 0.
    CooldownTimeEdit->setTime(QTime(0, 0).addSecs(int(std::llround(dayPart * 86400.0) % 86400)));
    NormalizationNotificationCheckBox->setChecked(rule.NormalizationNotification);
    if (FSpecialSettingsFrame) FSpecialSettingsFrame->GetSettings(rule);
    // Needed even though the list signals run it too: if no check state changed, no signal was
    // sent.
    UpdateButtons();
}

// Writes only to the rule passed in, not to the one the form was opened for. The test depends on
// this to fill a temporary rule.
void TNotificationSettingsForm::SetSettings(TNotification& rule) const {
    std::vector<bool> checked;
    for (int i = 0; i < EventsListBox->count(); ++i) checked.push_back(EventsListBox->item(i)->checkState() == Qt::Checked);
    // The sources are replaced as a whole from the ticked rows, and the flags must be in row order
    // to line up with FItems.
    rule.Sources = SourcesOfCheckedItems(FItems, checked);
    rule.StrictCondition = StrictConditionCheckBox->isChecked();
    rule.ToleranceValue = ToleranceSpinBox->value();
    // Milliseconds since midnight divided by those in a day give the fraction of a day: 00:05:00
    // is 300000 / 86400000, about 0.00347.
    rule.Cooldown = CooldownTimeEdit->time().msecsSinceStartOfDay() / 86400000.0;
    rule.NormalizationNotification = NormalizationNotificationCheckBox->isChecked();
    if (FSpecialSettingsFrame) FSpecialSettingsFrame->SetSettings(rule);
}

// At least one event must be ticked, and the scan stops at the first one found. The kind's page is
// asked only if that holds, and a kind without a page passes.
bool TNotificationSettingsForm::ValidateSettings() const {
    bool any = false;
    for (int i = 0; i < EventsListBox->count() && !any; ++i) any = EventsListBox->item(i)->checkState() == Qt::Checked;
    return any && (!FSpecialSettingsFrame || FSpecialSettingsFrame->ValidateSettings());
}

// OK and the test share one condition. ShowNotificationSettings relies on the disabled OK button
// and does no validation of its own.
void TNotificationSettingsForm::UpdateButtons() {
    const bool valid = ValidateSettings();
    TestButton->setEnabled(valid);
    OKButton->setEnabled(valid);
}

// Rows outside the class keep their state, so choices add up: ticking all errors and then all
// warnings leaves both groups ticked.
void TNotificationSettingsForm::CheckClass(TEventItemClass itemClass, bool check) {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (EventItemInClass(FItems[i].Tag, itemClass))
            EventsListBox->item(int(i))->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    UpdateButtons();
}

// Runs the test on a temporary rule built from the current controls, so unsaved edits can be tried
// while the edited rule stays unchanged. The three steps share one slot: Prepare fills it, Work
// uses it and Release empties it. The outer shared pointer keeps the slot alive for as long as any
// step still holds it.
void TNotificationSettingsForm::TestButtonClick() {
    auto rule = std::make_shared<std::unique_ptr<TNotification>>();
    TSettingsTest test;
    // QPointer becomes null if the form is destroyed, so Prepare can tell that there are no
    // controls left to read.
    QPointer<TNotificationSettingsForm> self(this);
    test.Prepare = [self, rule] {
        if (!self) return;
        const TNotification* FNotification = self->FNotification;
        const TNotificationClass* kind = FindNotificationClass(FNotification->Identifier());
        // With an unknown kind the slot stays empty, and Work then sends nothing.
        if (!kind) return;
        *rule = kind->Create(FNotification->Owner());
        self->SetSettings(**rule);
    };
    // Work touches no widget and reads only the rule in the slot, since everything it needs was
    // copied by Prepare.
    test.Work = [rule](TProgressForm&) {
        if (*rule) (*rule)->Notify(TNotification::TNotificationType::Test);
    };
    // Destroys the temporary rule at this step instead of leaving it until the last copy of the
    // callbacks disappears.
    test.Release = [rule] { rule->reset(); };
    test.DoneMessage = _RSNotificationTestDone();
    RunSettingsTest(this, _RSNotificationTestCaption(), _RSNotificationTestText(), -1, std::move(test));
}

// Returns true only when the user accepts. Until then the controls hold the edits, so cancelling
// leaves the rule as it was.
bool ShowNotificationSettings(TDevice* device, TNotification& rule) {
    TNotificationSettingsForm form(DialogOwner(), device, rule);
    if (!ExecuteCentred(form)) return false;
    form.SetSettings(rule);
    return true;
}

}  // namespace varno
