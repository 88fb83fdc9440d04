// What the terminal settings frames ask of the program before a device's terminal is set up: the
// ports, addresses, hosts, identifiers and technical numbers that devices already use, so that
// two devices are not pointed at one instrument. Every answer covers all devices of the program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/GUIDUnit.h"

namespace varno {

inline constexpr const char* CICommunicationTerminalSettingsFrameHelperGUID =
    "{DB1F8ABA-B551-4414-BD93-22455A0A4EE6}";

// One pair per distinct key, in the order keys were first met; the values of every device with
// that key, in device-list order, not made unique.
using TStringIntegersPairs = std::vector<std::pair<std::string, std::vector<int32_t>>>;
using TGUIDIntegersPairs = std::vector<std::pair<TGUID, std::vector<int32_t>>>;
using TStringStringsPairs = std::vector<std::pair<std::string, std::vector<std::string>>>;

class ICommunicationTerminalSettingsFrameHelper {
public:
    virtual ~ICommunicationTerminalSettingsFrameHelper() = default;
    // Port -> instrument addresses.
    virtual TStringIntegersPairs TCommunicationTerminalVarnoCOM_RestrictedAddresses() const = 0;
    virtual std::vector<std::string> TCommunicationTerminalVarnoUSB_RestrictedTechNumbers() const = 0;
    // "host:port" of each device.
    virtual std::vector<std::string> TCommunicationTerminalVarnoUDP_RestrictedHosts() const = 0;
    virtual std::vector<std::string> TCommunicationTerminalVarnoWiFi_RestrictedHosts() const = 0;
    // Always empty.
    virtual std::vector<std::string> TCommunicationTerminalVarnoBLE_RestrictedTechNumbers() const = 0;
    // Port -> slave identifiers of the RTU and ASCII terminals together.
    virtual TStringIntegersPairs TCommunicationTerminalModbusCOM_RestrictedIdentifiers() const = 0;
    // "host:port" -> unit identifiers.
    virtual TStringIntegersPairs TCommunicationTerminalModbusTCP_RestrictedIdentifiers() const = 0;
    // Data-source device -> client addresses.
    virtual TGUIDIntegersPairs TCommunicationTerminalKivInternal_RestrictedAddresses() const = 0;
    // "host:port" -> technical numbers.
    virtual TStringStringsPairs TCommunicationTerminalKivEthernet_RestrictedTechNumbers() const = 0;
    // KivMQTTRestrictionKey -> technical numbers. The key holds the broker password: compare it,
    // never show or log it.
    virtual TStringStringsPairs TCommunicationTerminalKivMQTT_RestrictedTechNumbers() const = 0;
    virtual std::vector<std::string> TCommunicationTerminalVarnoPassiveJSONWiFi_RestrictedTechNumbers()
        const = 0;
};

// The keys as the answers build them, for the frames that look their own terminal up.
std::string HostPortRestrictionKey(const std::string& host, uint16_t port);
std::string KivMQTTRestrictionKey(const std::string& host, uint16_t port, const std::string& user,
                                  const std::string& password);

// The answers over the program's devices (GDevices), without a window.
class TCommunicationTerminalRestrictions : public ICommunicationTerminalSettingsFrameHelper {
public:
    TStringIntegersPairs TCommunicationTerminalVarnoCOM_RestrictedAddresses() const override;
    std::vector<std::string> TCommunicationTerminalVarnoUSB_RestrictedTechNumbers() const override;
    std::vector<std::string> TCommunicationTerminalVarnoUDP_RestrictedHosts() const override;
    std::vector<std::string> TCommunicationTerminalVarnoWiFi_RestrictedHosts() const override;
    std::vector<std::string> TCommunicationTerminalVarnoBLE_RestrictedTechNumbers() const override;
    TStringIntegersPairs TCommunicationTerminalModbusCOM_RestrictedIdentifiers() const override;
    TStringIntegersPairs TCommunicationTerminalModbusTCP_RestrictedIdentifiers() const override;
    TGUIDIntegersPairs TCommunicationTerminalKivInternal_RestrictedAddresses() const override;
    TStringStringsPairs TCommunicationTerminalKivEthernet_RestrictedTechNumbers() const override;
    TStringStringsPairs TCommunicationTerminalKivMQTT_RestrictedTechNumbers() const override;
    std::vector<std::string> TCommunicationTerminalVarnoPassiveJSONWiFi_RestrictedTechNumbers()
        const override;
};

}  // namespace varno
