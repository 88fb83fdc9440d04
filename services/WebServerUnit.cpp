#include "services/WebServerUnit.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/SocketErrorsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "services/WebRoutesUnit.h"
#include "storage/JournalUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

std::unique_ptr<TWebServer> GWebServer;

void RegisterWebServerStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAuthenticationFailed, "Authentication failed"},
            {&_RSWebServerCannotListen, "The web server cannot accept connections on port %d: %s"},
            {&_RSObjectWithGUIDNotFound, "Object with GUID %s not found!"},
            {&_RSDevicesTreeFrameNotFound, "Device tree form not found!"},
            {&_RSImageListNotFound, "Image list not found!"},
            {&_RSImageNotFound, "Image not found!"},
            {&_RSInvalidParameterValue, "Invalid value of parameter %s: \"%s\"!"},
            {&_RSStartOfPeriod, "Start of period"},
            {&_RSEndOfPeriod, "End of period"},
            {&_RSOutputFileFormat, "Output file format"},
            {&_RSShow, "Show"},
            {&_RSDownload, "Download"},
            {&_RSCommonJournal, "Common event journal"},
            {&_RSChartAutoUpdateMode, "Chart is in autoupdate mode"},
            {&_RSGridAutoUpdateMode, "Grid is in autoupdate mode"},
            {&_RSSummaryAutoUpdateMode, "Summary is in autoupdate mode"},
            {&_RSStarted, "Started at"},
            {&_RSGenerated, "Page generated at"},
            {&_RSLogout, "Logout"},
            {&_RSOfficialSite, "Home page"},
            {&_RSTooManyLogins, "Too many failed logins. Try again in %d s."},
            {&_RSMalformedCredentials, "Malformed credentials"},
        });
    });
}

using namespace WebRequestParsing;
using enum TUserPermission;

namespace {

constexpr const char* CTextPlain = "text/plain; charset=utf-8";

// A request that was not authorised: its answer is already set.
class EWebNotAuthorised : public std::exception {};

// What a request answered later among heavy work brings back: its login as checked, and a PDF's
// place among the builds, held while it waits.
struct THeavyAdmission {
    TWebLogin Login;
    std::shared_ptr<void> PDFPlace;
};

std::string RandomSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Exception("Cannot create a session identifier");
    std::string id;
    for (unsigned char b : bytes) id += Format("%02x", int(b));
    return id;
}

// What a session's entry of Kept holds, copied under the lock; false when it has none.
template <class TValue>
bool KeptForSession(std::mutex& lock, const std::map<std::string, TValue>& kept, const std::string& id,
                    TValue& value) {
    std::lock_guard guard(lock);
    const auto it = kept.find(id);
    if (it == kept.end()) return false;
    value = it->second;
    return true;
}

