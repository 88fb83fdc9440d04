// Instrument answers on a serial line: bytes arrive in arbitrary pieces and are scanned for a
// complete frame, decoded as a read answer, taken as an identification, or read by the probe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/serial/VarnoSerialProtocolUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // First byte: piece length; second: count the read asked for.
    const size_t piece = 1 + data[0] % 64;
    const uint16_t count = size > 1 ? data[1] : 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string collected, answer;
    for (size_t pos = 2; pos < size; pos += piece) {
        collected.append(input.substr(pos, piece));
        if (varno::ScanSerialAnswer(collected, answer)) {
            uint8_t buffer[256];
            varno::DecodeSerialReadAnswer(answer, buffer, count);
            (void)varno::SerialIDFromAnswer(answer);
            break;
        }
    }
    std::string id;
    varno::ParseSerialProbeAnswer(input, id);
    return 0;
}
