// The rules of the device common settings that need no window: periods as the time edits hold
// them (whole seconds of a day), the poll period's floor, the write period as a multiple of the
// poll period, and the technical numbers a device may take.
#pragma once

#include <cstdint>
#include <string>

namespace varno {

// A stored period as the edits show it: whole seconds, rounded, within one day.
int64_t PeriodToEditSeconds(int64_t milliseconds);
// The poll period the edit keeps: below the minimum it becomes the minimum, rounded to seconds.
int64_t AdjustPollPeriod(int64_t pollPeriod, int64_t minimalPollPeriod);
// The write period the edit keeps: the multiple of the poll period nearest to what was entered,
// at least one poll period. A zero poll period (a device that is not polled) keeps the entry.
int64_t AdjustWritePeriod(int64_t pollPeriod, int64_t writePeriod);
// Another device of the program has the number; Excluded (the edited device's own) does not count.
bool TechNumberInUse(const std::string& techNumber, const std::string& excluded);
// What the common settings accept: a complete number that no other device has.
bool TechNumberAcceptable(const std::string& techNumber, const std::string& excluded);

}  // namespace varno
