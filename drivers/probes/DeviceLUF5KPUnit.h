// The LUF-5 K-P probe hygrometer (USB): air temperature and dew point on the DAFO-3 K hardware;
// a probe of the wrong type puts the device in error.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/DriverClassUnit.h"
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"

namespace varno {

RESOURCESTRING(_RSNameLUF5KP, "ЛУФ-5 К-П");
RESOURCESTRING(_RSLUF5KPTransducerTypeError, "Неверный тип преобразователя!");

// Status bit: the probe fitted is not a dew-point probe.
inline constexpr uint16_t CLUF5KPWrongProbeBit = 18;

class TDeviceLUF5KP : public TDriverClass<TDeviceLUF5KP, TDeviceDAFO3M> {
public:
    static const TDriverIdentity Identity;
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    TArchiveParser ArchiveParser() const override;
};

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseLUF5KPRecords;

void RegisterDeviceLUF5KPClasses();

}  // namespace varno
