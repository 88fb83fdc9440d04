// The Telegram client: the bot token and the Telegram recipient lists, and the sending of one
// text to one chat through the bot API over verified HTTPS. One instance, GTelegramClient.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "notifications/clients/MessengerClientUnit.h"
#include "notifications/clients/RecipientsUnit.h"

namespace varno {

RESOURCESTRING(_RSTelegramNoResponse, "Сервер Телеграм не ответил на запрос!");
RESOURCESTRING(_RSTelegramUnknownResponse, "Не удалось распознать ответа сервера Телеграм: \"%s\"!");
RESOURCESTRING(_RSTelegramMessageRejected, "Сервер Телеграм отказался отправить сообщение: \"%s\"!");

void RegisterTelegramClientStrings();

inline constexpr const char* CTelegramDefaultAPIURL = "https://api.telegram.org";

class TTelegramClient : public TMessengerClient {
public:
    TTelegramClient();

    // "telegramclient.ini" in the configuration folder (created when missing).
    static std::string TelegramClientConfigFile();
    // Missing keys keep the current values; the lists are appended.
    void LoadTelegramClient();
    // Rewrites the whole file, mode 0660 since it holds the token.
    void SaveTelegramClient() const;

    // The list with that GUID, or nullptr; searched under the lock. A caller that reads the
    // list afterwards holds Lock() itself.
    TTelegramRecipients* FindTelegramRecipients(const TGUID& guid) const;

    // Sends the text to the chat. Raises on any failure.
    void SendMessage(const std::string& chatID, const std::string& text);

    std::vector<std::unique_ptr<TTelegramRecipients>> TelegramRecipientsLists;
};

extern std::unique_ptr<TTelegramClient> GTelegramClient;

// The bot API path and query for one message, each value escaped.
std::string TelegramSendMessagePath(const std::string& token, const std::string& chatID, const std::string& text);
// Raises the client's texts unless the reply is an object whose "ok" is the literal true.
void JudgeTelegramReply(const std::string& reply);
// The service refuses a text longer than this many UTF-16 units.
inline constexpr size_t CTelegramMessageLimit = 4096;
// The text in parts the service takes, in order; a text that fits is its only part.
std::vector<std::string> SplitTelegramText(const std::string& text);

}  // namespace varno
