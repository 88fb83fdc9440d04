// Simulated memories of the wireless family: the BUV-4-L radio modem (status word, clock,
// counts, on-air table and packet buffer of 16- or 32-byte records; an acknowledgement at R:14
// empties the buffer count), the DAFO-3 M 4, M 4-1 and ZEB-2 on USB, with encoders of the
// modem's records.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

const std::vector<TVarnoModelMap>& WirelessModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
// A modem's clock starts at the computer's local time in the epoch of its firmware.
TVarnoInstrumentMemoryPtr MakeWirelessMemory(std::string_view model, std::string_view identification);

// The fields of one modem record; which are written depends on the layout.
struct TBUV4LRecordFields {
    uint32_t Time = 0;  // local seconds from the firmware's epoch
    uint8_t Address = 0;
    uint8_t Battery = 0;
    int16_t Temperature10 = 0;
    int16_t Humidity = 0;
    uint16_t Pressure = 0;
    uint16_t Errors = 0;   // firmware 1, 2: byte 13 (with the kind in bits 4-5)
    uint16_t Configs = 0;  // firmware 3
    uint8_t Kind = 0;      // firmware 3: byte 31
    int16_t Signal = 0;    // firmware 1, 2: byte 15 (the level code); firmware 3: dBm
    uint16_t KillTimer = 0;
    std::array<uint16_t, 6> Gases{};
};
std::vector<uint8_t> EncodeBUV4LRecordV1V2(const TBUV4LRecordFields& fields);
std::vector<uint8_t> EncodeBUV4LRecordV3(const TBUV4LRecordFields& fields);

// The records into the packet buffer (count at R:12) or the on-air table (count at R:8) of a
// modem of firmware Major.
void LoadBUV4LBuffer(TVarnoInstrumentMemory& memory, int major, const std::vector<std::vector<uint8_t>>& records);
void LoadBUV4LOnAir(TVarnoInstrumentMemory& memory, int major, const std::vector<std::vector<uint8_t>>& records);
// The modem clock at local seconds since 1970, in the firmware's epoch.
void SetBUV4LClock(TVarnoInstrumentMemory& memory, int major, int64_t localSeconds1970);

}  // namespace varno::test
