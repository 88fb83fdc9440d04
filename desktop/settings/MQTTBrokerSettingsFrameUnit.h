// The frame in which the user enters a connection to an MQTT broker and tests it, and the log
// window the test writes to. The frame holds no settings of its own: the owner moves the five
// values in and out.
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <string>

#include "core/LanguageManagerUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace varno {

RESOURCESTRING(_RSMQTTBrokerConnectionLog, "Журнал соединения с MQTT-брокером");

void RegisterMQTTBrokerSettingsStrings();

// A read-only text window lines are appended to.
class TMemoForm : public QDialog {
    Q_OBJECT
public:
    TMemoForm(QWidget* owner, const std::string& caption);
    void AddLine(const std::string& line);
    std::string Text() const;

    QPlainTextEdit* Memo = nullptr;
    QPushButton* CloseButton = nullptr;
};

class TMQTTBrokerSettingsFrame : public QWidget {
    Q_OBJECT
public:
    explicit TMQTTBrokerSettingsFrame(QWidget* owner);

    void GetSettings(const std::string& host, uint16_t port, bool useSSL, const std::string& username,
                     const std::string& password);
    void SetSettings(std::string& host, uint16_t& port, bool& useSSL, std::string& username,
                     std::string& password) const;
    // Every combination is accepted.
    void OnIdle(QObject* sender, bool& done);
    // Tests a private connection with the values shown, logging each step until the log closes.
    void ConnectToBrokerButtonClick();

    QLabel* HostLabel = nullptr;
    QLineEdit* HostEdit = nullptr;
    QLabel* PortLabel = nullptr;
    QSpinBox* PortSpinBox = nullptr;
    QCheckBox* UseSSLCheckBox = nullptr;
    QLabel* UsernameLabel = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* ConnectToBrokerButton = nullptr;
};

}  // namespace varno
