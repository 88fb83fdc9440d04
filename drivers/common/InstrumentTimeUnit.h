// Instrument clocks: the instruments keep local wall time without a zone, as seconds since
// 1970-01-01 00:00, seconds since 2000-01-01 00:00, or six bytes (second, minute, hour, day,
// month, year - 2000). These turn such a time into UTC Unix ms by the computer's zone rules of
// that moment, and the computer's local clock back into the instrument's form.
//
// One rule for the hours a daylight-saving change makes odd: a local time that occurs twice
// (the autumn hour) is the earlier instant; a local time that does not occur (the spring gap)
// is moved forward by the size of the gap.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/DateTimeUnit.h"

namespace varno {

// Seconds from 1970-01-01 00:00 to 2000-01-01 00:00.
inline constexpr int64_t CInstrumentEpoch2000 = 946684800;

// Local wall time given as seconds since 1970 (no zone) to UTC Unix ms.
int64_t LocalSecondsToUnixMs(int64_t localSeconds);
// The two 32-bit clock forms to UTC Unix ms.
int64_t InstrumentTime1970ToUnixMs(uint32_t seconds);
int64_t InstrumentTime2000ToUnixMs(uint32_t seconds);

// True when the parts name a real date and time (month 1..12, day within the month, hour < 24,
// minute and second < 60).
bool IsValidDateTimeParts(const TDateTimeParts& parts);
// The six clock bytes (second, minute, hour, day, month, year - 2000) as parts; no check.
TDateTimeParts InstrumentTimeBytesToParts(std::span<const uint8_t, 6> bytes);
// The six clock bytes to UTC Unix ms; false (UnixMs untouched) when they are no valid date.
bool InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6> bytes, int64_t& unixMs);

// The computer's current local date and time (installed clock) in the instrument's forms.
uint32_t LocalTimeNow1970();
uint32_t LocalTimeNow2000();
std::array<uint8_t, 6> LocalTimeNowBytes();

// Local wall time of UTC Unix ms as seconds since 1970 without zone (the inverse of
// LocalSecondsToUnixMs outside the autumn hour).
int64_t UnixMsToLocalSeconds(int64_t unixMs);

}  // namespace varno
