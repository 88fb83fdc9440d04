/*
 * Shares one MQTT client among counted users and publishes device documents through it. Acquire
 * and Leave count the uses under FLock and go through the virtual ObtainClient and ReleaseClient,
 * while Reacquire swaps the client without touching the count. ObtainClient also creates a
 * TMQTTBrokerWatch, which receives the client's diagnostics and decides which of them reach the
 * journal. Changed settings take effect only when the next client is obtained.
 */
#include "services/MQTTExporterUnit.h"

#include <mutex>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

namespace {
constexpr const char* kSection = "MQTTExporter";

void RegisterMQTTExporterStrings() {
    static std::once_flag once;
    // Runs once per process, however many exporters are constructed.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings(
            {{&_RSMQTTBrokerReachedAgain, "Connection to MQTT broker %s:%d restored after %s, failed connection attempts: %d"}});
    });
}

// "h:mm:ss", the hours unbounded.
std::string OutageText(int64_t ms) {
    // A negative span, as after a clock set back, counts as zero. 3725900 ms is 3725 s and gives
    // "1:02:05".
    const int64_t seconds = ms > 0 ? ms / 1000 : 0;
    return Format("%d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}
}  // namespace

// The journal's view of one broker client: an unreachable broker is retried every second for as
// long as it stays away, so only the first failure of an outage is journalled, and its end once,
// with how long it lasted and how many attempts failed.
class TMQTTBrokerWatch {
public:
    TMQTTBrokerWatch(std::string host, uint16_t port) : FHost(std::move(host)), FPort(port) {}

    // Runs on the client's own thread, which keeps the client alive meanwhile.
    void Diagnostic(const std::string& message, TMQTTClient::TDiagnosticLevel level) {
        std::lock_guard lock(FLock);
        if (level == TMQTTClient::TDiagnosticLevel::Error) {
            // The failed connection is torn down after this report: until then it still shows
            // as connected.
            FTornDown = false;
            // The old value is tested: the first error sees 0, is journalled and leaves 1; later
            // ones only raise the count.
            if (FFailed++ > 0) return;
            FLostAtMs = NowUnixMs();
            MQTTExporterDiagnostic(message, level);
            return;
        }
        // Without an outage there is nothing to end, and before SetClient has run the connection
        // state cannot be asked.
        if (FFailed == 0 || !FClient) return;
        if (!FClient->MQTTConnected()) {
            FTornDown = true;
            return;
        }
        // A step of a pass on a connection the broker accepted anew.
        if (!FTornDown) return;
        const std::string text = Format(_RSMQTTBrokerReachedAgain(), FHost, int(FPort),
                                        OutageText(NowUnixMs() - FLostAtMs), FFailed);
        // Zero closes the outage, so the next error counts as a first one again. Three errors and
        // a return 65 s after the first are journalled as "0:01:05" and 3.
        FFailed = 0;
        if (GJournal) GJournal->Add(TJournalEntry::Create(TJournalEntry::TSeverity::Info, text));
    }
    void SetClient(const TMQTTClient* client) {
        std::lock_guard lock(FLock);
        FClient = client;
    }
    int32_t Failed() const {
        std::lock_guard lock(FLock);
        return FFailed;
    }

private:
    const std::string FHost;
    const uint16_t FPort;
    mutable std::mutex FLock;
    // Not owning: the callback given to the client shares the watch, so a shared pointer back
    // could keep both alive.
    const TMQTTClient* FClient = nullptr;
    int32_t FFailed = 0;
    int64_t FLostAtMs = 0;
    bool FTornDown = false;
};

std::unique_ptr<TMQTTExporter> GMQTTExporter;

void RegisterMQTTExporterPublisher() {
    // The exporter is looked up at each call, so this may run before GMQTTExporter is set; until
    // then the lookup yields null.
    SetDevicePublisherLookup([]() -> IDevicePublisher* { return GMQTTExporter.get(); });
}

void MQTTExporterDiagnostic(const std::string& message, TMQTTClient::TDiagnosticLevel level) {
    if (level != TMQTTClient::TDiagnosticLevel::Error) return;
    if (GJournal) GJournal->JournalMQTTClientException(message);
}

TMQTTExporter::TMQTTExporter() {
    RegisterMQTTExporterStrings();
}

TMQTTExporter::~TMQTTExporter() {
    std::lock_guard lock(FLock);
    // Only the real client is given back here: a derived class is already gone.
    if (FMQTTClient) {
        ReleaseMQTTClient(FMQTTClient);
        FMQTTClient.reset();
    }
}

// --- Settings ------------------------------------------------------------------------------------

std::string TMQTTExporter::MQTTExporterConfigFile() {
    return TPaths::ConfigFile("mqttexporter.ini");
}

void TMQTTExporter::LoadMQTTExporter() {
    TMemIniFile ini(MQTTExporterConfigFile());
    std::lock_guard lock(FLock);
    // The current value is the fallback for each key, so a missing key leaves its setting
    // unchanged.
    Host = ini.ReadString(kSection, "Host", Host);
    const int32_t port = ini.ReadInteger(kSection, "Port", Port);
    // A port outside 1..65535 would wrap to another port: keep the current one instead.
    if (port > 0 && port <= 65535) Port = static_cast<uint16_t>(port);
    UseSSL = ini.ReadBool(kSection, "UseSSL", UseSSL);
    Username = ini.ReadString(kSection, "Username", Username);
    Password = ini.ReadString(kSection, "Password", Password);
    CAFile = ini.ReadString(kSection, "CAFile", CAFile);
}

void TMQTTExporter::SaveMQTTExporter() const {
    TMemIniFile ini(MQTTExporterConfigFile());
    ini.SetFileMode(0660);
    ini.Clear();
    {
        // Only reading the settings needs the lock; UpdateFile runs after it is released, so
        // publishers do not wait for the file.
        std::lock_guard lock(FLock);
        ini.WriteString(kSection, "Host", Host);
        ini.WriteInteger(kSection, "Port", Port);
        ini.WriteBool(kSection, "UseSSL", UseSSL);
        ini.WriteString(kSection, "Username", Username);
        ini.WriteString(kSection, "Password", Password);
        ini.WriteString(kSection, "CAFile", CAFile);
    }
    ini.UpdateFile();
}

// --- Uses ----------------------------------------------------------------------------------------

void TMQTTExporter::ObtainClient() {
    // Set on the class, not on a client, so it has to come before the client is acquired.
    if (UseSSL && !CAFile.empty()) TMQTTClient::SetTLSCAFile(CAFile);
    auto watch = std::make_shared<TMQTTBrokerWatch>(Host, Port);
    FMQTTClient = AcquireMQTTClient(Host, Port, UseSSL, Username, Password, true,
                                    [watch](const std::string& message, TMQTTClient::TDiagnosticLevel level) {
                                        watch->Diagnostic(message, level);
                                    });
    watch->SetClient(FMQTTClient.get());
    // Stored last: if AcquireMQTTClient throws, the former watch stays. A new watch starts with no
    // failures counted.
    FBrokerWatch = std::move(watch);
}

void TMQTTExporter::ReleaseClient() {
    if (!FMQTTClient) return;
    // The member is emptied before the client is given back, so a Publish re-entering on this
    // thread finds none.
    auto client = std::move(FMQTTClient);
    FMQTTClient.reset();
    ReleaseMQTTClient(client);
}

void TMQTTExporter::Acquire() {
    std::lock_guard lock(FLock);
    ++FUseCount;
    // The flag decides, not a count of 1: after a Reacquire that threw, users may remain without a
    // client, and the next Acquire tries again. If ObtainClient throws here, this use is taken
    // back.
    if (!FHoldsClient) {
        try {
            ObtainClient();
        } catch (...) {
            --FUseCount;
            throw;
        }
        FHoldsClient = true;
    }
}

void TMQTTExporter::Leave() {
    std::lock_guard lock(FLock);
    if (FUseCount > 0) --FUseCount;
    if (FUseCount == 0 && FHoldsClient) {
        // Cleared first, so that a ReleaseClient that throws is not followed by a second release.
        FHoldsClient = false;
        ReleaseClient();
    }
}

void TMQTTExporter::Reacquire() {
    // Held across release and obtain, so other threads' Publish calls wait instead of meeting the
    // gap. Without users the client is only released.
    std::lock_guard lock(FLock);
    if (FHoldsClient) {
        FHoldsClient = false;
        ReleaseClient();
    }
    if (FUseCount > 0) {
        ObtainClient();
        FHoldsClient = true;
    }
}

bool TMQTTExporter::PublishesTo(const std::string& host, uint16_t port) const {
    std::lock_guard lock(Lock());
    return host == Host && port == Port;
}

void TMQTTExporter::Publish(const std::string& topic, const std::string& payload, int32_t qos, bool retain) {
    std::lock_guard lock(FLock);
    if (!FMQTTClient) return;
    // Any level the protocol lacks reaches the client as one it refuses.
    const uint8_t level = (qos < 0 || qos > 2) ? uint8_t{3} : static_cast<uint8_t>(qos);
    // Without the range test above, a QoS of 256 would be cast to 0 and pass as a valid level.
    FMQTTClient->Publish(topic, StringToUTF8Bytes(payload), level, retain);
}

void TMQTTExporter::ExportDevice(TDevice& device) {
    // The document is built before Publish takes the lock, and even when no client is held.
    // Retained, it also reaches subscribers who come later.
    Publish(Format("VARNO/%s/full", device.TechNumber), FullJSON(device), device.DataExportMQTTQoS, true);
}

int32_t TMQTTExporter::UseCount() const {
    std::lock_guard lock(FLock);
    return FUseCount;
}

bool TMQTTExporter::HoldsClient() const {
    std::lock_guard lock(FLock);
    return FHoldsClient;
}

std::shared_ptr<TMQTTClient> TMQTTExporter::Client() const {
    std::lock_guard lock(FLock);
    // The copy shares ownership, so the caller's client object outlives a Leave or Reacquire.
    return FMQTTClient;
}

int32_t TMQTTExporter::FailedAttemptsSinceLoss() const {
    std::lock_guard lock(FLock);
    // Locks the exporter first, then the watch. The watch must not take the exporter's lock from
    // Diagnostic, or the two orders could deadlock.
    return FBrokerWatch ? FBrokerWatch->Failed() : 0;
}

}  // namespace varno
