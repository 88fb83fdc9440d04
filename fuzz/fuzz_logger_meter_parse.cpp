// The five archive parses of the USB loggers and meters on arbitrary bytes (devices without a
// database, so rows are built but not stored): cut records and markers, never-written memory;
// progress stays within 0..100 and nothing is read past the data (the sanitizers watch that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/DriverClassesUnit.h"
#include "drivers/loggers/DeviceDAFO3M3EUnit.h"
#include "drivers/loggers/DeviceDAFO3M71Unit.h"
#include "drivers/loggers/DeviceDAFO3R0203Unit.h"
#include "drivers/meters/DeviceKE35Unit.h"
#include "drivers/meters/DeviceNUV42K1Unit.h"
#include "model/ModelStartupUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    // The first byte picks the options (configuration word, settings word, features); the whole
    // input is the archive, so option bytes are fuzzed as data too.
    const uint8_t options = size > 0 ? data[0] : 0;
    // A copy of exactly Size bytes on the heap, so a read past it is caught.
    const std::vector<uint8_t> archive(data, data + size);
    const auto progress = [](int32_t percent) {
        if (percent < 0 || percent > 100) std::abort();
    };

    auto r0203 = TDevice::Create<TDeviceDAFO3R0203>();
    BuildDAFO3R0203Channel(*r0203, uint16_t((options & 0x0F) | (options & 0x10 ? 0x1000 : 0)));
    if (ParseDAFO3R0203Records(*r0203, archive, progress) && size < 8) std::abort();

    auto m3e = TDevice::Create<TDeviceDAFO3M3E>();
    BuildDAFO3M3EChannel(*m3e, options & 1 ? 1u << 17 : 0);
    if (ParseDAFO3M3ERecords(*m3e, archive, progress) && size < 16) std::abort();

    auto m71 = TDevice::Create<TDeviceDAFO3M71>();
    TDeviceFeatures features;
    if (options & 2) features.set(0);
    BuildRowsChannel(*m71, CDAFO3M71Rows, features);
    if (!ParseDAFO3M71Records(*m71, archive, progress)) std::abort();

    auto ke35 = TDevice::Create<TDeviceKE35>();
    BuildRowsChannel(*ke35, CKE35Rows);
    if (ParseKE35Records(*ke35, archive, progress) && size < 8) std::abort();

    auto nuv = TDevice::Create<TDeviceNUV42K1>();
    BuildRowsChannel(*nuv, CNUV42K1Rows);
    if (ParseNUV42K1Records(*nuv, archive, progress) && size < 6) std::abort();
    return 0;
}
