// Recording periods: the program speaks milliseconds, the instruments keep whole seconds,
// half-seconds or quarter-seconds in registers of a fixed width.
#pragma once

#include <cstdint>

namespace varno {

// Milliseconds per register unit of the three forms.
inline constexpr int64_t CPeriodUnitSecond = 1000;
inline constexpr int64_t CPeriodUnitHalfSecond = 500;
inline constexpr int64_t CPeriodUnitQuarterSecond = 250;

// Ms / UnitMs rounded to the nearest whole unit, halves to even (2500 ms -> 2 s, 3500 ms -> 4 s);
// a negative Ms gives 0.
uint64_t PeriodMsToUnits(int64_t ms, int64_t unitMs = CPeriodUnitSecond);
// Units above 65535 become 65535: a 16-bit period register never wraps (70,000 s stays 65535 s,
// never 4464 s).
uint16_t ClampPeriod16(uint64_t units);
// Both steps: the value to write into a 16-bit period register.
inline uint16_t PeriodMsToRegister16(int64_t ms, int64_t unitMs = CPeriodUnitSecond) {
    return ClampPeriod16(PeriodMsToUnits(ms, unitMs));
}
// A register value back to milliseconds.
inline int64_t PeriodUnitsToMs(uint64_t units, int64_t unitMs = CPeriodUnitSecond) {
    return int64_t(units) * unitMs;
}

// Registers in half- or quarter-seconds that the instruments fill from whole seconds: Ms rounded
// to whole seconds (halves to even), times PerSecond, clamped at 65535.
uint16_t PeriodMsToScaledRegister16(int64_t ms, uint32_t perSecond);
// Such a register back: Value / PerSecond rounded to whole seconds (halves to even), as ms.
int64_t ScaledRegisterToPeriodMs(uint32_t value, uint32_t perSecond);

}  // namespace varno
