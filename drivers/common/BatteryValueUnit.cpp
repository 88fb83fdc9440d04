/*
 * Copies the battery charge out of a polled value block into the device's battery parameter, whose
 * address is also its byte offset in the block.
 */
#include "drivers/common/BatteryValueUnit.h"

#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

void StoreBatteryValue(TDevice& device, std::span<const uint8_t> block, int32_t address, bool unsignedWord) {
    // Four bytes must fit even for the 16-bit form: a 32-byte block takes addresses up to 28. A
    // negative address stores nothing.
    if (address < 0 || size_t(address) + 4 > block.size()) return;
    const uint8_t* at = block.data() + address;
    if (auto* battery = FindIntegerParameterByAddress(device, address)) {
        // The word 0xFFFF is stored as 65535 when unsigned and as -1 when signed.
        if (unsignedWord)
            battery->SetValue(LE16(at));
        else
            battery->SetValue(int16_t(LE16(at)));
    } else if (auto* battery = FindDoubleParameterByAddress(device, address)) {
        battery->SetValue(SingleAt(at));
    }
}

bool PollValueBlockWithBattery(TVarnoDevice& device, std::span<uint8_t> block, const TValueBlockPoll& poll,
                               int32_t batteryAddress, bool unsignedWord) {
    // A failed poll returns before the battery is touched, so its old value stays.
    if (!PollValueBlock(device, block, poll)) return false;
    StoreBatteryValue(device, block, batteryAddress, unsignedWord);
    return true;
}

}  // namespace varno
