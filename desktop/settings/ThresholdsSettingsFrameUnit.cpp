/*
 * Edits a list of thresholds on working copies, and a single threshold in a modal dialog.
 * GetSettings fills FThresholds from one parameter, or empties it for several and keeps their
 * common threshold class. The buttons and check boxes then change the copies, and SetSettings
 * hands them to the parameters under a lock. Row i of the list box stands for FThresholds[i], so a
 * change in the number or order of the copies must be followed by UpdateThresholdsList.
 */
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/settings/ThresholdsSettingsFrameUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cfloat>
#include <cmath>
#include <mutex>

#include "core/StringsUnit.h"

namespace varno {

namespace {

// These names are the prefixes of the translation keys registered below, so the two have to stay
// in step.
constexpr const char* CFrameClassName = "TThresholdsSettingsFrame";
constexpr const char* CFormClassName = "TThresholdSettingsForm";

QToolButton* AddToolButton(QWidget* owner, QToolBar* bar, const char* name, const char* glyph, const char* hint) {
    auto* button = new QToolButton(owner);
    button->setObjectName(name);
    button->setText(QString::fromUtf8(glyph));
    button->setToolTip(QString::fromUtf8(hint));
    bar->addWidget(button);
    return button;
}

// Dialog for one threshold, which stays untouched until SetSettings. Call PrepareForThreshold,
// then GetSettings, run the dialog, and call SetSettings if it was accepted.
class TThresholdSettingsForm : public QDialog {
public:
    TThresholdSettingsForm() : QDialog(ActingWindow()) {
        QVBoxLayout* main = NewDialogColumn(*this, "ThresholdSettingsForm", "Настройки порогового значения",
                                            {320, 240}, {320, 240});
        auto* form = new QFormLayout;
        ActiveCheckBox = new QCheckBox(QString::fromUtf8("Активен"), this);
        ActiveCheckBox->setObjectName("ActiveCheckBox");
        form->addRow(ActiveCheckBox);
        SignificanceLabel = AddFrameLabel(this, nullptr, "SignificanceLabel", "Значимость");
        SignificanceComboBox = new QComboBox(this);
        SignificanceComboBox->setObjectName("SignificanceComboBox");
        // The items must stand in the order of the enumerators' numeric values, because
        // GetSettings and SetSettings cast directly between the combo index and the enumerator.
        // The direction list below follows the same rule.
        for (auto s : {TThresholdSignificance::Low, TThresholdSignificance::Medium, TThresholdSignificance::High})
            SignificanceComboBox->addItem(QStr(TThreshold::SignificanceName(s)));
        form->addRow(SignificanceLabel, SignificanceComboBox);
        DirectionLabel = AddFrameLabel(this, nullptr, "DirectionLabel", "Направление");
        DirectionComboBox = new QComboBox(this);
        DirectionComboBox->setObjectName("DirectionComboBox");
        for (auto d : {TThresholdDirection::Down, TThresholdDirection::Up})
            DirectionComboBox->addItem(QStr(TNumericThreshold::DirectionName(d)));
        form->addRow(DirectionLabel, DirectionComboBox);
        NumericValueLabel = AddFrameLabel(this, nullptr, "NumericValueLabel", "Значение");
        NumericValueSpinBox = new QDoubleSpinBox(this);
        NumericValueSpinBox->setObjectName("NumericValueSpinBox");
        NumericValueSpinBox->setRange(-DBL_MAX, DBL_MAX);
        // A starting precision; PrepareForThreshold replaces it with the one that suits the
        // parameter.
        NumericValueSpinBox->setDecimals(6);
        form->addRow(NumericValueLabel, NumericValueSpinBox);
        main->addLayout(form);
        main->addStretch();
        QPushButton *ok = nullptr, *cancel = nullptr;
        AddOKCancelButtons(*this, *main, ok, cancel);
        connect(ActiveCheckBox, &QCheckBox::toggled, this, [this] { IdleCheck(); });
        TranslateWidgets(*this, CFormClassName);
        CentreOnOwner(*this);
    }

