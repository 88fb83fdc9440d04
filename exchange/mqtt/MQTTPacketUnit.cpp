/*
 * Turns MQTT control packets into bytes and reads back the fixed header, words and strings of
 * incoming ones. The builders assemble a body from the Append functions, and Frame puts the type
 * byte and Remaining Length in front; publish, acknowledgement and the two bodiless packets are
 * laid out directly. For reading, the header comes first, then ReadWord and ReadMQTTString walk
 * the body through a shared position that they advance. Nothing here does I/O or keeps state, and
 * data that breaks the framing raises EMQTTProtocolViolation.
 */
#include "exchange/mqtt/MQTTPacketUnit.h"

#include <algorithm>

namespace varno {

// Copies the bytes unchanged, so the text must already be UTF-8.
TMQTTBytes TMQTTPublication::EncodeUTF8String(std::string_view text) {
    return TMQTTBytes(text.begin(), text.end());
}

std::string TMQTTPublication::PayloadAsString() const {
    return std::string(Payload.begin(), Payload.end());
}

void RaiseMalformedPacket() {
    throw EMQTTProtocolViolation("Malformed Packet: a field runs past the Remaining Length");
}

// Writes seven bits per byte, lowest group first, with the top bit set while more follow. For 200
// the low group is 72, sent as 0xC8, and the rest is 0x01. The do loop makes zero come out as one
// 0x00 byte.
TMQTTBytes EncodeRemainingLength(uint32_t value) {
    if (value > kMQTTMaxEncodableRemainingLength) throw EMQTTProtocolViolation("Remaining Size Length > 4");
    TMQTTBytes out;
    do {
        uint8_t digit = value & 0x7F;
        value >>= 7;
        if (value > 0) digit |= 0x80;
        out.push_back(digit);
    } while (value > 0);
    return out;
}

// False means the header is still incomplete: header is left untouched and the caller may retry
// with more bytes. Only the header has to be there, not the body. The bytes 0x30 0xC8 0x01 give
// type 3, flags 0, a remaining length of 72 + 128 = 200 and a header size of 3.
bool TryReadFixedHeader(const uint8_t* data, size_t size, TMQTTFixedHeader& header) {
    if (size < 2) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (1 + i >= size) return false;
        const uint8_t digit = data[1 + i];
        value |= uint32_t(digit & 0x7F) << (7 * i);
        if ((digit & 0x80) == 0) {
            header.PacketType = data[0] >> 4;
            header.Flags = data[0] & 0x0F;
            header.RemainingLength = value;
            header.HeaderSize = uint32_t(2 + i);
            return true;
        }
    }
    // Reached when the fourth length byte still announces another; more data could not cure that,
    // so it raises instead of returning false.
    throw EMQTTProtocolViolation("Remainig Size Length > 4");
}

// For a buffer that should hold a whole packet: here a header or body cut short is an error, not a
// reason to wait.
TMQTTFixedHeader ReadFixedHeader(const uint8_t* data, size_t size) {
    TMQTTFixedHeader header;
    if (!TryReadFixedHeader(data, size, header) || header.PacketSize() > size) RaiseMalformedPacket();
    return header;
}

void AppendWord(TMQTTBytes& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value & 0xFF));
}

TMQTTBytes WordToBytes(uint16_t value) {
    TMQTTBytes out;
    AppendWord(out, value);
    return out;
}

