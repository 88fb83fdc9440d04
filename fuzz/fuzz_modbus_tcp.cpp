// Modbus TCP answers: the MBAP state as bytes arrive and the check of a whole answer. The first
// four bytes choose transaction, unit and function; the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "exchange/modbus/CommunicationModbusTCPUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint16_t transaction = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint8_t unit = data[2], function = data[3];
    const std::span<const uint8_t> answer(data + 4, size - 4);
    for (size_t n = 0; n <= answer.size(); ++n) (void)varno::ModbusTCPAnswerState(answer.first(n), transaction);
    std::vector<uint8_t> out;
    switch (varno::CheckModbusTCPAnswer(answer, transaction, unit, function, out)) {
        case varno::TModbusAnswerCheck::Data:
            if (out.size() > varno::ModbusMaxByteCount) std::abort();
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
