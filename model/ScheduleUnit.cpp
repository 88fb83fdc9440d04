/*
 * Works out when a recurring event is due next, and stores, describes and compares such schedules.
 * Times are local wall-clock values, turned into whole milliseconds for the arithmetic in Next().
 * The constructor, LoadSchedule and SetNextUpcoming keep its result in Upcoming, which is a
 * snapshot: after a field changes or an event has run, SetNextUpcoming must be called to move it
 * on. Upcoming is not written to the ini file but worked out again on loading. A periodicity
 * outside the known range is tolerated and yields no time and no description.
 */
#include "model/ScheduleUnit.h"

#include <cmath>
#include <mutex>

#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

// Five entries, as many as the values 0 to 4 that ValidPeriodicity accepts; a new periodicity has
// to be added in both places.
const TResourceString* const CSchedulePeriodicityNames[5] = {&_RSMinutely, &_RSHourly, &_RSDaily, &_RSWeekly,
                                                             &_RSMonthly};
// Monday comes first, so WeekDay values 1 to 7 map to indexes 0 to 6.
const TResourceString* const CWeekdayLongNames[7] = {&_RSMondayLong,   &_RSTuesdayLong,  &_RSWednesdayLong,
                                                     &_RSThursdayLong, &_RSFridayLong,   &_RSSaturdayLong,
                                                     &_RSSundayLong};
const TResourceString* const CWeekdayShortNames[7] = {&_RSMondayShort,   &_RSTuesdayShort, &_RSWednesdayShort,
                                                      &_RSThursdayShort, &_RSFridayShort,  &_RSSaturdayShort,
                                                      &_RSSundayShort};

namespace {

constexpr int64_t kDayMs = 86400000;

// Local wall time as whole milliseconds on the TDateTime scale, so comparisons are exact.
int64_t ToWallMs(TDateTime value) { return static_cast<int64_t>(std::llround(value * kDayMs)); }
TDateTime FromWallMs(int64_t ms) { return static_cast<double>(ms) / kDayMs; }

// The remainder is taken twice because % keeps the sign of a negative operand. For -1 ms the inner
// sum is 86399999, so the day starts at -86400000 and not at 0.
int64_t DayStart(int64_t wallMs) { return wallMs - (((wallMs % kDayMs) + kDayMs) % kDayMs); }

// The time of day of DayTime, in milliseconds.
int64_t TimeOfDayMs(TDateTime dayTime) {
    // Whole days are dropped, so a DayTime that carries a date still works: 2.25 gives 21600000
    // ms, which is 06:00.
    const int64_t ms = ToWallMs(dayTime);
    return ((ms % kDayMs) + kDayMs) % kDayMs;
}

// Only the date is set; Next() adds the time of day to the result.
int64_t WallMsOfDate(int year, int month, int day) {
    TDateTimeParts p;
    p.Year = year;
    p.Month = month;
    p.Day = day;
    return ToWallMs(EncodeDateTime(p));
}

}  // namespace

// A missing key is passed over silently. Text that is no number, or a number outside the inclusive
// limits, leaves the value as it was and is noted in the journal if there is one.
void ReadSettingsInteger(const TCustomIniFile& ini, const std::string& section, const std::string& key,
                         int32_t minimum, int32_t maximum, int32_t& value) {
    if (!ini.ValueExists(section, key)) return;
    int32_t read = 0;
    if (TryStrToInt(ini.ReadString(section, key, ""), read) && read >= minimum && read <= maximum)
        value = read;
    else if (GJournal)
        GJournal->JournalSettingsFileValueIgnored(ini.FileName(), key);
}

// Next() reads the other fields, so it is called in the body, where all of them are initialised.
TSchedule::TSchedule() : Upcoming(NoDateTime()) { Upcoming = Next(); }

// The enum can hold a number without a name, since LoadSchedule casts whatever the file contains.
bool TSchedule::ValidPeriodicity() const {
    const int p = static_cast<int>(Periodicity);
    return p >= 0 && p <= 4;
}

