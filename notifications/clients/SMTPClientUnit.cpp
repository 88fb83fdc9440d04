/*
 * Composes a MIME message in memory and sends it over SMTP with libcurl, and keeps the client's
 * settings and recipient lists in an INI file. SendEmail copies the settings under the lock, then
 * validates the addresses, builds the text and runs the transfer on a handle of its own. During
 * the transfer ReadUpload feeds the text to libcurl, WatchCommands notes in the same TUpload
 * whether a login went out, and TransferProgress polls the stop flags. A failed transfer ends as
 * an ESMTPException whose text has the password removed.
 */
#include "notifications/clients/SMTPClientUnit.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "notifications/clients/HTTPSRequestUnit.h"
#include "notifications/clients/InProcessSignalUnit.h"

namespace varno {

std::unique_ptr<TSMTPClient> GSMTPClient;

void RegisterSMTPClientStrings() {
    static std::once_flag once;
    // Repeated or concurrent calls add the table once. Each text has to keep the placeholders its
    // Format call fills, such as server, port and reason for _RSSMTPSendError.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSSMTPNoRecipients, "The message has no recipients!"},
            {&_RSSMTPInvalidAddress, "Invalid e-mail address: \"%s\"!"},
            {&_RSSMTPInvalidServer, "Invalid SMTP server name: \"%s\"!"},
            {&_RSSMTPCAFileError, "Cannot load certificate authorities from file \"%s\"!"},
            {&_RSSMTPSendError, "Cannot send the message through %s:%d: %s"},
            {&_RSSMTPAborted, "Sending the message was aborted: the program is stopping"},
            {&_RSSMTPNoSTARTTLS, "the server does not offer STARTTLS, and the message is not sent without encryption"},
            {&_RSSMTPNoLogin, "the server offers no login (AUTH), and the message is sent only after logging in"},
        });
    });
}

namespace {

constexpr const char* kSection = "SMTPClient";

// --- Message text ------------------------------------------------------------------------------

std::string Base64(std::string_view bytes, bool wrap) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    size_t lineLength = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Goes through uint8_t because char may be signed, and a byte above 0x7f would then set
        // the bits above its own.
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (n > 1) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (n > 2) v |= uint32_t(uint8_t(bytes[i + 2]));
        // Three bytes make four characters of six bits each: "Man" is 0x4D616E and gives "TWFu". A
        // short last group is padded, so "M" alone gives "TQ==".
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
        lineLength += 4;
        // MIME limits an encoded line to 76 characters, which is 19 groups or 57 bytes of input.
        if (wrap && lineLength >= 76) {
            out += "\r\n";
            lineLength = 0;
        }
    }
    // Ends an unfinished last line; after exactly 57 bytes the loop has already done so. Non-empty
    // wrapped output therefore ends in a line break, and a boundary line can follow it directly.
    if (wrap && lineLength > 0) out += "\r\n";
    return out;
}

