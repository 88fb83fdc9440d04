// Shared pieces of the driver suites: the zone the suite runs in, a scoped zone, an instrument
// memory behind an in-process terminal of a chosen class, and a logged terminal wrapper.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno::test {

// Seconds the zone of the run (TZ=UTC or TZ=Etc/GMT-3) is east of UTC; the suite is meant to
// run under both.
inline int64_t SuiteZoneOffset() {
    const char* tz = std::getenv("TZ");
    return tz && std::string(tz) == "Etc/GMT-3" ? 3 * 3600 : 0;
}

// Switches the process's zone for a scope.
class TScopedZone {
public:
    explicit TScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) FOld = old, FHad = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TScopedZone() {
        if (FHad)
            ::setenv("TZ", FOld.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string FOld;
    bool FHad = false;
};

// A terminal of class Base whose instrument is a map in the test process; every transfer is
// logged as "R:1C(4)" or "W R:3C 00000000" (hex address), a listed write address refuses.
template <typename Base>
class TMapTerminal : public Base {
public:
    std::map<std::pair<char, uint32_t>, uint8_t> Memory;
    std::vector<std::string> Log;
    std::map<std::pair<char, uint32_t>, int> Refuse;  // refusals left per address

    void Set(char area, uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) Memory[{area, uint32_t(address + i)}] = bytes[i];
    }
    bool Read(char area, uint32_t address, uint8_t* buffer, uint16_t count) override {
        char line[32];
        std::snprintf(line, sizeof line, "%c:%X(%u)", area, address, unsigned(count));
        Log.push_back(line);
        if (Refused(area, address)) return false;
        for (uint16_t i = 0; i < count; ++i) {
            auto it = Memory.find({area, uint32_t(address + i)});
            buffer[i] = it == Memory.end() ? 0 : it->second;
        }
        return true;
    }
    bool Write(char area, uint32_t address, const uint8_t* buffer, uint16_t count) override {
        char line[32];
        std::snprintf(line, sizeof line, "W %c:%X ", area, address);
        std::string text = line;
        for (uint16_t i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, "%02X", buffer[i]);
            text += line;
        }
        Log.push_back(text);
        if (Refused(area, address)) return false;
        for (uint16_t i = 0; i < count; ++i) Memory[{area, uint32_t(address + i)}] = buffer[i];
        return true;
    }
    bool IDRead(TRawByteString& id) override {
        id = {"\xC4\xC0\xD4\xCE-3 \xCC 3 12345678 r1.02", 1251};
        return true;
    }

private:
    bool Refused(char area, uint32_t address) {
        auto it = Refuse.find({area, address});
        if (it == Refuse.end() || it->second == 0) return false;
        --it->second;
        return true;
    }
};

using TMapCOMTerminal = TMapTerminal<TCommunicationTerminalVarnoCOM>;
using TMapUSBTerminal = TMapTerminal<TCommunicationTerminalVarnoUSB>;
using TMapUDPTerminal = TMapTerminal<TCommunicationTerminalVarnoUDP>;

// A real terminal class whose transfers are also logged as the driver asked for them (before
// the transport splits them into frames).
template <typename Base>
class TLoggedTerminal : public Base {
public:
    std::vector<std::string> Log;
    bool Read(char area, uint32_t address, uint8_t* buffer, uint16_t count) override {
        char line[32];
        std::snprintf(line, sizeof line, "%c:%X(%u)", area, address, unsigned(count));
        Log.push_back(line);
        return Base::Read(area, address, buffer, count);
    }
    bool Write(char area, uint32_t address, const uint8_t* buffer, uint16_t count) override {
        char line[32];
        std::snprintf(line, sizeof line, "W %c:%X(%u)", area, address, unsigned(count));
        Log.push_back(line);
        return Base::Write(area, address, buffer, count);
    }
};

}  // namespace varno::test
