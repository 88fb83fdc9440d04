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

}  // namespace varno
