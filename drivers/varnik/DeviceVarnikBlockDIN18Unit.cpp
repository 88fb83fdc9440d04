#include "drivers/varnik/DeviceVarnikBlockDIN18Unit.h"

#include <array>
#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 3> CDeviceBits = {{
    {10, TStatusBitKind::Error, &_RSLSEFailure},
    {1, TStatusBitKind::Error, &_RSConfigError},
    {2, TStatusBitKind::Error, &_RSInfoMemFailure},
}};

// The value of each feature, in feature order.
constexpr size_t CDustFeature = 8;
// One value a feature, each at address 0; the dust block adds PM10 at 4.
constexpr TParameterRow CFeatureRows[] = {
    DoubleRow(TDoubleParameterType::dptCH4PercentTwo, 0, 0),
    DoubleRow(TDoubleParameterType::dptO2PercentOne, 0, 1),
    DoubleRow(TDoubleParameterType::dptCO2PPMZero, 0, 2),
    DoubleRow(TDoubleParameterType::dptCOMGM3Zero, 0, 3),
    DoubleRow(TDoubleParameterType::dptNH3MGM3One, 0, 4),
    DoubleRow(TDoubleParameterType::dptH2SMGM3One, 0, 5),
    DoubleRow(TDoubleParameterType::dptNO2MGM3One, 0, 6),
    DoubleRow(TDoubleParameterType::dptSO2MGM3One, 0, 7),
    DoubleRow(TDoubleParameterType::dptPM25, 0, CDustFeature),
    DoubleRow(TDoubleParameterType::dptPM10, 4, CDustFeature),
    DoubleRow(TDoubleParameterType::dptIlluminanceLuxOne, 0, 9),
};

}  // namespace

static TDeviceType DeviceVarnikBlockDIN18Type() {
    return {.Identifier = StringToGUID("{9A8F4D34-E5BA-49D2-9DFC-29D91235679F}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB"},
            .PIDs = {},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceVarnikBlockDIN18Aliases() {
    static const char* const CFormulas[] = {"CH₄", "O₂", "CO₂", "CO", "NH₃", "H₂S", "NO₂", "SO₂"};
    auto feature = [](size_t bit) {
        TDeviceFeatures features;
        features.set(bit);
        return features;
    };
    std::vector<TDeviceAlias> rows;
    const std::string gas = Format("%s, %s", _RSDeviceNameVarnikGas(), _RSVarnikDescription());
    for (size_t i = 0; i < std::size(CFormulas); ++i)
        rows.push_back(TDeviceAlias::Create(13, Format("%s (%s)", _RSVarnikGasModel(), CFormulas[i]), gas, feature(i)));
    rows.push_back(TDeviceAlias::Create(13, _RSVarnikDustModel(),
                                        Format("%s, %s", _RSDeviceNameVarnikDust(), _RSVarnikDescription()),
                                        feature(CDustFeature)));
    rows.push_back(TDeviceAlias::Create(13, _RSVarnikLuxModel(),
                                        Format("%s, %s", _RSDeviceNameVarnikLux(), _RSVarnikDescription()),
                                        feature(9)));
    return rows;
}
const TDriverIdentity TDeviceVarnikBlockDIN18::Identity{DeviceVarnikBlockDIN18Type,
                                                        DeviceVarnikBlockDIN18Aliases};

void TDeviceVarnikBlockDIN18::BuildDevice(const TDeviceFeatures& features) {
    TVarnoDevice::BuildDevice(features);
    BuildRowsChannel(*this, CFeatureRows, features);
    InitializeDevice();
}

bool TDeviceVarnikBlockDIN18::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t values[8] = {};
    uint8_t valueStatus[2] = {};
    uint8_t deviceStatus[4] = {};
    if (!terminal.Read('R', CVarnikValues, values, sizeof values)) return false;
    if (!terminal.Read('R', CVarnikValueStatus, valueStatus, sizeof valueStatus)) return false;
    if (!terminal.Read('R', CVarnikDeviceStatus, deviceStatus, sizeof deviceStatus)) return false;
    if (!ApplyDeviceStatusBits(*this, deviceStatus, CDeviceBits)) return false;
    for (const int32_t index : {0, 1}) {
        auto* parameter = FindDoubleParameterByAddress(*this, index * 4);
        if (!parameter) continue;
        // A value's status byte reads as the blocks' one: the first set bit decides, bit 3 aside.
        if (const TResourceString* fault = BlockStatusText(valueStatus[index], CBlock2014StatusTexts))
            parameter->SetError((*fault)());
        else
            parameter->SetValue(SingleAt(values + index * 4));
    }
    return true;
}

void RegisterDeviceVarnikBlockDIN18Classes() {
    RegisterDriverClass<TDeviceVarnikBlockDIN18>(
        "TDeviceVarnikBlockDIN18",
        {
            {&_RSVarnikGasModel, "VARNO-P-G"},
            {&_RSVarnikDustModel, "VARNIK-P-DP"},
            {&_RSVarnikLuxModel, "VARNIK-P-LM"},
            {&_RSVarnikDescription, "which is a device in a light metal case without an indicator."},
        });
}

}  // namespace varno
