/*
 * Holds a simulated instrument's bytes in sparse maps, one per area letter, and serves the front
 * ends through Read and Write. A read passes the page check, then gets memory overlaid by a
 * scripted answer; a write passes the refusal count, is stored, may select the page, then runs the
 * hooks of its start address. Both log the request, refused or not. Setters and getters reach the
 * same bytes without page check, refusals, hooks or log. The lower part builds a ready memory from
 * a model table.
 */
#include "tests/sim/VarnoInstrumentMemory.h"

#include <cstdio>
#include <cstring>

#include "core/StringsUnit.h"

namespace varno::test {

// The caller must hold FLock. The area and its bytes are created on first use, and addresses wrap
// at 32 bits.
void TVarnoInstrumentMemory::SetLocked(char area, uint32_t address, std::span<const uint8_t> bytes) {
    auto& memory = FAreas[area];
    for (size_t i = 0; i < bytes.size(); ++i) memory[uint32_t(address + i)] = bytes[i];
}

// Bypasses Write, so a hook that calls it starts no further hooks and does not move the current
// page.
void TVarnoInstrumentMemory::Set(char area, uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(FLock);
    SetLocked(area, address, bytes);
}

void TVarnoInstrumentMemory::SetU16(char area, uint32_t address, uint16_t value) {
    // Low byte first: 60 is stored as 3C 00.
    Set(area, address, {uint8_t(value), uint8_t(value >> 8)});
}

void TVarnoInstrumentMemory::SetU32(char area, uint32_t address, uint32_t value) {
    Set(area, address, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

void TVarnoInstrumentMemory::SetF32(char area, uint32_t address, float value) {
    uint32_t bits;
    // Copies the bit pattern without converting the number: 1.0f becomes 0x3F800000, stored as 00
    // 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    SetU32(area, address, bits);
}

std::vector<uint8_t> TVarnoInstrumentMemory::Get(char area, uint32_t address, size_t count) const {
    std::lock_guard guard(FLock);
    // Bytes nobody has written read as 0, and looking them up with find adds no entries.
    std::vector<uint8_t> out(count, 0);
    const auto it = FAreas.find(area);
    if (it == FAreas.end()) return out;
    for (size_t i = 0; i < count; ++i) {
        const auto b = it->second.find(uint32_t(address + i));
        if (b != it->second.end()) out[i] = b->second;
    }
    return out;
}

uint32_t TVarnoInstrumentMemory::GetU32(char area, uint32_t address) const {
    const auto b = Get(area, address, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void TVarnoInstrumentMemory::OnWrite(char area, uint32_t address, TWriteHook hook) {
    std::lock_guard guard(FLock);
    // Several hooks may share one address and run in the order they were added. The key is the
    // exact start: a write at R:90 that runs over R:96 does not start the hook of R:96.
    FHooks.emplace(Key(area, address), std::move(hook));
}

void TVarnoInstrumentMemory::ScriptReads(char area, uint32_t address,
                                         std::vector<std::vector<uint8_t>> answers) {
    std::lock_guard guard(FLock);
    auto& script = FScripts[Key(area, address)];
    // Answers join the end of the queue, after those left from an earlier call.
    for (auto& answer : answers) script.push_back(std::move(answer));
}

void TVarnoInstrumentMemory::SetPageCheck(char area, char pageArea, uint32_t pageAddress) {
    std::lock_guard guard(FLock);
    FPageCheck = TPageCheck{area, pageArea, pageAddress};
    // A page chosen earlier is forgotten, so the page register must be written again through
    // Write; a setter does not select a page.
    FPage.reset();
}

void TVarnoInstrumentMemory::RefuseWrites(char area, uint32_t address, int count) {
    std::lock_guard guard(FLock);
    // Replaces any count left from before; 0 lifts the refusal.
    FRefused[Key(area, address)] = count;
}

bool TVarnoInstrumentMemory::Read(const std::string& transport, char area, uint32_t address, uint32_t count,
                                  std::vector<uint8_t>& out) {
    std::lock_guard guard(FLock);
    TMemoryAccess access{transport, false, area, address, count, {}, false};
    if (FPageCheck && FPageCheck->Area == area) {
        if (transport == "serial") {
            // The frame's address is taken within the page; upper bits of its own must agree.
            const uint32_t upper = address & 0xFFFF0000u;
            // With page 0x10000, address 0x0040 reads 0x10040 and so does 0x10040 itself, while
            // 0x20040 is refused.
            access.Refused = !FPage || (upper != 0 && upper != *FPage);
            if (FPage) access.Address = *FPage | (address & 0xFFFF);
        } else if (FPage && (address & 0xFFFF0000u) != *FPage) {
            // Other transports send the full address, so they are checked only once a page has
            // been written, and zero upper bits then count as page 0.
            access.Refused = true;
        }
    }
    if (!access.Refused) {
        // Get locks FLock again, which works because the mutex is recursive. The resolved address
        // is used here and for the script, so scripts on a paged area need the full address.
        out = Get(area, access.Address, count);
        auto script = FScripts.find(Key(area, access.Address));
        if (script != FScripts.end() && !script->second.empty()) {
            const auto answer = std::move(script->second.front());
            script->second.pop_front();
            // A short answer replaces just the first bytes and memory fills the rest; a long one
            // is cut to the requested count.
            std::copy_n(answer.begin(), std::min(answer.size(), out.size()), out.begin());
        }
        access.Bytes = out;
    }
    FLog.push_back(access);
    return !access.Refused;
}

bool TVarnoInstrumentMemory::Write(const std::string& transport, char area, uint32_t address,
                                   std::span<const uint8_t> bytes) {
    std::lock_guard guard(FLock);
    TMemoryAccess access{transport, true, area, address, uint32_t(bytes.size()), {bytes.begin(), bytes.end()},
                         false};
    if (auto refused = FRefused.find(Key(area, address)); refused != FRefused.end() && refused->second != 0) {
        // A negative count is not decremented, so it refuses until RefuseWrites is called again.
        if (refused->second > 0) --refused->second;
        access.Refused = true;
    }
    FLog.push_back(access);
    // A refused write leaves memory and page untouched and runs no hook, but it is already in the
    // log.
    if (access.Refused) return false;
    SetLocked(area, address, bytes);
    // Reads the register back from memory after the store, so a write shorter than 4 bytes
    // combines with the bytes already there. Only the upper half counts: 00 00 01 00 selects page
    // 0x10000.
    if (FPageCheck && area == FPageCheck->PageArea && address == FPageCheck->PageAddress)
        FPage = GetU32(area, address) & 0xFFFF0000u;
    const auto [first, last] = FHooks.equal_range(Key(area, address));
    // Hooks run after the store and under the lock, so they see the new bytes and other threads
    // see the write and its effects together.
    for (auto it = first; it != last; ++it) it->second(*this, bytes);
    return true;
}

std::vector<TMemoryAccess> TVarnoInstrumentMemory::Log() const {
    std::lock_guard guard(FLock);
    return FLog;
}

std::vector<std::string> TVarnoInstrumentMemory::LogLines(bool withReads) const {
    std::vector<std::string> lines;
    // Works on the copy from Log, so the lock is not held while formatting. Addresses print in hex
    // and read lengths in decimal: four bytes at R:60 give "R:3C(4)".
    for (const auto& a : Log()) {
        if (!a.Write && !withReads) continue;
        char head[48];
        std::snprintf(head, sizeof head, "%s%c:%X", a.Write ? "W " : "", a.Area, a.Address);
        std::string line = head;
        if (a.Write) {
            line += ' ';
            for (uint8_t b : a.Bytes) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", b);
                line += hex;
            }
        } else {
            line += "(" + std::to_string(a.Length) + ")";
        }
        if (a.Refused) line += " refused";
        lines.push_back(line);
    }
    return lines;
}

void TVarnoInstrumentMemory::ClearLog() {
    std::lock_guard guard(FLock);
    FLog.clear();
}

// --- Per-model maps ----------------------------------------------------------------------------

namespace {

// The DAFO-3 M handhelds: control registers in R, period in I, paged archive in F.
void SetupDAFO3M(TVarnoInstrumentMemory& m) {
    m.SetU32('R', 50, 0x10000);  // archive size
    m.SetU16('I', 0x1802, 60);   // recording period, s
    m.SetPageCheck('F', 'R', 60);
    // Clearing the archive fill also drops the overflow flag, as the instrument does.
    m.OnWrite('R', 24, [](TVarnoInstrumentMemory& memory, std::span<const uint8_t> written) {
        // Only a full four-byte zero counts; a partial or non-zero write leaves the flag.
        if (written.size() == 4 && written[0] == 0 && written[1] == 0 && written[2] == 0 && written[3] == 0) {
            auto status = memory.Get('R', 29, 1);
            memory.SetU8('R', 29, uint8_t(status[0] & ~1u));
        }
    });
}

}  // namespace

const std::vector<TVarnoModelMap>& VarnoModelMaps() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Product IDs repeat between models, so rows are found by name.
    static const std::vector<TVarnoModelMap> maps = {
        {"ДАФО-3 М К", 0x1025, SetupDAFO3M}, {"ДАФО-3 М 1", 0x1025, SetupDAFO3M},
        {"ДАФО-3 М 2", 0x1125, SetupDAFO3M}, {"ДАФО-3 М 5-Д", 0x1125, SetupDAFO3M},
        {"ДАФО-3 М 3", 0x111B, SetupDAFO3M}, {"ДАФО-3 М 3-Д", 0x111B, SetupDAFO3M},
        {"ДАФО-3 М 7", 0x1026, SetupDAFO3M}, {"ДАФО-3 М 7-Д", 0x1126, SetupDAFO3M},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeVarnoModelMemory(std::string_view model, std::string_view identification) {
    return MakeModelMemoryFrom(VarnoModelMaps(), model, identification);
}

TVarnoInstrumentMemoryPtr MakeModelMemoryFrom(const std::vector<TVarnoModelMap>& maps, std::string_view model,
                                              std::string_view identification) {
    for (const auto& map : maps) {
        if (map.Name != model) continue;
        auto memory = std::make_shared<TVarnoInstrumentMemory>();
        // Must be set before Setup runs, because a setup routine may read it, as SetupMetalCase
        // does to choose its page register.
        memory->Identification = Utf8ToCp1251(identification);
        memory->ProductID = map.ProductID;
        // A row may have no setup; its memory then starts out reading as zeros.
        if (map.Setup) map.Setup(*memory);
        return memory;
    }
    return nullptr;
}

}  // namespace varno::test
