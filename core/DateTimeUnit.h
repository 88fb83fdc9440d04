// Time: Unix milliseconds (UTC) as the programs store them, one replaceable clock, local
// wall-time conversions and the platform's FormatDateTime specifiers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varno {

// The one source of the current time. Tests install their own.
class IClock {
public:
    virtual ~IClock() = default;
    virtual int64_t NowUnixMs() const = 0;
};

class TSystemClock : public IClock {
public:
    int64_t NowUnixMs() const override;
};

// A clock that only moves when told to.
class TManualClock : public IClock {
public:
    explicit TManualClock(int64_t unixMs = 0) : FNow(unixMs) {}
    int64_t NowUnixMs() const override { return FNow; }
    void Set(int64_t unixMs) { FNow = unixMs; }
    void Advance(int64_t ms) { FNow += ms; }

private:
    int64_t FNow;
};

IClock& GetClock();
// Installs Clock (not owned) until the next call; nullptr restores the system clock.
void SetClock(IClock* clock);

inline int64_t NowUnixMs() { return GetClock().NowUnixMs(); }
// The current time cut to whole seconds, as the programs take their own timestamps.
inline int64_t NowUnixMsWholeSecond() {
    const int64_t t = NowUnixMs();
    return t - ((t % 1000) + 1000) % 1000;
}

// Broken-down wall time. Month 1..12, Day 1..31, DayOfWeek 1 (Monday) .. 7 (Sunday).
struct TDateTimeParts {
    int Year = 1970;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
    int DayOfWeek = 4;
    bool operator==(const TDateTimeParts&) const = default;
};

TDateTimeParts UnixMsToLocal(int64_t unixMs);
TDateTimeParts UnixMsToUTC(int64_t unixMs);
// Local wall time to Unix ms; a time that a daylight-saving change skips is moved forward.
int64_t LocalToUnixMs(const TDateTimeParts& local);
int64_t UTCToUnixMs(const TDateTimeParts& utc);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Local date and time as the platform counts it: days since 30 December 1899 with the time of
// day as the fraction. NaN stands for "no time".
using TDateTime = double;
constexpr double kMsPerDay = 86400000.0;
TDateTime NoDateTime();
bool IsNoDateTime(TDateTime value);
TDateTime EncodeDateTime(const TDateTimeParts& parts);
TDateTimeParts DecodeDateTime(TDateTime value);
// Hour, minute, second and millisecond as a fraction of a day.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
// The local date and time of a Unix ms moment, and back (the date-time taken as local time).
TDateTime UnixMsToDateTime(int64_t unixMs);
int64_t DateTimeToUnixMs(TDateTime local);
// The current local date and time from the installed clock.
TDateTime NowDateTime();

// The platform's FormatDateTime specifiers: d dd ddd dddd, m mm mmm mmmm (minutes after h/hh),
// yy yyyy, h hh, n nn, s ss, z zzz, am/pm, "/" and ":" as separators, quoted literals.
std::string FormatDateTime(std::string_view format, const TDateTimeParts& parts);
// Formats Unix ms in local time.
std::string FormatDateTime(std::string_view format, int64_t unixMs);
std::string FormatDateTime(std::string_view format, TDateTime value);

}  // namespace varno
