/*
 * Pure calculations on periods in milliseconds, plus two checks of a technological number against
 * the devices of the program. The results follow what a time edit can hold, which is whole seconds
 * below one day.
 */
#include "shell/DeviceCommonSettingsUnit.h"

#include <cmath>

#include "model/DevicesUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

namespace varno {

namespace {
constexpr int64_t CDayMs = 86'400'000;

int64_t RoundedSeconds(int64_t milliseconds) { return int64_t(std::llround(double(milliseconds) / 1000.0)); }
}  // namespace

// A full day wraps to zero: 86,400,000 ms is 86,400 s and gives 0.
int64_t PeriodToEditSeconds(int64_t milliseconds) { return RoundedSeconds(milliseconds) % 86'400; }

int64_t AdjustPollPeriod(int64_t pollPeriod, int64_t minimalPollPeriod) {
    // A minimum of 1,500 ms comes back as 2,000 ms.
    if (pollPeriod < minimalPollPeriod) return PeriodToEditSeconds(minimalPollPeriod) * 1000;
    return pollPeriod;
}

int64_t AdjustWritePeriod(int64_t pollPeriod, int64_t writePeriod) {
    if (pollPeriod <= 0) return writePeriod;
    if (pollPeriod > writePeriod) writePeriod = pollPeriod;
    // With a poll period of 60,000 ms, an entry of 150,000 ms is 2.5 periods, rounds to 3 and
    // gives 180,000 ms.
    const int64_t multiple = int64_t(std::llround(double(writePeriod) / double(pollPeriod))) * pollPeriod;
    // The edit holds less than a day: keep the largest multiple that fits.
    return multiple < CDayMs ? multiple : (CDayMs - 1) / pollPeriod * pollPeriod;
}

bool TechNumberInUse(const std::string& techNumber, const std::string& excluded) {
    return techNumber != excluded && FindDeviceByTechNumber(techNumber) != nullptr;
}

bool TechNumberAcceptable(const std::string& techNumber, const std::string& excluded) {
    return IsTechNumberComplete(techNumber) && !TechNumberInUse(techNumber, excluded);
}

}  // namespace varno
