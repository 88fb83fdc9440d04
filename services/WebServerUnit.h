// The web server: read access for browsers to the windows the program shows, and the TCP JSON
// requests as POST bodies. Basic login with sessions of our own, settings in webserver.ini.
// Requests are answered on the library's pool threads; everything that touches windows, views,
// devices or users runs on the main thread, in trips (WebTripsUnit). What each request asks for,
// its handler, main-thread step and right are in the route table (WebRoutesUnit).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "services/WebLoginThrottleUnit.h"
#include "services/WebPDFBuildsUnit.h"
#include "services/WebPagesUnit.h"
#include "services/WebRequestParsingUnit.h"
#include "services/WebTripsUnit.h"
#include "services/WebWireUnit.h"

namespace varno {

class TUser;
class TChartStatisticFrame;
class TGridStatisticFrame;
class TExportStream;
class TSummaryStatisticFrame;
class TMonitoringFrame;
class TJournalFrame;
class IGUIDAble;
class TAttachableFrame;
struct TWebRoute;

RESOURCESTRING(_RSAuthenticationFailed, "Вход не выполнен");
RESOURCESTRING(_RSObjectWithGUIDNotFound, "Объект с идентификатором %s не найден!");
RESOURCESTRING(_RSImageListNotFound, "Не найден список изображений!");
RESOURCESTRING(_RSImageNotFound, "Изображение не найдено!");
RESOURCESTRING(_RSInvalidParameterValue, "Недопустимое значение параметра %s: \"%s\"!");
RESOURCESTRING(_RSTooManyLogins, "Слишком много неудачных попыток входа. Повторите через %d с.");
RESOURCESTRING(_RSMalformedCredentials, "Неверно записаны учётные данные");
RESOURCESTRING(_RSWebServerCannotListen, "Веб-сервер не может принимать соединения на порту %d: %s");

void RegisterWebServerStrings();

// What a request's head shows of its login.
struct TWebLoginHead {
    std::string Cookie;         // the Cookie header
    std::string Authorization;  // the Authorization header
    std::string Address;        // the peer's address
};

// The outcome of a login check. Not authorised: Status, Headers and Body are the answer to send
// (401 with the realm, also with Retry-After when held back, so that a browser asks anew and
// another name can be given; or 200 with the refusal's message as plain text).
// Authorised: Headers may carry the new session's cookie.
struct TWebLogin {
    bool Authorised = false;
    std::shared_ptr<TUser> User;  // the user's copy; null when no user accounts exist
    std::string SessionId;
    // The cookie the answer sets: a login by password's own token, else the session's id.
    std::string Cookie;
    bool SessionFound = false;
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
};

class TWebServer {
public:
    enum class TChartFormat { cfJPG, cfPNG, cfPDF };
    enum class TGridFormat { gfTXT, gfCSV, gfPDF };
    enum class TSummaryFormat { sfTXT, sfPDF };
    enum class TMonitoringFormat { mfJPG, mfPNG, mfPDF };
    enum class TJournalFormat { jfTXT, jfCSV, jfPDF };

    static constexpr uint16_t CDefaultPort = 8077;
    static constexpr size_t CMaxSessions = 1000;
    static constexpr size_t CMaxSessionsPerUser = 32;
    // The cookies given out by logins that shared a session and not yet brought back: per
    // session, and in all.
    static constexpr size_t CMaxTokensPerSession = 16;
    static constexpr size_t CMaxTokens = 4096;
    static constexpr const char* CSessionCookie = "VARNOSESSIONID";
    // A session without a request for this long is ended.
    static constexpr int64_t CSessionTimeoutMs = 2147483647;

