/*
 * Converts between Unix milliseconds, calendar parts and the day-count TDateTime, and renders all
 * three as text. Unix milliseconds are UTC; the system's time zone enters in UnixMsToLocal and
 * LocalToUnixMs, while a TDateTime already holds local wall time. Text made from Unix milliseconds
 * therefore passes through local parts first. The current time comes from one replaceable clock
 * shared by the process, and separators and names come from the format settings in force.
 */
#include "core/DateTimeUnit.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

int64_t TSystemClock::NowUnixMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
TSystemClock GSystemClock;
// Holds a plain pointer, so an installed clock has to outlive its use; install another or nullptr
// before destroying it.
std::atomic<IClock*> GCurrentClock{&GSystemClock};

// Division rounding down, where C++ rounds toward zero. FloorDiv(-1, 1000) is -1, so 1 ms before
// 1970 becomes second -1 plus 999 ms, and the millisecond part stays within 0..999.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

TDateTimeParts FromTm(const std::tm& tm, int ms) {
    TDateTimeParts p;
    p.Year = tm.tm_year + 1900;
    p.Month = tm.tm_mon + 1;
    p.Day = tm.tm_mday;
    p.Hour = tm.tm_hour;
    p.Minute = tm.tm_min;
    p.Second = tm.tm_sec;
    p.Millisecond = ms;
    // The C library counts Sunday as 0; here the week runs from Monday 1 to Sunday 7.
    p.DayOfWeek = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    return p;
}

std::tm ToTm(const TDateTimeParts& p) {
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    // Leaves it to mktime to find out whether daylight-saving time applies on that date.
    tm.tm_isdst = -1;
    return tm;
}
}  // namespace

IClock& GetClock() { return *GCurrentClock.load(); }
void SetClock(IClock* clock) { GCurrentClock.store(clock ? clock : &GSystemClock); }

TDateTimeParts UnixMsToLocal(int64_t unixMs) {
    const time_t secs = static_cast<time_t>(FloorDiv(unixMs, 1000));
    std::tm tm{};
    localtime_r(&secs, &tm);
    return FromTm(tm, static_cast<int>(unixMs - int64_t(secs) * 1000));
}

TDateTimeParts UnixMsToUTC(int64_t unixMs) {
    const time_t secs = static_cast<time_t>(FloorDiv(unixMs, 1000));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return FromTm(tm, static_cast<int>(unixMs - int64_t(secs) * 1000));
}

int64_t LocalToUnixMs(const TDateTimeParts& local) {
    std::tm tm = ToTm(local);
    const time_t t = mktime(&tm);
    // std::tm carries whole seconds only, so the milliseconds are added after the conversion.
    return int64_t(t) * 1000 + local.Millisecond;
}

