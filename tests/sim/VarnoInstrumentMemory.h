// The memory of one simulated instrument of the family, shared by the serial, USB and UDP
// front ends: the identification text, the areas R, I, F and P, write hooks, scripted reads,
// an optional page check, refused writes, and one log of every read and write.
//
// Per-model maps live in a table (VarnoModelMaps): adding a model is one entry with its
// identification, USB product ID and a setup routine for its registers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varno::test {

struct TMemoryAccess {
    std::string Transport;  // "serial", "usb", "udp"
    bool Write = false;
    char Area = 0;
    uint32_t Address = 0;  // the full address, after the page for serial frames
    uint32_t Length = 0;
    std::vector<uint8_t> Bytes;  // written, or answered
    bool Refused = false;
};

class TVarnoInstrumentMemory {
public:
    using TWriteHook = std::function<void(TVarnoInstrumentMemory&, std::span<const uint8_t> written)>;

    // Windows-1251 bytes, as the instrument sends them.
    std::string Identification;
    uint16_t ProductID = 0;

    void Set(char area, uint32_t address, const std::vector<uint8_t>& bytes);
    void SetU8(char area, uint32_t address, uint8_t value) { Set(area, address, {value}); }
    void SetU16(char area, uint32_t address, uint16_t value);
    void SetU32(char area, uint32_t address, uint32_t value);
    void SetF32(char area, uint32_t address, float value);
    std::vector<uint8_t> Get(char area, uint32_t address, size_t count) const;
    uint32_t GetU32(char area, uint32_t address) const;

    // Runs Hook after every accepted write that starts at Area:Address ("write R:24 := 0 clears
    // R:28 bit 8"). The hook may change memory through the memory's own setters.
    void OnWrite(char area, uint32_t address, TWriteHook hook);
    // The next reads starting at Area:Address answer these values in turn (each as the whole
    // read's first bytes), then memory again ("R:10 reads 0, 0, 2").
    void ScriptReads(char area, uint32_t address, std::vector<std::vector<uint8_t>> answers);
    // Serial frames carry 16-bit addresses: Area reads take the page written last to the 4-byte
    // register PageArea:PageAddress; a read before any page was written, or one whose own upper
    // bits name another page, is refused.
    void SetPageCheck(char area, char pageArea, uint32_t pageAddress);
    // The next Count writes to Area:Address are refused (-1: all).
    void RefuseWrites(char area, uint32_t address, int count = 1);

    // Front-end entry points. Read fills Out with Count bytes; false refuses the request.
    bool Read(const std::string& transport, char area, uint32_t address, uint32_t count,
              std::vector<uint8_t>& out);
    bool Write(const std::string& transport, char area, uint32_t address, std::span<const uint8_t> bytes);

    std::vector<TMemoryAccess> Log() const;
    // The log as "R:1C(4)" / "W R:3C 00000000" lines, for compact expectations.
    std::vector<std::string> LogLines(bool withReads = true) const;
    void ClearLog();

private:
    struct TPageCheck {
        char Area;
        char PageArea;
        uint32_t PageAddress;
    };
    static uint64_t Key(char area, uint32_t address) { return uint64_t(uint8_t(area)) << 32 | address; }
    void SetLocked(char area, uint32_t address, std::span<const uint8_t> bytes);

    mutable std::recursive_mutex FLock;
    std::map<char, std::map<uint32_t, uint8_t>> FAreas;
    std::multimap<uint64_t, TWriteHook> FHooks;
    std::map<uint64_t, std::deque<std::vector<uint8_t>>> FScripts;
    std::map<uint64_t, int> FRefused;
    std::optional<TPageCheck> FPageCheck;
    std::optional<uint32_t> FPage;
    std::vector<TMemoryAccess> FLog;
};

using TVarnoInstrumentMemoryPtr = std::shared_ptr<TVarnoInstrumentMemory>;

// One model of the per-model table.
struct TVarnoModelMap {
    std::string Name;    // the model row's name, UTF-8
    uint16_t ProductID;  // USB PID
    std::function<void(TVarnoInstrumentMemory&)> Setup;
};

// Every model the simulators know, in table order.
const std::vector<TVarnoModelMap>& VarnoModelMaps();
// A fresh memory for Model (its registers, hooks and page check) answering Identification
// (UTF-8, e.g. "ДАФО-3 М 3 12345678 r1.02"); nullptr for a model not in the table.
TVarnoInstrumentMemoryPtr MakeVarnoModelMemory(std::string_view model, std::string_view identification);
// The same from another family's table.
TVarnoInstrumentMemoryPtr MakeModelMemoryFrom(const std::vector<TVarnoModelMap>& maps, std::string_view model,
                                              std::string_view identification);

}  // namespace varno::test
