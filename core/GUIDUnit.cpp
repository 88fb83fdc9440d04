#include "core/GUIDUnit.h"

#include <uuid/uuid.h>

#include "core/ExceptionsUnit.h"

namespace varno {

TGUID TGUID::Create() {
    uuid_t u;
    // uuidd is usually absent, so the result is -1; the GUID is still time based and unique
    // within this process, which is what new objects need.
    uuid_generate_time_safe(u);
    TGUID g;
    g.D1 = (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
    g.D2 = uint16_t((u[4] << 8) | u[5]);
    g.D3 = uint16_t((u[6] << 8) | u[7]);
    for (int i = 0; i < 8; ++i) g.D4[i] = u[8 + i];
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