// Header values never carry a line break: a CR or LF could start a header of someone else's.
std::string HeaderText(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

bool IsPlainASCII(std::string_view text) {
    // Bytes of a UTF-8 sequence fail whether char is signed or not: they are either negative or
    // above 0x7f. Tabs fail as well, and an empty text passes.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// "address", or "Name <address>" with a non-ASCII name in encoded words.
std::string AddressHeader(const std::string& text) {
    // Checks the whole text first and throws on a bad address, so the name is handled only for a
    // valid one.
    const std::string address = EnvelopeAddress(text);
    const size_t open = text.find('<');
    if (open == std::string::npos) return address;
    std::string name = Trim(HeaderText(text.substr(0, open)));
    // Drops the user's own quotes, since quotes are added again below. The size check keeps a lone
    // quote from counting as both ends.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (name.empty()) return address;
    // A quote or backslash would need escaping inside a quoted string, so such a name goes into
    // encoded words instead.
    const bool quotable = IsPlainASCII(name) && name.find_first_of("\"\\") == std::string::npos;
    return (quotable ? "\"" + name + "\"" : EncodeHeaderWords(name)) + " <" + address + ">";
}

std::string RandomHex(size_t bytes) {
    // One generator per thread, so concurrent sends need no lock here.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        const auto b = generator() & 0xff;
        // Two digits per byte: RandomHex(16) returns 32 characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Only host-name characters: the name goes into EHLO and into Message-IDs.
std::string DomainText(std::string_view text) {
    // Other characters are dropped, not replaced: "my_host" becomes "myhost". The result may be
    // empty, and MessageIDFor checks for that.
    std::string out;
    for (char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
            out += c;
    return out;
}

std::string LocalHostName() {
    char name[256] = {};
    // The array is zeroed and its last byte is kept out of the call, so the name is terminated
    // even when it was cut.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return DomainText(name);
}

std::string MessageIDFor(const std::string& sender) {
    std::string domain;
    // An invalid sender merely loses its domain here, and the host name or "localhost" takes its
    // place. The address is checked again, without this catch, when the message is composed.
    try {
        const std::string address = EnvelopeAddress(sender);
        // The last "@" separates the domain, since a quoted local part may contain one too.
        const size_t at = address.rfind('@');
        if (at != std::string::npos) domain = DomainText(address.substr(at + 1));
    } catch (const ESMTPException&) {
    }
    if (domain.empty()) domain = LocalHostName();
    if (domain.empty()) domain = "localhost";
    return "<" + RandomHex(16) + "@" + domain + ">";
}

// Name parameters: quoted when plain, RFC 2231 otherwise.
std::string NameParameter(const char* name, const std::string& value) {
    const std::string text = HeaderText(value);
    if (IsPlainASCII(text) && text.find_first_of("\"\\") == std::string::npos)
        return Format("%s=\"%s\"", name, text);
    std::string encoded;
    static const char digits[] = "0123456789ABCDEF";
    // Unsigned, so that c >> 4 stays within 0..15 as an index. The percent sign, the apostrophe
    // and the asterisk are escaped because they belong to the syntax of the extended parameter
    // itself.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    // A file name "é.txt" gives filename*=UTF-8''%C3%A9.txt. The escaped text is an argument of
    // Format, so its percent signs are not read as placeholders.
    return Format("%s*=UTF-8''%s", name, encoded);
}

// --- Transfer ----------------------------------------------------------------------------------

struct TUpload {
    // Not owned: points to the composed text in SendEmail, which has to outlive the transfer.
    const std::string* Text = nullptr;
    // Bytes already handed over, at most the size of Text, so the subtraction in ReadUpload cannot
    // wrap.
    size_t Offset = 0;
    // The user asked to log in; an AUTH command went out; the message was held back for want
    // of one.
    bool LoginRequired = false;
    bool LoginSent = false;
    bool NoLogin = false;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<TUpload*>(user);
    // A server that offers no AUTH makes libcurl go on without a login: the message is not
    // handed over then.
    if (upload->LoginRequired && !upload->LoginSent) {
        // Tells SendEmail why the transfer ended: libcurl reports this abort with the same code as
        // a stop from TransferProgress.
        upload->NoLogin = true;
        return CURL_READFUNC_ABORT;
    }
    // Takes what fits into libcurl's buffer. For 20000 bytes of text and a buffer of 16384 the
    // calls return 16384, 3616 and then 0, which libcurl takes as the end of the message.
    const size_t n = std::min(size * count, upload->Text->size() - upload->Offset);
    std::memcpy(buffer, upload->Text->data() + upload->Offset, n);
    upload->Offset += n;
    return n;
}

// Watches the commands sent for AUTH; nothing is kept or logged (the line may hold the login).
int WatchCommands(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    // The data is not zero-terminated, so the length is checked before four characters are
    // compared. The server's replies arrive under another type and do not count as a login.
    if (type == CURLINFO_HEADER_OUT && size >= 4 && strncasecmp(data, "AUTH", 4) == 0)
        static_cast<TUpload*>(user)->LoginSent = true;
    return 0;
}

struct TTransferState {
    // Must be set, since TransferProgress reads it without a check; Cancel may be null.
    const std::atomic<bool>* Aborted = nullptr;
    TCurlCAFile CA;
    const std::atomic<bool>* Cancel = nullptr;
};

int TransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* state = static_cast<TTransferState*>(user);
    // A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
    return state->Aborted->load() || (state->Cancel && state->Cancel->load()) ? 1 : 0;
}

// One deleter for three kinds of libcurl object; the pointer type picks the matching release
// function.
struct TCurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Everything SendEmail reads of the settings, copied under the lock.
struct TSessionSettings {
    std::string Server;
    uint16_t Port = 0;
    TIdUseTLS UseTLS = TIdUseTLS::utNoTLSSupport;
    std::string Email;
    bool Authentication = false;
    std::string Username;
    std::string Password;
    std::string CAFile;
    int64_t ConnectTimeoutMs = 0;
    int64_t ReadTimeoutMs = 0;
};

}  // namespace

// --- Message text ------------------------------------------------------------------------------

std::string EncodeHeaderWords(const std::string& text) {
    const std::string value = HeaderText(text);
    // 45 bytes give 60 base64 characters: with "=?UTF-8?B?" and "?=" a word of 72.
    constexpr size_t kChunk = 45;
    std::string out;
    size_t start = 0;
    // Runs at least once, so an empty text still gives one encoded word.
    do {
        // Thirty two-byte Cyrillic letters take 60 bytes: 45 falls inside a letter, so the cut
        // moves back to 44 and the words hold 44 and 16 bytes. The lower bound of start + 1 keeps
        // the loop advancing even on malformed text made of continuation bytes.
        size_t end = std::min(value.size(), start + kChunk);
        // Never split a UTF-8 sequence between two words.
        while (end < value.size() && end > start + 1 && (uint8_t(value[end]) & 0xC0) == 0x80) --end;
        // A folded line starts with a blank, and readers drop the white space between neighbouring
        // encoded words, so the text joins up again without a gap.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(std::string_view(value).substr(start, end - start), false) + "?=";
        start = end;
    } while (start < value.size());
    return out;
}

std::string EnvelopeAddress(const std::string& text) {
    // Builds the exception for the throws below. The quoted text may be the very one with line
    // breaks, hence HeaderText.
    const auto invalid = [&] { return ESMTPException(Format(_RSSMTPInvalidAddress(), HeaderText(text))); };
    // Covers the name as well as the address: a line break would end the SMTP command or the
    // header early. The cast lets UTF-8 bytes through.
    if (std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7f; })) throw invalid();
    std::string address = text;
    const size_t open = text.find('<');
    if (open != std::string::npos) {
        const size_t close = text.find('>', open);
        if (close == std::string::npos || !Trim(text.substr(close + 1)).empty()) throw invalid();
        address = text.substr(open + 1, close - open - 1);
    }
    address = Trim(address);
    // The comma refuses two addresses in one string, since each recipient needs an envelope entry
    // of its own. An "@" is not required, so a bare local name passes.
    if (address.empty() || address.find_first_of(" <>,") != std::string::npos) throw invalid();
    return address;
}

