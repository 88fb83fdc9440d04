// The TFT handhelds and the ZOF-6-02 on arbitrary bytes (devices without a database, so rows are
// built but not stored): the attribute table and descriptor the channel is built from, then the
// records of the built device, the velocity records, the ZOF-6-02 archive stream and its manual
// store. Nothing is read past the data (the sanitizers watch that), no parameter is made for a
// slot the table lacks, and progress stays within 0..100.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/DriverClassesUnit.h"
#include "drivers/tft/DeviceQervGasUnit.h"
#include "drivers/tft/DeviceQervHumidityUnit.h"
#include "drivers/tft/DeviceQervVelocityUnit.h"
#include "drivers/tft/DeviceZOF602Unit.h"
#include "drivers/tft/ThermoanemometerZOF6Unit.h"
#include "model/ModelStartupUnit.h"
#include "model/VarnoParameterUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    // Copies of exactly the bytes each decoder gets, on the heap, so a read past them is caught.
    const std::vector<uint8_t> input(data, data + size);
    const auto progress = [](int32_t percent) {
        if (percent < 0 || percent > 100) std::abort();
    };

    // The first byte picks the class; then the table (a fuzzed length), then the descriptor.
    const bool gas = size > 0 && (data[0] & 1);
    const size_t tableLength = size > 1 ? std::min<size_t>(size - 2, size_t(data[1]) * 16) : 0;
    const std::vector<uint8_t> table(input.begin() + std::ptrdiff_t(std::min<size_t>(size, 2)),
                                     input.begin() + std::ptrdiff_t(std::min<size_t>(size, 2 + tableLength)));
    const std::vector<uint8_t> rest(input.begin() + std::ptrdiff_t(std::min<size_t>(size, 2 + tableLength)),
                                    input.end());
    const std::vector<uint8_t> descriptor(rest.begin(), rest.begin() + std::ptrdiff_t(std::min<size_t>(rest.size(), 326)));

    std::unique_ptr<TDeviceQerv> described;
    if (gas)
        described = TDevice::Create<TDeviceQervGas>();
    else
        described = TDevice::Create<TDeviceQervHumidity>();
    int32_t maxAddress = 0;
    BuildQervChannel(*described, table, descriptor, maxAddress);
    const size_t records = table.size() / 16;
    for (auto* parameter : described->Parameters()) {
        const auto* varno = dynamic_cast<TVarnoParameter*>(parameter);
        if (!varno || varno->Address % 4 != 0 || size_t(varno->Address / 4) >= records || varno->Address > maxAddress)
            std::abort();
    }
    if (described->Parameters().size() > 6) std::abort();
    ParseQervMeasureRecords(*described, rest, gas ? CQervGasHeaderLength : CQervHumidityHeaderLength, progress);

    auto velocity = TDevice::Create<TDeviceQervVelocity>();
    BuildQervVelocityChannel(*velocity);
    if (!ParseQervVelocityRecords(*velocity, input, progress)) std::abort();

    auto zof602 = TDevice::Create<TDeviceZOF602>();
    BuildZOF6Channel(*zof602);
    ParseZOF602Stream(*zof602, input, progress);
    if (!ParseZOF602Store(*zof602, input, progress)) std::abort();
    return 0;
}
