// Answers of instruments on UDP, Wi-Fi and USB, and datagrams that reach the broadcast search:
// whatever arrives must be judged without reading or writing outside the buffers.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "exchange/udp/VarnoNetProtocolUnit.h"
#include "exchange/usb/VarnoUSBProtocolUnit.h"

using namespace varno;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the count a read asked for and the capacity of the caller's buffer.
    const uint16_t count = uint16_t(data[0] * 5);
    const size_t capacity = data[1];
    // Copies, so that the sanitizer sees the exact end of the answer.
    const std::vector<uint8_t> answer(data + 2, data + size);
    const uint8_t* a = answer.empty() ? nullptr : answer.data();

    std::vector<uint8_t> out(count);
    if (a) ParseVarnoNetReadAnswer(a, answer.size(), out.data(), count);
    if (a) ParseVarnoNetWriteAnswer(a, answer.size());

    std::vector<uint8_t> commandOut(capacity);
    uint16_t length = 0;
    if (a && ParseUDPCommandAnswer(a, answer.size(), commandOut.data(), commandOut.size(), length))
        VarnoNetIdentificationText(commandOut.data(), std::min<size_t>(length, commandOut.size()));
    if (a) ParseWiFiCommandAnswer(a, answer.size(), commandOut.data(), commandOut.size(), length);
    if (a) ParseUDPSearchAnswer(a, answer.size());
    if (a) ParseVarnoNetHead(a, answer.size());

    const uint8_t usbCount = uint8_t(count & 0x7F);
    for (bool checksum : {false, true}) {
        for (auto kind : {TUSBExchangeKind::Read, TUSBExchangeKind::Write, TUSBExchangeKind::Command}) {
            if (!a) break;
            if (CheckUSBAnswer(kind, a, answer.size(), usbCount, checksum) == TUSBAnswerState::Accepted) {
                std::vector<uint8_t> usbOut(kind == TUSBExchangeKind::Read ? usbCount : capacity);
                CopyUSBAnswerData(a, answer.size(), usbOut.data(), usbOut.size());
            }
        }
    }
    return 0;
}
