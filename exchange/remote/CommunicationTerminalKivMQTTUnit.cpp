/*
 * Fetches a device's document from an MQTT broker through a client shared by counted uses. Connect
 * takes a use, subscribes and notes the time; Retrieve then extracts what has arrived, and
 * Disconnect gives the use back. ColdStartRetrieve does the whole round with a use of its own and
 * needs no Connect. One lock guards the client pointer and the two times, and waiting for a
 * document is done outside it. The connection settings are read without relying on that lock.
 */
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"

#include <thread>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"

namespace varno {

using TSteadyClock = std::chrono::steady_clock;

// Levels other than Error are dropped, and errors too while there is no journal.
void KivMQTTDiagnostic(const std::string& message, TMQTTClient::TDiagnosticLevel level) {
    if (level == TMQTTClient::TDiagnosticLevel::Error && GJournal) GJournal->JournalMQTTClientException(message);
}

const TCommunicationTerminalIdentity TCommunicationTerminalKivMQTT::Identity{
    "TCommunicationTerminalKivMQTT", &_RSCommunicationTerminalNameKivMQTT,
    "TCommunicationTerminalKivMQTTSettingsFrame"};

TCommunicationTerminalKivMQTT::~TCommunicationTerminalKivMQTT() {
    Disconnect();
}

void TCommunicationTerminalKivMQTT::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Save(ini, section);
    ini.WriteString(section, "Host", Host);
    ini.WriteInteger(section, "Port", Port);
    ini.WriteBool(section, "UseSSL", UseSSL);
    ini.WriteString(section, "Username", Username);
    ini.WriteString(section, "Password", Password);
    ini.WriteString(section, "TechNumber", TechNumber);
    if (!CAFile.empty()) ini.WriteString(section, "CAFile", CAFile);
}

void TCommunicationTerminalKivMQTT::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Load(ini, section);
    Host = ini.ReadString(section, "Host", Host);
    Port = static_cast<uint16_t>(ini.ReadInteger(section, "Port", Port));
    UseSSL = ini.ReadBool(section, "UseSSL", UseSSL);
    Username = ini.ReadString(section, "Username", Username);
    Password = ini.ReadString(section, "Password", Password);
    TechNumber = ini.ReadString(section, "TechNumber", TechNumber);
    CAFile = ini.ReadString(section, "CAFile", CAFile);
}

std::string TCommunicationTerminalKivMQTT::DeviceTopic() const {
    // Number 123 gives VARNO/123/full. Subscribing and extracting each build the topic anew, so
    // changing TechNumber after Connect makes Retrieve look under a topic that Connect did not
    // subscribe to.
    return Format("VARNO/%s/full", TechNumber);
}

std::shared_ptr<TMQTTClient> TCommunicationTerminalKivMQTT::MQTTClient() const {
    std::lock_guard lock(FLock);
    return FMQTTClient;
}

int64_t TCommunicationTerminalKivMQTT::AcquireDateTime() const {
    std::lock_guard lock(FLock);
    return FAcquireDateTime;
}

std::shared_ptr<TMQTTClient> TCommunicationTerminalKivMQTT::AcquireClient() const {
    // The same process-wide trust as the exporter's CAFile: one private CA serves both.
    if (UseSSL && !CAFile.empty()) TMQTTClient::SetTLSCAFile(CAFile);
    return AcquireMQTTClient(Host, Port, UseSSL, Username, Password, true, KivMQTTDiagnostic);
}

void TCommunicationTerminalKivMQTT::Connect() {
    std::lock_guard lock(FLock);
    // A second Connect without Disconnect would hold two uses and give back one.
    if (FMQTTClient) ReleaseMQTTClient(FMQTTClient);
    FMQTTClient = AcquireClient();
    // An invalid topic leaves the client held and the time unchanged; Disconnect gives it back.
    FMQTTClient->Subscribe(DeviceTopic(), 2);
    // Set after Subscribe, so the first-document wait starts at the subscription. The wall-clock
    // time also marks a connected terminal by being nonzero; the steady one measures the wait and
    // ignores clock changes.
    FAcquireDateTime = NowUnixMs();
    FAcquireTime = TSteadyClock::now();
}

void TCommunicationTerminalKivMQTT::Disconnect() {
    std::shared_ptr<TMQTTClient> client;
    {
        std::lock_guard lock(FLock);
        // Moving empties the field, so a second Disconnect finds nothing to release; the release
        // itself runs after the lock is dropped.
        client = std::move(FMQTTClient);
        FAcquireDateTime = 0;
        FAcquireTime = {};
    }
    if (client) ReleaseMQTTClient(client);
}

// The last publication wins and the others extracted with it are discarded. With a 10 s limit, a
// call made 4 s after since waits up to about 6 s more, one made after 12 s not at all.
bool TCommunicationTerminalKivMQTT::WaitAndExtract(TMQTTClient& client, TSteadyClock::time_point since,
                                                   std::string& json) const {
    const std::string topic = DeviceTopic();
    // Bounded by the first-document time: right after Connect the broker gets that long to hand
    // over its retained document; later calls do not wait.
    while (client.PeekPublications(topic) == 0 && TSteadyClock::now() - since < FirstDocumentTimeout)
        std::this_thread::sleep_for(CWaitStep);
    auto publications = client.ExtractPublications(topic);
    if (publications.empty()) return false;
    json = publications.back().PayloadAsString();
    return true;
}

bool TCommunicationTerminalKivMQTT::Retrieve(std::string& json) {
    json.clear();
    std::shared_ptr<TMQTTClient> client;
    TSteadyClock::time_point since;
    {
        // Copies are taken so that the wait does not hold the lock and the client object outlives
        // a Disconnect made meanwhile.
        std::lock_guard lock(FLock);
        client = FMQTTClient;
        since = FAcquireTime;
    }
    if (!client) return false;
    return WaitAndExtract(*client, since, json);
}

bool TCommunicationTerminalKivMQTT::ColdStartRetrieve(std::string& json) {
    json.clear();
    std::shared_ptr<TMQTTClient> client = AcquireClient();
    // Its own use, given back however the call ends.
    struct TRelease {
        // A reference suffices: release is declared after client and so is destroyed before it,
        // also when Subscribe throws.
        std::shared_ptr<TMQTTClient>& Client;
        ~TRelease() { ReleaseMQTTClient(Client); }
    } release{client};
    client->Subscribe(DeviceTopic(), 2);
    TSteadyClock::time_point since;
    {
        std::lock_guard lock(FLock);
        // A connected terminal counts from its Connect, so this call may not wait at all;
        // otherwise the full first-document time starts now.
        since = FAcquireDateTime != 0 ? FAcquireTime : TSteadyClock::now();
    }
    return WaitAndExtract(*client, since, json);
}

void RegisterCommunicationTerminalKivMQTTClasses() {
    // Callers arriving together wait until the first has finished, so each returns with the class
    // and strings registered.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCommunicationTerminalStrings();
        RegisterMQTTClientStrings();
        RegisterCommunicationTerminalClass(TCommunicationTerminalKivMQTT::Class());
        TLanguageManager::GetInstance().AddEnglishResourceStrings(
            {{&_RSCommunicationTerminalNameKivMQTT, "MQTT-broker 3.1.1 (TCP/IP)"}});
    });
}

}  // namespace varno
