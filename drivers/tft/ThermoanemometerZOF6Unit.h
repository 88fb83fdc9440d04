// What the three ZOF-6 thermoanemometers share: the channel of air velocity (R:0) and
// temperature (R:4), and the sensor flags that fail them (the serial models' flags byte, the
// low byte of the ZOF-6-02 status word).
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/ParameterRowsUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

class TVarnoDevice;
class TVarnoDoubleParameter;

inline constexpr int32_t CZOF6Velocity = 0;
inline constexpr int32_t CZOF6Temperature = 4;

// The channel "Канал 1": the velocity and the temperature.
inline constexpr TParameterRow CZOF6Rows[] = {
    DoubleRow(TDoubleParameterType::dptVelocityMPSTwo, CZOF6Velocity),
    DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CZOF6Temperature),
};
// That channel appended to Device.
void BuildZOF6Channel(TDevice& device);

inline bool ZOF6VelocityFailed(uint8_t flags) { return flags & 0x06; }
inline bool ZOF6TemperatureFailed(uint8_t flags) { return flags & 0x05; }

// The parameters of the two values (nullptr when the user deleted one).
struct TZOF6Parameters {
    TVarnoDoubleParameter* Velocity = nullptr;
    TVarnoDoubleParameter* Temperature = nullptr;

    static TZOF6Parameters Find(const TDevice& device);
    // The measure pairs of a row; a missing parameter adds none.
    void AppendMeasures(TFieldDataArray& row, double velocity, double temperature) const;
};

// Eight value bytes (the two floats) and the sensor flags into the parameters.
void ApplyZOF6Values(TDevice& device, std::span<const uint8_t, 8> values, uint8_t flags);

// The poll of the serial models after the base step: R:0 (8 bytes), then the flags at R:0x1B.
bool ReadZOF6SerialValues(TVarnoDevice& device);

}  // namespace varno
