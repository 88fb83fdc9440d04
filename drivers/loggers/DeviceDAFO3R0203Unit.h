// The DAFO-3 data loggers (USB): temperature, relative humidity, battery and, when
// the configuration word says a sensor is fitted, pressure. The configuration word, read at the
// first build, also decides whether the battery is shown in volts or in percent.
#pragma once

#include <cstdint>

#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3R02I, "ДАФО-3 Р-02-И");
RESOURCESTRING(_RSNameDAFO3R02ID, "ДАФО-3 Р-02-И-Д");
RESOURCESTRING(_RSNameDAFO3R03I, "ДАФО-3 Р-03-И");
RESOURCESTRING(_RSNameDAFO3R03ID, "ДАФО-3 Р-03-И-Д");
RESOURCESTRING(_RSDAFO3R0203Description,
               "представляющий собой портативный прибор со встроенными сенсорами, предназначенный для "
               "автономной регистрации данных.");
RESOURCESTRING(_RSDAFO3R0203MetalCase, "Прибор выполнен в светлом металлическом корпусе.");
RESOURCESTRING(_RSDAFO3R0203PlasticCase, "Прибор выполнен в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSDAFO3R0203WithPressure, "С возможностью измерения атмосферного давления.");

// Live memory (area R) and settings (area I).
inline constexpr int32_t CDAFO3R0203Temperature = CClimateTemperature;
inline constexpr int32_t CDAFO3R0203Humidity = CClimateHumidity;
inline constexpr int32_t CDAFO3R0203Battery = 16;
inline constexpr int32_t CDAFO3R0203Pressure = 30;
inline constexpr uint32_t CDAFO3R0203Configuration = 0x1800;
inline constexpr uint16_t CDAFO3R0203PressureBit = 12;

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseDAFO3R0203Records;

// The registers the archive menu reads and writes (area R; the period in area I).
inline constexpr TCountedArchive CDAFO3R0203Archive{.StatusAddress = 28,
                                                    .StatusSize = 2,
                                                    .OverflowBit = 4,
                                                    .FillAddress = 20,
                                                    .SizeAddress = 40,
                                                    .Tail = CountedArchiveTail(ParseDAFO3R0203Records, 0x1802, 24)};

class TDeviceDAFO3R0203 : public TArchiveTailDevice {
public:
    void CreateDeviceControlPopupMenu() override;
    bool ReadDevice() override;
    bool InitializeDevice() override;
    TDeviceDAFO3R0203();
};

// The channel the configuration word describes, appended to Device.
void BuildDAFO3R0203Channel(TDevice& device, uint16_t configuration);

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3R0203Classes();

}  // namespace varno
