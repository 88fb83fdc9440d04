/*
 * Converts recording periods between milliseconds and register units in integer arithmetic, with
 * the scaled forms built on the same rounding as the plain one.
 */
#include "drivers/common/WritePeriodUnit.h"

namespace varno {

uint64_t PeriodMsToUnits(int64_t ms, int64_t unitMs) {
    if (ms <= 0 || unitMs <= 0) return 0;
    const uint64_t whole = uint64_t(ms / unitMs);
    const int64_t rest2 = (ms % unitMs) * 2;
    if (rest2 > unitMs || (rest2 == unitMs && (whole & 1u))) return whole + 1;
    return whole;
}

uint16_t ClampPeriod16(uint64_t units) {
    return units > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(units);
}

uint16_t PeriodMsToScaledRegister16(int64_t ms, uint32_t perSecond) {
    return ClampPeriod16(PeriodMsToUnits(ms) * perSecond);
}

int64_t ScaledRegisterToPeriodMs(uint32_t value, uint32_t perSecond) {
    if (perSecond == 0) return 0;
    // With perSecond 2, a register of 5 is 5000 / 2000, an exact half, so it goes to the even 2
    // and returns 2000 ms.
    return int64_t(PeriodMsToUnits(int64_t(value) * 1000, int64_t(perSecond) * 1000)) * 1000;
}

}  // namespace varno
