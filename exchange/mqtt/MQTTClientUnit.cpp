/*
 * Runs MQTT connections, each on a worker thread that connects, exchanges CONNECT and CONNACK, and
 * then repeats passes of sending queued work, pinging and reading. Callers only fill the queues
 * and empty the list of accepted publications, under one lock per list; the lists of packets
 * awaiting acknowledgement are used by the worker without a lock. Any failure is an exception that
 * closes the connection, and the next CONNACK decides whether unfinished work is resumed or queued
 * again. A registry shares one client among callers with equal settings, and a client nobody uses
 * is abandoned: it finishes its work and is joined later.
 */
#include "exchange/mqtt/MQTTClientUnit.h"

#include <pthread.h>
#include <signal.h>
#include <sys/random.h>

#include <openssl/rand.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSResolvingHost, "Определение IP-адреса хоста...");
RESOURCESTRING(_RSTCPConnecting, "Установка TCP-соединения...");
RESOURCESTRING(_RSTCPConnected, "TCP-соединение установлено");
RESOURCESTRING(_RSTCPDisconnecting, "Закрытие TCP-соединения...");
RESOURCESTRING(_RSTCPDisconnected, "TCP-соединение закрыто");
// The diagnostic of each TCP status, in the order of TMQTTTCPStatus.
constexpr const TResourceString* CTCPStatusTexts[] = {&_RSResolvingHost, &_RSTCPConnecting, &_RSTCPConnected,
                                                      &_RSTCPDisconnecting, &_RSTCPDisconnected};

RESOURCESTRING(_RSMQTTConnAckResponseAccepted, "Соединение с MQTT-брокером успешно установлено");
RESOURCESTRING(_RSMQTTConnAckResponseUnacceptableProtocol, "Неподдерживаемая версия протокола");
RESOURCESTRING(_RSMQTTConnAckResponseCIDRejected, "Идентификатор клиента отклонён");
RESOURCESTRING(_RSMQTTConnAckResponseServerUnavailable, "MQTT-брокер недоступен");
RESOURCESTRING(_RSMQTTConnAckResponseBadCredentials, "Имя пользователя и/или пароль отклонены");
RESOURCESTRING(_RSMQTTConnAckResponseNotAuthorized, "Отсутствует разрешение на подключение к MQTT-брокеру");
// The texts of the CONNACK return codes 0 ... 5.
constexpr const TResourceString* CConnackTexts[] = {
    &_RSMQTTConnAckResponseAccepted,       &_RSMQTTConnAckResponseUnacceptableProtocol,
    &_RSMQTTConnAckResponseCIDRejected,    &_RSMQTTConnAckResponseServerUnavailable,
    &_RSMQTTConnAckResponseBadCredentials, &_RSMQTTConnAckResponseNotAuthorized};
RESOURCESTRING(_RSMQTTConnAckNoResponse, "Сервер не ответил на CONNECT");
RESOURCESTRING(_RSMQTTConnAckResponseUnknown, "Неизвестный код ответа MQTT-брокера: %d");

RESOURCESTRING(_RSMQTTConnecting, "Подключение к MQTT-брокеру...");
RESOURCESTRING(_RSMQTTDisconnecting, "Отключение от MQTT-брокера...");
RESOURCESTRING(_RSSendingPublish, "Отправка PUBLISH...");
RESOURCESTRING(_RSSendingPublishWithPI, "Отправка PUBLISH #%d...");
RESOURCESTRING(_RSSendingSubscribe, "Отправка SUBSCRIBE #%d...");
RESOURCESTRING(_RSSendingUnsubscribe, "Отправка UNSUBSCRIBE #%d...");
RESOURCESTRING(_RSSendingPubAck, "Отправка PUBACK #%d...");
RESOURCESTRING(_RSSendingPubRec, "Отправка PUBREC #%d...");
RESOURCESTRING(_RSSendingPubRel, "Отправка PUBREL #%d...");
RESOURCESTRING(_RSSendingPubComp, "Отправка PUBCOMP #%d...");
RESOURCESTRING(_RSSendingPingReq, "Отправка PINGREQ...");
RESOURCESTRING(_RSReceivedConnAck, "Получен CONNACK (%s)");
RESOURCESTRING(_RSReceivedSubAck, "Получен SUBACK #%d");
RESOURCESTRING(_RSReceivedUnsubAck, "Получен UNSUBACK #%d");
RESOURCESTRING(_RSReceivedPublish, "Получен PUBLISH");
RESOURCESTRING(_RSReceivedPublishWithPI, "Получен PUBLISH #%d");
RESOURCESTRING(_RSReceivedPubAck, "Получен PUBACK #%d");
RESOURCESTRING(_RSReceivedPubRec, "Получен PUBREC #%d");
// Has no English text: the Russian one shows in both languages.
RESOURCESTRING(RSReceivedPubRel, "Получен PUBREL #%d");
RESOURCESTRING(_RSReceivedPubComp, "Получен PUBCOMP #%d");
RESOURCESTRING(_RSReceivedPingResp, "Получен PINGRESP");

RESOURCESTRING(_RSMQTTAcceptedPublicationsDropped,
               "Полученные публикации не забираются: самые старые удалены (%d)");

// Guards the two settings below, whose getters return copies. A client copies the timings when it
// is constructed but asks for the CA file at each connect, so a new path reaches running clients
// at their next reconnection while new timings reach only clients created afterwards.
std::mutex GSettingsLock;
TMQTTClient::TTimings GDefaultTimings;
std::string GTLSCAFile;

// The share of one publication in the FAcceptedBytes total. A 100-byte payload under a 10-byte
// topic costs 174, and the fixed 64 makes even an empty one count. It has to be computed while
// payload and topic are still in place: a publication that has been moved from would give a
// different sum on removal than on arrival.
size_t AcceptedCost(const TMQTTPublication& p) {
    return p.Payload.size() + p.TopicName.size() + 64;
}

// Empty levels count: "a//b" gives "a", "" and "b", and an empty topic gives one empty level. The
// views point into the caller's text and are valid only while that text lives.
std::vector<std::string_view> SplitTopic(std::string_view topic) {
    std::vector<std::string_view> levels;
    size_t start = 0;
    for (;;) {
        const size_t slash = topic.find('/', start);
        if (slash == std::string_view::npos) {
            levels.push_back(topic.substr(start));
            return levels;
        }
        levels.push_back(topic.substr(start, slash - start));
        start = slash + 1;
    }
}

}  // namespace

void RegisterMQTTClientStrings() {
    static std::once_flag once;
    // Repeated calls add nothing. Each English text is fed the same Format arguments as its
    // Russian counterpart, so placeholders must keep their kinds and their order.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSMQTTInitializingBrokerConnection, "Initializing connection to MQTT-broker..."},
            {&_RSMQTTSubscribingForBroadcastTopic, "Subscribing and receiving broadcast..."},
            {&_RSMQTTPublishesReceived, "Publishes received: %d"},
            {&_RSMQTTCannotResolveHost, "Cannot resolve host \"%s\": %s"},
            {&_RSMQTTCannotConnect, "Cannot connect to %s:%d: %s"},
            {&_RSMQTTClosedByBroker, "Connection to %s:%d closed by the broker"},
            {&_RSMQTTReadFailed, "Read from %s:%d failed: %s"},
            {&_RSMQTTWriteFailed, "Write to %s:%d failed: %s"},
            {&_RSMQTTWriteTimedOut, "Write to %s:%d timed out"},
            {&_RSResolvingHost, "Resolving host IP-address..."},
            {&_RSTCPConnecting, "Establishing a TCP-connection..."},
            {&_RSTCPConnected, "TCP-connection established"},
            {&_RSTCPDisconnecting, "Closing TCP-connection..."},
            {&_RSTCPDisconnected, "TCP-connection closed"},
            {&_RSMQTTConnAckResponseAccepted, "Connection accepted"},
            {&_RSMQTTConnAckResponseUnacceptableProtocol,
             "Connection rejected for unsupported protocol version"},
            {&_RSMQTTConnAckResponseCIDRejected, "Connection rejected for rejected client ID"},
            {&_RSMQTTConnAckResponseServerUnavailable, "Connection rejected for unavailable server"},
            {&_RSMQTTConnAckResponseBadCredentials, "Connection rejected for bad username or password"},
            {&_RSMQTTConnAckResponseNotAuthorized, "Connection rejected for unauthorized"},
            {&_RSMQTTConnAckNoResponse, "Server did not respond"},
            {&_RSMQTTConnAckResponseUnknown, "Unknown MQTT-broker error code: %d"},
            {&_RSMQTTConnecting, "Connecting to MQTT-broker..."},
            {&_RSMQTTDisconnecting, "Disconnecting from MQTT-broker..."},
            {&_RSSendingPublish, "Sending PUBLISH..."},
            {&_RSSendingPublishWithPI, "Sending PUBLISH #%d..."},
            {&_RSSendingSubscribe, "Sending SUBSCRIBE #%d..."},
            {&_RSSendingUnsubscribe, "Sending UNSUBSCRIBE #%d..."},
            {&_RSSendingPubAck, "Sending PUBACK #%d..."},
            {&_RSSendingPubRec, "Sending PUBREC #%d..."},
            {&_RSSendingPubRel, "Sending PUBREL #%d..."},
            {&_RSSendingPubComp, "Sending PUBCOMP #%d..."},
            {&_RSSendingPingReq, "Sendnig PINGREQ..."},
            {&_RSReceivedConnAck, "CONNACK received(%s)"},
            {&_RSReceivedSubAck, "SUBACK received #%d"},
            {&_RSReceivedUnsubAck, "UNSUBACK received #%d"},
            {&_RSReceivedPublish, "PUBLISH received"},
            {&_RSReceivedPublishWithPI, "PUBLISH received #%d"},
            {&_RSReceivedPubAck, "PUBACK received #%d"},
            {&_RSReceivedPubRec, "PUBREC received #%d"},
            {&_RSReceivedPubComp, "PUBCOMP received #%d"},
            {&_RSReceivedPingResp, "PINGRESP received"},
            {&_RSMQTTAcceptedPublicationsDropped,
             "Received publications are not taken: the oldest were dropped (%d)"},
        });
    });
}

