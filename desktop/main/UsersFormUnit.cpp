/*
 * Shows the users in a grid and lets them be added, edited, deleted, logged in and out and given
 * new passwords. All of this goes through FEditor, which is built from the caller's list;
 * ShowUsers applies it to that list only on OK. The grid holds plain text, so handlers that change
 * what it shows refill it afterwards. A grid row number is also the index in FEditor.Users(), and
 * the two must stay in step.
 */
#include "desktop/main/UsersFormUnit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/StringsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/main/LoginFormUnit.h"
#include "desktop/main/UserSettingsFormUnit.h"

namespace varno {

namespace {

// Name is the middle part of the translation key, Russian the header used when no translation is
// found.
struct TColumn {
    const char* Name;
    const char* Russian;
};
// In the order of the cells in FEditor.Rows(). The count of four is repeated in the grid's
// constructor call and in FillGrid, so a new column needs all three changed.
constexpr TColumn CColumns[] = {{"UserStringColumn", "Пользователь"},
                                {"PermissionsStringColumn", "Права"},
                                {"ObjectsStringColumn", "Объекты"},
                                {"AdditionalStringColumn", "Дополнительно"}};

}  // namespace

void RegisterUsersFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The dialogs opened from here use these texts too. Each function has its own once flag,
        // so nesting the calls cannot deadlock.
        RegisterUsersEditorStrings();
        RegisterLoginFormStrings();
        RegisterUserSettingsFormStrings();
        RegisterEnglishUIStrings({
            {"TUserFormUserFormCaption", "Users and permissions"},
            {"TUserFormAddUserSpeedButtonHint", "Add user"},
            {"TUserFormEditUserSpeedButtonHint", "Edit user"},
            {"TUserFormChangePasswordSpeedButtonHint", "Change user password"},
            {"TUserFormDeleteUserSpeedButtonHint", "Delete user"},
            {"TUserFormLoginUserSpeedButtonHint", "Login"},
            {"TUserFormLogoutUserSpeedButtonHint", "Logout"},
            {"TUserFormUserStringColumnHeader", "User"},
            {"TUserFormPermissionsStringColumnHeader", "Permissions"},
            {"TUserFormObjectsStringColumnHeader", "Objects"},
            {"TUserFormAdditionalStringColumnHeader", "Additional"},
            {"TUserFormCancelButtonText", "Cancel"},
        });
    });
}

