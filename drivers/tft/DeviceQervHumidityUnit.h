// The thermohygrometer DAFO-3 K-T and the hygrometer LUF-5 K-P-T with a TFT display (USB):
// up to 32 self-described measures, one error byte each, 7-byte archive record headers.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/tft/DeviceQervUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3KT, "ДАФО-3 К-Т");
RESOURCESTRING(_RSNameLUF5KPT, "ЛУФ-5 К-П-Т");

inline constexpr size_t CQervHumidityHeaderLength = 7;

class TDeviceQervHumidity : public TDriverClass<TDeviceQervHumidity, TDeviceQerv> {
public:
    static const TDriverIdentity Identity;

    int32_t ValuesAddress() const override { return 0; }
    int32_t ErrorFlagsAddress() const override { return 0x80; }
    int32_t StatusAddress() const override { return 0xA4; }
    int32_t ClockAddress() const override { return 0xA0; }
    int32_t MeasureAttributesAddress() const override { return 0x514; }
    int32_t MeasureAttributesCount() const override { return 32; }
    int32_t DescriptorAddress() const override { return 0x714; }
    int32_t StatisticSize() const override { return 0x8000; }
    int32_t LSEFailureBit() const override { return 8; }

    bool ReadDevice() override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceQervHumidityClasses();

}  // namespace varno