    // Fits the form to the kind of threshold: one that is not numeric keeps just the active flag
    // and the significance. It must run before GetSettings because the spin box rounds a value to
    // its current decimals as it is set; with two decimals, 1.239 becomes 1.24.
    void PrepareForThreshold(const TThreshold& threshold) {
        const TParameter* p = threshold.Owner();
        const bool numeric = dynamic_cast<const TNumericThreshold*>(&threshold) != nullptr;
        for (QWidget* w : std::initializer_list<QWidget*>{DirectionLabel, DirectionComboBox, NumericValueLabel,
                                                          NumericValueSpinBox})
            w->setVisible(numeric);
        // The new caption is derived from the label's present, already translated text, so a
        // second call on the same form would start from the altered caption.
        NumericValueLabel->setText(QStr(ThresholdValueLabel(StdStr(NumericValueLabel->text()), p)));
        NumericValueSpinBox->setDecimals(ThresholdValueDecimals(p));
    }

    void GetSettings(const TThreshold& threshold) {
        ActiveCheckBox->setChecked(threshold.Active);
        SignificanceComboBox->setCurrentIndex(static_cast<int>(threshold.Significance));
        if (auto* n = dynamic_cast<const TNumericThreshold*>(&threshold))
            DirectionComboBox->setCurrentIndex(static_cast<int>(n->Direction));
        if (auto* d = dynamic_cast<const TDoubleThreshold*>(&threshold)) NumericValueSpinBox->setValue(d->Value);
        if (auto* i = dynamic_cast<const TIntegerThreshold*>(&threshold))
            NumericValueSpinBox->setValue(static_cast<double>(i->Value));
        // Called directly because toggled fires only on a change: an inactive threshold leaves the
        // new, unchecked box as it was, and the fields would stay enabled.
        IdleCheck();
    }

    void SetSettings(TThreshold& threshold) const {
        threshold.Active = ActiveCheckBox->isChecked();
        // currentIndex is -1 when nothing is chosen; the lower bound of 0 turns that into the
        // first item instead of an invalid enumerator.
        threshold.Significance = static_cast<TThresholdSignificance>(std::max(0, SignificanceComboBox->currentIndex()));
        if (auto* n = dynamic_cast<TNumericThreshold*>(&threshold))
            n->Direction = static_cast<TThresholdDirection>(std::max(0, DirectionComboBox->currentIndex()));
        if (auto* d = dynamic_cast<TDoubleThreshold*>(&threshold)) d->Value = NumericValueSpinBox->value();
        if (auto* i = dynamic_cast<TIntegerThreshold*>(&threshold)) {
            const double v = std::round(NumericValueSpinBox->value());
            // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Casting a double
            // outside the int64 range is undefined, so values from 9.2e18 up, just under the limit
            // of about 9.22e18, become INT64_MAX, and the negative side mirrors this; 1e19 is
            // stored as INT64_MAX.
            i->Value = v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(v);
        }
    }

    // Greys out the fields of an inactive threshold. Their values are kept, and SetSettings still
    // stores them.
    void IdleCheck() {
        const bool active = ActiveCheckBox->isChecked();
        for (QWidget* w : std::initializer_list<QWidget*>{SignificanceLabel, SignificanceComboBox, DirectionLabel,
                                                          DirectionComboBox, NumericValueLabel, NumericValueSpinBox})
            w->setEnabled(active);
    }