TUserForm::TUserForm(QWidget* parent, const TUsers& users) : QDialog(parent), FEditor(users) {
    QVBoxLayout* main = NewDialogColumn(*this, "UserForm", "Пользователи и права", {480, 360}, {640, 360});
    auto* toolbar = new QHBoxLayout;
    // Each handler runs inside Guarded, because the editor's checks refuse an action by throwing
    // and an exception must not leave a Qt slot.
    const auto button = [this, toolbar](const char* name, int image, const char* hint, void (TUserForm::*handler)()) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(MainImage(image));
        b->setToolTip(QString::fromUtf8(hint));
        connect(b, &QToolButton::clicked, this, [this, handler] { Guarded(this, [this, handler] { (this->*handler)(); }); });
        toolbar->addWidget(b);
        return b;
    };
    // User, user, key, delete, log in, log out in the main picture list.
    AddUserSpeedButton = button("AddUserSpeedButton", 10, "Добавить пользователя", &TUserForm::AddUserSpeedButtonClick);
    EditUserSpeedButton =
        button("EditUserSpeedButton", 10, "Редактировать пользователя", &TUserForm::EditUserSpeedButtonClick);
    ChangePasswordSpeedButton = button("ChangePasswordSpeedButton", 9, "Сменить пароль пользователя",
                                       &TUserForm::ChangePasswordSpeedButtonClick);
    DeleteUserSpeedButton = button("DeleteUserSpeedButton", 4, "Удалить пользователя", &TUserForm::DeleteUserSpeedButtonClick);
    LoginUserSpeedButton = button("LoginUserSpeedButton", 25, "Войти в систему под выбранным пользователем",
                                  &TUserForm::LoginUserSpeedButtonClick);
    LogoutUserSpeedButton = button("LogoutUserSpeedButton", 26, "Выйти из системы", &TUserForm::LogoutUserSpeedButtonClick);
    toolbar->addStretch();
    main->addLayout(toolbar);
    UsersAndPermissionsStringGrid = new QTableWidget(0, 4, this);
    UsersAndPermissionsStringGrid->setObjectName("UsersAndPermissionsStringGrid");
    SetRowPickerGrid(*UsersAndPermissionsStringGrid);
    ConnectGuarded(UsersAndPermissionsStringGrid, &QTableWidget::cellDoubleClicked, this,
                   [this] { UsersAndPermissionsStringGridCellDblClick(); });
    main->addWidget(UsersAndPermissionsStringGrid, 1);
    main->addLayout(NewOKCancelRow(*this, OKButton, CancelButton));
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // FormCreate.
    RegisterUsersFormStrings();
    TranslateWidgets(*this, "TUserForm");
    QStringList headers;
    // The first header is looked up as "TUserFormUserStringColumnHeader". The texts must be
    // registered before this loop, or it would fall back to Russian.
    for (const TColumn& column : CColumns) {
        std::string text;
        headers << (TLanguageManager::GetInstance().FindUIString(std::string("TUserForm") + column.Name + "Header", text)
                        ? QStr(text)
                        : QString::fromUtf8(column.Russian));
    }
    UsersAndPermissionsStringGrid->setHorizontalHeaderLabels(headers);
    FillGrid();
}

int TUserForm::SelectedRow() const {
    const int row = UsersAndPermissionsStringGrid->currentRow();
    // Gives -1 when nothing is selected or the row lies past the list, so callers need only one
    // test. The row is used as an index without any mapping, so the grid must not be sorted.
    return row >= 0 && row < int(FEditor.Users().size()) ? row : -1;
}

void TUserForm::FillGrid() {
    const auto rows = FEditor.Rows();
    // Read before setRowCount, which can move the current row when rows disappear.
    const int current = UsersAndPermissionsStringGrid->currentRow();
    UsersAndPermissionsStringGrid->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            // The grid takes ownership of the item and deletes the one it replaces.
            auto* item = new QTableWidgetItem(QStr(rows[i][size_t(c)]));
            UsersAndPermissionsStringGrid->setItem(int(i), c, item);
        }
    // Keeps the selection over a refill. After deleting the last of three users, current is 2 with
    // 2 rows left, so no row is selected here.
    if (current >= 0 && current < int(rows.size())) UsersAndPermissionsStringGrid->selectRow(current);
}

void TUserForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    UsersAndPermissionsStringGridResize();
}

void TUserForm::UsersAndPermissionsStringGridResize() {
    const int count = UsersAndPermissionsStringGrid->columnCount();
    // Divides the width evenly and leaves a margin for frame and scroll bar: a grid 600 wide with
    // 4 columns gives 600 / 4 - 8 = 142 each, 32 less than the whole.
    for (int c = 0; c < count; ++c)
        UsersAndPermissionsStringGrid->setColumnWidth(c, UsersAndPermissionsStringGrid->width() / count - 2 * count);
}

void TUserForm::AddUserSpeedButtonClick() {
    // Set by NewUser; it decides whether the hint about the first user being an administrator
    // comes before the settings.
    bool first = false;
    std::unique_ptr<TUser> user = FEditor.NewUser(first);
    if (first) MessageDlg(_RSFirstUserIsAdminHint(), TMsgDlgType::Information, QMessageBox::Ok, QMessageBox::Ok);
    // The new user belongs to this function until OK moves it into the editor; on cancel it is
    // destroyed and the list stays as it was.
    if (ShowUserSettings(*user, true)) FEditor.Append(std::move(user));
    FillGrid();
}