TMQTTBytes StringToUTF8Bytes(std::string_view text) {
    return TMQTTPublication::EncodeUTF8String(text);
}

// --- settings shared by all clients --------------------------------------------------------

void TMQTTClient::SetDefaultTimings(const TTimings& timings) {
    std::lock_guard lock(GSettingsLock);
    GDefaultTimings = timings;
}

TMQTTClient::TTimings TMQTTClient::DefaultTimings() {
    std::lock_guard lock(GSettingsLock);
    return GDefaultTimings;
}

void TMQTTClient::SetTLSCAFile(const std::string& path) {
    std::lock_guard lock(GSettingsLock);
    GTLSCAFile = path;
}

std::string TMQTTClient::TLSCAFile() {
    std::lock_guard lock(GSettingsLock);
    return GTLSCAFile;
}

// --- life ----------------------------------------------------------------------------------

TMQTTClient::TMQTTClient(const std::string& host, uint16_t port, bool useSSL, const std::string& username,
                         const std::string& password, bool cleanSession, TDiagnosticProcedure onDiagnostic)
    : FHost(host),
      FPort(port),
      FUseSSL(useSSL),
      FMQTTUsername(username),
      FMQTTPassword(password),
      FCleanSession(cleanSession),
      FTimings(DefaultTimings()),
      FThreadName(Format("TMQTTClient %s:%d", host, int(port))),
      FIdTCPClient(host, port, useSSL) {
    // The handler holds a bare this, which works because the TCP client is a member and does not
    // outlive the object it reports to.
    FIdTCPClient.SetStatusHandler([this](TMQTTTCPStatus status) { OnTCPStatus(status); });
    GenerateClientID();
    SetOnDiagnostic(std::move(onDiagnostic));
}

std::shared_ptr<TMQTTClient> TMQTTClient::Create(bool createSuspended, const std::string& host, uint16_t port,
                                                 bool useSSL, const std::string& username,
                                                 const std::string& password, bool cleanSession,
                                                 TDiagnosticProcedure onDiagnostic) {
    // A shared_ptr has to own the client before anyone can abandon it, because Abandon calls
    // shared_from_this.
    std::shared_ptr<TMQTTClient> client(
        new TMQTTClient(host, port, useSSL, username, password, cleanSession, std::move(onDiagnostic)));
    if (!createSuspended) client->Start();
    return client;
}

TMQTTClient::~TMQTTClient() {
    if (FThread.joinable()) {
        // The worker drops the last reference of an abandoned client itself.
        if (FThread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a thread object that is still joinable
            // would end the process.
            FThread.detach();
        } else {
            // Has to come before the join: the worker leaves its loop on this request, and without
            // it the destructor could wait without end.
            Terminate();
            FThread.join();
        }
    }
}

// Starts the worker at most once: FStarted is not taken back when the worker ends, so a finished
// client cannot be started again. The thread is created under FThreadLock, which ThreadProc needs
// for setting FFinished, so nobody sees a finished client whose FThread is not assigned yet.
void TMQTTClient::Start() {
    std::lock_guard lock(FThreadLock);
    if (FStarted) return;
    FStarted = true;
    FThread = std::thread([this] { ThreadProc(); });
}

void TMQTTClient::StartInTestMode() {
    // Set before the thread exists, so the first pass already sees it. In test mode the first
    // failure ends the loop in Execute instead of leading to a retry.
    FTestMode.store(true);
    Start();
}

void TMQTTClient::Terminate() {
    // The flag goes first, so a wait that the event or the interruption ends finds the termination
    // already requested. HandleFailure relies on this order to tell a wanted abort from a real
    // error.
    FTerminated.store(true);
    FTerminatedEvent.SetEvent();
    // A connect or a CONNACK wait in progress ends now, not after its time-out.
    FIdTCPClient.Interrupt();
}

