// Modbus RTU answers: completeness by the header and the whole-frame check. The first three
// bytes choose slave, function and register count; the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "exchange/modbus/CommunicationModbusRTUUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t slave = data[0], function = data[1];
    const uint16_t count = data[2];
    const std::span<const uint8_t> answer(data + 3, size - 3);
    if (varno::ModbusRTUAnswerLength(answer, function) > varno::ModbusRTUMaxAnswerSize) std::abort();
    for (size_t n = 0; n <= answer.size(); ++n) (void)varno::IsModbusRTUAnswerComplete(answer.first(n), function);
    std::vector<uint8_t> out;
    switch (varno::CheckModbusRTUAnswer(answer, slave, function, count, out)) {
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
