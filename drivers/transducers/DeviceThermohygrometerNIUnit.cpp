/*
 * Polls values and status of the transducers in one block and maps the status bits to the device
 * or to a single measured value. The aliases choose by feature which quantity the second value
 * stands for, while the poll is the same for all of them.
 */
#include "drivers/transducers/DeviceThermohygrometerNIUnit.h"

#include <array>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "drivers/transducers/DeviceThermohygrometerNUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

// Out of range is told before a sensor failure of the same value.
const std::array<TStatusBit, 5> CStatusBits = {{
    DeviceErrorBit(0, _RSInfoMemFailure),
    SensorFailureBit(5, CTransducerTemperature, _RSMeasureOutOfRange),
    SensorFailureBit(7, CTransducerTemperature),
    SensorFailureBit(4, CTransducerSecondValue, _RSMeasureOutOfRange),
    SensorFailureBit(6, CTransducerSecondValue),
}};

}  // namespace

static TDeviceType DeviceThermohygrometerNIType() {
    return SerialDeviceType("{C056C4EB-12D6-4232-BBB3-BFA875DF0DA0}", {1});
}

// Temperature has no feature index in the rows, so it needs no bit here; bit 0 adds humidity and
// bit 1 the dew point. The last alias is created directly because its description is the finished
// family text plus one more line.
static std::vector<TDeviceAlias> DeviceThermohygrometerNIAliases() {
    const std::string luf = FamilyDescription(CFamilyLUF5, _RSTransducerNIDescription());
    return {
        FamilyAlias(CFamilyDAFO3, _RSNameDAFO3NI(), _RSTransducerNIDescription(), FeatureBits({0})),
        FamilyAlias(CFamilyLUF5, _RSNameLUF5NI(), _RSTransducerNIDescription(), FeatureBits({1})),
        TDeviceAlias::Create(CFamilyLUF5.Category, _RSNameLUF5NVI(),
                             luf + "\n" + _RSTransducerExplosionProof(), FeatureBits({1})),
    };
}
const TDriverIdentity CDeviceThermohygrometerNIIdentity{DeviceThermohygrometerNIType,
                                                        DeviceThermohygrometerNIAliases, CTransducerNIRows};

TDeviceThermohygrometerNI::TDeviceThermohygrometerNI() : TDriverDevice(CDeviceThermohygrometerNIIdentity) {}

bool TDeviceThermohygrometerNI::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    // The status word at 22 takes the last two bytes, hence 24.
    uint8_t block[24] = {};
    return PollValueBlock(*this, block,
                          {CTransducerNIStatus, 2, CStatusBits, CStatusBits,
                           std::array{CTransducerTemperature, CTransducerSecondValue}});
}

// The N unit is registered along with this one because the English text for the explosion
// protection note is supplied there.
void RegisterDeviceThermohygrometerNIClasses() {
    RegisterDriverClass<TDeviceThermohygrometerNI>(
        CDeviceThermohygrometerNIIdentity, "TDeviceThermohygrometerNI",
        {
            {&_RSNameDAFO3NI, "DAFO-3 N-I"},
            {&_RSNameLUF5NI, "LUF-5 N-I"},
            {&_RSNameLUF5NVI, "LUF-5 N-V-I"},
            {&_RSTransducerNIDescription,
             "which is a portable device in a metal case with a two-line liquid crystal indicator."},
        },
        {RegisterDeviceThermohygrometerNClasses});
}

}  // namespace varno
