// The DAFO-3 M archive parse on arbitrary bytes (a device without a database, so rows are built
// but not stored), and the blocked archive read with instrument counts taken from the bytes:
// nothing is read past the data or allocated beyond the capacity.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "drivers/DriverClassesUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/dafo3m/DeviceDAFO3M3Unit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ModelStartupUnit.h"

namespace {

// An instrument whose archive memory is the fuzz input repeated; counts come from the input.
class TFuzzTerminal : public varno::TCommunicationTerminalVarnoCOM {
public:
    std::span<const uint8_t> Bytes;
    size_t Transfers = 0;
    bool Read(char, uint32_t address, uint8_t* buffer, uint16_t count) override {
        ++Transfers;
        for (uint16_t i = 0; i < count; ++i)
            buffer[i] = Bytes.empty() ? 0xFF : Bytes[(address + i) % Bytes.size()];
        return true;
    }
    bool Write(char, uint32_t, const uint8_t*, uint16_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    const std::span<const uint8_t> bytes(data, size);

    auto device = TDevice::Create<TDeviceDAFO3M3>();
    TDeviceFeatures features;
    if (size > 0 && (data[0] & 1)) features.set(CDAFO3MFeaturePressure);
    BuildDAFO3MChannel(*device, features);
    const bool parsed =
        device->ParseStatistic(std::vector<uint8_t>(bytes.begin(), bytes.end()), [](int32_t percent) {
            if (percent < 0 || percent > 100) std::abort();
        });
    if (parsed && size < 8) std::abort();

    if (size >= 4) {
        TFuzzTerminal terminal;
        terminal.Bytes = bytes;
        TArchiveReadLayout layout;
        layout.BlockSize = data[0] & 1 ? 128 : 64;
        layout.Page = TArchivePageRegister{'R', 60};
        layout.Capacity = 1u << 16;
        const uint32_t count =
            uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        std::vector<uint8_t> archive;
        if (!ReadArchiveBlocks(terminal, layout, count, archive, nullptr)) std::abort();
        if (archive.size() != std::min(count, layout.Capacity)) std::abort();
    }
    return 0;
}
