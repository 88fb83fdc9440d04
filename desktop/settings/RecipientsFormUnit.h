// The recipients list dialog (one list of addresses, numbers or chats: name, add, edit, delete,
// move), the page of recipients lists the four client dialogs share, and the small form helpers
// of the notification dialogs.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "notifications/clients/RecipientsUnit.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace varno {

RESOURCESTRING(_RSRecipient, "Получатель");
RESOURCESTRING(_RSSenderPage, "Отправитель");
RESOURCESTRING(_RSRecipientsPage, "Получатели");
RESOURCESTRING(_RSRecipientsFormCaption, "Список получателей");
RESOURCESTRING(_RSEmailPrompt, "Адрес электронной почты");
RESOURCESTRING(_RSPhonePrompt, "Номер телефона в международном формате (+7 для российских номеров)");
RESOURCESTRING(_RSChatIDPrompt, "Идентификатор беседы");
RESOURCESTRING(_RSChatCommentPrompt, "Комментарий");
RESOURCESTRING(_RSInvalidPhoneNumberFormat, "Неправильный формат телефонного номера!");
RESOURCESTRING(_RSDeleteRecipientPrompt, "Удалить \"%s\" из списка получателей?");
RESOURCESTRING(_RSDeleteRecipientsListPrompt, "Удалить список получателей \"%s\"?");

void RegisterRecipientsFormStrings();

// Helpers of the notification dialogs' forms.
namespace NotificationForms {
QToolButton* ToolButton(QWidget* parent, const char* name, const char* hint, const char* text);
// OK and Cancel at the bottom right; Cancel also on Escape.
void AddOKCancel(QDialog& form, QVBoxLayout& layout, QPushButton*& ok, QPushButton*& cancel,
                 const char* cancelName = "CancelButton");
// Yes/No question with No as the default.
bool ConfirmYesNo(const std::string& text);
}  // namespace NotificationForms

class TRecipientsForm : public QDialog {
    Q_OBJECT
public:
    TRecipientsForm(QWidget* parent, std::unique_ptr<TRecipients> recipients);

    void GetSettings(const TRecipients& list);
    void SetSettings(TRecipients& list);

    void AddRecipientSpeedButtonClick();
    void EditRecipientSpeedButtonClick();
    void DeleteRecipientSpeedButtonClick();
    void MoveUpSpeedButtonClick();
    void MoveDownSpeedButtonClick();
    const TRecipients& Recipients() const { return *FRecipients; }

    QLabel* NameLabel = nullptr;
    QLineEdit* NameEdit = nullptr;
    QListWidget* RecipientsListBox = nullptr;
    QToolButton* AddRecipientSpeedButton = nullptr;
    QToolButton* EditRecipientSpeedButton = nullptr;
    QToolButton* DeleteRecipientSpeedButton = nullptr;
    QToolButton* MoveUpSpeedButton = nullptr;
    QToolButton* MoveDownSpeedButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelCancel = nullptr;

private:
    void UpdateRecipientsList();
    // Asks for one entry, filled with Index's entry (-1: empty); false on Cancel. Raises on a bad
    // number.
    bool AskEntry(int index, bool& changed);
    size_t Count() const;
    void Exchange(size_t a, size_t b);

    std::unique_ptr<TRecipients> FRecipients;
};

// Edits List; on OK its name and entries are replaced (its GUID stays).
bool ShowRecipientsSettings(TRecipients& list);

// The two fields of a chat; true on OK. The dialog is "ChatInputForm" with "ChatIDEdit" and
// "CommentEdit".
bool InputChat(const std::string& caption, std::string& chatID, std::string& comment);

// The "Получатели" page of a client dialog: working copies of the client's lists.
class TRecipientsListsPage : public QWidget {
    Q_OBJECT
public:
    TRecipientsListsPage(QWidget* parent, std::function<std::unique_ptr<TRecipients>()> newList);

    void AddRecipientsListSpeedButtonClick();
    void EditRecipientsListSpeedButtonClick();
    void DeleteRecipientsListSpeedButtonClick();
    void UpdateRecipientsListsList();

    // Copies of the client's lists with their GUIDs (the caller holds the client's lock).
    template <typename T>
    void GetLists(const std::vector<std::unique_ptr<T>>& lists) {
        Lists.clear();
        for (const auto& list : lists) Lists.push_back(CopyList(*list));
        UpdateRecipientsListsList();
    }
    // The client's lists replaced by copies of the working ones (the caller holds the lock).
    template <typename T>
    void SetLists(std::vector<std::unique_ptr<T>>& lists) const {
        lists.clear();
        for (const auto& list : Lists) {
            std::unique_ptr<TRecipients> copy = CopyList(*list);
            lists.emplace_back(static_cast<T*>(copy.release()));
        }
    }

    std::vector<std::unique_ptr<TRecipients>> Lists;
    QLabel* RecipientsLabel = nullptr;
    QListWidget* RecipientsListListBox = nullptr;
    QToolButton* AddRecipientsListSpeedButton = nullptr;
    QToolButton* EditRecipientsListSpeedButton = nullptr;
    QToolButton* DeleteRecipientsListSpeedButton = nullptr;

private:
    std::unique_ptr<TRecipients> CopyList(const TRecipients& list) const;
    TRecipients* Selected() const;
    std::function<std::unique_ptr<TRecipients>()> FNewList;
};

}  // namespace varno
