/*
 * Shows the instrument's Wi-Fi record in a modal dialog and writes the edits back only when OK was
 * pressed. Data goes from the record through a TWiFiConfigurationView into the widgets, and back
 * the same way into a copy that then replaces the caller's record. Text edits recolour their field
 * and recompute whether OK may be pressed. The two period edits correct themselves after a change
 * under a shared FAdjusting flag, and the record period has to be settled first because the send
 * period is computed from it.
 */
#include "desktop/settings/VarnoPassiveJSONWiFiConfigurationFormUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "drivers/wireless/WiFiConfigurationUnit.h"
#include "settings/ValueMarksUnit.h"
#include "settings/WiFiConfigurationRulesUnit.h"
#include "desktop/kit/DialogsUnit.h"

namespace varno {

namespace {

// Prefix of the translation keys: each key registered below is this name, then a widget's object
// name, then Text or Hint. Renaming a widget or changing this string without the keys leaves that
// widget untranslated.
const char* const CClassName = "TVarnoPassiveJSONWiFiConfigurationForm";

// Seconds since midnight, the unit in which the view and the adjusting functions count periods:
// 01:02:03 gives 3600 + 120 + 3 = 3723.
int Seconds(const QTime& time) { return time.hour() * 3600 + time.minute() * 60 + time.second(); }
// The clamp comes before addSecs because QTime wraps at midnight: 86400 seconds would otherwise
// turn into 00:00:00. A negative value becomes 00:00:00.
QTime TimeOf(int seconds) { return QTime(0, 0).addSecs(std::clamp(seconds, 0, CWiFiMaximalPeriod)); }

// The maximum passes through TimeOf too, so it cannot exceed CWiFiMaximalPeriod. Once the range is
// set, QTimeEdit pulls a later time back into it, whether it was typed or set by code. The parent
// owns the edit.
QTimeEdit* NewPeriodEdit(QWidget* parent, const char* name, int maximum) {
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    edit->setTimeRange(QTime(0, 0), TimeOf(maximum));
    return edit;
}

// The edits' length limit counts characters, while the record takes bytes, so the real conversion
// is tried and its output thrown away. Text within the edit's limit can therefore still be refused
// here.
bool TextFits(const QLineEdit* edit) {
    std::string bytes;
    return WiFiTextToRecord(StdStr(edit->text()), bytes);
}

}  // namespace

// The once flag lets the constructor call this for each new dialog and lets others call it
// earlier; the tables are added a single time, and a concurrent caller waits until they are
// complete.
void RegisterVarnoPassiveJSONWiFiConfigurationFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterWiFiConfigurationRulesStrings();
        RegisterEnglishUIStrings({
            {"TVarnoPassiveJSONWiFiConfigurationFormVarnoPassiveJSONWiFiConfigurationFormCaption", "Wi-Fi configuration"},
            {"TVarnoPassiveJSONWiFiConfigurationFormAccessPointLabelText", "Access point"},
            {"TVarnoPassiveJSONWiFiConfigurationFormAccessPointEditHint",
             "The name of the Wi-Fi access point to which the device will connect"},
            {"TVarnoPassiveJSONWiFiConfigurationFormPasswordLabelText", "Password"},
            {"TVarnoPassiveJSONWiFiConfigurationFormPasswordEditHint", "Password to connect to the access point"},
            {"TVarnoPassiveJSONWiFiConfigurationFormShowPasswordButtonHint", "Show the password"},
            {"TVarnoPassiveJSONWiFiConfigurationFormServerLabelText", "Server IP-address"},
            {"TVarnoPassiveJSONWiFiConfigurationFormServerEditHint",
             "IP-address of the computer with Varno Scopia to which the device will send data"},
            {"TVarnoPassiveJSONWiFiConfigurationFormPortLabelText", "Server port"},
            {"TVarnoPassiveJSONWiFiConfigurationFormStatisticPeriodLabelText", "Data record period"},
            {"TVarnoPassiveJSONWiFiConfigurationFormStatisticPeriodTimeEditHint",
             "How often the device will record measurement data"},
            {"TVarnoPassiveJSONWiFiConfigurationFormSendPeriodLabelText", "Data send period"},
            {"TVarnoPassiveJSONWiFiConfigurationFormSendPeriodTimeEditHint",
             "How often the device will send recorded measurement data"},
            {"TVarnoPassiveJSONWiFiConfigurationFormWiFiActiveCheckBoxText", "Active"},
            {"TVarnoPassiveJSONWiFiConfigurationFormCancelButtonText", "Cancel"},
        });
    });
}

