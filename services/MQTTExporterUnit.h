// The MQTT exporter: the one broker connection through which polled devices publish their
// documents, shared by every device with data export on and counted by its users.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace varno {

class TMQTTExporter {
public:
    TMQTTExporter() = default;
    virtual ~TMQTTExporter() = default;
    TMQTTExporter(const TMQTTExporter&) = delete;
    TMQTTExporter& operator=(const TMQTTExporter&) = delete;

    // Broker settings; read and written under Lock().
    std::string Host;
    uint16_t Port = 1883;

    // The exporter's lock; re-entrant so that a holder may call Acquire, Leave or Publish.
    std::recursive_mutex& Lock() const { return FLock; }

    // One more user; the first obtains the broker client.
    void Acquire();
    // One user less; the last releases the client. Extra calls keep the count at zero.
    void Leave();
    // Publishes Payload (UTF-8) to Topic through the held client; nothing without one.
    virtual void Publish(const std::string& topic, const std::string& payload, int32_t qos, bool retain);

    int32_t UseCount() const;
    bool HoldsClient() const;

protected:
    // The broker client is obtained and released here once the MQTT client is wired in.
    virtual void ObtainClient() {}
    virtual void ReleaseClient() {}

private:
    mutable std::recursive_mutex FLock;
    int32_t FUseCount = 0;
    bool FHoldsClient = false;
};

// The program's single exporter; created at start-up before the devices are started.
extern std::unique_ptr<TMQTTExporter> GMQTTExporter;

}  // namespace varno
