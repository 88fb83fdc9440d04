#include "core/GUIDUnit.h"

#include <uuid/uuid.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "core/ExceptionsUnit.h"

namespace varno {

namespace {

// Node and clock sequence of this process's time-based GUIDs: random, with the multicast bit
// set as a node that is no network card's must have.
struct TGUIDSeed {
    uint8_t Node[6];
    uint16_t ClockSequence;
    TGUIDSeed() {
        uuid_t random;
        uuid_generate_random(random);
        std::memcpy(Node, random, sizeof Node);
        Node[0] |= 0x01;
        ClockSequence = uint16_t((random[6] << 8 | random[7]) & 0x3FFF);
    }
};

}  // namespace

// A version-1 GUID made here rather than by libuuid, which asks the uuidd daemon over a socket
// on every call: loading thousands of devices creates a GUID for every object it builds.
TGUID TGUID::Create() {
    static const TGUIDSeed seed;
    static std::atomic<uint64_t> last{0};
    // 100 ns intervals since 15 October 1582; never twice the same, never backwards.
    constexpr uint64_t CGregorianOffset = 0x01B21DD213814000ull;
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()) / 100 + CGregorianOffset;
    uint64_t previous = last.load(std::memory_order_relaxed);
    uint64_t stamp;
    do {
        stamp = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp, std::memory_order_relaxed));
    TGUID g;
    g.D1 = uint32_t(stamp);
    g.D2 = uint16_t(stamp >> 32);
    g.D3 = uint16_t(((stamp >> 48) & 0x0FFF) | 0x1000);
    g.D4[0] = uint8_t(0x80 | seed.ClockSequence >> 8);
    g.D4[1] = uint8_t(seed.ClockSequence);
    std::memcpy(g.D4 + 2, seed.Node, sizeof seed.Node);
    return g;
}

TGUID TGUID::CreateWithFirstGroup(uint32_t firstGroup) {
    uuid_t random;
    uuid_generate_random(random);
    TGUID g;
    g.D1 = firstGroup;
    g.D2 = uint16_t(random[4] << 8 | random[5]);
    g.D3 = uint16_t(random[6] << 8 | random[7]);
    std::memcpy(g.D4, random + 8, sizeof g.D4);
    return g;
}

bool TGUID::IsEmpty() const { return *this == TGUID{}; }

std::string TGUID::ToString() const {
    // Written by hand: column names are built from GUIDs for every stored value, and a
    // formatted print per call was the largest cost of storing a downloaded archive.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text(38, '-');
    size_t at = 0;
    auto put = [&](uint64_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = hex[(value >> shift) & 15];
    };
    text[at++] = '{';
    put(D1, 8);
    ++at;
    put(D2, 4);
    ++at;
    put(D3, 4);
    ++at;
    put(D4[0], 2);
    put(D4[1], 2);
    ++at;
    for (int i = 2; i < 8; ++i) put(D4[i], 2);
    text[at] = '}';
    return text;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ReadHex(std::string_view s, size_t pos, size_t digits, uint64_t& out) {
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(s[pos + i]);
        if (d < 0) return false;
        out = (out << 4) | uint64_t(d);
    }
    return true;
}
}  // namespace

bool TryStringToGUID(std::string_view s, TGUID& guid) {
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
        s[24] != '-')
        return false;
    uint64_t d1, d2, d3, d4a, d4b;
    if (!ReadHex(s, 1, 8, d1) || !ReadHex(s, 10, 4, d2) || !ReadHex(s, 15, 4, d3) || !ReadHex(s, 20, 4, d4a) ||
        !ReadHex(s, 25, 12, d4b))
        return false;
    TGUID g;
    g.D1 = uint32_t(d1);
    g.D2 = uint16_t(d2);
    g.D3 = uint16_t(d3);
    g.D4[0] = uint8_t(d4a >> 8);
    g.D4[1] = uint8_t(d4a);
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = uint8_t(d4b >> (8 * (5 - i)));
    guid = g;
    return true;
}

TGUID StringToGUID(std::string_view text) {
    TGUID g;
    if (!TryStringToGUID(text, g)) throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
    return g;
}

}  // namespace varno