// Builds a candidate inside the current minute, hour, day or month and moves it on if it has
// passed. The tests are strict, so a candidate equal to the current millisecond is returned as it
// is. An inactive schedule or an unknown periodicity gives NoDateTime.
TDateTime TSchedule::Next() const {
    if (!Active || !ValidPeriodicity()) return NoDateTime();
    const int64_t now = ToWallMs(NowDateTime());
    const TDateTimeParts today = DecodeDateTime(FromWallMs(now));
    const int64_t todayStart = DayStart(now);
    const int64_t nowTime = now - todayStart;
    const int64_t t = TimeOfDayMs(DayTime);
    const TDateTimeParts dt = DecodeDateTime(FromWallMs(t));
    int64_t candidate = 0;
    switch (Periodicity) {
        case TSchedulePeriodicity::Minutely:
            // Only the seconds of DayTime count. At 10:15:40 with second 30 the candidate 10:15:30
            // has passed, so the result is 10:16:30.
            candidate = todayStart + (int64_t(today.Hour) * 3600 + int64_t(today.Minute) * 60 + dt.Second) * 1000;
            if (now > candidate) candidate += 60000;
            break;
        case TSchedulePeriodicity::Hourly:
            // Only the minute of DayTime counts and its seconds are ignored. At 10:15:40 with
            // minute 10 the result is 11:10:00.
            candidate = todayStart + (int64_t(today.Hour) * 3600 + int64_t(dt.Minute) * 60) * 1000;
            if (now > candidate) candidate += 3600000;
            break;
        case TSchedulePeriodicity::Daily:
            candidate = todayStart + t;
            if (nowTime > t) candidate += kDayMs;
            break;
        case TSchedulePeriodicity::Weekly: {
            const int w = WeekDay;
            const int d = today.DayOfWeek;
            candidate = todayStart + t;
            // At most one of the three cases applies. Today with the time passed waits a full
            // week; w = 5 and d = 2 is 3 days ahead; w = 2 and d = 5 wraps round to 7 - 5 + 2 = 4
            // days. WeekDay and DayOfWeek must therefore share one numbering.
            if (w == d && nowTime > t) candidate += 7 * kDayMs;
            if (w > d) candidate += int64_t(w - d) * kDayMs;
            if (w < d) candidate += int64_t(7 - d + w) * kDayMs;
            break;
        }
        case TSchedulePeriodicity::Monthly: {
            const int m = MonthDay;
            const int D = today.Day;
            const int N = DaysInMonth(today.Year, today.Month);
            // The value 32 stands for the last day of the month, whatever its length. Only on that
            // day can the time have passed; then the last day of the next month is taken, so 31
            // January leads to 28 or 29 February, and December leads into the next year.
            if (m == 32) {
                candidate = WallMsOfDate(today.Year, today.Month, N) + t;
                if (D == N && nowTime > t) {
                    const int y = today.Month == 12 ? today.Year + 1 : today.Year;
                    const int mo = today.Month == 12 ? 1 : today.Month + 1;
                    candidate = WallMsOfDate(y, mo, DaysInMonth(y, mo)) + t;
                }
                break;
            }
            // Without this test a day of 0 or less would satisfy the DaysInMonth comparison below
            // and be encoded as a date.
            if (m < 1 || m > 31) return NoDateTime();
            candidate = todayStart + t;
            // A later month is needed when the time has passed today, when the day lies behind, or
            // when this month is too short. Day 31 in April goes to 31 May; day 30, asked for on
            // 31 January, skips February and gives 30 March.
            if ((m == D && nowTime > t) || m < D || m > N) {
                int y = today.Year;
                int mo = today.Month;
                // Months without day m are skipped; a year always has a month of 31 days.
                for (int step = 0; step < 13; ++step) {
                    if (++mo > 12) {
                        mo = 1;
                        ++y;
                    }
                    if (DaysInMonth(y, mo) >= m) return FromWallMs(WallMsOfDate(y, mo, m) + t);
                }
                return NoDateTime();
            }
            // What remains is today, with its time still ahead, or a later day of this month: from
            // the 10th to the 25th adds 15 days.
            if (D < m && m <= N) candidate += int64_t(m - D) * kDayMs;
            break;
        }
    }
    return FromWallMs(candidate);
}

TDateTime TSchedule::SetNextUpcoming() {
    Upcoming = Next();
    return Upcoming;
}

// Nominal length of one period. A fixed month day counts as 31 days, while the last-day schedule
// uses the month of Upcoming, so April gives 30 * 86400 = 2592000. An unknown periodicity gives 0,
// which a caller must not divide by.
int64_t TSchedule::Seconds() const {
    switch (Periodicity) {
        case TSchedulePeriodicity::Minutely: return 60;
        case TSchedulePeriodicity::Hourly: return 3600;
        case TSchedulePeriodicity::Daily: return 86400;
        case TSchedulePeriodicity::Weekly: return 604800;
        case TSchedulePeriodicity::Monthly:
            if (MonthDay == 32 && !IsNoDateTime(Upcoming)) {
                const TDateTimeParts p = DecodeDateTime(Upcoming);
                return int64_t(DaysInMonth(p.Year, p.Month)) * 86400;
            }
            return 2678400;
    }
    return 0;
}

