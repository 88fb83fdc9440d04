/*
 * Polls a transducer that yields one or two values and has no archive. The alias table turns every
 * model into a feature bit, and that bit selects the rows of CVarnikFeatureRows, which fix the
 * value addresses. A poll fetches the values, their status bytes and the device status word, lets
 * the device status decide first, and then gives each existing parameter either a number or an
 * error text. The identity constant ties type, aliases and rows together for both the constructor
 * and the registration.
 */
#include "drivers/varnik/DeviceVarnikBlockDIN18Unit.h"

#include <array>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 3> CDeviceBits = {{
    DeviceErrorBit(10, _RSLSEFailure),
    DeviceErrorBit(1, _RSConfigError),
    DeviceErrorBit(2, _RSInfoMemFailure),
}};

}  // namespace

static TDeviceType DeviceVarnikBlockDIN18Type() {
    return SerialDeviceType("{9A8F4D34-E5BA-49D2-9DFC-29D91235679F}", {1}, true);
}

static std::vector<TDeviceAlias> DeviceVarnikBlockDIN18Aliases() {
    // The position in this list is the feature number, so the order must match features 0 to 7 of
    // CVarnikFeatureRows. CO₂ stands at index 2, gets FeatureBits({2}) and so selects the
    // dptCO2PPMZero row.
    static const char* const CFormulas[] = {"CH₄", "O₂", "CO₂", "CO", "NH₃", "H₂S", "NO₂", "SO₂"};
    std::vector<TDeviceAlias> rows;
    for (size_t i = 0; i < std::size(CFormulas); ++i)
        rows.push_back(FamilyAlias(CFamilyVarnikGas, Format("%s (%s)", _RSVarnikGasModel(), CFormulas[i]),
                                   _RSVarnikDescription(), FeatureBits({i})));
    rows.push_back(FamilyAlias(CFamilyVarnikDust, _RSVarnikDustModel(), _RSVarnikDescription(),
                               FeatureBits({CVarnikDustFeature})));
    rows.push_back(
        FamilyAlias(CFamilyVarnikLux, _RSVarnikLuxModel(), _RSVarnikDescription(), FeatureBits({9})));
    return rows;
}
const TDriverIdentity CDeviceVarnikBlockDIN18Identity{DeviceVarnikBlockDIN18Type,
                                                      DeviceVarnikBlockDIN18Aliases, CVarnikFeatureRows};

TDeviceVarnikBlockDIN18::TDeviceVarnikBlockDIN18() : TDriverDevice(CDeviceVarnikBlockDIN18Identity) {}

bool TDeviceVarnikBlockDIN18::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t values[8] = {};
    uint8_t valueStatus[2] = {};
    uint8_t deviceStatus[4] = {};
    // The three blocks are fetched before any value is set here, so a failed exchange cannot leave
    // one parameter new and the other old.
    if (!terminal.Read('R', CVarnikValues, values, sizeof values)) return false;
    if (!terminal.Read('R', CVarnikValueStatus, valueStatus, sizeof valueStatus)) return false;
    if (!terminal.Read('R', CVarnikDeviceStatus, deviceStatus, sizeof deviceStatus)) return false;
    if (!ApplyDeviceStatusBits(*this, deviceStatus, CDeviceBits)) return false;
    for (const int32_t index : {0, 1}) {
        // Index 0 looks up address 0 and index 1 address 4, which are also the byte offsets into
        // values. Only the dust model has a row at address 4, so for a gas or light model the
        // second pass finds nothing and is skipped.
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
        CDeviceVarnikBlockDIN18Identity, "TDeviceVarnikBlockDIN18",
        {
            {&_RSVarnikGasModel, "VARNO-P-G"},
            {&_RSVarnikDustModel, "VARNIK-P-DP"},
            {&_RSVarnikLuxModel, "VARNIK-P-LM"},
            {&_RSVarnikDescription, "which is a device in a light metal case without an indicator."},
        });
}

}  // namespace varno
