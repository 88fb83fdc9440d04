// The terminal of a device mirrored from another copy of the system through an MQTT broker: it
// subscribes to the device topic the other copy's exporter publishes to, through a client shared
// with every user of the same broker settings, and hands over the newest document.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"

namespace varno {

RESOURCESTRING(_RSCommunicationTerminalNameKivMQTT, "MQTT-брокер 3.1.1 (TCP/IP)");

class TCommunicationTerminalKivMQTT
    : public TCommunicationTerminalClassOf<TCommunicationTerminalKivMQTT, TCommunicationTerminal>,
      public ICommunicationTerminalKivMQTT {
public:
    static const TCommunicationTerminalIdentity Identity;
    static constexpr uint16_t CDefaultPort = 1883;
    // How long the first document may take after Connect (the broker's retained one).
    static constexpr std::chrono::milliseconds CFirstDocumentTimeout{3000};
    static constexpr std::chrono::milliseconds CWaitStep{100};

    TCommunicationTerminalKivMQTT() = default;
    // Gives back a client still held.
    ~TCommunicationTerminalKivMQTT() override;

    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;

    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;

    void Connect() override;
    void Disconnect() override;
    bool Retrieve(std::string& json) override;
    bool ColdStartRetrieve(std::string& json) override;

    // "VARNO/<TechNumber>/full".
    std::string DeviceTopic() const;
    // The held client; none while disconnected.
    std::shared_ptr<TMQTTClient> MQTTClient() const;
    // Unix ms of the last Connect; 0 while disconnected.
    int64_t AcquireDateTime() const;

    std::string Host;
    uint16_t Port = CDefaultPort;
    bool UseSSL = false;
    std::string Username;
    // Kept in the device file as entered (the file is readable by owner and group only).
    std::string Password;
    std::string TechNumber;
    // A PEM file of the certificate authority of a broker with a private one; empty: the
    // system's trust store only. Optional key "CAFile", as the exporter has.
    std::string CAFile;

    // Tests shorten the first-document wait; the programs keep the default.
    std::chrono::milliseconds FirstDocumentTimeout = CFirstDocumentTimeout;

private:
    std::shared_ptr<TMQTTClient> AcquireClient() const;
    // Waits, from Since, until the topic has a document or the first-document time is over;
    // then takes every document of the topic and keeps the newest.
    bool WaitAndExtract(TMQTTClient& client, std::chrono::steady_clock::time_point since, std::string& json) const;

    // Connect and Disconnect run where polling starts and stops, Retrieve in the polling thread.
    mutable std::mutex FLock;
    std::shared_ptr<TMQTTClient> FMQTTClient;
    int64_t FAcquireDateTime = 0;
    // The same moment on the monotonic clock, which the waits are measured with.
    std::chrono::steady_clock::time_point FAcquireTime{};
};

// Error messages of the shared client go to the journal; the other levels are dropped.
void KivMQTTDiagnostic(const std::string& message, TMQTTClient::TDiagnosticLevel level);

// Registers the class and its English name; safe to call more than once.
void RegisterCommunicationTerminalKivMQTTClasses();

}  // namespace varno
