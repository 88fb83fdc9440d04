#include "desktop/settings/NotificationSettingsFramesUnit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "notifications/CommandLineNotificationUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/SMSNotificationUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"

namespace varno {

using namespace NotificationForms;

void RegisterNotificationSettingsFramesStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TRecipientsListsNotificationSettingsFrameRecipientsListsLabelText", "Recipient list"},
            {"TCommandLineNotificationSettingsFrameCommandLineLabelText", "Command line"},
            {"TCommandLineNotificationSettingsFrameCommandLineButtonHint", "Open file path selection window"},
            {"TCommandLineNotificationSettingsFrameUserArgumentLabelText", "Additional user arguments"},
            {"TCommandLineNotificationSettingsFrameJSONArgumentCheckBoxText", "JSON-formatted event data argument"},
            {"TCommandLineNotificationSettingsFrameHideWindowCheckBoxText", "Hide proccess window"},
        });
    });
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

template <typename T>
std::vector<TRecipients*> ListsOf(const std::vector<std::unique_ptr<T>>& lists) {
    std::vector<TRecipients*> result;
    for (const auto& list : lists) result.push_back(list.get());
    return result;
}

template <typename TKind>
std::function<bool(const TNotification&)> KindTest() {
    return [](const TNotification& rule) { return dynamic_cast<const TKind*>(&rule) != nullptr; };
}

}  // namespace

TRecipientsListsNotificationSettingsFrame::TRecipientsListsNotificationSettingsFrame(
    QWidget* owner, const char* name, std::vector<TRecipients*> lists, std::function<bool(const TNotification&)> isKind)
    : QWidget(owner), FIsKind(std::move(isKind)) {
    RegisterNotificationSettingsFramesStrings();
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    RecipientsListsLabel = Named(new QLabel(U("Списки получателей"), this), "RecipientsListsLabel");
    RecipientsListsListBox = Named(new QListWidget(this), "RecipientsListsListBox");
    layout->addWidget(RecipientsListsLabel);
    layout->addWidget(RecipientsListsListBox, 1);
    for (TRecipients* list : lists) {
        auto* item = new QListWidgetItem(QStr(list->Description()), RecipientsListsListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, QVariant::fromValue<void*>(list));
    }
    TranslateWidgets(*this, "TRecipientsListsNotificationSettingsFrame");
}

