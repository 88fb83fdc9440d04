// The system's own MQTT 3.1.1 client: one broker connection served by its own worker thread, the
// queues its users fill and empty, the process-wide sharing of clients with equal broker
// settings, and the topic rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/mqtt/MQTTConnectionUnit.h"
#include "exchange/mqtt/MQTTPacketUnit.h"

namespace varno {

// Shown by the broker dialogs.
RESOURCESTRING(_RSMQTTInitializingBrokerConnection, "Инициализация подключения к MQTT-брокеру...");
RESOURCESTRING(_RSMQTTSubscribingForBroadcastTopic, "Подписка и получение списка приборов на брокере...");
RESOURCESTRING(_RSMQTTPublishesReceived, "Обнаружено приборов: %d");

// Registers the English texts of the client; safe to call more than once.
void RegisterMQTTClientStrings();

// The UTF-8 bytes of a text, as payloads are built.
TMQTTBytes StringToUTF8Bytes(std::string_view text);

// Entries sent and waiting for their acknowledgement, in the order they were added, found by
// packet identifier.
template <typename T>
class TMQTTPendingList {
public:
    using TEntry = std::pair<uint16_t, T>;

    bool Contains(uint16_t id) const { return FIndex.count(id) != 0; }
    T* Find(uint16_t id) {
        auto it = FIndex.find(id);
        return it == FIndex.end() ? nullptr : &it->second->second;
    }
    // False, leaving the list as it was, when the identifier is there already.
    bool Add(uint16_t id, T value) {
        if (Contains(id)) return false;
        FItems.emplace_back(id, std::move(value));
        FIndex.emplace(id, std::prev(FItems.end()));
        return true;
    }
    bool Take(uint16_t id, T& value) {
        auto it = FIndex.find(id);
        if (it == FIndex.end()) return false;
        value = std::move(it->second->second);
        FItems.erase(it->second);
        FIndex.erase(it);
        return true;
    }
    bool Remove(uint16_t id) {
        T dropped;
        return Take(id, dropped);
    }
    void Clear() {
        FItems.clear();
        FIndex.clear();
    }
    bool Empty() const { return FItems.empty(); }
    size_t Size() const { return FItems.size(); }
    std::list<TEntry>& Items() { return FItems; }
    const std::list<TEntry>& Items() const { return FItems; }

private:
    std::list<TEntry> FItems;
    std::unordered_map<uint16_t, typename std::list<TEntry>::iterator> FIndex;
};

class TMQTTClient : public std::enable_shared_from_this<TMQTTClient> {
public:
    using TMQTTSubscription = varno::TMQTTSubscription;
    using TMQTTPublication = varno::TMQTTPublication;
    using EProtocolViolation = EMQTTProtocolViolation;
    using EMQTTConnectionRejected = varno::EMQTTConnectionRejected;
    enum class TDiagnosticLevel { Info, Warning, Error };
    using TDiagnosticProcedure = std::function<void(const std::string& message, TDiagnosticLevel level)>;

    // The worker's rhythm and time-outs. Tests shorten them; the programs keep these.
    struct TTimings {
        int PassIntervalMs = 100;
        int RetryDelayMs = 1000;
        int ConnectTimeoutMs = 10000;
        int ConnackTimeoutMs = 10000;
    };
    // Taken by every client created afterwards.
    static void SetDefaultTimings(const TTimings& timings);
    static TTimings DefaultTimings();

    // A PEM file of certificate authorities that TLS brokers may prove themselves with, besides
    // the system's trust store; empty: the system's store only. Read at each connection.
    static void SetTLSCAFile(const std::string& path);
    static std::string TLSCAFile();

    // Received publications kept for the users at most (payload and topic bytes); the oldest go
    // first when users stop taking them.
    static constexpr size_t kMaxAcceptedBytes = 256u * 1024 * 1024;

