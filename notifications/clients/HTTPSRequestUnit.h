// One HTTPS request of a messaging client over libcurl: a handle of its own per request, the
// server's certificate verified (system store plus an optional CA file), TLS 1.2 or newer, no
// redirects, no proxy, bounded waits and a bounded reply. Also the libcurl pieces the SMTP client
// shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSHTTPSRequestError, "Не удалось выполнить запрос к серверу %s: %s");
RESOURCESTRING(_RSHTTPSStatusError, "Сервер %s ответил кодом HTTP %d");
RESOURCESTRING(_RSHTTPSReplyTooLarge, "ответ сервера длиннее %d байт");
RESOURCESTRING(_RSHTTPSCAFileError, "не удалось загрузить сертификаты центров сертификации из файла \"%s\"");
RESOURCESTRING(_RSHTTPSAborted, "запрос прерван: программа завершает работу");

void RegisterHTTPSRequestStrings();

// A request that failed before a usable reply: connection, TLS, time-out, HTTP status, size.
class EHTTPSException : public Exception {
public:
    using Exception::Exception;
    // The body of an answer with a failing HTTP status, where the service says why.
    std::string ReplyBody;
};

struct THTTPSRequest {
    // "GET" or "POST"; a POST sends Body.
    std::string Method = "GET";
    // Absolute https URL, already encoded.
    std::string URL;
    std::vector<std::string> Headers;
    std::string Body;
    // Certificates of private authorities trusted besides the system's; empty for none.
    std::string CAFile;
    int64_t ConnectTimeoutMs = 20000;
    int64_t RequestTimeoutMs = 60000;
    size_t MaxReplyBytes = 1 << 20;
    // Removed from any error text (a token that is part of the URL).
    std::string Secret;
    // Set when the program stops: the request ends at once.
    const std::atomic<bool>* Aborted = nullptr;
};

// The reply body of a 2xx answer. Raises EHTTPSException with the host (never the URL) and
// libcurl's text otherwise.
std::string PerformHTTPSRequest(const THTTPSRequest& request);

// Once per process, before the first handle.
void InitializeCurl();

// The extra authorities of one transfer, added to the store libcurl built from the system's.
struct TCurlCAFile {
    std::string CAFile;
    bool Failed = false;
};
// A CURLOPT_SSL_CTX_FUNCTION whose data is a TCurlCAFile. Also switches off the CA cache.
void UseCurlCAFile(void* curl, TCurlCAFile& caFile);

// Every occurrence of secret replaced by "***".
std::string RedactSecret(std::string text, const std::string& secret);

}  // namespace varno
