/*
 * Runs the Telegram and Viber settings dialogs from one shared form, with a template layer on top
 * that knows the concrete client type. GetSettings and SetSettings take the client's lock and then
 * move the token and recipients lists between it and the widgets. The test button never uses the
 * client being edited: it builds a temporary one from the dialog's current state, collects the
 * chats from it and sends one message to each. The endpoint values are not on display, so they are
 * remembered when the settings are loaded and given to that temporary client; GetSettings
 * therefore has to run before a test.
 */
#include "desktop/settings/MessengerSettingsFormUnit.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "desktop/settings/SMTPSettingsFormUnit.h"
#include "desktop/settings/SettingsTestUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"

namespace varno {

using namespace NotificationForms;

// Also registers the strings of both clients, so opening either dialog makes the texts of both
// available in English. Repeated calls do nothing.
void RegisterMessengerSettingsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterTelegramClientStrings();
        RegisterViberClientStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSTelegramSettingsCaption, "Telegram notifications settings"},
            {&_RSViberSettingsCaption, "Viber notifications settings"},
            {&_RSSendTestMessagePrompt, "Send test message?"},
            {&_RSMessengerTestCaption, "Test"},
            {&_RSMessengerTestProgress, "Sending test message..."},
            {&_RSMessengerTestText, "Varno Scopia test message"},
            {&_RSMessengerTestDone, "Test message sent"},
        });
        RegisterEnglishUIStrings({
            {"TTelegramSettingsFormTokenLabelText", "Authorization token"},
            {"TTelegramSettingsFormTestButtonText", "Test"},
            {"TTelegramSettingsFormShowPasswordButtonHint", "Show token"},
            {"TTelegramSettingsFormCancelButtonText", "Cancel"},
            {"TViberSettingsFormAuthTokenLabelText", "Authorization token"},
            {"TViberSettingsFormTestButtonText", "Test"},
            {"TViberSettingsFormShowPasswordButtonHint", "Show token"},
            {"TViberSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// Goes list by list and keeps duplicates: lists holding A, B and then B give A, B, B, so chat B
// gets two test messages. Without lists the result is empty.
template <typename T>
std::vector<std::string> ChatIDsOf(const std::vector<std::unique_ptr<T>>& lists) {
    std::vector<std::string> ids;
    for (const auto& list : lists)
        for (const TMessengerChat& chat : list->Chats) ids.push_back(chat.ChatID);
    return ids;
}

// The test message to one chat through the client's own kind of sending.
void SendTestMessage(TMessengerClient& client, const std::string& chatID) {
    const std::string text = _RSMessengerTestText();
    // Each client class has its own SendMessage, hence the look at the real type. A client of
    // neither kind passes through with nothing sent, so a new messenger needs a branch here.
    if (auto* telegram = dynamic_cast<TTelegramClient*>(&client)) telegram->SendMessage(chatID, text);
    else if (auto* viber = dynamic_cast<TViberClient*>(&client)) viber->SendMessage(chatID, text);
}

}  // namespace

// The name argument is both the object name and the prefix of the translation keys, and the token
// names are parts of those keys too, so they must agree with the strings registered above.
TMessengerSettingsForm::TMessengerSettingsForm(QWidget* parent, const char* name, const char* tokenName,
                                               const char* tokenLabelName, const char* tokenLabel, bool telegram)
    : QDialog(parent) {
    RegisterMessengerSettingsFormStrings();
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    TabControl = Named(new QTabWidget(this), "TabControl");
    layout->addWidget(TabControl, 1);
    auto* sender = Named(new QWidget(TabControl), "SenderTabItem");
    TabControl->addTab(sender, QStr(_RSSenderPage()));
    auto* form = new QVBoxLayout(sender);
    TokenLabel = Named(new QLabel(U(tokenLabel), sender), tokenLabelName);
    // Returns the widget to put into the layout and sets TokenEdit to the edit inside it; the
    // connection to textChanged further down relies on that.
    QWidget* token = CreatePasswordEdit(sender, tokenName, TokenEdit);
    TestButton = Named(new QPushButton(U("Проверить"), sender), "TestButton");
    form->addWidget(TokenLabel);
    form->addWidget(token);
    form->addWidget(TestButton);
    form->addStretch();
    // The page is the same for both messengers; the function passed in decides which kind of
    // recipients list it creates.
    if (telegram) RecipientsPage = new TRecipientsListsPage(TabControl, [] { return TTelegramRecipients::Create(); });
    else RecipientsPage = new TRecipientsListsPage(TabControl, [] { return TViberRecipients::Create(); });
    RecipientsPage->setObjectName("RecipientsTabItem");
    TabControl->addTab(RecipientsPage, QStr(_RSRecipientsPage()));
    AddOKCancel(*this, *layout, OKButton, CancelButton);
    connect(TokenEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
    setMinimumSize(360, 420);
    resize(360, 420);
    TranslateWidgets(*this, name);
    setWindowTitle(QStr(telegram ? _RSTelegramSettingsCaption() : _RSViberSettingsCaption()));
    // No token has been loaded yet, so a new dialog starts with Test and OK disabled.
    UpdateButtons();
}

// Checks only that the token is not empty; whether the service accepts it shows in the test.
void TMessengerSettingsForm::UpdateButtons() {
    const bool valid = !TokenEdit->text().isEmpty();
    TestButton->setEnabled(valid);
    OKButton->setEnabled(valid);
}

void TMessengerSettingsForm::TestButtonClick() {
    if (!ConfirmYesNo(_RSSendTestMessagePrompt())) return;
    // The steps below share one client slot that is empty until Prepare fills it. The outer shared
    // pointer lets the lambdas be copied, which a captured unique_ptr would prevent.
    auto client = std::make_shared<std::unique_ptr<TMessengerClient>>();
    auto chats = std::make_shared<std::vector<std::string>>();
    QPointer<TMessengerSettingsForm> self(this);
    TSettingsTest test;
    // The only step that reads the dialog. Work uses nothing but the client and the chat list made
    // here, so later edits do not affect a running test.
    test.Prepare = [self, client, chats] {
        // The dialog may have been destroyed before this step runs; the test is then abandoned
        // before any widget is read.
        if (!self) throw EAbort("");
        *client = self->TestClient();
        *chats = self->ChatIDs(**client);
    };
    // The count is known only once Prepare ran: the bar is set on the first update.
    test.Work = [client, chats](TProgressForm& progress) {
        // With three chats the bar gets a range of 3 and moves to 1, 2 and 3, each time after a
        // message has been sent.
        progress.ReinitializeIndicator(_RSMessengerTestProgress(), float(chats->size()));
        int sent = 0;
        for (const std::string& chat : *chats) {
            SendTestMessage(**client, chat);
            progress.UpdateProgress(_RSMessengerTestProgress(), float(++sent));
        }
    };
    // Empties the shared slot, which destroys the temporary client even if copies of the lambdas
    // live on.
    test.Release = [client] { client->reset(); };
    test.DoneMessage = _RSMessengerTestDone();
    RunSettingsTest(this, _RSMessengerTestCaption(), _RSMessengerTestProgress(), 0, std::move(test));
}

// --- Telegram and Viber ---------------------------------------------------------------------------

namespace {

// What the twins' client types call their token and their recipients lists.
template <typename TClient>
struct TMessengerFields;

// The general template has no body, so using the form with a client type that lacks a
// specialization fails to compile.
template <>
struct TMessengerFields<TTelegramClient> {
    static std::string Token(const TTelegramClient& client) { return client.Token(); }
    static void SetToken(TTelegramClient& client, const std::string& token) { client.SetToken(token); }
    // A pointer to the member, not a copy: applied to a client it yields that client's own lists,
    // so SetLists can change them in place.
    static constexpr auto Lists = &TTelegramClient::TelegramRecipientsLists;
};

template <>
struct TMessengerFields<TViberClient> {
    static std::string Token(const TViberClient& client) { return client.AuthToken(); }
    static void SetToken(TViberClient& client, const std::string& token) { client.SetAuthToken(token); }
    static constexpr auto Lists = &TViberClient::ViberRecipientsLists;
};

}  // namespace

// The lock is held until the method returns, so token, endpoint and lists all come from the same
// state of the client.
template <typename TClient>
void TMessengerClientSettingsForm<TClient>::GetSettings(const TClient& client) {
    auto lock = client.Lock();
    GetClient(client);
}

// Locks for the whole write, so code that also takes the lock cannot see a new token next to old
// lists. TestClient uses it as well, on its temporary client.
template <typename TClient>
void TMessengerClientSettingsForm<TClient>::SetSettings(TClient& client) const {
    auto lock = client.Lock();
    SetClient(client);
}

// The cast is unchecked and relies on the argument really being a TClient, as it is when called
// from GetSettings.
template <typename TClient>
void TMessengerClientSettingsForm<TClient>::GetClient(const TMessengerClient& c) {
    const auto& client = static_cast<const TClient&>(c);
    TokenEdit->setText(QStr(TMessengerFields<TClient>::Token(client)));
    // Kept for TestClient only; SetClient does not write these two back, so the client's own
    // endpoint stays as it is.
    FAPIURL = client.APIURL;
    FCAFile = client.CAFile;
    RecipientsPage->GetLists(client.*TMessengerFields<TClient>::Lists);
    // Setting the text signals only when it changes, so this call brings the buttons up to date
    // also when the token is the same as before.
    UpdateButtons();
}

template <typename TClient>
void TMessengerClientSettingsForm<TClient>::SetClient(TMessengerClient& c) const {
    auto& client = static_cast<TClient&>(c);
    TMessengerFields<TClient>::SetToken(client, StdStr(TokenEdit->text()));
    RecipientsPage->SetLists(client.*TMessengerFields<TClient>::Lists);
}

// Lets a changed token or list be tried while the real client keeps its settings. The endpoint is
// copied separately, because SetSettings covers only what the dialog shows.
template <typename TClient>
std::unique_ptr<TMessengerClient> TMessengerClientSettingsForm<TClient>::TestClient() const {
    auto client = std::make_unique<TClient>();
    client->APIURL = FAPIURL;
    client->CAFile = FCAFile;
    SetSettings(*client);
    return client;
}

// Reads the lists of the client passed in, not the widgets; in the test that is the temporary
// client just filled from the dialog.
template <typename TClient>
std::vector<std::string> TMessengerClientSettingsForm<TClient>::ChatIDs(const TMessengerClient& client) const {
    return ChatIDsOf(static_cast<const TClient&>(client).*TMessengerFields<TClient>::Lists);
}

// The template's method bodies are in this unit, so other units can link only to the
// instantiations made here. A further client type needs its own line.
template class TMessengerClientSettingsForm<TTelegramClient>;
template class TMessengerClientSettingsForm<TViberClient>;

TTelegramSettingsForm::TTelegramSettingsForm(QWidget* parent)
    : TMessengerClientSettingsForm(parent, "TTelegramSettingsForm", "TokenEdit", "TokenLabel", "Токен бота", true) {}

// Its token widgets are named differently from Telegram's, which is why the label's key is
// TViberSettingsFormAuthTokenLabelText and not one with TokenLabel alone.
TViberSettingsForm::TViberSettingsForm(QWidget* parent)
    : TMessengerClientSettingsForm(parent, "TViberSettingsForm", "AuthTokenEdit", "AuthTokenLabel",
                                   "Токен авторизации", false) {}

bool ShowTelegramSettings(TTelegramClient& client) { return RunSettingsForm<TTelegramSettingsForm>(client); }

bool ShowViberSettings(TViberClient& client) { return RunSettingsForm<TViberSettingsForm>(client); }

}  // namespace varno