// Initial values and ranges are set before the signals are connected, so building the form runs
// none of the change handlers. The object names double as translation keys and have to be in place
// before TranslateWidgets.
TVarnoPassiveJSONWiFiConfigurationForm::TVarnoPassiveJSONWiFiConfigurationForm(QWidget* owner) : TOKCancelDialog(owner) {
    RegisterVarnoPassiveJSONWiFiConfigurationFormStrings();
    setObjectName("VarnoPassiveJSONWiFiConfigurationForm");
    setWindowTitle(QString::fromUtf8("Конфигурация Wi-Fi"));
    setWindowFlags(windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(300, 380);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    AccessPointEdit = new QLineEdit(this);
    AccessPointEdit->setObjectName("AccessPointEdit");
    AccessPointEdit->setMaxLength(int(CWiFiConfigurationTextLength));
    AccessPointEdit->setToolTip(QString::fromUtf8("Название точки доступа Wi-Fi, к которой будет подключаться прибор"));
    form->addRow(NewLabel(this, "AccessPointLabel", "Точка доступа"), AccessPointEdit);

    // The password is masked like every secret of the program; the button shows it on demand.
    auto* passwordRow = new QHBoxLayout;
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setMaxLength(int(CWiFiConfigurationTextLength));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setToolTip(QString::fromUtf8("Пароль для подключения к точке доступа"));
    ShowPasswordButton = new QToolButton(this);
    ShowPasswordButton->setObjectName("ShowPasswordButton");
    ShowPasswordButton->setCheckable(true);
    ShowPasswordButton->setText(QStringLiteral("abc"));
    ShowPasswordButton->setToolTip(QStr(_RSShowPassword()));
    passwordRow->addWidget(PasswordEdit, 1);
    passwordRow->addWidget(ShowPasswordButton);
    form->addRow(NewLabel(this, "PasswordLabel", "Пароль"), passwordRow);

    ServerEdit = new QLineEdit(this);
    ServerEdit->setObjectName("ServerEdit");
    ServerEdit->setMaxLength(16);
    // Filters single keystrokes only: a text such as "1..2" can still be typed. Whether the whole
    // is an address is decided by ParseServerIP on each change.
    ServerEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), ServerEdit));
    ServerEdit->setToolTip(QString::fromUtf8(
        "IP-адрес компьютера с запущенной Varno Scopia, на который прибор будет передавать данные"));
    form->addRow(NewLabel(this, "ServerLabel", "IP-адрес сервера"), ServerEdit);

    PortSpinBox = new QSpinBox(this);
    PortSpinBox->setObjectName("PortSpinBox");
    PortSpinBox->setRange(1, 65535);
    PortSpinBox->setValue(16445);
    // The port is for display: GetSettings replaces the initial value with the record's, and
    // SetSettings does not read this box.
    PortSpinBox->setEnabled(false);
    form->addRow(NewLabel(this, "PortLabel", "Порт сервера"), PortSpinBox);

    StatisticPeriodTimeEdit = NewPeriodEdit(this, "StatisticPeriodTimeEdit", CWiFiMaximalStatisticPeriod);
    StatisticPeriodTimeEdit->setToolTip(QString::fromUtf8(
        "Периодичность, с которой прибор будет фиксировать данные измерений перед их отправкой"));
    form->addRow(NewLabel(this, "StatisticPeriodLabel", "Период фиксации данных"), StatisticPeriodTimeEdit);
    SendPeriodTimeEdit = NewPeriodEdit(this, "SendPeriodTimeEdit", CWiFiMaximalPeriod);
    SendPeriodTimeEdit->setToolTip(QString::fromUtf8(
        "Периодичность, с которой прибор будет осуществлять отправку зафиксированных ранее данных\n"
        "Должна быть кратна периоду фиксации данных"));
    form->addRow(NewLabel(this, "SendPeriodLabel", "Период отправки данных"), SendPeriodTimeEdit);

    WiFiActiveCheckBox = new QCheckBox(QString::fromUtf8("Передача включена"), this);
    WiFiActiveCheckBox->setObjectName("WiFiActiveCheckBox");
    layout->addWidget(WiFiActiveCheckBox);
    layout->addStretch(1);

    AddOKCancelButtons(*layout);

    // Only the echo mode changes, so switching the mask does not touch the text and sends no
    // textChanged.
    connect(ShowPasswordButton, &QToolButton::toggled, this, [this](bool shown) {
        PasswordEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(AccessPointEdit, &QLineEdit::textChanged, this, [this] { TextEditChangeTracking(AccessPointEdit); });
    connect(PasswordEdit, &QLineEdit::textChanged, this, [this] { TextEditChangeTracking(PasswordEdit); });
    connect(ServerEdit, &QLineEdit::textChanged, this, [this] { ServerEditChangeTracking(); });
    connect(StatisticPeriodTimeEdit, &QTimeEdit::timeChanged, this, [this] { StatisticPeriodTimeEditChange(); });
    connect(SendPeriodTimeEdit, &QTimeEdit::timeChanged, this, [this] { SendPeriodTimeEditChange(); });
    TranslateWidgets(*this, CClassName);
    // The empty field has sent no textChanged yet, so its colour and the OK button are set by hand
    // once.
    ServerEditChangeTracking();
}

// Carries the record into the widgets. The record period has to be filled and corrected before the
// send period, which is calculated from the time that edit then shows.
void TVarnoPassiveJSONWiFiConfigurationForm::GetSettings(const TVarnoPassiveJSONWiFiConfiguration& configuration) {
    const TWiFiConfigurationView view = WiFiConfigurationToView(configuration);
    AccessPointEdit->setText(QStr(view.AccessPoint));
    PasswordEdit->setText(QStr(view.Password));
    ServerEdit->setText(QStr(view.Server));
    PortSpinBox->setValue(view.Port);
    StatisticPeriodTimeEdit->setTime(TimeOf(view.StatisticPeriod));
    // Called explicitly because setTime sends no signal when the time stays the same. A record
    // with period 0 equals the edit's initial 00:00:00 and would otherwise pass without
    // correction.
    StatisticPeriodTimeEditChange();
    // The record stores the send period as a multiple, which is applied to the record period shown
    // after correction. With a multiplier of 3 and 00:10:00 shown, 3 * 600 = 1800 seconds gives
    // 00:30:00. TimeOf cuts a product that is too long.
    SendPeriodTimeEdit->setTime(TimeOf(int(configuration.SendMultiplier) * Seconds(StatisticPeriodTimeEdit->time())));
    SendPeriodTimeEditChange();
    WiFiActiveCheckBox->setChecked(view.WiFiActive);
    UpdateOKButton();
}

// Collects the widgets into a view and leaves all conversion to WiFiConfigurationFromView, which
// also receives the periods as plain seconds. The form itself is not changed, so this may run
// again after an error.
void TVarnoPassiveJSONWiFiConfigurationForm::SetSettings(TVarnoPassiveJSONWiFiConfiguration& configuration) const {
    TWiFiConfigurationView view;
    view.AccessPoint = StdStr(AccessPointEdit->text());
    view.Password = StdStr(PasswordEdit->text());
    view.Server = StdStr(ServerEdit->text());
    view.StatisticPeriod = Seconds(StatisticPeriodTimeEdit->time());
    view.SendPeriod = Seconds(SendPeriodTimeEdit->time());
    view.WiFiActive = WiFiActiveCheckBox->isChecked();
    WiFiConfigurationFromView(view, configuration);
}

// All three texts must convert, and the parsed address is discarded because only success counts
// here. The periods are not tested, since their handlers correct them as they change.
void TVarnoPassiveJSONWiFiConfigurationForm::UpdateOKButton() {
    std::array<uint8_t, 4> address{};
    OKButton->setEnabled(ParseServerIP(StdStr(ServerEdit->text()), address) && TextFits(AccessPointEdit) &&
                         TextFits(PasswordEdit));
}

// The colour and the OK button rest on the same ParseServerIP test, so a field marked as wrong and
// an enabled OK cannot occur together.
void TVarnoPassiveJSONWiFiConfigurationForm::ServerEditChangeTracking() {
    std::array<uint8_t, 4> address{};
    SetTextColor(ServerEdit, ValueMarkColor(ParseServerIP(StdStr(ServerEdit->text()), address)));
    UpdateOKButton();
}

void TVarnoPassiveJSONWiFiConfigurationForm::TextEditChangeTracking(QLineEdit* edit) {
    SetTextColor(edit, ValueMarkColor(TextFits(edit)));
    UpdateOKButton();
}

// setTime below sends timeChanged and re-enters this method; the flag makes that inner call return
// at once. The correction is written only when it differs, which keeps the cursor and selection
// undisturbed for a time that is already acceptable.
void TVarnoPassiveJSONWiFiConfigurationForm::StatisticPeriodTimeEditChange() {
    if (FAdjusting) return;
    FAdjusting = true;
    const int seconds = Seconds(StatisticPeriodTimeEdit->time());
    const int adjusted = AdjustStatisticPeriod(seconds);
    if (adjusted != seconds) StatisticPeriodTimeEdit->setTime(TimeOf(adjusted));
    FAdjusting = false;
    // A new record period can make the present send period unsuitable, so that one is corrected
    // too. The flag must be down by now, or the call would return without doing anything.
    SendPeriodTimeEditChange();
}

// Corrects the send period against the record period currently shown, so it has to run after that
// edit has settled. It does not change the record period in return.
void TVarnoPassiveJSONWiFiConfigurationForm::SendPeriodTimeEditChange() {
    if (FAdjusting) return;
    FAdjusting = true;
    const int send = Seconds(SendPeriodTimeEdit->time());
    const int adjusted = AdjustSendPeriod(send, Seconds(StatisticPeriodTimeEdit->time()));
    if (adjusted != send) SendPeriodTimeEdit->setTime(TimeOf(adjusted));
    FAdjusting = false;
}

// Returns false on Cancel with the record untouched. An error raised while reading the form leaves
// through the caller, again before the record is assigned.
bool ShowWiFiConfigurationForm(TVarnoPassiveJSONWiFiConfiguration& configuration) {
    TVarnoPassiveJSONWiFiConfigurationForm form(DialogOwner());
    form.GetSettings(configuration);
    if (!ExecuteCentred(form)) return false;
    // Into a copy first: a refused address leaves the caller's record as it was.
    TVarnoPassiveJSONWiFiConfiguration edited = configuration;
    form.SetSettings(edited);
    configuration = std::move(edited);
    return true;
}

}  // namespace varno
