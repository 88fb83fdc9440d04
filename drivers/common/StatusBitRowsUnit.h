// The rows of a model's status-bit table by kind, so that the table names only its bits, texts
// and addresses: the overflow warning and the plain sensor failure keep their common texts.
#pragma once

#include <cstdint>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"

namespace varno {

constexpr TStatusBit DeviceErrorBit(uint16_t bit, const TResourceString& text) {
    return {bit, TStatusBitKind::Error, &text};
}

constexpr TStatusBit DeviceWarningBit(uint16_t bit, const TResourceString& text) {
    return {bit, TStatusBitKind::Warning, &text};
}

// "The internal memory overflowed", a warning.
constexpr TStatusBit OverflowWarning(uint16_t bit) {
    return DeviceWarningBit(bit, _RSStatisticOverflow);
}

// The failure of the sensor of the parameter at Address, by default "Сенсор неисправен!".
constexpr TStatusBit SensorFailureBit(uint16_t bit, int32_t address,
                                      const TResourceString& text = _RSSensorFailure) {
    return {bit, TStatusBitKind::SensorFailure, &text, address};
}

}  // namespace varno