std::string TSchedule::Description() const {
    if (!ValidPeriodicity()) return {};
    switch (Periodicity) {
        // XX marks the parts of the time that Next() ignores for this periodicity.
        case TSchedulePeriodicity::Minutely: return Format("%s, %s", _RSMinutely(), FormatDateTime("XX:XX:ss", DayTime));
        case TSchedulePeriodicity::Hourly: return Format("%s, %s", _RSHourly(), FormatDateTime("XX:nn", DayTime));
        case TSchedulePeriodicity::Daily: return Format("%s, %s", _RSDaily(), FormatDateTime("hh:nn", DayTime));
        case TSchedulePeriodicity::Weekly:
            // Maps 1 to index 0 and 7 to index 6; the remainder also keeps a WeekDay of 0 inside
            // the table.
            return Format("%s, %s", (*CWeekdayShortNames[(WeekDay + 6) % 7])(), FormatDateTime("hh:nn", DayTime));
        case TSchedulePeriodicity::Monthly:
            if (MonthDay == 32) return Format("%s, %s", _RSLastDate(), FormatDateTime("hh:nn", DayTime));
            return Format("%d %s, %s", MonthDay, _RSMonthDay(), FormatDateTime("hh:nn", DayTime));
    }
    return {};
}

// Leaves out the name of the periodicity, so that several schedules fit on one line in
// DescribeSchedules: "Tue (08:30)" for a weekly one, "15 (08:30)" for a monthly one.
std::string TSchedule::BriefDescription() const {
    if (!ValidPeriodicity()) return {};
    switch (Periodicity) {
        case TSchedulePeriodicity::Minutely: return FormatDateTime("XX:XX:ss", DayTime);
        case TSchedulePeriodicity::Hourly: return FormatDateTime("XX:nn", DayTime);
        case TSchedulePeriodicity::Daily: return FormatDateTime("hh:nn", DayTime);
        case TSchedulePeriodicity::Weekly:
            return Format("%s (%s)", (*CWeekdayShortNames[(WeekDay + 6) % 7])(), FormatDateTime("hh:nn", DayTime));
        case TSchedulePeriodicity::Monthly:
            if (MonthDay == 32) return Format("%s (%s)", _RSBriefLastDate(), FormatDateTime("hh:nn", DayTime));
            return Format("%d (%s)", MonthDay, FormatDateTime("hh:nn", DayTime));
    }
    return {};
}

void TSchedule::Assign(const TSchedule& other) {
    Active = other.Active;
    Periodicity = other.Periodicity;
    WeekDay = other.WeekDay;
    MonthDay = other.MonthDay;
    DayTime = other.DayTime;
    // Upcoming is copied, not worked out again, so both schedules await the same moment.
    Upcoming = other.Upcoming;
}

// The index ends each key: prefix "Poll" and index 0 give "PollActive0". "Active" must be written
// even when false, because LoadSchedules takes its presence as the sign that the entry exists.
void TSchedule::SaveSchedule(TCustomIniFile& ini, const std::string& section, const std::string& prefix,
                             int index) const {
    const std::string n = std::to_string(index);
    ini.WriteBool(section, prefix + "Active" + n, Active);
    ini.WriteInteger(section, prefix + "Periodicity" + n, static_cast<int>(Periodicity));
    ini.WriteInteger(section, prefix + "WeekDay" + n, WeekDay);
    ini.WriteInteger(section, prefix + "MonthDay" + n, MonthDay);
    ini.WriteFloat(section, prefix + "DayTime" + n, DayTime);
}

void TSchedule::LoadSchedule(const TCustomIniFile& ini, const std::string& section, const std::string& prefix,
                             int index) {
    const std::string n = std::to_string(index);
    Active = ini.ReadBool(section, prefix + "Active" + n, Active);
    // Files of earlier versions knew three periodicities under another key.
    if (ini.ValueExists(section, prefix + "Frequency" + n)) {
        switch (ini.ReadInteger(section, prefix + "Frequency" + n, -1)) {
            case 0: Periodicity = TSchedulePeriodicity::Daily; break;
            case 1: Periodicity = TSchedulePeriodicity::Weekly; break;
            case 2: Periodicity = TSchedulePeriodicity::Monthly; break;
            // Other numbers keep the periodicity the object already has.
            default: break;
        }
    }
    // Read after "Frequency", so this key wins when both are present.
    if (ini.ValueExists(section, prefix + "Periodicity" + n)) {
        int32_t value;
        // Text that is no number becomes -1, and a number such as 9 is kept as it is;
        // ValidPeriodicity rejects both, so the schedule never comes due.
        Periodicity = TryStrToInt(ini.ReadString(section, prefix + "Periodicity" + n, ""), value)
                          ? static_cast<TSchedulePeriodicity>(value)
                          : static_cast<TSchedulePeriodicity>(-1);
    }
    // A hand-edited day outside its range would index past the day names, or put the next run in
    // the past so that it runs on every pass: the current day stays.
    ReadSettingsInteger(ini, section, prefix + "WeekDay" + n, 1, 7, WeekDay);
    ReadSettingsInteger(ini, section, prefix + "MonthDay" + n, 1, 32, MonthDay);
    DayTime = ini.ReadFloat(section, prefix + "DayTime" + n, DayTime);
    // Has to come last, as Next() depends on all the fields read above.
    Upcoming = Next();
}