// Waits for the worker without asking it to stop; for a running client call Terminate first.
// FJoinLock lets one caller join while a second waits and then finds nothing joinable. Called on
// the worker itself, it returns at once.
void TMQTTClient::WaitFor() {
    std::lock_guard lock(FJoinLock);
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

namespace {

// Abandoned clients are kept here, not by their own threads: a thread that freed its client
// would run on detached, maybe past the end of main. Ended ones are joined and freed by the next
// Abandon or at shutdown.
std::mutex GAbandonedLock;
std::vector<std::shared_ptr<TMQTTClient>> GAbandonedClients;

// Takes the abandoned clients that are over (all of them with All) out of the list.
std::vector<std::shared_ptr<TMQTTClient>> TakeAbandonedClients(bool all) {
    // The lock ends with this function, so callers join the returned clients without holding it
    // and other threads can go on abandoning theirs.
    std::lock_guard lock(GAbandonedLock);
    std::vector<std::shared_ptr<TMQTTClient>> taken;
    // Compacts the list in place: of running A, ended B and running C, B is taken, C moves into
    // its place and the tail is erased. Until something is taken each client is moved onto itself,
    // which shared_ptr survives because its move assignment works through a temporary.
    auto keep = GAbandonedClients.begin();
    for (auto& client : GAbandonedClients) {
        if (all || client->Finished()) taken.push_back(std::move(client));
        else *keep++ = std::move(client);
    }
    GAbandonedClients.erase(keep, GAbandonedClients.end());
    return taken;
}

}  // namespace

// Gives the client up without waiting for its worker. A running worker needs the object, so the
// global list takes a reference before the worker is told to finish; a client that was not started
// or has ended needs no such reference.
void TMQTTClient::Abandon(bool finalizeTasks) {
    // DoDiagnostic calls the listener with the same monitor held, so once this returns no call
    // from the worker is in progress and its owner may go away.
    SetOnDiagnostic(nullptr);
    // Only workers that have already finished are joined here, so this wait is short.
    for (auto& ended : TakeAbandonedClients(false)) ended->WaitFor();
    {
        std::lock_guard lock(FThreadLock);
        // ThreadProc sets FFinished under the same FThreadLock. The worker is therefore either
        // seen as running and kept in the list, or is past its last use of the client's connection
        // and queues.
        if (FStarted && !FFinished.load()) {
            std::lock_guard abandoned(GAbandonedLock);
            GAbandonedClients.push_back(shared_from_this());
        }
    }
    // With finalizeTasks the worker goes on until Execute finds its work done; otherwise it is
    // stopped now and whatever is queued stays unsent.
    if (finalizeTasks)
        FFinalizeTasksAndTerminate.store(true);
    else
        Terminate();
}

// Gives abandoned clients up to graceMs to finish by themselves, then stops and joins those that
// are left. With graceMs of 0 the first check already ends the waiting. The lock is held only for
// each check, not for the 10 ms sleep between two of them.
void TMQTTClient::StopAbandonedClients(int graceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        {
            std::lock_guard lock(GAbandonedLock);
            const bool running = std::any_of(GAbandonedClients.begin(), GAbandonedClients.end(),
                                             [](const auto& client) { return !client->Finished(); });
            if (!running || std::chrono::steady_clock::now() >= deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& client : TakeAbandonedClients(true)) {
        // Needed before the join for clients still running, for example one that keeps retrying an
        // unreachable broker with work in its queue.
        client->Terminate();
        client->WaitFor();
    }
}

size_t TMQTTClient::AbandonedClientCount() {
    std::lock_guard lock(GAbandonedLock);
    return GAbandonedClients.size();
}

void TMQTTClient::ThreadProc() {
    // Linux takes at most 15 characters plus the terminating zero and refuses a longer name
    // altogether. The prefix with its space uses 12 of them, so three characters of the host
    // remain visible.
    pthread_setname_np(pthread_self(), FThreadName.substr(0, 15).c_str());
    // A broker that goes away while a TLS record is written must not end the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    // The mask applies to this thread only. With the signal blocked, a write to a closed
    // connection returns an error, which then takes the ordinary failure path.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // An exception leaving a thread function would end the process; caught here, it still lets
    // FFinished be set below, which WaitFor callers and the abandoned list depend on.
    try {
        Execute();
    } catch (...) {
    }
    // The last step of the worker, under the lock Abandon uses to decide whether the client still
    // has to be kept alive.
    std::lock_guard lock(FThreadLock);
    FFinished.store(true);
}

// --- diagnostics ---------------------------------------------------------------------------

void TMQTTClient::SetOnDiagnostic(TDiagnosticProcedure procedure) {
    std::lock_guard lock(FOnDiagnosticMonitor);
    // Mirrors whether a procedure is set in an atomic, which can be read without the monitor; the
    // procedure itself is touched only with the monitor held.
    FHasDiagnostic.store(bool(procedure));
    FOnDiagnosticProcedure = std::move(procedure);
}

void TMQTTClient::DoDiagnostic(const std::string& message, TDiagnosticLevel level) {
    // Held during the call as well, so messages do not overlap and SetOnDiagnostic waits for one
    // in progress. A slow listener therefore holds up the worker.
    std::lock_guard lock(FOnDiagnosticMonitor);
    if (!FOnDiagnosticProcedure) return;
    try {
        FOnDiagnosticProcedure(message, level);
    } catch (...) {
        // A failing listener must not take the connection down with it.
    }
}

void TMQTTClient::OnTCPStatus(TMQTTTCPStatus status) {
    FIdTCPStatus.store(status);
    // Clearing FMQTTConnected makes the next RunPass begin with CONNECT again, and 255 stands for
    // no return code received. Both are done before the diagnostic, so a listener that asks for
    // the state gets the new one.
    if (status == TMQTTTCPStatus::Disconnected) {
        FMQTTConnected.store(false);
        FMQTTConnackReturnCode.store(255);
    }
    if (!DiagnosticsWanted()) return;
    DoDiagnostic((*CTCPStatusTexts[size_t(status)])(), TDiagnosticLevel::Info);
}

// --- worker --------------------------------------------------------------------------------

void TMQTTClient::Execute() {
    // One turn connects if needed, runs a pass, decides whether an abandoned client is done and
    // then waits. A failed connect skips the pass but not the remaining steps, so finalizing and
    // termination are also noticed while the broker is unreachable.
    while (!Terminated()) {
        bool failed = false;
        if (!FIdTCPClient.Connected()) {
            try {
                FIdTCPClient.Connect(FTimings.ConnectTimeoutMs, TLSCAFile());
            } catch (const std::exception& e) {
                HandleFailure(e);
                failed = true;
            }
        }
        if (!failed) {
            try {
                RunPass();
            } catch (const std::exception& e) {
                HandleFailure(e);
                failed = true;
            }
        }
        const bool endLoop = failed && FTestMode.load();
        // Waiting on the event instead of sleeping lets Terminate cut the delay short. The pass
        // interval below is waited in addition.
        if (failed && !endLoop) FTerminatedEvent.WaitFor(FTimings.RetryDelayMs);
        if (FFinalizeTasksAndTerminate.load()) {
            bool queued;
            {
                // All three queues are looked at under their locks together, so the answer
                // describes one moment; scoped_lock takes them without risk of deadlock whatever
                // order other code uses.
                std::scoped_lock lock(FSubscriptionsLock, FUnsubscriptionsLock, FPublicationsLock);
                queued = !FSubscriptions.empty() || !FUnsubscriptions.empty() || !FPublications.empty();
            }
            // Work queued while this pass was sending gets one more pass.
            if ((FMQTTConnected.load() && !queued) || NothingPending()) Terminate();
        }
        FTerminatedEvent.WaitFor(FTimings.PassIntervalMs);
        if (endLoop) break;
    }
    // Reached when the loop ends by termination or in test mode, so a connected client still says
    // goodbye before its socket is closed.
    DisconnectFromBroker();
}

void TMQTTClient::HandleFailure(const std::exception& error) {
    // Ending the client interrupts its waits; that is no error of the broker.
    const bool aborted = dynamic_cast<const EAbort*>(&error) != nullptr && Terminated();
    if (!aborted) DoDiagnostic(error.what(), TDiagnosticLevel::Error);
    DisconnectFromBroker();
}

void TMQTTClient::RunPass() {
    // The handshake is part of the pass, so a refused or missing CONNACK is handled like any later
    // failure. CONNACK is four bytes long and is read directly, ahead of the packet walker, which
    // does not accept that type.
    if (!FMQTTConnected.load()) {
        SendConnect();
        uint8_t connack[4];
        if (FIdTCPClient.ReadExact(connack, sizeof connack, FTimings.ConnackTimeoutMs) < sizeof connack)
            throw EProtocolViolation("No CONNACK Received");
        if ((connack[0] >> 4) != mqttCONNACK) throw EProtocolViolation("MQTT-3.2.0-1 Violation");
        ProceedConnack(connack, sizeof connack);
    }
    SendQueuedWork();
    // Whole seconds, rounded down: with an interval of 60, an idle time of 60.9 s counts as 60 and
    // sends nothing, and the ping goes out from 61 s on. MQTT brokers allow one and a half times
    // the interval, which leaves room for this. Work sent just above has already reset the idle
    // time.
    const int64_t idleSeconds = (NowUnixMs() - FLastDataSentDateTime) / 1000;
    if (FDoPingreq.load() || idleSeconds > FKeepAliveInterval.load()) SendPingreq();
    ReadIncoming();
}

void TMQTTClient::DisconnectFromBroker() {
    try {
        if (FMQTTConnected.load()) SendDisconnect();
    } catch (...) {
        // The connection is closed below whatever became of the goodbye.
    }
    // A partial packet of the old connection must not be joined to the first bytes of the next
    // one. The lists awaiting acknowledgement are kept on purpose: ProceedConnack decides what
    // becomes of them.
    FInputBuffer.clear();
    FIdTCPClient.Disconnect();
    FMQTTConnected.store(false);
}

bool TMQTTClient::NothingPending() {
    // Locks the queues only; the pending lists are changed by the worker, which is also the thread
    // that asks.
    std::scoped_lock lock(FSubscriptionsLock, FUnsubscriptionsLock, FPublicationsLock);
    return FSubscriptions.empty() && FPendingSubs.Empty() && FUnsubscriptions.empty() &&
           FPendingUnsubs.Empty() && FPendingIncomingPublishes.Empty() && FPublications.empty() &&
           FPendingOutgoingPublishes.Empty() && FPendingOutgoingPubrels.Empty();
}

void TMQTTClient::SendQueuedWork() {
    using TSendBatch = void (TMQTTClient::*)(const std::vector<TMQTTSubscription>&, uint16_t);
    // Sends a whole queue as one packet under one identifier. The queue is cleared only after the
    // send has returned, so an exception leaves it complete for the next connection. The lock is
    // held while writing, and callers adding to that queue wait meanwhile.
    const auto sendQueued = [this](std::mutex& queueLock, std::vector<TMQTTSubscription>& queue,
                                   TSendBatch send) {
        std::lock_guard lock(queueLock);
        if (queue.empty()) return;
        // With every identifier in flight the batch waits for the next pass.
        const uint16_t id = NextPacketIdentifier();
        if (id == 0) return;
        (this->*send)(queue, id);
        queue.clear();
    };
    // Subscriptions go before unsubscriptions, so a filter queued in both ends up unsubscribed.
    sendQueued(FSubscriptionsLock, FSubscriptions, &TMQTTClient::SendSubscribe);
    sendQueued(FUnsubscriptionsLock, FUnsubscriptions, &TMQTTClient::SendUnsubscribe);
    std::lock_guard lock(FPublicationsLock);
    size_t sent = 0;
    try {
        for (; sent < FPublications.size(); ++sent) {
            const TMQTTPublication& publication = FPublications[sent];
            uint16_t id;
            if (publication.QoS == 0) {
                // QoS 0 is not acknowledged and has no identifier on the wire, so this value need
                // not be a free one.
                id = NextCounterValue();
            } else {
                id = NextPacketIdentifier();
                // No identifier is free: this publication and those behind it stay queued in their
                // order, and those already sent are erased below.
                if (id == 0) break;
            }
            SendPublish(publication, id);
        }
    } catch (...) {
        // What went out stays out: only the rest is sent again after the reconnection.
        FPublications.erase(FPublications.begin(), FPublications.begin() + ptrdiff_t(sent));
        throw;
    }
    // Removes exactly what was sent: if the third of five found no free identifier, two are erased
    // and three remain.
    FPublications.erase(FPublications.begin(), FPublications.begin() + ptrdiff_t(sent));
}

void TMQTTClient::ReadIncoming() {
    uint8_t chunk[64 * 1024];
    // Drains what has arrived, up to 64 KiB at a time, until nothing more is available. The check
    // between reads keeps a broker that sends without pause from delaying termination.
    while (!Terminated()) {
        const size_t n = FIdTCPClient.ReadAvailable(chunk, sizeof chunk);
        if (n == 0) return;
        ProcessReceivedBytes(chunk, n);
    }
}

void TMQTTClient::ProcessReceivedBytes(const uint8_t* data, size_t size) {
    try {
        // With nothing left over, packets are walked in the caller's chunk and only an incomplete
        // tail is copied: of 10 bytes holding one 7-byte packet, 3 are kept. Otherwise the new
        // bytes are joined to the remainder first, since a packet may span several reads.
        if (FInputBuffer.empty()) {
            const size_t used = WalkPackets(data, size);
            FInputBuffer.assign(data + used, data + size);
        } else {
            FInputBuffer.insert(FInputBuffer.end(), data, data + size);
            const size_t used = WalkPackets(FInputBuffer.data(), FInputBuffer.size());
            FInputBuffer.erase(FInputBuffer.begin(), FInputBuffer.begin() + ptrdiff_t(used));
        }
        // One large packet must not pin its buffer for the life of the connection.
        if (FInputBuffer.empty() && FInputBuffer.capacity() > 1024 * 1024) TMQTTBytes().swap(FInputBuffer);
    } catch (...) {
        // After a violation the packet boundaries can no longer be relied on, and the exception
        // ends this connection anyway.
        FInputBuffer.clear();
        throw;
    }
}

// Handles each complete packet in turn and returns how many bytes were used. Whatever lies behind
// that is the beginning of a packet the caller has to keep and present again together with the
// bytes that follow it.
size_t TMQTTClient::WalkPackets(const uint8_t* data, size_t size) {
    size_t position = 0;
    while (position < size) {
        TMQTTFixedHeader header;
        if (!TryReadFixedHeader(data + position, size - position, header)) break;
        // Judged on the header alone, so an oversized packet is refused before it is buffered.
        CheckInboundHeader(header);
        // With 60 bytes in hand of a packet announced as 100, the walk stops here and nothing of
        // the packet is used up.
        if (size - position < header.PacketSize()) break;
        position += DispatchPacket(data + position, header.PacketSize());
    }
    return position;
}

namespace {

// The fixed-size acknowledgements: their flags and length, the texts of a wrong one and the
// diagnostic of a received one. One reader judges them all in the same order.
struct TAckShape {
    uint8_t Type;
    uint8_t Flags;
    uint32_t Length;
    const char* FlagsText;
    const char* LengthText;
    const char* NotText;
    const char* UnknownText;
    const TResourceString* Received;
};
// SUBACK is missing because its length varies with the number of filters. PUBREL alone has flags
// 2, as MQTT prescribes. PINGRESP has no identifier and hence no text for an unknown one, so
// ThrowUnknownAcknowledgement must not be called for it.
constexpr TAckShape CAckShapes[] = {
    {mqttPUBACK, 0, 2, "Invalid PUBACK Reserved Field", "Invalid PUBACK Remaining Size",
     "Packet is not a PUBACK packet", "PUBACK Packet Identifier Unknown", &_RSReceivedPubAck},
    {mqttPUBREC, 0, 2, "Invalid PUBREC Reserved", "Invalid PUBREC Remaining Size",
     "Packet is not a PUBREC packet", "PUBREC Packet Identifier Unknown", &_RSReceivedPubRec},
    {mqttPUBREL, 2, 2, "MQTT-3.6.1-1 Violation", "Invalid PUBREL Remaining Size",
     "Packet is not a PUBREL packet", "PUBREL Packet Identifier Unknown", &RSReceivedPubRel},
    {mqttPUBCOMP, 0, 2, "Invalid PUBCOMP Reserved Field", "Invalid PUBCOMP Remaining Size",
     "Packet is not a PUBCOMP packet", "PUBCOMP Packet Identifier Unknown", &_RSReceivedPubComp},
    {mqttUNSUBACK, 0, 2, "Invalid UNSUBACK Reserved Field", "Invalid UNSUBACK Remaining Size",
     "Packet is not a UNSUBACK packet", "UNSUBACK Packet Identifier Unknown", &_RSReceivedUnsubAck},
    {mqttPINGRESP, 0, 0, "Invalid PINGRESP Reserved Field", "Invalid PINGRESP Remaining Size",
     "Packet is not a PINGRESP packet", nullptr, &_RSReceivedPingResp},
};

// Throws for a type without an entry. Through CheckInboundHeader this also refuses packets that
// have no place in the stream, such as a second CONNACK, as soon as their header has been read.
const TAckShape& AckShape(uint8_t type) {
    for (const TAckShape& shape : CAckShapes)
        if (shape.Type == type) return shape;
    throw EMQTTProtocolViolation(Format("Invalid MQTT Command Received: %d", int(type)));
}

[[noreturn]] void ThrowUnknownAcknowledgement(uint8_t type) {
    throw EMQTTProtocolViolation(AckShape(type).UnknownText);
}
// An acknowledgement up to this length is buffered and judged whole, diagnostic first; a longer
// one is refused from its header alone, flags before length.
constexpr uint32_t CMaxBufferedAckLength = 64;

// The packet identifier when the packet holds one; a packet too short for it is judged by its
// flags and length, as the checks after the diagnostic do.
std::optional<uint16_t> PacketIdentifier(const uint8_t* packet, const TMQTTFixedHeader& header) {
    if (header.RemainingLength < 2) return std::nullopt;
    size_t position = header.HeaderSize;
    return ReadWord(packet, header.PacketSize(), position);
}

}  // namespace

void TMQTTClient::CheckInboundHeader(const TMQTTFixedHeader& header) {
    const uint32_t length = header.RemainingLength;
    switch (header.PacketType) {
        case mqttPUBLISH:
        case mqttSUBACK:
            if (length > kMQTTMaxInboundRemainingLength)
                throw EProtocolViolation(
                    Format("Remaining Size %u Exceeds Limit %u", length, kMQTTMaxInboundRemainingLength));
            return;
        default: {
            const TAckShape& shape = AckShape(header.PacketType);
            // A wrong but short length passes here and is refused by ReadAcknowledgement after its
            // diagnostic: a PUBACK announcing 5 bytes gets that far, while one announcing 100 is
            // refused here without waiting for its body.
            if (length <= CMaxBufferedAckLength) return;
            if (header.Flags != shape.Flags) throw EProtocolViolation(shape.FlagsText);
            throw EProtocolViolation(shape.LengthText);
        }
    }
}

// The handler's return value is the size of the packet it took, which WalkPackets uses to step to
// the next one. A handler that throws ends the walk and with it the connection.
size_t TMQTTClient::DispatchPacket(const uint8_t* packet, size_t size) {
    switch (packet[0] >> 4) {
        case mqttPUBLISH:
            return ProceedPublish(packet, size);
        case mqttPUBACK:
            return ProceedPuback(packet, size);
        case mqttPUBREC:
            return ProceedPubrec(packet, size);
        case mqttPUBREL:
            return ProceedPubrel(packet, size);
        case mqttPUBCOMP:
            return ProceedPubcomp(packet, size);
        case mqttSUBACK:
            return ProceedSuback(packet, size);
        case mqttUNSUBACK:
            return ProceedUnsuback(packet, size);
        case mqttPINGRESP:
            return ProceedPingresp(packet, size);
        default:
            throw EProtocolViolation(Format("Invalid MQTT Command Received: %d", int(packet[0] >> 4)));
    }
}

// --- identifiers ---------------------------------------------------------------------------

void TMQTTClient::GenerateClientID() {
    // Random, not time-based: the tail of a time-based GUID is the same for every client of the
    // machine, and two clients with one identifier throw each other off the broker.
    uint8_t bytes[8];
    // getrandom may fail or deliver fewer bytes than asked for; the OpenSSL generator then fills
    // the whole array.
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) RAND_bytes(bytes, sizeof bytes);
    // The top two bits become 10 and the rest stay random: 0xFF turns into 0xBF and 0x00 into
    // 0x80.
    bytes[0] = uint8_t((bytes[0] & 0x3F) | 0x80);  // the variant bits of a random GUID
    // Three letters and 16 hex digits make 19 characters, below the 23 that every MQTT 3.1.1
    // broker has to accept.
    const std::string id = Format(
        "Kiv%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x", unsigned(bytes[0]), unsigned(bytes[1]), unsigned(bytes[2]),
        unsigned(bytes[3]), unsigned(bytes[4]), unsigned(bytes[5]), unsigned(bytes[6]), unsigned(bytes[7]));
    // The worker replaces the identifier after a refusal while other threads may be reading it.
    std::lock_guard lock(FClientIDLock);
    FMQTTClientID = id;
}

std::string TMQTTClient::MQTTClientID() const {
    std::lock_guard lock(FClientIDLock);
    return FMQTTClientID;
}

uint16_t TMQTTClient::NextCounterValue() {
    for (;;) {
        // Keeps the low 16 bits and skips 0, which MQTT does not allow as an identifier: after
        // 65535 the sum gives 0, the loop goes round once more and returns 1.
        const uint16_t id = uint16_t(uint32_t(FMQTTNextPacketIdentifier.fetch_add(1) + 1) & 0xFFFF);
        if (id != 0) return id;
    }
}

bool TMQTTClient::IdentifierInUse(uint16_t id) const {
    // Publications received from the broker are left out, since the broker numbers them
    // independently of the client. An outgoing QoS 2 message stays covered through both halves of
    // its exchange, first as a publish and then as a pubrel.
    return FPendingSubs.Contains(id) || FPendingUnsubs.Contains(id) ||
           FPendingOutgoingPublishes.Contains(id) || FPendingOutgoingPubrels.Contains(id);
}

uint16_t TMQTTClient::NextPacketIdentifier() {
    // An identifier still waiting for its acknowledgement is skipped: reusing it would let the
    // broker take a new message for a repeat of the old one.
    for (int tries = 0; tries < 65536; ++tries) {
        const uint16_t id = NextCounterValue();
        if (!IdentifierInUse(id)) return id;
    }
    // Every identifier was tried and found in use. 0 is not a valid identifier, so callers take it
    // as none free and leave their work in the queue.
    return 0;
}

// --- packets written -----------------------------------------------------------------------

void TMQTTClient::SendBytes(const TMQTTBytes& bytes) {
    // The connect time-out limits writes as well. The time below is taken only after the write has
    // succeeded, and it is what postpones the next PINGREQ.
    FIdTCPClient.Write(bytes.data(), bytes.size(), FTimings.ConnectTimeoutMs);
    FLastDataSentDateTime = NowUnixMs();
}

void TMQTTClient::SendConnect() {
    DoDiagnostic(_RSMQTTConnecting(), TDiagnosticLevel::Info);
    const TMQTTBytes packet = BuildConnectPacket(MQTTClientID(), FMQTTUsername, FMQTTPassword, FCleanSession,
                                                 FKeepAliveInterval.load());
    // Reset before sending, so until a CONNACK arrives the return code means that the broker has
    // not answered, not the result of the previous attempt.
    FMQTTConnackReturnCode.store(255);
    SendBytes(packet);
}

void TMQTTClient::SendDisconnect() {
    DoDiagnostic(_RSMQTTDisconnecting(), TDiagnosticLevel::Info);
    // Cleared before the write, so the client counts as disconnected even if the write fails.
    FMQTTConnected.store(false);
    FMQTTConnackReturnCode.store(255);
    SendBytes(BuildDisconnectPacket());
}

void TMQTTClient::SendPingreq() {
    DoDiagnostic(_RSSendingPingReq(), TDiagnosticLevel::Info);
    SendBytes(BuildPingreqPacket());
    FLastPingreqDateTime = NowUnixMs();
    // Cleared only after the packet went out: if the write throws, the request survives and is met
    // on the next connection.
    FDoPingreq.store(false);
}

void TMQTTClient::SendSubscribe(const std::vector<TMQTTSubscription>& batch, uint16_t id) {
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSSendingSubscribe(), int(id)), TDiagnosticLevel::Info);
    if (batch.empty()) throw EProtocolViolation("MQTT-3.8.3-3 Violation");
    // The whole batch is checked before anything is written, so one bad filter does not leave half
    // a request on the wire.
    for (const auto& s : batch) {
        ValidateTopicFilter(s.TopicFilter);
        if (s.QoS > 2) throw EProtocolViolation("MQTT-3-8.3-4 Violation");
    }
    SendBytes(BuildSubscribePacket(id, batch));
    // Recorded after the write, so a failed batch is not both queued and pending. The
    // acknowledgement cannot come too early, because the same thread reads it later.
    FPendingSubs.Add(id, batch);
}