    // An empty address listens on every local address.
    explicit TWebServer(std::string bindAddress = {});
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    bool ShouldBeActive = false;
    uint16_t DefaultPort = CDefaultPort;
    // Run in the main thread around every hand-off to it; the desktop shows its busy image.
    std::function<void(TWebServer* sender)> OnSynchronizeStart;
    std::function<void(TWebServer* sender)> OnSynchronizeEnd;
    // Desktop only: while it answers true the service owns the port and Activate does nothing.
    std::function<bool()> IsDaemonRunning;
    // Monotonic milliseconds for session time-outs and login delays; the tests set their own.
    std::function<int64_t()> Clock;

    static std::string WebServerConfigFile();
    void LoadWebServer();
    void SaveWebServer() const;

    // Listens anew when it should; a failure to listen is journalled and swallowed, and its text
    // (port and reason, in the program's language) kept in ActivateError until a listen succeeds.
    void Activate();
    const std::string& ActivateError() const { return FActivateError; }
    void Deactivate();
    // Listens anew when listening; a failure reaches the caller.
    void Restart();
    // Stops listening without a journal entry (shutdown).
    void StopListening();
    bool Active() const;
    // What one peer may make the server hold; takes effect at the next listen.
    void SetConnectionLimits(const TWebLimits& limits) { FLimits = limits; }
    const TWebLimits& ConnectionLimits() const { return FLimits; }
    size_t ConnectionCount() const;

    void SynchronizedSynchronizeStart();
    void SynchronizedSynchronizeEnd();

    // The login of a request from its head alone: its session, else its Basic credentials against
    // the users' copy (UsersCopy). Safe on any thread and never waits for the main thread, so a
    // connection can be admitted or refused before its body is read. MakeSession: a login by
    // password opens a session (pages), or goes on in the one that the same credentials from the
    // same address opened when no cookie came back to it (scripts); a refused one opens a session
    // without a user, which asks the next request for a login. Without it each request brings its
    // credentials (POSTed JSON).
    TWebLogin CheckRequestLogin(const TWebLoginHead& head, bool makeSession);

    // One request's state, shared by the pool thread and the steps that run on the main thread.
    struct TRequestState;
    // What a route runs on the connection's thread, and in a trip on the main thread; the builder
    // a step returns (may be empty) writes the body on the connection's thread.
    using TRouteHandler = void (TWebServer::*)(TRequestState& state);
    using TRouteStep = TBodyBuilder (TWebServer::*)(TRequestState& state);

    // The period and chunk a session's user last asked for (main thread).
    bool LastUsedRange(const std::string& sessionId, std::pair<TDateTime, TDateTime>& range) const;
    bool LastUsedTimeChunk(const std::string& sessionId, std::pair<int32_t, int32_t>& chunk) const;
    size_t SessionCount() const;
    // The hand-offs that wait for the main thread to come round (tests).
    size_t WaitingHandOffs() const;

    // The checks now; the rows are read, shown on a second trip to the main thread and drawn when
    // the builder runs (a chart in automatic update mode is drawn as it is).
    TBodyBuilder ChartFileBuilder(TChartStatisticFrame& view, TChartFormat format, const TUser* user, TDateTime start,
                                  TDateTime end);
    TBodyBuilder DeviceChartFileBuilder(IGUIDAble* object, TChartFormat format, const TUser* user, TDateTime start,
                                        TDateTime end);

    // The pages the answers are written with; what they keep of the device lists serves the
    // next requests.
    const TWebPages& Pages() const { return FPages; }

