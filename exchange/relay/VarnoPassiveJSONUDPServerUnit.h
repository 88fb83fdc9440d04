// The receiver of JSON that instruments push over UDP (port 16445): one process-wide listener
// that stores each datagram by technological number and acknowledges it with the current time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"

namespace varno {

RESOURCESTRING(_RSVarnoPassiveJSONBindError, "Не удалось открыть UDP-порт %d: %s");
RESOURCESTRING(_RSVarnoPassiveJSONNotObject, "Принятый JSON не является объектом");
RESOURCESTRING(_RSVarnoPassiveJSONRepeatedErrors, "За минуту ошибка повторилась ещё %d раз, последняя: %s");
RESOURCESTRING(_RSVarnoPassiveJSONRecordsDropped,
               "Хранилище принятых данных заполнено, удалено старых записей: %d (хранится не более %d "
               "записей и не более %d ч на прибор, не более %d приборов)");

inline constexpr uint16_t CVarnoPassiveJSONUDPServerDefaultPort = 16445;

// Longest technological number kept; longer ones are not instruments' and are dropped unanswered.
inline constexpr size_t CVarnoPassiveJSONMaxTechNumberLength = 64;
// Deeper JSON is no instrument's record and is not parsed.
inline constexpr int CVarnoPassiveJSONMaxDepth = 32;

// The datagram handler's work, without the socket: decodes Bytes (Windows-1251), parses, stores
// in Store and returns the acknowledgement text, or nothing when the datagram is dropped
// silently. A JSON value that is not an object raises. Dropped records are told in Result.
struct TVarnoPassiveJSONDatagramResult {
    std::optional<std::string> Reply;
    TReceivedVarnoPassiveJSONs::TAddResult Store;
};
TVarnoPassiveJSONDatagramResult ProcessVarnoPassiveJSONDatagram(TReceivedVarnoPassiveJSONs& store,
                                                                std::string_view bytes, const std::string& peerIP);
// The acknowledgement: local date and time as seconds since 1970 on the local clock.
std::string VarnoPassiveJSONReply(int64_t nowUnixMs);

class TVarnoPassiveJSONUDPServer {
public:
    TVarnoPassiveJSONUDPServer();
    ~TVarnoPassiveJSONUDPServer();
    TVarnoPassiveJSONUDPServer(const TVarnoPassiveJSONUDPServer&) = delete;
    TVarnoPassiveJSONUDPServer& operator=(const TVarnoPassiveJSONUDPServer&) = delete;

    // One more user; starts listening when not yet listening. True when the use was counted
    // (the caller then owes one Release); false when the port could not be taken.
    bool Activate();
    // One user less; the last one stops the listener.
    void Release();
    // Stops listening (journalled) when listening.
    void Deactivate();
    // Listens exactly while it has users and the desktop program has no running service to leave
    // the port to: stops (uses kept) when the service has come, starts when it has gone.
    void FollowDaemon();
    // Why the port could not be taken last time (port and reason, in the program's language);
    // empty once it was taken. A failure repeated by every poll is journalled once.
    std::string ActivateError() const;
    bool Active() const;
    int32_t UsageCount() const;

    // Snapshot for displays: every technological number with its newest record, by number.
    std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>> ListPassiveJSONDevices() const;

    // Called through the main thread around each datagram (the desktop shows activity). Set
    // them before the first Activate.
    std::function<void(TVarnoPassiveJSONUDPServer*)> OnTaskStart;
    std::function<void(TVarnoPassiveJSONUDPServer*)> OnTaskEnd;

    // The programs listen on all local addresses at 16445; tests pick their own.
    uint16_t DefaultPort() const { return FPort; }
    void SetBinding(const std::string& address, uint16_t port);
    // The port actually bound while listening (differs from DefaultPort only when that is 0).
    uint16_t BoundPort() const;

private:
    class TListenerThread;
    friend class TListenerThread;

    // Takes the activation lock; in the main thread the wait keeps the main-thread queue going,
    // since the listener may be waiting for it while a device thread stops the listener.
    std::unique_lock<std::recursive_mutex> LockActivation() const;
    // Starts listening and journals how it went; false when the port could not be taken.
    bool Listen();
    bool StartListening(std::string& error);
    void StopListening();
    // Stores the datagram; the acknowledgement to send, if any.
    std::optional<std::string> HandleDatagram(std::string_view bytes, const std::string& peerIP);
    void RunTask(const std::function<void(TVarnoPassiveJSONUDPServer*)>& handler);

    mutable std::recursive_mutex FActivationLock;
    int32_t FUsageCount = 0;
    std::string FActivateError;
    std::string FAddress;  // empty: all local addresses
    uint16_t FPort = CVarnoPassiveJSONUDPServerDefaultPort;
    std::unique_ptr<TListenerThread> FListener;
};

extern std::unique_ptr<TVarnoPassiveJSONUDPServer> GVarnoPassiveJSONUDPServer;

}  // namespace varno