std::string EmailDate(int64_t unixMs) {
    // The header needs English names whatever the locale, so they come from tables and not from
    // strftime.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounds down for times before 1970 too: -1 ms gives second -1, where plain division would
    // give 0.
    const time_t seconds = time_t(unixMs / 1000 - (unixMs % 1000 < 0 ? 1 : 0));
    tm local{};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff / 60;
    // The sign is split off so that it is printed once: an offset of -12600 seconds is -210
    // minutes and gives "-0330".
    const long absolute = offset < 0 ? -offset : offset;
    return Format("%s, %d %s %d %02d:%02d:%02d %s%02d%02d", days[local.tm_wday], local.tm_mday,
                  months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? "-" : "+", int(absolute / 60), int(absolute % 60));
}

std::string ComposeEmailMessage(const TEmailMessage& message) {
    std::string out;
    out += "Date: " + EmailDate(message.DateUnixMs) + "\r\n";
    out += "From: " + AddressHeader(message.From) + "\r\n";
    out += "To: ";
    // One recipient per folded line, which keeps a long list from making one very long header
    // line.
    for (size_t i = 0; i < message.To.size(); ++i) out += (i ? ",\r\n " : "") + AddressHeader(message.To[i]);
    out += "\r\n";
    out += "Subject: " + EncodeHeaderWords(message.Subject) + "\r\n";
    out += "Message-ID: " + HeaderText(message.MessageID) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    std::string text;
    for (size_t i = 0; i < message.Body.size(); ++i) text += (i ? "\r\n" : "") + message.Body[i];
    // Carries its own headers and the blank line after them. Without attachments they complete the
    // message's header; with attachments they open the first part.
    const std::string textPart =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(text, true);
    if (message.Attachments.empty()) return out + textPart;
    // "_" never occurs in base64, so the boundary cannot occur in a part.
    const std::string boundary = "=_VarnoScopia_" + RandomHex(16);
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + textPart;
    for (const auto& attachment : message.Attachments) {
        out += "--" + boundary + "\r\n";
        out += "Content-Type: application/octet-stream; " + NameParameter("name", attachment.FileName) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; " + NameParameter("filename", attachment.FileName) + "\r\n\r\n";
        out += Base64(attachment.Content, true);
    }
    // The two trailing hyphens mark the last boundary; without them a reader would expect another
    // part.
    out += "--" + boundary + "--\r\n";
    return out;
}

