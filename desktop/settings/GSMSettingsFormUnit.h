// The GSM modem settings dialog: port, speed, message format, the SMS recipients lists, the
// modem test (registration and signal) and a test SMS, both with the settings as they stand.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"

// Only pointers and references to these types appear below, so forward declarations are enough; a
// unit that calls into the widgets has to include their Qt headers itself.
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;

namespace varno {

class TGSMClient;
class TRecipientsListsPage;

// The Russian text is the built-in one; English is registered separately, keyed by the address of
// each string's function.
RESOURCESTRING(_RSGSMSettingsCaption, "Настройки СМС-оповещений");
RESOURCESTRING(_RSdBm, "дБм");
RESOURCESTRING(_RSExchangeLogCaption, "Журнал обмена данными");
RESOURCESTRING(_RSGSMTestCaption, "Проверка");
RESOURCESTRING(_RSGSMTestPrompt,
               "Отправить проверочное сообщение на номер (в международном формате, +7 для российских номеров)");
// Cyrillic is not in the GSM 7-bit default alphabet, so this text needs UCS2 at two octets a
// character: its 37 characters take 74 of the 140 octets one SMS holds.
RESOURCESTRING(_RSTestMessageText, "Проверочное сообщение от Varno Scopia");
RESOURCESTRING(_RSGSMTestProgress, "Отправка проверочного сообщения...");
RESOURCESTRING(_RSTestMessageSent, "Проверочное сообщение отправлено");

void RegisterGSMSettingsFormStrings();

// No client is kept as a member: one is handed in for each transfer, and between transfers the
// entered values live in the widgets.
class TGSMSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TGSMSettingsForm(QWidget* parent);

    // The names are from the dialog's side: GetSettings reads a const client into the dialog, and
    // SetSettings, const on the dialog, writes to the client.
    void GetSettings(const TGSMClient& client);
    void SetSettings(TGSMClient& client) const;
    bool ValidateSettings() const;
    void COMPortEditChangeTracking();
    void FindCOMPortsLinuxSpeedButtonClick();
    void TestGSMButtonClick();
    void TestSMSButtonClick();

    // The serial port names (without "/dev/") the chooser offers; the system's by default.
    std::function<std::vector<std::string>()> FindPorts;

    QTabWidget* TabControl = nullptr;
    QLabel* COMPortLabel = nullptr;
    QLineEdit* COMPortEdit = nullptr;
    QToolButton* FindCOMPortsLinuxSpeedButton = nullptr;
    QLabel* COMSpeedLabel = nullptr;
    QComboBox* COMSpeedComboBox = nullptr;
    QLabel* PDUEncodingLabel = nullptr;
    QRadioButton* PDUEncodingUCS2RadioButton = nullptr;
    QRadioButton* PDUEncodingGSM7RadioButton = nullptr;
    QLabel* RegistrationStatusCaptionLabel = nullptr;
    QLabel* RegistrationStatusValueLabel = nullptr;
    QLabel* SignalLevelLabel = nullptr;
    QProgressBar* SignalLevelProgressBar = nullptr;
    QLabel* SignalQualityLabel = nullptr;
    QPushButton* TestGSMButton = nullptr;
    QPushButton* TestSMSButton = nullptr;
    TRecipientsListsPage* RecipientsPage = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void UpdateButtons();
};

bool ShowGSMSettings(TGSMClient& client);

}  // namespace varno
