/*
 * Turns the two floats and the flags byte of the ZOF-6 family into parameter values or sensor
 * errors, and builds the measures of archive rows. Live and archive paths both look the parameters
 * up by address and skip one that is missing.
 */
#include "drivers/tft/ThermoanemometerZOF6Unit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {
constexpr uint32_t CSerialFlags = 0x1B;
}

void BuildZOF6Channel(TDevice& device) {
    BuildRowsChannel(device, CZOF6Rows);
}

TZOF6Parameters TZOF6Parameters::Find(const TDevice& device) {
    return {FindDoubleParameterByAddress(device, CZOF6Velocity), FindDoubleParameterByAddress(device, CZOF6Temperature)};
}

void TZOF6Parameters::AppendMeasures(TFieldDataArray& row, double velocity, double temperature) const {
    if (Velocity) row.push_back(Velocity->MeasureFieldData(velocity));
    if (Temperature) row.push_back(Temperature->MeasureFieldData(temperature));
}

void ApplyZOF6Values(TDevice& device, std::span<const uint8_t, 8> values, uint8_t flags) {
    const TZOF6Parameters parameters = TZOF6Parameters::Find(device);
    // A failed sensor gets the error and no new value. Flags 0x04 fail both quantities, 0x02 only
    // the velocity and 0x01 only the temperature.
    const auto apply = [&](TVarnoDoubleParameter* parameter, bool failed, size_t offset) {
        if (!parameter) return;
        if (failed) {
            parameter->SetError(_RSSensorFailure());
            return;
        }
        parameter->SetValue(SingleAt(values.data() + offset));
    };
    // The parameter addresses serve as byte offsets too, which holds because the value block
    // starts at R:0.
    apply(parameters.Velocity, ZOF6VelocityFailed(flags), CZOF6Velocity);
    apply(parameters.Temperature, ZOF6TemperatureFailed(flags), CZOF6Temperature);
}

// Both reads must succeed before a parameter is touched, so new values are never applied without
// their flags.
bool ReadZOF6SerialValues(TVarnoDevice& device) {
    ICommunicationTerminalVarno& terminal = device.GetCommunicationTerminalVarno();
    uint8_t values[8] = {};
    if (!terminal.Read('R', 0, values, sizeof values)) return false;
    uint8_t flags = 0;
    if (!terminal.Read('R', CSerialFlags, &flags, 1)) return false;
    ApplyZOF6Values(device, std::span<const uint8_t, 8>(values), flags);
    return true;
}

}  // namespace varno