void TMQTTClient::SendUnsubscribe(const std::vector<TMQTTSubscription>& batch, uint16_t id) {
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSSendingUnsubscribe(), int(id)), TDiagnosticLevel::Info);
    if (batch.empty()) throw EProtocolViolation("MQTT-3.10.3-2 Violation");
    for (const auto& s : batch) ValidateTopicFilter(s.TopicFilter);
    SendBytes(BuildUnsubscribePacket(id, batch));
    // Kept with its filters because UNSUBACK returns only the identifier; ProceedUnsuback needs
    // the filters to update the acknowledged list.
    FPendingUnsubs.Add(id, batch);
}

void TMQTTClient::SendPublish(const TMQTTPublication& publication, uint16_t id) {
    if (DiagnosticsWanted()) {
        if (publication.QoS == 1 || publication.QoS == 2)
            DoDiagnostic(Format(_RSSendingPublishWithPI(), int(id)), TDiagnosticLevel::Info);
        else
            DoDiagnostic(_RSSendingPublish(), TDiagnosticLevel::Info);
    }
    if (publication.QoS > 2) throw EProtocolViolation("MQTT-3.3.1-4 Violation");
    if (publication.QoS == 0 && publication.Duplicate) throw EProtocolViolation("MQTT-3.3.1-2 Violation");
    ValidateTopicName(publication.TopicName);
    SendBytes(BuildPublishPacket(publication, id));
    // ResumeSessionState sends from this very list while walking it; the entry is then present
    // already and must not be added again. QoS 0 is forgotten as soon as it is written.
    if (publication.QoS != 0 && !FPendingOutgoingPublishes.Contains(id))
        FPendingOutgoingPublishes.Add(id, publication);
}

