// The gas analysers' archive parses on arbitrary bytes (devices without a database, so rows are
// built but not stored): the RUV-9 stream for every set of gases (record widths 0 to 16 bytes,
// tags anywhere, cut blocks), the P-U and LED records. Progress stays within 0..100, the only
// exception is the stream's parse error, and nothing is read past the data (the sanitizers
// watch that) or loops for ever (the fuzzer's timeout does).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/gas/DevicePortableGasanalyzerLEDUnit.h"
#include "drivers/gas/DeviceRUV9PKVUnit.h"
#include "drivers/gas/DeviceRUV9PUUnit.h"
#include "model/ModelStartupUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDesktopDriverClasses();
    // The first byte picks the gases, the second the P-U word and the LED gas; the whole input
    // is the archive, so option bytes are fuzzed as data too.
    const uint8_t gases = size > 0 ? data[0] : 0;
    const uint8_t options = size > 1 ? data[1] : 0;
    // A copy of exactly Size bytes on the heap, so a read past it is caught.
    const std::vector<uint8_t> archive(data, data + size);
    const auto progress = [](int32_t percent) {
        if (percent < 0 || percent > 100) std::abort();
    };

    auto ruv9 = TDevice::Create<TDeviceRUV9PKV>();
    BuildRUV9Channel(*ruv9, uint16_t(gases << 8));
    try {
        ParseRUV9Stream(*ruv9, archive, progress);
    } catch (const Exception&) {
        // An invalid date in a time block.
    }

    auto pu = TDevice::Create<TDeviceRUV9PU>();
    BuildRUV9PUChannel(*pu, options & 0x0F, options >> 4 & 3, options >> 6);
    if (!ParseRUV9PURecords(*pu, archive, progress)) std::abort();

    auto led = TDevice::Create<TDevicePortableGasanalyzerLED>();
    BuildPortableGasanalyzerLEDChannel(*led, TDeviceFeatures().set((options >> 4) % 4));
    if (ParsePortableGasanalyzerLEDRecords(*led, archive, progress) && size < 8) std::abort();
    return 0;
}
