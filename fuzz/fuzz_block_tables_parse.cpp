// The blocks' measure and display tables and their three archive record layouts on arbitrary
// bytes: the input is decoded as both tables (measure indices up to FEh, cut records), the
// channels are built for each class from them, a stored "MaxAddress" is cut to the image, and
// the input is parsed as each archive (devices without a database: rows are built, not stored).
// Nothing may be read past the tables, the images or the data (the sanitizers watch that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/DriverClassesUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"
#include "drivers/blocks/DeviceBlock2014Unit.h"
#include "drivers/blocks/DeviceBlock357Unit.h"
#include "drivers/blocks/DeviceBlockDIN18Unit.h"
#include "drivers/blocks/DeviceBlockOLEDUnit.h"
#include "drivers/blocks/DeviceBlockVOF116TUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "model/ModelStartupUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    // Copies of exactly Size bytes on the heap, so a read past them is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const auto progress = [](int32_t percent) {
        if (percent < 0 || percent > 100) std::abort();
    };
    // The same bytes as the attribute table and, from a later offset, as the display table.
    const size_t split = size / 3;
    const std::vector<uint8_t> attributeBytes(bytes.begin(), bytes.begin() + split);
    const std::vector<uint8_t> displayBytes(bytes.begin() + split, bytes.end());
    const auto attributes = DecodeMeasureAttributes(attributeBytes, 256);
    if (attributes.size() > split / CMeasureAttributeSize) std::abort();

    struct TClass {
        int32_t Measures;
        size_t Displays, Positions;
    };
    for (const TClass& c : {TClass{256, 16, 6}, TClass{32, 2, 4}}) {
        const auto displays = DecodeDisplayConfigs(displayBytes, c.Displays);
        const std::vector<TMeasureAttribute> table(attributes.begin(),
                                                   attributes.begin() + std::min<size_t>(attributes.size(), size_t(c.Measures)));
        const auto plans = PlanBlockDisplays(table, displays, c.Positions, false);
        for (const auto& plan : plans)
            for (const auto& measure : plan.Measures)
                if (measure.Measure < 0 || size_t(measure.Measure) >= table.size()) std::abort();
        if (size >= 4) {
            const int32_t stored = int32_t(LE32(bytes.data()));
            const int32_t cut = ClampBlockMaxAddress(stored, c.Measures);
            if (cut < 0 || cut + 4 > 4 * c.Measures) std::abort();
        }
    }

    const auto deskDisplays = DecodeDisplayConfigs(displayBytes, 16);
    const auto deskPlans = PlanBlockDisplays(attributes, deskDisplays, 6, false);
    int32_t maxAddress = 0;
    auto desk = TDevice::Create<TDeviceBlock357>();
    BuildBlock2014Channels(*desk, deskPlans, maxAddress);
    if (maxAddress > 1020) std::abort();
    ParseBlock357Records(*desk, bytes, progress);

    auto panel = TDevice::Create<TDeviceBlockOLED>();
    BuildBlock2014Channels(*panel, deskPlans, maxAddress);
    ParseBlockOLEDRecords(*panel, bytes, progress);

    const std::vector<TMeasureAttribute> dinTable(attributes.begin(),
                                                  attributes.begin() + std::min<size_t>(attributes.size(), 32));
    auto din = TDevice::Create<TDeviceBlockDIN18>();
    int32_t dinMax = 0;
    BuildBlock2014Channels(*din, PlanBlockDisplays(dinTable, DecodeDisplayConfigs(displayBytes, 2), 4, false), dinMax);
    if (dinMax > 124) std::abort();
    ParseBlockDIN18Records(*din, bytes, progress);

    auto vof = TDevice::Create<TDeviceBlockVOF116T>();
    int32_t vofMax = 0;
    const auto vofPlans = PlanBlockDisplays(attributes, deskDisplays, 1, true);
    RefreshVOF116TChannels(*vof, vofPlans, vofMax);
    RefreshVOF116TChannels(*vof, vofPlans, vofMax);  // a refresh adds nothing twice
    if (vof->Parameters().size() > 16) std::abort();
    ParseVOF116TRecords(*vof, bytes, progress);
    return 0;
}
