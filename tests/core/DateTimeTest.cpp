/*
 * Checks conversions between Unix milliseconds, calendar parts and day-count values, then the text
 * formatting built on them. Time zone, format settings and clock are process-wide, so a test that
 * changes one must put it back or later tests would see it. Guards do this for the zone and the
 * formats, and the clock test does it by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"

using namespace varno;

namespace {
// The C library reads TZ through tzset, so both the change and the restore call it after touching
// the variable.
struct TZGuard {
    std::string old;
    explicit TZGuard(const char* tz) {
        if (const char* o = std::getenv("TZ")) old = o;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TZGuard() {
        if (old.empty()) unsetenv("TZ");
        else setenv("TZ", old.c_str(), 1);
        tzset();
    }
};
// The member initializer takes the copy when the guard is built, so declare the guard before the
// first SetFormatSettings.
struct TFormatGuard {
    TFormatSettings saved = FormatSettings();
    ~TFormatGuard() { SetFormatSettings(saved); }
};
}  // namespace

TEST(DateTime, LocalAndUTCConversions) {
    TZGuard tz("Europe/Moscow");
    const int64_t t = 1700000000000;  // 2023-11-14 22:13:20 UTC
    const TDateTimeParts utc = UnixMsToUTC(t);
    EXPECT_EQ(utc.Hour, 22);
    // Moscow is three hours ahead of UTC, so 22:13:20 on the 14th becomes 01:13:20 on the 15th.
    const TDateTimeParts local = UnixMsToLocal(t + 250);
    EXPECT_EQ(local.Day, 15);
    EXPECT_EQ(local.Hour, 1);
    EXPECT_EQ(local.Millisecond, 250);
    EXPECT_EQ(local.DayOfWeek, 3);  // Wednesday
    EXPECT_EQ(LocalToUnixMs(local), t + 250);
    EXPECT_EQ(UTCToUnixMs(utc), t);
    // One millisecond before the epoch is 23:59:59.999, so the division must round down;
    // truncation toward zero would give second 0.
    EXPECT_EQ(UnixMsToUTC(-1).Second, 59);
}

TEST(DateTime, FormatSpecifiers) {
    TFormatGuard guard;
    SetFormatSettings(RussianFormatSettings());
    TDateTimeParts p;
    p.Year = 2026;
    p.Month = 3;
    p.Day = 7;
    p.Hour = 9;
    p.Minute = 5;
    p.Second = 4;
    p.Millisecond = 12;
    p.DayOfWeek = 6;
    // The meaning of mm depends on its place: in "(dd.mm) hh:mm" the first is the month 03, the
    // second, after the hour, the minute 05.
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {{"dd.mm.yyyy HH:mm:ss", "07.03.2026 09:05:04"},
                 {"dd.mm.yyyy hh:nn:ss", "07.03.2026 09:05:04"},
                 {"hh:nn:ss.zzz", "09:05:04.012"},
                 {"yyyy-mm-dd", "2026-03-07"},
                 {"ddmmyyyy-hhnnss", "07032026-090504"},
                 {"(dd.mm) hh:mm", "(07.03) 09:05"},
                 {"d/m/yy", "7.3.26"},
                 {"'at' h:n", "at 9:5"},
                 {"mmmm", "Март"},
                 {"ddd dddd", "Сб суббота"},
                 {"mmm y z zzz", "мар 26 12 012"}};
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, p), c.expected) << c.format;
    SetFormatSettings(EnglishFormatSettings());
    EXPECT_EQ(FormatDateTime("d/m/yyyy mmm", p), "7/3/2026 Mar");
    // An am/pm turns the hours to the 12-hour clock.
    EXPECT_EQ(FormatDateTime("hh:nn AM/PM", p), "09:05 AM");
    TDateTimeParts evening = p;
    evening.Hour = 21;
    EXPECT_EQ(FormatDateTime("h:nn am/pm", evening), "9:05 pm");
    // Midnight is hour 0, shown as 12 with an am/pm mark and as 00 without one.
    evening.Hour = 0;
    EXPECT_EQ(FormatDateTime("hh:nn AM/PM", evening), "12:05 AM");
    EXPECT_EQ(FormatDateTime("hh:nn", evening), "00:05");
}

TEST(DateTime, InjectableClock) {
    TManualClock clock(1700000000500);
    SetClock(&clock);
    EXPECT_EQ(NowUnixMs(), 1700000000500);
    EXPECT_EQ(NowUnixMsWholeSecond(), 1700000000000);
    clock.Advance(1000);
    EXPECT_EQ(NowUnixMs(), 1700000001500);
    // The unit reads the local clock through this pointer, so it must be dropped before the clock
    // goes out of scope. Null brings back the real time.
    SetClock(nullptr);
    EXPECT_GT(NowUnixMs(), 1700000000000);
}

TEST(DateTime, CalendarHelpers) {
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    // 1900 divides by 100 but not by 400, so it is no leap year; 2000 is.
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2026, 4), 30);
    EXPECT_EQ(DaysInMonth(2026, 13), 0);
}

TEST(DateTime, PlatformDateTimeValues) {
    TZGuard tz("Europe/Moscow");
    TDateTimeParts p;
    p.Year = 1899;
    p.Month = 12;
    p.Day = 30;
    // Day zero of the scale is 30 December 1899.
    EXPECT_DOUBLE_EQ(EncodeDateTime(p), 0.0);
    p.Year = 2026;
    p.Month = 2;
    p.Day = 28;
    p.Hour = 12;
    p.Minute = 30;
    p.Second = 15;
    p.Millisecond = 5;
    const TDateTime dt = EncodeDateTime(p);
    TDateTimeParts back = DecodeDateTime(dt);
    EXPECT_EQ(back.Year, 2026);
    EXPECT_EQ(back.Day, 28);
    EXPECT_EQ(back.Hour, 12);
    EXPECT_EQ(back.Second, 15);
    // 5 ms is about 0.00000006 of a day, so decoding has to absorb floating-point error; plain
    // truncation could give 4.
    EXPECT_EQ(back.Millisecond, 5);
    EXPECT_EQ(back.DayOfWeek, 6);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0), 0.5);
    const int64_t t = 1700000000000;
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(t)), t);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", UnixMsToDateTime(t)), "15.11.2023 01:13:20");
    EXPECT_TRUE(IsNoDateTime(NoDateTime()));
}
