// Recurring moments (every minute at a second ... every month on a day or its last day) that
// drive scheduled database writes, automatic reports and backups; stored as numbered INI keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

class TCustomIniFile;

// Stored as its ordinal; values outside 0..4 are an invalid periodicity that never occurs.
enum class TSchedulePeriodicity : int { Minutely = 0, Hourly = 1, Daily = 2, Weekly = 3, Monthly = 4 };

RESOURCESTRING(_RSMinutely, "Ежеминутно");
RESOURCESTRING(_RSHourly, "Ежечасно");
RESOURCESTRING(_RSDaily, "Ежедневно");
RESOURCESTRING(_RSWeekly, "Еженедельно");
RESOURCESTRING(_RSMonthly, "Ежемесячно");
RESOURCESTRING(_RSMondayLong, "Понедельник");
RESOURCESTRING(_RSTuesdayLong, "Вторник");
RESOURCESTRING(_RSWednesdayLong, "Среда");
RESOURCESTRING(_RSThursdayLong, "Четверг");
RESOURCESTRING(_RSFridayLong, "Пятница");
RESOURCESTRING(_RSSaturdayLong, "Суббота");
RESOURCESTRING(_RSSundayLong, "Воскресенье");
RESOURCESTRING(_RSMondayShort, "Пн");
RESOURCESTRING(_RSTuesdayShort, "Вт");
RESOURCESTRING(_RSWednesdayShort, "Ср");
RESOURCESTRING(_RSThursdayShort, "Чт");
RESOURCESTRING(_RSFridayShort, "Пт");
RESOURCESTRING(_RSSaturdayShort, "Сб");
RESOURCESTRING(_RSSundayShort, "Вс");
RESOURCESTRING(_RSLastDate, "Последний день месяца");
RESOURCESTRING(_RSBriefLastDate, "посл.");
RESOURCESTRING(_RSMonthDay, "число");
RESOURCESTRING(_RSScheduleNotSet, "Расписание не задано");
RESOURCESTRING(_RSSchedulesSummary, "Всего событий");

extern const TResourceString* const CSchedulePeriodicityNames[5];
extern const TResourceString* const CWeekdayLongNames[7];   // Monday first
extern const TResourceString* const CWeekdayShortNames[7];  // Monday first

class TSchedule {
public:
    TSchedule();

    bool Active = false;
    TSchedulePeriodicity Periodicity = TSchedulePeriodicity::Daily;
    int32_t WeekDay = 1;   // 1 Monday .. 7 Sunday
    int32_t MonthDay = 1;  // 1 .. 31, 32 the last day of the month
    TDateTime DayTime = 0;
    TDateTime Upcoming;  // local; NaN when there is none

    // The next occurrence at or after now (local time of the installed clock); NaN when inactive.
    TDateTime Next() const;
    TDateTime SetNextUpcoming();
    int64_t Seconds() const;
    std::string Description() const;
    std::string BriefDescription() const;
    void Assign(const TSchedule& other);
    void SaveSchedule(TCustomIniFile& ini, const std::string& section, const std::string& prefix, int index) const;
    void LoadSchedule(const TCustomIniFile& ini, const std::string& section, const std::string& prefix, int index);

private:
    bool ValidPeriodicity() const;
};

using TScheduleList = std::vector<std::unique_ptr<TSchedule>>;

void LoadSchedules(TScheduleList& list, const TCustomIniFile& ini, const std::string& section,
                   const std::string& prefix);
// The earliest Next of the active schedules; NaN when there is none. Null entries are skipped.
TDateTime GetNextScheduledTime(const std::vector<const TSchedule*>& schedules);
std::string DescribeSchedules(const TScheduleList& list);
std::string SchedulesSummary(const TScheduleList& list);
// The sort order of schedule lists: negative, 0 or positive; null entries sort last.
int CompareSchedules(const TSchedule* a, const TSchedule* b);

void RegisterScheduleStrings();

// Value takes the key's integer when it lies in Minimum..Maximum; a key that is present but holds
// anything else leaves Value and is journalled as a wrong value of the file.
void ReadSettingsInteger(const TCustomIniFile& ini, const std::string& section, const std::string& key,
                         int32_t minimum, int32_t maximum, int32_t& value);

}  // namespace varno
