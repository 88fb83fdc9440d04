/*
 * Edits the common settings and the MQTT export settings of one device or of a group. A caller
 * builds a dialog, applies restrictions, loads the values of a single device, runs the dialog and
 * writes back after OK; on Cancel the devices stay untouched. While a dialog runs, its handler
 * takes the place of the application's idle handler and keeps the enabled states of the controls
 * up to date. The frame holds its own copies of the schedules, so editing them does not reach a
 * device before SetSettings.
 */
#include "desktop/main/DeviceCommonSettingsFormUnit.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "core/StringsUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/SchedulesSettingsFormUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "settings/TerminalRestrictionsUnit.h"
#include "shell/DeviceCommonSettingsUnit.h"

namespace varno {

namespace {

// Shown in both languages: no English text is registered for it.
const char* const RSTechNumbersDiscrepancyWarning =
    "Введённый технологический номер отличается от технологического номера, указанного в настройках "
    "интерфейса связи с прибором.\nОбратите внимание, что технологический номер, указываемый в данном окне, "
    "никак не влияет на связь с прибором.\nПродолжить?";

// A period is edited as a time of day, so the result is in milliseconds and lies below 24 hours:
// 00:01:30 gives 90000.
int64_t EditPeriod(const QTimeEdit& edit) { return edit.time().msecsSinceStartOfDay(); }

// QTime wraps at midnight, so the seconds must stay below 86400 to be shown as given; 90 seconds
// appear as 00:01:30.
void SetEditPeriod(QTimeEdit& edit, int64_t milliseconds) {
    edit.setTime(QTime(0, 0).addSecs(int(PeriodToEditSeconds(milliseconds))));
}

QTimeEdit* PeriodEdit(QWidget* owner, const char* name) {
    auto* edit = new QTimeEdit(owner);
    edit->setObjectName(name);
    edit->setDisplayFormat("HH:mm:ss");
    // Without keyboard tracking timeChanged waits until typing is finished. Otherwise the period
    // handlers would adjust a half-typed value under the user's hands.
    edit->setKeyboardTracking(false);
    edit->setTime(QTime(0, 0, 10));
    return edit;
}

// Moves the application's idle handler aside while a dialog runs and puts it back in every case.
class TIdleSwap {
public:
    // The old handler is copied in the initialiser list, before the body overwrites it. Swaps must
    // be undone in reverse order, which scoped objects do by themselves.
    explicit TIdleSwap(TApplication::TIdleEvent handler) : FSaved(TApplication::Instance().OnIdle) {
        TApplication::Instance().OnIdle = std::move(handler);
    }
    ~TIdleSwap() { TApplication::Instance().OnIdle = FSaved; }
    const TApplication::TIdleEvent& Saved() const { return FSaved; }

private:
    TApplication::TIdleEvent FSaved;
};

// A dialog with its content above OK and Cancel.
class TSettingsDialog : public QDialog {
public:
    TSettingsDialog(const char* name, const char* className) : QDialog(ActingWindow()), FClassName(className) {
        setObjectName(name);
        Content = new QVBoxLayout;
        QHBoxLayout* buttons = NewOKCancelRow(*this, OKButton, CancelButton);
        OKButton->setDefault(true);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(Content, 1);
        layout->addLayout(buttons);
        connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    }
    // The title is set after the translation, so the caption of this run, which may contain a
    // device name, wins over the registered form caption.
    bool Run(const std::string& caption) {
        TranslateWidgets(*this, FClassName);
        setWindowTitle(QStr(caption));
        return ExecuteCentred(*this);
    }
    QVBoxLayout* Content;
    QPushButton* OKButton;
    QPushButton* CancelButton;

private:
    std::string FClassName;
};

}  // namespace

// The texts are registered once; the runners are assigned on each call, which is harmless because
// they get the same functions again.
void RegisterDeviceCommonSettingsForms() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDatabaseWrite, "Database write"},
            {&_RSDeviceCommonSettings, "Device \"%s\" common settings"},
            {&_RSDevicesCommonSettings, "Devices common settings"},
            {&_RSDeviceDataExportSettings, "Device data export settings"},
            {&_RSDevicesDataExportSettings, "Devices data export settings"},
        });
        RegisterEnglishUIStrings({
            {"TDeviceCommonSettingsFrameNameLabelText", "Device name"},
            {"TDeviceCommonSettingsFrameTechNumberLabelText", "Technological number"},
            {"TDeviceCommonSettingsFrameTechNumberWarningLabelText", "This technology number is already in use!"},
            {"TDeviceCommonSettingsFramePollPeriodLabelText", "Poll period"},
            {"TDeviceCommonSettingsFrameAutostartCheckBoxText", "Start poll on program startup"},
            {"TDeviceCommonSettingsFrameWriteStatisticCheckBoxText", "Write poll data in database"},
            {"TDeviceCommonSettingsFrameWriteEvery1RadioButtonText", "Every poll"},
            {"TDeviceCommonSettingsFrameWriteEveryXRadioButtonText", "Periodically"},
            {"TDeviceCommonSettingsFrameWriteByScheduleRadioButtonText", "By schedule"},
            {"TDeviceCommonSettingsFormDeviceCommonSettingsFormCaption", "Device common settings"},
            {"TDeviceCommonSettingsFormCancelButtonText", "Cancel"},
            {"TDeviceDataExportSettingsFormDeviceDataExportSettingsFormCaption", "Data export settings"},
            {"TDeviceDataExportSettingsFormMQTTCheckBoxText", "Send data to MQTT broker"},
            {"TDeviceDataExportSettingsFormMQTTQoSLabelText", "Messages QoS"},
            {"TDeviceDataExportSettingsFormMQTTDataExportNotAllowedHintLabelText",
             "Receiving and exporting data to the same MQTT broker is not possible!"},
            {"TDeviceDataExportSettingsFormCancelButtonText", "Cancel"},
        });
    });
    TDevicesTreeRunners& runners = DevicesTreeRunners();
    runners.ShowDeviceCommonSettings = ShowDeviceCommonSettings;
    runners.ShowDevicesCommonSettings = ShowDevicesCommonSettings;
    runners.ShowDeviceDataExportSettings = ShowDeviceDataExportSettings;
    runners.ShowDevicesDataExportSettings = ShowDevicesDataExportSettings;
}

