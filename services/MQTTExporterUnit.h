// The MQTT exporter: the one broker connection through which polled devices publish their
// documents, shared by every device with data export on and counted by its users.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "model/ModelInterfacesUnit.h"

namespace varno {

RESOURCESTRING(_RSMQTTBrokerReachedAgain,
               "Связь с MQTT-брокером %s:%d восстановлена через %s, неудачных попыток подключения: %d");

class TMQTTBrokerWatch;

class TMQTTExporter : public IDevicePublisher {
public:
    TMQTTExporter();
    // Gives back a client still held: the devices normally leave first.
    virtual ~TMQTTExporter();
    TMQTTExporter(const TMQTTExporter&) = delete;
    TMQTTExporter& operator=(const TMQTTExporter&) = delete;

    // Broker settings; read and written under Lock(). A new exporter points at this machine so
    // that nothing leaves it before the user names a broker.
    std::string Host = "127.0.0.1";
    uint16_t Port = 1883;
    bool UseSSL = false;
    std::string Username;
    std::string Password;
    // Certificates that verify the broker over TLS; empty keeps the client's current choice.
    std::string CAFile;

    // The exporter's lock; re-entrant so that a holder may call Acquire, Leave or Publish.
    std::recursive_mutex& Lock() const { return FLock; }

    static std::string MQTTExporterConfigFile();
    // Reads the settings; the client in use is left as it is.
    void LoadMQTTExporter();
    // Rewrites the file, readable by owner and group only as it holds the password.
    void SaveMQTTExporter() const;

    // One more user; the first obtains the broker client.
    void Acquire() override;
    // One user less; the last releases the client. Extra calls keep the count at zero.
    void Leave() override;
    // Replaces the client by one for the current settings; the users keep their uses.
    void Reacquire();
    // Publishes Payload (UTF-8) to Topic through the held client; nothing without one.
    void Publish(const std::string& topic, const std::string& payload, int32_t qos, bool retain) override;
    bool PublishesTo(const std::string& host, uint16_t port) const override;
    // Publishes the device's full document, retained, to "VARNO/<TechNumber>/full" at the
    // device's QoS; the device has decided that it may (it does not read this broker).
    void ExportDevice(TDevice& device) override;

    int32_t UseCount() const;
    bool HoldsClient() const;
    // The shared client in use, or none.
    std::shared_ptr<TMQTTClient> Client() const;
    // Connection attempts that failed since the broker was lost; 0 while it is reached.
    int32_t FailedAttemptsSinceLoss() const;

protected:
    // Obtains and gives back the shared broker client; both run under the lock.
    virtual void ObtainClient();
    virtual void ReleaseClient();

private:
    mutable std::recursive_mutex FLock;
    int32_t FUseCount = 0;
    bool FHoldsClient = false;
    std::shared_ptr<TMQTTClient> FMQTTClient;
    // The journal's view of the broker of the client this exporter created.
    std::shared_ptr<TMQTTBrokerWatch> FBrokerWatch;
};

// Hands the client's errors to the journal; information and warnings are dropped.
void MQTTExporterDiagnostic(const std::string& message, TMQTTClient::TDiagnosticLevel level);

// The program's single exporter; created at start-up before the devices are started.
extern std::unique_ptr<TMQTTExporter> GMQTTExporter;

// Makes GMQTTExporter, whenever it exists, the publisher of polled devices; start-up calls it.
void RegisterMQTTExporterPublisher();

}  // namespace varno