void TUserForm::EditUserSpeedButtonClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    // Returns nothing, so a refusal arrives as an exception and the settings never open. The
    // selection is tested first, so a click without one does nothing.
    FEditor.AssertAdministrator();
    if (ShowUserSettings(*FEditor.Users()[size_t(row)], false)) FillGrid();
}

void TUserForm::DeleteUserSpeedButtonClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    // Before the question, so that the user is not asked to confirm a deletion that is then
    // refused.
    FEditor.CheckDelete(row);
    const std::string name = StdStr(UsersAndPermissionsStringGrid->item(row, 0)->text());
    // No is the default button, so pressing Enter by reflex keeps the user.
    if (MessageDlg(Format(_RSDeleteUserPrompt(), name), TMsgDlgType::Confirmation, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) != QMessageBox::Yes)
        return;
    FEditor.Delete(row);
    FillGrid();
}

void TUserForm::LoginUserSpeedButtonClick() {
    const int row = SelectedRow();
    // A user who is already logged in is skipped without a message.
    if (row < 0 || FEditor.Users()[size_t(row)]->Logged) return;
    // The login window is given the name from column 0, not the row. The result is not needed,
    // since the refill shows the new state either way.
    ShowLogin(FEditor.Users(), StdStr(UsersAndPermissionsStringGrid->item(row, 0)->text()));
    FillGrid();
}

void TUserForm::ChangePasswordSpeedButtonClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    FEditor.AssertAdministrator();
    std::string password, repeated;
    if (!InputNewPassword(password, repeated)) return;
    // InputNewPassword does not compare the two entries; both are handed on to the editor.
    FEditor.ChangePassword(row, password, repeated);
}

void TUserForm::LogoutUserSpeedButtonClick() {
    FEditor.Logout();
    FillGrid();
}

void TUserForm::UsersAndPermissionsStringGridCellDblClick() {
    // Both handlers test the selection themselves, so a double click needs no check of its own.
    if (FEditor.DoubleClickEdits()) EditUserSpeedButtonClick();
    else LoginUserSpeedButtonClick();
}

bool ShowUsers(TUsers& users) {
    TUserForm form(ActingWindow(), users);
    if (ExecuteModal(form) != QDialog::Accepted) return false;
    // Reached only on OK; on cancel this function leaves the caller's list alone and the editor's
    // state goes with the form.
    form.Editor().Apply(users);
    return true;
}

// Writes both strings only on OK; after a cancel they keep what the caller had in them.
bool InputNewPassword(std::string& password, std::string& repeated) {
    QDialog dialog(ActingWindow());
    dialog.setObjectName("PasswordChangeForm");
    dialog.setWindowTitle(QStr(_RSPasswordChange()));
    auto* form = new QFormLayout(&dialog);
    const auto edit = [&dialog](const char* name) {
        auto* e = new QLineEdit(&dialog);
        e->setObjectName(name);
        // Typed passwords are never shown.
        e->setEchoMode(QLineEdit::Password);
        return e;
    };
    QLineEdit* first = edit("NewPasswordEdit");
    QLineEdit* second = edit("RepeatNewPasswordEdit");
    form->addRow(QStr(_RSNewPassword()), first);
    form->addRow(QStr(_RSRepeatNewPassword()), second);
    // Filled in by NewOKCancelRow, which must therefore run before the buttons are used.
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QHBoxLayout* buttons = NewOKCancelRow(dialog, ok, cancel);
    ok->setDefault(true);
    // This dialog does not go through TranslateWidgets, so the English text is set by hand.
    if (TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English) cancel->setText("Cancel");
    form->addRow(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (ExecuteModal(dialog) != QDialog::Accepted) return false;
    password = StdStr(first->text());
    repeated = StdStr(second->text());
    return true;
}

}  // namespace varno