// --- frame -------------------------------------------------------------------------------------

TDeviceCommonSettingsFrame::TDeviceCommonSettingsFrame(QWidget* owner) : QWidget(owner) {
    setObjectName("DeviceCommonSettingsFrame");
    NameLabel = Named(new QLabel(QString::fromUtf8("Название прибора"), this), "NameLabel");
    NameEdit = Named(new QLineEdit(this), "NameEdit");
    TechNumberLabel = Named(new QLabel(QString::fromUtf8("Технологический номер"), this), "TechNumberLabel");
    TechNumberEdit = Named(new QLineEdit("10000000", this), "TechNumberEdit");
    TechNumberEdit->setMaxLength(8);
    // The pattern also accepts an empty or short number, so the user can type freely. Completeness
    // is judged separately, by the text colour and by ValidateSettings.
    TechNumberEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), TechNumberEdit));
    TechNumberWarningLabel = Named(
        new QLabel(QString::fromUtf8("Этот технологический номер уже используется!"), this), "TechNumberWarningLabel");
    TechNumberWarningLabel->setAlignment(Qt::AlignCenter);
    TechNumberWarningLabel->setStyleSheet("color: #FF0000");
    TechNumberWarningLabel->hide();
    PollPeriodLabel = Named(new QLabel(QString::fromUtf8("Период опроса"), this), "PollPeriodLabel");
    PollPeriodTimeEdit = PeriodEdit(this, "PollPeriodTimeEdit");
    AutostartCheckBox = Named(
        new QCheckBox(QString::fromUtf8("Запускать опрос прибора при старте программы"), this), "AutostartCheckBox");
    WriteStatisticCheckBox = Named(
        new QCheckBox(QString::fromUtf8("Записывать результат опроса в базу данных"), this), "WriteStatisticCheckBox");
    WriteStatisticCheckBox->setChecked(true);
    WriteEvery1RadioButton = Named(new QRadioButton(QString::fromUtf8("Каждое измерение"), this), "WriteEvery1RadioButton");
    // The three write pattern buttons share this frame as parent, which makes Qt treat them as one
    // exclusive group; checking one releases the others.
    WriteEvery1RadioButton->setChecked(true);
    WriteEveryXRadioButton = Named(new QRadioButton(QString::fromUtf8("С периодом"), this), "WriteEveryXRadioButton");
    WritePeriodTimeEdit = PeriodEdit(this, "WritePeriodTimeEdit");
    WriteByScheduleRadioButton =
        Named(new QRadioButton(QString::fromUtf8("По расписанию"), this), "WriteByScheduleRadioButton");
    WriteScheduleButton = Named(new QPushButton(this), "WriteScheduleButton");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{NameLabel, NameEdit, TechNumberLabel, TechNumberEdit,
                                                      TechNumberWarningLabel, PollPeriodLabel, PollPeriodTimeEdit,
                                                      AutostartCheckBox, WriteStatisticCheckBox, WriteEvery1RadioButton})
        layout->addWidget(w);
    auto* every = new QHBoxLayout;
    every->addWidget(WriteEveryXRadioButton);
    every->addWidget(WritePeriodTimeEdit, 1);
    layout->addLayout(every);
    auto* schedule = new QHBoxLayout;
    schedule->addWidget(WriteByScheduleRadioButton);
    schedule->addWidget(WriteScheduleButton, 1);
    layout->addLayout(schedule);
    layout->addStretch();

    // These connections come after the initial values are set, so building the frame does not
    // start the period adjustments.
    connect(PollPeriodTimeEdit, &QTimeEdit::timeChanged, this, [this] { PollPeriodTimeEditChange(); });
    connect(WritePeriodTimeEdit, &QTimeEdit::timeChanged, this, [this] { WritePeriodTimeEditChange(); });
    connect(TechNumberEdit, &QLineEdit::textChanged, this, [this] { TechNumberEditValidating(); });
    OnClickGuarded(WriteScheduleButton, this, [this] { WriteScheduleButtonClick(); });
    // The button has no fixed caption: its text and hint describe the current schedules, at this
    // point an empty list.
    ShowSchedules();
    TranslateWidgets(*this, "TDeviceCommonSettingsFrame");
}

