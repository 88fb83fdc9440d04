#include "drivers/common/DeviceStatusBitsUnit.h"

#include "core/BitsUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

bool StatusBitSet(std::span<const uint8_t> status, uint16_t bit) {
    if (size_t(bit / 8) >= status.size()) return false;
    return GetBit(status, bit);
}

TStatusBitTexts EvaluateStatusBits(std::span<const uint8_t> status, std::span<const TStatusBit> table) {
    TStatusBitTexts texts;
    for (const TStatusBit& entry : table) {
        if (!StatusBitSet(status, entry.Bit)) continue;
        if (entry.Kind == TStatusBitKind::Error) texts.Errors.push_back(LoadResString(*entry.Text));
        if (entry.Kind == TStatusBitKind::Warning) texts.Warnings.push_back(LoadResString(*entry.Text));
    }
    return texts;
}

bool ApplyDeviceStatusBits(TDevice& device, std::span<const uint8_t> status,
                           std::span<const TStatusBit> table) {
    const TStatusBitTexts texts = EvaluateStatusBits(status, table);
    for (const auto& text : texts.Errors) device.AppendErrorString(text);
    device.Error = !device.ErrorString.empty();
    if (device.Error) return false;
    for (const auto& text : texts.Warnings) device.AppendWarningString(text);
    return true;
}

const TResourceString* SensorFailureText(std::span<const uint8_t> status, std::span<const TStatusBit> table,
                                         int32_t address) {
    for (const TStatusBit& entry : table)
        if (entry.Kind == TStatusBitKind::SensorFailure && entry.ParameterAddress == address &&
            StatusBitSet(status, entry.Bit))
            return entry.Text;
    return nullptr;
}

}  // namespace varno
