// Modbus ASCII answers: the completeness pattern and the decode and check of a whole text. The
// first three bytes choose slave, function and register count; the rest is the answer text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "exchange/modbus/CommunicationModbusASCIIUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t slave = data[0], function = data[1];
    const uint16_t count = data[2];
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    (void)varno::IsModbusASCIIAnswerComplete(text);
    std::vector<uint8_t> out;
    switch (varno::CheckModbusASCIIAnswer(text, slave, function, count, out)) {
        case varno::TModbusAnswerCheck::Data:
            if (out.size() != 2u * count) std::abort();
            break;
        case varno::TModbusAnswerCheck::Exception:
            if (out.size() != 1) std::abort();
            break;
        case varno::TModbusAnswerCheck::Rejected:
            if (!out.empty()) std::abort();
            break;
    }
    return 0;
}