TDeviceCommonSettingsFrame::~TDeviceCommonSettingsFrame() = default;

void TDeviceCommonSettingsFrame::ShowSchedules() {
    WriteScheduleButton->setText(QStr(DescribeSchedules(FSchedules)));
    WriteScheduleButton->setToolTip(QStr(SchedulesSummary(FSchedules)));
}

// Raises or rounds the poll period through AdjustPollPeriod and then brings the write period in
// line with it. The chain ends when the adjustment returns its input unchanged, so
// AdjustPollPeriod must settle on a value that the edit can show.
void TDeviceCommonSettingsFrame::PollPeriodTimeEditChange() {
    const int64_t poll = EditPeriod(*PollPeriodTimeEdit);
    if (const int64_t adjusted = AdjustPollPeriod(poll, FMinimalPollPeriod); adjusted != poll) {
        SetEditPeriod(*PollPeriodTimeEdit, adjusted);
        return;  // the edit's change runs this again with the adjusted period
    }
    WritePeriodTimeEditChange();
}

// The write period depends on the poll period, so this runs after a change of either edit. Setting
// an adjusted value triggers it once more, and it stops when nothing is left to adjust.
void TDeviceCommonSettingsFrame::WritePeriodTimeEditChange() {
    const int64_t write = EditPeriod(*WritePeriodTimeEdit);
    const int64_t adjusted = AdjustWritePeriod(EditPeriod(*PollPeriodTimeEdit), write);
    if (adjusted != write) SetEditPeriod(*WritePeriodTimeEdit, adjusted);
}

// Gives colour feedback on the length and form of the number while typing; it does not block OK,
// which follows ValidateSettings.
void TDeviceCommonSettingsFrame::TechNumberEditValidating() {
    const bool complete = IsTechNumberComplete(StdStr(TechNumberEdit->text()));
    TechNumberEdit->setStyleSheet(complete ? "color: #000000" : "color: #FF0000");
}

void TDeviceCommonSettingsFrame::WriteScheduleButtonClick() {
    // The schedule dialog works on the frame's own list. The button is redrawn only when the
    // dialog reports acceptance.
    if (ShowSchedulesSettings(_RSDatabaseWrite(), FSchedules)) ShowSchedules();
}

