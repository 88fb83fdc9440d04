/*
 * Edits the settings of a calculated statistic view: its caption, precision, variables bound to
 * parameters, and a formula over those variables. One frame holds the controls and a working copy
 * of the variables, and is shared by a two-page wizard that creates a view and by a dialog that
 * changes an existing one. The frame emits Changed when the formula or the variables change, and
 * the forms answer by running ValidateSettings and enabling their confirming button. The view
 * itself is written after the dialog has been confirmed, so Cancel leaves it untouched.
 */
#include "desktop/views/StatisticViewSettingsFrameUnit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

#include "acquisition/StatisticQueryUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "model/ParameterUnit.h"
#include "settings/FormulaVariablesUnit.h"
#include "settings/StatisticViewSettingsUnit.h"
#include "settings/ValueMarksUnit.h"
#include "views/GridStatisticFrameUnit.h"

namespace varno {

namespace {

// Called by the frame and by both forms, since any of them may be constructed first; the flag
// makes the later calls do nothing. It has to run before TranslateWidgets, which is why each
// constructor starts with it.
void RegisterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterStatisticViewSettingsStrings();
        RegisterEnglishUIStrings({
            {"TStatisticViewSettingsFrameCaptionLabelText", "Designation"},
            {"TStatisticViewSettingsFrameDecimalLabelText", "Precision"},
            {"TStatisticViewSettingsFrameVariablesLabelText", "Variables"},
            {"TStatisticViewSettingsFrameAddVaraibleSpeedButtonHint", "Add variable"},
            {"TStatisticViewSettingsFrameRemoveVariableSpeedButtonHint", "Delete variable"},
            {"TStatisticViewSettingsFrameFormulaLabelText", "Formula"},
            {"TStatisticViewSettingsFrameHelpSpeedButtonHint", "Help"},
            {"TStatisticViewSettingsFrameVariableNameStringColumnHeader", "Designation"},
            {"TStatisticViewSettingsFrameVariablePathStringColumnHeader", "Parameter"},
            {"TAddStatisticViewFormTypeLabelText", "Calculated view value type"},
            {"TAddStatisticViewFormTypeTitleLabelText", "Calculated view type"},
            {"TAddStatisticViewFormSettingsTitleLabelText", "Calculated view settings"},
            {"TAddStatisticViewFormCancelButtonText", "Cancel"},
            {"TAddStatisticViewFormBackwardButtonText", "Back"},
            {"TAddStatisticViewFormForwardButtonText", "Next"},
            {"TAddStatisticViewFormDoneButtonText", "Done"},
            {"TStatisticViewSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

QString U(const char* text) { return QString::fromUtf8(text); }

// Tells from the class identifier alone whether the precision field applies. The wizard needs this
// before a view object exists; ViewDecimal answers a similar question for an object at hand.
bool FloatingPointViewClass(const TGUID& viewClass) {
    return viewClass == TStatisticDoubleViewGrid::ClassIdentifier ||
           viewClass == TStatisticDoubleViewSummary::ClassIdentifier ||
           viewClass == TStatisticDoubleViewChart::ClassIdentifier;
}

// Returns a pointer into the view itself, so one function serves reading and writing, and the
// pointer is good just as long as the view. nullptr means that neither cast matched, and callers
// then leave the precision alone.
int32_t* ViewDecimal(TStatisticView& view) {
    if (auto* grid = dynamic_cast<TStatisticDoubleViewGrid*>(&view)) return &grid->Decimal;
    if (auto* chart = dynamic_cast<TStatisticDoubleViewChart*>(&view)) return &chart->Decimal;
    return nullptr;
}

// Buttons appear in the order of the calls, and a stretch added between two calls separates them
// into groups.
QPushButton* AddButton(QDialog& form, QHBoxLayout& layout, const char* name, const char* text) {
    auto* button = Named(new QPushButton(U(text), &form), name);
    layout.addWidget(button);
    return button;
}

}  // namespace

// --- frame -------------------------------------------------------------------------------------

TStatisticViewSettingsFrame::TStatisticViewSettingsFrame(QWidget* parent) : QWidget(parent) {
    RegisterStrings();
    setObjectName("StatisticViewSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Named(new QLabel(U("Обозначение"), this), "CaptionLabel"));
    CaptionEdit = Named(new QLineEdit(this), "CaptionEdit");
    layout->addWidget(CaptionEdit);
    DecimalLabel = Named(new QLabel(U("Разрядность"), this), "DecimalLabel");
    layout->addWidget(DecimalLabel);
    DecimalSpinBox = Named(new QSpinBox(this), "DecimalSpinBox");
    // The range also limits what GetSettings can show: a view with a precision of 20 would appear
    // as 15, and SetSettings would then write 15 back.
    DecimalSpinBox->setRange(0, 15);
    DecimalSpinBox->setToolTip(U("Количество знаков после запятой"));
    layout->addWidget(DecimalSpinBox);
    auto* caption = Named(new QLabel(U("Переменные"), this), "VariablesLabel");
    const std::vector<QToolButton*> tools =
        AddCaptionWithTools(*this, *layout, caption, "VariablesToolBar",
                            {{"AddVaraibleSpeedButton", "+", "Добавить переменную"},
                             {"RemoveVariableSpeedButton", "\u2212", "Удалить переменную"}});
    // The order of the returned buttons follows the list above, so a button inserted there shifts
    // these indexes.
    AddVaraibleSpeedButton = tools[0];
    RemoveVariableSpeedButton = tools[1];
    VariablesStringGrid = Named(new QTableWidget(0, 2, this), "VariablesStringGrid");
    VariablesStringGrid->setHorizontalHeaderLabels({U("Обозначение"), U("Параметр")});
    // The user role holds the column's name as used in the string keys of RegisterStrings, for
    // example VariableNameStringColumn in the key that ends in VariableNameStringColumnHeader. The
    // visible header text cannot serve for this, because it changes with the language.
    VariablesStringGrid->horizontalHeaderItem(0)->setData(Qt::UserRole, "VariableNameStringColumn");
    VariablesStringGrid->horizontalHeaderItem(1)->setData(Qt::UserRole, "VariablePathStringColumn");
    VariablesStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    VariablesStringGrid->verticalHeader()->hide();
    VariablesStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    VariablesStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // The grid just displays FVariables. Names come from NextVariableName and parameters from the
    // selection dialog, so typing into a cell would have no effect on the data.
    VariablesStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(VariablesStringGrid, 1);
    layout->addWidget(Named(new QLabel(U("Формула"), this), "FormulaLabel"));
    auto* formula = new QHBoxLayout;
    FormulaEdit = Named(new QLineEdit(this), "FormulaEdit");
    formula->addWidget(FormulaEdit, 1);
    HelpSpeedButton = Named(new QToolButton(this), "HelpSpeedButton");
    HelpSpeedButton->setText("?");
    HelpSpeedButton->setToolTip(U("Помощь"));
    formula->addWidget(HelpSpeedButton);
    layout->addLayout(formula);

    connect(AddVaraibleSpeedButton, &QToolButton::clicked, this, [this] { Guarded(this, [this] { AddVariableClick(); }); });
    connect(RemoveVariableSpeedButton, &QToolButton::clicked, this,
            [this] { Guarded(this, [this] { RemoveVariableClick(); }); });
    connect(HelpSpeedButton, &QToolButton::clicked, this, [this] { Guarded(this, [this] { HelpClick(); }); });
    // The remove button depends on the selection, so it follows each change of it.
    connect(VariablesStringGrid, &QTableWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
    // The edit takes upper case only, as typed.
    connect(FormulaEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = FormulaEdit->cursorPosition();
            // setText puts the cursor at the end, so the position is saved and restored; otherwise
            // typing in the middle of a formula would jump after each lower case letter. setText
            // does not emit textEdited, so this handler is not entered again.
            FormulaEdit->setText(upper);
            FormulaEdit->setCursorPosition(cursor);
        }
    });
    // textChanged, unlike textEdited, also fires when the program sets the text, so loading a view
    // with a formula recolours the edit and emits Changed too.
    connect(FormulaEdit, &QLineEdit::textChanged, this, [this] {
        UpdateFormulaColor();
        emit Changed();
    });
    TranslateWidgets(*this, "TStatisticViewSettingsFrame");
    UpdateFormulaColor();
    UpdateControls();
}

// The frame keeps plain pointers and does not own the parameters, so they must outlive it. The
// grid is refilled because its second column is worked out from this list, and the colour is
// renewed because the validity of the formula depends on it. Changed is not emitted, so a form
// that needs its buttons updated must do that itself.
void TStatisticViewSettingsFrame::SetAvailableParameters(std::vector<TParameter*> parameters) {
    FAvailableParameters = std::move(parameters);
    RefillVariables();
    UpdateFormulaColor();
}

// The direction is from the view into the controls; SetSettings goes the other way. The variables
// are appended to those the frame already holds, so this expects a newly built frame, as
// ShowStatisticViewSettings provides.
void TStatisticViewSettingsFrame::GetSettings(const TStatisticView& view) {
    CaptionEdit->setText(QStr(view.Caption));
    // ViewDecimal takes a non-const view because SetSettings writes through its result. Here the
    // value is just read, so the cast changes nothing in the view.
    if (const int32_t* decimal = ViewDecimal(const_cast<TStatisticView&>(view))) DecimalSpinBox->setValue(*decimal);
    for (const auto& variable : view.Variables) FVariables.push_back(variable);
    RefillVariables();
    FormulaEdit->setText(QStr(view.Formula));
    UpdateFormulaColor();
}

// Copies the controls into the view without checking them. The callers get here after a confirmed
// dialog, whose button is governed by ValidateSettings.
void TStatisticViewSettingsFrame::SetSettings(TStatisticView& view) const {
    view.Caption = StdStr(CaptionEdit->text());
    if (int32_t* decimal = ViewDecimal(view)) *decimal = DecimalSpinBox->value();
    view.Variables.assign(FVariables.begin(), FVariables.end());
    view.Formula = StdStr(FormulaEdit->text());
}

// Changes visibility alone. The spin box keeps its value while hidden, and SetSettings decides by
// the view object, not by what is visible, whether to store it.
void TStatisticViewSettingsFrame::AdjustFrame(const TGUID& viewClass) {
    const bool floating = FloatingPointViewClass(viewClass);
    DecimalLabel->setVisible(floating);
    DecimalSpinBox->setVisible(floating);
}

// Works from the current formula text, the variables and the available parameters. Code that
// changes one of the three has to call UpdateFormulaColor afterwards, or the colour shows the
// earlier result.
bool TStatisticViewSettingsFrame::ValidateSettings() const {
    return CheckStatisticViewFormula(StdStr(FormulaEdit->text()), FVariables, FAvailableParameters);
}

void TStatisticViewSettingsFrame::RefillVariables() {
    // Sorting FVariables itself, and not just the rows, keeps row i equal to FVariables[i].
    // RemoveVariableClick depends on that match to delete the right entry.
    SortStatisticViewVariables(FVariables);
    // Keeps selection signals from reaching UpdateControls while the rows are half built. The
    // signal is lost as a result, hence the direct call at the end.
    const QSignalBlocker block(VariablesStringGrid);
    VariablesStringGrid->clearSelection();
    VariablesStringGrid->setRowCount(int(FVariables.size()));
    for (size_t i = 0; i < FVariables.size(); ++i) {
        // The table takes ownership of the new items and deletes those they replace, so refilling
        // does not leak the old ones.
        VariablesStringGrid->setItem(int(i), 0, new QTableWidgetItem(QStr(FVariables[i].first)));
        VariablesStringGrid->setItem(
            int(i), 1, new QTableWidgetItem(QStr(VariableParameterText(FAvailableParameters, FVariables[i].second))));
    }
    // Leaves no current row. After a sort or a removal the same row number may stand for another
    // variable, and a kept selection would point the remove button at it.
    VariablesStringGrid->setCurrentCell(-1, -1);
    UpdateControls();
}

void TStatisticViewSettingsFrame::UpdateFormulaColor() {
    QPalette palette = FormulaEdit->palette();
    // The palette is a copy, changed in the text colour alone and then set again, so the other
    // colours stay as they were.
    palette.setColor(QPalette::Text, QColor::fromRgba(ValueMarkColor(ValidateSettings())));
    FormulaEdit->setPalette(palette);
}

void TStatisticViewSettingsFrame::UpdateControls() {
    RemoveVariableSpeedButton->setEnabled(!VariablesStringGrid->selectedItems().isEmpty());
}

void TStatisticViewSettingsFrame::AddVariableClick() {
    std::vector<std::vector<std::string>> rows;
    // The rows are built in the order of FAvailableParameters, so the row index the dialog returns
    // is also the index of the parameter: row 2 stands for FAvailableParameters[2].
    for (const TParameter* parameter : FAvailableParameters)
        rows.push_back({parameter->GetShortPath() + parameter->ShortName()});
    int index = -1;
    if (!SelectStringGridRow(_RSAvailableParameters(), {_RSParameter()}, rows, index)) return;
    // The index starts at -1, so a confirmation without a chosen row ends here as well.
    if (index < 0 || index >= int(FAvailableParameters.size())) return;
    const TGUID guid = FAvailableParameters[size_t(index)]->GUID();
    // A parameter is bound once.
    for (const auto& variable : FVariables)
        if (variable.second == guid) return;
    // The GUID is stored and not the pointer, since that is the form in which a view keeps its
    // variables. The new entry goes to the end, and RefillVariables moves it to its sorted place.
    FVariables.emplace_back(NextVariableName(FVariables), guid);
    RefillVariables();
    UpdateFormulaColor();
    emit Changed();
}

// Removes the selected variable after a confirmation in which No is the default button. The
// formula text is not touched, so a formula that still uses the removed name has to be judged
// again, which is why the colour is renewed and Changed emitted.
void TStatisticViewSettingsFrame::RemoveVariableClick() {
    const QList<QTableWidgetItem*> selected = VariablesStringGrid->selectedItems();
    if (selected.isEmpty()) return;
    const int row = selected.first()->row();
    // The row is used as an index into FVariables, so it is checked against the list before the
    // prompt reads the name from it.
    if (row < 0 || row >= int(FVariables.size())) return;
    if (MessageDlg(Format(_RSDeleteVariablePrompt(), FVariables[size_t(row)].first), TMsgDlgType::Confirmation,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    FVariables.erase(FVariables.begin() + row);
    RefillVariables();
    UpdateFormulaColor();
    emit Changed();
}

void TStatisticViewSettingsFrame::HelpClick() { ShowMemo(StatisticViewHelpCaption(), StatisticViewHelpText(), true); }

// --- wizard ------------------------------------------------------------------------------------

TAddStatisticViewForm::TAddStatisticViewForm(const TGUID& viewClass, QWidget* parent) : QDialog(parent) {
    RegisterStrings();
    setObjectName("AddStatisticViewForm");
    auto* layout = new QVBoxLayout(this);
    TabControl = Named(new QStackedWidget(this), "TabControl");
    auto* typePage = Named(new QWidget(TabControl), "TypeTabItem");
    auto* typeLayout = new QVBoxLayout(typePage);
    typeLayout->addWidget(Named(new QLabel(U("Тип вычисляемого представления"), typePage), "TypeTitleLabel"));
    typeLayout->addWidget(Named(new QLabel(U("Тип значения вычисляемого представления"), typePage), "TypeLabel"));
    StatisticViewTypesComboBox = Named(new QComboBox(typePage), "StatisticViewTypesComboBox");
    typeLayout->addWidget(StatisticViewTypesComboBox);
    typeLayout->addStretch();
    TabControl->addWidget(typePage);
    auto* settingsPage = Named(new QWidget(TabControl), "SettingsTabItem");
    auto* settingsLayout = new QVBoxLayout(settingsPage);
    settingsLayout->addWidget(
        Named(new QLabel(U("Настройки вычисляемого представления"), settingsPage), "SettingsTitleLabel"));
    StatisticViewSettingsFrame = new TStatisticViewSettingsFrame(settingsPage);
    settingsLayout->addWidget(StatisticViewSettingsFrame, 1);
    TabControl->addWidget(settingsPage);
    layout->addWidget(TabControl, 1);

    auto* buttons = new QHBoxLayout;
    CancelButton = AddButton(*this, *buttons, "CancelButton", "Отмена");
    buttons->addStretch();
    BackwardButton = AddButton(*this, *buttons, "BackwardButton", "Назад");
    ForwardButton = AddButton(*this, *buttons, "ForwardButton", "Вперёд");
    DoneButton = AddButton(*this, *buttons, "DoneButton", "Завершить");
    layout->addLayout(buttons);
    SetEnterButtons(*this, {ForwardButton, DoneButton}, {CancelButton, BackwardButton});
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(DoneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(BackwardButton, &QPushButton::clicked, this, [this] {
        // The index is held within the pages: from page 0 Back stays at 0, and from page 1 of two
        // Next gives min(1, 2) = 1. UpdateControls is called by hand because the page change
        // itself is not connected to anything.
        TabControl->setCurrentIndex(std::max(0, TabControl->currentIndex() - 1));
        UpdateControls();
    });
    connect(ForwardButton, &QPushButton::clicked, this, [this] {
        TabControl->setCurrentIndex(std::min(TabControl->count() - 1, TabControl->currentIndex() + 1));
        UpdateControls();
    });
    // A different type may or may not have a precision, so the frame is adjusted before the
    // buttons are set.
    connect(StatisticViewTypesComboBox, &QComboBox::currentIndexChanged, this, [this] {
        StatisticViewSettingsFrame->AdjustFrame(SelectedViewClass());
        UpdateControls();
    });
    connect(StatisticViewSettingsFrame, &TStatisticViewSettingsFrame::Changed, this, [this] { UpdateControls(); });

    resize(440, 400);
    setMinimumSize(440, 400);
    TranslateWidgets(*this, "TAddStatisticViewForm");
    setWindowTitle(QStr(_RSAddStatisticView()));
    // The wizard opens on the settings page, since there is a single type to choose from; Back
    // still leads to the type page.
    TabControl->setCurrentIndex(1);
    StatisticViewTypesComboBox->addItem(QStr(_RSFloatStatisticView()), QStr(viewClass.ToString()));
    // Adding the first entry has already made it current, so this line normally causes no signal.
    // The two calls below therefore set up the frame and the buttons directly.
    StatisticViewTypesComboBox->setCurrentIndex(0);
    StatisticViewSettingsFrame->AdjustFrame(SelectedViewClass());
    UpdateControls();
}

// Reverses the ToString call made when the entry was added. ShowAddStatisticView uses the result
// to find the class to create.
TGUID TAddStatisticViewForm::SelectedViewClass() const {
    TGUID guid;
    TryStringToGUID(StdStr(StatisticViewTypesComboBox->currentData().toString()), guid);
    return guid;
}

// Must follow each change of page, type or frame content. On page 1 of two, last is true: Back and
// Done are visible, Next is hidden, and Done is enabled if the formula is valid.
void TAddStatisticViewForm::UpdateControls() {
    const int page = TabControl->currentIndex();
    const bool last = page == TabControl->count() - 1;
    BackwardButton->setVisible(page != 0);
    ForwardButton->setVisible(!last);
    DoneButton->setVisible(last);
    // The type page has nothing to validate, so Next works there even while the formula on the
    // other page is invalid.
    const bool valid = page == 0 || StatisticViewSettingsFrame->ValidateSettings();
    ForwardButton->setEnabled(valid);
    DoneButton->setEnabled(valid);
}

// --- settings dialog ---------------------------------------------------------------------------

TStatisticViewSettingsForm::TStatisticViewSettingsForm(QWidget* parent) : TOKCancelDialog(parent) {
    RegisterStrings();
    setObjectName("StatisticViewSettingsForm");
    auto* layout = new QVBoxLayout(this);
    StatisticViewSettingsFrame = new TStatisticViewSettingsFrame(this);
    layout->addWidget(StatisticViewSettingsFrame, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKButton = AddButton(*this, *buttons, "OKButton", "OK");
    CancelButton = AddButton(*this, *buttons, "CancelButton", "Отмена");
    layout->addLayout(buttons);
    SetEnterButtons(*this, {OKButton}, {CancelButton});
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Caption and precision do not emit Changed. They have no part in ValidateSettings, so editing
    // them cannot alter the state of the button.
    connect(StatisticViewSettingsFrame, &TStatisticViewSettingsFrame::Changed, this,
            [this] { OKButton->setEnabled(StatisticViewSettingsFrame->ValidateSettings()); });
    resize(400, 540);
    setMinimumSize(400, 540);
    TranslateWidgets(*this, "TStatisticViewSettingsForm");
    setWindowTitle(QStr(_RSStatisticViewSettings()));
}

// --- entry points ------------------------------------------------------------------------------

namespace {

// Runs the wizard and builds the view from it. nullptr means that the user cancelled or that no
// creatable class was found for the identifier. The form is a local object and still holds its
// controls after closing, so the settings can be copied out of it.
std::unique_ptr<TStatisticView> ShowAddStatisticView(const TGUID& viewClass, const std::vector<TParameter*>& parameters) {
    TAddStatisticViewForm form(viewClass, ActingWindow());
    form.StatisticViewSettingsFrame->SetAvailableParameters(parameters);
    if (!ExecuteCentred(form)) return nullptr;
    // The registration has to come before the lookup on the next line, which searches by class
    // identifier.
    RegisterStatisticViewClasses();
    const TStatisticViewClass* kind = FindStatisticViewClass(form.SelectedViewClass());
    if (!kind || !kind->Create) return nullptr;
    std::unique_ptr<TStatisticView> view = kind->Create();
    form.StatisticViewSettingsFrame->SetSettings(*view);
    return view;
}

template <typename T>
std::unique_ptr<T> Typed(std::unique_ptr<TStatisticView> view) {
    // The cast is tested before ownership moves. If it fails, view still owns the object and
    // deletes it on return; releasing first would leak it.
    if (auto* typed = dynamic_cast<T*>(view.get())) {
        view.release();
        return std::unique_ptr<T>(typed);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<TStatisticViewGrid> ShowAddStatisticViewGrid(const std::vector<TParameter*>& parameters) {
    return Typed<TStatisticViewGrid>(ShowAddStatisticView(TStatisticDoubleViewGrid::ClassIdentifier, parameters));
}

std::unique_ptr<TStatisticViewGrid> ShowAddStatisticViewSummary(const std::vector<TParameter*>& parameters) {
    // The summary has its own class identifier but is handed out as a TStatisticViewGrid, the same
    // result type as for the grid.
    return Typed<TStatisticViewGrid>(ShowAddStatisticView(TStatisticDoubleViewSummary::ClassIdentifier, parameters));
}

std::unique_ptr<TStatisticViewChart> ShowAddStatisticViewChart(const std::vector<TParameter*>& parameters) {
    return Typed<TStatisticViewChart>(ShowAddStatisticView(TStatisticDoubleViewChart::ClassIdentifier, parameters));
}

// Edits an existing view in place and returns true if it was written. The parameters go in first,
// so that loading the view can already show the parameter texts and judge the formula.
bool ShowStatisticViewSettings(TStatisticView& view, const std::vector<TParameter*>& parameters) {
    TStatisticViewSettingsForm form(ActingWindow());
    form.StatisticViewSettingsFrame->SetAvailableParameters(parameters);
    form.StatisticViewSettingsFrame->GetSettings(view);
    // Needed although Changed is connected: loading an empty formula into the empty edit changes
    // no text, so no signal would set the button.
    form.OKButton->setEnabled(form.StatisticViewSettingsFrame->ValidateSettings());
    if (!ExecuteCentred(form)) return false;
    form.StatisticViewSettingsFrame->SetSettings(view);
    return true;
}

}  // namespace varno