// --- Client ------------------------------------------------------------------------------------

TSMTPClient::TSMTPClient() {
    InitializeCurl();
}

std::string TSMTPClient::SMTPClientConfigFile() {
    const std::string folder = TPaths::ConfigFolder();
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return JoinPath(folder, "smtpclient.ini");
}

void TSMTPClient::LoadSMTPClient() {
    TMemIniFile ini(SMTPClientConfigFile());
    auto lock = Lock();
    Server = ini.ReadString(kSection, "Server", Server);
    const int32_t port = ini.ReadInteger(kSection, "Port", Port);
    // A port outside 0..65535 would wrap to another port: keep the current one instead.
    if (port >= 0 && port <= 65535) Port = uint16_t(port);
    // Only the low byte is kept, and it may match no known mode; SendEmail then requires TLS.
    if (ini.ValueExists(kSection, "IdUseTLS"))
        IdUseTLS = TIdUseTLS(uint8_t(ini.ReadInteger(kSection, "IdUseTLS", int32_t(IdUseTLS)) & 0xff));
    Email = ini.ReadString(kSection, "Email", Email);
    Authentication = ini.ReadBool(kSection, "Authentication", Authentication);
    Username = ini.ReadString(kSection, "Username", Username);
    Password = ini.ReadString(kSection, "Password", Password);
    CAFile = ini.ReadString(kSection, "CAFile", CAFile);
    // Appends to the lists already held, so a second load into the same client adds the file's
    // lists again.
    LoadRecipientsLists(ini, "EmailRecipientsList", EmailRecipientsLists);
}

void TSMTPClient::SaveSMTPClient() const {
    TMemIniFile ini(SMTPClientConfigFile());
    ini.SetFileMode(0660);
    // Removes the sections of lists deleted since the last save: with three lists reduced to two,
    // "EmailRecipientsList2" would otherwise be loaded again.
    ini.Clear();
    {
        auto lock = Lock();
        ini.WriteString(kSection, "Server", Server);
        ini.WriteInteger(kSection, "Port", Port);
        ini.WriteInteger(kSection, "IdUseTLS", int32_t(IdUseTLS));
        ini.WriteString(kSection, "Email", Email);
        ini.WriteBool(kSection, "Authentication", Authentication);
        ini.WriteString(kSection, "Username", Username);
        ini.WriteString(kSection, "Password", Password);
        if (!CAFile.empty()) ini.WriteString(kSection, "CAFile", CAFile);
        SaveRecipientsLists(ini, "EmailRecipientsList", EmailRecipientsLists);
    }
    ini.UpdateFile();
}

