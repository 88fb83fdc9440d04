// The login dialog: a user of the list and the password; on OK exactly that user is logged in.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "model/UsersUnit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varno {

class TLoginForm : public QDialog {
    Q_OBJECT
public:
    explicit TLoginForm(QWidget* parent);

    QComboBox* LoginComboBox;
    QLineEdit* PasswordEdit;
    QLabel* ExceptionLabel;
    QPushButton* OKButton;
    QPushButton* CancelButton;

    void OKButtonClick();
    void FormIdle();

    TUsers* Users = nullptr;
};

// While it lives the application's idle handler is the dialog's: the kept handler first, then
// Step; a failure in either goes to the application's exception handler.
class TDialogIdleHandler {
public:
    TDialogIdleHandler(QWidget* dialog, std::function<void()> step);
    ~TDialogIdleHandler();
    TDialogIdleHandler(const TDialogIdleHandler&) = delete;
    TDialogIdleHandler& operator=(const TDialogIdleHandler&) = delete;

private:
    std::function<void(bool&)> FOnIdle;
};

void RegisterLoginFormStrings();
// Runs the login dialog on Users with Name selected; a successful login leaves exactly the
// chosen user logged in, Cancel leaves the list as it was.
void ShowLogin(TUsers& users, const std::string& name);

}  // namespace varno
