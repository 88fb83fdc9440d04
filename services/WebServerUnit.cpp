#include "services/WebServerUnit.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebRightsUnit.h"
#include "storage/JournalUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

std::unique_ptr<TWebServer> GWebServer;

void RegisterWebServerStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAuthenticationFailed, "Authentication failed"},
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

// --- Parsers -------------------------------------------------------------------------------------

namespace WebRequestParsing {

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

[[noreturn]] void RaiseNotDateTime(const std::string& text) {
    throw EConvertError(Format("'%s' is not a valid date and time", text));
}

// Exactly Count digits at Pos.
bool ReadDigits(const std::string& text, size_t& pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// One or two digits, as the format settings read "h" and "m" parts.
bool ReadShortNumber(const std::string& text, size_t& pos, int& value) {
    size_t n = 0;
    while (pos + n < text.size() && n < 2 && std::isdigit(static_cast<unsigned char>(text[pos + n]))) ++n;
    return n > 0 && ReadDigits(text, pos, n, value);
}

}  // namespace

bool ValidUserName(const std::string& name) {
    return name.size() <= CMaxUserNameBytes &&
           std::none_of(name.begin(), name.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; });
}

bool MalformedBasicCredentials(const std::string& header) {
    std::string name, password;
    return StartsWithNoCase(header, "Basic ") && (!ParseBasicCredentials(header, name, password) || !ValidUserName(name));
}

bool ParseBasicCredentials(const std::string& header, std::string& name, std::string& password) {
    if (!StartsWithNoCase(header, "Basic ")) return false;
    std::string encoded = Trim(header.substr(6));
    if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 16384) return false;
    for (char c : encoded)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    std::string decoded(encoded.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(encoded.data()), int(encoded.size()));
    if (n < 0) return false;
    // The decoder counts the padding as bytes.
    size_t length = size_t(n);
    for (size_t i = encoded.size(); i > 0 && encoded[i - 1] == '=' && length > 0; --i) --length;
    decoded.resize(length);
    const size_t colon = decoded.find(':');
    name = decoded.substr(0, colon);
    password = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
    return true;
}

TDateTime ParsePeriodBound(const std::string& text) {
    TDateTimeParts parts;
    size_t pos = 0;
    if (!ReadDigits(text, pos, 4, parts.Year) || pos >= text.size() || text[pos++] != '-' ||
        !ReadShortNumber(text, pos, parts.Month) || pos >= text.size() || text[pos++] != '-' ||
        !ReadShortNumber(text, pos, parts.Day))
        RaiseNotDateTime(text);
    if (parts.Year < 1 || parts.Month < 1 || parts.Month > 12 || parts.Day < 1 ||
        parts.Day > DaysInMonth(parts.Year, parts.Month))
        RaiseNotDateTime(text);
    parts.Hour = parts.Minute = parts.Second = 0;
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != ' ') RaiseNotDateTime(text);
        ++pos;
        if (!ReadShortNumber(text, pos, parts.Hour) || pos >= text.size() || text[pos++] != ':' ||
            !ReadShortNumber(text, pos, parts.Minute))
            RaiseNotDateTime(text);
        if (pos < text.size()) {
            if (text[pos++] != ':' || !ReadShortNumber(text, pos, parts.Second)) RaiseNotDateTime(text);
        }
        if (pos != text.size() || parts.Hour > 23 || parts.Minute > 59 || parts.Second > 59) RaiseNotDateTime(text);
    }
    parts.Millisecond = 0;
    return EncodeDateTime(parts);
}

int32_t ParseInteger(const std::string& text) {
    int32_t value = 0;
    const std::string trimmed = Trim(text);
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    if (first != last && *first == '+') ++first;
    const auto result = std::from_chars(first, last, value);
    if (trimmed.empty() || result.ec != std::errc() || result.ptr != last)
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    return value;
}

int64_t ChunkLengthMs(int32_t chunkType, int32_t chunkValue) {
    static constexpr int64_t CSeconds[] = {1, 60, 3600, 86400, 604800};
    if (chunkType < 0 || chunkType > 4)
        throw EConvertError(Format(_RSInvalidParameterValue(), "chunk-type", std::to_string(chunkType)));
    return int64_t(chunkValue) * CSeconds[chunkType] * 1000;
}

std::string CookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        const std::string pair = Trim(header.substr(pos, end - pos));
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size())
            return pair.substr(equals + 1);
        pos = end + 1;
    }
    return {};
}