void TMQTTClient::SendPuback(uint16_t id) {
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSSendingPubAck(), int(id)), TDiagnosticLevel::Info);
    SendBytes(BuildAckPacket(mqttPUBACK, 0, id));
    TMQTTPublication publication;
    // Handed to the readers only after PUBACK has been written; if the write throws, the
    // publication stays pending and is not delivered.
    if (FPendingIncomingPublishes.Take(id, publication)) AcceptPublication(std::move(publication));
}

void TMQTTClient::SendPubrec(uint16_t id) {
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSSendingPubRec(), int(id)), TDiagnosticLevel::Info);
    SendBytes(BuildAckPacket(mqttPUBREC, 0, id));
}

void TMQTTClient::SendPubrel(uint16_t id) {
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSSendingPubRel(), int(id)), TDiagnosticLevel::Info);
    // PUBREL is the acknowledgement for which MQTT prescribes the flag bits 0010; brokers must
    // close the connection on other values.
    SendBytes(BuildAckPacket(mqttPUBREL, 2, id));
}

void TMQTTClient::SendPubcomp(uint16_t id) {
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSSendingPubComp(), int(id)), TDiagnosticLevel::Info);
    SendBytes(BuildAckPacket(mqttPUBCOMP, 0, id));
    TMQTTPublication publication;
    // The end of an incoming QoS 2 exchange. Take removes the entry, so the publication reaches
    // the readers once, and not at all if writing PUBCOMP failed.
    if (FPendingIncomingPublishes.Take(id, publication)) AcceptPublication(std::move(publication));
}

// --- packets read --------------------------------------------------------------------------

