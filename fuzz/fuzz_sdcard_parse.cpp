// The SD-card handhelds on arbitrary bytes (a device without a database, so rows are built but
// not stored): the statistic file made into a line image and decoded (long lines, many dates,
// huge battery numbers), the 8-byte and 16-byte record walks, the 36-byte clock records, and the
// raw card read from a file of these bytes. Progress stays within 0..100; the sanitizers catch
// any read past the data, and the walks must end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/sdcard/DeviceDAFO3M61Unit.h"
#include "drivers/sdcard/DeviceDAFO3M6Unit.h"
#include "drivers/sdcard/SDCardHandheldUnit.h"
#include "model/ModelStartupUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    const std::vector<uint8_t> bytes(data, data + size);
    const auto progress = [](int32_t percent) {
        if (percent < 0 || percent > 100) std::abort();
    };
    auto device = TDevice::Create<TDeviceDAFO3M61>();
    TDeviceFeatures features;
    features.set(0);
    BuildDAFO3M6Channel(*device, features);

    std::vector<uint8_t> image;
    if (MakeSDCardLineImage(std::string_view(reinterpret_cast<const char*>(data), size), image)) {
        if (image.size() % 128 != 0) std::abort();
        DecodeDAFO3M6Lines(*device, image, false, progress);
        DecodeDAFO3M6Lines(*device, image, true, progress);
    }
    // The bytes as an image straight away: slots cut short, no zero in a slot.
    DecodeDAFO3M6Lines(*device, bytes, false, progress);
    DecodeDAFO3M6Records(*device, bytes, 4, progress);
    DecodeDAFO3M6Records(*device, bytes, 8, progress);
    static constexpr TSDCardRecordField globe[] = {
        {0, 2, true, 10.0, 0.0, 0xFFFF}, {4, 1, false, 1.0, 0.0, 0xFF}, {8, 1, true, 1.0, 700.0, 0xFF},
        {12, 2, true, 10.0, 0.0, 0xFFFF}, {-1, 6, false, 1.0, 0.0, 0},
    };
    DecodeSDCardRecords(*device, bytes, globe, 4, _RSUnknownError, progress);
    ParseDAFO3M61ClockRecords(*device, bytes, progress);

    char path[] = "/tmp/fuzz_sdcard_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
        if (write(fd, data, size) == ssize_t(size)) {
            std::vector<uint8_t> card;
            if (ReadDAFO3M61RawCard(path, card) && (card.size() > 36 + 36 * (size / 512) || card.size() % 36))
                std::abort();
        }
        close(fd);
        unlink(path);
    }
    return 0;
}