void TRecipientsListsNotificationSettingsFrame::GetSettings(const TNotification& rule) {
    if (!FIsKind(rule)) return;
    const auto& guids = static_cast<const TRecipientsListsNotification&>(rule).NotificationRecipientsLists;
    for (int i = 0; i < RecipientsListsListBox->count(); ++i) {
        QListWidgetItem* item = RecipientsListsListBox->item(i);
        auto* list = static_cast<TRecipients*>(item->data(Qt::UserRole).value<void*>());
        const bool checked = list && std::find(guids.begin(), guids.end(), list->GUID()) != guids.end();
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

void TRecipientsListsNotificationSettingsFrame::SetSettings(TNotification& rule) {
    if (!FIsKind(rule)) return;
    auto& guids = static_cast<TRecipientsListsNotification&>(rule).NotificationRecipientsLists;
    guids.clear();
    for (int i = 0; i < RecipientsListsListBox->count(); ++i) {
        QListWidgetItem* item = RecipientsListsListBox->item(i);
        auto* list = static_cast<TRecipients*>(item->data(Qt::UserRole).value<void*>());
        if (list && item->checkState() == Qt::Checked) guids.push_back(list->GUID());
    }
}

bool TRecipientsListsNotificationSettingsFrame::ValidateSettings() const {
    for (int i = 0; i < RecipientsListsListBox->count(); ++i)
        if (RecipientsListsListBox->item(i)->checkState() == Qt::Checked) return true;
    return false;
}

TEmailNotificationSettingsFrame::TEmailNotificationSettingsFrame(QWidget* owner)
    : TRecipientsListsNotificationSettingsFrame(
          owner, "TEmailNotificationSettingsFrame",
          GSMTPClient ? ListsOf(GSMTPClient->EmailRecipientsLists) : std::vector<TRecipients*>{},
          KindTest<TEmailNotification>()) {}

TSMSNotificationSettingsFrame::TSMSNotificationSettingsFrame(QWidget* owner)
    : TRecipientsListsNotificationSettingsFrame(
          owner, "TSMSNotificationSettingsFrame",
          GGSMClient ? ListsOf(GGSMClient->SMSRecipientsLists) : std::vector<TRecipients*>{},
          KindTest<TSMSNotification>()) {}

TTelegramNotificationSettingsFrame::TTelegramNotificationSettingsFrame(QWidget* owner)
    : TRecipientsListsNotificationSettingsFrame(
          owner, "TTelegramNotificationSettingsFrame",
          GTelegramClient ? ListsOf(GTelegramClient->TelegramRecipientsLists) : std::vector<TRecipients*>{},
          KindTest<TTelegramNotification>()) {}

TViberNotificationSettingsFrame::TViberNotificationSettingsFrame(QWidget* owner)
    : TRecipientsListsNotificationSettingsFrame(
          owner, "TViberNotificationSettingsFrame",
          GViberClient ? ListsOf(GViberClient->ViberRecipientsLists) : std::vector<TRecipients*>{},
          KindTest<TViberNotification>()) {}

// --- command line ----------------------------------------------------------------------------------

std::string& TCommandLineNotificationSettingsFrame::FileChooserFolder() {
    static std::string folder = [] {
        const char* home = std::getenv("HOME");
        if (home && *home) return std::string(home);
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
        return std::string();
    }();
    return folder;
}

TCommandLineNotificationSettingsFrame::TCommandLineNotificationSettingsFrame(QWidget* owner) : QWidget(owner) {
    RegisterNotificationSettingsFramesStrings();
    setObjectName("TCommandLineNotificationSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    CommandLineLabel = Named(new QLabel(U("Коммандная строка"), this), "CommandLineLabel");
    layout->addWidget(CommandLineLabel);
    auto* row = new QHBoxLayout;
    CommandLineEdit = Named(new QLineEdit(this), "CommandLineEdit");
    CommandLineButton = ToolButton(this, "CommandLineButton", "Открыть окно выбора пути к файлу", "…");
    row->addWidget(CommandLineEdit, 1);
    row->addWidget(CommandLineButton);
    layout->addLayout(row);
    UserArgumentLabel = Named(new QLabel(U("Дополнительный аргумент"), this), "UserArgumentLabel");
    UserArgumentEdit = Named(new QLineEdit(this), "UserArgumentEdit");
    JSONArgumentCheckBox =
        Named(new QCheckBox(U("JSON-данные о событиях в аргументах"), this), "JSONArgumentCheckBox");
    HideWindowCheckBox = Named(new QCheckBox(U("Скрыть окно процесса"), this), "HideWindowCheckBox");
    layout->addWidget(UserArgumentLabel);
    layout->addWidget(UserArgumentEdit);
    layout->addWidget(JSONArgumentCheckBox);
    layout->addWidget(HideWindowCheckBox);
    layout->addStretch();
    HideWindowCheckBox->setVisible(false);
    connect(CommandLineButton, &QToolButton::clicked, this, [this] { CommandLineButtonClick(); });
    TranslateWidgets(*this, "TCommandLineNotificationSettingsFrame");
}

void TCommandLineNotificationSettingsFrame::GetSettings(const TNotification& rule) {
    const auto* r = dynamic_cast<const TCommandLineNotification*>(&rule);
    if (!r) return;
    CommandLineEdit->setText(QStr(r->CommandLine));
    JSONArgumentCheckBox->setChecked(r->JSONArgument);
    UserArgumentEdit->setText(QStr(r->UserArgument));
}

void TCommandLineNotificationSettingsFrame::SetSettings(TNotification& rule) {
    auto* r = dynamic_cast<TCommandLineNotification*>(&rule);
    if (!r) return;
    r->CommandLine = StdStr(CommandLineEdit->text());
    r->JSONArgument = JSONArgumentCheckBox->isChecked();
    r->UserArgument = StdStr(UserArgumentEdit->text());
}

bool TCommandLineNotificationSettingsFrame::ValidateSettings() const { return !CommandLineEdit->text().isEmpty(); }

void TCommandLineNotificationSettingsFrame::CommandLineButtonClick() {
    const bool english = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
    const std::string file = ExecuteOpenDialog(english ? "Path to file" : "Путь к файлу",
                                               std::string(english ? "All files|" : "Все файлы|") + "*",
                                               FileChooserFolder());
    CommandLineEdit->setFocus();
    if (file.empty()) return;
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos) FileChooserFolder() = file.substr(0, slash + 1);
    CommandLineEdit->setText(QStr(file));
}

}  // namespace varno