    // --- Downloads (main thread): the answer's body rendered from a view ---------------------
    std::string ChartFile(TChartStatisticFrame& view, TChartFormat format, const TUser* user, TDateTime start,
                          TDateTime end);
    std::string GridFile(TGridStatisticFrame& view, TGridFormat format, const TUser* user, TDateTime start,
                         TDateTime end) const;
    std::string SummaryFile(TSummaryStatisticFrame& view, int64_t chunk, TSummaryFormat format, const TUser* user,
                            TDateTime start, TDateTime end) const;
    std::string MonitoringFile(const TMonitoringFrame& view, TMonitoringFormat format, const TUser* user) const;
    std::string JournalFile(TJournalFrame& view, TJournalFormat format, const TUser* user, TDateTime start,
                            TDateTime end) const;
    // The TXT and CSV grid and journal downloads written as their rows are read, when the
    // period's rows come from the databases (nullptr: the File renderer exports the view instead).
    std::unique_ptr<TExportStream> GridStream(TGridStatisticFrame& view, TGridFormat format, const TUser* user,
                                              TDateTime start, TDateTime end) const;
    std::unique_ptr<TExportStream> DeviceGridStream(IGUIDAble* object, TGridFormat format, const TUser* user,
                                                    TDateTime start, TDateTime end) const;
    std::unique_ptr<TExportStream> JournalStream(TJournalFrame& view, TJournalFormat format, const TUser* user,
                                                 TDateTime start, TDateTime end) const;
    // The TXT summary downloads: the rows read when the stream opens, on the request's thread,
    // summarized on a second trip, the text written as it is made, so that a summary of many
    // chunks is never held as text (nullptr: the PDF is made whole).
    std::unique_ptr<TExportStream> SummaryStream(TSummaryStatisticFrame& view, int64_t chunk, TSummaryFormat format,
                                                 const TUser* user, TDateTime start, TDateTime end);
    std::unique_ptr<TExportStream> DeviceSummaryStream(IGUIDAble* object, int64_t chunk, TSummaryFormat format,
                                                       const TUser* user, TDateTime start, TDateTime end);
    // On a temporary view of a device, channel or parameter, freed again whatever happens.
    std::string DeviceChartFile(IGUIDAble* object, TChartFormat format, const TUser* user, TDateTime start,
                                TDateTime end);
    std::string DeviceGridFile(IGUIDAble* object, TGridFormat format, const TUser* user, TDateTime start,
                               TDateTime end) const;
    std::string DeviceSummaryFile(IGUIDAble* object, int64_t chunk, TSummaryFormat format, const TUser* user,
                                  TDateTime start, TDateTime end) const;
    // The PDF downloads and the panel's picture: what the document shows is read now (main
    // thread), the document is made when the builder runs. A grid or journal of stored rows is
    // read as it is drawn.
    TBodyBuilder GridPDFBuilder(TGridStatisticFrame& view, const TUser* user, TDateTime start, TDateTime end) const;
    TBodyBuilder DeviceGridPDFBuilder(IGUIDAble* object, const TUser* user, TDateTime start, TDateTime end) const;
    TBodyBuilder SummaryPDFBuilder(TSummaryStatisticFrame& view, int64_t chunk, const TUser* user, TDateTime start,
                                   TDateTime end);
    TBodyBuilder DeviceSummaryPDFBuilder(IGUIDAble* object, int64_t chunk, const TUser* user, TDateTime start,
                                         TDateTime end);
    TBodyBuilder JournalPDFBuilder(TJournalFrame& view, const TUser* user, TDateTime start, TDateTime end) const;
    TBodyBuilder MonitoringFileBuilder(const TMonitoringFrame& view, TMonitoringFormat format) const;
    // The PDF builds of the downloads (tests read it).
    TWebPDFBuilds& PDFBuilds() { return FPDFBuilds; }

private:
    struct TSession {
        std::shared_ptr<TUser> User;  // null: login refused or ended
        TGUID Owner;  // the user who logged in, also once logged out
        std::list<std::string>::iterator Use;
        int64_t LastUse = 0;  // Clock of the last request
        // Opened by a request with credentials and no cookie: requests with the same credentials
        // from the same address that bring no cookie either share it, while the users are as they
        // were (a script that sends its credentials every time logs in once). Empty once its
        // cookie came back: a browser's session is its own.
        std::string Credentials;
        uint64_t UsersVersion = 0;
        // The cookies given to the logins that shared it, oldest first (see TToken).
        std::vector<std::string> Tokens;
    };
    // Each cookie-less login by password gets a cookie of its own, even where it goes on in a
    // shared session: the first of them to come back makes the session that browser's own; any
    // other that comes back later gets a session of its own, with the user's copy as it was at
    // its login, so that browsers that logged in at once never share a logout.
    struct TToken {
        std::string Session;  // the session it was given in
        std::shared_ptr<const TUser> User;
        uint64_t UsersVersion = 0;
        int64_t Issued = 0;
        std::list<std::string>::iterator Order;
    };

