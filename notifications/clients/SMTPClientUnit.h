// The e-mail client: the SMTP settings, the e-mail recipient lists and the sending of one
// message over libcurl with the server's certificate verified. One instance, GSMTPClient, per
// program; notifications and reports send through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "notifications/clients/RecipientsUnit.h"

namespace varno {

RESOURCESTRING(_RSSMTPNoRecipients, "У письма нет получателей!");
RESOURCESTRING(_RSSMTPInvalidAddress, "Неверный адрес электронной почты: \"%s\"!");
RESOURCESTRING(_RSSMTPInvalidServer, "Неверное имя SMTP-сервера: \"%s\"!");
RESOURCESTRING(_RSSMTPCAFileError, "Не удалось загрузить сертификаты центров сертификации из файла \"%s\"!");
RESOURCESTRING(_RSSMTPSendError, "Не удалось отправить письмо через %s:%d: %s");
RESOURCESTRING(_RSSMTPAborted, "Отправка письма прервана: программа завершает работу");
RESOURCESTRING(_RSSMTPNoSTARTTLS, "сервер не предлагает STARTTLS, а без шифрования письмо не отправляется");
RESOURCESTRING(_RSSMTPNoLogin, "сервер не предлагает вход (AUTH), а письмо отправляется только после входа");

void RegisterSMTPClientStrings();

// A failure of the SMTP session, the TLS handshake or the message itself.
class ESMTPException : public Exception {
public:
    using Exception::Exception;
};

// One attached file: its bytes and the name the mail shows.
struct TEmailAttachment {
    std::string Content;
    std::string FileName;
};

// Connection protection, stored as its ordinal.
enum class TIdUseTLS : uint8_t { utNoTLSSupport = 0, utUseImplicitTLS = 1, utUseRequireTLS = 2, utUseExplicitTLS = 3 };

class TSMTPClient {
public:
    TSMTPClient();
    TSMTPClient(const TSMTPClient&) = delete;
    TSMTPClient& operator=(const TSMTPClient&) = delete;

    // "smtpclient.ini" in the configuration folder (created when missing).
    static std::string SMTPClientConfigFile();
    // Missing keys keep the current values; the lists are appended.
    void LoadSMTPClient();
    // Rewrites the whole file, mode 0660 since it holds the password.
    void SaveSMTPClient() const;

    // The client's monitor: held while settings or lists are read or replaced. Re-entrant.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(FLock); }
    // The list with that GUID, or nullptr. Searched under the lock; a caller that reads the list
    // afterwards holds Lock() itself.
    TEmailRecipients* FindEmailRecipients(const TGUID& guid) const;

    // Sends one message to every address (each one a To address, duplicates kept). Raises
    // ESMTPException on any failure; nothing is retried. NotificationInProcessCallback is told
    // true first and false last, whatever happens. Cancel, when given, aborts this one transfer
    // as AbortTransfers does.
    void SendEmail(const std::vector<std::string>& recipients, const std::string& subject,
                   const std::vector<std::string>& body, const std::vector<TEmailAttachment>& attachments = {},
                   const std::atomic<bool>* cancel = nullptr);

    // Aborts the transfers in flight and every later one: the program is stopping.
    void AbortTransfers() { FAborted = true; }

    std::string Server;
    uint16_t Port = 0;
    TIdUseTLS IdUseTLS = TIdUseTLS::utNoTLSSupport;
    // The sender: "address" or "Name <address>".
    std::string Email;
    bool Authentication = false;
    std::string Username;
    std::string Password;
    // Certificates of private authorities trusted besides the system's; empty for none.
    std::string CAFile;
    std::vector<std::unique_ptr<TEmailRecipients>> EmailRecipientsLists;
    // Set once at start-up by the desktop window; called in the sending thread.
    std::function<void(bool)> NotificationInProcessCallback;

    // Time-outs of the connection (TLS included) and of each wait for the server. The waits are
    // counted in whole seconds.
    int64_t ConnectTimeoutMs = 20000;
    int64_t ReadTimeoutMs = 20000;

private:
    mutable std::recursive_mutex FLock;
    std::atomic<bool> FAborted{false};
};

extern std::unique_ptr<TSMTPClient> GSMTPClient;

// --- Message text, apart from the transfer -------------------------------------------------------

struct TEmailMessage {
    std::string From;
    std::vector<std::string> To;
    std::string Subject;
    std::vector<std::string> Body;
    std::vector<TEmailAttachment> Attachments;
    int64_t DateUnixMs = 0;
    std::string MessageID;
};

// The whole message as sent after DATA: headers without CR or LF in their values, the subject
// in RFC 2047 form, a base64 UTF-8 text part whose lines are joined by CR LF, and the
// attachments in base64 in a multipart/mixed message.
std::string ComposeEmailMessage(const TEmailMessage& message);
// "=?UTF-8?B?...?=" words of at most 75 characters, folded onto continuation lines.
std::string EncodeHeaderWords(const std::string& text);
// The address inside "Name <address>", or the trimmed text; ESMTPException when it holds
// blanks, controls or angle brackets.
std::string EnvelopeAddress(const std::string& text);
// RFC 5322 date in local time with its offset: "Mon, 14 Dec 2026 12:34:56 +0100".
std::string EmailDate(int64_t unixMs);

}  // namespace varno
