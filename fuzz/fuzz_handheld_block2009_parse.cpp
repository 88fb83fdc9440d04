// Arbitrary bytes through the archive parsers of the DAFO-3 K, LUF-5 K-P, the DAFO-3 M 3 made
// before 2019, the M-S and the metal-case handhelds, and through the 2009 blocks' tables and
// records (devices without a database: rows are built, not stored). Nothing may be read past
// the data or the tables (the sanitizers watch that); an impossible header date may raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "drivers/DriverClassesUnit.h"
#include "drivers/blocks/DeviceBlock2014Unit.h"
#include "drivers/blocks2009/DeviceBlock2009Unit.h"
#include "drivers/handhelds/DeviceDAFO3M3LegacyUnit.h"
#include "drivers/handhelds/DeviceDAFO3MSUnit.h"
#include "drivers/handhelds/DeviceDAFO3MVUnit.h"
#include "drivers/probes/DeviceDAFO3KUnit.h"
#include "drivers/probes/DeviceLUF5KPUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    // The thermal-load formulas of the DAFO-3 K need the calculation functions.
    static const bool functions = (InitializeCommonCalculationFunctionsUnit(), true);
    (void)functions;
    const std::vector<uint8_t> bytes(data, data + size);
    const auto progress = [](int32_t percent) {
        if (percent < 0 || percent > 100) std::abort();
    };
    TDeviceFeatures pressure;
    pressure.set(0);

    for (const bool thermalLoad : {false, true}) {
        auto k = TDevice::Create<TDeviceDAFO3K>();
        BuildDAFO3KChannel(*k, thermalLoad);
        ParseDAFO3KRecords(*k, bytes, progress);
    }
    auto kp = TDevice::Create<TDeviceLUF5KP>();
    kp->BuildDevice({});
    ParseLUF5KPRecords(*kp, bytes, progress);

    auto legacy = TDevice::Create<TDeviceDAFO3M3Legacy>();
    legacy->BuildDevice(pressure);
    ParseDAFO3M3LegacyStream(*legacy, bytes, progress);
    auto ms = TDevice::Create<TDeviceDAFO3MS>();
    ms->BuildDevice({});
    try {
        ParseDAFO3MSStream(*ms, bytes, progress);
    } catch (const std::exception&) {
        // The parse error of a header with an impossible date.
    }
    auto mv = TDevice::Create<TDeviceDAFO3M3V>();
    mv->BuildDevice(pressure);
    ParseDAFO3MVStream(*mv, bytes, progress);
    ParseDAFO3MVRecords(*mv, bytes, progress);

    // The same bytes as the three 2009 tables, each possibly cut short.
    const size_t third = size / 3;
    const std::span<const uint8_t> all(bytes);
    const auto plans = PlanBlock2009Displays(all.first(third), all.subspan(third, third), all.subspan(2 * third));
    int32_t maxAddress = 0;
    auto block = TDevice::Create<TDeviceBlock2009>();
    BuildBlock2014Channels(*block, plans, maxAddress);
    if (maxAddress < 0 || maxAddress > 4 * (CBlock2009MeasureCount - 1)) std::abort();
    ParseBlock2009Records(*block, bytes, progress);
    return 0;
}
