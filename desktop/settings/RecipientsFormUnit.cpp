/*
 * Lets the user edit recipient lists on two levels: a page with the lists of one notification
 * client, and a dialog with the name and entries of one list. Both work on copies: the page owns
 * its lists in Lists, and the dialog changes a private object that goes back to the caller's list
 * on OK. One dialog serves emails, phone numbers and chats, and the operations on entries pick the
 * kind by dynamic_cast on FRecipients. After a change the list widget is rebuilt from the data, so
 * rows and entries keep the same order.
 */
#include "desktop/settings/RecipientsFormUnit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "settings/NotificationEventsUnit.h"

namespace varno {

using namespace NotificationForms;

// The constructors and InputChat call this before they build widgets, so it runs many times; the
// once flag lets the first call do the work and makes concurrent callers wait until it is done.
void RegisterRecipientsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSRecipient, "Recipient"},
            {&_RSSenderPage, "Sender"},
            {&_RSRecipientsPage, "Recipients"},
            {&_RSRecipientsFormCaption, "Recipient list"},
            {&_RSEmailPrompt, "Email address"},
            {&_RSPhonePrompt, "Telephone number in international format"},
            {&_RSChatIDPrompt, "Chat identifier"},
            {&_RSChatCommentPrompt, "Comment"},
            {&_RSInvalidPhoneNumberFormat, "Invalid phone number format!"},
            {&_RSDeleteRecipientPrompt, "Delete \"%s\" from repicient list?"},
            {&_RSDeleteRecipientsListPrompt, "Delete recipient list \"%s\"?"},
        });
        // A key is the prefix passed to TranslateWidgets, then the widget's object name, then Text
        // or Hint: TRecipientsForm + NameLabel + Text. Renaming a widget or a prefix therefore
        // means changing its key here too.
        RegisterEnglishUIStrings({
            {"ChatInputFormCancelButtonText", "Cancel"},
            {"TRecipientsFormNameLabelText", "List name"},
            {"TRecipientsFormAddRecipientSpeedButtonHint", "Add recipient"},
            {"TRecipientsFormEditRecipientSpeedButtonHint", "Edit recipient"},
            {"TRecipientsFormDeleteRecipientSpeedButtonHint", "Delete recipient"},
            {"TRecipientsFormMoveUpSpeedButtonHint", "Move up"},
            {"TRecipientsFormMoveDownSpeedButtonHint", "Move down"},
            {"TRecipientsFormCancelCancelText", "Cancel"},
            {"TRecipientsListsPageRecipientsLabelText", "Recipient list"},
            {"TRecipientsListsPageAddRecipientsListSpeedButtonHint", "Add recipient list"},
            {"TRecipientsListsPageEditRecipientsListSpeedButtonHint", "Edit recipient list"},
            {"TRecipientsListsPageDeleteRecipientsListSpeedButtonHint", "Remove recipient list"},
        });
    });
}

// --- helpers -------------------------------------------------------------------------------------

