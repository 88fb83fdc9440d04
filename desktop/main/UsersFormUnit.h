// The users dialog: the list of users with their rights, edited on copies that replace the
// program's list only on OK.
#pragma once

#include <QDialog>

#include <string>

#include "model/UsersUnit.h"
#include "shell/UsersEditorUnit.h"

class QPushButton;
class QTableWidget;
class QToolButton;

namespace varno {

class TUserForm : public QDialog {
    Q_OBJECT
public:
    TUserForm(QWidget* parent, const TUsers& users);

    QTableWidget* UsersAndPermissionsStringGrid;
    QToolButton *AddUserSpeedButton, *EditUserSpeedButton, *ChangePasswordSpeedButton, *DeleteUserSpeedButton,
        *LoginUserSpeedButton, *LogoutUserSpeedButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    TUsersEditor& Editor() { return FEditor; }

    void AddUserSpeedButtonClick();
    void EditUserSpeedButtonClick();
    void DeleteUserSpeedButtonClick();
    void LoginUserSpeedButtonClick();
    void ChangePasswordSpeedButtonClick();
    void LogoutUserSpeedButtonClick();
    void UsersAndPermissionsStringGridCellDblClick();
    void UsersAndPermissionsStringGridResize();
    void FillGrid();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int SelectedRow() const;
    TUsersEditor FEditor;
};

void RegisterUsersFormStrings();
// True on OK, after Users has been replaced by the edited copies.
bool ShowUsers(TUsers& users);
// Asks for the new password twice, both masked; true when confirmed.
bool InputNewPassword(std::string& password, std::string& repeated);

}  // namespace varno
