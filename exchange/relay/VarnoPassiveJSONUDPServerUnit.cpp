/*
 * Receives the instruments' UDP datagrams, stores their records and answers with the time. A
 * listener thread waits on the socket and hands each datagram through HandleDatagram to
 * ProcessVarnoPassiveJSONDatagram, whose reply goes back to the sender. Terminals share one
 * listener through a use count: a successful Activate must be paired with a Release, and the last
 * one stops the listener. The activation lock guards count, binding and listener; the receiving
 * path does not take it, so a stop can wait for the thread while holding it.
 */
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/SocketErrorsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/udp/SocketUnit.h"
#include "core/KivDaemonUtilityUnit.h"

namespace varno {

std::unique_ptr<TVarnoPassiveJSONUDPServer> GVarnoPassiveJSONUDPServer;

namespace {

// A member read as text the way instruments send it: a string as it is, a number as its digits.
std::optional<std::string> MemberText(const nlohmann::json& object, const char* name, bool anyType) {
    const auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // The integer 10000001 and the string "10000001" give the same text, so both forms lead to the
    // same number in the store.
    if (it->is_number_integer()) return it->dump();
    // With anyType other values come back as their JSON text, such as 1.5, true or null; without
    // it they count as absent.
    if (anyType) return it->dump();
    return std::nullopt;
}

}  // namespace

std::string VarnoPassiveJSONReply(int64_t nowUnixMs) {
    // The local wall time taken as if it were UTC: what the instruments set their clocks to.
    const int64_t localAsUtcMs = UTCToUnixMs(UnixMsToLocal(nowUnixMs));
    // Rounds down before 1970 too, where plain division would round towards zero: -1 ms gives
    // -(1000 / 1000) = -1, and -1001 ms gives -2.
    const int64_t seconds = localAsUtcMs >= 0 ? localAsUtcMs / 1000 : -((-localAsUtcMs + 999) / 1000);
    return Format("{\"result\":\"ok\",\"timestamp\":%d}", seconds);
}

// Unusable input ends in two ways. Text that is nested too deeply, is not JSON or lacks a usable
// techNumber returns an empty result, so no reply is sent; valid JSON that is not an object
// throws, and the listener reports it.
TVarnoPassiveJSONDatagramResult ProcessVarnoPassiveJSONDatagram(TReceivedVarnoPassiveJSONs& store,
                                                                std::string_view bytes, const std::string& peerIP) {
    TVarnoPassiveJSONDatagramResult result;
    std::string text = Cp1251ToUtf8(bytes);
    // Checked on the text before the parser builds a tree from it, since writing a nested
    // deviceName back to text recurses once per level.
    if (!JSONNestingWithin(text, CVarnoPassiveJSONMaxDepth)) return result;
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return result;
    if (!json.is_object()) throw Exception(_RSVarnoPassiveJSONNotObject());

    const std::optional<std::string> techNumber = MemberText(json, "techNumber", false);
    // The length counts UTF-8 bytes, so a Cyrillic letter takes two.
    if (!techNumber || techNumber->size() > CVarnoPassiveJSONMaxTechNumberLength) return result;

    const int64_t now = NowUnixMs();
    TVarnoPassiveJSONDeviceData data;
    data.Timestamp = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
    data.DeviceName = MemberText(json, "deviceName", true).value_or("???");
    data.IP = peerIP;
    // Same rule and bounds as VarnoPassiveJSONDataTime, applied to the object already parsed to
    // spare a second parse. Change both together, or the store's order and the terminals' cache
    // would disagree on a record's time.
    int64_t dataTime = data.Timestamp;
    if (const auto it = json.find("timestamp"); it != json.end() && it->is_number_integer())
        dataTime = it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX / 1000))
                                            : std::clamp<int64_t>(it->get<int64_t>(), INT64_MIN / 1000, INT64_MAX / 1000);
    data.JSON = std::move(text);
    result.Store = store.Add(*techNumber, std::move(data), dataTime, now);
    // Built after Add has returned, so an exception there leaves the instrument without an "ok".
    result.Reply = VarnoPassiveJSONReply(now);
    return result;
}

// --- Listener thread ---------------------------------------------------------------------------

class TVarnoPassiveJSONUDPServer::TListenerThread : public TThread {
public:
    // Takes over the bound socket. A failed eventfd does not throw here, so Ready has to be asked
    // before Start.
    TListenerThread(TVarnoPassiveJSONUDPServer& server, TSocket socket)
        : TThread("VarnoPassiveJSONUDPServer"), FServer(server), FSocket(std::move(socket)),
          FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Asks the system and not the settings, so a binding to port 0 yields the port actually
    // assigned. Returns 0 on failure.
    uint16_t Port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(FSocket.Fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
        return ntohs(local.sin_port);
    }
    bool Ready() const { return FSocket.Valid() && FWake.Valid(); }

protected:
    // Makes FWake readable, so a poll in Execute returns at once and not after up to 1000 ms. The
    // value is never read back, so a poll that starts later returns as well.
    void TerminatedSet() override {
        const uint64_t one = 1;
        if (FWake.Valid()) [[maybe_unused]] auto n = ::write(FWake.Fd(), &one, sizeof one);
    }

