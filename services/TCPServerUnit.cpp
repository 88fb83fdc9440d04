#include "services/TCPServerUnit.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <typeinfo>

#include "acquisition/DeviceDatabaseUnit.h"
#include "model/JournalWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/UsersUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "services/WebRightsUnit.h"

namespace varno {

using nlohmann::json;

std::unique_ptr<TTCPServer> GTCPServer;

void RegisterTCPServerStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSInvalidJSON, "Invalid JSON!"},
            {&_RSInvalidKey, "Invalid or missing key %s!"},
            {&_RSUnknownRequst, "Unknown request!"},
            {&_RSDeviceNotFound, "Device not found!"},
            {&_RSDeviceAccessNotAllowed, "Device access not allowed!"},
            {&_RSInvalidType, "Invalid requested data type!"},
            {&_RSInvalidPeriod, "Invalid or missing key datetime period!"},
            {&_RSQueringFail, "Error quering data from database!"},
        });
    });
}

std::string ExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    if (const size_t colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Contains(const std::vector<TGUID>& list, const TGUID& guid) {
    return std::find(list.begin(), list.end(), guid) != list.end();
}

// The failure line. The fixed messages go out byte for byte; escaping only matters for texts
// that carry a peer's input (conversion messages), which must not break the line's JSON.
std::string ErrorLine(const std::string& message) {
    std::string escaped;
    TJSONTextWriter::AppendEscaped(escaped, message);
    return "{\"success\":false,\"error\":" + escaped + "}";
}

std::string SuccessLine(const std::string& data) {
    std::string line;
    line.reserve(data.size() + 28);
    line += "{\"success\":true,\"data\":";
    line += data;
    line += '}';
    return line;
}

// A scalar key read as text (a number or a flag as its JSON text); false when it is missing or
// is no scalar.
bool ReadTextKey(const json& request, const char* key, std::string& text) {
    const auto it = request.find(key);
    if (it == request.end()) return false;
    if (it->is_string()) {
        text = it->get<std::string>();
        return true;
    }
    if (it->is_number() || it->is_boolean()) {
        text = it->dump();
        return true;
    }
    return false;
}

[[noreturn]] void RaiseNotInteger(const std::string& text) {
    throw EConvertError(Format("'%s' is not a valid integer value", text));
}

// A 64-bit integer key; false when it is missing. A value that is no integer raises.
bool ReadInt64Key(const json& request, const char* key, int64_t& value) {
    const auto it = request.find(key);
    if (it == request.end() || it->is_null()) return false;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        value = it->get<int64_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) RaiseNotInteger(it->dump());
        value = int64_t(u);
        return true;
    }
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        if (!TryStrToInt64(Trim(text), value)) RaiseNotInteger(text);
        return true;
    }
    RaiseNotInteger(it->dump());
}

// The bytes the kernel still holds of what was sent on Fd (-1 when it cannot tell).
int64_t UnsentBytes(int fd) {
    int unsent = 0;
    return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 ? unsent : -1;
}

