// What the Telegram and Viber clients share: the token and the endpoint settings kept under the
// client's lock, their file with the recipient lists, and one HTTPS request per send with the
// in-process callback around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/IniFilesUnit.h"
#include "notifications/clients/HTTPSRequestUnit.h"
#include "notifications/clients/RecipientsUnit.h"

namespace varno {

// A peer's reply as a failure quotes it: control characters become blanks and the text is cut
// after CMaxQuotedReply characters, so that a server cannot fill the journal or break its lines.
inline constexpr size_t CMaxQuotedReply = 512;
std::string QuotedReply(std::string_view reply);

class TMessengerClient {
public:
    TMessengerClient(const TMessengerClient&) = delete;
    TMessengerClient& operator=(const TMessengerClient&) = delete;
    virtual ~TMessengerClient() = default;

    // The client's monitor: held while the token, settings or lists are read or replaced.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(FLock); }

    // Aborts the requests in flight and every later one: the program is stopping.
    void AbortTransfers() { FAborted = true; }

    // The token, read and replaced under the lock.
    std::string Token() const;
    void SetToken(const std::string& token);

    // The endpoint base ("https://host[:port]"); the service's own by default.
    std::string APIURL;
    // Certificates of private authorities trusted besides the system's; empty for none.
    std::string CAFile;
    // Set once at start-up by the desktop window; called in the sending thread.
    std::function<void(bool)> NotificationInProcessCallback;
    int64_t ConnectTimeoutMs = 20000;
    int64_t RequestTimeoutMs = 60000;

protected:
    // The settings' section and token key, the service's endpoint, and the prefix of the
    // sections of the recipient lists.
    TMessengerClient(const char* section, const char* tokenKey, std::string defaultAPIURL, const char* listPrefix);

    // FileName in the configuration folder, which is created when missing.
    static std::string ConfigFile(const char* fileName);
    // Missing keys keep the current values; the lists are appended.
    template <typename T>
    void LoadClient(const std::string& file, std::vector<std::unique_ptr<T>>& lists) {
        TMemIniFile ini(file);
        auto lock = Lock();
        LoadSettings(ini);
        LoadRecipientsLists(ini, FListPrefix, lists);
    }
    // Rewrites the whole file, mode 0660 since it holds the token.
    template <typename T>
    void SaveClient(const std::string& file, const std::vector<std::unique_ptr<T>>& lists) const {
        TMemIniFile ini(file);
        ini.SetFileMode(0660);
        ini.Clear();
        {
            auto lock = Lock();
            SaveSettings(ini);
            SaveRecipientsLists(ini, FListPrefix, lists);
        }
        ini.UpdateFile();
    }
    // The list with that GUID, or nullptr; searched under the lock.
    template <typename T>
    T* FindList(const std::vector<std::unique_ptr<T>>& lists, const TGUID& guid) const {
        auto lock = Lock();
        return FindRecipientsList(lists, guid);
    }

    // The token, APIURL and CAFile of the client's section; missing keys keep the current values.
    void LoadSettings(const TCustomIniFile& ini);
    // The token, then APIURL and CAFile only where they differ from the defaults.
    void SaveSettings(TCustomIniFile& ini) const;

    // The request with the endpoint settings and the token read under the lock: Prepare gets the
    // token and the endpoint base and fills the rest. Returns the reply body of a 2xx answer.
    std::string Send(const std::function<void(THTTPSRequest&, const std::string& token, const std::string& base)>& prepare);

    std::string FToken;

private:
    const char* FSection;
    const char* FTokenKey;
    const char* FListPrefix;
    const std::string FDefaultAPIURL;
    mutable std::recursive_mutex FLock;
    std::atomic<bool> FAborted{false};
};

}  // namespace varno