int64_t UTCToUnixMs(const TDateTimeParts& utc) {
    std::tm tm = ToTm(utc);
    // UTC has no daylight-saving time, so the "find out" value set by ToTm is replaced.
    tm.tm_isdst = 0;
    const time_t t = timegm(&tm);
    return int64_t(t) * 1000 + utc.Millisecond;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month 0 or 13 gives 0 days and never reaches the table below.
    if (month < 1 || month > 12) return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

std::string FormatDateTime(std::string_view f, const TDateTimeParts& p) {
    // One copy serves the whole call, so a change of settings in another thread cannot mix two
    // languages in one text.
    const TFormatSettings fs = FormatSettings();
    std::string out;
    bool lastWasHour = false;
    size_t i = 0;
    // Length of the run of one specifier letter from position i, in either case: "Mm" counts as 2.
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < f.size() && (f[i + n] == c || f[i + n] == c - 32 || f[i + n] == c + 32)) ++n;
        return n;
    };
    auto two = [](int v) { return Format("%.2d", v); };
    // As the platform does: an am/pm anywhere turns the hours to the 12-hour clock.
    const bool twelveHour = f.find("am/pm") != std::string_view::npos || f.find("AM/PM") != std::string_view::npos;
    // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
    const int hour = twelveHour ? (p.Hour % 12 == 0 ? 12 : p.Hour % 12) : p.Hour;
    while (i < f.size()) {
        const char c = f[i];
        const char lc = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        if (c == '"' || c == '\'') {
            const size_t end = f.find(c, i + 1);
            // A quote that is never closed takes the rest of the format as literal text.
            const size_t stop = end == std::string_view::npos ? f.size() : end;
            out.append(f.substr(i + 1, stop - i - 1));
            i = stop == f.size() ? stop : stop + 1;
            continue;
        }
        if (lc == 'a' && (f.substr(i, 5) == "am/pm" || f.substr(i, 5) == "AM/PM")) {
            const bool pm = p.Hour >= 12;
            out += f[i] == 'a' ? (pm ? "pm" : "am") : (pm ? "PM" : "AM");
            i += 5;
            continue;
        }
        if (std::string_view("dmyhnsz").find(lc) != std::string_view::npos) {
            const size_t n = run(lc);
            i += n;
            // One letter: the number as it is; two: with a leading zero.
            const auto number = [&](int v) { return n == 1 ? std::to_string(v) : two(v); };
            // Only an hour directly before counts: in "dd.mm.yyyy hh:mm" the first "mm" is the
            // month and the second the minutes, because ':' leaves the flag set and the other
            // specifiers clear it.
            const bool afterHour = lastWasHour;
            lastWasHour = lc == 'h';
            switch (lc) {
                case 'd':
                    // The name tables start with Sunday, and DayOfWeek % 7 turns Sunday's 7 into
                    // index 0.
                    if (n <= 2) out += number(p.Day);
                    else out += (n == 3 ? fs.ShortDayNames : fs.LongDayNames)[p.DayOfWeek % 7];
                    break;
                case 'm':
                    if (afterHour && n <= 2) out += number(p.Minute);
                    else if (n <= 2) out += number(p.Month);
                    else out += (n == 3 ? fs.ShortMonthNames : fs.LongMonthNames)[(p.Month + 11) % 12];
                    break;
                case 'y': out += n <= 2 ? two(p.Year % 100) : Format("%.4d", p.Year); break;
                case 'h': out += number(hour); break;
                case 'n': out += number(p.Minute); break;
                case 's': out += number(p.Second); break;
                default: out += n < 3 ? std::to_string(p.Millisecond) : Format("%.3d", p.Millisecond); break;
            }
            continue;
        }
        switch (lc) {
            case '/':
                out += fs.DateSeparator;
                ++i;
                break;
            case ':':
                out += fs.TimeSeparator;
                ++i;
                break;
            default:
                out += c;
                ++i;
                // A separator between hours and minutes keeps the "m means minutes" rule.
                if (c != ' ' && c != '.' && c != '-') lastWasHour = false;
                break;
        }
    }
    return out;
}

// NaN is unequal even to itself, so test for it with IsNoDateTime and not with ==.
TDateTime NoDateTime() { return std::numeric_limits<double>::quiet_NaN(); }
bool IsNoDateTime(TDateTime value) { return std::isnan(value); }

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last: January and February belong to
    // the year before. For 1970-01-01 this gives year 1969, era 4, year of era 369, day of year
    // 306 and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
}

// Noon of 1970-01-01 gives 25569.5. Before the epoch the fraction still counts forward from
// midnight: 06:00 on 29 December 1899 is -1 + 0.25 = -0.75.
TDateTime EncodeDateTime(const TDateTimeParts& p) {
    const int64_t days = DaysFromCivil(p.Year, unsigned(p.Month), unsigned(p.Day)) + kUnixEpochDays;
    return double(days) + EncodeTime(p.Hour, p.Minute, p.Second, p.Millisecond);
}

// Expects a real date: NaN has no calendar form, so check IsNoDateTime first. Rounding to the
// nearest millisecond undoes the small error of a binary fraction. The value is already wall time,
// so the UTC decoder is used to keep the time zone from being applied again.
TDateTimeParts DecodeDateTime(TDateTime value) {
    // Whole milliseconds, counted from the epoch of TDateTime, decoded as a UTC calendar.
    const int64_t ms = static_cast<int64_t>(std::llround(value * kMsPerDay)) - kUnixEpochDays * 86400000LL;
    return UnixMsToUTC(ms);
}

TDateTime UnixMsToDateTime(int64_t unixMs) { return EncodeDateTime(UnixMsToLocal(unixMs)); }

// Where clocks are set back, two moments an hour apart share one wall time, so a trip through
// TDateTime need not return the original milliseconds.
int64_t DateTimeToUnixMs(TDateTime local) { return LocalToUnixMs(DecodeDateTime(local)); }

TDateTime NowDateTime() { return UnixMsToDateTime(NowUnixMs()); }

std::string FormatDateTime(std::string_view format, TDateTime value) {
    return FormatDateTime(format, DecodeDateTime(value));
}

// The type of the argument decides its meaning: an int64_t is a UTC moment and is shifted to local
// time, a double is taken as local time already.
std::string FormatDateTime(std::string_view format, int64_t unixMs) {
    return FormatDateTime(format, UnixMsToLocal(unixMs));
}

}  // namespace varno