// Hides the controls that the sample device cannot use and takes the minimal poll period for the
// given terminal class. A null class is passed on as an empty name.
void TDeviceCommonSettingsFrame::ApplyClassRestrictions(const TDevice& sample,
                                                        const TCommunicationTerminalClass* terminalClass) {
    const bool pollable = sample.Pollable();
    for (QWidget* w : std::initializer_list<QWidget*>{PollPeriodLabel, PollPeriodTimeEdit, AutostartCheckBox})
        w->setVisible(pollable);
    const bool statisticable = sample.Statisticable();
    for (QWidget* w : std::initializer_list<QWidget*>{WriteStatisticCheckBox, WriteEvery1RadioButton,
                                                      WriteEveryXRadioButton, WritePeriodTimeEdit,
                                                      WriteByScheduleRadioButton, WriteScheduleButton})
        w->setVisible(statisticable);
    FMinimalPollPeriod = sample.MinimalPollPeriod(terminalClass ? terminalClass->ClassName : std::string());
    // Called directly because the edit sends no signal when just the minimum changes; the period
    // already shown is checked against the new limit here.
    PollPeriodTimeEditChange();
}

void TDeviceCommonSettingsFrame::ApplyRestrictions(const TDeviceClassInfo& deviceClass,
                                                   const TCommunicationTerminalClass* terminalClass) {
    // The limits are asked of an instance, so a temporary device is made for the questions and
    // destroyed on return.
    const std::unique_ptr<TDevice> sample = deviceClass.Create();
    ApplyClassRestrictions(*sample, terminalClass);
}

// Takes the limits from an existing device and its terminal. A device without a terminal keeps the
// frame's current visibility and minimal period, since the class restrictions are then skipped.
void TDeviceCommonSettingsFrame::ApplyRestrictions(const TDevice& device) {
    // The device's own number is exempt from the uniqueness checks; without this its unchanged
    // number could be reported as taken.
    FExcludedTechNumber = device.TechNumber;
    const TCommunicationTerminal* terminal = device.CommunicationTerminal.get();
    bool keepOnlyLastData = true;
    bool limited = false;
    if (const auto* internal = dynamic_cast<const TCommunicationTerminalKivInternal*>(terminal)) {
        limited = true;
        keepOnlyLastData = internal->KeepOnlyLastData;
    } else if (const auto* json = dynamic_cast<const TCommunicationTerminalVarnoPassiveJSON*>(terminal)) {
        limited = true;
        keepOnlyLastData = json->KeepOnlyLastData;
    }
    // Applies to the two terminal kinds tested above: when they keep more than the last data,
    // writing by period and by schedule are both switched off. For other terminals the flags stay
    // as they were.
    if (limited) FWriteEveryXDisabled = FWriteByScheduleDisabled = !keepOnlyLastData;
    if (terminal) ApplyClassRestrictions(device, &terminal->ClassType());
}

// Used for a group of devices, where one name or number cannot fit all. Hiding the number edit
// also turns off its checks in OnIdle and ValidateSettings.
void TDeviceCommonSettingsFrame::ApplyRestrictions() {
    for (QWidget* w : std::initializer_list<QWidget*>{NameLabel, NameEdit, TechNumberLabel, TechNumberEdit})
        w->hide();
}

// Loads the stored values into the controls. Call it after ApplyRestrictions, whose period check
// may alter the edits.
void TDeviceCommonSettingsFrame::GetSettings(const TDevice& device) {
    NameEdit->setText(QStr(device.Name));
    TechNumberEdit->setText(QStr(device.TechNumber));
    // The write period first: the poll period's change rounds it.
    WritePeriodTimeEdit->blockSignals(true);
    SetEditPeriod(*WritePeriodTimeEdit, device.WriteStatisticPeriod);
    WritePeriodTimeEdit->blockSignals(false);
    // With the signals of both period edits blocked, neither handler runs during loading, so the
    // stored periods are not adjusted against each other here.
    PollPeriodTimeEdit->blockSignals(true);
    SetEditPeriod(*PollPeriodTimeEdit, device.PollPeriod);
    PollPeriodTimeEdit->blockSignals(false);
    AutostartCheckBox->setChecked(device.Autostart);
    WriteStatisticCheckBox->setChecked(device.WriteStatistic);
    switch (device.WriteStatisticPattern) {
        case TDevice::TWriteStatisticPattern::wspAll:
            WriteEvery1RadioButton->setChecked(true);
            break;
        case TDevice::TWriteStatisticPattern::wspEveryX:
            WriteEveryXRadioButton->setChecked(true);
            break;
        case TDevice::TWriteStatisticPattern::wspBySchedule:
            WriteByScheduleRadioButton->setChecked(true);
            break;
    }
    // The schedules are copied one by one, so edits and Cancel leave the device's own objects
    // alone. The copies are appended, so the frame's list has to be empty beforehand.
    for (const auto& schedule : device.WriteStatisticSchedule) {
        auto copy = std::make_unique<TSchedule>();
        copy->Assign(*schedule);
        FSchedules.push_back(std::move(copy));
    }
    ShowSchedules();
}

