#include "services/MQTTExporterUnit.h"

#include "storage/JournalUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

namespace {
constexpr const char* kSection = "MQTTExporter";
}  // namespace

std::unique_ptr<TMQTTExporter> GMQTTExporter;

void RegisterMQTTExporterPublisher() {
    SetDevicePublisherLookup([]() -> IDevicePublisher* { return GMQTTExporter.get(); });
}

void MQTTExporterDiagnostic(const std::string& message, TMQTTClient::TDiagnosticLevel level) {
    if (level != TMQTTClient::TDiagnosticLevel::Error) return;
    if (GJournal) GJournal->JournalMQTTClientException(message);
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
    if (UseSSL && !CAFile.empty()) TMQTTClient::SetTLSCAFile(CAFile);
    FMQTTClient = AcquireMQTTClient(Host, Port, UseSSL, Username, Password, true, MQTTExporterDiagnostic);
}

void TMQTTExporter::ReleaseClient() {
    if (!FMQTTClient) return;
    auto client = std::move(FMQTTClient);
    FMQTTClient.reset();
    ReleaseMQTTClient(client);
}

void TMQTTExporter::Acquire() {
    std::lock_guard lock(FLock);
    ++FUseCount;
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
        FHoldsClient = false;
        ReleaseClient();
    }
}

void TMQTTExporter::Reacquire() {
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
    FMQTTClient->Publish(topic, StringToUTF8Bytes(payload), level, retain);
}

void TMQTTExporter::ExportDevice(TDevice& device) {
    if (!device.MQTTDataExportAllowed()) return;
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
    return FMQTTClient;
}

}  // namespace varno