std::string ContentDisposition(const std::string& caption, const std::string& extension) {
    std::string name = caption + extension;
    std::string plain;
    std::string encoded;
    for (unsigned char c : name) {
        const bool unsafe = c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '/';
        plain += unsafe ? '_' : char(c);
        if (unsafe) {
            encoded += '_';
        } else if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            encoded += char(c);
        } else {
            encoded += Format("%%%02X", int(c));
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

bool SameOriginRequest(const std::string& fetchSite, const std::string& origin, const std::string& referer,
                       const std::string& host) {
    // "none": typed into the address bar or opened from a bookmark, by the user.
    if (!fetchSite.empty()) return fetchSite == "same-origin" || fetchSite == "none";
    if (host.empty()) return false;
    const std::string own = "http://" + host;
    if (!origin.empty()) return origin == own;
    return referer == own || referer.rfind(own + "/", 0) == 0;
}

}  // namespace WebRequestParsing

using namespace WebRequestParsing;
using enum TUserPermission;

// --- Request state -------------------------------------------------------------------------------

struct TWebServer::TRequestState {
    TRequestState(const httplib::Request& request, httplib::Response& response)
        : Request(request), Response(response) {}
    // What a request that shares its step gives the step: its own answer is made elsewhere.
    TRequestState(const TRequestState& other, httplib::Response& response)
        : Request(other.Request),
          Response(response),
          User(other.User),
          SessionId(other.SessionId),
          SessionFound(other.SessionFound),
          Authorised(other.Authorised),
          Kind(other.Kind),
          GUID(other.GUID) {}
    const httplib::Request& Request;
    httplib::Response& Response;
    std::shared_ptr<TUser> User;  // the session copy; null when no accounts exist
    std::string SessionId;
    bool SessionFound = false;
    bool Authorised = false;
    std::string Kind;  // the query's request
    TGUID GUID;
    TDateTime Start = 0;
    TDateTime End = 0;
    // Set by a step whose builder costs no more than a copy of its body: each request that
    // shares the answer runs it, instead of waiting for one run and copying its body.
    bool BuildEach = false;

    bool Has(const char* name) const { return Request.has_param(name); }
    std::string Param(const char* name) const { return Request.get_param_value(name); }
};

namespace {

constexpr const char* CTextPlain = "text/plain; charset=utf-8";
constexpr const char* CTextHtml = "text/html; charset=utf-8";

// A request that was not authorised: its answer is already set.
class EWebNotAuthorised : public std::exception {};

struct TFormatInfo {
    const char* Extension;
    const char* ContentType;
};

constexpr TFormatInfo CChartFormats[] = {{".jpg", "image/jpeg"}, {".png", "image/png"}, {".pdf", "application/pdf"}};
constexpr TFormatInfo CGridFormats[] = {{".txt", "text/plain"}, {".csv", "text/csv"}, {".pdf", "application/pdf"}};
constexpr TFormatInfo CSummaryFormats[] = {{".txt", "text/plain"}, {".pdf", "application/pdf"}};

struct TDownloadKind {
    const char* Request;
    const TFormatInfo* Formats;
    int FormatCount;
    int DefaultFormat;  // -1: the format is required
    TUserPermission Permission;
    bool HasPeriod;
    bool HasChunk;
    bool HasPermission;
    // The view classes of the kind; those this build has no windows for match nothing.
    bool (*IsKind)(const TAttachableFrame*);
};

template <typename T>
bool IsView(const TAttachableFrame* frame) {
    return dynamic_cast<const T*>(frame) != nullptr;
}
bool NoSuchView(const TAttachableFrame*) { return false; }

const TDownloadKind CDownloadKinds[] = {
    {"chart", CChartFormats, 3, 1, upViewChartStatistic, true, false, true, IsView<TChartStatisticFrame>},
    {"grid", CGridFormats, 3, -1, upViewGridStatistic, true, false, true, IsView<TGridStatisticFrame>},
    {"summary", CSummaryFormats, 2, 0, upViewSummaryStatistic, true, true, true, IsView<TSummaryStatisticFrame>},
    {"monitoring", CChartFormats, 3, 1, upViewChartStatistic, false, false, false, IsView<TMonitoringFrame>},
    {"journal", CGridFormats, 3, -1, upViewJournal, true, false, true, IsView<TJournalFrame>},
    {"device-chart", CChartFormats, 3, 1, upViewChartStatistic, true, false, true, NoSuchView},
    {"device-grid", CGridFormats, 3, -1, upViewGridStatistic, true, false, true, NoSuchView},
    {"device-summary", CSummaryFormats, 2, 0, upViewSummaryStatistic, true, true, true, NoSuchView},
};

// The requests whose first step on the main thread is their own: all but "image".
bool HandsOffFirst(const std::string& request) {
    static const char* const CKinds[] = {"frame",        "device",         "common-journal", "chart",
                                         "device-chart", "grid",           "device-grid",    "summary",
                                         "device-summary", "monitoring",   "journal"};
    return std::find_if(std::begin(CKinds), std::end(CKinds), [&](const char* k) { return request == k; }) !=
           std::end(CKinds);
}

const TDownloadKind* FindDownloadKind(const std::string& request) {
    for (const auto& kind : CDownloadKinds)
        if (request == kind.Request) return &kind;
    return nullptr;
}

// The last persistent window with the GUID that Matches accepts (main thread).
TAttachableFrame* FindView(const TGUID& guid, bool (*matches)(const TAttachableFrame*)) {
    TAttachableFrame* found = nullptr;
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (frame->Persistent() && frame->GUID() == guid && (!matches || matches(frame))) found = frame;
    return found;
}

int ReadFormat(const TWebServer::TRequestState& state, const TDownloadKind& kind) {
    if (kind.DefaultFormat >= 0 && !state.Has("format")) return kind.DefaultFormat;
    const std::string text = state.Param("format");
    const int32_t format = ParseInteger(text);
    if (format < 0 || format >= kind.FormatCount) throw EConvertError(Format(_RSInvalidParameterValue(), "format", text));
    return format;
}

TDateTime ReadBound(const TWebServer::TRequestState& state, const char* name) {
    return state.Has(name) ? ParsePeriodBound(state.Param(name)) : 0;
}

int32_t ReadOptionalInteger(const TWebServer::TRequestState& state, const char* name) {
    return state.Has(name) ? ParseInteger(state.Param(name)) : 0;
}

// The device's window must be reachable; raises what the pages answer otherwise.
void CheckDeviceReachable(const TUser* user, const TDevice& device) {
    std::string caption;
    TGUID window;
    switch (DeviceReach(user, device, caption, window)) {
        case TDeviceReach::NoWindow:
            throw Exception(_RSDevicesTreeFrameNotFound());
        case TDeviceReach::Inaccessible:
            throw Exception(Format(_RSObjectInaccessible(), caption));
        case TDeviceReach::Reachable:
            break;
    }
}

void SetNoCacheHtml(httplib::Response& response) {
    response.set_header("Cache-Control", "no-cache");
    response.set_header("Content-Type", CTextHtml);
}

std::string RandomSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Exception("Cannot create a session identifier");
    std::string id;
    for (unsigned char b : bytes) id += Format("%02x", int(b));
    return id;
}

bool ValidSessionId(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

int64_t SteadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string WebFolder() {
    return TPaths::Portable() ? TPaths::ExecutableFolder() : std::string("/usr/share/varnoscopia/webserver/");
}

}  // namespace

// --- Life, settings, listening -------------------------------------------------------------------

TWebServer::TWebServer(std::string bindAddress)
    : Clock(SteadyClockMs), FBindAddress(std::move(bindAddress)), FThrottle([this] { return Clock(); }) {
    RegisterWebServerStrings();
}

TWebServer::~TWebServer() {
    StopListening();
}

std::string TWebServer::WebServerConfigFile() {
    const std::string folder = TPaths::ConfigFolder();
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return JoinPath(folder, "webserver.ini");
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
    return FServer ? WebConnectionCount(*FServer) : 0;
}

void TWebServer::StopListening() {
    if (FServer) FServer->stop();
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
    // Idle and half-sent connections wait in the connection layer's front, not on pool threads.
    auto server = CreateWebHTTPServer(
        FLimits, [this](const httplib::Request& head, httplib::Response& answer) { return AdmitBody(head, answer); });
    server->set_keep_alive_timeout(std::max<time_t>(1, FLimits.KeepAlive.count() / 1000));
    server->set_keep_alive_max_count(100000);
    FUsersExist = !UsersCopy()->empty();
    server->set_post_routing_handler(
        [this](const httplib::Request&, httplib::Response& response) { SetCommonHeaders(response); });
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Dispatch(request, response);
    };
    const auto bodyHandler = [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
        DispatchWithBody(request, response, reader);
    };
    server->Get(".*", handler);
    server->Post(".*", bodyHandler);
    server->Put(".*", bodyHandler);
    server->Patch(".*", bodyHandler);
    server->Delete(".*", bodyHandler);
    server->Options(".*", handler);
    const std::string address = FBindAddress.empty() ? "0.0.0.0" : FBindAddress;
    if (!server->bind_to_port(address.c_str(), DefaultPort))
        throw Exception(Format("Could not bind socket. Address and port are already in use. Port %d: %s",
                               int(DefaultPort), std::strerror(errno)));
    FServer = std::move(server);
    FListeningPort = DefaultPort;
    FListenEnded = false;
    FListenThread = std::thread([this, server = FServer.get()] {
        server->listen_after_bind();
        FListenEnded = true;
    });
    // Return only once the accept loop runs, or has ended.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!FServer->is_running() && !FListenEnded && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TWebServer::Activate() {
    if (!ShouldBeActive) return;
    if (IsDaemonRunning && IsDaemonRunning()) return;
    try {
        Listen();
        if (Active() && GJournal) JournalWebServerStarted(*GJournal, FListeningPort, nullptr);
    } catch (const std::exception& e) {
        StopListening();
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

// What one run of a step gave every request that shares it.
struct TWebServer::TSharedAnswer {
    bool Shared = false;  // the step set its headers and body here, not in a request's answer
    httplib::Headers Headers;
    std::string Body;
    TBodyBuilder Build;
    bool BuildEach = false;
    std::exception_ptr Error;
    // The builder's body, written once by the first request to want it.
    std::mutex BuildLock;
    bool Built = false;
    std::string BuiltBody;
    std::exception_ptr BuildError;

    std::string& BuiltOnce() {
        std::lock_guard lock(BuildLock);
        if (!Built) {
            Built = true;
            try {
                BuiltBody = Build();
            } catch (...) {
                BuildError = std::current_exception();
            }
        }
        if (BuildError) std::rethrow_exception(BuildError);
        return BuiltBody;
    }
};

// One request's place in a trip, on its own thread's stack.
struct TWebServer::THandOffWaiter {
    TRequestState* State = nullptr;  // null: a step of no request
    const std::function<void()>* Step = nullptr;
    const TSharedStep* Shared = nullptr;
    THandOffWaiter* Next = nullptr;
    std::shared_ptr<TSharedAnswer> Answer;
    std::exception_ptr Error;  // of the busy callbacks, the login or a step of no request
};

// The requests of one trip that may share a step; those of an empty key share nothing. Its
// waiters sleep on one word, woken together.
struct TWebServer::THandOffGroup {
    std::string Key;
    THandOffWaiter* First = nullptr;
    THandOffWaiter** Last = &First;
    std::atomic<uint32_t> Done{0};

    void Add(THandOffWaiter& waiter) {
        *Last = &waiter;
        Last = &waiter.Next;
    }
    void SetDone() {
        Done.store(1, std::memory_order_release);
        syscall(SYS_futex, &Done, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    void WaitDone() {
        while (Done.load(std::memory_order_acquire) == 0)
            syscall(SYS_futex, &Done, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
};

void TWebServer::WaitForTrip(THandOffWaiter& waiter, const std::string& key) {
    if (TThread::IsMainThread()) {
        THandOffGroup group;
        group.Add(waiter);
        if (OnSynchronizeStart) OnSynchronizeStart(this);
        ServeGroup(group);
        if (OnSynchronizeEnd) OnSynchronizeEnd(this);
        return;
    }
    std::shared_ptr<THandOffGroup> group;
    bool queue = false;
    {
        std::lock_guard lock(FTripLock);
        // A group whose trip has begun has left the list: a request never takes a copy made
        // before it came.
        if (!key.empty())
            for (const auto& waiting : FWaitingGroups)
                if (waiting->Key == key) group = waiting;
        if (!group) {
            group = std::make_shared<THandOffGroup>();
            group->Key = key;
            FWaitingGroups.push_back(group);
        }
        group->Add(waiter);
        ++FWaitingRequests;
        queue = !std::exchange(FTripQueued, true);
    }
    if (queue) TThread::Queue([this] { RunTrip(); });
    group->WaitDone();
}

void TWebServer::RunTrip() {
    std::vector<std::shared_ptr<THandOffGroup>> groups;
    {
        std::lock_guard lock(FTripLock);
        groups.swap(FWaitingGroups);
        FWaitingRequests = 0;
        FTripQueued = false;
    }
    const auto fail = [](THandOffGroup& group, std::exception_ptr error) {
        for (THandOffWaiter* w = group.First; w; w = w->Next) w->Error = error;
    };
    std::exception_ptr busy;
    try {
        if (OnSynchronizeStart) OnSynchronizeStart(this);
    } catch (...) {
        busy = std::current_exception();
    }
    // Without a callback after the trip a group's builders start while the next is served.
    const bool wakeEach = busy || !OnSynchronizeEnd;
    for (const auto& group : groups) {
        if (busy) {
            fail(*group, busy);
        } else {
            try {
                ServeGroup(*group);
            } catch (...) {
                fail(*group, std::current_exception());
            }
        }
        if (wakeEach) group->SetDone();
    }
    if (wakeEach) return;
    try {
        OnSynchronizeEnd(this);
    } catch (...) {
        for (const auto& group : groups) fail(*group, std::current_exception());
    }
    for (const auto& group : groups) group->SetDone();
}

void TWebServer::ServeGroup(THandOffGroup& group) {
    std::vector<THandOffWaiter*> served;
    for (THandOffWaiter* w = group.First; w; w = w->Next) {
        try {
            if (!w->State) {
                (*w->Step)();
                continue;
            }
            TRequestState& state = *w->State;
            if (!state.Authorised) continue;
            if (w->Step) {
                (*w->Step)();
                continue;
            }
        } catch (...) {
            w->Error = std::current_exception();
            continue;
        }
        TRequestState& state = *w->State;
        // The same user in the same session asks for the same thing: the same answer.
        const auto alike = std::find_if(served.begin(), served.end(), [&](const THandOffWaiter* other) {
            return other->State->User == state.User && other->State->SessionId == state.SessionId;
        });
        if (alike != served.end()) {
            w->Answer = (*alike)->Answer;
            continue;
        }
        w->Answer = std::make_shared<TSharedAnswer>();
        TSharedAnswer& answer = *w->Answer;
        answer.Shared = !group.Key.empty();
        httplib::Response own;
        TRequestState shared(state, own);
        try {
            TRequestState& stepState = answer.Shared ? shared : state;
            answer.Build = (*w->Shared)(stepState);
            answer.BuildEach = stepState.BuildEach;
        } catch (...) {
            answer.Error = std::current_exception();
        }
        answer.Headers = std::move(own.headers);
        answer.Body = std::move(own.body);
        if (answer.Shared) served.push_back(w);
    }
}

void TWebServer::HandOff(const std::function<void()>& step) {
    THandOffWaiter waiter;
    waiter.Step = &step;
    WaitForTrip(waiter, {});
    if (waiter.Error) std::rethrow_exception(waiter.Error);
}

void TWebServer::SharedHandOff(TRequestState& state, bool share, const TSharedStep& step) {
    // The path and the decoded query name what is asked for; the user and the session are
    // compared once the logins have run.
    std::string key;
    if (share) {
        key = state.Request.path;
        for (const auto& [name, value] : state.Request.params) {
            key += '\n';
            key += name;
            key += '=';
            key += value;
        }
    }
    THandOffWaiter waiter;
    waiter.State = &state;
    waiter.Shared = &step;
    WaitForTrip(waiter, key);
    if (waiter.Error) std::rethrow_exception(waiter.Error);
    if (!state.Authorised) throw EWebNotAuthorised();
    TSharedAnswer& answer = *waiter.Answer;
    // The trip is over: an answer nobody else holds is this request's alone.
    const bool alone = waiter.Answer.use_count() == 1;
    auto& response = state.Response;
    if (answer.Shared) {
        for (const auto& header : answer.Headers) response.headers.insert(header);
        if (!answer.Body.empty()) response.body = alone ? std::move(answer.Body) : answer.Body;
    }
    if (answer.Error) std::rethrow_exception(answer.Error);
    if (!answer.Build) return;
    if (answer.BuildEach) {
        response.body = answer.Build();
        return;
    }
    std::string& body = answer.BuiltOnce();
    response.body = alone ? std::move(body) : body;
}

size_t TWebServer::WaitingHandOffs() const {
    std::lock_guard lock(FTripLock);
    return FWaitingRequests;
}

// --- Sessions ------------------------------------------------------------------------------------

std::string TWebServer::NewSession(std::shared_ptr<TUser> user) {
    std::lock_guard lock(FSessionsLock);
    // A user's own least recently used session gives way to the user's next, so that one user's
    // logins, however many, end no session of another.
    std::string ownOldest;
    size_t own = 0;
    for (const std::string& id : FSessionUse)
        if (FLoggedUsers.at(id).Owner == user->GUID()) {
            ++own;
            ownOldest = id;
        }
    if (own >= CMaxSessionsPerUser) DropSessionLocked(ownOldest);
    // Then the least recently used session gives way, so that no browser can grow the list for ever.
    while (FLoggedUsers.size() >= CMaxSessions && !FSessionUse.empty())
        DropSessionLocked(std::string(FSessionUse.back()));
    std::string id = RandomSessionId();
    FSessionUse.push_front(id);
    const TGUID owner = user->GUID();
    FLoggedUsers[id] = TSession{std::move(user), owner, FSessionUse.begin(), Clock()};
    return id;
}

void TWebServer::DropSession(const std::string& id) {
    std::lock_guard lock(FSessionsLock);
    DropSessionLocked(id);
}

void TWebServer::DropSessionLocked(const std::string& id) {
    const auto it = FLoggedUsers.find(id);
    if (it == FLoggedUsers.end()) return;
    FSessionUse.erase(it->second.Use);
    FLoggedUsers.erase(it);
    FLastUsedRange.erase(id);
    FLastUsedTimeChunk.erase(id);
}

size_t TWebServer::SessionCount() const {
    std::lock_guard lock(FSessionsLock);
    return FLoggedUsers.size();
}

bool TWebServer::LastUsedRange(const std::string& sessionId, std::pair<TDateTime, TDateTime>& range) const {
    std::lock_guard lock(FSessionsLock);
    const auto it = FLastUsedRange.find(sessionId);
    if (it == FLastUsedRange.end()) return false;
    range = it->second;
    return true;
}

bool TWebServer::LastUsedTimeChunk(const std::string& sessionId, std::pair<int32_t, int32_t>& chunk) const {
    std::lock_guard lock(FSessionsLock);
    const auto it = FLastUsedTimeChunk.find(sessionId);
    if (it == FLastUsedTimeChunk.end()) return false;
    chunk = it->second;
    return true;
}

TWebLogin TWebServer::CheckRequestLogin(const TWebLoginHead& head, bool makeSession) {
    TWebLogin login;
    const int64_t now = Clock();
    const std::string cookie = CookieValue(head.Cookie, CSessionCookie);
    if (ValidSessionId(cookie)) {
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
            if (login.User) {
                login.Authorised = true;
                return login;
            }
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
    // gets no check at all until its time has come.
    if (const int64_t wait = checksPassword ? FThrottle.WaitMs(head.Address, name) : 0; wait > 0) {
        const int64_t seconds = (wait + 999) / 1000;
        login.Status = 429;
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
        login.Headers.emplace_back("WWW-Authenticate", Format("Basic realm=\"Varno Scopia %d.%d.%d.%s\"", GMajorVersion,
                                                              GMinorVersion, GMicroVersion, GLiteralVersion));
        login.Body = _RSAuthenticationFailed();
        return login;
    }
    if (checksPassword) FThrottle.Succeeded(head.Address, name);
    // A refused login opens no session: refusals cannot push the sessions of others out.
    if (!found->PermissionPresent(upWebServerAccess)) {
        login.Status = 200;
        login.Body = Format(_RSInsufficientPermissions(), UserPermissionCaption(upWebServerAccess));
        return login;
    }
    auto copy = std::make_shared<TUser>(found->GUID());
    copy->Assign(*found);
    if (makeSession) {
        login.SessionId = NewSession(copy);
        login.Headers.emplace_back("Set-Cookie", std::string(CSessionCookie) + "=" + login.SessionId +
                                                     "; Path=/; HttpOnly; SameSite=Strict");
        if (GJournal) JournalWebServerUserLoggedIn(*GJournal, copy.get());
    }
    login.User = std::move(copy);
    login.Authorised = true;
    return login;
}

bool TWebServer::CheckLogin(TRequestState& state, bool makeSession) {
    const auto& request = state.Request;
    TWebLogin login = CheckRequestLogin(
        {request.get_header_value("Cookie"), request.get_header_value("Authorization"), request.remote_addr},
        makeSession);
    state.User = std::move(login.User);
    state.SessionId = std::move(login.SessionId);
    state.SessionFound = login.SessionFound;
    state.Authorised = login.Authorised;
    auto& response = state.Response;
    for (const auto& [name, value] : login.Headers) response.set_header(name, value);
    if (!state.Authorised) {
        response.status = login.Status;
        response.set_content(login.Body, CTextPlain);
    }
    return state.Authorised;
}

void TWebServer::Logout(TRequestState& state) {
    // Only the pages' own link ends a session, never a request another site made a browser send.
    const auto& request = state.Request;
    if (state.SessionFound && state.User &&
        SameOriginRequest(request.get_header_value("Sec-Fetch-Site"), request.get_header_value("Origin"),
                          request.get_header_value("Referer"), request.get_header_value("Host"))) {
        if (GJournal) JournalWebServerUserLoggedOut(*GJournal, state.User.get());
        std::lock_guard lock(FSessionsLock);
        const auto it = FLoggedUsers.find(state.SessionId);
        if (it != FLoggedUsers.end()) it->second.User.reset();
    }
    state.Response.set_redirect("/", 302);
}

// --- Dispatcher ----------------------------------------------------------------------------------

void TWebServer::SetCommonHeaders(httplib::Response& response) const {
    if (!FUsersExist) response.set_header("Access-Control-Allow-Origin", "*");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Content-Security-Policy", "frame-ancestors 'none'");
}

bool TWebServer::AdmitBody(const httplib::Request& head, httplib::Response& answer) {
    TRequestState state(head, answer);
    try {
        if (CheckLogin(state, false)) return true;
    } catch (const std::exception& e) {
        AnswerFailure(answer, e.what());
    }
    SetCommonHeaders(answer);
    return false;
}

void TWebServer::AnswerFailure(httplib::Response& response, const std::string& message) {
    // The message goes out as plain text, never as markup: it may echo the query.
    response.status = 200;
    response.headers.erase("Content-Type");
    response.set_content(message, CTextPlain);
}

// The common headers come from the post-routing handler, so the library's own error answers
// carry them too.
void TWebServer::DispatchWithBody(const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
    httplib::Request withBody = request;
    if (const int refusal = ReadLimitedBody(request, reader, FLimits.MaxBodyBytes, withBody.body)) {
        response.status = refusal;
        response.set_header("Connection", "close");
        return;
    }
    Dispatch(withBody, response);
}

void TWebServer::Dispatch(const httplib::Request& request, httplib::Response& response) {
    // POSTed JSON needs the login of the pages when user accounts exist, but opens no session.
    const bool posted = request.method == "POST" && !request.body.empty();
    YieldToPolling();
    TRequestState state(request, response);
    try {
        if (!CheckLogin(state, !posted)) return;
        if (posted) {
            if (!GTCPServer) return;
            // The user's rights bound what the request reads. An answer that fits in a block (every
            // one but a long archive) goes out whole, with its length, in one write.
            constexpr size_t CBlock = 64 * 1024;
            std::string whole;
            size_t lines = 0;
            const auto keep = [&](const std::string& line) {
                if (lines++ > 0 && whole.size() + line.size() > CBlock) return false;
                whole += line;
                return true;
            };
            if (GTCPServer->ProceedJSONRequest(request.body, keep, state.User.get())) {
                response.set_content(whole, "text/plain");
                return;
            }
            // A longer one is made again as it goes out, in blocks, as the TCP port sends it, so
            // that it is never held whole.
            response.set_chunked_content_provider(
                "text/plain", [text = request.body, user = state.User](size_t, httplib::DataSink& sink) {
                    constexpr size_t CBlock = 64 * 1024;
                    std::string block;
                    const auto flush = [&] {
                        const bool sent = block.empty() || sink.write(block.data(), block.size());
                        block.clear();
                        return sent;
                    };
                    if (GTCPServer &&
                        !GTCPServer->ProceedJSONRequest(
                            text,
                            [&](const std::string& line) {
                                block += line;
                                return block.size() < CBlock || (sink.is_writable() && flush());
                            },
                            user.get()))
                        return false;
                    if (!flush()) return false;
                    sink.done();
                    return true;
                });
            return;
        }
        if (request.method != "GET" && request.method != "HEAD") return;
        if (!request.params.empty()) {
            DispatchQuery(state);
        } else {
            DispatchPath(state);
        }
    } catch (const EWebNotAuthorised&) {
        return;
    } catch (const std::exception& e) {
        AnswerFailure(response, e.what());
    }
}

void TWebServer::DispatchPath(TRequestState& state) {
    const std::string& path = state.Request.path;
    auto& response = state.Response;
    if (path == "/") {
        SharedHandOff(state, true, [this](TRequestState& shared) {
            SetNoCacheHtml(shared.Response);
            return FPages.IndexPageBuilder(shared.User.get());
        });
    } else if (path == "/logout") {
        Logout(state);
    } else if (path == "/favicon.ico") {
        if (!ImagesDataModule) throw Exception(_RSImageListNotFound());
        const auto& item = ImagesDataModule->CommonImageList.Item(1);
        response.set_content(item.PNG, "application/octet-stream");
    } else if (path == "/style.css") {
        const std::string file = WebFolder() + "style.css";
        std::ifstream in(file, std::ios::binary);
        if (!in) throw Exception(Format("Cannot open file \"%s\". %s", file, std::strerror(errno)));
        std::ostringstream text;
        text << in.rdbuf();
        response.set_content(text.str(), "text/css; charset=utf-8");
    }
}

void TWebServer::DispatchQuery(TRequestState& state) {
    state.Kind = state.Param("request");
    if (state.Kind != "image" && !HandsOffFirst(state.Kind)) return;
    if (state.Kind != "device" && state.Kind != "common-journal") state.GUID = StringToGUID(state.Param("guid"));
    if (state.Kind == "image") {
        AnswerImage(state);
    } else if (state.Kind == "frame") {
        AnswerFrame(state);
    } else if (state.Kind == "device") {
        AnswerDevice(state);
    } else if (state.Kind == "common-journal") {
        AnswerCommonJournal(state);
    } else if (state.Kind.rfind("device-", 0) == 0) {
        AnswerDeviceDownload(state);
    } else {
        AnswerViewDownload(state);
    }
}

void TWebServer::AnswerImage(TRequestState& state) {
    const int32_t index = ParseInteger(state.Param("index"));
    const std::string listName = state.Param("list");
    const TImageList* list = nullptr;
    if (state.GUID.IsEmpty()) {
        if (ImagesDataModule) {
            if (listName == ImagesDataModule->CommonImageList.Name()) list = &ImagesDataModule->CommonImageList;
            if (listName == ImagesDataModule->DeviceMenuImageList.Name()) list = &ImagesDataModule->DeviceMenuImageList;
        }
    } else {
        HandOff([&] {
            const TAttachableFrame* frame = FindView(state.GUID, nullptr);
            if (dynamic_cast<const TGridStatisticFrame*>(frame) && listName == "ImageList")
                list = &GridStatisticImageList();
            if (dynamic_cast<const TJournalFrame*>(frame) && listName == "ImageList") list = &JournalImageList();
            if (dynamic_cast<const TChartStatisticFrame*>(frame) && listName == "ImageList")
                list = &ChartStatisticImageList();
            if (dynamic_cast<const TMonitoringFrame*>(frame) && listName == "ImageList") list = &MonitoringImageList();
            if (dynamic_cast<const TDevicesTreeFrame*>(frame) && listName == DevicesTreeImageList().Name())
                list = &DevicesTreeImageList();
        });
    }
    if (!list) throw Exception(_RSImageListNotFound());
    if (index < 0 || index >= list->Count() || list->Item(index).PNG.empty()) throw Exception(_RSImageNotFound());
    state.Response.set_header("Cache-Control", "max-age=31536000");
    state.Response.set_content(list->Item(index).PNG, "image/png");
}

TWebServer::TKeptTreePage TWebServer::CurrentVersions() {
    TKeptTreePage versions;
    versions.Frames = TAttachableFrame::FramesVersion();
    versions.Nodes = TDevicesTreeFrame::LastNodesVersion();
    versions.Users = UsersVersion();
    return versions;
}

bool TWebServer::AnswerKeptTreePage(TRequestState& state) {
    if (!state.Authorised) return false;
    const TUser* user = state.User.get();
    const TKeptTreePage now = CurrentVersions();
    std::shared_ptr<const TDevicesTreeCopy> copy;
    {
        std::lock_guard lock(FKeptTreePagesLock);
        for (const TKeptTreePage& kept : FKeptTreePages)
            if (kept.Window == state.GUID && kept.User.get() == user && kept.Frames == now.Frames &&
                kept.Nodes == now.Nodes && kept.Users == now.Users)
                copy = kept.Copy;
    }
    if (!copy) return false;
    SetNoCacheHtml(state.Response);
    state.Response.body = TWebPages::DevicesTreePageBuilder(std::move(copy), true)();
    return true;
}

void TWebServer::AnswerFrame(TRequestState& state) {
    if (AnswerKeptTreePage(state)) return;
    SharedHandOff(state, true, [this](TRequestState& state) {
        TBodyBuilder build;
        TAttachableFrame* frame = FindView(state.GUID, nullptr);
        if (!frame) throw Exception(Format(_RSObjectWithGUIDNotFound(), state.GUID.ToString()));
        const TUser* user = state.User.get();
        CheckWindowReachable(user, frame->GUID(), frame->Caption());
        SetNoCacheHtml(state.Response);
        const auto readPeriod = [&] {
            state.Start = ReadBound(state, "start");
            state.End = ReadBound(state, "end");
        };
        std::string& body = state.Response.body;
        if (auto* tree = dynamic_cast<TDevicesTreeFrame*>(frame)) {
            TKeptTreePage kept = CurrentVersions();
            kept.Window = state.GUID;
            kept.User = state.User;
            kept.Copy = FPages.TakeDevicesTree(*tree, user);
            build = TWebPages::DevicesTreePageBuilder(kept.Copy, false);
            state.BuildEach = true;
            std::lock_guard lock(FKeptTreePagesLock);
            // The versions only grow: a copy of others can never serve again.
            std::erase_if(FKeptTreePages, [&](const TKeptTreePage& other) {
                return (other.Window == kept.Window && other.User == kept.User) || other.Frames != kept.Frames ||
                       other.Nodes != kept.Nodes || other.Users != kept.Users;
            });
            if (FKeptTreePages.size() >= CMaxKeptTreePages) FKeptTreePages.erase(FKeptTreePages.begin());
            FKeptTreePages.push_back(std::move(kept));
        } else if (auto* chart = dynamic_cast<TChartStatisticFrame*>(frame)) {
            CheckViewRight(user, upViewChartStatistic);
            readPeriod();
            const TDateTime days = double(chart->DataFrame) / kMsPerDay;
            if (!state.Param("backward").empty()) {
                state.Start -= days;
                state.End -= days;
            }
            if (!state.Param("forward").empty()) {
                state.Start += days;
                state.End += days;
            }
            build = FPages.ChartPageBuilder(*chart, user, state.Start, state.End);
        } else if (auto* grid = dynamic_cast<TGridStatisticFrame*>(frame)) {
            CheckViewRight(user, upViewGridStatistic);
            readPeriod();
            body = FPages.GridPage(*grid, user, state.Start, state.End);
        } else if (auto* summary = dynamic_cast<TSummaryStatisticFrame*>(frame)) {
            CheckViewRight(user, upViewSummaryStatistic);
            readPeriod();
            const int64_t chunk =
                ChunkLengthMs(ReadOptionalInteger(state, "chunk-type"), ReadOptionalInteger(state, "chunk-value"));
            body = FPages.SummaryPage(*summary, chunk, user, state.Start, state.End);
        } else if (auto* monitoring = dynamic_cast<TMonitoringFrame*>(frame)) {
            build = FPages.MonitoringPageBuilder(*monitoring, user);
        } else if (auto* journal = dynamic_cast<TJournalFrame*>(frame)) {
            CheckViewRight(user, upViewJournal);
            readPeriod();
            body = FPages.JournalPage(journal, user, state.Start, state.End);
        }
        return build;
    });
}

void TWebServer::AnswerDevice(TRequestState& state) {
    SharedHandOff(state, true, [this](TRequestState& state) {
        state.GUID = StringToGUID(state.Param("guid"));
        TDevice* device = FindDeviceByGUID(state.GUID);
        if (!device) throw Exception(Format(_RSObjectWithGUIDNotFound(), state.GUID.ToString()));
        CheckDeviceReachable(state.User.get(), *device);
        const std::string objectText = state.Param("object");
        const TGUID selected = objectText.empty() ? TGUID::Empty() : StringToGUID(objectText);
        SetNoCacheHtml(state.Response);
        TSessionPeriod last;
        if (std::pair<TDateTime, TDateTime> range; LastUsedRange(state.SessionId, range)) last.Range = range;
        LastUsedTimeChunk(state.SessionId, last.Chunk);
        return FPages.DevicePageBuilder(*device, selected, state.User.get(), last);
    });
}

void TWebServer::AnswerCommonJournal(TRequestState& state) {
    SharedHandOff(state, true, [this](TRequestState& state) {
        CheckViewRight(state.User.get(), upViewJournal);
        SetNoCacheHtml(state.Response);
        state.Start = ReadBound(state, "start");
        state.End = ReadBound(state, "end");
        state.Response.body = FPages.JournalPage(nullptr, state.User.get(), state.Start, state.End);
        return TBodyBuilder();
    });
}

void TWebServer::AnswerViewDownload(TRequestState& state) {
    const TDownloadKind& kind = *FindDownloadKind(state.Kind);
    // A stream is read by one answer: requests that may get one share nothing.
    std::unique_ptr<TExportStream> stream;
    SharedHandOff(state, kind.Formats != CGridFormats, [&, this](TRequestState& state) {
        TBodyBuilder build;
        if (kind.HasPeriod) {
            state.Start = ReadBound(state, "start");
            state.End = ReadBound(state, "end");
        }
        int64_t chunk = 0;
        if (kind.HasChunk)
            chunk = ChunkLengthMs(ReadOptionalInteger(state, "chunk-type"), ReadOptionalInteger(state, "chunk-value"));
        const int format = ReadFormat(state, kind);
        TAttachableFrame* view = FindView(state.GUID, kind.IsKind);
        if (!view)
            throw Exception(Format(_RSObjectWithGUIDNotFound(),
                                   kind.HasPermission ? state.GUID.ToString() : state.Param("guid")));
        CheckWindowReachable(state.User.get(), view->GUID(), view->Caption());
        if (kind.HasPermission) CheckViewRight(state.User.get(), kind.Permission);
        state.Response.set_header("Cache-Control", "no-cache");
        state.Response.set_header("Content-Type", kind.Formats[format].ContentType);
        state.Response.set_header("Content-Disposition",
                                  ContentDisposition(view->Caption(), kind.Formats[format].Extension));
        const TUser* user = state.User.get();
        std::string& body = state.Response.body;
        if (auto* chart = dynamic_cast<TChartStatisticFrame*>(view))
            build = ChartFileBuilder(*chart, TChartFormat(format), user, state.Start, state.End);
        else if (auto* grid = dynamic_cast<TGridStatisticFrame*>(view)) {
            stream = GridStream(*grid, TGridFormat(format), user, state.Start, state.End);
            if (!stream) body = GridFile(*grid, TGridFormat(format), user, state.Start, state.End);
        } else if (auto* summary = dynamic_cast<TSummaryStatisticFrame*>(view))
            body = SummaryFile(*summary, chunk, TSummaryFormat(format), user, state.Start, state.End);
        else if (auto* monitoring = dynamic_cast<TMonitoringFrame*>(view))
            body = MonitoringFile(*monitoring, TMonitoringFormat(format), user);
        else if (auto* journal = dynamic_cast<TJournalFrame*>(view)) {
            stream = JournalStream(*journal, TJournalFormat(format), user, state.Start, state.End);
            if (!stream) body = JournalFile(*journal, TJournalFormat(format), user, state.Start, state.End);
        }
        return build;
    });
    if (stream) AnswerStream(state.Response, std::move(stream));
}

void TWebServer::AnswerDeviceDownload(TRequestState& state) {
    const TDownloadKind& kind = *FindDownloadKind(state.Kind);
    // A stream is read by one answer: requests that may get one share nothing.
    std::unique_ptr<TExportStream> stream;
    SharedHandOff(state, kind.Formats != CGridFormats, [&, this](TRequestState& state) {
        TBodyBuilder build;
        state.Start = ReadBound(state, "start");
        state.End = ReadBound(state, "end");
        int64_t chunk = 0;
        if (kind.HasChunk) {
            const int32_t chunkType = ReadOptionalInteger(state, "chunk-type");
            const int32_t chunkValue = ReadOptionalInteger(state, "chunk-value");
            // Remembered before any check, so the device page keeps what was typed.
            {
                std::lock_guard lock(FSessionsLock);
                FLastUsedTimeChunk[state.SessionId] = {chunkType, chunkValue};
            }
            chunk = ChunkLengthMs(chunkType, chunkValue);
        }
        const int format = ReadFormat(state, kind);
        TDevice* device = FindDeviceByGUID(state.GUID);
        if (!device) throw Exception(Format(_RSObjectWithGUIDNotFound(), state.GUID.ToString()));
        CheckDeviceReachable(state.User.get(), *device);
        CheckViewRight(state.User.get(), kind.Permission);
        const std::string objectText = state.Param("object");
        const TGUID object = objectText.empty() ? device->GetGUID() : StringToGUID(objectText);
        IGUIDAble* found = device->FindObject(object);
        if (!found) throw Exception(Format(_RSObjectWithGUIDNotFound(), object.ToString()));
        {
            std::lock_guard lock(FSessionsLock);
            FLastUsedRange[state.SessionId] = {state.Start, state.End};
        }
        state.Response.set_header("Cache-Control", "no-cache");
        state.Response.set_header("Content-Type", kind.Formats[format].ContentType);
        const TUser* user = state.User.get();
        std::string& body = state.Response.body;
        if (kind.Formats == CChartFormats)
            build = DeviceChartFileBuilder(found, TChartFormat(format), user, state.Start, state.End);
        else if (kind.Formats == CGridFormats) {
            stream = DeviceGridStream(found, TGridFormat(format), user, state.Start, state.End);
            if (!stream) body = DeviceGridFile(found, TGridFormat(format), user, state.Start, state.End);
        } else
            body = DeviceSummaryFile(found, chunk, TSummaryFormat(format), user, state.Start, state.End);
        return build;
    });
    if (stream) AnswerStream(state.Response, std::move(stream));
}

void TWebServer::AnswerStream(httplib::Response& response, std::unique_ptr<TExportStream> stream) {
    stream->Open();
    const std::string type = response.get_header_value("Content-Type");
    response.headers.erase("Content-Type");
    // The provider must be copyable; the stream and its cursors end with the answer.
    response.set_chunked_content_provider(
        type, [stream = std::shared_ptr<TExportStream>(std::move(stream))](size_t, httplib::DataSink& sink) {
            // A reader that has gone, or a server that stops, refuses the next block. A failure
            // once bytes are out can only end the answer short: the connection closes.
            bool sent = false;
            try {
                sent = stream->Run([&sink](std::string_view bytes) {
                    return sink.is_writable() && sink.write(bytes.data(), bytes.size());
                });
            } catch (const std::exception&) {
                sent = false;
            }
            if (!sent) return false;
            sink.done();
            return true;
        });
}

}  // namespace varno