namespace {

// Without a checked period or schedule button the result is wspAll, which makes writing each
// measurement the fallback.
TDevice::TWriteStatisticPattern CheckedPattern(const TDeviceCommonSettingsFrame& frame) {
    if (frame.WriteEveryXRadioButton->isChecked()) return TDevice::TWriteStatisticPattern::wspEveryX;
    if (frame.WriteByScheduleRadioButton->isChecked()) return TDevice::TWriteStatisticPattern::wspBySchedule;
    return TDevice::TWriteStatisticPattern::wspAll;
}

// A stable sort keeps schedules that compare equal in the order in which they were entered.
void SortSchedules(TScheduleList& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return CompareSchedules(a.get(), b.get()) < 0;
    });
}

}  // namespace

void TDeviceCommonSettingsFrame::SetSettings(TDevice& device) {
    device.Name = StdStr(NameEdit->text());
    device.TechNumber = StdStr(TechNumberEdit->text());
    device.PollPeriod = EditPeriod(*PollPeriodTimeEdit);
    device.Autostart = AutostartCheckBox->isChecked();
    device.WriteStatistic = WriteStatisticCheckBox->isChecked();
    device.WriteStatisticPattern = CheckedPattern(*this);
    device.WriteStatisticPeriod = EditPeriod(*WritePeriodTimeEdit);
    // The schedules move into the device, so the frame can hand them over just once. Clearing the
    // list afterwards gives the moved-from vector a defined, empty state for ShowSchedules.
    device.WriteStatisticSchedule = std::move(FSchedules);
    FSchedules.clear();
    SortSchedules(device.WriteStatisticSchedule);
    ShowSchedules();
}

// Writes to each device just the part it supports and leaves names and technological numbers
// alone. The frame keeps its schedules, because several devices may need them.
void TDeviceCommonSettingsFrame::SetSettings(const std::vector<TDevice*>& devices) {
    for (TDevice* device : devices) {
        if (device->Pollable()) {
            device->PollPeriod = EditPeriod(*PollPeriodTimeEdit);
            device->Autostart = AutostartCheckBox->isChecked();
        }
        if (device->Statisticable()) {
            device->WriteStatistic = WriteStatisticCheckBox->isChecked();
            device->WriteStatisticPattern = CheckedPattern(*this);
            device->WriteStatisticPeriod = EditPeriod(*WritePeriodTimeEdit);
            device->WriteStatisticSchedule.clear();
            for (const auto& schedule : FSchedules) {
                // The schedules are held by unique_ptr, so each device needs its own copies;
                // sharing or moving them would serve one device at most.
                auto copy = std::make_unique<TSchedule>();
                copy->Assign(*schedule);
                device->WriteStatisticSchedule.push_back(std::move(copy));
            }
        }
    }
}

// Recomputes visibility and enabled states from the current values instead of reacting to single
// clicks, so no control needs its own handler for this.
void TDeviceCommonSettingsFrame::OnIdle(bool& done) {
    // isHidden tells whether the edit itself was hidden, whereas isVisible would also be false
    // while the window is not shown yet.
    TechNumberWarningLabel->setVisible(!TechNumberEdit->isHidden() &&
                                       TechNumberInUse(StdStr(TechNumberEdit->text()), FExcludedTechNumber));
    const bool write = WriteStatisticCheckBox->isChecked();
    WriteEvery1RadioButton->setEnabled(write);
    WriteEveryXRadioButton->setEnabled(write && !FWriteEveryXDisabled);
    // Needs three things: statistics are written, the periodic pattern is chosen and the terminal
    // permits it. With writing off, the edit is grey but keeps its value.
    WritePeriodTimeEdit->setEnabled(write && WriteEveryXRadioButton->isChecked() && !FWriteEveryXDisabled);
    WriteByScheduleRadioButton->setEnabled(write && !FWriteByScheduleDisabled);
    WriteScheduleButton->setEnabled(write && WriteByScheduleRadioButton->isChecked());
    done = true;
}