// Writes every byte; false when the peer is gone or takes nothing for Timeout. Room to write comes
// only once a good part of the send buffer is free, which a slow reader may take far longer than
// Timeout to free: so the wait also looks at what the kernel still holds, now and then, and any
// byte taken by the reader starts the deadline anew.
bool SendAllFd(int fd, const char* data, size_t length, std::chrono::milliseconds timeout) {
    const int64_t step = std::clamp<int64_t>(timeout.count() / 4, 1, 1000);
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket does not block: a reader that takes nothing for Timeout is cut here.
            int64_t deadline = SteadyMs() + timeout.count();
            int64_t unsent = UnsentBytes(fd);
            for (;;) {
                pollfd p{fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, int(std::clamp<int64_t>(deadline - SteadyMs(), 0, step)));
                if (ready > 0) break;
                if (ready < 0 && errno != EINTR) return false;
                const int64_t now = SteadyMs();
                const int64_t left = UnsentBytes(fd);
                if (left >= 0 && unsent >= 0 && left < unsent) deadline = now + timeout.count();
                unsent = left;
                if (now >= deadline) return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Answer lines go out in blocks, so that a long archive costs few system calls; a block is all
// a connection holds of an answer, so a peer that stops reading holds no more than that.
class TBlockSender {
public:
    TBlockSender(int fd, std::chrono::milliseconds timeout) : FFd(fd), FTimeout(timeout) { FBlock.reserve(CBlock + 4096); }
    bool Add(const std::string& line) {
        FBlock += line;
        FBlock += "\r\n";
        return FBlock.size() < CBlock || Flush();
    }
    bool Flush() {
        const bool sent = FBlock.empty() || SendAllFd(FFd, FBlock.data(), FBlock.size(), FTimeout);
        FBlock.clear();
        return sent;
    }

private:
    static constexpr size_t CBlock = 256 * 1024;
    int FFd;
    std::chrono::milliseconds FTimeout;
    std::string FBlock;
};

bool SendLines(int fd, const std::vector<std::string>& lines, std::chrono::milliseconds timeout) {
    TBlockSender sender(fd, timeout);
    for (const auto& line : lines)
        if (!sender.Add(line)) return false;
    return sender.Flush();
}

}  // namespace

struct TTCPServer::TConnection {
    int Fd = -1;
    // The peer's address, in network order.
    uint32_t Address = 0;
    std::thread Thread;
    std::atomic<bool> Finished{false};
    std::atomic<bool> Busy{false};
    std::atomic<bool> Evicted{false};
    std::atomic<int64_t> LastActivity{0};
};

TTCPServer::TTCPServer(uint16_t port, std::string bindAddress) : FPort(port), FBindAddress(std::move(bindAddress)) {
    RegisterTCPServerStrings();
}

TTCPServer::~TTCPServer() {
    StopListening();
}

// --- Settings ------------------------------------------------------------------------------------

std::string TTCPServer::TCPServerConfigFile() {
    return TPaths::ConfigFile("tcpserver.ini");
}

void TTCPServer::LoadTCPServer() {
    {
        TMemIniFile ini(TCPServerConfigFile());
        ShouldBeActive = ini.ReadBool("TCPServer", "Active", ShouldBeActive);
        FullAccess = ini.ReadBool("TCPServer", "FullAccess", FullAccess);
        for (int i = 0; ini.ValueExists("TCPServer", Format("AllowedDevices%d", i)); ++i)
            AllowedDevices.push_back(ini.ReadGUID("TCPServer", Format("AllowedDevices%d", i), TGUID{}));
        for (int i = 0; ini.ValueExists("TCPServer", Format("AllowedDevicesTrees%d", i)); ++i)
            AllowedDevicesTrees.push_back(ini.ReadGUID("TCPServer", Format("AllowedDevicesTrees%d", i), TGUID{}));
    }
    Activate();
}

void TTCPServer::SaveTCPServer() const {
    TMemIniFile ini(TCPServerConfigFile());
    // The access lists: the programs' group only.
    ini.SetFileMode(0660);
    ini.Clear();
    ini.WriteBool("TCPServer", "Active", ShouldBeActive);
    ini.WriteBool("TCPServer", "FullAccess", FullAccess);
    for (size_t i = 0; i < AllowedDevices.size(); ++i)
        ini.WriteGUID("TCPServer", Format("AllowedDevices%d", int(i)), AllowedDevices[i]);
    for (size_t i = 0; i < AllowedDevicesTrees.size(); ++i)
        ini.WriteGUID("TCPServer", Format("AllowedDevicesTrees%d", int(i)), AllowedDevicesTrees[i]);
    ini.UpdateFile();
}

// --- Listening -----------------------------------------------------------------------------------

void TTCPServer::Activate() {
    if (!ShouldBeActive) return;
    if (IsDaemonRunning && IsDaemonRunning()) return;
    StopListening();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!FBindAddress.empty() && inet_pton(AF_INET, FBindAddress.c_str(), &address.sin_addr) != 1)
        throw ECouldNotBindSocket(Format("Could not bind socket. Invalid address %s.", FBindAddress));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        throw ECouldNotBindSocket(Format("Could not create socket: %s", std::strerror(error)), int(FPort), error);
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        throw ECouldNotBindSocket(
            Format("Could not bind socket. Address and port are already in use. Port %d: %s", int(FPort),
                   std::strerror(error)),
            int(FPort), error);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) FBoundPort = ntohs(bound.sin_port);
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FListenFd = fd;
    FStopping = false;
    FListening = true;
    FListenThread = std::thread([this] { ListenLoop(); });
    if (GJournal) JournalTCPServerStarted(*GJournal, Port(), CurrentUser());
}