    QCheckBox* ActiveCheckBox;
    QLabel *SignificanceLabel, *DirectionLabel, *NumericValueLabel;
    QComboBox *SignificanceComboBox, *DirectionComboBox;
    QDoubleSpinBox* NumericValueSpinBox;
};

}  // namespace

// May be called repeatedly, since the strings are registered once per process. A key joins the
// class name, the widget's object name and the property, as in TThresholdSettingsForm +
// ActiveCheckBox + Text, so renaming a widget means renaming its key.
void RegisterThresholdsSettingsFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterThresholdsSettingsStrings();
        RegisterEnglishUIStrings({
            {"TThresholdsSettingsFrameAddThresholdSpeedButtonHint", "Add threshold"},
            {"TThresholdsSettingsFrameRemoveThresholdSpeedButtonHint", "Delete threshold"},
            {"TThresholdsSettingsFrameEditThresholdSpeedButtonHint", "Edit threshold"},
            {"TThresholdSettingsFormThresholdSettingsFormCaption", "Threshold settings"},
            {"TThresholdSettingsFormActiveCheckBoxText", "Active"},
            {"TThresholdSettingsFormSignificanceLabelText", "Significance"},
            {"TThresholdSettingsFormDirectionLabelText", "Direction"},
            {"TThresholdSettingsFormNumericValueLabelText", "Value"},
            {"TThresholdSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

bool ShowThresholdSettings(TThreshold& threshold) {
    TThresholdSettingsForm form;
    form.PrepareForThreshold(threshold);
    form.GetSettings(threshold);
    bool accepted = false;
    {
        // The hook holds the form by reference, so it is confined to this block and ends before
        // the form does.
        TIdleHook hook([&form](bool&) { form.IdleCheck(); });
        accepted = ExecuteModal(form) == QDialog::Accepted;
    }
    // A cancelled dialog skips this, which leaves the caller's threshold as it was.
    if (accepted) form.SetSettings(threshold);
    return accepted;
}

TThresholdsSettingsFrame::TThresholdsSettingsFrame(QWidget* owner) : QFrame(owner) {
    setObjectName("ThresholdsSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBar");
    AddThresholdSpeedButton = AddToolButton(this, bar, "AddThresholdSpeedButton", "+", "Добавить пороговое значение");
    RemoveThresholdSpeedButton =
        AddToolButton(this, bar, "RemoveThresholdSpeedButton", "−", "Удалить пороговое значение");
    EditThresholdSpeedButton =
        AddToolButton(this, bar, "EditThresholdSpeedButton", "✎", "Редактировать пороговое значение");
    layout->addWidget(bar);
    ListBox = new QListWidget(this);
    ListBox->setObjectName("ListBox");
    layout->addWidget(ListBox, 1);
    OnClickGuarded(AddThresholdSpeedButton, this, [this] { AddThresholdSpeedButtonClick(); });
    OnClickGuarded(EditThresholdSpeedButton, this, [this] { EditThresholdSpeedButtonClick(); });
    OnClickGuarded(RemoveThresholdSpeedButton, this, [this] { RemoveThresholdSpeedButtonClick(); });
    ConnectGuarded(ListBox, &QListWidget::itemDoubleClicked, this,
                   [this] { EditThresholdSpeedButtonClick(); });
    // itemChanged reports a toggled check box, but also the changes made while rows are being
    // built; FUpdating tells the two apart.
    connect(ListBox, &QListWidget::itemChanged, this, [this] { ListBoxChangeCheck(); });
    // Updates the buttons at once instead of waiting for the next idle pass.
    connect(ListBox, &QListWidget::currentRowChanged, this, [this] {
        bool done = true;
        OnIdle(this, done);
    });
    TranslateWidgets(*this, CFrameClassName);
    bool done = true;
    OnIdle(this, done);
}

// The pointer is kept because a later Add asks the parameter to create the threshold, so the
// parameter must outlive its use here. The list itself is a copy, and edits reach the parameter
// only through SetSettings.
void TThresholdsSettingsFrame::GetSettings(TParameter& parameter) {
    FParameter = &parameter;
    FThresholdClass = parameter.ThresholdClass();
    FThresholds = CopyThresholds(parameter);
    UpdateThresholdsList();
}

// The thresholds are moved, not copied, into the parameter, so the list box is rebuilt afterwards
// from what FThresholds then holds.
void TThresholdsSettingsFrame::SetSettings(TParameter& parameter) {
    WriteParameterLocked(parameter, [&] { MoveThresholdsToParameter(parameter, FThresholds); });
    UpdateThresholdsList();
}

// The common list starts empty; thresholds the parameters already have are not shown. A null
// FParameter makes Add fall back on the common class, and if that is null too, Add does nothing.
void TThresholdsSettingsFrame::GetSettings(const std::vector<TParameter*>& parameters) {
    FParameter = nullptr;
    FThresholdClass = CommonThresholdClass(parameters);
    FThresholds.clear();
    UpdateThresholdsList();
}

void TThresholdsSettingsFrame::SetSettings(const std::vector<TParameter*>& parameters) {
    // Parameters are written one at a time, so a lock is held just while its own parameter
    // receives its copies. Null entries are skipped.
    for (TParameter* p : parameters)
        if (p) WriteParameterLocked(*p, [&] { CopyThresholdsToParameters({p}, FThresholds); });
}

void TThresholdsSettingsFrame::OnIdle(QObject*, bool&) {
    const bool selected = SelectedThreshold() != nullptr;
    EditThresholdSpeedButton->setEnabled(selected);
    RemoveThresholdSpeedButton->setEnabled(selected);
}

// Returns a pointer borrowed from FThresholds, valid until that entry is removed or the list is
// replaced. A row can be current without being selected, and the list box and the copies can
// briefly differ in length, hence the three tests.
TThreshold* TThresholdsSettingsFrame::SelectedThreshold() const {
    const int row = ListBox->currentRow();
    return row >= 0 && row < static_cast<int>(FThresholds.size()) && ListBox->item(row)->isSelected()
               ? FThresholds[row].get()
               : nullptr;
}

void TThresholdsSettingsFrame::AddThresholdSpeedButtonClick() {
    std::unique_ptr<TThreshold> threshold;
    if (FParameter)
        threshold = FParameter->CreateThreshold();
    else if (FThresholdClass)
        threshold = FThresholdClass(nullptr);
    if (!threshold) return;
    if (!ShowThresholdSettings(*threshold)) return;
    // The threshold joins the list only after OK; on cancel the unique_ptr frees it.
    FThresholds.push_back(std::move(threshold));
    UpdateThresholdsList();
    SettingsChanged();
}

void TThresholdsSettingsFrame::EditThresholdSpeedButtonClick() {
    TThreshold* threshold = SelectedThreshold();
    if (!threshold || !ShowThresholdSettings(*threshold)) return;
    // Edited in place, but the new values may change its description or its place in the order, so
    // the rows are sorted and built again.
    UpdateThresholdsList();
    SettingsChanged();
}

void TThresholdsSettingsFrame::RemoveThresholdSpeedButtonClick() {
    TThreshold* threshold = SelectedThreshold();
    if (!threshold) return;
    const std::string text = StdStr(ListBox->currentItem()->text());
    if (MessageDlg(Format(_RSDeleteThresholdPrompt(), text), TMsgDlgType::Confirmation,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Matches by pointer, so the right entry goes whatever its row is after the prompt.
    std::erase_if(FThresholds, [threshold](const auto& t) { return t.get() == threshold; });
    UpdateThresholdsList();
    SettingsChanged();
}

// Copies the check state of the rows into Active. The signal does not say here which row changed,
// so the loop goes over them all, bounded by both lengths.
void TThresholdsSettingsFrame::ListBoxChangeCheck() {
    if (FUpdating) return;
    for (int i = 0; i < ListBox->count() && i < static_cast<int>(FThresholds.size()); ++i)
        FThresholds[i]->Active = ListBox->item(i)->checkState() == Qt::Checked;
    SettingsChanged();
}

void TThresholdsSettingsFrame::UpdateThresholdsList() {
    // Without this flag setFlags below would already trigger ListBoxChangeCheck. The new row has
    // no check state yet and reads as unchecked, so an active threshold would be set inactive
    // before its own state is applied.
    FUpdating = true;
    ListBox->clear();
    // Sorting comes before the rows are made, which keeps row i and FThresholds[i] the same
    // threshold.
    SortThresholds(FThresholds);
    for (const auto& t : FThresholds) {
        // Passing the list box to the constructor appends the item and gives the list box
        // ownership.
        auto* item = new QListWidgetItem(QStr(t->Description()), ListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(t->Active ? Qt::Checked : Qt::Unchecked);
    }
    FUpdating = false;
    bool done = true;
    // Clearing the list dropped the selection, so the Edit and Remove buttons have to be judged
    // anew.
    OnIdle(this, done);
}

}  // namespace varno
