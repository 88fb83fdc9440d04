/*
 * Edits one user through a modal dialog that works on its own TUser, so cancelling leaves the
 * caller's user as it was. ShowUserSettings fills that working copy and the controls, runs the
 * dialog and writes the result back on OK. In between, the two buttons open pickers that change
 * the copy's permissions and objects, and the two check boxes set its "all" flags. An idle handler
 * keeps each button disabled while its "all" box is checked.
 */
#include "desktop/main/UserSettingsFormUnit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "shell/UsersEditorUnit.h"

namespace varno {

void RegisterUserSettingsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterUsersEditorStrings();
        // The keys are the prefix given to TranslateWidgets, the widget's object name and the
        // property. The permission and object buttons have no entry, because their text is a
        // summary of the user's rights.
        RegisterEnglishUIStrings({
            {"TUserSettingsFormUserSettingsFormCaption", "User"},
            {"TUserSettingsFormNameLabelText", "Username"},
            {"TUserSettingsFormPasswordLabelText", "Password"},
            {"TUserSettingsFormPermissionsGroupBoxText", "Permissions"},
            {"TUserSettingsFormAllPermissionsCheckBoxText", "All permissions"},
            {"TUserSettingsFormObjectsGroupBoxText", "Objects"},
            {"TUserSettingsFormAllObjectsCheckBoxText", "All objects"},
            {"TUserSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

// The working user exists from the start, so WorkingUser and the slots can dereference FUser
// without a test; ShowUserSettings then fills it from the user being edited.
TUserSettingsForm::TUserSettingsForm(QWidget* parent) : TOKCancelDialog(parent), FUser(std::make_unique<TUser>(TGUID::Create())) {
    setObjectName("UserSettingsForm");
    setWindowTitle(QString::fromUtf8("Пользователь"));
    setMinimumSize(320, 320);
    auto* main = new QVBoxLayout(this);
    auto* nameLabel = new QLabel(QString::fromUtf8("Пользователь"), this);
    nameLabel->setObjectName("NameLabel");
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName("NameEdit");
    PasswordLabel = new QLabel(QString::fromUtf8("Пароль"), this);
    PasswordLabel->setObjectName("PasswordLabel");
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // Takes the button and box pointers by reference, since it sets the form's members. The button
    // gets no text here; that comes from the user's data.
    const auto group = [this, main](const char* name, const char* text, QPushButton*& button, const char* buttonName,
                                    QCheckBox*& box, const char* boxName, const char* boxText) {
        auto* groupBox = new QGroupBox(QString::fromUtf8(text), this);
        groupBox->setObjectName(name);
        auto* layout = new QVBoxLayout(groupBox);
        button = new QPushButton(groupBox);
        button->setObjectName(buttonName);
        box = new QCheckBox(QString::fromUtf8(boxText), groupBox);
        box->setObjectName(boxName);
        layout->addWidget(button);
        layout->addWidget(box);
        main->addWidget(groupBox);
    };
    main->addWidget(nameLabel);
    main->addWidget(NameEdit);
    main->addWidget(PasswordLabel);
    main->addWidget(PasswordEdit);
    group("PermissionsGroupBox", "Права", PermissionsButton, "PermissionsButton", AllPermissionsCheckBox,
          "AllPermissionsCheckBox", "Все права");
    group("ObjectsGroupBox", "Объекты", ObjectsButton, "ObjectsButton", AllObjectsCheckBox, "AllObjectsCheckBox",
          "Все объекты");
    main->addStretch();
    AddOKCancelButtons(*main);
    // Must come after the two group calls, which give these pointers their first value.
    OnClickGuarded(PermissionsButton, this, [this] { PermissionsButtonClick(); });
    OnClickGuarded(ObjectsButton, this, [this] { ObjectsButtonClick(); });
    connect(AllPermissionsCheckBox, &QCheckBox::toggled, this, [this] { AllPermissionsCheckBoxChange(); });
    connect(AllObjectsCheckBox, &QCheckBox::toggled, this, [this] { AllObjectsCheckBoxChange(); });
    // The texts have to be registered before TranslateWidgets looks them up, and all widgets need
    // their object names by then.
    RegisterUserSettingsFormStrings();
    TranslateWidgets(*this, "TUserSettingsForm");
}

TUserSettingsForm::~TUserSettingsForm() = default;

void TUserSettingsForm::PermissionsButtonClick() {
    // Both input and output of the picker: entry i belongs to row i of PermissionRows. On cancel
    // the function returns before the working user is changed.
    std::vector<bool> checked = PermissionChecks(*FUser);
    if (!SelectStringGridRows(_RSUserPermissions(), {_RSPermission()}, PermissionRows(), checked)) return;
    ApplyPermissionChecks(*FUser, checked);
    PermissionsButton->setText(QStr(FUser->PermissionsText()));
}

void TUserSettingsForm::ObjectsButtonClick() {
    // Fetched once and used for the captions, the checks and the result, so that checked[i] refers
    // to objects[i] throughout.
    const std::vector<TUserObjectRow> objects = UserObjectRows();
    std::vector<std::vector<std::string>> rows;
    for (const auto& object : objects) rows.push_back({object.Caption});
    std::vector<bool> checked = ObjectChecks(*FUser, objects);
    if (!SelectStringGridRows(_RSUserObjects(), {_RSUserObject()}, rows, checked)) return;
    ApplyObjectChecks(*FUser, objects, checked);
    ObjectsButton->setText(QStr(FUser->ObjectsText()));
}

void TUserSettingsForm::AllPermissionsCheckBoxChange() {
    // Only the flag changes. The single permissions stay as picked, so they count again when the
    // box is cleared.
    FUser->AllPermissions = AllPermissionsCheckBox->isChecked();
    PermissionsButton->setText(QStr(FUser->PermissionsText()));
}

void TUserSettingsForm::AllObjectsCheckBoxChange() {
    FUser->AllObjects = AllObjectsCheckBox->isChecked();
    ObjectsButton->setText(QStr(FUser->ObjectsText()));
}

void TUserSettingsForm::FormIdle() {
    PermissionsButton->setEnabled(!AllPermissionsCheckBox->isChecked());
    ObjectsButton->setEnabled(!AllObjectsCheckBox->isChecked());
}

bool ShowUserSettings(TUser& user, bool newUser) {
    TUserSettingsForm form(ActingWindow());
    // The password is asked only for a new user; for an existing one the field is hidden and the
    // stored hash is kept.
    form.PasswordLabel->setVisible(newUser);
    form.PasswordEdit->setVisible(newUser);
    // An administrator's boxes are shown checked and cannot be cleared.
    form.AllPermissionsCheckBox->setEnabled(!user.Admin);
    form.AllObjectsCheckBox->setEnabled(!user.Admin);
    form.WorkingUser().Assign(user);
    form.NameEdit->setText(QStr(user.Name));
    {
        // Without the blockers setChecked would run the change slots, and opening the dialog for
        // an administrator would already set both flags in the working user. The button texts are
        // therefore set by hand below.
        const QSignalBlocker permissions(form.AllPermissionsCheckBox), objects(form.AllObjectsCheckBox);
        form.AllPermissionsCheckBox->setChecked(user.Admin || user.AllPermissions);
        form.AllObjectsCheckBox->setChecked(user.Admin || user.AllObjects);
    }
    form.PermissionsButton->setText(QStr(form.WorkingUser().PermissionsText()));
    form.ObjectsButton->setText(QStr(form.WorkingUser().ObjectsText()));
    form.NameEdit->setFocus();
    int result = QDialog::Rejected;
    {
        // The inner scope ends the idle calls before the result is read. The direct call to
        // FormIdle gives the buttons their right state before the dialog first appears.
        TDialogIdleHandler idle(&form, [&form] { form.FormIdle(); });
        form.FormIdle();
        result = ExecuteModal(form);
    }
    if (result != QDialog::Accepted) return false;
    user.Name = StdStr(form.NameEdit->text());
    // A new user's empty password is stored as the digest of the empty text.
    if (newUser) user.PasswordHash = TUser::HashPassword(StdStr(form.PasswordEdit->text()));
    user.Permissions = form.WorkingUser().Permissions;
    // Taken from the boxes, not from the working user. For an administrator whose AllPermissions
    // was false the box is checked, so OK stores true.
    user.AllPermissions = form.AllPermissionsCheckBox->isChecked();
    user.Objects = form.WorkingUser().Objects;
    user.AllObjects = form.AllObjectsCheckBox->isChecked();
    return true;
}

}  // namespace varno