void TTCPServer::Deactivate() {
    if (!FListening) return;
    StopListening();
    if (GJournal) JournalTCPServerStopped(*GJournal, CurrentUser());
}

void TTCPServer::StopListening() {
    if (!FListening) return;
    {
        // A listener waiting for an evicted connection's end stops waiting.
        std::lock_guard lock(FConnectionsLock);
        FStopping = true;
    }
    FConnectionFinished.notify_all();
    const uint64_t one = 1;
    if (FWakeFd >= 0 && ::write(FWakeFd, &one, sizeof one) < 0) {
        // The listener also wakes on its own poll time-out.
    }
    if (FListenThread.joinable()) FListenThread.join();
    ::close(FListenFd);
    FListenFd = -1;
    if (FWakeFd >= 0) ::close(FWakeFd);
    FWakeFd = -1;
    {
        std::lock_guard lock(FConnectionsLock);
        for (auto& connection : FConnections) ::shutdown(connection->Fd, SHUT_RDWR);
    }
    ReapFinishedConnections(true);
    FListening = false;
    FStopping = false;
    FBoundPort = 0;
}

int TTCPServer::ConnectionCount() const {
    std::lock_guard lock(FConnectionsLock);
    return int(std::count_if(FConnections.begin(), FConnections.end(),
                             [](const auto& c) { return !c->Finished.load(); }));
}

