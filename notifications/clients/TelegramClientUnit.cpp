/*
 * Sends a text to a chat as one or more bot API requests, one after another, and turns a refusal
 * into an exception. SendMessage takes the parts from SplitTelegramText, builds an escaped URL for
 * each with TelegramSendMessagePath, and passes the reply to JudgeTelegramReply before the next
 * part goes out. The inherited Send hands the token and base address to the lambda that fills in
 * the request. Loading, saving and finding lists only pass this client's file name or its list
 * vector to the shared base code.
 */
#include "notifications/clients/TelegramClientUnit.h"

#include <nlohmann/json.hpp>

#include "core/StringsUnit.h"

namespace varno {

std::unique_ptr<TTelegramClient> GTelegramClient;

void RegisterTelegramClientStrings() {
    // Repeated or concurrent calls register the strings once; if registration throws, the flag
    // stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterHTTPSRequestStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSTelegramNoResponse, "The Telegram server did not respond to request!"},
            {&_RSTelegramUnknownResponse, "Unable to recognize Telegram server response: \"%s\"!"},
            {&_RSTelegramMessageRejected, "The Telegram server refused to send the message: \"%s\"!"},
        });
    });
}

namespace {

constexpr const char* kSection = "TelegramClient";
constexpr const char* kListPrefix = "TelegramRecipientsList";

// Percent-escapes every byte but the unreserved ones and those in keep.
std::string PercentEncoded(const std::string& text, std::string_view keep = {}) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0..15: a signed byte above 0x7F would be negative and
    // index outside digits. The two bytes D1 8F become "%D1%8F".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || keep.find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string TelegramSendMessagePath(const std::string& token, const std::string& chatID, const std::string& text) {
    // A token "<id>:<secret>" keeps its colon, which a path segment allows.
    return "/bot" + PercentEncoded(token, ":") + "/sendMessage?chat_id=" + PercentEncoded(chatID) +
           "&text=" + PercentEncoded(text);
}

void JudgeTelegramReply(const std::string& reply) {
    if (reply.empty()) throw Exception(_RSTelegramNoResponse());
    // With exceptions switched off, malformed JSON gives a discarded value, so it ends in the
    // client's own text. The test for "ok" must come before json["ok"], since a const object may
    // not be indexed by a missing key.
    const auto json = nlohmann::json::parse(reply, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("ok"))
        throw Exception(Format(_RSTelegramUnknownResponse(), QuotedReply(reply)));
    const auto& ok = json["ok"];
    if (!ok.is_boolean() || !ok.get<bool>()) throw Exception(Format(_RSTelegramMessageRejected(), QuotedReply(reply)));
}

TTelegramClient::TTelegramClient() : TMessengerClient(kSection, "Token", CTelegramDefaultAPIURL, kListPrefix) {}

std::string TTelegramClient::TelegramClientConfigFile() { return ConfigFile("telegramclient.ini"); }

void TTelegramClient::LoadTelegramClient() { LoadClient(TelegramClientConfigFile(), TelegramRecipientsLists); }

void TTelegramClient::SaveTelegramClient() const { SaveClient(TelegramClientConfigFile(), TelegramRecipientsLists); }

TTelegramRecipients* TTelegramClient::FindTelegramRecipients(const TGUID& guid) const {
    return FindList(TelegramRecipientsLists, guid);
}

std::vector<std::string> SplitTelegramText(const std::string& text) {
    const std::u32string characters = Utf8Decode(text);
    std::vector<std::string> parts;
    size_t at = 0;
    // The body runs before the test, so an empty text still gives one empty part.
    do {
        // The limit counts UTF-16 units; a character is never cut.
        size_t end = at, units = 0, lastLineEnd = 0;
        while (end < characters.size()) {
            const size_t width = characters[end] >= 0x10000 ? 2 : 1;
            // After 4095 units a two-unit character would make 4097, so it opens the next part. A
            // width is at most 2, so each pass takes at least one character and the loop ends.
            if (units + width > CTelegramMessageLimit) break;
            units += width;
            // Points just past the break, which therefore stays in the earlier part. With 5000
            // letters and a break at index 3000, the parts hold 3001 and 1999 characters; a break
            // at index 1000 is ignored and the cut falls at 4096.
            if (characters[end] == U'\n') lastLineEnd = end + 1;
            ++end;
        }
        // A cut falls after a line where one ends in the second half of the part.
        if (end < characters.size() && lastLineEnd > at + (end - at) / 2) end = lastLineEnd;
        parts.push_back(Utf8Encode(characters.substr(at, end - at)));
        at = end;
    } while (at < characters.size());
    return parts;
}

void TTelegramClient::SendMessage(const std::string& chatID, const std::string& text) {
    // An exception ends the loop with earlier parts already sent, so sending the whole text again
    // repeats them.
    for (const std::string& part : SplitTelegramText(text)) {
        std::string reply;
        try {
            reply = Send([&](THTTPSRequest& request, const std::string& token, const std::string& base) {
                request.Method = "GET";
                request.URL = base + TelegramSendMessagePath(token, chatID, part);
            });
        } catch (const EHTTPSException& e) {
            // The service's refusal says why ("chat not found"): that goes with the status.
            const auto json = nlohmann::json::parse(e.ReplyBody, nullptr, false);
            // A body that is not JSON is no object either, so the original exception goes on
            // unchanged. The string test keeps get from throwing a JSON error in its place.
            if (!json.is_object() || !json.contains("description") || !json["description"].is_string()) throw;
            throw EHTTPSException(
                RedactSecret(std::string(e.what()) + ": " + json["description"].get<std::string>(), Token()));
        }
        JudgeTelegramReply(reply);
    }
}

}  // namespace varno
