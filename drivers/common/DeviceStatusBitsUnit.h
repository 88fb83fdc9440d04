// Status-word tables of the drivers: which bit of an instrument's status word is a device
// error, a device warning or the failure of one sensor, and with which message. Bits are
// numbered as GetBit numbers them (bit n is bit n mod 8 of byte n div 8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"

namespace varno {

class TDevice;
class TParameter;
class TVarnoDevice;

enum class TStatusBitKind : uint8_t { Error, Warning, SensorFailure };

struct TStatusBit {
    uint16_t Bit;
    TStatusBitKind Kind;
    const TResourceString* Text;
    // SensorFailure only: the memory address of the parameter the bit belongs to.
    int32_t ParameterAddress = -1;
};

// The texts of the set bits, in table order, in the current language.
struct TStatusBitTexts {
    std::vector<std::string> Errors;
    std::vector<std::string> Warnings;
};

// Bits beyond the end of Status count as clear.
bool StatusBitSet(std::span<const uint8_t> status, uint16_t bit);
TStatusBitTexts EvaluateStatusBits(std::span<const uint8_t> status, std::span<const TStatusBit> table);

// The poll's device part: appends every set error text (" + " joins them), sets Error exactly
// when ErrorString is not empty, and only then, without error, appends the warnings. True when
// the device is not in error.
bool ApplyDeviceStatusBits(TDevice& device, std::span<const uint8_t> status,
                           std::span<const TStatusBit> table);

// The message of the first set sensor-failure bit of the parameter at Address; nullptr when
// its sensor is good.
const TResourceString* SensorFailureText(std::span<const uint8_t> status, std::span<const TStatusBit> table,
                                         int32_t address);

// The poll's sensor part. For each address in order: the message of its sensor-failure bit on
// the parameter when one is set, else the 32-bit float at that offset of Block. Missing
// parameters and addresses beyond the block are skipped.
void StoreSensorValues(TDevice& device, std::span<const uint8_t> block, std::span<const uint8_t> status,
                       std::span<const TStatusBit> table, std::span<const int32_t> addresses);
// The same for one parameter of another kind: true (and its error set) when its sensor failed.
bool SetSensorFailure(TParameter& parameter, std::span<const uint8_t> status, std::span<const TStatusBit> table,
                      int32_t address);

// Where a model's value block keeps its status word, and which of its values are 32-bit floats.
struct TValueBlockPoll {
    uint32_t StatusOffset;
    uint16_t StatusSize;
    std::span<const TStatusBit> DeviceBits;
    std::span<const TStatusBit> SensorBits;
    std::span<const int32_t> Addresses;
};

// The usual poll step: Block read from R:0, its status word applied with DeviceBits and, without
// error, the values at Addresses stored (their failures from SensorBits). False when the read
// failed or the device is in error.
bool PollValueBlock(TVarnoDevice& device, std::span<uint8_t> block, const TValueBlockPoll& poll);

}  // namespace varno
