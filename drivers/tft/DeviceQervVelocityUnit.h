// The thermoanemometer ZOF-6-01 T with a TFT display (USB): air velocity, flow rate and
// temperature in a fixed channel, a 32-bit error word, and 20-byte archive records.
#pragma once

#include <cstdint>

#include "drivers/common/DriverClassUnit.h"
#include "drivers/tft/DeviceQervUnit.h"

namespace varno {

RESOURCESTRING(_RSNameZOF601T, "ЗОФ-6-01 Т");

inline constexpr int32_t CQervVelocity = 0;
inline constexpr int32_t CQervFlowRate = 4;
inline constexpr int32_t CQervVelocityTemperature = 8;
inline constexpr size_t CQervVelocityRecordLength = 20;

class TDeviceQervVelocity : public TDeviceQerv {
public:
    const TQervLayout& Layout() const override;

    void BuildDevice(const TDeviceFeatures& features = {}) override;
    // The fixed channel when there is none yet; no description is read.
    bool InitializeDevice() override;
    bool ReadDevice() override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    TDeviceQervVelocity();
};

// The fixed channel of the thermoanemometer, appended to Device.
void BuildQervVelocityChannel(TDevice& device);
// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseQervVelocityRecords;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceQervVelocityClasses();

}  // namespace varno
