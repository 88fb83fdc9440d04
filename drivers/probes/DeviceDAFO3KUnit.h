// The DAFO-3 K probe thermohygrometer (USB): the DAFO-3 M registers with an exchangeable probe.
// Which probe is fitted is read on the first poll, so the channel is built then: the ordinary
// probe gives temperature and humidity, the thermal-load probe also the black-globe temperature
// and the two thermal-load indices computed from them.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3K, "ДАФО-3 К");
RESOURCESTRING(_RSProbeHandheldDescription,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с однострочным "
               "жидкокристаллическим сегментным индикатором.");

// Value addresses (area R) of the probe instruments.
inline constexpr int32_t CProbeTemperature = CClimateTemperature;
inline constexpr int32_t CProbeHumidity = CClimateHumidity;  // the dew point on the LUF-5 K-P
inline constexpr int32_t CProbeBlackGlobe = 12;
inline constexpr int32_t CProbeBattery = 54;
inline constexpr uint32_t CProbeConfiguration = 0x1800;  // area I
// Status bit: the thermal-load probe is fitted.
inline constexpr uint16_t CDAFO3KThermalLoadBit = 17;

extern const std::array<TStatusBit, 3> CDAFO3KSensorBits;

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseDAFO3KRecords;

class TDeviceDAFO3K : public TDeviceDAFO3M {
public:
    bool ReadDevice() override;
    bool InitializeDevice() override;
    TDeviceDAFO3K();
};

// The channel for the probe fitted, appended to Device.
void BuildDAFO3KChannel(TDevice& device, bool thermalLoad);

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3KClasses();

}  // namespace varno