void TMQTTClient::ProceedConnack(const uint8_t* packet, size_t size) {
    if (size < 4) RaiseMalformedPacket();
    const uint8_t code = packet[3];
    // The code is stored and reported before the packet is judged, so a refusal is visible in the
    // diagnostics together with its reason.
    FMQTTConnackReturnCode.store(code);
    const std::string text = ConnackReturnCodeText(code);
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSReceivedConnAck(), text), TDiagnosticLevel::Info);
    if ((packet[0] >> 4) != mqttCONNACK) throw EProtocolViolation("Packet is not a CONNACK packet");
    if ((packet[0] & 0x0F) != 0) throw EProtocolViolation("Invalid CONNACK Reserved Field");
    if (packet[1] != 2) throw EProtocolViolation("Invalid CONNACK Remaining Size");
    // The broker rejected the identifier. Repeating it would bring the same answer, so a new one
    // is made before the exception leads to the next attempt.
    if (code == 2) GenerateClientID();
    if (code != 0) throw EMQTTConnectionRejected(Format("MQTT Connection Rejected: %s", text));
    const uint8_t acknowledgeFlags = packet[2];
    if (acknowledgeFlags > 1) throw EProtocolViolation("Invalid CONNACK Acknowledge Flags");
    const bool sessionPresent = (acknowledgeFlags & 1) != 0;
    // Three outcomes are accepted. A clean session starts from nothing, so all open work is queued
    // again. A persistent session the broker still knows is resumed under the old identifiers. One
    // the broker has lost is treated like a clean one. A session reported for a clean connect
    // contradicts the request and is refused.
    if (FCleanSession) {
        if (sessionPresent) throw EMQTTConnectionRejected("MQTT-3.2.2-1 Violation");
        RequeueSessionState();
    } else if (sessionPresent) {
        ResumeSessionState();
    } else {
        RequeueSessionState();
    }
    // Set last: if a write during the resumption fails, the client does not count as connected and
    // the next attempt begins with CONNECT.
    FMQTTConnected.store(true);
}

namespace {

// Puts the batches still waiting for their acknowledgement back in the queue, to go out again.
void RequeueBatches(TMQTTPendingList<std::vector<TMQTTSubscription>>& pending,
                    std::vector<TMQTTSubscription>& queue) {
    // The caller must hold the lock of the queue. The old identifiers are dropped, and the joined
    // batches go out under a new one.
    for (const auto& [id, batch] : pending.Items()) queue.insert(queue.end(), batch.begin(), batch.end());
    pending.Clear();
}

}  // namespace

// Rebuilds the work for a broker that remembers nothing of the session. On the first connection
// the lists are empty and this changes nothing.
void TMQTTClient::RequeueSessionState() {
    {
        std::lock_guard lock(FSubscriptionsLock);
        // Subscriptions already granted are requested again too, since the broker no longer has
        // them; they return to the acknowledged list with the new SUBACK.
        FSubscriptions.insert(FSubscriptions.end(), FAcknowledgedSubs.begin(), FAcknowledgedSubs.end());
        FAcknowledgedSubs.clear();
        RequeueBatches(FPendingSubs, FSubscriptions);
    }
    {
        std::lock_guard lock(FUnsubscriptionsLock);
        RequeueBatches(FPendingUnsubs, FUnsubscriptions);
    }
    // Half-received publications are forgotten: the broker's identifiers have no meaning in a new
    // session, and their PUBREL will not come.
    FPendingIncomingPublishes.Clear();
    {
        std::lock_guard lock(FPublicationsLock);
        // Unacknowledged publications go behind those queued in the meantime and get new
        // identifiers when they are sent.
        for (auto& [id, publication] : FPendingOutgoingPublishes.Items())
            FPublications.push_back(std::move(publication));
        FPendingOutgoingPublishes.Clear();
    }
    // The broker has confirmed these with PUBREC, so it has the messages; publishing them again
    // could deliver them twice.
    FPendingOutgoingPubrels.Clear();
}

void TMQTTClient::ResumeSessionState() {
    // The broker may have seen these before the connection broke. The same identifier and the
    // duplicate flag let it recognize a repeat, so they are sent from the list directly and not
    // through the queue, which would number them anew.
    for (auto& [id, publication] : FPendingOutgoingPublishes.Items()) {
        if (publication.QoS != 0 && !publication.Duplicate) publication.Duplicate = true;
        SendPublish(publication, id);
    }
    // Only the PUBREL is repeated, because PUBREC has already confirmed the message itself. The
    // entries stay until PUBCOMP arrives.
    for (const auto& [id, publication] : FPendingOutgoingPubrels.Items()) SendPubrel(id);
    {
        std::lock_guard lock(FSubscriptionsLock);
        // Batches without an answer are requested again under new identifiers. Acknowledged
        // subscriptions are not touched, because the resumed session still contains them.
        RequeueBatches(FPendingSubs, FSubscriptions);
    }
    std::lock_guard lock(FUnsubscriptionsLock);
    RequeueBatches(FPendingUnsubs, FUnsubscriptions);
}

size_t TMQTTClient::ProceedPublish(const uint8_t* packet, size_t size) {
    const TMQTTFixedHeader header = ReadFixedHeader(packet, size);
    const size_t end = header.PacketSize();
    // Bit 3 is the duplicate flag, bits 2 and 1 are the QoS and bit 0 is retain: flags 0x0B mean a
    // retained duplicate with QoS 1.
    const bool duplicate = (header.Flags & 0x08) != 0;
    const uint8_t qos = (header.Flags >> 1) & 0x03;
    const bool retain = (header.Flags & 0x01) != 0;
    size_t position = header.HeaderSize;
    std::string topic = ReadMQTTString(packet, end, position);
    uint16_t id = 0;
    // Only QoS 1 and 2 carry an identifier; reading one for QoS 0 would swallow the first two
    // payload bytes.
    if (qos > 0) id = ReadWord(packet, end, position);
    if (DiagnosticsWanted()) {
        if (qos > 0)
            DoDiagnostic(Format(_RSReceivedPublishWithPI(), int(id)), TDiagnosticLevel::Info);
        else
            DoDiagnostic(_RSReceivedPublish(), TDiagnosticLevel::Info);
    }
    if (header.PacketType != mqttPUBLISH) throw EProtocolViolation("Packet is not a PUBLISH packet");
    if (qos == 3) throw EProtocolViolation("MQTT-3.3.1-4 Violation");
    if (qos == 0 && duplicate) throw EProtocolViolation("MQTT-3.3.1-2 Violation");
    ValidateTopicName(topic);
    TMQTTPublication publication;
    publication.TopicName = std::move(topic);
    // The payload has no length of its own and is whatever the topic and identifier leave. With a
    // remaining length of 10, topic "a/b" takes 2 + 3 bytes and the identifier 2, so 3 bytes of
    // payload are left; none is valid too.
    publication.Payload.assign(packet + position, packet + end);
    publication.QoS = qos;
    publication.Retain = retain;
    publication.Duplicate = duplicate;
    // QoS 0 goes straight to the readers. QoS 1 passes through the pending list, from which
    // SendPuback takes it right after the acknowledgement. QoS 2 stays there until ProceedPubrel.
    if (qos == 0) {
        AcceptPublication(std::move(publication));
    } else if (qos == 1) {
        FPendingIncomingPublishes.Add(id, std::move(publication));
        SendPuback(id);
    } else {
        // Delivered once, when PUBREL comes; a repeat only earns another PUBREC.
        FPendingIncomingPublishes.Add(id, std::move(publication));
        SendPubrec(id);
    }
    return end;
}

// Checks a fixed-size acknowledgement as its shape says, its diagnostic first, and returns its
// packet identifier (0 for one without).
uint16_t TMQTTClient::ReadAcknowledgement(const uint8_t* packet, size_t size, uint8_t type, size_t& packetSize) {
    const TAckShape& shape = AckShape(type);
    const TMQTTFixedHeader header = ReadFixedHeader(packet, size);
    uint16_t id = 0;
    if (shape.Length == 0) {
        DoDiagnostic((*shape.Received)(), TDiagnosticLevel::Info);
    } else {
        const std::optional<uint16_t> identifier = PacketIdentifier(packet, header);
        // The 0 given to a packet too short for an identifier does not reach the pending lists,
        // because the length check below refuses that packet.
        id = identifier.value_or(0);
        if (identifier && DiagnosticsWanted())
            DoDiagnostic(Format((*shape.Received)(), int(id)), TDiagnosticLevel::Info);
    }
    if (header.PacketType != shape.Type) throw EProtocolViolation(shape.NotText);
    if (header.Flags != shape.Flags) throw EProtocolViolation(shape.FlagsText);
    if (header.RemainingLength != shape.Length) throw EProtocolViolation(shape.LengthText);
    packetSize = header.PacketSize();
    return id;
}

size_t TMQTTClient::ProceedPuback(const uint8_t* packet, size_t size) {
    size_t packetSize = 0;
    const uint16_t id = ReadAcknowledgement(packet, size, mqttPUBACK, packetSize);
    // Completes QoS 1: the stored copy is dropped and its identifier becomes free. An identifier
    // that is not pending counts as a protocol violation and ends the connection.
    if (!FPendingOutgoingPublishes.Remove(id)) ThrowUnknownAcknowledgement(mqttPUBACK);
    return packetSize;
}