bool TDeviceCommonSettingsFrame::ValidateSettings() const {
    // A hidden number edit means a group is being edited; its number is not written back, so it
    // must not hold up OK.
    if (TechNumberEdit->isHidden()) return true;
    return TechNumberAcceptable(StdStr(TechNumberEdit->text()), FExcludedTechNumber);
}

// --- common settings dialog ----------------------------------------------------------------------

namespace {

class TDeviceCommonSettingsForm : public TSettingsDialog {
public:
    // The device is used for the USB number check on OK; a null pointer stands for a group and
    // skips that check.
    explicit TDeviceCommonSettingsForm(TDevice* device)
        : TSettingsDialog("DeviceCommonSettingsForm", "TDeviceCommonSettingsForm"), FDevice(device) {
        Frame = new TDeviceCommonSettingsFrame(this);
        Content->addWidget(Frame);
        resize(360, 400);
        setMinimumSize(360, 380);
        connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    }

    // Runs the earlier idle handler first and then its own work. The saved handler is stored after
    // the swap is made but before the dialog runs, so the lambda finds it in place. The swap puts
    // it back on return.
    bool Execute(const std::string& caption) {
        TIdleSwap swap([this](bool& done) {
            if (FOnIdle) FOnIdle(done);
            OKButton->setEnabled(Frame->ValidateSettings());
            bool frameDone = true;
            Frame->OnIdle(frameDone);
            // Idle work counts as finished only when both the earlier handler and the frame say
            // so.
            done = done && frameDone;
        });
        FOnIdle = swap.Saved();
        return Run(caption);
    }

    TDeviceCommonSettingsFrame* Frame;

private:
    void OKButtonClick() {
        if (FDevice) {
            const auto* usb = dynamic_cast<const TCommunicationTerminalVarnoUSB*>(FDevice->CommunicationTerminal.get());
            // Asks for confirmation when the typed number differs from the one in the USB
            // terminal. The default answer is No, and anything but Yes returns to the open dialog
            // with the input kept.
            if (usb && usb->TechNumber != StdStr(Frame->TechNumberEdit->text()) &&
                MessageDlg(RSTechNumbersDiscrepancyWarning, TMsgDlgType::Warning, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
                return;
        }
        accept();
    }

    TDevice* FDevice;
    TApplication::TIdleEvent FOnIdle;
};

}  // namespace

// Returns true after OK, with the values already in the device. The order matters: restrictions
// first, then loading, then the optional change of the exempt number.
bool ShowDeviceCommonSettings(TDevice& device, bool keepOwnTechNumber) {
    TDeviceCommonSettingsForm form(&device);
    form.Frame->ApplyRestrictions(device);
    form.Frame->GetSettings(device);
    // Drops the exemption set by ApplyRestrictions, so the device's present number is tested like
    // any other number.
    if (!keepOwnTechNumber) form.Frame->FExcludedTechNumber.clear();
    if (!form.Execute(Format(_RSDeviceCommonSettings(), device.Name))) return false;
    form.Frame->SetSettings(device);
    return true;
}

// No device is read: the controls start from the frame's defaults, such as 10 second periods and
// writing switched on. OK applies what is shown to the whole group, within what each device
// supports.
bool ShowDevicesCommonSettings(const std::vector<TDevice*>& devices) {
    TDeviceCommonSettingsForm form(nullptr);
    form.Frame->ApplyRestrictions();
    if (!form.Execute(_RSDevicesCommonSettings())) return false;
    form.Frame->SetSettings(devices);
    return true;
}

// --- data export dialog --------------------------------------------------------------------------

namespace {

class TDeviceDataExportSettingsForm : public TSettingsDialog {
public:
    TDeviceDataExportSettingsForm() : TSettingsDialog("DeviceDataExportSettingsForm", "TDeviceDataExportSettingsForm") {
        MQTTCheckBox = Named(new QCheckBox(QString::fromUtf8("Отправлять данные на MQTT-брокер"), this), "MQTTCheckBox");
        MQTTQoSLabel = Named(new QLabel(QString::fromUtf8("QoS посылаемых сообщений"), this), "MQTTQoSLabel");
        MQTTQoSSpinBox = Named(new QSpinBox(this), "MQTTQoSSpinBox");
        // The range covers the three MQTT delivery levels, 0 to 2; a stored value outside it is
        // clamped when it is loaded.
        MQTTQoSSpinBox->setRange(0, 2);
        MQTTDataExportNotAllowedHintLabel = Named(
            new QLabel(QString::fromUtf8("Получение и экспорт данных на один и тот же MQTT-брокер невозможны!"), this),
            "MQTTDataExportNotAllowedHintLabel");
        MQTTDataExportNotAllowedHintLabel->setStyleSheet("color: #FF0000");
        MQTTDataExportNotAllowedHintLabel->setAlignment(Qt::AlignCenter);
        MQTTDataExportNotAllowedHintLabel->setWordWrap(true);
        Content->addWidget(MQTTCheckBox);
        auto* qos = new QHBoxLayout;
        qos->addWidget(MQTTQoSLabel);
        qos->addWidget(MQTTQoSSpinBox);
        Content->addLayout(qos);
        Content->addWidget(MQTTDataExportNotAllowedHintLabel);
        Content->addStretch();
        resize(360, 220);
        setMinimumSize(360, 220);
        connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    }

