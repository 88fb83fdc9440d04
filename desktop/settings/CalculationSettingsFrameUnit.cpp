/*
 * Edits the formula of a calculated parameter and the variables it uses. GetSettings or
 * SmartGetSettings loads a working copy into FVariables and the formula field, the buttons change
 * that copy, and SetSettings writes both back. Row i of the grid stands for FVariables[i], so
 * changes to the list are followed by UpdateVariablesGrid, which sorts and redraws it. The first
 * of FCalculatedParameters serves as the context in which variables are shown and the formula is
 * checked.
 */
#include "desktop/settings/CalculationSettingsFrameUnit.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/StringsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/views/SelectDeviceTreeElementUnit.h"
#include "model/ChannelUnit.h"
#include "settings/CalculationSettingsUnit.h"
#include "settings/FormulaVariablesUnit.h"

namespace varno {

namespace {

// First part of the translation keys registered below, followed there by an object name and a
// property.
constexpr const char* CClassName = "TCalculationSettingsFrame";

QToolButton* AddToolButton(QWidget* owner, const char* name, const char* glyph, const char* hint) {
    auto* button = new QToolButton(owner);
    button->setObjectName(name);
    button->setText(QString::fromUtf8(glyph));
    button->setToolTip(QString::fromUtf8(hint));
    return button;
}

}  // namespace

void RegisterCalculationSettingsFrameStrings() {
    static std::once_flag once;
    // Also registers the strings of the calculation settings module, which this frame uses for its
    // delete question and help caption.
    std::call_once(once, [] {
        RegisterCalculationSettingsStrings();
        RegisterEnglishUIStrings({
            {"TCalculationSettingsFrameVariablesLabelText", "Variables"},
            {"TCalculationSettingsFrameAddVaraibleSpeedButtonHint", "Add variable"},
            {"TCalculationSettingsFrameRemoveVariableSpeedButtonHint", "Delete variable"},
            {"TCalculationSettingsFrameFormulaLabelText", "Formula"},
            {"TCalculationSettingsFrameHelpSpeedButtonHint", "Help"},
            {"TCalculationSettingsFrameEditVariableSpeedButtonHint", "Edit variable"},
            {"TCalculationSettingsFrameVariableNameStringColumnHeader", "Designation"},
            {"TCalculationSettingsFrameVariablePathStringColumnHeader", "Parameter"},
        });
    });
}

TCalculationSettingsFrame::TCalculationSettingsFrame(QWidget* owner) : QFrame(owner) {
    setObjectName("CalculationSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    VariablesLabel = AddFrameLabel(this, layout, "VariablesLabel", "Переменные");
    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBar");
    AddVaraibleSpeedButton = AddToolButton(this, "AddVaraibleSpeedButton", "+", "Добавить переменную");
    RemoveVariableSpeedButton = AddToolButton(this, "RemoveVariableSpeedButton", "−", "Удалить переменную");
    EditVariableSpeedButton = AddToolButton(this, "EditVariableSpeedButton", "✎", "Изменить переменную");
    for (QToolButton* b : {AddVaraibleSpeedButton, RemoveVariableSpeedButton, EditVariableSpeedButton}) bar->addWidget(b);
    layout->addWidget(bar);
    VariablesStringGrid = new QTableWidget(0, 2, this);
    VariablesStringGrid->setObjectName("VariablesStringGrid");
    VariablesStringGrid->setHorizontalHeaderLabels({QString::fromUtf8("Обозначение"), QString::fromUtf8("Параметр")});
    // Header items have no object name, so their key part is stored as item data; it matches the
    // registered VariableNameStringColumnHeader key without its last word.
    VariablesStringGrid->horizontalHeaderItem(0)->setData(Qt::UserRole, "VariableNameStringColumn");
    VariablesStringGrid->horizontalHeaderItem(1)->setData(Qt::UserRole, "VariablePathStringColumn");
    SetRowPickerGrid(*VariablesStringGrid);
    VariablesStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(VariablesStringGrid, 1);
    FormulaLabel = AddFrameLabel(this, layout, "FormulaLabel", "Формула");
    auto* row = new QHBoxLayout;
    FormulaEdit = new QLineEdit(this);
    FormulaEdit->setObjectName("FormulaEdit");
    HelpSpeedButton = AddToolButton(this, "HelpSpeedButton", "?", "Помощь");
    row->addWidget(FormulaEdit, 1);
    row->addWidget(HelpSpeedButton);
    layout->addLayout(row);

    OnClickGuarded(AddVaraibleSpeedButton, this, [this] { AddVaraibleSpeedButtonClick(); });
    OnClickGuarded(EditVariableSpeedButton, this, [this] { EditVariableSpeedButtonClick(); });
    ConnectGuarded(VariablesStringGrid, &QTableWidget::cellDoubleClicked, this,
                   [this] { EditVariableSpeedButtonClick(); });
    OnClickGuarded(RemoveVariableSpeedButton, this, [this] { RemoveVariableSpeedButtonClick(); });
    OnClickGuarded(HelpSpeedButton, this, [this] { HelpSpeedButtonClick(); });
    // Updates the buttons as soon as the selection changes, without waiting for an idle call from
    // the surrounding form.
    connect(VariablesStringGrid, &QTableWidget::itemSelectionChanged, this, [this] {
        bool done = true;
        OnIdle(this, done);
    });
    // An edit is recoloured first and then reported, so the owner's handler finds the frame
    // already up to date.
    KeepCapitals(FormulaEdit, this, [this] {
        FormulaEditChangeTracking();
        SettingsChanged();
    });
    TranslateWidgets(*this, CClassName);
    // Brings the still empty frame into a consistent state: no rows, Edit and Delete disabled, and
    // the formula coloured by its check.
    UpdateVariablesGrid();
    FormulaEditChangeTracking();
}

// Null until a parameter has been loaded; the check and display functions are handed that null as
// it is.
const TParameter* TCalculationSettingsFrame::Context() const {
    return FCalculatedParameters.empty() ? nullptr : FCalculatedParameters.front();
}

int TCalculationSettingsFrame::SelectedRow() const {
    const auto rows = VariablesStringGrid->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// A parameter of another class is ignored and leaves the frame unchanged. The context is set
// before the grid is filled, because the variable texts depend on it.
void TCalculationSettingsFrame::GetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TCalculatedParameter*>(&parameter);
    if (!p) return;
    FCalculatedParameters = {p};
    FVariables = p->Variables;
    UpdateVariablesGrid();
    FormulaEdit->setText(QStr(p->Formula));
    FormulaEditChangeTracking();
}

// For several parameters at once no single formula or variable list applies, so both start empty
// and the parameters are just remembered.
void TCalculationSettingsFrame::GetSettings(const std::vector<TCalculatedParameter*>& parameters) {
    FCalculatedParameters = parameters;
    FVariables.clear();
    UpdateVariablesGrid();
    FormulaEdit->clear();
}

void TCalculationSettingsFrame::SmartGetSettings(TCalculatedParameter& source, TChannel& targetChannel) {
    FCalculatedParameters = {&source};
    // A target channel with a device gets variables adapted to that device; without one the
    // source's variables are taken unchanged. The formula text is the same either way.
    FVariables = targetChannel.Owner() ? SmartCopyVariables(source, *targetChannel.Owner()) : source.Variables;
    UpdateVariablesGrid();
    FormulaEdit->setText(QStr(source.Formula));
    FormulaEditChangeTracking();
}

void TCalculationSettingsFrame::SetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TCalculatedParameter*>(&parameter);
    if (!p) return;
    // Variables and formula are written within one locked step, since the formula has meaning only
    // together with the variables it names.
    WriteParameterLocked(*p, [&] {
        p->Variables = FVariables;
        p->Formula = StdStr(FormulaEdit->text());
    });
}

// Edit and Delete need a selected row. The done flag is left as the caller set it, so this frame
// asks for no further idle calls.
void TCalculationSettingsFrame::OnIdle(QObject*, bool&) {
    const bool selected = SelectedRow() >= 0;
    EditVariableSpeedButton->setEnabled(selected);
    RemoveVariableSpeedButton->setEnabled(selected);
}

bool TCalculationSettingsFrame::ValidateSettings() {
    // Checks the text now in the field against the working variables, not what the parameter still
    // holds, so the result applies to what SetSettings would write.
    return CheckCalculationFormula(Context(), FVariables, StdStr(FormulaEdit->text()));
}

void TCalculationSettingsFrame::FormulaEditChangeTracking() { SetValueColor(*FormulaEdit, ValidateSettings()); }

void TCalculationSettingsFrame::UpdateVariablesGrid() {
    // Sorting the list itself, not just its display, keeps row numbers usable as indexes.
    // Variables b and A become A in row 0 and b in row 1, so removing row 1 erases b.
    SortVariables(FVariables, TVariablesOrder::voIgnoreCase);
    // After sorting, an old selection could point at a different variable; it is dropped, and the
    // closing OnIdle call then disables Edit and Delete.
    VariablesStringGrid->clearSelection();
    VariablesStringGrid->setRowCount(static_cast<int>(FVariables.size()));
    for (int i = 0; i < static_cast<int>(FVariables.size()); ++i) {
        VariablesStringGrid->setItem(i, 0, new QTableWidgetItem(QStr(FVariables[i].first)));
        VariablesStringGrid->setItem(i, 1, new QTableWidgetItem(QStr(CalculationVariableText(Context(), FVariables[i].second))));
    }
    bool done = true;
    OnIdle(this, done);
}

// Common end of adding and rebinding. The formula is checked again because a changed variable can
// make it valid or invalid, and the owner is told last.
void TCalculationSettingsFrame::VariablesEdited() {
    UpdateVariablesGrid();
    FormulaEditChangeTracking();
    SettingsChanged();
}

void TCalculationSettingsFrame::AddVaraibleSpeedButtonClick() {
    std::vector<TParameter*> chosen;
    // Leaving the selection without confirming changes nothing and reports no change.
    if (!SelectParameters(chosen)) return;
    AddCalculationVariables(FVariables, FCalculatedParameters, chosen);
    VariablesEdited();
}

void TCalculationSettingsFrame::EditVariableSpeedButtonClick() {
    const int row = SelectedRow();
    if (row < 0 || row >= static_cast<int>(FVariables.size())) return;
    // The parameter now bound to the variable is handed to the dialog, which replaces it with the
    // user's choice through the same variable.
    TParameter* parameter = FindCalculationParameter(Context(), FVariables[row].second);
    if (!SelectParameter(parameter) || !parameter) return;
    // The row is still a valid index here, as the list is sorted again only afterwards in
    // VariablesEdited.
    RebindCalculationVariable(FVariables, static_cast<size_t>(row), FCalculatedParameters, *parameter);
    VariablesEdited();
}

void TCalculationSettingsFrame::RemoveVariableSpeedButtonClick() {
    const int row = SelectedRow();
    if (row < 0 || row >= static_cast<int>(FVariables.size())) return;
    // No is the default button, so a hasty Enter keeps the variable.
    if (MessageDlg(Format(_RSCalculationDeleteVariable(), FVariables[row].first), TMsgDlgType::Confirmation,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    FVariables.erase(FVariables.begin() + row);
    UpdateVariablesGrid();
    // The formula keeps its colour until its next edit; OK follows at once.
    SettingsChanged();
}

void TCalculationSettingsFrame::HelpSpeedButtonClick() {
    std::string text;
    for (const auto& line : CalculationHelpLines()) text += line + "\n";
    // Drops the newline after the last line: a and b give "a\nb". The test is needed because
    // pop_back on an empty string is undefined.
    if (!text.empty()) text.pop_back();
    ShowMemo(_RSCalculationHelpCaption(), text, true);
}

}  // namespace varno