void TTCPServer::ReapFinishedConnections(bool all) {
    for (;;) {
        std::vector<std::unique_ptr<TConnection>> done;
        bool waiting = false;
        {
            std::lock_guard lock(FConnectionsLock);
            for (auto it = FConnections.begin(); it != FConnections.end();) {
                if ((*it)->Finished) {
                    done.push_back(std::move(*it));
                    it = FConnections.erase(it);
                } else {
                    waiting = true;
                    ++it;
                }
            }
        }
        for (auto& connection : done) {
            connection->Thread.join();
            ::close(connection->Fd);
        }
        if (!all || !waiting) return;
        // A connection thread may be waiting for the main thread; keep serving it meanwhile.
        if (TThread::IsMainThread())
            TThread::CheckSynchronize(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TTCPServer::MakeRoomForConnection(uint32_t address) {
    // Every connection thread that has not been joined counts, an evicted or ending one too: the
    // cap is on threads, not on the peers still welcome. An evicted thread ends as soon as it
    // runs; on a busy machine that may take a while, so its end is waited for, not guessed.
    const auto deadline = std::chrono::steady_clock::now() + CMakeRoomWait;
    while (!FStopping) {
        TConnection* idlest = nullptr;
        TConnection* idlestOfAddress = nullptr;
        bool evicting = false;
        {
            std::unique_lock lock(FConnectionsLock);
            int running = 0;
            int ofAddress = 0;
            for (auto& connection : FConnections) {
                ++running;
                if (connection->Finished) {
                    // Its thread is leaving: the reap below joins it.
                    evicting = true;
                    continue;
                }
                if (connection->Evicted) {
                    evicting = true;
                    continue;
                }
                const bool idle = !connection->Busy;
                if (connection->Address == address) {
                    ++ofAddress;
                    if (idle && (!idlestOfAddress || connection->LastActivity < idlestOfAddress->LastActivity))
                        idlestOfAddress = connection.get();
                }
                if (idle && (!idlest || connection->LastActivity < idlest->LastActivity))
                    idlest = connection.get();
            }
            // One address holds its share at most: the newcomer takes the place of its own
            // address's idlest connection, never another peer's; while all of them are answering
            // it is refused.
            if (ofAddress >= CMaxConnectionsPerAddress) {
                if (!idlestOfAddress) return false;
                idlest = idlestOfAddress;
            } else if (running < CMaxConnections) {
                return true;
            } else if (evicting) {
                idlest = nullptr;
            }
            // Full: the connection that has waited longest for a request gives way, so that idle
            // or half-open peers cannot lock everybody else out.
            if (idlest) {
                idlest->Evicted = true;
                ::shutdown(idlest->Fd, SHUT_RDWR);
                evicting = true;
            }
            if (!evicting) return false;
            const bool ended = FConnectionFinished.wait_until(lock, deadline, [this] {
                return FStopping || std::any_of(FConnections.begin(), FConnections.end(),
                                                [](const auto& c) { return c->Finished.load(); });
            });
            if (!ended) return false;
        }
        ReapFinishedConnections(false);
    }
    return false;
}

namespace {

// A newcomer that got no connection thread, the house or its address's share being full: the
// listening thread still answers it a PING, which takes nothing but memory, then closes it.
struct TTurnedAway {
    int Fd = -1;
    int64_t Until = 0;
    std::string Buffer;
};
constexpr size_t CMaxTurnedAway = 64;
constexpr int64_t CTurnedAwayWaitMs = 2000;
// A ping is a line of a few keys.
constexpr size_t CLongestTurnedAwayLine = 1024;

// Reads what the newcomer sent; true while its first line is still coming.
bool ServeTurnedAway(TTurnedAway& newcomer, const std::string& pingAnswer) {
    char chunk[CLongestTurnedAwayLine];
    const ssize_t n = ::recv(newcomer.Fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    newcomer.Buffer.append(chunk, size_t(n));
    const size_t newline = newcomer.Buffer.find('\n');
    if (newline == std::string::npos) return newcomer.Buffer.size() <= CLongestTurnedAwayLine;
    std::string_view line(newcomer.Buffer.data(), newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The answer is a few bytes on a fresh socket: it fits whole or the peer is not worth a wait.
    if (TTCPServer::AnswersAtOnce(line))
        ::send(newcomer.Fd, pingAnswer.data(), pingAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
}

}  // namespace

void TTCPServer::ListenLoop() {
    const std::string pingAnswer = SuccessLine(ProceedPing(json::object())) + "\r\n";
    std::vector<TTurnedAway> turnedAway;
    const auto drop = [&turnedAway](size_t i) {
        ::close(turnedAway[i].Fd);
        turnedAway.erase(turnedAway.begin() + std::ptrdiff_t(i));
    };
    std::vector<pollfd> fds;
    while (!FStopping) {
        // A negative descriptor (no wake-up one) is left out by poll.
        fds.assign({{FListenFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}});
        int64_t now = SteadyMs();
        int64_t wait = 500;
        for (const auto& newcomer : turnedAway) {
            fds.push_back({newcomer.Fd, POLLIN, 0});
            wait = std::clamp<int64_t>(newcomer.Until - now, 0, wait);
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), int(wait));
        ReapFinishedConnections(false);
        if (FStopping) break;
        now = SteadyMs();
        for (size_t i = turnedAway.size(); i-- > 0;) {
            const bool heard = ready > 0 && fds[i + 2].revents != 0;
            if (heard ? !ServeTurnedAway(turnedAway[i], pingAnswer) : now >= turnedAway[i].Until) drop(i);
        }
        if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        // Not blocking, so that no send waits past its deadline on a reader that takes nothing.
        const int fd = ::accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors: give the running connections time to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (!MakeRoomForConnection(peer.sin_addr.s_addr)) {
            if (turnedAway.size() >= CMaxTurnedAway) drop(0);
            turnedAway.push_back({fd, SteadyMs() + CTurnedAwayWaitMs, {}});
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<TConnection>();
        connection->Fd = fd;
        connection->Address = peer.sin_addr.s_addr;
        connection->LastActivity = SteadyMs();
        TConnection* raw = connection.get();
        std::lock_guard lock(FConnectionsLock);
        try {
            raw->Thread = std::thread([this, raw] {
                YieldToPolling();
                TCPServerExecute(*raw);
                ::shutdown(raw->Fd, SHUT_RDWR);
                {
                    std::lock_guard finished(FConnectionsLock);
                    raw->Finished = true;
                }
                FConnectionFinished.notify_all();
            });
        } catch (const std::system_error&) {
            ::close(fd);
            continue;
        }
        FConnections.push_back(std::move(connection));
    }
    while (!turnedAway.empty()) drop(turnedAway.size() - 1);
}

// One connection: request lines in, answers out, strictly in turn, until the peer leaves, stays
// idle too long or sends a line longer than the server holds.
void TTCPServer::TCPServerExecute(TConnection& connection) {
    std::string buffer;
    size_t scanFrom = 0;
    std::vector<char> chunk(64 * 1024);
    while (!FStopping) {
        const size_t newline = buffer.find('\n', scanFrom);
        if (newline == std::string::npos) {
            if (buffer.size() > CMaxLineLength) {
                SendLines(connection.Fd, {ErrorLine(_RSInvalidJSON())}, FSendTimeout);
                return;
            }
            scanFrom = buffer.size();
            const int64_t remaining = connection.LastActivity + FIdleTimeout.count() - SteadyMs();
            if (remaining <= 0) return;
            pollfd p{connection.Fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<int64_t>(remaining, 1000)));
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0) continue;
            const ssize_t n = ::recv(connection.Fd, chunk.data(), chunk.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return;
            buffer.append(chunk.data(), size_t(n));
            connection.LastActivity = SteadyMs();
            continue;
        }
        if (newline > CMaxLineLength) {
            SendLines(connection.Fd, {ErrorLine(_RSInvalidJSON())}, FSendTimeout);
            return;
        }
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        scanFrom = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        connection.Busy = true;
        bool sent = false;
        try {
            SynchronizedTaskStart();
            TBlockSender sender(connection.Fd, FSendTimeout);
            sent = ProceedJSONRequest(line, [&sender](const std::string& answer) { return sender.Add(answer); }) &&
                   sender.Flush();
        } catch (...) {
            sent = false;
        }
        try {
            SynchronizedTaskEnd();
        } catch (...) {
        }
        connection.LastActivity = SteadyMs();
        connection.Busy = false;
        if (!sent) return;
    }
}

void TTCPServer::SynchronizedTaskStart() {
    if (OnTaskStart) TThread::Synchronize([this] { OnTaskStart(this); });
}

void TTCPServer::SynchronizedTaskEnd() {
    if (OnTaskEnd) TThread::Synchronize([this] { OnTaskEnd(this); });
}

// --- Requests ------------------------------------------------------------------------------------

std::vector<std::string> TTCPServer::ProceedJSONRequest(const std::string& request, const TUser* reader) {
    std::vector<std::string> lines;
    ProceedJSONRequest(
        request,
        [&lines](const std::string& line) {
            lines.push_back(line);
            return true;
        },
        reader);
    return lines;
}

bool TTCPServer::ProceedJSONRequest(const std::string& request, const TLineEmitter& emit, const TUser* reader) {
    const std::unique_ptr<TJSONAnswer> answer = OpenJSONAnswer(request, reader);
    std::string line;
    while (answer->Next(line))
        if (!emit(line)) return false;
    return !answer->Failed();
}

TTCPServer::TJSONAnswer::TJSONAnswer() = default;
TTCPServer::TJSONAnswer::~TJSONAnswer() = default;

bool TTCPServer::TJSONAnswer::Next(std::string& line) {
    if (FFirst) {
        line = std::move(*FFirst);
        FFirst.reset();
        return true;
    }
    if (!FRows) return false;
    try {
        if (FRows->Next(FRow)) {
            line = SuccessLine(FRow);
            return true;
        }
    } catch (...) {
        FFailed = true;
    }
    FRows.reset();
    return false;
}

std::unique_ptr<TTCPServer::TJSONAnswer> TTCPServer::OpenJSONAnswer(const std::string& request, const TUser* reader) {
    auto answer = std::make_unique<TJSONAnswer>();
    try {
        // Bounded before parsing: a parser recurses once per level.
        if (!JSONNestingWithin(request, CMaxJSONDepth)) throw Exception(_RSInvalidJSON());
        const json parsed = json::parse(request, nullptr, false);
        if (parsed.is_discarded()) throw Exception(_RSInvalidJSON());
        if (!parsed.is_object()) throw Exception("Invalid class typecast");
        std::string kind;
        if (!ReadTextKey(parsed, "request", kind)) throw Exception(Format(_RSInvalidKey(), "request"));
        kind = UpperCase(kind);
        std::string data;
        if (kind == "PING") data = ProceedPing(parsed);
        else if (kind == "LIST") data = ProceedList(parsed, reader);
        else if (kind == "DATA") data = ProceedData(parsed, reader);
        else if (kind == "ARCHIVE") answer->FRows = OpenArchive(parsed, reader, data);
        else throw Exception(_RSUnknownRequst());
        answer->FFirst = SuccessLine(data);
    } catch (const std::exception& e) {
        answer->FRows.reset();
        answer->FFirst = ErrorLine(e.what());
    } catch (...) {
        answer->FRows.reset();
        answer->FFirst = ErrorLine(_RSInvalidJSON());
    }
    return answer;
}

bool TTCPServer::AnswersAtOnce(std::string_view request) {
    // A ping is a line of a few keys; anything longer is not worth parsing twice.
    static constexpr size_t CLongestPing = 1024;
    if (request.size() > CLongestPing || !JSONNestingWithin(request, CMaxJSONDepth)) return false;
    const json parsed = json::parse(request, nullptr, false);
    std::string kind;
    return parsed.is_object() && ReadTextKey(parsed, "request", kind) && UpperCase(kind) == "PING";
}

std::string TTCPServer::ProceedPing(const json&) {
    return Format("{\"kivVersion\":\"%d.%d.%d.%s\"}", GMajorVersion, GMinorVersion, GMicroVersion, GLiteralVersion);
}

std::string TTCPServer::ProceedList(const json&, const TUser* reader) {
    struct TListDevice {
        std::string Name;
        std::string TechNumber;
        bool Inactive = false;
        bool HasTerminal = false;
        std::string Terminal;
    };
    struct TListWindow {
        std::vector<TListDevice> Devices;
        std::string Caption;
        TGUID GUID;
    };
    std::vector<TListWindow> windows;
    // The windows and their trees belong to the main thread.
    TThread::Synchronize([&] {
        for (TDevicesTreeFrame* frame : DevicesTreeFrames()) {
            // A web user sees the windows the pages show him, and no others.
            if (!WindowReachable(reader, frame->GUID())) continue;
            TListWindow window;
            const bool treeAllowed = FullAccess || Contains(AllowedDevicesTrees, frame->GUID());
            for (TDevice* device : frame->AttachedDevices()) {
                if (!treeAllowed && !Contains(AllowedDevices, device->GUID)) continue;
                TListDevice item{device->Name, device->TechNumber, !device->Active, bool(device->CommunicationTerminal),
                                 {}};
                if (item.HasTerminal) item.Terminal = device->CommunicationTerminal->Description();
                window.Devices.push_back(std::move(item));
            }
            if (window.Devices.empty()) continue;
            window.Caption = frame->Caption();
            window.GUID = frame->GUID();
            windows.push_back(std::move(window));
        }
    });
    TJSONTextWriter w;
    w.BeginArray();
    for (const auto& window : windows) {
        w.BeginObject();
        w.Key("devices").BeginArray();
        for (const auto& device : window.Devices) {
            w.BeginObject();
            w.Key("name").String(device.Name);
            w.Key("techNumber").String(device.TechNumber);
            w.TrueFlag("inactive", device.Inactive);
            if (device.HasTerminal) w.Key("communicationTerminal").String(device.Terminal);
            w.EndObject();
        }
        w.EndArray();
        w.Key("caption").String(window.Caption);
        w.Key("guid").String(window.GUID.ToString());
        w.EndObject();
    }
    w.EndArray();
    return w.TakeText();
}

TDeviceList::TPin TTCPServer::RequestedDevice(const json& request, const TUser* reader) {
    std::string techNumber;
    if (!ReadTextKey(request, "device", techNumber)) throw Exception(Format(_RSInvalidKey(), "device"));
    // A device deleted meanwhile stays in memory until the answer is done.
    TDeviceList::TPin device = PinDeviceByTechNumber(techNumber);
    if (!device) throw Exception(_RSDeviceNotFound());
    CheckDeviceAccess(*device, reader);
    return device;
}

void TTCPServer::CheckDeviceAccess(TDevice& device, const TUser* reader) {
    // The index answers from this thread: no round trip through the main thread per request.
    std::string caption;
    TGUID tree;
    // A web user reaches only the devices of his windows, as on the pages.
    if (reader && DeviceReach(reader, device, caption, tree) != TDeviceReach::Reachable)
        throw Exception(_RSDeviceAccessNotAllowed());
    if (FullAccess || Contains(AllowedDevices, device.GUID)) return;
    if (!FindDevicesTreeOfDevice(device, caption, tree) || !Contains(AllowedDevicesTrees, tree))
        throw Exception(_RSDeviceAccessNotAllowed());
}

std::string TTCPServer::ProceedData(const json& request, const TUser* reader) {
    const TDeviceList::TPin pin = RequestedDevice(request, reader);
    TDevice& device = *pin;
    std::string type;
    if (!ReadTextKey(request, "type", type)) type = "full";
    type = UpperCase(type);
    // The same lock a polling thread holds, so that no half-written poll is read.
    TDeviceLock lock(device);
    if (type == "FULL") return FullJSON(device);
    if (type == "STRUCTURE") return StructureJSON(device);
    if (type == "VALUES") return ValuesJSON(device);
    throw Exception(_RSInvalidType());
}

std::unique_ptr<TStatisticRows> TTCPServer::OpenArchive(const json& request, const TUser* reader,
                                                        std::string& header) {
    const TDeviceList::TPin pin = RequestedDevice(request, reader);
    TDevice& device = *pin;
    // Stored rows need the view right the pages ask for them.
    CheckViewRight(reader, CDeviceRowsRight);
    int64_t start = 0;
    int64_t end = 0;
    if (!ReadInt64Key(request, "start", start)) throw Exception(_RSInvalidPeriod());
    if (!ReadInt64Key(request, "end", end)) throw Exception(_RSInvalidPeriod());
    // Rows are read in short batches as they are sent: memory stays a batch and a block per
    // connection however long the period, and the device may go meanwhile.
    std::unique_ptr<TStatisticRows> rows;
    try {
        rows = std::make_unique<TStatisticRows>(device, start, end);
    } catch (const std::exception&) {
        rows.reset();
    }
    if (!rows) throw Exception(_RSQueringFail());
    header = Format("{\"id\":%u,\"rows\":%d}", JSONObjectID(device.GUID), int(rows->RecordCount()));
    return rows;
}

}  // namespace varno
