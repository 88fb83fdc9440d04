// The Viber client: the public account's token and the Viber recipient lists, and the sending of
// one text to one receiver through the messaging API over verified HTTPS. One instance,
// GViberClient, in the desktop program only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "notifications/clients/MessengerClientUnit.h"
#include "notifications/clients/RecipientsUnit.h"

namespace varno {

RESOURCESTRING(_RSViberNoResponse, "Сервер Viber не ответил на запрос!");
RESOURCESTRING(_RSViberUnknownResponse, "Не удалось распознать ответа сервера Viber: \"%s\"!");
RESOURCESTRING(_RSViberMessageRejected, "Сервер Viber отказался отправить сообщение: \"%s\"!");

void RegisterViberClientStrings();

inline constexpr const char* CViberDefaultAPIURL = "https://chatapi.viber.com";

class TViberClient : public TMessengerClient {
public:
    TViberClient();

    // "viberclient.ini" in the configuration folder (created when missing).
    static std::string ViberClientConfigFile();
    // Missing keys keep the current values; the lists are appended.
    void LoadViberClient();
    // Rewrites the whole file, mode 0660 since it holds the token.
    void SaveViberClient() const;

    // The list with that GUID, or nullptr; searched under the lock. A caller that reads the
    // list afterwards holds Lock() itself.
    TViberRecipients* FindViberRecipients(const TGUID& guid) const;

    // Sends the text to the receiver. Raises on any failure.
    void SendMessage(const std::string& receiver, const std::string& text);

    std::string AuthToken() const { return Token(); }
    void SetAuthToken(const std::string& token) { SetToken(token); }

    std::vector<std::unique_ptr<TViberRecipients>> ViberRecipientsLists;
};

extern std::unique_ptr<TViberClient> GViberClient;

// {"receiver":...,"type":"text","text":...} with CR LF turned into LF and every string escaped.
std::string ViberMessageBody(const std::string& receiver, const std::string& text);
// Raises the client's texts unless the reply is an object whose "status" is 0 or "0".
void JudgeViberReply(const std::string& reply);

}  // namespace varno
