/*
 * Edits the settings of an SMTP client in a dialog with a sender tab and a tab of recipient lists.
 * GetSettings copies the client into the widgets and SetSettings copies them back, each under the
 * client's lock. The test button uses the same SetSettings to fill a temporary client from the
 * current widgets, so unsaved values can be tried without changing the real client. Two values
 * have no widget of their own and are kept in fields: the CA file and a TLS mode that the combo
 * box does not list.
 */
#include "desktop/settings/SMTPSettingsFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "desktop/settings/SettingsTestUnit.h"
#include "notifications/clients/SMTPClientUnit.h"

namespace varno {

using namespace NotificationForms;

void RegisterSMTPSettingsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The client's own strings are registered along with the form's, inside the same once-only
        // block.
        RegisterSMTPClientStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSSMTPSettingsCaption, "Email notifications settings"},
            {&_RSUseTLSNone, "None (port 25)"},
            {&_RSUseTLSImplicit, "SSL/TLS (port 465)"},
            {&_RSUseTLSExplicit, "STARTTLS (port 587)"},
            {&_RSSMTPTestCaption, "Test"},
            {&_RSSMTPTestPrompt, "Send test message to address"},
            {&_RSSMTPTestSubject, "Varno Scopia test email"},
            {&_RSSMTPTestBody, "If you received this email, then your outgoing mail settings in the program are correct."},
            {&_RSSMTPTestProgress, "Sending test email..."},
            {&_RSSMTPTestDone, "Test email sent"},
        });
        RegisterEnglishUIStrings({
            {"TSMTPSettingsFormServerLabelText", "Server"},
            {"TSMTPSettingsFormPortLabelText", "Port"},
            {"TSMTPSettingsFormUseTLSLabelText", "Secure connection"},
            {"TSMTPSettingsFormEmailLabelText", "Email address"},
            {"TSMTPSettingsFormAuthenticationCheckBoxText", "Authentication"},
            {"TSMTPSettingsFormUsernameLabelText", "Username"},
            {"TSMTPSettingsFormPasswordLabelText", "Password"},
            {"TSMTPSettingsFormShowPasswordButtonHint", "Show password"},
            {"TSMTPSettingsFormTestButtonText", "Test"},
            {"TSMTPSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// Indexed by the row of UseTLSComboBox: 0 gives 25, 1 gives 465, 2 gives 587. Changing the order
// of the combo's items means changing this array as well.
constexpr int CPorts[3] = {25, 465, 587};

}  // namespace

// Returns the container to place in the layout and hands the line edit back through the reference.
// Callers that enable or disable the field should do it on the container, so that the show button
// follows.
QWidget* CreatePasswordEdit(QWidget* parent, const char* name, QLineEdit*& edit) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    edit = Named(new QLineEdit(box), name);
    edit->setEchoMode(QLineEdit::Password);
    auto* show = ToolButton(box, "ShowPasswordButton", "Показать пароль", "◉");
    show->setCheckable(true);
    // The handler runs long after this function returns, so it captures the pointer by value and
    // not the caller's reference.
    QLineEdit* target = edit;
    QObject::connect(show, &QToolButton::toggled, box, [target](bool on) {
        target->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    row->addWidget(edit, 1);
    row->addWidget(show);
    return box;
}

TSMTPSettingsForm::TSMTPSettingsForm(QWidget* parent) : QDialog(parent) {
    RegisterSMTPSettingsFormStrings();
    setObjectName("TSMTPSettingsForm");
    auto* layout = new QVBoxLayout(this);
    TabControl = Named(new QTabWidget(this), "TabControl");
    layout->addWidget(TabControl, 1);
    auto* sender = Named(new QWidget(TabControl), "SenderTabItem");
    TabControl->addTab(sender, U("Отправитель"));
    auto* form = new QFormLayout(sender);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    ServerLabel = Named(new QLabel(U("Сервер"), sender), "ServerLabel");
    ServerEdit = Named(new QLineEdit(sender), "ServerEdit");
    PortLabel = Named(new QLabel(U("Порт"), sender), "PortLabel");
    PortSpinBox = Named(new QSpinBox(sender), "PortSpinBox");
    PortSpinBox->setRange(0, 65535);
    UseTLSLabel = Named(new QLabel(U("Защита соединения"), sender), "UseTLSLabel");
    UseTLSComboBox = Named(new QComboBox(sender), "UseTLSComboBox");
    // Each item carries its enum value as data, so loading and saving do not depend on row
    // numbers; only the port table and the fallback row in GetSettings do.
    UseTLSComboBox->addItem(QStr(_RSUseTLSNone()), int(TIdUseTLS::utNoTLSSupport));
    UseTLSComboBox->addItem(QStr(_RSUseTLSImplicit()), int(TIdUseTLS::utUseImplicitTLS));
    UseTLSComboBox->addItem(QStr(_RSUseTLSExplicit()), int(TIdUseTLS::utUseExplicitTLS));
    UseTLSComboBox->setCurrentIndex(0);
    EmailLabel = Named(new QLabel(U("Адрес электронной почты"), sender), "EmailLabel");
    EmailEdit = Named(new QLineEdit(sender), "EmailEdit");
    AuthenticationCheckBox = Named(new QCheckBox(U("Аутентификация"), sender), "AuthenticationCheckBox");
    UsernameLabel = Named(new QLabel(U("Логин"), sender), "UsernameLabel");
    UsernameEdit = Named(new QLineEdit(sender), "UsernameEdit");
    PasswordLabel = Named(new QLabel(U("Пароль"), sender), "PasswordLabel");
    QWidget* password = CreatePasswordEdit(sender, "PasswordEdit", PasswordEdit);
    TestButton = Named(new QPushButton(U("Проверить"), sender), "TestButton");
    form->addRow(ServerLabel, ServerEdit);
    form->addRow(PortLabel, PortSpinBox);
    form->addRow(UseTLSLabel, UseTLSComboBox);
    form->addRow(EmailLabel, EmailEdit);
    form->addRow(AuthenticationCheckBox);
    form->addRow(UsernameLabel, UsernameEdit);
    form->addRow(PasswordLabel, password);
    form->addRow(TestButton);
    // The factory has to create the element type of the client's lists, because SetLists casts the
    // copies to that type without a check.
    RecipientsPage = new TRecipientsListsPage(TabControl, [] { return TEmailRecipients::Create(); });
    RecipientsPage->setObjectName("RecipientsTabItem");
    TabControl->addTab(RecipientsPage, U("Получатели"));
    AddOKCancel(*this, *layout, OKButton, CancelButton);
    // The activated signal comes from a user's choice and not from setCurrentIndex, so loading a
    // client keeps its stored port. A client with port 2525 still shows 2525 until the user picks
    // a mode.
    connect(UseTLSComboBox, &QComboBox::activated, this, [this] { UseTLSComboBoxChange(); });
    connect(AuthenticationCheckBox, &QCheckBox::toggled, this, [this] { UpdateControls(); });
    connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
    setMinimumSize(360, 420);
    resize(360, 420);
    TranslateWidgets(*this, "TSMTPSettingsForm");
    // These captions are registered by the constructor of RecipientsPage, so they are read after
    // it has been created.
    TabControl->setTabText(0, QStr(_RSSenderPage()));
    TabControl->setTabText(1, QStr(_RSRecipientsPage()));
    setWindowTitle(QStr(_RSSMTPSettingsCaption()));
    UpdateControls();
}

// The password edit's parent is the container from CreatePasswordEdit; disabling it covers both
// the edit and its show button. The texts stay, so switching authentication off and on again loses
// nothing.
void TSMTPSettingsForm::UpdateControls() {
    const bool on = AuthenticationCheckBox->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(UsernameLabel), static_cast<QWidget*>(UsernameEdit),
                       static_cast<QWidget*>(PasswordLabel), PasswordEdit->parentWidget()})
        w->setEnabled(on);
}

void TSMTPSettingsForm::GetSettings(const TSMTPClient& client) {
    // Held until the function returns, which also covers GetLists: it expects its caller to hold
    // the lock.
    auto lock = client.Lock();
    ServerEdit->setText(QStr(client.Server));
    PortSpinBox->setValue(client.Port);
    // Gives -1 for a mode that is not in the combo. For utUseRequireTLS the real value is
    // remembered and row 2 is merely displayed.
    const int index = UseTLSComboBox->findData(int(client.IdUseTLS));
    if (index >= 0) {
        UseTLSComboBox->setCurrentIndex(index);
    } else if (client.IdUseTLS == TIdUseTLS::utUseRequireTLS) {
        // Encryption the user once set stays; the STARTTLS entry is the nearest one to show.
        FUnlistedUseTLS = int(client.IdUseTLS);
        UseTLSComboBox->setCurrentIndex(2);
    }
    EmailEdit->setText(QStr(client.Email));
    AuthenticationCheckBox->setChecked(client.Authentication);
    UsernameEdit->setText(QStr(client.Username));
    PasswordEdit->setText(QStr(client.Password));
    // Not shown or edited here; kept so that the test connection can use the same CA file.
    FCAFile = client.CAFile;
    RecipientsPage->GetLists(client.EmailRecipientsLists);
    // Called directly because toggled is not emitted when setChecked leaves the state as it was.
    UpdateControls();
}

void TSMTPSettingsForm::SetSettings(TSMTPClient& client) const {
    auto lock = client.Lock();
    client.Server = StdStr(ServerEdit->text());
    // The spin box is limited to 0..65535, which is exactly the range of uint16_t, so the cast
    // loses nothing.
    client.Port = uint16_t(PortSpinBox->value());
    // A remembered unlisted mode wins over the displayed row, so opening the dialog and pressing
    // OK does not turn utUseRequireTLS into utUseExplicitTLS.
    client.IdUseTLS = FUnlistedUseTLS >= 0 ? TIdUseTLS(FUnlistedUseTLS)
                                           : TIdUseTLS(UseTLSComboBox->currentData().toInt());
    client.Email = StdStr(EmailEdit->text());
    client.Authentication = AuthenticationCheckBox->isChecked();
    client.Username = StdStr(UsernameEdit->text());
    client.Password = StdStr(PasswordEdit->text());
    RecipientsPage->SetLists(client.EmailRecipientsLists);
}

void TSMTPSettingsForm::UseTLSComboBoxChange() {
    // Any choice by the user, even of the row already shown, replaces the remembered mode. Picking
    // STARTTLS again therefore stores utUseExplicitTLS and sets port 587.
    FUnlistedUseTLS = -1;
    const int index = UseTLSComboBox->currentIndex();
    if (index >= 0 && index < 3) PortSpinBox->setValue(CPorts[index]);
}

void TSMTPSettingsForm::TestButtonClick() {
    std::string address;
    if (!InputQuery(_RSSMTPTestCaption(), _RSSMTPTestPrompt(), address)) return;
    // The three callbacks share one slot: Prepare fills it, Work uses it and Release empties it.
    // The shared_ptr keeps the callbacks copyable, which a captured unique_ptr would not.
    auto client = std::make_shared<std::unique_ptr<TSMTPClient>>();
    QPointer<TSMTPSettingsForm> self(this);
    TSettingsTest test;
    // Reads the widgets, so it needs the form; the QPointer turns null if the form has been
    // destroyed, and the test is then aborted. The CA file is copied separately because
    // SetSettings does not write it.
    test.Prepare = [self, client] {
        if (!self) throw EAbort("");
        *client = std::make_unique<TSMTPClient>();
        (*client)->CAFile = self->FCAFile;
        self->SetSettings(**client);
    };
    // Needs the client that Prepare created and touches no widget. The message goes to the address
    // entered above, not to the recipient lists that SetSettings also copied.
    test.Work = [client, address](TProgressForm&) {
        (*client)->SendEmail({address}, _RSSMTPTestSubject(), {_RSSMTPTestBody()});
    };
    test.Release = [client] { client->reset(); };
    test.DoneMessage = _RSSMTPTestDone();
    RunSettingsTest(this, _RSSMTPTestCaption(), _RSSMTPTestProgress(), -1, std::move(test));
}

bool ShowSMTPSettings(TSMTPClient& client) { return RunSettingsForm<TSMTPSettingsForm>(client); }

}  // namespace varno
