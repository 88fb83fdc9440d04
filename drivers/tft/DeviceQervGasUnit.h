// The gas analysers with a TFT display (USB): RUV-9 P-T-V, NAF-7 and GEF-7 in six versions; up
// to 48 self-described measures, one error byte each, 4-byte archive record headers.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/tft/DeviceQervUnit.h"

namespace varno {

RESOURCESTRING(_RSNameRUV9PTV, "РУВ-9 П-Т-В");
RESOURCESTRING(_RSNameNAF7VKMT, "НАФ-7 В-К-М-Т");
RESOURCESTRING(_RSNameNAF7VCOMT, "НАФ-7 В-СО-М-Т");
RESOURCESTRING(_RSNameNAF7NKMT, "НАФ-7 Н-К-М-Т");
RESOURCESTRING(_RSNameNAF7NCOMT, "НАФ-7 Н-СО-М-Т");
RESOURCESTRING(_RSNameGEF7VMT, "ГЕФ-7 В-М-Т");
RESOURCESTRING(_RSNameGEF7NMT, "ГЕФ-7 Н-М-Т");

inline constexpr size_t CQervGasHeaderLength = 4;

class TDeviceQervGas : public TDriverClass<TDeviceQervGas, TDeviceQerv> {
public:
    static const TDriverIdentity Identity;

    int32_t ValuesAddress() const override { return 0; }
    int32_t ErrorFlagsAddress() const override { return 0xC0; }
    int32_t StatusAddress() const override { return 0xF4; }
    int32_t ClockAddress() const override { return 0xF0; }
    int32_t MeasureAttributesAddress() const override { return 0x508; }
    int32_t MeasureAttributesCount() const override { return 48; }
    int32_t DescriptorAddress() const override { return 0x808; }
    int32_t StatisticSize() const override { return 0xF600; }
    int32_t LSEFailureBit() const override { return 8; }

    bool ReadDevice() override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceQervGasClasses();

}  // namespace varno