size_t TMQTTClient::ProceedPubrec(const uint8_t* packet, size_t size) {
    size_t packetSize = 0;
    const uint16_t id = ReadAcknowledgement(packet, size, mqttPUBREC, packetSize);
    if (!FPendingOutgoingPublishes.Contains(id)) ThrowUnknownAcknowledgement(mqttPUBREC);
    // PUBREL is written before the lists change. If the write fails, the message is still listed
    // as unconfirmed and is published again as a duplicate when the session resumes.
    SendPubrel(id);
    TMQTTPublication publication;
    FPendingOutgoingPublishes.Take(id, publication);
    // The identifier moves to the second list, so it stays in use until PUBCOMP, and from now on a
    // resumption repeats PUBREL instead of the message.
    FPendingOutgoingPubrels.Add(id, std::move(publication));
    return packetSize;
}

size_t TMQTTClient::ProceedPubrel(const uint8_t* packet, size_t size) {
    size_t packetSize = 0;
    const uint16_t id = ReadAcknowledgement(packet, size, mqttPUBREL, packetSize);
    if (!FPendingIncomingPublishes.Contains(id)) ThrowUnknownAcknowledgement(mqttPUBREL);
    // Writes PUBCOMP and then releases the publication stored when its PUBLISH arrived.
    SendPubcomp(id);
    return packetSize;
}

size_t TMQTTClient::ProceedPubcomp(const uint8_t* packet, size_t size) {
    size_t packetSize = 0;
    const uint16_t id = ReadAcknowledgement(packet, size, mqttPUBCOMP, packetSize);
    // The last step of an outgoing QoS 2 message; its identifier may be used again from here on.
    if (!FPendingOutgoingPubrels.Remove(id)) ThrowUnknownAcknowledgement(mqttPUBCOMP);
    return packetSize;
}

size_t TMQTTClient::ProceedSuback(const uint8_t* packet, size_t size) {
    const TMQTTFixedHeader header = ReadFixedHeader(packet, size);
    const size_t end = header.PacketSize();
    size_t position = header.HeaderSize;
    const uint16_t id = ReadWord(packet, end, position);
    if (DiagnosticsWanted()) DoDiagnostic(Format(_RSReceivedSubAck(), int(id)), TDiagnosticLevel::Info);
    if (header.PacketType != mqttSUBACK) throw EProtocolViolation("Packet is not a SUBACK packet");
    if (header.Flags != 0) throw EProtocolViolation("Invalid SUBACK Reserved Field");
    // Points into the pending list, so the batch may be removed only after the loop below has
    // finished with it.
    const std::vector<TMQTTSubscription>* batch = FPendingSubs.Find(id);
    if (!batch) throw EProtocolViolation("SUBACK Packet Identifier Unknown");
    // Return codes follow the order of the filters in the request. For three filters answered with
    // 0, 0x80 and 1, the first and third are recorded with QoS 0 and 1, while the refused second
    // one is not recorded and so is not asked for again after a lost session.
    for (size_t n = 0; position < end; ++n, ++position) {
        const uint8_t code = packet[position];
        if (n >= batch->size()) throw EProtocolViolation("MQTT-3.9.3-1 Violation");
        if (code <= 2) {
            TMQTTSubscription granted = (*batch)[n];
            granted.QoS = code;
            AddAcknowledgedSubscription(granted);
        } else if (code != 0x80) {
            throw EProtocolViolation("MQTT-3.9.3-2 Violation");
        }
    }
    FPendingSubs.Remove(id);
    return end;
}

size_t TMQTTClient::ProceedUnsuback(const uint8_t* packet, size_t size) {
    size_t packetSize = 0;
    const uint16_t id = ReadAcknowledgement(packet, size, mqttUNSUBACK, packetSize);
    std::vector<TMQTTSubscription> batch;
    if (!FPendingUnsubs.Take(id, batch)) ThrowUnknownAcknowledgement(mqttUNSUBACK);
    // The filters leave the list only when the broker confirms. If the session is lost before
    // that, both requests are queued again, and SendQueuedWork sends the subscription first and
    // the unsubscription after it.
    for (const auto& s : batch) RemoveAcknowledgedSubscription(s.TopicFilter);
    return packetSize;
}

size_t TMQTTClient::ProceedPingresp(const uint8_t* packet, size_t size) {
    size_t packetSize = 0;
    ReadAcknowledgement(packet, size, mqttPINGRESP, packetSize);
    FLastPingrespDateTime = NowUnixMs();
    return packetSize;
}

void TMQTTClient::AddAcknowledgedSubscription(const TMQTTSubscription& subscription) {
    // One entry per filter keeps a later RequeueSessionState from requesting the same filter
    // several times.
    for (const auto& s : FAcknowledgedSubs)
        if (s.TopicFilter == subscription.TopicFilter) return;
    FAcknowledgedSubs.push_back(subscription);
}

void TMQTTClient::RemoveAcknowledgedSubscription(const std::string& topicFilter) {
    std::erase_if(FAcknowledgedSubs,
                  [&](const TMQTTSubscription& s) { return s.TopicFilter == topicFilter; });
}

void TMQTTClient::AcceptPublication(TMQTTPublication publication) {
    size_t dropped = 0;
    {
        std::lock_guard lock(FAcceptedLock);
        // Counted before the move in the next line empties the publication.
        FAcceptedBytes += AcceptedCost(publication);
        FAcceptedIncomingPublishes.push_back(std::move(publication));
        // Nobody takes them: keep the newest rather than grow without end.
        while (FAcceptedBytes > FMaxAcceptedBytes && FAcceptedIncomingPublishes.size() > 1) {
            // The loop condition leaves at least one entry, so a publication larger than the whole
            // limit is still kept until a newer one arrives.
            FAcceptedBytes -= AcceptedCost(FAcceptedIncomingPublishes.front());
            FAcceptedIncomingPublishes.pop_front();
            ++dropped;
        }
        // Warns once per overflow period: further drops stay silent until an Extract call shows
        // that somebody is taking publications again.
        if (dropped == 0 || FAcceptedOverflowReported)
            dropped = 0;
        else
            FAcceptedOverflowReported = true;
    }
    // Outside FAcceptedLock, so a listener may itself peek at or extract publications without
    // blocking on it.
    if (dropped > 0 && DiagnosticsWanted())
        DoDiagnostic(Format(_RSMQTTAcceptedPublicationsDropped(), int(dropped)), TDiagnosticLevel::Warning);
}

// --- users ---------------------------------------------------------------------------------

void TMQTTClient::Subscribe(const std::string& topicFilter, uint8_t qos) {
    // Checked on the caller's thread, so a bad filter raises an error where it was passed in
    // instead of breaking the connection later in the worker.
    ValidateTopicFilter(topicFilter);
    if (qos > 2) throw EProtocolViolation("MQTT-3-8.3-4 Violation");
    std::lock_guard lock(FSubscriptionsLock);
    FSubscriptions.push_back({topicFilter, qos});
}

void TMQTTClient::Unsubscribe(const std::string& topicFilter) {
    ValidateTopicFilter(topicFilter);
    std::lock_guard lock(FUnsubscriptionsLock);
    // UNSUBSCRIBE carries no QoS, so 255 only fills the field; SendUnsubscribe checks the filter
    // alone.
    FUnsubscriptions.push_back({topicFilter, 255});
}

void TMQTTClient::Publish(const std::string& topicName, TMQTTBytes payload, uint8_t qos, bool retain) {
    if (qos > 2) throw EProtocolViolation("MQTT-3.3.1-4 Violation");
    ValidateTopicName(topicName);
    TMQTTPublication publication;
    publication.TopicName = topicName;
    publication.Payload = std::move(payload);
    publication.QoS = qos;
    publication.Retain = retain;
    std::lock_guard lock(FPublicationsLock);
    // Nothing is sent here. The worker picks the publication up in its next pass, or after
    // reconnecting if there is no connection now.
    FPublications.push_back(std::move(publication));
}

void TMQTTClient::Ping() {
    // Several calls before the next pass result in a single PINGREQ.
    FDoPingreq.store(true);
}

int TMQTTClient::PeekPublications(const std::string& topicFilter) {
    std::lock_guard lock(FAcceptedLock);
    int count = 0;
    for (const auto& p : FAcceptedIncomingPublishes)
        if (TopicNameMatchesTopicFilter(p.TopicName, topicFilter)) ++count;
    return count;
}

namespace {

// Splits the list in one walk and keeps the order of arrival in both parts. The caller must hold
// FAcceptedLock, since the list and the byte total have to change together. The cost is subtracted
// before the move, while the sizes are still there.
template <typename Predicate>
std::vector<TMQTTPublication> ExtractIf(std::deque<TMQTTPublication>& list, size_t& bytes, Predicate take) {
    std::vector<TMQTTPublication> taken;
    std::deque<TMQTTPublication> kept;
    for (auto& p : list) {
        if (take(p)) {
            bytes -= AcceptedCost(p);
            taken.push_back(std::move(p));
        } else {
            kept.push_back(std::move(p));
        }
    }
    list.swap(kept);
    return taken;
}

}  // namespace