    void Listen();
    // The login of a request whose body is still to come: only an admitted one's body is read,
    // and its login goes on to the dispatcher with it. Account: whose share of the bodies it takes.
    bool AdmitBody(TWebRequest& head, TWebAnswer& answer, std::string& account);
    // Headers of every answer, the refusals of bodies included.
    void SetCommonHeaders(TWebAnswer& response) const;
    // A failure's answer: its message as plain text.
    static void AnswerFailure(TWebAnswer& response, const std::string& message);
    void Dispatch(TWebRequest& request, TWebAnswer& response);
    // Makes the answer one to be made again later.
    static void AnswerLater(TWebAnswer& response);
    // Whose share of the heavy work a logged-in request takes.
    static std::string HeavyAccount(const TRequestState& state);
    // Runs Step in the main thread between the two busy callbacks.
    void HandOff(const std::function<void()>& step);
    // Runs the step of the request's route in a trip. When the route shares it, requests of the
    // same path and query that wait for the same trip and come out of their logins as the same
    // user and session get the answer of one run (its headers, body and the body its builder
    // wrote once), a copy taken after each of them arrived; otherwise the step answers the
    // request directly.
    void SharedHandOff(TRequestState& state);
    // CheckRequestLogin of the request, its answer set when it is not authorised.
    bool CheckLogin(TRequestState& state, bool makeSession);
    void Logout(TRequestState& state);

    // The routes, in the order they are matched.
    static std::span<const TWebRoute> Routes();
    // The route of a request; null: it is answered empty, once logged in.
    static const TWebRoute* FindRoute(const TWebRequest& request);
    // Whether the request, with its Body as sent, is answered from memory without waiting; the
    // route it finds of a request other than a POST is left in the request's Route.
    static bool AnswersAtOnce(TWebRequest& request, std::string_view body);
    // The download route of a view's window, whose right its page needs too.
    static const TWebRoute* ViewRoute(const TAttachableFrame* frame);
    // Handlers.
    void AnswerByTrip(TRequestState& state);
    void AnswerPosted(TRequestState& state);
    void AnswerFavicon(TRequestState& state);
    void AnswerStyle(TRequestState& state);
    void AnswerImage(TRequestState& state);
    void AnswerFrame(TRequestState& state);
    // The device list page from the copy a trip kept for the request's window and user, while
    // nothing it was copied from has changed since: no trip. False: the request takes its trip.
    bool AnswerKeptTreePage(TRequestState& state);
    // Steps.
    TBodyBuilder IndexStep(TRequestState& state);
    TBodyBuilder FrameStep(TRequestState& state);
    TBodyBuilder DeviceStep(TRequestState& state);
    TBodyBuilder CommonJournalStep(TRequestState& state);
    TBodyBuilder ViewDownloadStep(TRequestState& state);
    TBodyBuilder DeviceDownloadStep(TRequestState& state);
    // A PDF download's place among the builds, taken once; false: none is free, and the answer
    // says so.
    bool ReservePDFPlace(TRequestState& state);
    // Opens the stream's cursors (a failure is answered as any other), then sends the rows as
    // they are read, on this connection's thread; a reader that goes away ends the reading.
    static void AnswerStream(TWebAnswer& response, std::unique_ptr<TExportStream> stream);
    // A summary's rows read when the returned call runs, then summarized in a second trip, where
    // Take gives what is answered; of a persistent view, or of a temporary one made anew there.
    template <typename TResult>
    std::function<TResult()> SummaryBuilder(TSummaryStatisticFrame& view, int64_t chunk, TDateTime start,
                                            TDateTime end, std::function<TResult(TSummaryStatisticFrame&)> take);
    template <typename TResult>
    std::function<TResult()> DeviceSummaryBuilder(IGUIDAble* object, int64_t chunk, const TUser* user,
                                                  TDateTime start, TDateTime end,
                                                  std::function<TResult(TSummaryStatisticFrame&)> take);
    // A PDF's builder that waits for its turn among the PDF builds.
    TBodyBuilder PDFBuild(TBodyBuilder build);