void LoadSchedules(TScheduleList& list, const TCustomIniFile& ini, const std::string& section,
                   const std::string& prefix) {
    // Stops at the first missing index: with entries 0, 1 and 3 the last is not read. The
    // schedules are appended to what the list already holds.
    for (int i = 0; ini.ValueExists(section, prefix + "Active" + std::to_string(i)); ++i) {
        auto schedule = std::make_unique<TSchedule>();
        schedule->LoadSchedule(ini, section, prefix, i);
        list.push_back(std::move(schedule));
    }
}

TDateTime GetNextScheduledTime(const std::vector<const TSchedule*>& schedules) {
    TDateTime best = NoDateTime();
    for (const TSchedule* s : schedules) {
        if (!s || !s->Active) continue;
        const TDateTime next = s->Next();
        // NoDateTime is kept out of the comparison on both sides, so its numeric value can never
        // win as the earliest time. It is returned when no schedule has a next run.
        if (IsNoDateTime(next)) continue;
        if (IsNoDateTime(best) || next < best) best = next;
    }
    return best;
}

std::string DescribeSchedules(const TScheduleList& list) {
    // An empty list gets its own text, whereas a list of inactive schedules leaves no parts to
    // join.
    if (list.empty()) return _RSScheduleNotSet();
    std::vector<std::string> parts;
    for (const auto& s : list)
        if (s->Active) parts.push_back(s->BriefDescription());
    return JoinStrings(parts, ", ");
}

// Counts active schedules only, so a list whose entries are all switched off reports 0, while an
// empty list gives no text.
std::string SchedulesSummary(const TScheduleList& list) {
    if (list.empty()) return {};
    int active = 0;
    for (const auto& s : list)
        if (s->Active) ++active;
    return Format("%s: %d", _RSSchedulesSummary(), active);
}

int CompareSchedules(const TSchedule* a, const TSchedule* b) {
    // Null sorts after any schedule, and two nulls are equal.
    if (!a || !b) return (a ? 0 : 1) - (b ? 0 : 1);
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (a->Periodicity != b->Periodicity)
        return cmp(static_cast<int>(a->Periodicity), static_cast<int>(b->Periodicity));
    const int64_t ta = TimeOfDayMs(a->DayTime);
    const int64_t tb = TimeOfDayMs(b->DayTime);
    switch (a->Periodicity) {
        case TSchedulePeriodicity::Minutely: return 0;
        // Compares what Next() uses, the minute alone: 10:25 is 37500000 ms, or 625 minutes, and
        // the remainder by 60 is 25. Minutely schedules count as equal even if their seconds
        // differ.
        case TSchedulePeriodicity::Hourly: return cmp(ta / 60000 % 60, tb / 60000 % 60);
        case TSchedulePeriodicity::Daily: return cmp(ta, tb);
        case TSchedulePeriodicity::Weekly: return a->WeekDay != b->WeekDay ? cmp(a->WeekDay, b->WeekDay) : cmp(ta, tb);
        case TSchedulePeriodicity::Monthly:
            // The last-day value 32 sorts behind day 31.
            return a->MonthDay != b->MonthDay ? cmp(a->MonthDay, b->MonthDay) : cmp(ta, tb);
    }
    return 0;
}

// The flag makes repeated calls harmless; the English texts are keyed by the addresses of the
// resource strings.
void RegisterScheduleStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSMinutely, "Minutely"},
            {&_RSHourly, "Hourly"},
            {&_RSDaily, "Daily"},
            {&_RSWeekly, "Weekly"},
            {&_RSMonthly, "Monthly"},
            {&_RSMondayLong, "Monday"},
            {&_RSTuesdayLong, "Tuesday"},
            {&_RSWednesdayLong, "Wednesday"},
            {&_RSThursdayLong, "Thursday"},
            {&_RSFridayLong, "Friday"},
            {&_RSSaturdayLong, "Saturday"},
            {&_RSSundayLong, "Sunday"},
            {&_RSMondayShort, "Mon"},
            {&_RSTuesdayShort, "Tue"},
            {&_RSWednesdayShort, "Wed"},
            {&_RSThursdayShort, "Thu"},
            {&_RSFridayShort, "Fri"},
            {&_RSSaturdayShort, "Sat"},
            {&_RSSundayShort, "Sun"},
            {&_RSLastDate, "Last day of the month"},
            {&_RSBriefLastDate, "last day"},
            {&_RSMonthDay, "month day"},
            {&_RSScheduleNotSet, "Schedule not set"},
            {&_RSSchedulesSummary, "Total events"},
        });
    });
}

}  // namespace varno
