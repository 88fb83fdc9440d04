// The settings of one user: name, the password of a new user, permissions and windows.
#pragma once

#include <QDialog>

#include <memory>

#include "model/UsersUnit.h"
#include "desktop/kit/FormControlsUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varno {

class TUserSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TUserSettingsForm(QWidget* parent);
    ~TUserSettingsForm() override;

    QLineEdit* NameEdit;
    QLabel* PasswordLabel;
    QLineEdit* PasswordEdit;
    QPushButton* PermissionsButton;
    QCheckBox* AllPermissionsCheckBox;
    QPushButton* ObjectsButton;
    QCheckBox* AllObjectsCheckBox;

    void PermissionsButtonClick();
    void ObjectsButtonClick();
    void AllPermissionsCheckBoxChange();
    void AllObjectsCheckBoxChange();
    void FormIdle();
    TUser& WorkingUser() { return *FUser; }

private:
    std::unique_ptr<TUser> FUser;
};

void RegisterUserSettingsFormStrings();
// True on OK, with the user's name, permissions and windows (and a new user's password) set.
bool ShowUserSettings(TUser& user, bool newUser);

}  // namespace varno
