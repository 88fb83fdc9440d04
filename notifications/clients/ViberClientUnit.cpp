/*
 * Posts a text to one receiver as a JSON body and accepts the reply only if its status is zero.
 * SendMessage fills in the request inside the lambda given to the inherited Send, with the body
 * from ViberMessageBody and the token in a header, then passes the reply to JudgeViberReply, which
 * throws on refusal. Settings and recipient lists go through the shared base code, which is given
 * this client's file name and list vector.
 */
#include "notifications/clients/ViberClientUnit.h"

#include <nlohmann/json.hpp>

#include "core/StringsUnit.h"

namespace varno {

std::unique_ptr<TViberClient> GViberClient;

void RegisterViberClientStrings() {
    // The flag makes later calls do nothing, even from several threads at once.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterHTTPSRequestStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSViberNoResponse, "The Viber server did not respond to request!"},
            {&_RSViberUnknownResponse, "Unable to recognize Viber server response: \"%s\"!"},
            {&_RSViberMessageRejected, "The Viber server refused to send the message: \"%s\"!"},
        });
    });
}

namespace {

constexpr const char* kSection = "ViberClient";
constexpr const char* kListPrefix = "ViberRecipientsList";

}  // namespace

std::string ViberMessageBody(const std::string& receiver, const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    // Only a CR directly before an LF is dropped; a lone CR stays. "a\r\nb\rc" becomes "a\nb\rc".
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    // The ordered type writes keys as inserted: receiver, type, text. The plain json type would
    // sort them.
    nlohmann::ordered_json body;
    body["receiver"] = receiver;
    body["type"] = "text";
    body["text"] = lines;
    // Bytes that are no UTF-8 become U+FFFD instead of failing the send.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JudgeViberReply(const std::string& reply) {
    if (reply.empty()) throw Exception(_RSViberNoResponse());
    // Malformed JSON comes back as a discarded value, not a parser exception, and is reported
    // below like an object without "status".
    const auto json = nlohmann::json::parse(reply, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("status"))
        throw Exception(Format(_RSViberUnknownResponse(), QuotedReply(reply)));
    const auto& status = json["status"];
    // Each type is tested before its get, which would throw on a mismatch. 0 and "0" pass; 0.0,
    // false, null and "00" count as refusals.
    const bool success = (status.is_number_integer() && status.get<int64_t>() == 0) ||
                         (status.is_number_unsigned() && status.get<uint64_t>() == 0) ||
                         (status.is_string() && status.get<std::string>() == "0");
    if (!success) throw Exception(Format(_RSViberMessageRejected(), QuotedReply(reply)));
}

TViberClient::TViberClient() : TMessengerClient(kSection, "AuthToken", CViberDefaultAPIURL, kListPrefix) {}

std::string TViberClient::ViberClientConfigFile() { return ConfigFile("viberclient.ini"); }

void TViberClient::LoadViberClient() { LoadClient(ViberClientConfigFile(), ViberRecipientsLists); }

void TViberClient::SaveViberClient() const { SaveClient(ViberClientConfigFile(), ViberRecipientsLists); }

TViberRecipients* TViberClient::FindViberRecipients(const TGUID& guid) const {
    return FindList(ViberRecipientsLists, guid);
}

void TViberClient::SendMessage(const std::string& receiver, const std::string& text) {
    // The lambda captures by reference, so receiver and text must stay alive until Send returns,
    // as they do here.
    const std::string reply = Send([&](THTTPSRequest& request, const std::string& token, const std::string& base) {
        request.Method = "POST";
        request.URL = base + "/pa/send_message";
        // A line break in the token would start a header of its own.
        std::string headerToken = token;
        for (char& c : headerToken)
            if (c == '\r' || c == '\n') c = ' ';
        request.Headers = {"Cache-Control: no-cache", "Content-Type: application/JSON",
                           "X-Viber-Auth-Token: " + headerToken};
        request.Body = ViberMessageBody(receiver, text);
    });
    // A reply returned by Send does not yet mean acceptance: a body such as {"status":2} still
    // raises here.
    JudgeViberReply(reply);
}

}  // namespace varno
