// The DAFO-3 M 2-V (USB) and M 3-V (serial) metal-case handhelds. Three firmware generations:
// 1 and 2 keep a calendar clock and a TIME/NEXT stream archive, 3 a 32-bit clock and 8-byte
// records with battery markers. Everything is in the abstract base; the models add identity.
#pragma once

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3M2V, "ДАФО-3 М 2-В");
RESOURCESTRING(_RSNameDAFO3M2DV, "ДАФО-3 М 2-Д-В");
RESOURCESTRING(_RSNameDAFO3M3V, "ДАФО-3 М 3-В");
RESOURCESTRING(_RSNameDAFO3M3DV, "ДАФО-3 М 3-Д-В");
RESOURCESTRING(_RSDAFO3MVDescription,
               "представляющий собой портативный прибор в чёрном металлическом пылевлагозащищённом (IP65) корпусе.");
RESOURCESTRING(_RSDAFO3MVWithPressure, "С возможностью измерения атмосферного давления.");

// Registers that differ from the DAFO-3 M base (area R).
inline constexpr uint32_t CDAFO3MVPageOld = 36;   // firmware 1, 2
inline constexpr uint32_t CDAFO3MVClockOld = 30;  // firmware 1, 2: six clock bytes
// Value addresses.
inline constexpr int32_t CDAFO3MVBattery = 54;
inline constexpr uint32_t CDAFO3MVLiveBlock = 55;

class TDeviceDAFO3MV : public TArchiveTailDevice {
public:
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    // Parse, clock and clearing by firmware.
    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;

    using TArchiveTailDevice::TArchiveTailDevice;
protected:
    const TArchiveTail& ArchiveTail() const override;
};

class TDeviceDAFO3M2V : public TDeviceDAFO3MV {
public:
    TDeviceDAFO3M2V();
};

class TDeviceDAFO3M3V : public TDeviceDAFO3MV {
public:
    TDeviceDAFO3M3V();
};

// The two archive parsers on their own, for tests and fuzzing.
TArchiveParse ParseDAFO3MVStream;
TArchiveParse ParseDAFO3MVRecords;

void RegisterDeviceDAFO3MVClasses();

}  // namespace varno
