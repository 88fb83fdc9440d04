/*
 * Lets the user choose the serial port, speed, message format and recipients for SMS
 * notifications, and try them before accepting. GetSettings copies a client into the controls and
 * SetSettings copies them back, each holding the client's lock. Both tests fill a temporary client
 * through SetSettings, so they use what is on screen and leave the real client alone. Changes of
 * port or speed end in UpdateButtons, which allows OK and the tests only for an existing port file
 * and a selected speed.
 */
#include "desktop/settings/GSMSettingsFormUnit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <climits>
#include <memory>
#include <mutex>

#include "core/StringsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "desktop/settings/SettingsTestUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "settings/SerialPortsUnit.h"

namespace varno {

using namespace NotificationForms;

// Safe to call repeatedly: call_once adds the texts a single time, and the constructor calls it
// before reading any caption.
void RegisterGSMSettingsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterGSMClientStrings();
        RegisterSerialPortsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSGSMSettingsCaption, "SMS notifications settings"},
            {&_RSdBm, "dBm"},
            {&_RSExchangeLogCaption, "Data exchange log"},
            {&_RSGSMTestCaption, "Test"},
            {&_RSGSMTestPrompt, "Send test SMS to number (international format)"},
            {&_RSTestMessageText, "Varno Scopia test message"},
            {&_RSGSMTestProgress, "Sending test SMS..."},
            {&_RSTestMessageSent, "Test SMS sent"},
        });
        // These keys consist of the form name, the object name of the widget and Text or Hint,
        // while the strings above are found by the address of the string object.
        RegisterEnglishUIStrings({
            {"TGSMSettingsFormCOMPortLabelText", "Port"},
            {"TGSMSettingsFormFindCOMPortsLinuxSpeedButtonHint", "Select port from the list"},
            {"TGSMSettingsFormCOMSpeedLabelText", "Baud rate"},
            {"TGSMSettingsFormPDUEncodingLabelText", "Message format"},
            {"TGSMSettingsFormPDUEncodingUCS2RadioButtonText", "Information"},
            {"TGSMSettingsFormPDUEncodingUCS2RadioButtonHint",
             "The SMS text will be encoded in UCS2 and contain detailed description of the events.\nThis may "
             "result in increased costs, as each notification may require multiple SMS messages."},
            {"TGSMSettingsFormPDUEncodingGSM7RadioButtonText", "Economy"},
            {"TGSMSettingsFormPDUEncodingGSM7RadioButtonHint",
             "The SMS text will be encoded in GSM7 and contain brief description of the events.\nNotifications "
             "are less likely to require multiple SMS messages."},
            {"TGSMSettingsFormRegistrationStatusCaptionLabelText", "GSM registration status"},
            {"TGSMSettingsFormSignalLevelLabelText", "Signal level"},
            {"TGSMSettingsFormTestGSMButtonText", "Test modem connection"},
            {"TGSMSettingsFormTestGSMButtonHint", "Read signal level"},
            {"TGSMSettingsFormTestSMSButtonText", "Test SMS sending"},
            {"TGSMSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// GetSettings looks a speed up by its decimal text, so the entries must be plain digits without
// separators.
const char* const CSpeeds[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

// A file (not a folder) at the path, links followed.
bool PortFileExists(const QString& path) {
    // An empty path is refused before stat is called. A link whose target is gone makes stat fail
    // and so counts as no file.
    struct stat st {};
    const std::string p = StdStr(path);
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Lower end of the signal bar in dBm; the bar is also set to it when there is no reading to show.
constexpr int CMinimumLevel = -113;

}  // namespace

// The port search is kept in a member so that it can be replaced; the button handler also copes
// with an empty one.
TGSMSettingsForm::TGSMSettingsForm(QWidget* parent) : QDialog(parent), FindPorts([] { return FindSerialPorts(); }) {
    RegisterGSMSettingsFormStrings();
    setObjectName("TGSMSettingsForm");
    auto* layout = new QVBoxLayout(this);
    TabControl = Named(new QTabWidget(this), "TabControl");
    layout->addWidget(TabControl, 1);
    auto* sender = Named(new QWidget(TabControl), "SenderTabItem");
    TabControl->addTab(sender, QStr(_RSSenderPage()));
    auto* form = new QFormLayout(sender);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    COMPortLabel = Named(new QLabel(U("Порт"), sender), "COMPortLabel");
    auto* portRow = new QHBoxLayout;
    COMPortEdit = Named(new QLineEdit(sender), "COMPortEdit");
    FindCOMPortsLinuxSpeedButton = ToolButton(sender, "FindCOMPortsLinuxSpeedButton", "Выбрать порт из списка", "…");
    portRow->addWidget(COMPortEdit, 1);
    portRow->addWidget(FindCOMPortsLinuxSpeedButton);
    form->addRow(COMPortLabel, portRow);
    COMSpeedLabel = Named(new QLabel(U("Скорость связи"), sender), "COMSpeedLabel");
    COMSpeedComboBox = Named(new QComboBox(sender), "COMSpeedComboBox");
    for (const char* speed : CSpeeds) COMSpeedComboBox->addItem(speed);
    // Selects an entry by its text, so this value has to be present in CSpeeds.
    COMSpeedComboBox->setCurrentText("115200");
    form->addRow(COMSpeedLabel, COMSpeedComboBox);
    PDUEncodingLabel = Named(new QLabel(U("Формат сообщений"), sender), "PDUEncodingLabel");
    PDUEncodingUCS2RadioButton = Named(new QRadioButton(U("Информативный"), sender), "PDUEncodingUCS2RadioButton");
    PDUEncodingUCS2RadioButton->setToolTip(
        U("Текст СМС будет написан кириллицей и содержать как можно более подробное описание событий.\nВозможен "
          "повышенный расход средств, так как каждое оповещение может потребовать отправки нескольких СМС."));
    PDUEncodingGSM7RadioButton = Named(new QRadioButton(U("Экономный"), sender), "PDUEncodingGSM7RadioButton");
    PDUEncodingGSM7RadioButton->setToolTip(
        U("Текст СМС будет написан транслитом и содержать как можно более сжатое описание событий.\nОповещения с "
          "меньшей вероятностью потребуют отправку нескольких СМС."));
    // The two radio buttons have the same parent, so Qt keeps them exclusive and checking one
    // clears the other.
    PDUEncodingUCS2RadioButton->setChecked(true);
    form->addRow(PDUEncodingLabel);
    form->addRow(PDUEncodingUCS2RadioButton);
    form->addRow(PDUEncodingGSM7RadioButton);
    RegistrationStatusCaptionLabel = Named(new QLabel(U("Состояние"), sender), "RegistrationStatusCaptionLabel");
    RegistrationStatusValueLabel = Named(new QLabel(sender), "RegistrationStatusValueLabel");
    form->addRow(RegistrationStatusCaptionLabel, RegistrationStatusValueLabel);
    SignalLevelLabel = Named(new QLabel(U("Уровень сигнала"), sender), "SignalLevelLabel");
    SignalLevelProgressBar = Named(new QProgressBar(sender), "SignalLevelProgressBar");
    // The bar works directly in dBm, from -113 to -53, so a level needs no conversion before it is
    // shown.
    SignalLevelProgressBar->setRange(CMinimumLevel, -53);
    SignalLevelProgressBar->setValue(CMinimumLevel);
    SignalLevelProgressBar->setTextVisible(false);
    form->addRow(SignalLevelLabel, SignalLevelProgressBar);
    SignalQualityLabel = Named(new QLabel(sender), "SignalQualityLabel");
    form->addRow(SignalQualityLabel);
    TestGSMButton = Named(new QPushButton(U("Проверить связь с модемом"), sender), "TestGSMButton");
    TestGSMButton->setToolTip(U("Вычитать уровень сигнала"));
    TestSMSButton = Named(new QPushButton(U("Проверить отправку СМС"), sender), "TestSMSButton");
    form->addRow(TestGSMButton);
    form->addRow(TestSMSButton);
    // The page is given a function that makes an empty SMS list, which ties it to this type of
    // recipient.
    RecipientsPage = new TRecipientsListsPage(TabControl, [] { return TSMSRecipients::Create(); });
    RecipientsPage->setObjectName("RecipientsTabItem");
    TabControl->addTab(RecipientsPage, QStr(_RSRecipientsPage()));
    AddOKCancel(*this, *layout, OKButton, CancelButton);
    connect(COMPortEdit, &QLineEdit::textChanged, this, [this] { COMPortEditChangeTracking(); });
    connect(COMSpeedComboBox, &QComboBox::currentIndexChanged, this, [this] { UpdateButtons(); });
    connect(FindCOMPortsLinuxSpeedButton, &QToolButton::clicked, this, [this] { FindCOMPortsLinuxSpeedButtonClick(); });
    // The handler itself catches only EGSMException; other errors leave it and reach Guarded.
    connect(TestGSMButton, &QPushButton::clicked, this, [this] { Guarded(this, [&] { TestGSMButtonClick(); }); });
    connect(TestSMSButton, &QPushButton::clicked, this, [this] { TestSMSButtonClick(); });
    setMinimumSize(360, 440);
    resize(360, 440);
    TranslateWidgets(*this, "TGSMSettingsForm");
    setWindowTitle(QStr(_RSGSMSettingsCaption()));
    // The port field is still empty and has sent no signal, so this call is what disables OK and
    // both tests in a new form.
    COMPortEditChangeTracking();
}

// The index is -1 when the client's speed is not among the offered ones; the form then stays
// invalid until the user picks a speed.
bool TGSMSettingsForm::ValidateSettings() const {
    return PortFileExists(COMPortEdit->text()) && COMSpeedComboBox->currentIndex() >= 0;
}

// OK follows the same condition as the tests, so settings without an existing port file cannot be
// accepted with it.
void TGSMSettingsForm::UpdateButtons() {
    const bool valid = ValidateSettings();
    TestGSMButton->setEnabled(valid);
    TestSMSButton->setEnabled(valid);
    OKButton->setEnabled(valid);
}

// The file is looked up again at each edit, so the text turns from red to black as soon as the
// typed path exists.
void TGSMSettingsForm::COMPortEditChangeTracking() {
    QPalette palette = COMPortEdit->palette();
    palette.setColor(QPalette::Text, PortFileExists(COMPortEdit->text()) ? Qt::black : Qt::red);
    COMPortEdit->setPalette(palette);
    UpdateButtons();
}

// The lock covers only the copying from the client; the block ends before the indicators are
// reset, which needs no client data.
void TGSMSettingsForm::GetSettings(const TGSMClient& client) {
    {
        auto lock = client.Lock();
        COMPortEdit->setText(QStr(client.COMport));
        // A speed of 9600 becomes the text 9600 and selects index 3. A speed missing from the
        // list, such as 14400, gives -1 and leaves the box without a selection.
        COMSpeedComboBox->setCurrentIndex(COMSpeedComboBox->findText(QString::number(client.COMSpeed)));
        PDUEncodingUCS2RadioButton->setChecked(client.PDUDataEncoding == TGSMClient::TPDUDataEncoding::pdeUCS2);
        PDUEncodingGSM7RadioButton->setChecked(client.PDUDataEncoding == TGSMClient::TPDUDataEncoding::pdeGSM7);
        RecipientsPage->GetLists(client.SMSRecipientsLists);
    }
    // Results of an earlier test say nothing about the settings just loaded, so they are wiped.
    RegistrationStatusValueLabel->clear();
    SignalQualityLabel->clear();
    SignalLevelProgressBar->setValue(CMinimumLevel);
    // Needed although setText has a handler: Qt sends no textChanged when the new text equals the
    // old one, and the file may have appeared or gone since.
    COMPortEditChangeTracking();
}

void TGSMSettingsForm::SetSettings(TGSMClient& client) const {
    auto lock = client.Lock();
    client.COMport = StdStr(COMPortEdit->text());
    // Without a selected speed the text is empty and toUInt gives 0. UpdateButtons keeps OK and
    // the tests disabled in that state.
    client.COMSpeed = uint32_t(COMSpeedComboBox->currentText().toUInt());
    // Two separate tests instead of an else: if neither button is checked, the client keeps its
    // encoding.
    if (PDUEncodingUCS2RadioButton->isChecked()) client.PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeUCS2;
    if (PDUEncodingGSM7RadioButton->isChecked()) client.PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeGSM7;
    RecipientsPage->SetLists(client.SMSRecipientsLists);
}

// The search gives bare names, so a found ttyUSB0 is listed and entered as /dev/ttyUSB0. Choosing
// a row changes the text and thereby rechecks the port.
void TGSMSettingsForm::FindCOMPortsLinuxSpeedButtonClick() {
    std::vector<std::vector<std::string>> rows;
    if (FindPorts)
        for (const std::string& name : FindPorts()) rows.push_back({"/dev/" + name});
    int index = -1;
    // The index is checked against both ends before use, so neither the initial -1 nor a number
    // past the last row reaches the vector.
    if (SelectStringGridRow(_RSFoundPorts(), {_RSFoundPorts()}, rows, index) && index >= 0 &&
        size_t(index) < rows.size())
        COMPortEdit->setText(QStr(rows[size_t(index)][0]));
}

void TGSMSettingsForm::TestGSMButtonClick() {
    // A temporary client takes the values on screen, so testing does not save them.
    TGSMClient client;
    SetSettings(client);
    std::vector<std::string> transcript;
    // Cleared before the exchange, so that a failed test cannot leave the readings of an earlier
    // one on screen.
    RegistrationStatusValueLabel->clear();
    SignalQualityLabel->clear();
    SignalLevelProgressBar->setValue(CMinimumLevel);
    try {
        int32_t status = 0, level = 0;
        std::string statusText, quality;
        // Both reads add to one transcript, and the status and level are shown only after both
        // have succeeded.
        client.ReadRegistrationStatus(status, statusText, &transcript);
        client.ReadSignalLevel(level, quality, &transcript);
        RegistrationStatusValueLabel->setText(QStr(statusText));
        // INT32_MIN stands for no level: max raises it to -113, an empty bar, and the label shows
        // the quality text alone. A level of -75 is kept, and the label adds (-75 dBm) after the
        // quality.
        SignalLevelProgressBar->setValue(std::max(level, CMinimumLevel));
        SignalQualityLabel->setText(
            QStr(level == INT32_MIN ? quality : Format("%s (%d %s)", quality, level, _RSdBm())));
    } catch (const EGSMException& e) {
        // The message comes first, then the exchange with the modem up to the failure, one
        // transcript entry per line.
        ShowMessage(e.what());
        ShowMemo(_RSExchangeLogCaption(), JoinStrings(transcript, "\n"), false);
    }
}

// Asks for a number and hands the sending to RunSettingsTest as separate steps. Leaving the prompt
// without confirming ends it before anything is created.
void TGSMSettingsForm::TestSMSButtonClick() {
    std::string number;
    if (!InputQuery(_RSGSMTestCaption(), _RSGSMTestPrompt(), number)) return;
    // The steps are separate functions that each copy the outer pointer. The inner one lets
    // Prepare create the client and Release destroy it while all of them refer to the same slot.
    auto client = std::make_shared<std::unique_ptr<TGSMClient>>();
    auto transcript = std::make_shared<std::vector<std::string>>();
    QPointer<TGSMSettingsForm> self(this);
    TSettingsTest test;
    // The only step that reads the controls. It copies them into the client up front, so Work
    // needs neither the form nor its widgets.
    test.Prepare = [self, client] {
        // If the form is already gone there are no settings to copy, and the exception keeps the
        // client from being created.
        if (!self) throw EAbort("");
        *client = std::make_unique<TGSMClient>();
        self->SetSettings(**client);
    };
    // Uses only the client, the transcript and a copy of the number, so it does not depend on the
    // form still existing.
    test.Work = [client, transcript, number](TProgressForm&) {
        (*client)->SendSMS({number}, {_RSTestMessageText()}, transcript.get());
    };
    // Empties the shared slot, which destroys the client even though the other steps still hold
    // the outer pointer.
    test.Release = [client] { client->reset(); };
    test.DoneMessage = _RSTestMessageSent();
    // The error arrives as an exception_ptr and is thrown again to sort it by type. Modem errors
    // also show the transcript; other standard exceptions show just their message. The
    // EGSMException handler has to stay before the general one.
    test.OnError = [transcript](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const EGSMException& e) {
            ShowMessage(e.what());
            ShowMemo(_RSExchangeLogCaption(), JoinStrings(*transcript, "\n"), false);
        } catch (const std::exception& e) {
            ShowMessage(e.what());
        }
    };
    RunSettingsTest(this, _RSGSMTestCaption(), _RSGSMTestProgress(), -1, std::move(test));
}

bool ShowGSMSettings(TGSMClient& client) { return RunSettingsForm<TGSMSettingsForm>(client); }

}  // namespace varno
