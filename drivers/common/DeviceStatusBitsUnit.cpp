/*
 * Turns an instrument's status bytes into device errors, warnings and per-sensor failures, and
 * stores the measured floats. A poll reads one block from R:0, cuts the status word out of it,
 * applies the device bits and goes on to the values only when the device is not in error. The
 * tables drive both passes: the device pass takes the Error and Warning entries, the sensor pass
 * the SensorFailure entries matched by parameter address.
 */
#include "drivers/common/DeviceStatusBitsUnit.h"

#include "core/BitsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

bool StatusBitSet(std::span<const uint8_t> status, uint16_t bit) {
    // Keeps a table with high bit numbers usable on a short status: with 2 bytes, bit 15 is in
    // byte 1 and is tested, while bit 16 would need byte 2 and counts as clear.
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
    // The flag follows the whole ErrorString, so text already there before this call also makes
    // the device count as in error, even with no status bit set.
    device.Error = !device.ErrorString.empty();
    if (device.Error) return false;
    for (const auto& text : texts.Warnings) device.AppendWarningString(text);
    return true;
}

// Table order decides, not bit order: when two failure bits of one address are set, the entry
// listed first gives the message.
const TResourceString* SensorFailureText(std::span<const uint8_t> status, std::span<const TStatusBit> table,
                                         int32_t address) {
    for (const TStatusBit& entry : table)
        if (entry.Kind == TStatusBitKind::SensorFailure && entry.ParameterAddress == address &&
            StatusBitSet(status, entry.Bit))
            return entry.Text;
    return nullptr;
}

void StoreSensorValues(TDevice& device, std::span<const uint8_t> block, std::span<const uint8_t> status,
                       std::span<const TStatusBit> table, std::span<const int32_t> addresses) {
    for (const int32_t address : addresses) {
        auto* parameter = FindDoubleParameterByAddress(device, address);
        // The address doubles as the byte offset, which holds because the block starts at memory
        // address 0. In a 32-byte block 28 is the last address that fits (28 + 4 = 32). The sign
        // is tested before the cast to size_t, and a skipped address gets no failure message
        // either.
        if (!parameter || address < 0 || size_t(address) + 4 > block.size()) continue;
        if (!SetSensorFailure(*parameter, status, table, address)) parameter->SetValue(SingleAt(block.data() + address));
    }
}

bool SetSensorFailure(TParameter& parameter, std::span<const uint8_t> status, std::span<const TStatusBit> table,
                      int32_t address) {
    const TResourceString* failure = SensorFailureText(status, table, address);
    if (failure) parameter.SetError((*failure)());
    return failure != nullptr;
}

bool PollValueBlock(TVarnoDevice& device, std::span<uint8_t> block, const TValueBlockPoll& poll) {
    if (!device.GetCommunicationTerminalVarno().Read('R', 0, block.data(), uint16_t(block.size())))
        return false;
    // StatusOffset plus StatusSize must lie within the block, as subspan does not check it.
    const std::span<const uint8_t> status = block.subspan(poll.StatusOffset, poll.StatusSize);
    if (!ApplyDeviceStatusBits(device, status, poll.DeviceBits)) return false;
    StoreSensorValues(device, block, status, poll.SensorBits, poll.Addresses);
    return true;
}

}  // namespace varno
