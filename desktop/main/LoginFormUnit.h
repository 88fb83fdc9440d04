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

void RegisterLoginFormStrings();
// Runs the login dialog on Users with Name selected; a successful login leaves exactly the
// chosen user logged in, Cancel leaves the list as it was.
void ShowLogin(TUsers& users, const std::string& name);

}  // namespace varno
