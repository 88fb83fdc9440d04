#include "drivers/transducers/DeviceThermohygrometerNIUnit.h"

#include <array>
#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/transducers/DeviceThermohygrometerNUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

// Out of range is told before a sensor failure of the same value.
const std::array<TStatusBit, 5> CStatusBits = {{
    {0, TStatusBitKind::Error, &_RSInfoMemFailure},
    {5, TStatusBitKind::SensorFailure, &_RSMeasureOutOfRange, CTransducerTemperature},
    {7, TStatusBitKind::SensorFailure, &_RSSensorFailure, CTransducerTemperature},
    {4, TStatusBitKind::SensorFailure, &_RSMeasureOutOfRange, CTransducerSecondValue},
    {6, TStatusBitKind::SensorFailure, &_RSSensorFailure, CTransducerSecondValue},
}};

}  // namespace

static TDeviceType DeviceThermohygrometerNIType() {
    return {.Identifier = StringToGUID("{C056C4EB-12D6-4232-BBB3-BFA875DF0DA0}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM"},
            .PIDs = {},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceThermohygrometerNIAliases() {
    TDeviceFeatures humidity, dewPoint;
    humidity.set(0);
    dewPoint.set(1);
    const std::string luf = Format("%s, %s", _RSDeviceNameLUF5(), _RSTransducerNIDescription());
    return {
        TDeviceAlias::Create(2, _RSNameDAFO3NI(), Format("%s, %s", _RSDeviceNameDAFO3(), _RSTransducerNIDescription()),
                             humidity),
        TDeviceAlias::Create(1, _RSNameLUF5NI(), luf, dewPoint),
        TDeviceAlias::Create(1, _RSNameLUF5NVI(), luf + "\n" + _RSTransducerExplosionProof(), dewPoint),
    };
}
const TDriverIdentity TDeviceThermohygrometerNI::Identity{DeviceThermohygrometerNIType,
                                                          DeviceThermohygrometerNIAliases};

void TDeviceThermohygrometerNI::BuildDevice(const TDeviceFeatures& features) {
    TVarnoDevice::BuildDevice(features);
    auto channel = std::make_unique<TChannel>(this);
    channel->Name = _RSChannelOne();
    TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptTemperatureCelsiusOne)
        ->InitializeParameter('R', CTransducerTemperature, 4, true);
    if (features.test(0))
        TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptHumidityPercentZero)
            ->InitializeParameter('R', CTransducerSecondValue, 4, true);
    if (features.test(1))
        TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptDewPointTemperature)
            ->InitializeParameter('R', CTransducerSecondValue, 4, true);
    Channels.push_back(std::move(channel));
    InitializeDevice();
}

bool TDeviceThermohygrometerNI::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[24] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    const std::span<const uint8_t> status(block + CTransducerNIStatus, 2);
    if (!ApplyDeviceStatusBits(*this, status, CStatusBits)) return false;
    StoreSensorValues(*this, block, status, CStatusBits, std::array{CTransducerTemperature, CTransducerSecondValue});
    return true;
}

void RegisterDeviceThermohygrometerNIClasses() {
    RegisterDriverClass<TDeviceThermohygrometerNI>(
        "TDeviceThermohygrometerNI",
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