    static std::shared_ptr<TMQTTClient> Create(bool createSuspended, const std::string& host, uint16_t port,
                                               bool useSSL, const std::string& username,
                                               const std::string& password, bool cleanSession,
                                               TDiagnosticProcedure onDiagnostic);
    virtual ~TMQTTClient();
    TMQTTClient(const TMQTTClient&) = delete;
    TMQTTClient& operator=(const TMQTTClient&) = delete;

    // --- thread ---
    void Start();
    void StartInTestMode();
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Waits until the worker has ended (at once when it never started).
    void WaitFor();
    bool Finished() const { return FFinished.load(); }
    // "TMQTTClient host:port"; the kernel shows its first 15 characters.
    const std::string& ThreadName() const { return FThreadName; }

    // --- users ---
    void Subscribe(const std::string& topicFilter, uint8_t qos);
    void Unsubscribe(const std::string& topicFilter);
    void Publish(const std::string& topicName, TMQTTBytes payload, uint8_t qos, bool retain);
    void Ping();
    int PeekPublications(const std::string& topicFilter);
    std::vector<TMQTTPublication> ExtractPublications(const std::string& topicFilter);
    std::vector<TMQTTPublication> ExtractRetainedPublications(const std::string& topicFilter);
    // Drops the diagnostics callback and lets the worker free the client when it ends: after the
    // queued work (FinalizeTasks) or at once.
    void Abandon(bool finalizeTasks);
    // Shutdown: gives the abandoned clients up to GraceMs to finish their queued work, then ends
    // the rest and joins every one of their threads, so that none outlives the program's globals.
    static void StopAbandonedClients(int graceMs);
    // Abandoned clients whose threads have not been joined yet.
    static size_t AbandonedClientCount();
    void IncUseCounter() { ++FUseCount; }
    void DecUseCounter() { --FUseCount; }
    void SetOnDiagnostic(TDiagnosticProcedure procedure);
    // Values below 15 become 15.
    void SetKeepAliveInterval(uint16_t seconds);

    // --- topics ---
    static bool GetSubTopic(std::string_view topic, int index, std::string& level);
    static bool TopicNameMatchesTopicFilter(std::string_view topicName, std::string_view topicFilter);
    static void ValidateTopicFilter(std::string_view topicFilter);
    static void ValidateTopicName(std::string_view topicName);

    static std::string ConnackReturnCodeText(uint8_t code);
    static std::string MQTTFingerprint(const std::string& host, uint16_t port, bool useSSL,
                                       const std::string& username, const std::string& password,
                                       bool cleanSession);
    std::string MQTTFingerprint() const;

    // --- properties ---
    const std::string& MQTTHost() const { return FHost; }
    uint16_t MQTTPort() const { return FPort; }
    bool MQTTSSL() const { return FUseSSL; }
    const std::string& MQTTUsername() const { return FMQTTUsername; }
    const std::string& MQTTPassword() const { return FMQTTPassword; }
    uint16_t KeepAliveInterval() const { return FKeepAliveInterval.load(); }
    bool MQTTCleanSession() const { return FCleanSession; }
    std::string MQTTClientID() const;
    bool MQTTConnected() const { return FMQTTConnected.load(); }
    uint8_t MQTTConnackReturnCode() const { return FMQTTConnackReturnCode.load(); }
    std::string MQTTConnackReturnString() const { return ConnackReturnCodeText(MQTTConnackReturnCode()); }
    TMQTTTCPStatus TCPStatus() const { return FIdTCPStatus.load(); }
    bool TCPConnected() const { return TCPStatus() == TMQTTTCPStatus::Connected; }
    int UseCount() const { return FUseCount.load(); }
    bool TestMode() const { return FTestMode.load(); }

protected:
    TMQTTClient(const std::string& host, uint16_t port, bool useSSL, const std::string& username,
                const std::string& password, bool cleanSession, TDiagnosticProcedure onDiagnostic);

