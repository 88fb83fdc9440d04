/*
 * Collects the connection settings that the program's devices already use, with one answer per
 * kind of terminal. A call walks GDevices afresh, picks terminals by dynamic_cast and returns
 * either a flat list, built by ListOf, or values grouped by port, host or data source, built by
 * AddKeyed. Nothing is cached, so an answer shows the devices at the moment of the call. No device
 * is left out, so a frame's own terminal turns up as well once its device is in the list.
 */
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"

#include <algorithm>

#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

// Keys are compared as plain text, so a frame has to build its own with this function to find its
// entry.
std::string HostPortRestrictionKey(const std::string& host, uint16_t port) {
    return Format("%s:%d", host, int(port));
}

// Address and login together form the key: one broker used under two user names gives two groups.
std::string KivMQTTRestrictionKey(const std::string& host, uint16_t port, const std::string& user,
                                  const std::string& password) {
    return HostPortRestrictionKey(host, port) + ":" + user + ":" + password;
}

namespace {

// Calls Visit with each device's terminal of class T (or derived), in device-list order.
template <typename T, typename F>
void ForEachTerminal(F&& visit) {
    // Without a device list the answers are simply empty. A device that has no terminal fails the
    // cast below and is skipped.
    if (!GDevices) return;
    for (const auto& device : *GDevices)
        if (const auto* terminal = dynamic_cast<const T*>(device->CommunicationTerminal.get()))
            visit(*terminal);
}

// Appends Value under Key, keys kept in the order they were first met.
template <typename K, typename V>
void AddKeyed(std::vector<std::pair<K, std::vector<V>>>& pairs, const K& key, V value) {
    // A linear search instead of a map keeps the first-met order. Ports COM1, COM2, COM1 with
    // addresses 5, 7, 5 give COM1 with {5, 5} and then COM2 with {7}.
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == key; });
    // The iterator is taken from insert because growing the vector invalidates the old one.
    if (it == pairs.end()) it = pairs.insert(pairs.end(), {key, {}});
    it->second.push_back(std::move(value));
}

// One entry per matching terminal, duplicates included, so the list is as long as the number of
// terminals of that class.
template <typename T, typename F>
std::vector<std::string> ListOf(F&& value) {
    std::vector<std::string> list;
    ForEachTerminal<T>([&](const T& terminal) { list.push_back(value(terminal)); });
    return list;
}

}  // namespace

TStringIntegersPairs TCommunicationTerminalRestrictions::TCommunicationTerminalVarnoCOM_RestrictedAddresses()
    const {
    TStringIntegersPairs pairs;
    ForEachTerminal<TCommunicationTerminalVarnoCOM>(
        [&](const auto& t) { AddKeyed(pairs, t.Port, int32_t(t.Address)); });
    return pairs;
}

std::vector<std::string>
TCommunicationTerminalRestrictions::TCommunicationTerminalVarnoUSB_RestrictedTechNumbers() const {
    return ListOf<TCommunicationTerminalVarnoUSB>([](const auto& t) { return t.TechNumber; });
}

std::vector<std::string> TCommunicationTerminalRestrictions::TCommunicationTerminalVarnoUDP_RestrictedHosts()
    const {
    return ListOf<TCommunicationTerminalVarnoUDP>(
        [](const auto& t) { return HostPortRestrictionKey(t.Host, t.Port); });
}

std::vector<std::string> TCommunicationTerminalRestrictions::TCommunicationTerminalVarnoWiFi_RestrictedHosts()
    const {
    return ListOf<TCommunicationTerminalVarnoWiFi>(
        [](const auto& t) { return HostPortRestrictionKey(t.Host, t.Port); });
}

std::vector<std::string>
TCommunicationTerminalRestrictions::TCommunicationTerminalVarnoBLE_RestrictedTechNumbers() const {
    return {};
}

TStringIntegersPairs
TCommunicationTerminalRestrictions::TCommunicationTerminalModbusCOM_RestrictedIdentifiers() const {
    TStringIntegersPairs pairs;
    ForEachTerminal<TCommunicationTerminalModbusCOM>([&](const auto& t) {
        // The cast to the common COM class would also accept other classes derived from it; only
        // these two count. They share one group per port, so an RTU and an ASCII terminal on the
        // same port restrict each other's identifiers.
        if (dynamic_cast<const TCommunicationTerminalModbusRTU*>(&t) ||
            dynamic_cast<const TCommunicationTerminalModbusASCII*>(&t))
            AddKeyed(pairs, t.Port, int32_t(t.SlaveID));
    });
    return pairs;
}

TStringIntegersPairs
TCommunicationTerminalRestrictions::TCommunicationTerminalModbusTCP_RestrictedIdentifiers() const {
    TStringIntegersPairs pairs;
    ForEachTerminal<TCommunicationTerminalModbusTCP>(
        [&](const auto& t) { AddKeyed(pairs, HostPortRestrictionKey(t.Host, t.Port), int32_t(t.UnitID)); });
    return pairs;
}

// The same client address under two data sources lands in two groups.
TGUIDIntegersPairs TCommunicationTerminalRestrictions::TCommunicationTerminalKivInternal_RestrictedAddresses()
    const {
    TGUIDIntegersPairs pairs;
    ForEachTerminal<TCommunicationTerminalKivInternal>(
        [&](const auto& t) { AddKeyed(pairs, t.DataSource, t.ClientAddress); });
    return pairs;
}

TStringStringsPairs
TCommunicationTerminalRestrictions::TCommunicationTerminalKivEthernet_RestrictedTechNumbers() const {
    TStringStringsPairs pairs;
    ForEachTerminal<TCommunicationTerminalKivEthernet>(
        [&](const auto& t) { AddKeyed(pairs, HostPortRestrictionKey(t.Host, t.Port), t.TechNumber); });
    return pairs;
}

TStringStringsPairs TCommunicationTerminalRestrictions::TCommunicationTerminalKivMQTT_RestrictedTechNumbers()
    const {
    TStringStringsPairs pairs;
    ForEachTerminal<TCommunicationTerminalKivMQTT>([&](const auto& t) {
        AddKeyed(pairs, KivMQTTRestrictionKey(t.Host, t.Port, t.Username, t.Password), t.TechNumber);
    });
    return pairs;
}

// The cast takes every passive JSON terminal, whatever the method's name says about Wi-Fi.
std::vector<std::string>
TCommunicationTerminalRestrictions::TCommunicationTerminalVarnoPassiveJSONWiFi_RestrictedTechNumbers() const {
    return ListOf<TCommunicationTerminalVarnoPassiveJSON>([](const auto& t) { return t.TechNumber; });
}

}  // namespace varno
