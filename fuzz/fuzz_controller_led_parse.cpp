// The archive parses of the serial meter-controllers and LED meters on arbitrary bytes (devices
// without a database, so rows are built but not stored): the NAF-7 and VOF-1/2 streams, the
// VOF-1/16 trailer and records with any record length and mask, the NUV-42 S and DUF-8 word
// stream. Nothing is read past the data (the sanitizers watch that), progress stays within
// 0..100, a VOF-1/16 trailer that cannot describe its records gives False, the VOF-1/2 stream
// raises only the empty-memory hint and only for its trailer alone, and the word stream raises
// only its own parse error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/controllers/DeviceBlockVOF116Unit.h"
#include "drivers/controllers/DeviceBlockVOF12Unit.h"
#include "drivers/controllers/DeviceNAF7KSRUnit.h"
#include "drivers/ledmeters/DeviceDUF8Unit.h"
#include "drivers/ledmeters/DeviceNUV42SUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/VarnoDeviceUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    const uint8_t options = size > 0 ? data[0] : 0;
    // A copy of exactly Size bytes on the heap, so a read past it is caught.
    const std::vector<uint8_t> archive(data, data + size);
    const auto progress = [](int32_t percent) {
        if (percent < 0 || percent > 100) std::abort();
    };

    auto naf = TDevice::Create<TDeviceNAF7KSR>();
    BuildNAF7KSRChannels(*naf, options & 0x0C);
    if (ParseNAF7KSRStream(*naf, archive, progress) && size < 4) std::abort();

    auto vof12 = TDevice::Create<TDeviceBlockVOF12>();
    BuildVOF12Channels(*vof12);
    try {
        ParseVOF12Stream(*vof12, archive, progress);
    } catch (const Exception& e) {
        if (size != 10 || e.what() != _RSDeviceStatisticIsEmptyHint()) std::abort();
    }

    // The trailer's mask and record length come from the input itself.
    auto vof116 = TDevice::Create<TDeviceBlockVOF116>();
    std::array<uint8_t, CVOF116Channels> decimals{};
    BuildVOF116Channels(*vof116, uint16_t(options * 0x0101), 0xFFFF, decimals);
    if (ParseVOF116Records(*vof116, archive, progress)) {
        TStatisticInformation trailer;
        if (!trailer.ReadFrom(archive)) std::abort();
        int recorded = 0;
        for (uint16_t mask = trailer.StatisticFlags; mask; mask &= uint16_t(mask - 1)) ++recorded;
        if (trailer.RecordLength < 6 + 2 * recorded) std::abort();
    }

    auto nuv = TDevice::Create<TDeviceNUV42S>();
    BuildRowsChannel(*nuv, CNUV42SRows);
    auto duf = TDevice::Create<TDeviceDUF8>();
    BuildRowsChannel(*duf, CDUF8Rows);
    for (TDevice* device : {static_cast<TDevice*>(nuv.get()), static_cast<TDevice*>(duf.get())}) {
        try {
            const bool parsed = device == nuv.get() ? ParseNUV42SStream(*device, archive, progress)
                                                    : ParseDUF8Stream(*device, archive, progress);
            if (!parsed) std::abort();
        } catch (const Exception& e) {
            if (std::strcmp(e.what(), "Ошибка распознавания статистики!") != 0) std::abort();
        }
    }
    return 0;
}
