/*
 * Shows a modal dialog where a user is picked from the list and the password typed, and logs that
 * user in once the password has been checked. ShowLogin fills the form, runs it and does the login
 * itself; the form only decides whether OK may close it. The combo box holds the names in list
 * order, so its index doubles as an index into Users, and both the check and the login depend on
 * that. A failed check becomes red text inside the dialog, which stays open until a password
 * passes or the user cancels.
 */
#include "desktop/main/LoginFormUnit.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "shell/UsersEditorUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"

namespace varno {

void RegisterLoginFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterUsersEditorStrings();
        // A key joins the prefix given to TranslateWidgets, the widget's object name and the
        // property: TLoginForm + LoginLabel + Text. Renaming a widget in the constructor means
        // renaming its key here.
        RegisterEnglishUIStrings({
            {"TLoginFormLoginFormCaption", "Log in"},
            {"TLoginFormLoginLabelText", "User"},
            {"TLoginFormPasswordLabelText", "Password"},
            {"TLoginFormCancelButtonText", "Cancel"},
        });
    });
}

TLoginForm::TLoginForm(QWidget* parent) : QDialog(parent) {
    setObjectName("LoginForm");
    setWindowTitle(QString::fromUtf8("Вход в систему"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setMinimumSize(320, 180);
    auto* grid = new QGridLayout(this);
    auto* loginLabel = new QLabel(QString::fromUtf8("Пользователь"), this);
    loginLabel->setObjectName("LoginLabel");
    LoginComboBox = new QComboBox(this);
    LoginComboBox->setObjectName("LoginComboBox");
    auto* passwordLabel = new QLabel(QString::fromUtf8("Пароль"), this);
    passwordLabel->setObjectName("PasswordLabel");
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    QAction* show = PasswordEdit->addAction(MainImage(9), QLineEdit::TrailingPosition);
    show->setObjectName("PasswordEditButton");
    show->setToolTip(QStr(_RSShowPassword()));
    show->setCheckable(true);
    connect(show, &QAction::toggled, this, [this](bool shown) {
        PasswordEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    ExceptionLabel = new QLabel(this);
    ExceptionLabel->setObjectName("ExceptionLabel");
    ExceptionLabel->setAlignment(Qt::AlignCenter);
    ExceptionLabel->setWordWrap(true);
    ExceptionLabel->setStyleSheet("color: red;");
    ExceptionLabel->hide();
    // OKButton and CancelButton have no initial value; this call sets them, so it must precede
    // every use of them below.
    QHBoxLayout* buttons = NewOKCancelRow(*this, OKButton, CancelButton);
    OKButton->setDefault(true);
    grid->addWidget(loginLabel, 0, 0);
    grid->addWidget(LoginComboBox, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(PasswordEdit, 1, 1);
    grid->addWidget(ExceptionLabel, 2, 0, 1, 2);
    grid->addLayout(buttons, 3, 0, 1, 2);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // FormCreate.
    RegisterLoginFormStrings();
    TranslateWidgets(*this, "TLoginForm");
}

// The accept call is reached only when CheckUserPassword returns without throwing, so an Accepted
// result means the password matched the selected user.
void TLoginForm::OKButtonClick() {
    try {
        const int index = LoginComboBox->currentIndex();
        // With no selection or no list the click does nothing and the dialog stays open.
        if (index < 0 || !Users || index >= int(Users->size())) return;
        try {
            CheckUserPassword(*(*Users)[size_t(index)], StdStr(PasswordEdit->text()));
        } catch (...) {
            // The inner handler only moves the focus back to the password; the rethrow lets the
            // outer one show the message.
            PasswordEdit->setFocus();
            throw;
        }
        accept();
    } catch (const std::exception& error) {
        // The text entered stays; the dialog stays open for the next attempt.
        ExceptionLabel->setText(QString::fromUtf8(error.what()));
        ExceptionLabel->show();
    }
}

void TLoginForm::FormIdle() { OKButton->setEnabled(LoginComboBox->currentIndex() >= 0); }

void ShowLogin(TUsers& users, const std::string& name) {
    TLoginForm form(TApplication::Instance().MainForm);
    form.Users = &users;
    for (const auto& user : users) form.LoginComboBox->addItem(QStr(user->Name));
    // An index of -1 leaves nothing selected, and FormIdle then keeps OK disabled.
    form.LoginComboBox->setCurrentIndex(LoginUserIndex(users, name));
    form.PasswordEdit->setFocus();
    int result = QDialog::Rejected;
    {
        // The inner block ends the idle handler before the form it refers to is read for the
        // result and destroyed.
        TDialogIdleHandler idle(&form, [&form] { form.FormIdle(); });
        // Sets the state of OK before the first idle pass.
        form.FormIdle();
        result = ExecuteModal(form);
    }
    const int index = form.LoginComboBox->currentIndex();
    if (result == QDialog::Accepted && index >= 0) LogUserIn(users, index);
}

}  // namespace varno
