#include "drivers/common/InstrumentTimeUnit.h"

#include <ctime>

namespace varno {

namespace {

// The zone's offset east of UTC, in seconds, at the instant T; 0 when T is out of range.
int64_t OffsetAt(int64_t t) {
    const time_t value = static_cast<time_t>(t);
    std::tm tm{};
    if (!localtime_r(&value, &tm)) return 0;
    return tm.tm_gmtoff;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

int64_t LocalSecondsToUnixMs(int64_t local) {
    // The offsets a day before and after bracket any change near this local time; an instant
    // that the offset in force there maps back to this local time is a solution.
    const int64_t before = OffsetAt(local - 86400);
    const int64_t after = OffsetAt(local + 86400);
    bool found = false;
    int64_t best = 0;
    for (const int64_t offset : {before, after, OffsetAt(local)}) {
        const int64_t t = local - offset;
        if (OffsetAt(t) != offset) continue;
        if (!found || t < best) best = t;
        found = true;
    }
    // No instant shows this local time: it lies in a spring gap, and the offset before the
    // change carries it forward past the gap.
    if (!found) best = local - before;
    return best * 1000;
}

int64_t InstrumentTime1970ToUnixMs(uint32_t seconds) {
    return LocalSecondsToUnixMs(int64_t(seconds));
}

int64_t InstrumentTime2000ToUnixMs(uint32_t seconds) {
    return LocalSecondsToUnixMs(int64_t(seconds) + CInstrumentEpoch2000);
}

bool IsValidDateTimeParts(const TDateTimeParts& p) {
    return p.Month >= 1 && p.Month <= 12 && p.Day >= 1 && p.Day <= DaysInMonth(p.Year, p.Month) &&
           p.Hour >= 0 && p.Hour < 24 && p.Minute >= 0 && p.Minute < 60 && p.Second >= 0 && p.Second < 60 &&
           p.Millisecond >= 0 && p.Millisecond < 1000;
}

TDateTimeParts InstrumentTimeBytesToParts(std::span<const uint8_t, 6> b) {
    TDateTimeParts parts;
    parts.Second = b[0];
    parts.Minute = b[1];
    parts.Hour = b[2];
    parts.Day = b[3];
    parts.Month = b[4];
    parts.Year = 2000 + b[5];
    parts.Millisecond = 0;
    return parts;
}

bool InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6> bytes, int64_t& unixMs) {
    const TDateTimeParts p = InstrumentTimeBytesToParts(bytes);
    if (!IsValidDateTimeParts(p)) return false;
    TDateTimeParts utc = p;
    // The parts read as UTC give the local seconds since 1970 without zone.
    const int64_t local = UTCToUnixMs(utc) / 1000;
    unixMs = LocalSecondsToUnixMs(local);
    return true;
}

int64_t UnixMsToLocalSeconds(int64_t unixMs) {
    const int64_t t = FloorDiv(unixMs, 1000);
    return t + OffsetAt(t);
}

uint32_t LocalTimeNow1970() {
    return static_cast<uint32_t>(UnixMsToLocalSeconds(NowUnixMs()));
}

uint32_t LocalTimeNow2000() {
    return static_cast<uint32_t>(UnixMsToLocalSeconds(NowUnixMs()) - CInstrumentEpoch2000);
}

std::array<uint8_t, 6> LocalTimeNowBytes() {
    const TDateTimeParts now = UnixMsToLocal(NowUnixMs());
    return {uint8_t(now.Second), uint8_t(now.Minute), uint8_t(now.Hour),
            uint8_t(now.Day),    uint8_t(now.Month),  uint8_t((now.Year - 2000) & 0xFF)};
}

}  // namespace varno