// Writes a two-byte length, high byte first, then the text: "a/b" becomes 00 03 61 2F 62, and an
// empty text 00 00. The length counts bytes, not characters.
void AppendMQTTString(TMQTTBytes& out, std::string_view text) {
    // A longer text cannot be framed; cutting it would send something else than was asked.
    if (text.size() > 0xFFFF) throw EMQTTProtocolViolation("MQTT String Length > 65535");
    AppendWord(out, uint16_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

TMQTTBytes EncodeMQTTString(std::string_view text) {
    TMQTTBytes out;
    AppendMQTTString(out, text);
    return out;
}

uint16_t ReadWord(const uint8_t* data, size_t size, size_t& pos) {
    // The position is compared first because size - pos is unsigned and would wrap to a huge
    // number. On failure pos does not move. The bytes 0x01 0x2C read as 300.
    if (pos > size || size - pos < 2) RaiseMalformedPacket();
    const uint16_t value = uint16_t((data[pos] << 8) | data[pos + 1]);
    pos += 2;
    return value;
}

std::string ReadMQTTString(const uint8_t* data, size_t size, size_t& pos) {
    const uint16_t length = ReadWord(data, size, pos);
    // ReadWord has left pos within size, so this subtraction cannot wrap. When it raises, pos is
    // already past the length word.
    if (size - pos < length) RaiseMalformedPacket();
    std::string text(reinterpret_cast<const char*>(data + pos), length);
    pos += length;
    return text;
}

namespace {

// Fixed header + body in one buffer.
TMQTTBytes Frame(uint8_t firstByte, const TMQTTBytes& body) {
    // Without the clamp, a body size beyond 32 bits would be cut to a small number that could pass
    // the length check.
    const TMQTTBytes length = EncodeRemainingLength(uint32_t(std::min<size_t>(body.size(), 0xFFFFFFFFu)));
    TMQTTBytes out;
    out.reserve(1 + length.size() + body.size());
    out.push_back(firstByte);
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

TMQTTBytes BuildConnectPacket(std::string_view clientID, std::string_view username, std::string_view password,
                              bool cleanSession, uint16_t keepAlive) {
    const bool withUser = !username.empty();
    // MQTT 3.1.1 allows a password only together with a user name, so one given alone is dropped.
    const bool withPassword = withUser && !password.empty();
    uint8_t flags = 0;
    if (withUser) flags |= 0x80;
    if (withPassword) flags |= 0x40;
    // User name, password and clean session together give 0xC2. The flags must agree with the
    // fields appended below, since the broker uses them to find its way through the body.
    if (cleanSession) flags |= 0x02;
    TMQTTBytes body;
    AppendMQTTString(body, "MQTT");
    // Protocol level 4 stands for MQTT 3.1.1.
    body.push_back(4);
    body.push_back(flags);
    AppendWord(body, keepAlive);
    AppendMQTTString(body, clientID);
    if (withUser) AppendMQTTString(body, username);
    if (withPassword) AppendMQTTString(body, password);
    return Frame(mqttCONNECT << 4, body);
}

TMQTTBytes BuildSubscribePacket(uint16_t packetIdentifier,
                                const std::vector<TMQTTSubscription>& subscriptions) {
    TMQTTBytes body;
    AppendWord(body, packetIdentifier);
    for (const auto& s : subscriptions) {
        AppendMQTTString(body, s.TopicFilter);
        body.push_back(s.QoS);
    }
    // The standard fixes the low four bits at 0010 for this packet; a broker must drop the
    // connection on other values.
    return Frame((mqttSUBSCRIBE << 4) | 0x02, body);
}

TMQTTBytes BuildUnsubscribePacket(uint16_t packetIdentifier, const std::vector<TMQTTSubscription>& entries) {
    TMQTTBytes body;
    AppendWord(body, packetIdentifier);
    for (const auto& s : entries) AppendMQTTString(body, s.TopicFilter);
    return Frame((mqttUNSUBSCRIBE << 4) | 0x02, body);
}

TMQTTBytes BuildPublishPacket(const TMQTTPublication& publication, uint16_t packetIdentifier) {
    uint8_t first = mqttPUBLISH << 4;
    if (publication.Duplicate) first |= 0x08;
    first |= uint8_t((publication.QoS & 0x03) << 1);
    if (publication.Retain) first |= 0x01;
    // A QoS 0 message carries no identifier, so packetIdentifier is ignored for it.
    const bool withIdentifier = publication.QoS == 1 || publication.QoS == 2;
    // Must match what is appended below, since it becomes the Remaining Length. Topic "a/b" with 5
    // payload bytes at QoS 1 gives 2 + 3 + 2 + 5 = 12.
    const size_t bodySize =
        2 + publication.TopicName.size() + (withIdentifier ? 2 : 0) + publication.Payload.size();
    if (bodySize > kMQTTMaxEncodableRemainingLength)
        throw EMQTTProtocolViolation("Remaining Size Length > 4");
    // Built in place: payloads are the bulk of the traffic and are copied once.
    const TMQTTBytes length = EncodeRemainingLength(uint32_t(bodySize));
    TMQTTBytes out;
    out.reserve(1 + length.size() + bodySize);
    out.push_back(first);
    out.insert(out.end(), length.begin(), length.end());
    AppendMQTTString(out, publication.TopicName);
    if (withIdentifier) AppendWord(out, packetIdentifier);
    out.insert(out.end(), publication.Payload.begin(), publication.Payload.end());
    return out;
}

// Fits packets whose body is just the identifier, hence the fixed length of 2. Type 6 with flags 2
// and identifier 10 gives 62 02 00 0A.
TMQTTBytes BuildAckPacket(uint8_t packetType, uint8_t flags, uint16_t packetIdentifier) {
    return TMQTTBytes{uint8_t((packetType << 4) | (flags & 0x0F)), 0x02, uint8_t(packetIdentifier >> 8),
                      uint8_t(packetIdentifier & 0xFF)};
}

// There is no body, but the zero length byte is still required.
TMQTTBytes BuildPingreqPacket() {
    return TMQTTBytes{uint8_t(mqttPINGREQ << 4), 0x00};
}

TMQTTBytes BuildDisconnectPacket() {
    return TMQTTBytes{uint8_t(mqttDISCONNECT << 4), 0x00};
}

}  // namespace varno
