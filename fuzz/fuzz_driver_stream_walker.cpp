// The TIME/NEXT stream walker on arbitrary bytes with a layout taken from the first bytes:
// samples lie inside the data, and an invalid header date raises only in the raising mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/CommonErrorStringsUnit.h"
#include "core/ExceptionsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size < 3) return 0;
    TTimeNextLayout layout;
    layout.HeaderLength = data[0] % 24;
    layout.SampleLength = data[1] % 24;
    layout.InvalidDate = TInvalidHeaderDate(data[2] % 3);
    layout.InvalidDateText = &_RSUnknownError;
    layout.PeriodUnitMs = data[2] & 0x80 ? 250 : 1000;
    const std::span<const uint8_t> bytes(data + 3, size - 3);
    unsigned sum = 0;
    try {
        const auto result = WalkTimeNextStream(
            bytes, layout,
            [&](const TTimeNextSample& s) {
                if (s.Bytes.data() < bytes.data() ||
                    s.Bytes.data() + s.Bytes.size() > bytes.data() + bytes.size())
                    std::abort();
                for (uint8_t b : s.Bytes) sum += b;
            },
            [](int32_t percent) {
                if (percent < 0 || percent > 100) std::abort();
            });
        if (result.Offset > bytes.size()) std::abort();
    } catch (const Exception&) {
        if (layout.InvalidDate != TInvalidHeaderDate::Raise) std::abort();
    }
    return 0;
}