    void Execute() override {
        // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut off.
        std::vector<uint8_t> buffer(65536);
        while (!Terminated()) {
            // Runs at least about once a second thanks to the poll timeout, so a pending error
            // count is journalled even when no more datagrams arrive.
            ReportSuppressedErrors(NowUnixMs());
            std::array<pollfd, 2> fds{pollfd{FSocket.Fd(), POLLIN, 0}, pollfd{FWake.Fd(), POLLIN, 0}};
            const int ready = ::poll(fds.data(), fds.size(), 1000);
            if (ready < 0 && errno != EINTR) break;
            if (Terminated()) break;
            // POLLERR is let through as well, because recvfrom fetches and clears a pending socket
            // error; left alone, it would make poll return at once again and again.
            if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLERR))) continue;
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            // The datagram poll announced may be gone by now, for instance after a checksum
            // failure; MSG_DONTWAIT keeps the thread from blocking where FWake could not reach it.
            const ssize_t n = ::recvfrom(FSocket.Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (n < 0) continue;
            try {
                const std::optional<std::string> reply = FServer.HandleDatagram(
                    std::string_view(reinterpret_cast<const char*>(buffer.data()), size_t(n)), IPv4ToString(peer));
                if (reply)
                    SendDatagram(FSocket, reinterpret_cast<const uint8_t*>(reply->data()), reply->size(), &peer);
            } catch (const std::exception& e) {
                ReportError(e.what());
            } catch (...) {
                ReportError("?");
            }
        }
    }

private:
    // Anyone can send datagrams: a flood of bad ones must not become a flood of journal rows.
    // The first error is journalled; later ones are counted and reported at most once a minute.
    void ReportError(const std::string& message) {
        // An error at second 0 is journalled; those at 10 and 20 are counted and appear at 60 as
        // one row with a count of 2. One at 70 is counted again, because only a full interval
        // without errors clears FErrorReported.
        const int64_t now = NowUnixMs();
        ReportSuppressedErrors(now);
        if (FErrorReported) {
            ++FSuppressedErrors;
            FLastError = message;
            return;
        }
        if (GJournal) GJournal->JournalVarnoPassiveJSONUDPServerException(message);
        FErrorReported = true;
        FLastReportMs = now;
    }
    void ReportSuppressedErrors(int64_t now) {
        if (!FErrorReported || now - FLastReportMs < CErrorReportIntervalMs) return;
        if (FSuppressedErrors == 0) {
            // A quiet minute: the next error is journalled as it is.
            FErrorReported = false;
            return;
        }
        if (GJournal)
            GJournal->JournalVarnoPassiveJSONUDPServerException(
                Format(_RSVarnoPassiveJSONRepeatedErrors(), FSuppressedErrors, FLastError));
        FSuppressedErrors = 0;
        FLastReportMs = now;
    }

    static constexpr int64_t CErrorReportIntervalMs = 60000;
    // The report state is used by the listener thread alone and needs no lock.
    bool FErrorReported = false;
    int64_t FLastReportMs = 0;
    int64_t FSuppressedErrors = 0;
    std::string FLastError;

    TVarnoPassiveJSONUDPServer& FServer;
    TSocket FSocket;
    TSocket FWake;
};

// --- Server ------------------------------------------------------------------------------------

TVarnoPassiveJSONUDPServer::TVarnoPassiveJSONUDPServer() = default;

TVarnoPassiveJSONUDPServer::~TVarnoPassiveJSONUDPServer() {
    auto lock = LockActivation();
    StopListening();
}

// The lock is recursive because Release and FollowDaemon call Deactivate, which locks again. The
// main thread must not simply block: another thread may hold the lock while waiting for the
// listener, whose handlers run through Synchronize on the main thread. CheckSynchronize keeps
// serving them, so handlers can run inside this wait.
std::unique_lock<std::recursive_mutex> TVarnoPassiveJSONUDPServer::LockActivation() const {
    std::unique_lock<std::recursive_mutex> lock(FActivationLock, std::defer_lock);
    if (!TThread::IsMainThread()) {
        lock.lock();
        return lock;
    }
    while (!lock.try_lock()) TThread::CheckSynchronize(1);
    return lock;
}

// A true result means the use is counted, not that a listener runs. A false one has taken its
// count back and must not be followed by Release.
bool TVarnoPassiveJSONUDPServer::Activate() {
    auto lock = LockActivation();
    ++FUsageCount;
    if (FListener) return true;
    // The desktop program leaves the receiving to the running service; the use stays counted.
    if (StandDownForDaemon()) return true;
    StopListening();
    if (Listen()) return true;
    --FUsageCount;
    return false;
}

bool TVarnoPassiveJSONUDPServer::Listen() {
    std::string error;
    if (StartListening(error)) {
        // Cleared on success, so the same failure is journalled again if it returns later.
        FActivateError.clear();
        if (GJournal) GJournal->JournalVarnoPassiveJSONUDPServerStarted(FPort);
        return true;
    }
    // Every poll of a device asks again: the same failure is journalled once.
    if (error != FActivateError && GJournal) GJournal->JournalVarnoPassiveJSONUDPServerException(error);
    FActivateError = error;
    return false;
}

