/*
 * Keeps a messenger client's token, endpoint and CA file under one recursive lock, stores them in
 * an INI file, and makes one HTTPS request per send from them. A derived client passes the
 * section, the key name and the default endpoint, and gives Send a function that completes the
 * request. Send copies the settings while it holds the lock and runs the transfer after releasing
 * it.
 */
#include "notifications/clients/MessengerClientUnit.h"

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "notifications/clients/InProcessSignalUnit.h"

namespace varno {

std::string QuotedReply(std::string_view reply) {
    const std::string clean = CleanControlCharacters(reply);
    if (Utf8Length(clean) <= CMaxQuotedReply) return clean;
    return Utf8Left(clean, CMaxQuotedReply) + "…";
}

TMessengerClient::TMessengerClient(const char* section, const char* tokenKey, std::string defaultAPIURL,
                                   const char* listPrefix)
    : APIURL(defaultAPIURL),
      FSection(section),
      FTokenKey(tokenKey),
      FListPrefix(listPrefix),
      FDefaultAPIURL(std::move(defaultAPIURL)) {
    InitializeCurl();
}

std::string TMessengerClient::ConfigFile(const char* fileName) {
    const std::string folder = TPaths::ConfigFolder();
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return JoinPath(folder, fileName);
}

std::string TMessengerClient::Token() const {
    auto lock = Lock();
    return FToken;
}

void TMessengerClient::SetToken(const std::string& token) {
    auto lock = Lock();
    FToken = token;
}

void TMessengerClient::LoadSettings(const TCustomIniFile& ini) {
    auto lock = Lock();
    FToken = ini.ReadString(FSection, FTokenKey, FToken);
    APIURL = ini.ReadString(FSection, "APIURL", APIURL);
    CAFile = ini.ReadString(FSection, "CAFile", CAFile);
}

void TMessengerClient::SaveSettings(TCustomIniFile& ini) const {
    auto lock = Lock();
    ini.WriteString(FSection, FTokenKey, FToken);
    // A default endpoint stays out of the file, so a later load without the key keeps the built-in
    // one.
    if (APIURL != FDefaultAPIURL) ini.WriteString(FSection, "APIURL", APIURL);
    if (!CAFile.empty()) ini.WriteString(FSection, "CAFile", CAFile);
}

std::string TMessengerClient::Send(
    const std::function<void(THTTPSRequest&, const std::string& token, const std::string& base)>& prepare) {
    THTTPSRequest request;
    std::function<void(bool)> callback;
    {
        auto lock = Lock();
        callback = NotificationInProcessCallback;
        std::string base = APIURL;
        while (!base.empty() && base.back() == '/') base.pop_back();
        request.CAFile = CAFile;
        request.ConnectTimeoutMs = ConnectTimeoutMs;
        request.RequestTimeoutMs = RequestTimeoutMs;
        request.Secret = FToken;
        // Runs under the lock, which is recursive, so prepare may call Token() itself.
        prepare(request, FToken, base);
    }
    request.Aborted = &FAborted;
    // Stands outside the locked block, so the callback is not called under the lock Send took.
    const TInProcessSignal inProcess(std::move(callback));
    return PerformHTTPSRequest(request);
}

}  // namespace varno