    // Writes one whole packet; the seam through which tests and the fuzzer see what is sent.
    // A class that overrides it must end the worker (Terminate, WaitFor) in its own destructor.
    virtual void SendBytes(const TMQTTBytes& bytes);

    // Worker steps, callable without a thread by tests and the fuzzer (worker thread only).
    void ProceedConnack(const uint8_t* packet, size_t size);
    // Steps 3 to 5 of a pass: queued subscriptions, unsubscriptions and publications.
    void SendQueuedWork();
    // Takes received bytes, handles every complete packet and keeps the incomplete rest.
    void ProcessReceivedBytes(const uint8_t* data, size_t size);
    bool NothingPending();
    size_t PendingOutgoingCount() const {
        return FPendingOutgoingPublishes.Size() + FPendingOutgoingPubrels.Size();
    }
    size_t PendingIncomingCount() const { return FPendingIncomingPublishes.Size(); }
    std::vector<TMQTTSubscription> AcknowledgedSubscriptions() const { return FAcknowledgedSubs; }
    void SetMaxAcceptedBytes(size_t bytes) { FMaxAcceptedBytes = bytes; }

private:
    void ThreadProc();
    void Execute();
    void RunPass();
    void DisconnectFromBroker();
    void OnTCPStatus(TMQTTTCPStatus status);
    void DoDiagnostic(const std::string& message, TDiagnosticLevel level);
    bool DiagnosticsWanted() const { return FHasDiagnostic.load(std::memory_order_relaxed); }
    void ReadIncoming();
    size_t DispatchPacket(const uint8_t* packet, size_t size);
    // Handles the complete packets at the start of Data; returns the bytes they took.
    size_t WalkPackets(const uint8_t* data, size_t size);
    void HandleFailure(const std::exception& error);
    void CheckInboundHeader(const TMQTTFixedHeader& header);
    void GenerateClientID();
    // The next free packet identifier for a packet that needs one; 0 when all are in flight.
    uint16_t NextPacketIdentifier();
    // Advances the counter for a QoS 0 publication, which carries no identifier.
    uint16_t NextCounterValue();
    bool IdentifierInUse(uint16_t id) const;

    void SendConnect();
    void SendDisconnect();
    void SendPingreq();
    void SendSubscribe(const std::vector<TMQTTSubscription>& batch, uint16_t id);
    void SendUnsubscribe(const std::vector<TMQTTSubscription>& batch, uint16_t id);
    void SendPublish(const TMQTTPublication& publication, uint16_t id);
    void SendPuback(uint16_t id);
    void SendPubrec(uint16_t id);
    void SendPubrel(uint16_t id);
    void SendPubcomp(uint16_t id);
    size_t ProceedPublish(const uint8_t* packet, size_t size);
    uint16_t ReadAcknowledgement(const uint8_t* packet, size_t size, uint8_t type, size_t& packetSize);
    size_t ProceedPuback(const uint8_t* packet, size_t size);
    size_t ProceedPubrec(const uint8_t* packet, size_t size);
    size_t ProceedPubrel(const uint8_t* packet, size_t size);
    size_t ProceedPubcomp(const uint8_t* packet, size_t size);
    size_t ProceedSuback(const uint8_t* packet, size_t size);
    size_t ProceedUnsuback(const uint8_t* packet, size_t size);
    size_t ProceedPingresp(const uint8_t* packet, size_t size);
    void RequeueSessionState();
    void ResumeSessionState();
    void AddAcknowledgedSubscription(const TMQTTSubscription& subscription);
    void RemoveAcknowledgedSubscription(const std::string& topicFilter);
    void AcceptPublication(TMQTTPublication publication);

    const std::string FHost;
    const uint16_t FPort;
    const bool FUseSSL;
    const std::string FMQTTUsername;
    const std::string FMQTTPassword;
    const bool FCleanSession;
    const TTimings FTimings;
    const std::string FThreadName;