    bool Execute(const std::string& caption) {
        // This dialog's idle work does not chain: the saved handler only comes back afterwards.
        TIdleSwap swap([this](bool& done) {
            // The QoS controls follow a box that is both enabled and checked, so they stay grey
            // for a device that may not export.
            const bool on = MQTTCheckBox->isEnabled() && MQTTCheckBox->isChecked();
            MQTTQoSLabel->setEnabled(on);
            MQTTQoSSpinBox->setEnabled(on);
            done = true;
        });
        return Run(caption);
    }

    QCheckBox* MQTTCheckBox;
    QLabel* MQTTQoSLabel;
    QSpinBox* MQTTQoSSpinBox;
    QLabel* MQTTDataExportNotAllowedHintLabel;
};

}  // namespace

bool ShowDeviceDataExportSettings(TDevice& device) {
    TDeviceDataExportSettingsForm form;
    form.MQTTCheckBox->setChecked(device.DataExportMQTT);
    form.MQTTQoSSpinBox->setValue(device.DataExportMQTTQoS);
    // Unchecking the disabled box also matters for the result: OK then stores the export as off,
    // even if it was on before.
    if (!device.MQTTDataExportAllowed()) {
        form.MQTTCheckBox->setEnabled(false);
        form.MQTTCheckBox->setChecked(false);
    }
    // Has to follow the block above, because the hint is shown exactly when the box was disabled
    // there.
    form.MQTTDataExportNotAllowedHintLabel->setVisible(!form.MQTTCheckBox->isEnabled());
    if (!form.Execute(_RSDeviceDataExportSettings())) return false;
    device.DataExportMQTT = form.MQTTCheckBox->isChecked();
    device.DataExportMQTTQoS = form.MQTTQoSSpinBox->value();
    return true;
}

// For a group the hint warns that at least one device may not export, but the box stays usable for
// the others. The controls start from their defaults, not from the devices' values.
bool ShowDevicesDataExportSettings(const std::vector<TDevice*>& devices) {
    TDeviceDataExportSettingsForm form;
    form.MQTTDataExportNotAllowedHintLabel->setVisible(
        std::any_of(devices.begin(), devices.end(), [](const TDevice* d) { return !d->MQTTDataExportAllowed(); }));
    if (!form.Execute(_RSDevicesDataExportSettings())) return false;
    for (TDevice* device : devices) {
        // A device that may not export keeps its former settings here, unlike in the single
        // dialog, where OK stores the export as off.
        if (!device->MQTTDataExportAllowed()) continue;
        device->DataExportMQTT = form.MQTTCheckBox->isChecked();
        device->DataExportMQTTQoS = form.MQTTQoSSpinBox->value();
    }
    return true;
}

}  // namespace varno
