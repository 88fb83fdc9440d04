/*
 * Polls a meter that measures one of two quantities at a time and parses its archive. In a poll, a
 * marker value in the temperature register tells which quantity is live; in the archive, the range
 * of each word tells it. ReadDevice relies on the base class for the device status bits and then
 * fills both parameters. ParseDUF8Stream leaves timing and archive headers to
 * WalkLEDMeterWordStream and only decodes the value words.
 */
#include "drivers/ledmeters/DeviceDUF8Unit.h"

#include <cmath>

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

RESOURCESTRING(_RSNameDUF8, "ДУФ-8");
RESOURCESTRING(_RSDUF8Description,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе со светодиодным индикатором.");

// Archive words from 10000 up and from -10001 down are temperatures offset by 10000.
constexpr int32_t CTemperatureOffset = 10000;

}  // namespace

// The lambdas put off fetching the name and description until the aliases are asked for, so the
// texts are not fixed during static initialization.
const TDriverIdentity CDeviceDUF8Identity{
    [] { return SerialDeviceType("{76956248-066F-4FE8-8E2E-F7602796ECD9}", {1}); },
    [] { return std::vector{FamilyAlias(CFamilyDUF8, _RSNameDUF8(), _RSDUF8Description())}; },
    CDUF8Rows,
    nullptr,
    nullptr,
    ParseDUF8Stream};

TDeviceDUF8::TDeviceDUF8() : TDevicePortableThermometerLED(CDeviceDUF8Identity) {}

bool TDeviceDUF8::ReadDevice() {
    if (!TDevicePortableThermometerLED::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t values[8] = {};
    uint8_t status = 0;
    // Both floats come in one eight-byte read. The status byte is read again because the base
    // class keeps its copy local.
    if (!terminal.Read('R', 0, values, sizeof values) || !terminal.Read('R', CLEDMeterStatus, &status, 1))
        return false;
    const float q = SingleAt(values + CDUF8HeatFlux);
    const float t = SingleAt(values + CDUF8Temperature);
    // An exact comparison is sound here: 32768 is a power of two, which a float holds without
    // rounding.
    const bool fluxProbe = t == CDUF8NoTemperature;
    // Dormancy is decided before the error bits, so a measurement error is reported only on the
    // quantity in use.
    if (auto* heatFlux = FindDoubleParameterByAddress(*this, CDUF8HeatFlux)) {
        if (!fluxProbe)
            heatFlux->Dormant = true;
        else if (LEDMeterMeasureError(status))
            heatFlux->SetError(_RSLEDMeterMeasureError());
        else
            heatFlux->SetValue(q);
    }
    if (auto* temperature = FindDoubleParameterByAddress(*this, CDUF8Temperature)) {
        // A NaN temperature does not equal the marker, so the heat flux is already dormant by now
        // and this test makes the temperature dormant too: neither quantity shows a value.
        if (fluxProbe || std::isnan(t))
            temperature->Dormant = true;
        else if (LEDMeterMeasureError(status))
            temperature->SetError(_RSLEDMeterMeasureError());
        else
            temperature->SetValue(t);
    }
    return true;
}

bool ParseDUF8Stream(TDevice& device, std::span<const uint8_t> data, const TVarnoDevice::TProgressProcedure& progress) {
    auto* heatFlux = FindDoubleParameterByAddress(device, CDUF8HeatFlux);
    auto* temperature = FindDoubleParameterByAddress(device, CDUF8Temperature);
    // Both parameters are required although a row measures only one, because the other receives
    // the "inactive" comment.
    if (!heatFlux || !temperature) return false;
    // In the language of the moment of the download.
    const std::string inactive = _RSWasInactive();
    WalkLEDMeterWordStream(
        data,
        [&](int64_t timestamp, int16_t word) {
            TFieldDataArray row;
            if (word >= CTemperatureOffset || word <= -CTemperatureOffset - 1) {
                // For example, 10235 gives temperature 235, 10000 gives 0 and -10001 gives -1.
                // Words from -10000 to 9999 are heat flux, so -10000 is a flux value and not a
                // second zero temperature.
                const int32_t value = word >= CTemperatureOffset ? word - CTemperatureOffset : word + CTemperatureOffset;
                row = {{temperature->MeasureFieldName(), Format("%d", value)}, heatFlux->CommentFieldData(inactive)};
            } else {
                row = {{heatFlux->MeasureFieldName(), Format("%d", int32_t(word))}, temperature->CommentFieldData(inactive)};
            }
            device.Store().WriteToDatabaseDownload(timestamp, row, 1);
        },
        progress);
    return true;
}

void RegisterDeviceDUF8Classes() {
    // The base unit's text registrar is passed along because ReadDevice shows that unit's
    // measurement error message.
    RegisterDriverClass<TDeviceDUF8>(
        CDeviceDUF8Identity, "TDeviceDUF8",
        {
            {&_RSNameDUF8, "DUF-8"},
            {&_RSDUF8Description,
             "which is a portable device in a black plastic case with an LED indicator."},
        },
        {RegisterDeviceStrings, RegisterPortableThermometerLEDStrings});
}

}  // namespace varno
