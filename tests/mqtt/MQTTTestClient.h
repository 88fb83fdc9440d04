// A client that records the packets it would send instead of writing them to a socket, so the
// handlers can be driven with byte tables, without a thread or a broker.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "exchange/mqtt/MQTTClientUnit.h"
#include "tests/mqtt/MQTTTestSupport.h"

namespace varno::test {

// Runs the handlers on the caller's own thread: Receive and the two Connack methods call the base
// class directly, and any packet these handlers pass to SendBytes ends up in FSent, in call order.
class TRecordingClient : public TMQTTClient {
public:
    static std::shared_ptr<TRecordingClient> Make(bool cleanSession = true,
                                                  TDiagnosticProcedure diagnostic = {}) {
        return std::shared_ptr<TRecordingClient>(
            new TRecordingClient("127.0.0.1", 1883, false, "", "", cleanSession, std::move(diagnostic)));
    }
    // Terminate and WaitFor must run in this destructor: once its body ends, FSent and FSentLock
    // are destroyed, and a SendBytes call from another thread would touch dead members.
    ~TRecordingClient() override {
        Terminate();
        WaitFor();
    }

    std::vector<TBytes> Sent() const {
        std::lock_guard lock(FSentLock);
        return FSent;
    }
    // Empties the record as it returns it, so a later call sees only newer packets; Sent copies
    // and leaves it intact.
    std::vector<TBytes> TakeSent() {
        std::lock_guard lock(FSentLock);
        std::vector<TBytes> sent;
        sent.swap(FSent);
        return sent;
    }
    void Receive(const TBytes& bytes) { ProcessReceivedBytes(bytes.data(), bytes.size()); }
    // Builds a well-formed packet: Connack(1, 0) delivers 20 02 01 00. ConnackBytes takes the raw
    // bytes, so it can also deliver other lengths or headers.
    void Connack(uint8_t acknowledgeFlags, uint8_t code) {
        const TBytes packet{0x20, 0x02, acknowledgeFlags, code};
        ProceedConnack(packet.data(), packet.size());
    }

    void ConnackBytes(const TBytes& packet) { ProceedConnack(packet.data(), packet.size()); }

    using TMQTTClient::AcknowledgedSubscriptions;
    using TMQTTClient::NothingPending;
    using TMQTTClient::PendingIncomingCount;
    using TMQTTClient::PendingOutgoingCount;
    using TMQTTClient::SendQueuedWork;
    using TMQTTClient::SetMaxAcceptedBytes;

protected:
    using TMQTTClient::TMQTTClient;
    void SendBytes(const TMQTTBytes& bytes) override {
        std::lock_guard lock(FSentLock);
        FSent.push_back(bytes);
    }

private:
    mutable std::mutex FSentLock;
    std::vector<TBytes> FSent;
};

}  // namespace varno::test
