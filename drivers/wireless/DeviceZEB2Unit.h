// The ZEB-2 air-quality analysers (stationary -Н, portable -П): temperature, humidity, optional
// pressure and up to eight gases, over USB or as a radio-modem client. The configuration word,
// from the instrument or from a packet, decides which parameters the device has.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "drivers/wireless/DeviceDAFO3M4Unit.h"

namespace varno {

class TVarnoDoubleParameter;
struct TBUV4LV3ClientDataZEB2;

RESOURCESTRING(_RSNameZEB2N, "ЗЕБ-2-Н");
RESOURCESTRING(_RSNameZEB2P, "ЗЕБ-2-П");
RESOURCESTRING(_RSZEB2DescriptionStationary, "представляющий собой стационарный прибор в светлом пластиковом корпусе.");
RESOURCESTRING(_RSZEB2DescriptionPortable, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSZEB2DescriptionWireless, "С возможностью передачи данных по радиоканалу.");

// Gas parameter addresses (area R), in configuration-bit order.
inline constexpr int32_t CZEB2GasAddresses[8] = {64, 68, 72, 76, 80, 84, 88, 92};
inline constexpr int32_t CZEB2CO2Address = 72;

// The archive parse on its own, for tests and fuzzing: true when a record had a time.
TArchiveParse ParseZEB2Records;

inline constexpr TCountedArchive CZEB2Archive = WirelessClimateArchive(ParseZEB2Records);

class TDeviceZEB2 : public TRadioClientArchiveDevice {
public:
    bool ReadDevice() override;
    bool InitializeDevice() override;

    // The overflow bit first, then the fill count.
    bool ResetStatistic() override;
    int32_t MinimalStatisticPeriod() const override { return 60000; }

    TDeviceZEB2();
private:
    bool ReadDirect();
};

// The channel of a configuration word (gases bits 0-7, pressure bit 11), appended to Device.
void BuildZEB2Channel(TDevice& device, uint16_t configuration);
// The existing gas parameters in address order.
std::vector<TVarnoDoubleParameter*> ZEB2GasList(const TDevice& device);
// A packet's values onto Device (infinite: missing, NaN: failure); Errors bit 3 warns.
void ApplyZEB2ClientData(TDevice& device, const TBUV4LV3ClientDataZEB2& packet);
// One downloaded row of a packet (the battery warning first, in the device comment column).
void WriteZEB2ClientDataRow(TDevice& device, const TBUV4LV3ClientDataZEB2& packet);

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceZEB2Classes();

}  // namespace varno
