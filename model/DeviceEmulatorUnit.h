// The device emulator: two fixed channels whose four parameters follow a sine curve from poll to
// poll around base values drawn at the first poll of every start of polling. No module registers
// it as a device class; tests do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSNameEmulatorDevice, "Эмулятор прибора");
RESOURCESTRING(_RSDescriptionEmulatorDevice,
               "Эмулятор прибора, значения параметров которого меняются по синусоидальному закону.");
RESOURCESTRING(_RSParameterOne, "Параметр 1");
RESOURCESTRING(_RSSymbolOne, "П1");
RESOURCESTRING(_RSParameterTwo, "Параметр 2");
RESOURCESTRING(_RSSymbolTwo, "П2");

// English texts of this unit; safe to call more than once.
void RegisterDeviceEmulatorStrings();

class TDeviceEmulator : public TDevice {
public:
    static TDeviceType ClassDeviceType();

    // Base values of the two channels: the double, then the integer parameter's.
    std::array<double, 2> FDoubleValues{};
    std::array<int64_t, 2> FIntegerValues{};

    // Sets the values of poll PollCounter; always succeeds.
    bool ReadDevice() override;
    // Two channels, each a double and an integer parameter, then the database.
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    std::vector<TDeviceAlias> DeviceAliases() const override;
    TDeviceType DeviceType() const override { return ClassDeviceType(); }

protected:
    // A uniform integer in 0 ... Range - 1.
    virtual int32_t Random(int32_t range);
};

}  // namespace varno
