// The calculation point: a device without an instrument that holds only calculated parameters
// over other devices' values. Its poll only succeeds, so the poll cycle computes, stores and
// checks its formulas at every period.
#pragma once

#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSNameCalculator, "Точка пересчёта");
RESOURCESTRING(_RSDescriptionDAFO3M1,
               "Виртуальный прибор для создания вычисляемых параметров, обрабатывающий данные других приборов.");

// English texts of this unit; safe to call more than once.
void RegisterDeviceCalculatorStrings();

class TDeviceCalculator : public TDevice {
public:
    static TDeviceType ClassDeviceType();

    // No exchange: the values come from the formulas after the poll.
    bool ReadDevice() override { return true; }
    // Columns for the parameters the user adds.
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    std::vector<TDeviceAlias> DeviceAliases() const override;
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
};

// Registers the device class, the calculated parameter class it is made of and the English
// texts; safe to call more than once.
void RegisterDeviceCalculatorClasses();

}  // namespace varno
