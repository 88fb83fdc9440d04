// The handhelds built in three firmware generations (DAFO-3 M 2-V / M 3-V, M 6-1): firmware 1
// and 2 keep a calendar clock of six bytes, firmware 3 the local seconds from 1970 in 32 bits,
// each model at registers of its own (area R).
#pragma once

#include <cstdint>

namespace varno {

class TVarnoDevice;

// Firmware 1 and 2, the generation with the calendar clock.
bool CalendarClockFirmware(int32_t major);

struct TGenerationClock {
    uint32_t CalendarAddress;  // firmware 1 and 2
    uint32_t SecondsAddress;   // firmware 3
};

// Sets the instrument's clock to the computer's local time in its firmware's form; false when
// the firmware cannot be told, is of no known generation or the write fails.
bool WriteGenerationClock(TVarnoDevice& device, const TGenerationClock& clock);

}  // namespace varno
