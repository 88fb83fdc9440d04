/*
 * Performs one blocking HTTPS exchange with libcurl and returns the body of a 2xx reply; other
 * outcomes become exceptions. PerformHTTPSRequest sets up a fresh handle for each call, and
 * libcurl calls back into WriteReply, ReplyProgress and, when a CA file is given, AddCAFile while
 * the transfer runs. Those callbacks cannot throw their reason through libcurl, so they leave
 * flags in TReply and TCurlCAFile, which are read once the transfer has ended to choose the error
 * text. Texts of EHTTPSException pass through RedactSecret after formatting, so a secret inside
 * the host or the reason is replaced too.
 */
#include "notifications/clients/HTTPSRequestUnit.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/StringsUnit.h"

namespace varno {

void RegisterHTTPSRequestStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The placeholders must match what the Format calls pass, in order and type: host then
        // reason, host then integer status.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSHTTPSRequestError, "The request to server %s failed: %s"},
            {&_RSHTTPSStatusError, "Server %s answered with HTTP status %d"},
            {&_RSHTTPSReplyTooLarge, "the server's reply is longer than %d bytes"},
            {&_RSHTTPSCAFileError, "cannot load certificate authorities from file \"%s\""},
            {&_RSHTTPSAborted, "the request was aborted: the program is stopping"},
        });
    });
}

void InitializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string RedactSecret(std::string text, const std::string& secret) {
    // An empty string is found at every position, so without this return the loop below would not
    // end.
    if (secret.empty()) return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    return text;
}

namespace {

// Runs while libcurl prepares the TLS context, before the handshake. The file's certificates are
// added to the store already there, so authorities loaded earlier still count. The store belongs
// to the context and is not freed here; an error code ends the transfer.
CURLcode AddCAFile(CURL*, void* sslContext, void* user) {
    auto* state = static_cast<TCurlCAFile*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_load_file(store, state->CAFile.c_str()) != 1) {
        state->Failed = true;
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

struct TCurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct TReply {
    std::string Body;
    size_t Limit = 0;
    bool TooLarge = false;
    const std::atomic<bool>* Aborted = nullptr;
};

// Returning fewer bytes than offered makes libcurl stop with a write error. The limit is
// inclusive: with Limit 10 and 8 bytes held, a chunk of 2 is taken, a chunk of 3 sets TooLarge.
size_t WriteReply(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<TReply*>(user);
    const size_t n = size * count;
    if (reply->Body.size() + n > reply->Limit) {
        reply->TooLarge = true;
        return 0;
    }
    reply->Body.append(data, n);
    return n;
}

int ReplyProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* reply = static_cast<TReply*>(user);
    return reply->Aborted && reply->Aborted->load() ? 1 : 0;
}

// The host of the URL alone, for error texts: the path may hold a token.
std::string HostOf(const std::string& url) {
    std::unique_ptr<CURLU, TCurlDeleter> handle(curl_url());
    char* host = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return "?";
    std::string out = host;
    // The host string was allocated by libcurl, so it is copied first and released with libcurl's
    // own function.
    curl_free(host);
    return out;
}

}  // namespace

// Only the address of caFile is stored, so it must outlive the transfer.
void UseCurlCAFile(void* curl, TCurlCAFile& caFile) {
    // No cached store: the extra authorities belong to this one transfer.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddCAFile);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &caFile);
}

std::string PerformHTTPSRequest(const THTTPSRequest& request) {
    InitializeCurl();
    const std::string host = HostOf(request.URL);
    const auto fail = [&](const std::string& why) {
        return EHTTPSException(RedactSecret(Format(_RSHTTPSRequestError(), host, why), request.Secret));
    };
    if (request.Aborted && request.Aborted->load()) throw fail(_RSHTTPSAborted());
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) throw std::bad_alloc();
    CURL* c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    TReply reply{{}, request.MaxReplyBytes, false, request.Aborted};
    TCurlCAFile caFile{request.CAFile, false};
    std::unique_ptr<curl_slist, TCurlDeleter> headers;
    for (const auto& header : request.Headers) {
        curl_slist* head = curl_slist_append(headers.get(), header.c_str());
        if (!head) throw std::bad_alloc();
        // Appending to a non-empty list returns the same head; resetting to it again would free
        // the list still in use.
        if (!headers) headers.reset(head);
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, request.URL.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are not followed, so a 302 ends below as a status error.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // No proxy, also none from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Zero would mean libcurl's default here and no limit at all for the whole request, hence at
    // least 1 ms.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, request.ConnectTimeoutMs)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max<int64_t>(1, request.RequestTimeoutMs)));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.CAFile.empty()) UseCurlCAFile(c, caFile);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.Method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps the pointer without copying; the explicit size lets the body contain zero
        // bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.Body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteReply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    // libcurl calls the progress function only with this switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ReplyProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &reply);

    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        std::string why;
        // The specific causes come first, since libcurl's own message for a refused write would
        // not mention the size limit.
        if (result == CURLE_ABORTED_BY_CALLBACK) why = _RSHTTPSAborted();
        else if (reply.TooLarge) why = Format(_RSHTTPSReplyTooLarge(), int(request.MaxReplyBytes));
        else if (caFile.Failed) why = Format(_RSHTTPSCAFileError(), request.CAFile);
        else why = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
        throw fail(why);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        EHTTPSException error(RedactSecret(Format(_RSHTTPSStatusError(), host, int(status)), request.Secret));
        error.ReplyBody = std::move(reply.Body);
        throw error;
    }
    return std::move(reply.Body);
}

}  // namespace varno
