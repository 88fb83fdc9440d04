// The modem's header and both record layouts on arbitrary bytes: every count the header names
// is bounded by the store it reads, and every record, whatever its kind, address and sentinel
// bytes, gives a packet or nothing, never a read past the bytes (the sanitizers watch that).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "drivers/wireless/DeviceBUV4LUnit.h"
#include "model/ClientDataUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    // A copy of exactly Size bytes on the heap, so a read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= CBUV4LHeaderSize) {
        const TBUV4LHeader header = DecodeBUV4LHeader(std::span<const uint8_t, CBUV4LHeaderSize>(bytes.data(), CBUV4LHeaderSize));
        for (const int major : {1, 2, 3}) {
            TBUV4LLayout layout;
            if (!BUV4LLayout(major, layout)) std::abort();
            if (BUV4LRecordsToRead(header, layout, true) > 128) std::abort();
            if (BUV4LRecordsToRead(header, layout, false) > CBUV4LBufferRecordsPerPoll) std::abort();
        }
    }
    // The input as a run of records of each layout, the last one possibly cut short.
    for (const size_t recordSize : {size_t(16), size_t(32)}) {
        for (size_t at = 0; at < bytes.size(); at += recordSize) {
            const size_t length = std::min(recordSize, bytes.size() - at);
            const std::vector<uint8_t> record(bytes.begin() + at, bytes.begin() + at + length);
            const auto packet = recordSize == 16 ? DecodeClientDataV1V2(record) : DecodeClientDataV3(record);
            if ((packet != nullptr) != (length == recordSize)) std::abort();
            if (!packet) continue;
            if (packet->Address < 0 || packet->Address > 255 || packet->Battery > 255) std::abort();
            (void)packet->FormatMeasures();
        }
    }
    return 0;
}
