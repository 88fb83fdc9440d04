#include "notifications/TelegramNotificationUnit.h"

#include "notifications/clients/TelegramClientUnit.h"

namespace varno {

void RegisterTelegramNotificationStrings() {
    RegisterTelegramClientStrings();
}

bool TTelegramNotification::AppendChats(const TGUID& guid, std::vector<TMessengerChat>& chats) const {
    // Without a client (a program that has none) no list exists.
    if (!GTelegramClient) return false;
    auto lock = GTelegramClient->Lock();
    const TTelegramRecipients* list = GTelegramClient->FindTelegramRecipients(guid);
    if (list) chats.insert(chats.end(), list->Chats.begin(), list->Chats.end());
    return list != nullptr;
}

TChatNotification::TSend TTelegramNotification::Sender() const {
    // The client is freed only after every delivery has ended.
    return [](const std::string& chatID, const std::string& text) {
        if (GTelegramClient) GTelegramClient->SendMessage(chatID, text);
    };
}

}  // namespace varno