std::vector<TMQTTPublication> TMQTTClient::ExtractPublications(const std::string& topicFilter) {
    std::lock_guard lock(FAcceptedLock);
    // Allows the overflow warning again, even when nothing matches the filter.
    FAcceptedOverflowReported = false;
    return ExtractIf(FAcceptedIncomingPublishes, FAcceptedBytes, [&](const TMQTTPublication& p) {
        return TopicNameMatchesTopicFilter(p.TopicName, topicFilter);
    });
}

std::vector<TMQTTPublication> TMQTTClient::ExtractRetainedPublications(const std::string& topicFilter) {
    std::lock_guard lock(FAcceptedLock);
    FAcceptedOverflowReported = false;
    // Matching publications without the retain flag stay in the list for a later
    // ExtractPublications.
    return ExtractIf(FAcceptedIncomingPublishes, FAcceptedBytes, [&](const TMQTTPublication& p) {
        return p.Retain && TopicNameMatchesTopicFilter(p.TopicName, topicFilter);
    });
}

void TMQTTClient::SetKeepAliveInterval(uint16_t seconds) {
    // At least 15 seconds. A request of 0, which in MQTT switches keep-alive off, becomes 15 as
    // well. RunPass uses the new value at once, while the broker learns it with the next CONNECT.
    FKeepAliveInterval.store(std::max<uint16_t>(seconds, 15));
}

// --- topics --------------------------------------------------------------------------------

bool TMQTTClient::GetSubTopic(std::string_view topic, int index, std::string& level) {
    // Levels are counted from 1: for "a/b/c", index 2 gives "b" and index 4 returns false, leaving
    // level as it was. An empty level is a valid result, as index 2 of "a/" shows.
    if (index < 1) return false;
    size_t start = 0;
    for (int n = 1;; ++n) {
        const size_t slash = topic.find('/', start);
        if (n == index) {
            level = std::string(topic.substr(
                start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            return true;
        }
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

bool TMQTTClient::TopicNameMatchesTopicFilter(std::string_view topicName, std::string_view topicFilter) {
    const std::vector<std::string_view> name = SplitTopic(topicName);
    const std::vector<std::string_view> filter = SplitTopic(topicFilter);
    for (size_t n = 0;; ++n) {
        const bool filterHas = n < filter.size();
        const bool nameHas = n < name.size();
        // "#" accepts all remaining levels, even none, so it has to be tested before the end of
        // the name: "a/#" matches "a" as well as "a/b/c".
        if (filterHas && filter[n] == "#") return true;
        // Without "#", both must end at the same level. "a/+" matches "a/b" and "a/", whose second
        // level is empty, but neither "a" nor "a/b/c".
        if (!nameHas) return !filterHas;
        if (!filterHas) return false;
        if (filter[n] != "+" && filter[n] != name[n]) return false;
    }
}

void TMQTTClient::ValidateTopicFilter(std::string_view topicFilter) {
    if (topicFilter.empty()) throw EProtocolViolation("MQTT-4.7.3-1 Violation");
    // MQTT sends strings with a two-byte length, so 65535 bytes is the most that can be written.
    if (topicFilter.size() > 65535) throw EProtocolViolation("MQTT-4.7.3-3 Violation");
    const size_t n = topicFilter.size();
    for (size_t i = 0; i < n; ++i) {
        if (topicFilter[i] != '+') continue;
        // "+" has to fill a whole level: "a/+/b" is accepted and "a+/b" is refused.
        if ((i > 0 && topicFilter[i - 1] != '/') || (i + 1 < n && topicFilter[i + 1] != '/'))
            throw EProtocolViolation("MQTT-4.7.1-3 Violation");
    }
    for (size_t i = 0; i < n; ++i) {
        if (topicFilter[i] != '#') continue;
        // "#" has to be the last character and fill its level: "#" and "a/#" are accepted, "a#"
        // and "#/a" are refused. The test for a length of 1 keeps the index from going below zero.
        if (i != n - 1 || (n != 1 && topicFilter[i - 1] != '/'))
            throw EProtocolViolation("MQTT-4.7.1-2 Violation");
    }
}

void TMQTTClient::ValidateTopicName(std::string_view topicName) {
    if (topicName.empty()) throw EProtocolViolation("MQTT-4.7.3-1 Violation");
    if (topicName.size() > 65535) throw EProtocolViolation("MQTT-4.7.3-3 Violation");
    // Wildcards belong in filters only. Names the broker sends are held to the same rule as names
    // to be published.
    if (topicName.find_first_of("+#") != std::string_view::npos)
        throw EProtocolViolation("MQTT-3.3.2-2 Violation");
}

std::string TMQTTClient::ConnackReturnCodeText(uint8_t code) {
    // Codes 0 to 5 have texts of their own, 255 is the client's mark for no answer, and the values
    // from 6 to 254 are shown as numbers.
    if (code < std::size(CConnackTexts)) return (*CConnackTexts[code])();
    if (code == 255) return _RSMQTTConnAckNoResponse();
    return Format(_RSMQTTConnAckResponseUnknown(), int(code));
}

std::string TMQTTClient::MQTTFingerprint(const std::string& host, uint16_t port, bool useSSL,
                                         const std::string& username, const std::string& password,
                                         bool cleanSession) {
    // Covers all the settings that make two connections different, for example "h:1883 0 u:p 1".
    // Callers whose texts are equal share one client.
    return Format("%s:%d %d %s:%s %d", host, int(port), useSSL ? 1 : 0, username, password,
                  cleanSession ? 1 : 0);
}

std::string TMQTTClient::MQTTFingerprint() const {
    return MQTTFingerprint(FHost, FPort, FUseSSL, FMQTTUsername, FMQTTPassword, FCleanSession);
}

// --- registry ------------------------------------------------------------------------------

std::shared_ptr<TMQTTClient> TMQTTClientRegistry::Acquire(const std::string& host, uint16_t port, bool useSSL,
                                                          const std::string& username,
                                                          const std::string& password, bool cleanSession,
                                                          TMQTTClient::TDiagnosticProcedure onDiagnostic) {
    const std::string fingerprint =
        TMQTTClient::MQTTFingerprint(host, port, useSSL, username, password, cleanSession);
    // Held from the lookup to the insertion, so two callers with the same settings cannot both
    // create a client.
    std::lock_guard lock(FLock);
    auto it = FClients.find(fingerprint);
    if (it != FClients.end()) {
        // A client found here keeps the listener of the caller that created it; the onDiagnostic
        // passed now is not used.
        it->second->IncUseCounter();
        return it->second;
    }
    auto client = TMQTTClient::Create(false, host, port, useSSL, username, password, cleanSession,
                                      std::move(onDiagnostic));
    client->IncUseCounter();
    FClients.emplace(fingerprint, client);
    return client;
}

void TMQTTClientRegistry::Release(TMQTTClient* client) {
    if (!client) return;
    // The same lock as in Acquire, so a client whose count is falling to zero cannot be handed out
    // at that moment.
    std::lock_guard lock(FLock);
    auto it = FClients.find(client->MQTTFingerprint());
    // A client that left the registry already is not counted again.
    if (it == FClients.end() || it->second.get() != client) return;
    client->DecUseCounter();
    if (client->UseCount() > 0) return;
    // Erasing the entry may drop the last other reference, and Abandon needs a living client for
    // shared_from_this.
    const std::shared_ptr<TMQTTClient> keep = it->second;
    FClients.erase(it);
    // Lets the worker finish its queued work. The entry is already gone, so an Acquire with the
    // same settings creates a new client even while the old one is still finishing.
    keep->Abandon(true);
}

size_t TMQTTClientRegistry::Count() const {
    std::lock_guard lock(FLock);
    return FClients.size();
}

std::shared_ptr<TMQTTClient> TMQTTClientRegistry::Find(const std::string& fingerprint) const {
    // The result keeps the object alive but is not counted as a use, so the client may still be
    // abandoned while the caller holds it.
    std::lock_guard lock(FLock);
    auto it = FClients.find(fingerprint);
    return it == FClients.end() ? nullptr : it->second;
}

TMQTTClientRegistry& GMQTTClients() {
    // Created on first use and not destroyed, so objects that release their client while the
    // process shuts down still find a registry.
    static TMQTTClientRegistry* registry = new TMQTTClientRegistry;
    return *registry;
}

std::shared_ptr<TMQTTClient> AcquireMQTTClient(const std::string& host, uint16_t port, bool useSSL,
                                               const std::string& username, const std::string& password,
                                               bool cleanSession,
                                               TMQTTClient::TDiagnosticProcedure onDiagnostic) {
    return GMQTTClients().Acquire(host, port, useSSL, username, password, cleanSession,
                                  std::move(onDiagnostic));
}

void ReleaseMQTTClient(TMQTTClient* client) {
    GMQTTClients().Release(client);
}

}  // namespace varno
