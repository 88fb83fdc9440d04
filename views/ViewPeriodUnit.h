// The period a statistic or journal view reads: its four edits and the Unix times they denote.
#pragma once

#include <cstdint>

#include "core/DateTimeUnit.h"

namespace varno {

class TViewPeriod {
public:
    // The four period edits: dates as whole days, times as fractions of a day (local).
    TDateTime StartDate = 0, StartTime = 0, EndDate = 0, EndTime = 0;

    // The start and the end the edits denote, in Unix ms.
    int64_t PeriodStart() const;
    int64_t PeriodEnd() const;
    // Local date-times; the date edits take the whole days, the time edits the fractions.
    void SetPeriod(TDateTime start, TDateTime end);
    // Today from 00:00:00 to 23:59:59.
    void SetTodayPeriod();
};

}  // namespace varno
