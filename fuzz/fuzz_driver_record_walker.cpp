// The battery-marker record walker on arbitrary bytes with a layout taken from the first bytes:
// every span handed to the decoder lies inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "drivers/common/ArchiveWalkersUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size < 3) return 0;
    TBatteryRecordLayout layout;
    layout.RecordLength = data[0] % 40;
    layout.MinimumToStart = data[1] % 40;
    layout.BatteryOffset = data[2] % 48;
    layout.Clock = data[2] & 0x80 ? TInstrumentClock::Seconds2000 : TInstrumentClock::Seconds1970;
    const std::span<const uint8_t> bytes(data + 3, size - 3);
    unsigned sum = 0;
    WalkBatteryMarkerRecords(
        bytes, layout,
        [&](const TBatteryRecord& r) {
            if (r.Bytes.data() < bytes.data() ||
                r.Bytes.data() + r.Bytes.size() > bytes.data() + bytes.size())
                std::abort();
            for (uint8_t b : r.Bytes) sum += b;
            return r.Bytes.size() >= 8 || (sum & 1);
        },
        [](int32_t percent) {
            if (percent < 0 || percent > 100) std::abort();
        });
    return 0;
}