bool ValidSessionId(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string BasicChallenge() {
    return Format("Basic realm=\"Varno Scopia %d.%d.%d.%s\"", GMajorVersion, GMinorVersion, GMicroVersion,
                  GLiteralVersion);
}

// What cookie-less requests of one user from one address with one Authorization header share
// their session by; the header itself is kept only as its digest.
std::string CredentialsKey(const TGUID& user, const std::string& address, const std::string& authorization) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(authorization.data(), authorization.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Exception("SHA-256 digest failed");
    return user.ToString() + '\n' + address + '\n' + std::string(reinterpret_cast<const char*>(digest), length);
}

int64_t SteadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace


// --- Life, settings, listening -------------------------------------------------------------------

TWebServer::TWebServer(std::string bindAddress)
    : Clock(SteadyClockMs),
      FBindAddress(std::move(bindAddress)),
      FThrottle([this] { return Clock(); }),
      FTrips([this] {
          TWebTrips::TBusyCallbacks busy;
          if (OnSynchronizeStart) busy.Start = [this] { OnSynchronizeStart(this); };
          if (OnSynchronizeEnd) busy.End = [this] { OnSynchronizeEnd(this); };
          return busy;
      }) {
    RegisterWebServerStrings();
}

TWebServer::~TWebServer() {
    StopListening();
}

std::string TWebServer::WebServerConfigFile() {
    return TPaths::ConfigFile("webserver.ini");
}

void TWebServer::LoadWebServer() {
    {
        TMemIniFile ini(WebServerConfigFile());
        ShouldBeActive = ini.ReadBool("WebServer", "Active", ShouldBeActive);
        DefaultPort = uint16_t(ini.ReadInteger("WebServer", "Port", DefaultPort));
    }
    Activate();
}

void TWebServer::SaveWebServer() const {
    TMemIniFile ini(WebServerConfigFile());
    ini.SetFileMode(0660);
    ini.Clear();
    ini.WriteBool("WebServer", "Active", ShouldBeActive);
    ini.WriteInteger("WebServer", "Port", DefaultPort);
    ini.UpdateFile();
}

bool TWebServer::Active() const {
    return FServer && FListenThread.joinable();
}

size_t TWebServer::ConnectionCount() const {
    return FServer ? FServer->ConnectionCount() : 0;
}

void TWebServer::StopListening() {
    FStopping = true;
    if (FServer) FServer->Stop();
    // A pool thread may wait inside a hand-off to the main thread: keep serving them until the
    // pool has ended, or neither side could go on.
    if (FListenThread.joinable() && TThread::IsMainThread())
        while (!FListenEnded) TThread::CheckSynchronize(10);
    if (FListenThread.joinable()) FListenThread.join();
    FServer.reset();
    FListeningPort = 0;
    // A listen made anew starts from trips: whatever changed meanwhile is read again.
    std::lock_guard lock(FKeptTreePagesLock);
    FKeptTreePages.clear();
}

void TWebServer::Listen() {
    StopListening();
    TWebHandlers handlers;
    handlers.Handle = [this](TWebRequest& request, TWebAnswer& answer) { Dispatch(request, answer); };
    handlers.Gate = [this](TWebRequest& head, TWebAnswer& answer, std::string& account) {
        return AdmitBody(head, answer, account);
    };
    handlers.AtOnce = &TWebServer::AnswersAtOnce;
    handlers.Finish = [this](TWebAnswer& answer) { SetCommonHeaders(answer); };
    handlers.Failed = [](const std::string& what) {
        if (GJournal) GJournal->JournalWebServerException(what);
    };
    FStopping = false;
    auto server = std::make_unique<TWebHTTPServer>(FLimits, std::move(handlers));
    FUsersExist = !UsersCopy()->empty();
    const std::string address = FBindAddress.empty() ? "0.0.0.0" : FBindAddress;
    if (!server->Bind(address, DefaultPort)) {
        const int error = errno;
        throw Exception(Format(_RSWebServerCannotListen(), int(DefaultPort), SocketErrorText(error)));
    }
    FServer = std::move(server);
    FListeningPort = DefaultPort;
    FListenEnded = false;
    FListenThread = std::thread([this, server = FServer.get()] {
        server->Run();
        FListenEnded = true;
    });
    // Return only once the accept loop runs, or has ended.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!FServer->Running() && !FListenEnded && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TWebServer::Activate() {
    if (!ShouldBeActive) return;
    if (IsDaemonRunning && IsDaemonRunning()) return;
    try {
        Listen();
        FActivateError.clear();
        if (Active() && GJournal) JournalWebServerStarted(*GJournal, FListeningPort, nullptr);
    } catch (const std::exception& e) {
        StopListening();
        FActivateError = e.what();
        if (GJournal) GJournal->JournalWebServerException(e.what());
    }
}

void TWebServer::Deactivate() {
    if (!Active()) return;
    StopListening();
    if (GJournal) JournalWebServerStopped(*GJournal, nullptr);
}

void TWebServer::Restart() {
    if (Active()) Listen();
}

void TWebServer::SynchronizedSynchronizeStart() {
    if (OnSynchronizeStart) TThread::Synchronize([this] { OnSynchronizeStart(this); });
}

void TWebServer::SynchronizedSynchronizeEnd() {
    if (OnSynchronizeEnd) TThread::Synchronize([this] { OnSynchronizeEnd(this); });
}

// --- Trips to the main thread --------------------------------------------------------------------

void TWebServer::HandOff(const std::function<void()>& step) {
    TTripWaiter waiter;
    waiter.Step = &step;
    FTrips.Wait(waiter, {});
    if (waiter.Error) std::rethrow_exception(waiter.Error);
}

void TWebServer::SharedHandOff(TRequestState& state) {
    if (!state.Authorised) throw EWebNotAuthorised();
    const TWebRoute& route = *state.Route;
    // The path and the decoded query name what is asked for; the user and the session are
    // compared once the logins have run.
    std::string key;
    if (route.Share) {
        key = state.Request.Path;
        for (const auto& [name, value] : state.Request.Params) {
            key += '\n';
            key += name;
            key += '=';
            key += value;
        }
    }
    const TTripStep step = [&](TTripAnswer& answer) {
        TWebAnswer own;
        TRequestState shared(state, own);
        TRequestState& stepState = answer.Shared ? shared : state;
        std::exception_ptr error;
        try {
            answer.Build = (this->*route.Step)(stepState);
            answer.BuildEach = stepState.BuildEach;
        } catch (...) {
            error = std::current_exception();
        }
        answer.Headers.assign(own.Headers.begin(), own.Headers.end());
        answer.Body = std::move(own.Body);
        if (error) std::rethrow_exception(error);
    };
    TTripWaiter waiter;
    waiter.RequestStep = &step;
    waiter.User = state.User.get();
    waiter.Session = state.SessionId;
    FTrips.Wait(waiter, key);
    if (waiter.Error) std::rethrow_exception(waiter.Error);
    TTripAnswer& answer = *waiter.Answer;
    // The trip is over: an answer nobody else holds is this request's alone.
    auto& response = state.Response;
    if (answer.Shared) {
        for (const auto& [name, value] : answer.Headers) response.Headers.Add(name, value);
        if (!answer.Body.empty()) response.Body = TTripAnswer::Take(waiter.Answer, answer.Body);
    }
    if (answer.Error) std::rethrow_exception(answer.Error);
    if (!answer.Build) return;
    if (answer.BuildEach) {
        response.Body = answer.Build();
        return;
    }
    response.Body = TTripAnswer::Take(waiter.Answer, answer.BuiltOnce());
}

size_t TWebServer::WaitingHandOffs() const {
    return FTrips.Waiting();
}


// --- Sessions ------------------------------------------------------------------------------------

std::string TWebServer::NewSession(const TGUID& owner, std::shared_ptr<TUser> user) {
    std::lock_guard lock(FSessionsLock);
    return NewSessionLocked(owner, std::move(user), {});
}

std::string TWebServer::NewSessionLocked(const TGUID& owner, std::shared_ptr<TUser> user, std::string credentials,
                                         std::string id) {
    // A user's own least recently used session gives way to the user's next, so that one user's
    // logins, however many, end no session of another.
    std::string ownOldest;
    size_t own = 0;
    for (const std::string& id : FSessionUse)
        if (FLoggedUsers.at(id).Owner == owner) {
            ++own;
            ownOldest = id;
        }
    if (own >= CMaxSessionsPerUser) DropSessionLocked(ownOldest);
    // Then the least recently used session gives way, so that no browser can grow the list for ever.
    while (FLoggedUsers.size() >= CMaxSessions && !FSessionUse.empty())
        DropSessionLocked(std::string(FSessionUse.back()));
    if (id.empty()) id = RandomSessionId();
    FSessionUse.push_front(id);
    if (!credentials.empty()) FCredentialSessions[credentials] = id;
    FLoggedUsers[id] = TSession{std::move(user), owner, FSessionUse.begin(), Clock(), std::move(credentials),
                                UsersVersion()};
    return id;
}

bool TWebServer::CredentialsSession(const TUser& found, const std::string& credentials, TWebLogin& login) {
    std::lock_guard lock(FSessionsLock);
    const int64_t now = Clock();
    if (const auto shared = FCredentialSessions.find(credentials); shared != FCredentialSessions.end()) {
        const auto it = FLoggedUsers.find(shared->second);
        if (it != FLoggedUsers.end() && it->second.User && it->second.UsersVersion == UsersVersion() &&
            now - it->second.LastUse <= CSessionTimeoutMs) {
            it->second.LastUse = now;
            FSessionUse.splice(FSessionUse.begin(), FSessionUse, it->second.Use);
            login.SessionId = it->first;
            login.User = it->second.User;
            login.Cookie = IssueTokenLocked(it->first, it->second);
            return false;
        }
        // Ended, or the users changed since: a login anew, with the rights the user has now.
        DropSessionLocked(std::string(shared->second));
    }
    auto copy = std::make_shared<TUser>(found.GUID());
    copy->Assign(found);
    login.SessionId = NewSessionLocked(copy->GUID(), copy, credentials);
    login.User = std::move(copy);
    login.Cookie = IssueTokenLocked(login.SessionId, FLoggedUsers.at(login.SessionId));
    return true;
}

std::string TWebServer::IssueTokenLocked(const std::string& id, TSession& session) {
    if (session.Tokens.size() >= CMaxTokensPerSession) DropTokenLocked(std::string(session.Tokens.front()));
    if (FTokens.size() >= CMaxTokens) DropTokenLocked(std::string(FTokenOrder.front()));
    std::string token = RandomSessionId();
    FTokenOrder.push_back(token);
    FTokens[token] = TToken{id, session.User, session.UsersVersion, Clock(), std::prev(FTokenOrder.end())};
    session.Tokens.push_back(token);
    return token;
}

void TWebServer::DropTokenLocked(const std::string& token) {
    const auto it = FTokens.find(token);
    if (it == FTokens.end()) return;
    if (const auto session = FLoggedUsers.find(it->second.Session); session != FLoggedUsers.end())
        std::erase(session->second.Tokens, token);
    FTokenOrder.erase(it->second.Order);
    FTokens.erase(it);
}

void TWebServer::RenameSessionLocked(const std::string& from, const std::string& to) {
    auto node = FLoggedUsers.extract(from);
    node.key() = to;
    TSession& session = FLoggedUsers.insert(std::move(node)).position->second;
    *session.Use = to;
    for (const std::string& token : session.Tokens) FTokens.at(token).Session = to;
    if (auto range = FLastUsedRange.extract(from)) {
        range.key() = to;
        FLastUsedRange.insert(std::move(range));
    }
    if (auto chunk = FLastUsedTimeChunk.extract(from)) {
        chunk.key() = to;
        FLastUsedTimeChunk.insert(std::move(chunk));
    }
}

bool TWebServer::ClaimTokenLocked(const std::string& token, int64_t now, TWebLogin& login,
                                  std::shared_ptr<TUser>& copied) {
    const TToken given = FTokens.at(token);
    DropTokenLocked(token);
    if (now - given.Issued > CSessionTimeoutMs) return false;
    const auto shared = FLoggedUsers.find(given.Session);
    if (shared != FLoggedUsers.end() && !shared->second.Credentials.empty()) {
        // The first to come back: the session becomes this browser's alone, under its cookie;
        // the next cookie-less login with these credentials opens a new shared one.
        FCredentialSessions.erase(shared->second.Credentials);
        shared->second.Credentials.clear();
        RenameSessionLocked(given.Session, token);
    } else {
        // Another browser claimed it first, and may have ended it since: a session of this one's
        // own, as it was given, while the users are as they were then.
        if (!given.User || given.UsersVersion != UsersVersion()) return false;
        copied = std::make_shared<TUser>(given.User->GUID());
        copied->Assign(*given.User);
        const std::optional<std::pair<TDateTime, TDateTime>> range =
            FLastUsedRange.contains(given.Session) ? std::optional(FLastUsedRange[given.Session]) : std::nullopt;
        const std::optional<std::pair<int32_t, int32_t>> chunk =
            FLastUsedTimeChunk.contains(given.Session) ? std::optional(FLastUsedTimeChunk[given.Session])
                                                       : std::nullopt;
        NewSessionLocked(copied->GUID(), copied, {}, token);
        if (range) FLastUsedRange[token] = *range;
        if (chunk) FLastUsedTimeChunk[token] = *chunk;
    }
    TSession& session = FLoggedUsers.at(token);
    session.LastUse = now;
    FSessionUse.splice(FSessionUse.begin(), FSessionUse, session.Use);
    login.SessionFound = true;
    login.SessionId = token;
    login.User = session.User;
    return true;
}

void TWebServer::DropSession(const std::string& id) {
    std::lock_guard lock(FSessionsLock);
    DropSessionLocked(id);
}

void TWebServer::DropSessionLocked(const std::string& id) {
    const auto it = FLoggedUsers.find(id);
    if (it == FLoggedUsers.end()) return;
    FSessionUse.erase(it->second.Use);
    if (!it->second.Credentials.empty()) FCredentialSessions.erase(it->second.Credentials);
    // Its cookies not yet come back are other browsers' logins, each with the user as it was
    // given: they outlive it, until their own time, a change of the users or the cookies' bound.
    FLoggedUsers.erase(it);
    FLastUsedRange.erase(id);
    FLastUsedTimeChunk.erase(id);
}

size_t TWebServer::SessionCount() const {
    std::lock_guard lock(FSessionsLock);
    return FLoggedUsers.size();
}

bool TWebServer::LastUsedRange(const std::string& sessionId, std::pair<TDateTime, TDateTime>& range) const {
    return KeptForSession(FSessionsLock, FLastUsedRange, sessionId, range);
}

bool TWebServer::LastUsedTimeChunk(const std::string& sessionId, std::pair<int32_t, int32_t>& chunk) const {
    return KeptForSession(FSessionsLock, FLastUsedTimeChunk, sessionId, chunk);
}

TWebLogin TWebServer::CheckRequestLogin(const TWebLoginHead& head, bool makeSession) {
    TWebLogin login;
    const int64_t now = Clock();
    const std::string cookie = CookieValue(head.Cookie, CSessionCookie);
    if (ValidSessionId(cookie)) {
        std::shared_ptr<TUser> copied;
        {
            std::lock_guard lock(FSessionsLock);
            const auto it = FLoggedUsers.find(cookie);
            if (it != FLoggedUsers.end() && now - it->second.LastUse > CSessionTimeoutMs) {
                DropSessionLocked(cookie);
            } else if (it != FLoggedUsers.end()) {
                login.SessionFound = true;
                login.SessionId = cookie;
                login.User = it->second.User;
                it->second.LastUse = now;
                FSessionUse.splice(FSessionUse.begin(), FSessionUse, it->second.Use);
            } else if (FTokens.contains(cookie)) {
                ClaimTokenLocked(cookie, now, login, copied);
            }
        }
        if (copied && GJournal) JournalWebServerUserLoggedIn(*GJournal, copied.get());
        if (login.User) {
            login.Authorised = true;
            return login;
        }
    }
    // Basic credentials that no browser would send are refused as such, unchecked.
    if (MalformedBasicCredentials(head.Authorization)) {
        login.Status = 400;
        login.Body = _RSMalformedCredentials();
        return login;
    }
    std::string name;
    std::string password;
    const bool hasBasic = !head.Authorization.empty() && ParseBasicCredentials(head.Authorization, name, password);
    const bool checksPassword = hasBasic && !login.SessionFound;
    // An attempt held back after wrong passwords, of its address or of its name from anywhere,
    // gets no check at all until its time has come. It is asked for a login again, so that a
    // browser may give another name at once or the same one after the wait.
    if (const int64_t wait = checksPassword ? FThrottle.WaitMs(head.Address, name) : 0; wait > 0) {
        const int64_t seconds = (wait + 999) / 1000;
        login.Status = 401;
        login.Headers.emplace_back("WWW-Authenticate", BasicChallenge());
        login.Headers.emplace_back("Retry-After", std::to_string(seconds));
        login.Body = Format(_RSTooManyLogins(), seconds);
        return login;
    }
    // The users as the main thread last changed them, read here: no trip to the main thread.
    const std::shared_ptr<const TUsersCopy> users = UsersCopy();
    FUsersExist = !users->empty();
    if (!FUsersExist) {
        login.Authorised = true;
        return login;
    }
    if (login.SessionFound) DropSession(login.SessionId);
    const std::shared_ptr<const TUser> found =
        checksPassword ? FindUserByCredentials(*users, name, password) : nullptr;
    if (!found) {
        int failures = 0;
        if (checksPassword && FThrottle.Failed(head.Address, name, failures) && GJournal)
            GJournal->JournalWebServerLoginFailures(name, head.Address);
        login.Status = 401;
        login.Headers.emplace_back("WWW-Authenticate", BasicChallenge());
        login.Body = _RSAuthenticationFailed();
        return login;
    }
    if (checksPassword) FThrottle.Succeeded(head.Address, name);
    const auto setCookie = [&] {
        login.Headers.emplace_back("Set-Cookie",
                                   std::string(CSessionCookie) + "=" +
                                       (login.Cookie.empty() ? login.SessionId : login.Cookie) +
                                       "; Path=/; HttpOnly; SameSite=Strict");
    };
    if (!found->PermissionPresent(upWebServerAccess)) {
        // The refusal's session, with no user, makes the browser's next request ask for a login
        // again; a refused user's sessions push out only that user's own.
        if (makeSession) {
            login.SessionId = NewSession(found->GUID(), nullptr);
            setCookie();
        }
        login.Status = 200;
        login.Body = Format(_RSInsufficientPermissions(), UserPermissionCaption(upWebServerAccess));
        return login;
    }
    if (makeSession) {
        if (CredentialsSession(*found, CredentialsKey(found->GUID(), head.Address, head.Authorization), login) &&
            GJournal)
            JournalWebServerUserLoggedIn(*GJournal, login.User.get());
        setCookie();
    } else {
        auto copy = std::make_shared<TUser>(found->GUID());
        copy->Assign(*found);
        login.User = std::move(copy);
    }
    login.Authorised = true;
    return login;
}

bool TWebServer::CheckLogin(TRequestState& state, bool makeSession) {
    const auto& request = state.Request;
    // A request whose body was admitted brings the login its gate found.
    const TWebLogin* admitted = std::any_cast<TWebLogin>(&request.Admission);
    if (const auto* heavy = std::any_cast<THeavyAdmission>(&request.Admission)) {
        admitted = &heavy->Login;
        state.PDFPlace = heavy->PDFPlace;
    }
    TWebLogin login = admitted ? *admitted
                               : CheckRequestLogin({request.Header("Cookie"), request.Header("Authorization"),
                                                    request.RemoteAddress},
                                                   makeSession);
    // Kept for a request answered again later, which brings it back in its Admission.
    if (request.AtOnce || (state.Route && state.Route->Heavy && !request.Heavy)) state.Login = login;
    state.User = std::move(login.User);
    state.SessionId = std::move(login.SessionId);
    state.SessionFound = login.SessionFound;
    state.Authorised = login.Authorised;
    auto& response = state.Response;
    for (const auto& [name, value] : login.Headers) response.SetHeader(name, value);
    if (!state.Authorised) {
        response.Status = login.Status;
        response.SetContent(login.Body, CTextPlain);
    }
    return state.Authorised;
}

void TWebServer::Logout(TRequestState& state) {
    // Only the pages' own link ends a session, never a request another site made a browser send.
    const auto& request = state.Request;
    if (state.SessionFound && state.User &&
        SameOriginRequest(request.Header("Sec-Fetch-Site"), request.Header("Origin"), request.Header("Referer"),
                          request.Header("Host"))) {
        if (GJournal) JournalWebServerUserLoggedOut(*GJournal, state.User.get());
        std::lock_guard lock(FSessionsLock);
        const auto it = FLoggedUsers.find(state.SessionId);
        if (it != FLoggedUsers.end()) it->second.User.reset();
    }
    state.Response.SetRedirect("/", 302);
}

// --- Dispatcher ----------------------------------------------------------------------------------

void TWebServer::SetCommonHeaders(TWebAnswer& response) const {
    if (!FUsersExist) response.SetHeader("Access-Control-Allow-Origin", "*");
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("X-Frame-Options", "DENY");
    response.SetHeader("Content-Security-Policy", "frame-ancestors 'none'");
}

bool TWebServer::AdmitBody(TWebRequest& head, TWebAnswer& answer, std::string& account) {
    TRequestState state(head, answer);
    try {
        // The login by password of a POSTed request opens no session; the dispatcher takes this one.
        TWebLogin login = CheckRequestLogin({head.Header("Cookie"), head.Header("Authorization"), head.RemoteAddress},
                                            false);
        if (login.Authorised) {
            if (login.User) account = login.User->GUID().ToString();
            head.Admission = std::move(login);
            return true;
        }
        head.Admission = login;
        CheckLogin(state, false);
    } catch (const std::exception& e) {
        AnswerFailure(answer, e.what());
    }
    SetCommonHeaders(answer);
    return false;
}

void TWebServer::AnswerLater(TWebAnswer& response) {
    // Nothing of it is sent; whose connection share it takes stays.
    std::string account = std::move(response.Account);
    response = TWebAnswer();
    response.Later = true;
    response.Account = std::move(account);
}

std::string TWebServer::HeavyAccount(const TRequestState& state) {
    // Without user accounts each address is an account of its own.
    return state.User ? "user " + state.User->GUID().ToString() : "address " + state.Request.RemoteAddress;
}

void TWebServer::AnswerFailure(TWebAnswer& response, const std::string& message) {
    // The message goes out as plain text, never as markup: it may echo the query.
    response.Status = 200;
    response.SetContent(message, CTextPlain);
    // A failure is no part of what was asked for: a range of it is never served.
    response.SetHeader("Accept-Ranges", "none");
}

void TWebServer::Dispatch(TWebRequest& request, TWebAnswer& response) {
    // Looked up once: by the at-once check, or here for the request's answers again.
    if (!request.Route.has_value()) request.Route = FindRoute(request);
    const TWebRoute* route = std::any_cast<const TWebRoute*>(request.Route);
    YieldToPolling();
    TRequestState state(request, response);
    state.Route = route;
    try {
        if (!CheckLogin(state, !route || route->MakesSession)) return;
        // The wire holds each account to its share of the connections.
        if (state.User) response.Account = state.User->GUID().ToString();
        if (!route) return;
        if (route->Heavy && !request.Heavy) {
            // Known by its route alone: answered again among its account's heavy work, with its
            // login and a PDF's place among the builds taken now.
            if (!ReservePDFPlace(state)) return;
            request.Admission = THeavyAdmission{std::move(state.Login), std::move(state.PDFPlace)};
            AnswerLater(response);
            response.Heavy = HeavyAccount(state);
            return;
        }
        if (route->ReadsGUID) state.GUID = StringToGUID(state.Param("guid"));
        (this->*route->Handler)(state);
        // Answered again where it may wait: the login goes with it, checked once.
        if (response.Later) {
            request.Admission = std::move(state.Login);
            AnswerLater(response);
        }
    } catch (const EWebNotAuthorised&) {
        return;
    } catch (const std::exception& e) {
        AnswerFailure(response, e.what());
    }
}

}  // namespace varno