    // A session of the owner; User null: a refused login's, which the next request ends.
    std::string NewSession(const TGUID& owner, std::shared_ptr<TUser> user);
    // Id: the new session's, else a random one.
    std::string NewSessionLocked(const TGUID& owner, std::shared_ptr<TUser> user, std::string credentials,
                                 std::string id = {});
    // The session of a login by password, in Login: the live one that cookie-less requests with
    // these credentials share while the users are as it was opened with, else a new one with a
    // copy of Found. True: a new one.
    bool CredentialsSession(const TUser& found, const std::string& credentials, TWebLogin& login);
    void DropSession(const std::string& id);
    void DropSessionLocked(const std::string& id);
    // A new cookie for a login in the shared session Id.
    std::string IssueTokenLocked(const std::string& id, TSession& session);
    void DropTokenLocked(const std::string& token);
    // A token that came back, in Login: the session it claims, or one of its own made for it (then
    // Copied holds its user, to be journalled). False: no session, the token is gone.
    bool ClaimTokenLocked(const std::string& token, int64_t now, TWebLogin& login, std::shared_ptr<TUser>& copied);
    void RenameSessionLocked(const std::string& from, const std::string& to);

    std::string FBindAddress;
    TWebLimits FLimits;
    std::unique_ptr<TWebHTTPServer> FServer;
    std::thread FListenThread;
    std::atomic<bool> FListenEnded{true};
    // Set while listening stops: the downloads under way end their reading.
    std::atomic<bool> FStopping{false};
    uint16_t FListeningPort = 0;
    std::string FActivateError;

    TLoginThrottle FThrottle;
    // Read by the answers' common headers: with user accounts no other site may read answers.
    std::atomic<bool> FUsersExist{false};

    mutable std::mutex FSessionsLock;
    std::unordered_map<std::string, TSession> FLoggedUsers;
    std::list<std::string> FSessionUse;  // most recently used first
    std::unordered_map<std::string, std::string> FCredentialSessions;  // TSession::Credentials -> id
    std::unordered_map<std::string, TToken> FTokens;
    std::list<std::string> FTokenOrder;  // oldest first
    std::map<std::string, std::pair<TDateTime, TDateTime>> FLastUsedRange;
    std::map<std::string, std::pair<int32_t, int32_t>> FLastUsedTimeChunk;

    TWebPages FPages;

    // A device list page's copy as a trip took it, for one window and one session's user (null:
    // no user accounts existed), with the versions of the frames, nodes and users it was taken at.
    struct TKeptTreePage {
        TGUID Window;
        std::shared_ptr<TUser> User;  // held, so that no other user can come to its address
        uint64_t Frames = 0;
        uint64_t Nodes = 0;
        uint64_t Users = 0;
        std::shared_ptr<const TDevicesTreeCopy> Copy;
    };
    static constexpr size_t CMaxKeptTreePages = 64;
    static TKeptTreePage CurrentVersions();
    std::mutex FKeptTreePagesLock;
    std::vector<TKeptTreePage> FKeptTreePages;  // oldest first

    TWebTrips FTrips;
    TWebPDFBuilds FPDFBuilds;
};

extern std::unique_ptr<TWebServer> GWebServer;

}  // namespace varno