    TMQTTConnection FIdTCPClient;
    std::atomic<TMQTTTCPStatus> FIdTCPStatus{TMQTTTCPStatus::Disconnected};
    TEvent FTerminatedEvent{true, false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinalizeTasksAndTerminate{false};
    std::atomic<bool> FMQTTConnected{false};
    std::atomic<uint8_t> FMQTTConnackReturnCode{255};
    std::atomic<bool> FDoPingreq{false};
    std::atomic<uint16_t> FKeepAliveInterval{60};
    std::atomic<int32_t> FMQTTNextPacketIdentifier{0};
    std::atomic<int32_t> FUseCount{0};
    std::atomic<bool> FTestMode{false};

    std::mutex FSubscriptionsLock;
    std::vector<TMQTTSubscription> FSubscriptions;
    std::mutex FUnsubscriptionsLock;
    std::vector<TMQTTSubscription> FUnsubscriptions;
    std::mutex FPublicationsLock;
    std::deque<TMQTTPublication> FPublications;
    std::mutex FAcceptedLock;
    std::deque<TMQTTPublication> FAcceptedIncomingPublishes;
    size_t FAcceptedBytes = 0;
    size_t FMaxAcceptedBytes = kMaxAcceptedBytes;
    bool FAcceptedOverflowReported = false;

    // Worker only.
    TMQTTPendingList<std::vector<TMQTTSubscription>> FPendingSubs;
    std::vector<TMQTTSubscription> FAcknowledgedSubs;
    TMQTTPendingList<std::vector<TMQTTSubscription>> FPendingUnsubs;
    TMQTTPendingList<TMQTTPublication> FPendingIncomingPublishes;
    TMQTTPendingList<TMQTTPublication> FPendingOutgoingPublishes;
    TMQTTPendingList<TMQTTPublication> FPendingOutgoingPubrels;
    TMQTTBytes FInputBuffer;
    int64_t FLastDataSentDateTime = 0;
    int64_t FLastPingreqDateTime = 0;
    int64_t FLastPingrespDateTime = 0;

    mutable std::mutex FClientIDLock;
    std::string FMQTTClientID;

    std::recursive_mutex FOnDiagnosticMonitor;
    TDiagnosticProcedure FOnDiagnosticProcedure;
    std::atomic<bool> FHasDiagnostic{false};

    // Thread and self-ownership after Abandon.
    std::thread FThread;
    std::mutex FThreadLock;
    std::mutex FJoinLock;
    bool FStarted = false;
    std::atomic<bool> FFinished{false};
};

// The process-wide registry of shared clients, keyed by their fingerprint.
class TMQTTClientRegistry {
public:
    std::shared_ptr<TMQTTClient> Acquire(const std::string& host, uint16_t port, bool useSSL,
                                         const std::string& username, const std::string& password,
                                         bool cleanSession, TMQTTClient::TDiagnosticProcedure onDiagnostic);
    void Release(TMQTTClient* client);
    size_t Count() const;
    std::shared_ptr<TMQTTClient> Find(const std::string& fingerprint) const;

private:
    mutable std::mutex FLock;
    std::map<std::string, std::shared_ptr<TMQTTClient>> FClients;
};

// Created on first use and never freed: clients still registered at exit are left alone.
TMQTTClientRegistry& GMQTTClients();

// A shared client for these settings with its use count raised; the callback is installed only
// when the client is created.
std::shared_ptr<TMQTTClient> AcquireMQTTClient(const std::string& host, uint16_t port, bool useSSL,
                                               const std::string& username, const std::string& password,
                                               bool cleanSession,
                                               TMQTTClient::TDiagnosticProcedure onDiagnostic);
// Lowers the use count; at 0 the client leaves the registry and ends after its queued work.
void ReleaseMQTTClient(TMQTTClient* client);
inline void ReleaseMQTTClient(const std::shared_ptr<TMQTTClient>& client) {
    ReleaseMQTTClient(client.get());
}

}  // namespace varno