TEmailRecipients* TSMTPClient::FindEmailRecipients(const TGUID& guid) const {
    auto lock = Lock();
    // The list stays owned by EmailRecipientsLists, and the lock covers just the search: the
    // pointer is valid as long as its entry is there.
    return FindRecipientsList(EmailRecipientsLists, guid);
}

void TSMTPClient::SendEmail(const std::vector<std::string>& recipients, const std::string& subject,
                            const std::vector<std::string>& body, const std::vector<TEmailAttachment>& attachments,
                            const std::atomic<bool>* cancel) {
    std::function<void(bool)> callback;
    TSessionSettings settings;
    {
        auto lock = Lock();
        callback = NotificationInProcessCallback;
        // Filled by position, so the order must match the fields of TSessionSettings; swapping two
        // strings such as Username and Password would still compile.
        settings = {Server, Port, IdUseTLS, Email, Authentication, Username, Password, CAFile,
                    ConnectTimeoutMs, ReadTimeoutMs};
    }
    // Created before the checks, so a message refused by them also signals true and then false.
    // The lock is already released when the callback runs.
    const TInProcessSignal inProcess(std::move(callback));

    // Spares composing and connecting when a stop is already requested; during the transfer
    // TransferProgress polls the same two flags.
    if (FAborted || (cancel && *cancel)) throw ESMTPException(_RSSMTPAborted());
    if (recipients.empty()) throw ESMTPException(_RSSMTPNoRecipients());
    // Frees the entries made so far when EnvelopeAddress throws on a later recipient. libcurl
    // copies each string but not the list, which has to live until the transfer ends.
    std::unique_ptr<curl_slist, TCurlDeleter> envelope;
    for (const auto& recipient : recipients) {
        // The first append makes the list; later ones return the same head.
        curl_slist* head = curl_slist_append(envelope.get(), ("<" + EnvelopeAddress(recipient) + ">").c_str());
        // A failed append leaves the earlier entries in place, and envelope still frees them.
        if (!head) throw std::bad_alloc();
        if (!envelope) envelope.reset(head);
    }
    TEmailMessage message;
    message.From = settings.Email;
    message.To = recipients;
    message.Subject = subject;
    message.Body = body;
    message.Attachments = attachments;
    message.DateUnixMs = NowUnixMs();
    message.MessageID = MessageIDFor(settings.Email);
    const std::string text = ComposeEmailMessage(message);
    // Validated before any connection is opened; the envelope takes the bare address, without the
    // display name.
    const std::string sender = "<" + EnvelopeAddress(settings.Email) + ">";

    // The URL is put together part by part, so that a server name cannot carry a path or login.
    std::unique_ptr<CURLU, TCurlDeleter> url(curl_url());
    const bool implicitTLS = settings.UseTLS == TIdUseTLS::utUseImplicitTLS;
    std::string host = Trim(settings.Server);
    // An IPv6 address needs brackets in a URL: "::1" becomes "[::1]".
    if (host.find(':') != std::string::npos && host[0] != '[') host = "[" + host + "]";
    // The chain stops at the first failure, so a null url does not reach curl_url_set.
    bool urlOk = url && curl_url_set(url.get(), CURLUPART_SCHEME, implicitTLS ? "smtps" : "smtp", 0) == CURLUE_OK &&
                 !host.empty() && curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK;
    // Port 0 leaves the choice to libcurl, which takes 25 for smtp and 465 for smtps.
    if (urlOk && settings.Port != 0)
        urlOk = curl_url_set(url.get(), CURLUPART_PORT, std::to_string(settings.Port).c_str(), 0) == CURLUE_OK;
    // The path names the domain of the EHLO greeting.
    if (urlOk) urlOk = curl_url_set(url.get(), CURLUPART_PATH, ("/" + LocalHostName()).c_str(), 0) == CURLUE_OK;
    if (!urlOk) throw ESMTPException(Format(_RSSMTPInvalidServer(), HeaderText(settings.Server)));

    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) throw std::bad_alloc();
    CURL* c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    TUpload upload{&text, 0};
    TTransferState state{&FAborted, {settings.CAFile, false}, cancel};
    // libcurl takes these waits in whole seconds, so the value is rounded up: 1500 ms gives 2. The
    // minimum of 1 matters because 0 would not mean a short wait but libcurl's default or no
    // limit.
    const long waitSeconds = long(std::max<int64_t>(1, (settings.ReadTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its time-outs, which does not suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // At least 1, since libcurl reads 0 as its own default of 300 seconds.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, settings.ConnectTimeoutMs)));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, waitSeconds);
    // A server that stops reading the message is caught by the same wait.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The limit is on the speed and not on the total time, so a large message may take long as
    // long as it keeps moving.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, waitSeconds);
    // libcurl calls the progress function only with this switched off; without it a stop request
    // would go unnoticed during the transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    switch (settings.UseTLS) {
        case TIdUseTLS::utNoTLSSupport: curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_NONE)); break;
        // "When offered" only for a mail without login: a login never leaves without TLS, even when
        // the offer was stripped on the way.
        case TIdUseTLS::utUseExplicitTLS:
            curl_easy_setopt(c, CURLOPT_USE_SSL, long(settings.Authentication ? CURLUSESSL_ALL : CURLUSESSL_TRY));
            break;
        // Implicit TLS, STARTTLS required, and any unknown value: never in the clear.
        default: curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL)); break;
    }
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host, not just to be issued by a known
    // authority.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.CAFile.empty()) {
        // libcurl gets the address of state.CA, which SendEmail reads after the transfer to see
        // whether loading the file failed.
        UseCurlCAFile(c, state.CA);
    }
    if (settings.Authentication) {
        curl_easy_setopt(c, CURLOPT_USERNAME, settings.Username.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings.Password.c_str());
        // The user-name-and-password login, also where the server offers challenge mechanisms
        // (CRAM-MD5 and the like) that libcurl would prefer; but a connection without TLS keeps
        // them, so that the password does not cross it in the clear where the server can do better.
        if (settings.UseTLS != TIdUseTLS::utNoTLSSupport)
            curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN;AUTH=PLAIN");
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, sender.c_str());
    // By default libcurl gives up the whole message when the server refuses one of the recipients.
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, envelope.get());
    // Makes libcurl send a message; without it a recipient list would be used for an address
    // query.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    if (settings.Authentication) {
        // Arms the check in ReadUpload, which then refuses to hand over text until WatchCommands
        // has seen an AUTH command.
        upload.LoginRequired = true;
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, WatchCommands);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &upload);
        // The debug function is called only in verbose mode. It replaces libcurl's own output, so
        // nothing is printed.
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    }

    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) return;
    // The order of the tests matters: a missing login also ends in CURLE_ABORTED_BY_CALLBACK and
    // would otherwise be reported as a stop. libcurl's own text comes last, for failures with no
    // message here.
    std::string error;
    if (upload.NoLogin) error = _RSSMTPNoLogin();
    else if (result == CURLE_USE_SSL_FAILED) error = _RSSMTPNoSTARTTLS();
    else if (result == CURLE_ABORTED_BY_CALLBACK) error = _RSSMTPAborted();
    else if (state.CA.Failed) error = Format(_RSSMTPCAFileError(), settings.CAFile);
    else error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
    error = Format(_RSSMTPSendError(), settings.Server, int(settings.Port), error);
    // The text may quote the server's reply, so line breaks are flattened and the password is
    // masked before the error leaves this method.
    throw ESMTPException(RedactSecret(HeaderText(error), settings.Password));
}

}  // namespace varno
