// MQTT 3.1.1 wire format: fixed header and remaining length, strings, packet identifiers and the
// packets the client writes. Bytes in, results out; what a received packet means is the client's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ExceptionsUnit.h"

namespace varno {

using TMQTTBytes = std::vector<uint8_t>;

// Protocol and validation errors of the client and its packets.
class EMQTTProtocolViolation : public Exception {
public:
    using Exception::Exception;
};

// The broker answered CONNECT with a refusal.
class EMQTTConnectionRejected : public Exception {
public:
    using Exception::Exception;
};

enum TMQTTPacketType : uint8_t {
    mqttCONNECT = 1,
    mqttCONNACK = 2,
    mqttPUBLISH = 3,
    mqttPUBACK = 4,
    mqttPUBREC = 5,
    mqttPUBREL = 6,
    mqttPUBCOMP = 7,
    mqttSUBSCRIBE = 8,
    mqttSUBACK = 9,
    mqttUNSUBSCRIBE = 10,
    mqttUNSUBACK = 11,
    mqttPINGREQ = 12,
    mqttPINGRESP = 13,
    mqttDISCONNECT = 14,
};

// The largest value four length bytes can hold.
inline constexpr uint32_t kMQTTMaxEncodableRemainingLength = 268435455;
// The largest packet the client takes in; a peer that announces more is cut off before anything
// of that size is buffered.
inline constexpr uint32_t kMQTTMaxInboundRemainingLength = 16 * 1024 * 1024;

struct TMQTTSubscription {
    std::string TopicFilter;
    // Requested QoS, afterwards the granted one; 255 in an unsubscription.
    uint8_t QoS = 0;
    bool operator==(const TMQTTSubscription&) const = default;
};

struct TMQTTPublication {
    std::string TopicName;
    TMQTTBytes Payload;
    uint8_t QoS = 0;
    bool Retain = false;
    bool Duplicate = false;

    // The UTF-8 bytes of a text (texts are held as UTF-8 already).
    static TMQTTBytes EncodeUTF8String(std::string_view text);
    // The payload as UTF-8 text.
    std::string PayloadAsString() const;
    bool operator==(const TMQTTPublication&) const = default;
};

struct TMQTTFixedHeader {
    uint8_t PacketType = 0;
    uint8_t Flags = 0;
    uint32_t RemainingLength = 0;
    // 1 + number of length bytes.
    uint32_t HeaderSize = 0;
    size_t PacketSize() const { return size_t(HeaderSize) + RemainingLength; }
};

// Raises "Remaining Size Length > 4" for values that need a fifth byte.
TMQTTBytes EncodeRemainingLength(uint32_t value);
// False when the header is not complete yet in Size bytes. Raises "Remainig Size Length > 4"
// when the fourth length byte still has its continuation bit set.
bool TryReadFixedHeader(const uint8_t* data, size_t size, TMQTTFixedHeader& header);
// As TryReadFixedHeader, but an incomplete header is a malformed packet.
TMQTTFixedHeader ReadFixedHeader(const uint8_t* data, size_t size);

// 16-bit big-endian byte count and the text's bytes.
TMQTTBytes EncodeMQTTString(std::string_view text);
void AppendMQTTString(TMQTTBytes& out, std::string_view text);
TMQTTBytes WordToBytes(uint16_t value);
void AppendWord(TMQTTBytes& out, uint16_t value);
// Reads at Pos inside Data[0..Size) and advances Pos; a field that runs past Size is a
// malformed packet.
std::string ReadMQTTString(const uint8_t* data, size_t size, size_t& pos);
uint16_t ReadWord(const uint8_t* data, size_t size, size_t& pos);
// Raised for a field that runs past the end of its packet.
[[noreturn]] void RaiseMalformedPacket();

TMQTTBytes BuildConnectPacket(std::string_view clientID, std::string_view username, std::string_view password,
                              bool cleanSession, uint16_t keepAlive);
TMQTTBytes BuildSubscribePacket(uint16_t packetIdentifier,
                                const std::vector<TMQTTSubscription>& subscriptions);
TMQTTBytes BuildUnsubscribePacket(uint16_t packetIdentifier, const std::vector<TMQTTSubscription>& entries);
// The identifier is written only for QoS 1 and 2.
TMQTTBytes BuildPublishPacket(const TMQTTPublication& publication, uint16_t packetIdentifier);
// PUBACK, PUBREC, PUBREL, PUBCOMP.
TMQTTBytes BuildAckPacket(uint8_t packetType, uint8_t flags, uint16_t packetIdentifier);
TMQTTBytes BuildPingreqPacket();
TMQTTBytes BuildDisconnectPacket();

}  // namespace varno
