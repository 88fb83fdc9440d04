/*
 * Polls a single temperature and parses its archive for two models that differ here only in name
 * and description. Both share one device type, one identity and one class, and the aliases alone
 * tell them apart. ReadDevice adds the value to the status handling of the base class, while
 * ParseNUV42SStream turns each word delivered by WalkLEDMeterWordStream into one stored row.
 */
#include "drivers/ledmeters/DeviceNUV42SUnit.h"

#include "core/StringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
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

RESOURCESTRING(_RSNameNUV42S01, "НУВ-42 С-01");
RESOURCESTRING(_RSNameNUV42K01, "НУВ-42 К-01");
RESOURCESTRING(_RSNUV42SDescription, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSNUV42SLEDIndicator, "Прибор имеет светодиодный индикатор.");
RESOURCESTRING(_RSNUV42SLCDIndicator, "Прибор имеет жидкокристаллический индикатор.");

}  // namespace

static TDeviceType DeviceNUV42SType() {
    return SerialDeviceType("{18F570F9-2E8F-43F0-8FA8-3929AAD258EF}", {1});
}

static std::vector<TDeviceAlias> DeviceNUV42SAliases() {
    // The family text is common to both aliases; the line break sets off the indicator sentence
    // added to each.
    const std::string description = FamilyDescription(CFamilyNUV42, _RSNUV42SDescription()) + "\n";
    return {
        TDeviceAlias::Create(CFamilyNUV42.Category, _RSNameNUV42S01(), description + _RSNUV42SLEDIndicator()),
        TDeviceAlias::Create(CFamilyNUV42.Category, _RSNameNUV42K01(), description + _RSNUV42SLCDIndicator()),
    };
}
// The type and the aliases are given as functions, so their texts are fetched when called and not
// during static initialization.
const TDriverIdentity CDeviceNUV42SIdentity{DeviceNUV42SType, DeviceNUV42SAliases, CNUV42SRows, nullptr,
                                            nullptr,          ParseNUV42SStream};

TDeviceNUV42S::TDeviceNUV42S() : TDevicePortableThermometerLED(CDeviceNUV42SIdentity) {}

bool TDeviceNUV42S::ReadDevice() {
    // The base class goes first: it applies the device errors and warnings, and its failure ends
    // the poll before the value is requested.
    if (!TDevicePortableThermometerLED::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t value[4] = {};
    uint8_t status = 0;
    // The status byte is read a second time because the base class does not hand on its copy. If
    // either read fails, the temperature parameter is left untouched by this method.
    if (!terminal.Read('R', CNUV42STemperature, value, sizeof value) || !terminal.Read('R', CLEDMeterStatus, &status, 1))
        return false;
    if (auto* temperature = FindDoubleParameterByAddress(*this, CNUV42STemperature)) {
        // With an error bit set, the value bytes just read are dropped and the parameter carries
        // the error text instead.
        if (LEDMeterMeasureError(status)) {
            temperature->SetError(_RSLEDMeterMeasureError());
        } else {
            temperature->SetValue(SingleAt(value));
        }
    }
    return true;
}

bool ParseNUV42SStream(TDevice& device, std::span<const uint8_t> data,
                       const TVarnoDevice::TProgressProcedure& progress) {
    auto* temperature = FindDoubleParameterByAddress(device, CNUV42STemperature);
    if (!temperature) return false;
    // The column name is the same for the whole archive, so it is fetched once and captured by the
    // callback.
    const std::string column = temperature->MeasureFieldName();
    // Word 235 is stored as "23.5" and -5 as "-0.5"; dividing by 10.0 and not by 10 keeps the
    // fraction. The walk throws on an impossible date, and rows written before that point are not
    // withdrawn here.
    WalkLEDMeterWordStream(
        data,
        [&](int64_t timestamp, int16_t word) {
            // Always one decimal, whatever the parameter's decimals: the word is tenths.
            device.Store().WriteToDatabaseDownload(timestamp, {{column, Format("%.1f", word / 10.0)}}, 1);
        },
        progress);
    return true;
}

void RegisterDeviceNUV42SClasses() {
    // Each English text is keyed by the address of its resource string. The measurement error text
    // belongs to the base unit, hence its registrar at the end.
    RegisterDriverClass<TDeviceNUV42S>(
        CDeviceNUV42SIdentity, "TDeviceNUV42S",
        {
            {&_RSNameNUV42S01, "NUV-42 S-01"},
            {&_RSNameNUV42K01, "NUV-42 K-01"},
            {&_RSNUV42SDescription, "which is a portable device in a black plastic case."},
            {&_RSNUV42SLEDIndicator, "The device has an LED indicator."},
            {&_RSNUV42SLCDIndicator, "The device has a LCD indicator."},
        },
        {RegisterPortableThermometerLEDStrings});
}

}  // namespace varno
