// The SMTP settings dialog: server, port, connection security, sender and credentials, the
// e-mail recipients lists, and a test e-mail sent with the settings as they stand.
#pragma once

#include <QDialog>

#include "core/LanguageManagerUnit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace varno {

class TSMTPClient;
class TRecipientsListsPage;

RESOURCESTRING(_RSSMTPSettingsCaption, "Настройки оповещений по электронной почте");
RESOURCESTRING(_RSUseTLSNone, "Нет (порт 25)");
RESOURCESTRING(_RSUseTLSImplicit, "SSL/TLS (порт 465)");
RESOURCESTRING(_RSUseTLSExplicit, "STARTTLS (порт 587)");
RESOURCESTRING(_RSSMTPTestCaption, "Проверка");
RESOURCESTRING(_RSSMTPTestPrompt, "Отправить проверочное письмо на адрес");
RESOURCESTRING(_RSSMTPTestSubject, "Проверочное письмо от Varno Scopia");
RESOURCESTRING(_RSSMTPTestBody,
               "Если вы получили это письмо, значит настройки исходящей почты в программе указаны верно.");
RESOURCESTRING(_RSSMTPTestProgress, "Отправка проверочного письма...");
RESOURCESTRING(_RSSMTPTestDone, "Проверочное письмо отправлено");

void RegisterSMTPSettingsFormStrings();

// A line edit whose text is masked, with a button that shows it.
QWidget* CreatePasswordEdit(QWidget* parent, const char* name, QLineEdit*& edit);

class TSMTPSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSMTPSettingsForm(QWidget* parent);

    // Dialog from client and client from dialog, each under the client's lock.
    void GetSettings(const TSMTPClient& client);
    void SetSettings(TSMTPClient& client) const;
    void UseTLSComboBoxChange();
    void TestButtonClick();

    QTabWidget* TabControl = nullptr;
    QLabel* ServerLabel = nullptr;
    QLineEdit* ServerEdit = nullptr;
    QLabel* PortLabel = nullptr;
    QSpinBox* PortSpinBox = nullptr;
    QLabel* UseTLSLabel = nullptr;
    QComboBox* UseTLSComboBox = nullptr;
    QLabel* EmailLabel = nullptr;
    QLineEdit* EmailEdit = nullptr;
    QCheckBox* AuthenticationCheckBox = nullptr;
    QLabel* UsernameLabel = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* TestButton = nullptr;
    TRecipientsListsPage* RecipientsPage = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void UpdateControls();
    // A stored value without an entry of its own (TLS required), kept until the user picks one.
    int FUnlistedUseTLS = -1;
    // What the test's temporary client keeps of the global client beyond the dialog.
    std::string FCAFile;
};

bool ShowSMTPSettings(TSMTPClient& client);

}  // namespace varno