// Deactivate leaves FUsageCount alone, so a later call can listen again for the terminals that
// still hold a use.
void TVarnoPassiveJSONUDPServer::FollowDaemon() {
    auto lock = LockActivation();
    if (StandDownForDaemon()) {
        Deactivate();
    } else if (FUsageCount > 0 && !FListener) {
        Listen();
    }
}

std::string TVarnoPassiveJSONUDPServer::ActivateError() const {
    auto lock = LockActivation();
    return FActivateError;
}

void TVarnoPassiveJSONUDPServer::Release() {
    auto lock = LockActivation();
    // A surplus call is ignored, so the count cannot go below zero.
    if (FUsageCount <= 0) return;
    if (--FUsageCount == 0) Deactivate();
}

void TVarnoPassiveJSONUDPServer::Deactivate() {
    auto lock = LockActivation();
    if (!FListener) return;
    StopListening();
    if (GJournal) GJournal->JournalVarnoPassiveJSONUDPServerStopped();
}

bool TVarnoPassiveJSONUDPServer::Active() const {
    auto lock = LockActivation();
    return FListener != nullptr;
}

int32_t TVarnoPassiveJSONUDPServer::UsageCount() const {
    auto lock = LockActivation();
    return FUsageCount;
}

// A running listener keeps its socket; the new values apply the next time StartListening runs.
void TVarnoPassiveJSONUDPServer::SetBinding(const std::string& address, uint16_t port) {
    auto lock = LockActivation();
    FAddress = address;
    FPort = port;
}

uint16_t TVarnoPassiveJSONUDPServer::BoundPort() const {
    auto lock = LockActivation();
    return FListener ? FListener->Port() : 0;
}

std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>> TVarnoPassiveJSONUDPServer::ListPassiveJSONDevices()
    const {
    if (!GReceivedVarnoPassiveJSONs) return {};
    return GReceivedVarnoPassiveJSONs->List();
}

bool TVarnoPassiveJSONUDPServer::StartListening(std::string& error) {
    TSocket socket = OpenUDPSocket();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(FPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // An empty address keeps INADDR_ANY, which means all interfaces. inet_pton accepts only dotted
    // IPv4 here, so a host name is refused.
    if (!FAddress.empty() && ::inet_pton(AF_INET, FAddress.c_str(), &local.sin_addr) != 1) {
        error = Format(_RSVarnoPassiveJSONBindError(), FPort, FAddress);
        return false;
    }
    if (!socket.Valid() || !BindSocket(socket, local)) {
        // Saved first, since formatting the message may overwrite errno.
        const int code = errno;
        error = Format(_RSVarnoPassiveJSONBindError(), FPort, SocketErrorText(code));
        return false;
    }
    auto listener = std::make_unique<TListenerThread>(*this, std::move(socket));
    if (!listener->Ready()) {
        const int code = errno;
        error = Format(_RSVarnoPassiveJSONBindError(), FPort, SocketErrorText(code));
        return false;
    }
    listener->Start();
    FListener = std::move(listener);
    return true;
}

// The listener is destroyed only after its thread has ended, because the thread uses its sockets
// until then. The caller holds the activation lock.
void TVarnoPassiveJSONUDPServer::StopListening() {
    if (!FListener) return;
    FListener->Terminate();
    FListener->WaitFor();
    FListener.reset();
}

void TVarnoPassiveJSONUDPServer::RunTask(const std::function<void(TVarnoPassiveJSONUDPServer*)>& handler) {
    // The lambda may capture by reference because Synchronize returns only after the handler has
    // run.
    if (handler) TThread::Synchronize([&] { handler(this); });
}

std::optional<std::string> TVarnoPassiveJSONUDPServer::HandleDatagram(std::string_view bytes,
                                                                      const std::string& peerIP) {
    RunTask(OnTaskStart);
    TVarnoPassiveJSONDatagramResult result;
    try {
        if (GReceivedVarnoPassiveJSONs) result = ProcessVarnoPassiveJSONDatagram(*GReceivedVarnoPassiveJSONs, bytes, peerIP);
    } catch (...) {
        // OnTaskEnd runs on failure too, so each start has its end; the rethrown exception is
        // reported by the listener's loop.
        RunTask(OnTaskEnd);
        throw;
    }
    RunTask(OnTaskEnd);
    if (result.Store.ReportDrop && GJournal) {
        // ReportDrop can be set only if the store was there above. The age is shown in hours: the
        // default 86400000 ms gives 24.
        const TVarnoPassiveJSONStoreLimits limits = GReceivedVarnoPassiveJSONs->Limits();
        GJournal->JournalVarnoPassiveJSONUDPServerException(
            Format(_RSVarnoPassiveJSONRecordsDropped(), result.Store.DroppedSinceReport,
                   limits.MaxRecordsPerTechNumber, limits.MaxRecordAgeMs / 3600000, limits.MaxTechNumbers));
    }
    return result.Reply;
}

}  // namespace varno
