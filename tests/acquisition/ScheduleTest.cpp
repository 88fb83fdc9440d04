/*
 * Checks how a schedule finds its next occurrence, its length in seconds, its texts, its ini keys
 * and its place in a sorted list. Tests that depend on the current moment create a guard object
 * first, which installs a manual clock and switches the process to UTC, and set the moment before
 * asking for an occurrence. Schedules are built from a few fields, and resulting moments are
 * turned into text, so that expected values read as plain dates. Clock, time zone and language are
 * process-wide state, which the guards reset when a test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "model/ScheduleUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"

using namespace varno;

namespace {

// A local wall clock fixed at the given moment; UTC so that wall time and Unix time agree.
class TScheduleClock {
public:
    TScheduleClock() {
        // Copied into a string before setenv runs, because the pointer from getenv may stop being
        // valid once the variable changes.
        if (const char* tz = std::getenv("TZ")) FOldTZ = tz;
        setenv("TZ", "UTC", 1);
        // The C library takes over a changed TZ only after tzset, here and in the destructor.
        tzset();
        SetClock(&FClock);
    }
    ~TScheduleClock() {
        // Uninstalls the pointer while FClock still exists; members are destroyed only after this
        // body has finished.
        SetClock(nullptr);
        if (FOldTZ.empty()) unsetenv("TZ");
        else setenv("TZ", FOldTZ.c_str(), 1);
        tzset();
    }
    // The parts are local wall time, so the conversion relies on the constructor having switched
    // to UTC already.
    void At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        TDateTimeParts p;
        p.Year = y;
        p.Month = mo;
        p.Day = d;
        p.Hour = h;
        p.Minute = mi;
        p.Second = s;
        p.Millisecond = ms;
        FClock.Set(LocalToUnixMs(p));
    }

private:
    TManualClock FClock;
    std::string FOldTZ;
};

// Milliseconds are part of the text, so a result that is off by 1 ms does not compare equal.
std::string Text(TDateTime dt) { return IsNoDateTime(dt) ? "none" : FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt); }

// weekDay runs from 1 for Monday to 7 for Sunday, and monthDay 32 means the last day of the month.
// Upcoming is not calculated here; a test that needs it calls SetNextUpcoming.
TSchedule Make(TSchedulePeriodicity p, TDateTime dayTime, int weekDay = 1, int monthDay = 1) {
    TSchedule s;
    s.Active = true;
    s.Periodicity = p;
    s.DayTime = dayTime;
    s.WeekDay = weekDay;
    s.MonthDay = monthDay;
    return s;
}

// Works from the destructor so that Russian is set again even when a test leaves early.
struct TLanguageGuard {
    ~TLanguageGuard() { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

}  // namespace

struct TNextCase {
    const char* name;
    TSchedulePeriodicity periodicity;
    int hour, minute, second;  // DayTime
    // Filled with 1 in the rows whose periodicity does not use them.
    int weekDay, monthDay;
    int nowY, nowMo, nowD, nowH, nowMi, nowS, nowMs;
    const char* expected;
};

// Found by googletest through the argument's namespace; a failing case is then shown by name
// instead of as raw bytes.
void PrintTo(const TNextCase& c, std::ostream* os) { *os << c.name; }

class ScheduleNext : public testing::TestWithParam<TNextCase> {};

TEST_P(ScheduleNext, FromNow) {
    const TNextCase& c = GetParam();
    TScheduleClock clock;
    clock.At(c.nowY, c.nowMo, c.nowD, c.nowH, c.nowMi, c.nowS, c.nowMs);
    const TSchedule s = Make(c.periodicity, EncodeTime(c.hour, c.minute, c.second), c.weekDay, c.monthDay);
    EXPECT_EQ(Text(s.Next()), c.expected);
}

using P = TSchedulePeriodicity;
INSTANTIATE_TEST_SUITE_P(
    Table, ScheduleNext,
    testing::Values(
        TNextCase{"MinutelyLaterThisMinute", P::Minutely, 0, 0, 30, 1, 1, 2026, 3, 2, 10, 15, 20, 0, "2026-03-02 10:15:30.000"},
        TNextCase{"MinutelyNextMinute", P::Minutely, 0, 0, 30, 1, 1, 2026, 3, 2, 10, 15, 40, 0, "2026-03-02 10:16:30.000"},
        TNextCase{"MinutelyExactlyNow", P::Minutely, 0, 0, 30, 1, 1, 2026, 3, 2, 10, 15, 30, 0, "2026-03-02 10:15:30.000"},
        TNextCase{"HourlyNextHour", P::Hourly, 0, 10, 0, 1, 1, 2026, 3, 2, 23, 15, 0, 0, "2026-03-03 00:10:00.000"},
        TNextCase{"DailyJustPast", P::Daily, 8, 0, 0, 1, 1, 2026, 3, 2, 8, 0, 0, 1, "2026-03-03 08:00:00.000"},
        TNextCase{"DailyExactly", P::Daily, 8, 0, 0, 1, 1, 2026, 3, 2, 8, 0, 0, 0, "2026-03-02 08:00:00.000"},
        // 2026-03-02 is a Monday.
        TNextCase{"WeeklyMondayLater", P::Weekly, 9, 0, 0, 1, 1, 2026, 3, 2, 10, 0, 0, 0, "2026-03-09 09:00:00.000"},
        TNextCase{"WeeklyFromSunday", P::Weekly, 9, 0, 0, 1, 1, 2026, 3, 8, 10, 0, 0, 0, "2026-03-09 09:00:00.000"},
        TNextCase{"WeeklyLaterInWeek", P::Weekly, 9, 0, 0, 5, 1, 2026, 3, 2, 10, 0, 0, 0, "2026-03-06 09:00:00.000"},
        TNextCase{"Monthly31From15April", P::Monthly, 7, 0, 0, 1, 31, 2026, 4, 15, 10, 0, 0, 0, "2026-05-31 07:00:00.000"},
        TNextCase{"Monthly31From31JanLate", P::Monthly, 7, 0, 0, 1, 31, 2026, 1, 31, 10, 0, 0, 0, "2026-03-31 07:00:00.000"},
        TNextCase{"MonthlyLaterThisMonth", P::Monthly, 7, 0, 0, 1, 20, 2026, 4, 15, 10, 0, 0, 0, "2026-04-20 07:00:00.000"},
        TNextCase{"MonthlyDecemberToJanuary", P::Monthly, 7, 0, 0, 1, 5, 2026, 12, 15, 10, 0, 0, 0, "2027-01-05 07:00:00.000"},
        TNextCase{"LastDayFrom30AprilLate", P::Monthly, 7, 0, 0, 1, 32, 2026, 4, 30, 10, 0, 0, 0, "2026-05-31 07:00:00.000"},
        TNextCase{"LastDayLeapFebruary", P::Monthly, 7, 0, 0, 1, 32, 2028, 2, 28, 10, 0, 0, 0, "2028-02-29 07:00:00.000"},
        TNextCase{"LastDayDecemberLate", P::Monthly, 7, 0, 0, 1, 32, 2026, 12, 31, 10, 0, 0, 0, "2027-01-31 07:00:00.000"}),
    [](const testing::TestParamInfo<TNextCase>& info) { return std::string(info.param.name); });

TEST(Schedule, InactiveAndInvalidHaveNoOccurrence) {
    TScheduleClock clock;
    clock.At(2026, 3, 2, 10, 0, 0);
    // A default schedule is inactive, so neither the stored nor the calculated occurrence exists.
    TSchedule s;
    EXPECT_TRUE(IsNoDateTime(s.Upcoming));
    EXPECT_TRUE(IsNoDateTime(s.Next()));
    s.Active = true;
    s.SetNextUpcoming();
    // Only Active was changed, so the defaults act as daily at midnight: at 10:00 on 2 March that
    // time has passed, and the 3rd is next.
    EXPECT_EQ(Text(s.Upcoming), "2026-03-03 00:00:00.000");
    // A value outside the enumeration gives no occurrence and an empty text, not an exception.
    s.Periodicity = static_cast<TSchedulePeriodicity>(7);
    EXPECT_TRUE(IsNoDateTime(s.Next()));
    EXPECT_EQ(s.Description(), "");
}

TEST(Schedule, Seconds) {
    TScheduleClock clock;
    clock.At(2028, 2, 10, 10, 0, 0);
    TSchedule s = Make(P::Monthly, EncodeTime(7, 0, 0), 1, 32);
    s.SetNextUpcoming();
    // From 10 February 2028 the last day is the 29th, and the interval is 29 * 86400 = 2505600
    // seconds.
    EXPECT_EQ(s.Seconds(), 2505600);
    s.MonthDay = 5;
    // Only MonthDay changes and Upcoming stays as it was; the interval is now 31 * 86400 =
    // 2678400.
    EXPECT_EQ(s.Seconds(), 2678400);
    EXPECT_EQ(Make(P::Weekly, 0).Seconds(), 604800);
    EXPECT_EQ(Make(P::Minutely, 0).Seconds(), 60);
}

TEST(Schedule, DescriptionsInBothLanguages) {
    TLanguageGuard guard;
    // Registered before the first text is requested, since the descriptions are looked up by
    // language.
    RegisterScheduleStrings();
    auto& lm = TLanguageManager::GetInstance();
    lm.SetRussianLanguage();
    // XX stands for the parts of the time that the periodicity leaves open.
    EXPECT_EQ(Make(P::Minutely, EncodeTime(0, 0, 30)).Description(), "Ежеминутно, XX:XX:30");
    EXPECT_EQ(Make(P::Hourly, EncodeTime(0, 5, 0)).Description(), "Ежечасно, XX:05");
    EXPECT_EQ(Make(P::Weekly, EncodeTime(9, 30, 0), 7).Description(), "Вс, 09:30");
    EXPECT_EQ(Make(P::Monthly, EncodeTime(9, 30, 0), 1, 32).BriefDescription(), "посл. (09:30)");
    EXPECT_EQ(Make(P::Monthly, EncodeTime(9, 30, 0), 1, 15).Description(), "15 число, 09:30");
    lm.SetEnglishLanguage();
    EXPECT_EQ(Make(P::Daily, EncodeTime(8, 0, 0)).Description(), "Daily, 08:00");
    EXPECT_EQ(Make(P::Weekly, EncodeTime(9, 30, 0), 1).BriefDescription(), "Mon (09:30)");
    EXPECT_EQ(Make(P::Monthly, EncodeTime(9, 30, 0), 1, 32).Description(), "Last day of the month, 09:30");
    TScheduleList list;
    EXPECT_EQ(DescribeSchedules(list), "Schedule not set");
    EXPECT_EQ(SchedulesSummary(list), "");
    // The default entry is inactive. The list is no longer empty, so the text for an unset
    // schedule disappears, yet nothing is described and the total stays 0.
    list.push_back(std::make_unique<TSchedule>());
    EXPECT_EQ(DescribeSchedules(list), "");
    EXPECT_EQ(SchedulesSummary(list), "Total events: 0");
    list.push_back(std::make_unique<TSchedule>(Make(P::Daily, EncodeTime(8, 0, 0))));
    list.push_back(std::make_unique<TSchedule>(Make(P::Minutely, EncodeTime(0, 0, 5))));
    // Active schedules are joined in list order, and the inactive first entry leaves no separator
    // behind.
    EXPECT_EQ(DescribeSchedules(list), "08:00, XX:XX:05");
}

TEST(Schedule, IniKeysRoundTripAndLegacyFrequency) {
    TScheduleClock clock;
    clock.At(2026, 3, 2, 10, 0, 0);
    TMemIniFile ini;
    TSchedule a = Make(P::Weekly, EncodeTime(13, 45, 0), 3);
    TSchedule b = Make(P::Monthly, EncodeTime(6, 0, 0), 1, 32);
    a.SaveSchedule(ini, "Device", "WriteStatisticSchedule", 0);
    b.SaveSchedule(ini, "Device", "WriteStatisticSchedule", 1);
    // The comparison covers the order of the keys too. Each key is the prefix, the field name and
    // the index.
    EXPECT_EQ(ini.ReadSection("Device"),
              (std::vector<std::string>{"WriteStatisticScheduleActive0", "WriteStatisticSchedulePeriodicity0",
                                        "WriteStatisticScheduleWeekDay0", "WriteStatisticScheduleMonthDay0",
                                        "WriteStatisticScheduleDayTime0", "WriteStatisticScheduleActive1",
                                        "WriteStatisticSchedulePeriodicity1", "WriteStatisticScheduleWeekDay1",
                                        "WriteStatisticScheduleMonthDay1", "WriteStatisticScheduleDayTime1"}));
    ini.WriteString("Device", "WriteStatisticScheduleActive3", "1");  // index 2 missing: not read
    TScheduleList list;
    LoadSchedules(list, ini, "Device", "WriteStatisticSchedule");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(CompareSchedules(list[0].get(), &a), 0);
    EXPECT_EQ(list[0]->WeekDay, 3);
    // Loading also calculates Upcoming: weekday 3 counted from Monday 2 March is Wednesday the
    // 4th.
    EXPECT_EQ(Text(list[0]->Upcoming), "2026-03-04 13:45:00.000");
    EXPECT_EQ(list[1]->MonthDay, 32);

    // Entry 0 has only the older Frequency key, where 1 means weekly, and a day time with a
    // decimal comma. Entry 1 has both keys, and Periodicity wins. Entry 2 has a periodicity that
    // is no number: it is still loaded but never occurs.
    auto legacy = TCustomIniFile::LoadFromMemoryStream(
        "[S]\nScheduleActive0=1\nScheduleFrequency0=1\nScheduleWeekDay0=2\nScheduleDayTime0=0,5\n"
        "ScheduleActive1=1\nScheduleFrequency1=2\nSchedulePeriodicity1=0\n"
        "ScheduleActive2=1\nSchedulePeriodicity2=abc\n");
    TScheduleList old;
    LoadSchedules(old, *legacy, "S", "Schedule");
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old[0]->Periodicity, P::Weekly);
    EXPECT_DOUBLE_EQ(old[0]->DayTime, 0.5);
    EXPECT_EQ(old[1]->Periodicity, P::Minutely);
    EXPECT_TRUE(IsNoDateTime(old[2]->Next()));
}

// Periodicity is compared first, then the day, then the time: Monday 20:00 comes before Tuesday
// 01:00, and day 31 at 23:00 before the last day at 01:00.
TEST(Schedule, SortOrder) {
    const TSchedule minutely = Make(P::Minutely, EncodeTime(0, 0, 10));
    const TSchedule hourly5 = Make(P::Hourly, EncodeTime(0, 5, 0));
    const TSchedule hourly50 = Make(P::Hourly, EncodeTime(0, 50, 0));
    const TSchedule weeklyMon = Make(P::Weekly, EncodeTime(20, 0, 0), 1);
    const TSchedule weeklyTue = Make(P::Weekly, EncodeTime(1, 0, 0), 2);
    const TSchedule last = Make(P::Monthly, EncodeTime(1, 0, 0), 1, 32);
    const TSchedule day31 = Make(P::Monthly, EncodeTime(23, 0, 0), 1, 31);
    EXPECT_LT(CompareSchedules(&minutely, &hourly5), 0);
    EXPECT_LT(CompareSchedules(&hourly5, &hourly50), 0);
    EXPECT_LT(CompareSchedules(&weeklyMon, &weeklyTue), 0);
    EXPECT_LT(CompareSchedules(&day31, &last), 0);
    // A null schedule sorts behind every real one, and two nulls are equal.
    EXPECT_LT(CompareSchedules(&last, nullptr), 0);
    EXPECT_GT(CompareSchedules(nullptr, &minutely), 0);
    EXPECT_EQ(CompareSchedules(nullptr, nullptr), 0);
    EXPECT_EQ(CompareSchedules(&minutely, &minutely), 0);
}

TEST(Schedule, NextScheduledTimeOfSeveral) {
    TScheduleClock clock;
    clock.At(2026, 3, 2, 10, 0, 0);
    const TSchedule daily = Make(P::Daily, EncodeTime(12, 0, 0));
    const TSchedule hourly = Make(P::Hourly, EncodeTime(0, 30, 0));
    // If it were active, this one would be due at exactly 10:00:00 and would win over the hourly
    // 10:30, so the result shows that inactive entries are passed over, as the null is.
    TSchedule inactive = Make(P::Minutely, 0);
    inactive.Active = false;
    EXPECT_EQ(Text(GetNextScheduledTime({&daily, nullptr, &hourly, &inactive})), "2026-03-02 10:30:00.000");
    EXPECT_TRUE(IsNoDateTime(GetNextScheduledTime({})));
}
