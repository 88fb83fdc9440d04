// The DAFO-3 M K, 1, 2, 3, 3-D, 5-D, 7 and 7-D handheld thermohygrometers: temperature,
// relative humidity, pressure on the -D models (model feature 0) and battery charge, polled
// from a 64-byte value block; the archive is 8-byte records with battery markers. The model
// groups derive from it only for their identity.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/common/DAFO3AliasesUnit.h"
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"

namespace varno {

inline constexpr int32_t CDAFO3MCategory = CDAFO3Category;
// Model feature: a pressure sensor is fitted.
inline constexpr size_t CDAFO3MFeaturePressure = 0;

// Value addresses (area R), which are also the parameters' identities.
inline constexpr int32_t CDAFO3MTemperature = 0;
inline constexpr int32_t CDAFO3MHumidity = 4;
inline constexpr int32_t CDAFO3MPressure = 36;
inline constexpr int32_t CDAFO3MBattery = 54;

// Sensor-failure bits of the status word copy at offset 28 of the value block.
extern const std::array<TStatusBit, 3> CDAFO3MSensorBits;

class TDeviceDAFO3MK1235D7 : public TDeviceDAFO3M {
public:
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    TArchiveParser ArchiveParser() const override;
    using TDeviceDAFO3M::TDeviceDAFO3M;
};

// The one channel of the group with its parameters in their order, appended to Device.
void BuildDAFO3MChannel(TDevice& device, const TDeviceFeatures& features);

// The archive parse on its own, for tests and fuzzing: rows of Data written through Device.
TArchiveParse ParseDAFO3MRecords;

}  // namespace varno
