// The battery charge that most handhelds keep in their polled value block beside the measured
// values: a 32-bit float for a double parameter, a 16-bit word for an integer one.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/DeviceStatusBitsUnit.h"

namespace varno {

class TDevice;
class TVarnoDevice;

// The battery parameter at Address takes its value from Block; no parameter there, nothing.
// UnsignedWord: the integer form's word counts from 0 to 65535 instead of being signed.
void StoreBatteryValue(TDevice& device, std::span<const uint8_t> block, int32_t address,
                       bool unsignedWord = false);

// PollValueBlock and, when it holds, the battery at BatteryAddress of the block.
bool PollValueBlockWithBattery(TVarnoDevice& device, std::span<uint8_t> block, const TValueBlockPoll& poll,
                               int32_t batteryAddress, bool unsignedWord = false);

}  // namespace varno
