/*
 * Edits one automatic report in a two-tab dialog: activity, schedules and formats on the first
 * tab, recipients and folder on the second. GetSettings copies the report into the widgets and
 * SetSettings copies them back. Toggles, list changes and folder changes all end in
 * UpdateControls, which gathers the entries, has AutoreportSettingsControls judge them and applies
 * the answer. The format part exists only for kinds of report that have a frame class, and it
 * ignores a report of another kind.
 */
#include "desktop/views/AutoreportSettingsFormUnit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <mutex>

#include "acquisition/AutoreportUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/SchedulesSettingsFormUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "settings/AutoreportSettingsUnit.h"

namespace varno {

// Two tables for two ways of lookup: the first is keyed by the resource strings used directly as
// captions, the second by class and widget name for TranslateWidgets. The once flag allows a call
// from each new dialog.
void RegisterAutoreportSettingsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSSelectAutoreportDirectory, "Select a folder to save automatic reports"},
            {&_RSAutoreportSettings, "Automatic report settings"},
            {&_RSAutoreportCommonSettings, "Common settings"},
            {&_RSAutoreportDestination, "Recipients"},
        });
        // The four format frames share one C++ class but translate under their own kind's name, so
        // the same caption is registered four times. For a grid report the key is
        // "TGridStatisticAutoreportSettingsFrame" + "FormatsGroupBox" + "Text".
        RegisterEnglishUIStrings({
            {"TChartStatisticAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
            {"TGridStatisticAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
            {"TSummaryStatisticAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
            {"TJournalAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
            {"TAutoreportSettingsFormActiveCheckBoxText", "Active"},
            {"TAutoreportSettingsFormSendViaEmailCheckBoxText", "Send by email"},
            {"TAutoreportSettingsFormEmailRecipientsLabelText", "Recipient list"},
            {"TAutoreportSettingsFormSaveToFolderCheckBoxText", "Save to folder"},
            {"TAutoreportSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// --- format frame ------------------------------------------------------------------------------

TAutoreportFormatsSettingsFrame::TAutoreportFormatsSettingsFrame(TAutoreport& report, QWidget* parent)
    : QWidget(parent), FClassName(AutoreportSettingsFrameClass(report)) {
    // Drops the leading T. The class name must not be empty, as substr(1) throws on an empty
    // string; the dialog checks this before it creates the frame.
    setObjectName(QStr(FClassName.substr(1)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FormatsGroupBox = Named(new QGroupBox(U("Форматы экспорта"), this), "FormatsGroupBox");
    auto* boxes = new QVBoxLayout(FormatsGroupBox);
    // Boxes are created in the order of AutoreportFormats, and that position is the only link
    // between a box and its flag later on. The flags themselves are not read here; GetSettings
    // does that.
    for (const TAutoreportFormat& format : AutoreportFormats(report)) {
        auto* box = Named(new QCheckBox(format.Caption, FormatsGroupBox), format.Name);
        boxes->addWidget(box);
        CheckBoxes.push_back(box);
        // OnChange is assigned after construction, hence the test. It is also reached when
        // GetSettings changes a box, not just by a user's click.
        connect(box, &QCheckBox::toggled, this, [this] {
            if (OnChange) OnChange();
        });
    }
    layout->addWidget(FormatsGroupBox);
    // Uses the kind's own prefix, unlike the surrounding dialog, which translates its widgets
    // under its own class name.
    TranslateWidgets(*this, FClassName);
}

// The kind is compared first because boxes and formats are matched by index: another kind's list
// would put its flags on the wrong boxes.
void TAutoreportFormatsSettingsFrame::GetSettings(TAutoreport& report) {
    if (AutoreportSettingsFrameClass(report) != FClassName) return;
    // Asked anew for the report passed in, since each Flag points at the bool to read or write for
    // that report, which need not be the one given to the constructor.
    const std::vector<TAutoreportFormat> formats = AutoreportFormats(report);
    for (size_t i = 0; i < formats.size() && i < CheckBoxes.size(); ++i) CheckBoxes[i]->setChecked(*formats[i].Flag);
}

// Writes through the Flag pointers straight into the report. Formats beyond the number of boxes
// keep their value.
void TAutoreportFormatsSettingsFrame::SetSettings(TAutoreport& report) {
    if (AutoreportSettingsFrameClass(report) != FClassName) return;
    const std::vector<TAutoreportFormat> formats = AutoreportFormats(report);
    for (size_t i = 0; i < formats.size() && i < CheckBoxes.size(); ++i) *formats[i].Flag = CheckBoxes[i]->isChecked();
}

// False as well when the kind offers no boxes at all.
bool TAutoreportFormatsSettingsFrame::ValidateSettings() const {
    for (const QCheckBox* box : CheckBoxes)
        if (box->isChecked()) return true;
    return false;
}

// --- dialog ------------------------------------------------------------------------------------

TAutoreportSettingsForm::TAutoreportSettingsForm(TAutoreport& report, QWidget* parent) : QDialog(parent) {
    // Has to come before the tab captions and TranslateWidgets below, which look the strings up.
    RegisterAutoreportSettingsStrings();
    setObjectName("AutoreportSettingsForm");
    auto* layout = new QVBoxLayout(this);
    TabControl = Named(new QTabWidget(this), "TabControl");
    layout->addWidget(TabControl, 1);

    AutoreportTabItem = Named(new QWidget(TabControl), "AutoreportTabItem");
    auto* common = new QVBoxLayout(AutoreportTabItem);
    ActiveCheckBox = Named(new QCheckBox(U("Активен"), AutoreportTabItem), "ActiveCheckBox");
    common->addWidget(ActiveCheckBox);
    SchedulesSettingsFrame = new TSchedulesSettingsFrame(AutoreportTabItem);
    common->addWidget(SchedulesSettingsFrame, 1);
    // For a kind without a frame class the pointer stays null, so each later use of the frame
    // tests it.
    if (!AutoreportSettingsFrameClass(report).empty()) {
        FAutoreportSettingsFrame = new TAutoreportFormatsSettingsFrame(report, AutoreportTabItem);
        FAutoreportSettingsFrame->setContentsMargins(4, 4, 4, 4);
        // UpdateControls also reads widgets that are created further down. Nothing may toggle a
        // format box before the constructor has finished building them.
        FAutoreportSettingsFrame->OnChange = [this] { UpdateControls(); };
        common->addWidget(FAutoreportSettingsFrame);
    }
    TabControl->addTab(AutoreportTabItem, QStr(_RSAutoreportCommonSettings()));

    DestinationTabItem = Named(new QWidget(TabControl), "DestinationTabItem");
    auto* destination = new QVBoxLayout(DestinationTabItem);
    SendViaEmailCheckBox =
        Named(new QCheckBox(U("Отправить по электронной почте"), DestinationTabItem), "SendViaEmailCheckBox");
    destination->addWidget(SendViaEmailCheckBox);
    EmailRecipientsLabel =
        Named(new QLabel(U("Списки получателей по электронной почте"), DestinationTabItem), "EmailRecipientsLabel");
    destination->addWidget(EmailRecipientsLabel);
    EmailRecipientsListListBox = Named(new QListWidget(DestinationTabItem), "EmailRecipientsListListBox");
    destination->addWidget(EmailRecipientsListListBox, 1);
    SaveToFolderCheckBox = Named(new QCheckBox(U("Сохранить в папку"), DestinationTabItem), "SaveToFolderCheckBox");
    destination->addWidget(SaveToFolderCheckBox);
    SaveToFolderButton = Named(new QPushButton(DestinationTabItem), "SaveToFolderButton");
    destination->addWidget(SaveToFolderButton);
    TabControl->addTab(DestinationTabItem, QStr(_RSAutoreportDestination()));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKButton = Named(new QPushButton("OK", this), "OKButton");
    CancelButton = Named(new QPushButton(U("Отмена"), this), "CancelButton");
    SetEnterButtons(*this, {OKButton}, {CancelButton});
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    // OK merely ends the dialog with an accepted result; the report is written when SetSettings is
    // called.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(SaveToFolderButton, &QPushButton::clicked, this,
            [this] { Guarded(this, [this] { SaveToFolderButtonClick(); }); });

    const auto changed = [this] { UpdateControls(); };
    for (QCheckBox* box : {ActiveCheckBox, SendViaEmailCheckBox, SaveToFolderCheckBox})
        connect(box, &QCheckBox::toggled, this, changed);
    // This signal is sent for any change of an item's data, not just its check mark, which is why
    // GetSettings silences it while it fills the list.
    connect(EmailRecipientsListListBox, &QListWidget::itemChanged, this, changed);

    resize(360, 440);
    setMinimumSize(360, 440);
    TranslateWidgets(*this, "TAutoreportSettingsForm");
    setWindowTitle(QStr(_RSAutoreportSettings()));
    // Brings the controls in line with the still empty form, before a report has been loaded.
    UpdateControls();
}

// Fills the widgets from the report. The boxes run UpdateControls on intermediate states along the
// way; the closing SetSaveFolder runs it once more on the complete state.
void TAutoreportSettingsForm::GetSettings(TAutoreport& report) {
    ActiveCheckBox->setChecked(report.Active);
    SchedulesSettingsFrame->GetSettings(report.Schedules);
    if (FAutoreportSettingsFrame) FAutoreportSettingsFrame->GetSettings(report);
    SendViaEmailCheckBox->setChecked(report.SendViaEmail);
    {
        // Without the blocker, flags, data and check state of each new item would send itemChanged
        // and run UpdateControls over a half-filled list. The inner scope ends the blocking before
        // the remaining widgets are set.
        const QSignalBlocker block(EmailRecipientsListListBox);
        EmailRecipientsListListBox->clear();
        if (GSMTPClient) {
            // Held while the client's lists are walked, and released at the end of this block. The
            // items keep copies of the text, so the dialog does not need the lock later.
            auto lock = GSMTPClient->Lock();
            for (const auto& list : GSMTPClient->EmailRecipientsLists) {
                auto* item = new QListWidgetItem(QStr(list->Description()), EmailRecipientsListListBox);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                // The row's identity is its GUID, kept as text beside the visible description;
                // SetSettings turns it back with StringToGUID. Descriptions may therefore repeat.
                item->setData(Qt::UserRole, QStr(list->GUID().ToString()));
                bool checked = false;
                // A plain search over the report's GUIDs. A GUID listed twice still gives one
                // checked row, and one that matches no list gets no row.
                for (const TGUID& guid : report.EmailRecipients) checked = checked || guid == list->GUID();
                item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            }
        }
    }
    SaveToFolderCheckBox->setChecked(report.SaveToFolder);
    SetSaveFolder(report.SaveFolder);
}

// The reverse of GetSettings. Recipients and folder are stored even when their check boxes are
// off, so the choice is still there when sending or saving is switched on again.
void TAutoreportSettingsForm::SetSettings(TAutoreport& report) {
    report.Active = ActiveCheckBox->isChecked();
    SchedulesSettingsFrame->SetSettings(report.Schedules);
    if (FAutoreportSettingsFrame) FAutoreportSettingsFrame->SetSettings(report);
    report.SendViaEmail = SendViaEmailCheckBox->isChecked();
    // The recipients are rebuilt from the checked rows in list order, rather than merged with the
    // old ones.
    report.EmailRecipients.clear();
    for (int i = 0; i < EmailRecipientsListListBox->count(); ++i) {
        const QListWidgetItem* item = EmailRecipientsListListBox->item(i);
        if (item->checkState() == Qt::Checked)
            report.EmailRecipients.push_back(StringToGUID(StdStr(item->data(Qt::UserRole).toString())));
    }
    report.SaveToFolder = SaveToFolderCheckBox->isChecked();
    report.SaveFolder = FSaveFolder;
}

// FSaveFolder is the value that counts; the button only displays it. The caption passes through
// PlainButtonText and is not read back, while the tooltip holds the folder unchanged.
void TAutoreportSettingsForm::SetSaveFolder(const std::string& folder) {
    FSaveFolder = folder;
    SaveToFolderButton->setText(PlainButtonText(folder));
    SaveToFolderButton->setToolTip(QStr(folder));
    UpdateControls();
}

void TAutoreportSettingsForm::SaveToFolderButtonClick() {
    const std::string folder = ExecuteSelectDirectoryDialog(_RSSelectAutoreportDirectory(), FSaveFolder);
    // An empty result means no folder was chosen, and the previous one stays.
    if (!folder.empty()) SetSaveFolder(folder);
}

// Gathers, judges and applies in one pass, and may be called at any time. It enables and colours
// widgets but changes no check box or item, so it does not trigger itself.
void TAutoreportSettingsForm::UpdateControls() {
    TAutoreportSettingsEntries entries;
    entries.Active = ActiveCheckBox->isChecked();
    // FormatsValid is false both without a frame and with no format checked; HasFormats lets the
    // rules tell these cases apart.
    entries.HasFormats = FAutoreportSettingsFrame != nullptr;
    entries.FormatsValid = FAutoreportSettingsFrame && FAutoreportSettingsFrame->ValidateSettings();
    entries.SendViaEmail = SendViaEmailCheckBox->isChecked();
    for (int i = 0; i < EmailRecipientsListListBox->count(); ++i)
        entries.AnyRecipientsListChecked =
            entries.AnyRecipientsListChecked || EmailRecipientsListListBox->item(i)->checkState() == Qt::Checked;
    entries.SaveToFolder = SaveToFolderCheckBox->isChecked();
    entries.SaveFolder = FSaveFolder;
    const TAutoreportSettingsControls controls = AutoreportSettingsControls(entries);

    SchedulesSettingsFrame->setEnabled(controls.SettingsEnabled);
    if (FAutoreportSettingsFrame) FAutoreportSettingsFrame->SetEnabled(controls.SettingsEnabled);
    // In Qt a child is usable only while its parent is enabled, so switching off this tab page
    // also blocks the list and button set below. ActiveCheckBox is left alone, which allows an
    // inactive report to be switched on again.
    DestinationTabItem->setEnabled(controls.SettingsEnabled);
    EmailRecipientsListListBox->setEnabled(controls.RecipientsListEnabled);
    SaveToFolderButton->setEnabled(controls.FolderButtonEnabled);
    SetButtonTextColor(*SaveToFolderButton, controls.FolderColor);
    OKButton->setEnabled(controls.OKEnabled);
}

// The report is passed twice: the form's constructor needs it to choose the format frame, and
// GetSettings and SetSettings carry its values.
bool ShowAutoreportSettings(TAutoreport& report) {
    return RunSettingsForm<TAutoreportSettingsForm>(report, report);
}

}  // namespace varno
