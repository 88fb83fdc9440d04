// Received MQTT bytes, cut into reads at places the input chooses, against a client that has
// subscriptions and publications of each QoS waiting for their acknowledgements.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "exchange/mqtt/MQTTClientUnit.h"

namespace {

class TFuzzClient : public varno::TMQTTClient {
public:
    TFuzzClient(bool cleanSession)
        : TMQTTClient("127.0.0.1", 1883, false, "user", "password", cleanSession,
                      [](const std::string& text, TDiagnosticLevel) { (void)text.size(); }) {}

    void Connack(uint8_t flags, uint8_t code) {
        const uint8_t packet[4] = {0x20, 0x02, flags, code};
        try {
            ProceedConnack(packet, sizeof packet);
        } catch (const std::exception&) {
        }
    }
    void Prepare(uint8_t mix) {
        try {
            Subscribe("a/+", mix % 3);
            Subscribe("#", 2);
            Unsubscribe("b/#");
            for (uint8_t qos = 0; qos < 3; ++qos)
                Publish("t/" + std::to_string(qos), {1, 2, 3}, qos, (mix & 4) != 0);
            SendQueuedWork();
        } catch (const std::exception&) {
        }
    }
    // Feeds Data in reads of at most Step bytes; a refused packet drops the connection state
    // and the rest goes to a fresh one, as after a reconnection.
    void Feed(const uint8_t* data, size_t size, size_t step) {
        size_t position = 0;
        while (position < size) {
            const size_t n = std::min(step, size - position);
            try {
                ProcessReceivedBytes(data + position, n);
            } catch (const std::exception&) {
                Connack(0, 0);
                Prepare(uint8_t(position));
            }
            position += n;
        }
        PeekPublications("#");
        ExtractRetainedPublications("a/+");
        ExtractPublications("#");
    }

protected:
    void SendBytes(const varno::TMQTTBytes&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    varno::RegisterMQTTClientStrings();
    auto client = std::make_shared<TFuzzClient>((data[0] & 1) != 0);
    client->Connack(data[0] >> 1 & 1, data[1] & 0x03 ? 0 : data[1] >> 2);
    client->Prepare(data[1]);
    const size_t step = size_t(data[2]) + 1;
    client->Feed(data + 3, size - 3, step);
    return 0;
}
