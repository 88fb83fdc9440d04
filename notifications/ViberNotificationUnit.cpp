#include "notifications/ViberNotificationUnit.h"

#include "notifications/clients/ViberClientUnit.h"

namespace varno {

void RegisterViberNotificationStrings() {
    RegisterViberClientStrings();
}

bool TViberNotification::AppendChats(const TGUID& guid, std::vector<TMessengerChat>& chats) const {
    // The service creates no Viber client: every list counts as missing there.
    if (!GViberClient) return false;
    auto lock = GViberClient->Lock();
    const TViberRecipients* list = GViberClient->FindViberRecipients(guid);
    if (list) chats.insert(chats.end(), list->Chats.begin(), list->Chats.end());
    return list != nullptr;
}

TChatNotification::TSend TViberNotification::Sender() const {
    // The client is freed only after every delivery has ended.
    return [](const std::string& receiver, const std::string& text) {
        if (GViberClient) GViberClient->SendMessage(receiver, text);
    };
}

}  // namespace varno