namespace NotificationForms {

QToolButton* ToolButton(QWidget* parent, const char* name, const char* hint, const char* text) {
    auto* button = Named(new QToolButton(parent), name);
    button->setToolTip(QString::fromUtf8(hint));
    button->setText(QString::fromUtf8(text));
    return button;
}

// Gives Cancel its own object name after the buttons are made, because the translation keys
// contain that name. Call it before TranslateWidgets, as the forms here do.
void AddOKCancel(QDialog& form, QVBoxLayout& layout, QPushButton*& ok, QPushButton*& cancel, const char* cancelName) {
    AddOKCancelButtons(form, layout, ok, cancel);
    cancel->setObjectName(cancelName);
}

// Closing the question without choosing Yes counts as a refusal, since the result is compared with
// Yes alone.
bool ConfirmYesNo(const std::string& text) {
    return MessageDlg(text, TMsgDlgType::Confirmation, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace NotificationForms

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// The strings passed in fill the two fields and receive the result. The dialog lives on the stack
// and owns its widgets, so the texts have to be read before the function returns.
bool InputChat(const std::string& caption, std::string& chatID, std::string& comment) {
    RegisterRecipientsFormStrings();
    QDialog form(ActingWindow());
    form.setObjectName("ChatInputForm");
    form.setWindowTitle(QStr(caption));
    auto* layout = new QVBoxLayout(&form);
    auto* fields = new QFormLayout;
    auto* id = Named(new QLineEdit(QStr(chatID), &form), "ChatIDEdit");
    auto* note = Named(new QLineEdit(QStr(comment), &form), "CommentEdit");
    fields->addRow(QStr(_RSChatIDPrompt()), id);
    fields->addRow(QStr(_RSChatCommentPrompt()), note);
    layout->addLayout(fields);
    QPushButton *ok = nullptr, *cancel = nullptr;
    AddOKCancel(form, *layout, ok, cancel);
    TranslateWidgets(form, "ChatInputForm");
    form.setMinimumWidth(320);
    if (ExecuteModal(form) != QDialog::Accepted) return false;
    // Reached on OK only; after Cancel both arguments keep the caller's values, which lets
    // AskEntry drop its temporary chat.
    chatID = StdStr(id->text());
    comment = StdStr(note->text());
    return true;
}

// --- recipients list dialog ----------------------------------------------------------------------

TRecipientsForm::TRecipientsForm(QWidget* parent, std::unique_ptr<TRecipients> recipients)
    : QDialog(parent), FRecipients(std::move(recipients)) {
    // Comes first because the captions below and TranslateWidgets at the end look up the English
    // texts.
    RegisterRecipientsFormStrings();
    setObjectName("TRecipientsForm");
    
    auto* layout = new QVBoxLayout(this);
    NameLabel = Named(new QLabel(U("Название списка"), this), "NameLabel");
    NameEdit = Named(new QLineEdit(this), "NameEdit");
    layout->addWidget(NameLabel);
    layout->addWidget(NameEdit);
    auto* toolBar = Named(new QToolBar(this), "RecipientsToolBar");
    AddRecipientSpeedButton = ToolButton(this, "AddRecipientSpeedButton", "Добавить получателя", "+");
    EditRecipientSpeedButton = ToolButton(this, "EditRecipientSpeedButton", "Редактировать получателя", "✎");
    DeleteRecipientSpeedButton = ToolButton(this, "DeleteRecipientSpeedButton", "Удалить получателя", "−");
    MoveUpSpeedButton = ToolButton(this, "MoveUpSpeedButton", "Переместить вверх", "↑");
    MoveDownSpeedButton = ToolButton(this, "MoveDownSpeedButton", "Переместить вниз", "↓");
    for (QToolButton* b : {AddRecipientSpeedButton, EditRecipientSpeedButton, DeleteRecipientSpeedButton,
                           MoveUpSpeedButton, MoveDownSpeedButton})
        toolBar->addWidget(b);
    layout->addWidget(toolBar);
    RecipientsListBox = Named(new QListWidget(this), "RecipientsListBox");
    layout->addWidget(RecipientsListBox, 1);
    // The name "CancelCancel" matches the key TRecipientsFormCancelCancelText; the default
    // "CancelButton" would not.
    AddOKCancel(*this, *layout, OKButton, CancelCancel, "CancelCancel");
    // Double-clicking a row and pressing the edit button share one handler, which reads the
    // current row instead of the clicked item.
    connect(AddRecipientSpeedButton, &QToolButton::clicked, this, [this] { AddRecipientSpeedButtonClick(); });
    connect(EditRecipientSpeedButton, &QToolButton::clicked, this, [this] { EditRecipientSpeedButtonClick(); });
    connect(RecipientsListBox, &QListWidget::itemDoubleClicked, this, [this] { EditRecipientSpeedButtonClick(); });
    connect(DeleteRecipientSpeedButton, &QToolButton::clicked, this, [this] { DeleteRecipientSpeedButtonClick(); });
    connect(MoveUpSpeedButton, &QToolButton::clicked, this, [this] { MoveUpSpeedButtonClick(); });
    connect(MoveDownSpeedButton, &QToolButton::clicked, this, [this] { MoveDownSpeedButtonClick(); });
    setMinimumSize(320, 320);
    resize(320, 320);
    TranslateWidgets(*this, "TRecipientsForm");
    setWindowTitle(QStr(_RSRecipientsFormCaption()));
}

// Copies the entries into the object given to the constructor, which has to be of the same kind as
// the argument; ShowRecipientsSettings ensures that through NewListLike.
void TRecipientsForm::GetSettings(const TRecipients& list) {
    FRecipients->Assign(list);
    NameEdit->setText(QStr(FRecipients->Name));
    UpdateRecipientsList();
}

// The name lives only in the edit box while the dialog is open, so it is moved into FRecipients
// before the whole object is assigned. The entries are already there, as the buttons change them
// directly.
void TRecipientsForm::SetSettings(TRecipients& list) {
    FRecipients->Name = StdStr(NameEdit->text());
    list.Assign(*FRecipients);
}

// Serves as the bound for row numbers in the handlers. An unknown kind of list gives 0, so every
// row is rejected and edit, delete and move do nothing.
size_t TRecipientsForm::Count() const {
    if (auto* e = dynamic_cast<TEmailRecipients*>(FRecipients.get())) return e->Emails.size();
    if (auto* s = dynamic_cast<TSMSRecipients*>(FRecipients.get())) return s->Numbers.size();
    if (auto* c = dynamic_cast<TChatRecipients*>(FRecipients.get())) return c->Chats.size();
    return 0;
}

// Both indexes must be below Count(); the move handlers check this, and no check is made here.
void TRecipientsForm::Exchange(size_t a, size_t b) {
    if (auto* e = dynamic_cast<TEmailRecipients*>(FRecipients.get())) std::swap(e->Emails[a], e->Emails[b]);
    else if (auto* s = dynamic_cast<TSMSRecipients*>(FRecipients.get())) std::swap(s->Numbers[a], s->Numbers[b]);
    else if (auto* c = dynamic_cast<TChatRecipients*>(FRecipients.get())) std::swap(c->Chats[a], c->Chats[b]);
}

// Adds one row per entry in storage order, so row i is entry i, which the handlers rely on.
// Clearing the widget also drops the current row, so a caller that wants a selection has to set it
// again afterwards.
void TRecipientsForm::UpdateRecipientsList() {
    RecipientsListBox->clear();
    if (auto* e = dynamic_cast<TEmailRecipients*>(FRecipients.get()))
        for (const std::string& a : e->Emails) RecipientsListBox->addItem(QStr(a));
    if (auto* s = dynamic_cast<TSMSRecipients*>(FRecipients.get()))
        for (const std::string& n : s->Numbers) RecipientsListBox->addItem(QStr(n));
    if (auto* c = dynamic_cast<TChatRecipients*>(FRecipients.get()))
        for (const TMessengerChat& chat : c->Chats) RecipientsListBox->addItem(QStr(chat.Description()));
}

// Works on a temporary value and stores it last, so Cancel or a rejected number leaves the list as
// it was. Index -1 appends; any other index must be below Count(). The changed flag ends up true
// exactly when the function returns true.
bool TRecipientsForm::AskEntry(int index, bool& changed) {
    changed = false;
    const std::string caption = _RSRecipient();
    if (auto* e = dynamic_cast<TEmailRecipients*>(FRecipients.get())) {
        std::string text = index >= 0 ? e->Emails[size_t(index)] : std::string();
        if (!InputQuery(caption, _RSEmailPrompt(), text)) return false;
        if (index >= 0) e->Emails[size_t(index)] = text;
        else e->Emails.push_back(text);
    } else if (auto* s = dynamic_cast<TSMSRecipients*>(FRecipients.get())) {
        std::string text = index >= 0 ? s->Numbers[size_t(index)] : std::string();
        if (!InputQuery(caption, _RSPhonePrompt(), text)) return false;
        // Thrown before the number is stored. The add and edit handlers call this function inside
        // Guarded, so the exception passes through there and the refresh after it is skipped.
        if (!IsValidPhoneNumber(text)) throw Exception(_RSInvalidPhoneNumberFormat());
        if (index >= 0) s->Numbers[size_t(index)] = text;
        else s->Numbers.push_back(text);
    } else if (auto* c = dynamic_cast<TChatRecipients*>(FRecipients.get())) {
        // A copy of the chat is edited, since InputChat writes straight into the strings it is
        // given.
        TMessengerChat chat = index >= 0 ? c->Chats[size_t(index)] : TMessengerChat();
        if (!InputChat(caption, chat.ChatID, chat.Comment)) return false;
        if (index >= 0) c->Chats[size_t(index)] = chat;
        else c->Chats.push_back(chat);
    } else {
        return false;
    }
    changed = true;
    return true;
}

void TRecipientsForm::AddRecipientSpeedButtonClick() {
    Guarded(this, [&] {
        bool changed = false;
        if (AskEntry(-1, changed) && changed) UpdateRecipientsList();
    });
}

void TRecipientsForm::EditRecipientSpeedButtonClick() {
    Guarded(this, [&] {
        const int i = RecipientsListBox->currentRow();
        // With no row selected currentRow() is -1. That must stop here, because AskEntry would
        // take -1 as a request to append.
        if (i < 0 || size_t(i) >= Count()) return;
        bool changed = false;
        if (AskEntry(i, changed) && changed) UpdateRecipientsList();
    });
}

void TRecipientsForm::DeleteRecipientSpeedButtonClick() {
    const int i = RecipientsListBox->currentRow();
    if (i < 0 || size_t(i) >= Count()) return;
    // The question quotes the row's visible text, which for a chat is its Description() and not
    // the bare identifier.
    if (!ConfirmYesNo(Format(_RSDeleteRecipientPrompt(), StdStr(RecipientsListBox->item(i)->text())))) return;
    // The row was checked against the size of this same vector, so begin() + i points at an
    // existing element.
    if (auto* e = dynamic_cast<TEmailRecipients*>(FRecipients.get())) e->Emails.erase(e->Emails.begin() + i);
    else if (auto* s = dynamic_cast<TSMSRecipients*>(FRecipients.get())) s->Numbers.erase(s->Numbers.begin() + i);
    else if (auto* c = dynamic_cast<TChatRecipients*>(FRecipients.get())) c->Chats.erase(c->Chats.begin() + i);
    UpdateRecipientsList();
}

// Swaps the entry with its upper neighbour. With row 2 current, entries 2 and 1 change places and
// row 1 becomes current; row 0 and "no selection" (-1) are both stopped by i <= 0.
void TRecipientsForm::MoveUpSpeedButtonClick() {
    const int i = RecipientsListBox->currentRow();
    if (i <= 0 || size_t(i) >= Count()) return;
    Exchange(size_t(i), size_t(i - 1));
    UpdateRecipientsList();
    // The rebuild lost the selection; setting it to the entry's new row lets repeated clicks carry
    // the same entry further.
    RecipientsListBox->setCurrentRow(i - 1);
}

void TRecipientsForm::MoveDownSpeedButtonClick() {
    const int i = RecipientsListBox->currentRow();
    // The last row has nothing below it: with 3 entries, row 2 gives 2 + 1 >= 3 and returns.
    // Adding on the left avoids Count() - 1, which would wrap round for an empty list.
    if (i < 0 || size_t(i) + 1 >= Count()) return;
    Exchange(size_t(i), size_t(i + 1));
    UpdateRecipientsList();
    RecipientsListBox->setCurrentRow(i + 1);
}

namespace {

// Makes an empty list of the same concrete kind. Telegram and Viber are told apart here, although
// the dialog handles both through TChatRecipients. A new kind of list needs a branch here, or its
// dialog will not open.
std::unique_ptr<TRecipients> NewListLike(const TRecipients& list) {
    if (dynamic_cast<const TEmailRecipients*>(&list)) return TEmailRecipients::Create();
    if (dynamic_cast<const TSMSRecipients*>(&list)) return TSMSRecipients::Create();
    if (dynamic_cast<const TTelegramRecipients*>(&list)) return TTelegramRecipients::Create();
    if (dynamic_cast<const TViberRecipients*>(&list)) return TViberRecipients::Create();
    return nullptr;
}

}  // namespace

// The dialog edits the copy, and the caller's list is written only after OK. False means either
// Cancel or a kind of list that NewListLike does not know.
bool ShowRecipientsSettings(TRecipients& list) {
    std::unique_ptr<TRecipients> copy = NewListLike(list);
    if (!copy) return false;
    TRecipientsForm form(DialogOwner(), std::move(copy));
    form.GetSettings(list);
    form.NameEdit->setFocus();
    if (!ExecuteCentred(form)) return false;
    form.SetSettings(list);
    return true;
}

// --- the page of recipients lists ----------------------------------------------------------------

TRecipientsListsPage::TRecipientsListsPage(QWidget* parent, std::function<std::unique_ptr<TRecipients>()> newList)
    : QWidget(parent), FNewList(std::move(newList)) {
    // Also makes the English tab captions available to the dialog that hosts this page, so the
    // host should read them after creating it.
    RegisterRecipientsFormStrings();
    setObjectName("RecipientsListsPage");
    auto* layout = new QVBoxLayout(this);
    RecipientsLabel = Named(new QLabel(U("Списки получателей"), this), "RecipientsLabel");
    layout->addWidget(RecipientsLabel);
    auto* buttons = new QHBoxLayout;
    AddRecipientsListSpeedButton =
        ToolButton(this, "AddRecipientsListSpeedButton", "Добавить список получателей", "+");
    EditRecipientsListSpeedButton =
        ToolButton(this, "EditRecipientsListSpeedButton", "Редактировать список получателей", "✎");
    DeleteRecipientsListSpeedButton =
        ToolButton(this, "DeleteRecipientsListSpeedButton", "Удалить список получателей", "−");
    buttons->addWidget(AddRecipientsListSpeedButton);
    buttons->addWidget(EditRecipientsListSpeedButton);
    buttons->addWidget(DeleteRecipientsListSpeedButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    RecipientsListListBox = Named(new QListWidget(this), "RecipientsListListBox");
    layout->addWidget(RecipientsListListBox, 1);
    connect(AddRecipientsListSpeedButton, &QToolButton::clicked, this, [this] { AddRecipientsListSpeedButtonClick(); });
    connect(EditRecipientsListSpeedButton, &QToolButton::clicked, this,
            [this] { EditRecipientsListSpeedButtonClick(); });
    connect(RecipientsListListBox, &QListWidget::itemDoubleClicked, this,
            [this] { EditRecipientsListSpeedButtonClick(); });
    connect(DeleteRecipientsListSpeedButton, &QToolButton::clicked, this,
            [this] { DeleteRecipientsListSpeedButtonClick(); });
    // The prefix is given explicitly and differs from the page's object name, so a host may rename
    // the page, as the SMTP form does, without touching these keys.
    TranslateWidgets(*this, "TRecipientsListsPage");
}

// Copies by saving into an in-memory ini and loading into a fresh object, so the copy carries what
// SaveRecipients writes and LoadRecipients reads. The kind of the result is decided by FNewList,
// not by the argument, so the two must agree.
std::unique_ptr<TRecipients> TRecipientsListsPage::CopyList(const TRecipients& list) const {
    TMemIniFile ini;
    list.SaveRecipients(ini, "Recipients");
    std::unique_ptr<TRecipients> copy = FNewList();
    copy->LoadRecipients(ini, "Recipients");
    return copy;
}

// Takes the list from the pointer stored in the row, not from the row number, because the refresh
// skips null elements and rows may then lag behind indexes in Lists. The result is null when
// nothing is selected; Lists keeps ownership.
TRecipients* TRecipientsListsPage::Selected() const {
    const int i = RecipientsListListBox->currentRow();
    if (i < 0) return nullptr;
    return static_cast<TRecipients*>(RecipientsListListBox->item(i)->data(Qt::UserRole).value<void*>());
}

void TRecipientsListsPage::AddRecipientsListSpeedButtonClick() {
    std::unique_ptr<TRecipients> list = FNewList();
    // The new list joins Lists only on OK; after Cancel the local pointer destroys it.
    if (ShowRecipientsSettings(*list)) Lists.push_back(std::move(list));
    UpdateRecipientsListsList();
}

// The edit happens in place on the object in Lists, so only the row text, built from
// Description(), needs refreshing.
void TRecipientsListsPage::EditRecipientsListSpeedButtonClick() {
    TRecipients* list = Selected();
    if (list && ShowRecipientsSettings(*list)) UpdateRecipientsListsList();
}

void TRecipientsListsPage::DeleteRecipientsListSpeedButtonClick() {
    TRecipients* list = Selected();
    if (!list) return;
    if (!ConfirmYesNo(Format(_RSDeleteRecipientsListPrompt(), list->Description()))) return;
    // Finds the element by address and runs from the end, so an erase does not shift the elements
    // still to be visited. The erase destroys the object, and the list pointer must not be used
    // after it.
    for (size_t i = Lists.size(); i-- > 0;)
        if (Lists[i].get() == list) Lists.erase(Lists.begin() + ptrdiff_t(i));
    // Must follow the erase at once: until the rebuild, the row still holds the address of the
    // destroyed list.
    UpdateRecipientsListsList();
}

void TRecipientsListsPage::UpdateRecipientsListsList() {
    RecipientsListListBox->clear();
    for (const auto& list : Lists) {
        if (!list) continue;
        auto* item = new QListWidgetItem(QStr(list->Description()), RecipientsListListBox);
        // The row borrows the address without owning it. It stays valid when Lists grows, since
        // the vector then moves the unique_ptrs and not the objects they own. Selected() must read
        // it back as void* too.
        item->setData(Qt::UserRole, QVariant::fromValue<void*>(list.get()));
    }
}

}  // namespace varno
