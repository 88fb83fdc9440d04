/*
 * Joins the four period edits into Unix-ms bounds and splits local date-times back into them.
 */
#include "views/ViewPeriodUnit.h"

#include <cmath>

namespace varno {

int64_t TViewPeriod::PeriodStart() const {
    // A date edit's fraction and a time edit's whole days are dropped: a StartTime of 2.75 counts
    // as 18:00.
    return DateTimeToUnixMs(std::trunc(StartDate) + (StartTime - std::floor(StartTime)));
}

int64_t TViewPeriod::PeriodEnd() const {
    return DateTimeToUnixMs(std::trunc(EndDate) + (EndTime - std::floor(EndTime)));
}

void TViewPeriod::SetPeriod(TDateTime start, TDateTime end) {
    StartDate = std::floor(start);
    StartTime = start - std::floor(start);
    EndDate = std::floor(end);
    EndTime = end - std::floor(end);
}

void TViewPeriod::SetTodayPeriod() {
    StartDate = EndDate = std::floor(NowDateTime());
    StartTime = 0;
    EndTime = EncodeTime(23, 59, 59);
}

}  // namespace varno
