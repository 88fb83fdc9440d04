/*
 * Polls a probe instrument that uses the DAFO-3 K register addresses but has a fixed parameter
 * set, handed over as rows in the identity, so no channel is built here. ReadDevice lets the base
 * class poll first, then reads the value block and stores from it only if no error is pending. The
 * archive goes through the shared marker decoder. In both paths the humidity address carries the
 * dew point.
 */
#include "drivers/probes/DeviceLUF5KPUnit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/BatteryValueUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "drivers/probes/DeviceDAFO3KUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 2> CLUF5KPSensorBits = {{
    SensorFailureBit(1, CProbeTemperature),
    SensorFailureBit(2, CProbeHumidity),
}};

}  // namespace

const TDriverIdentity CDeviceLUF5KPIdentity{
    [] { return USBDeviceType("{34EA3F1D-4814-476B-8875-1979416310C2}", {0x1127}, {1}); },
    [] { return std::vector{FamilyAlias(CFamilyLUF5, _RSNameLUF5KP(), _RSProbeHandheldDescription())}; },
    CLUF5KPRows,
    nullptr,
    nullptr,
    ParseLUF5KPRecords};

TDeviceLUF5KP::TDeviceLUF5KP() : TDeviceDAFO3M(CDeviceLUF5KPIdentity) {}

bool TDeviceLUF5KP::ReadDevice() {
    if (!TDeviceDAFO3M::ReadDevice()) return false;
    uint8_t block[64] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    const std::span<const uint8_t> status(block + CDAFO3MStatus, 4);
    if (StatusBitSet(status, CLUF5KPWrongProbeBit)) AppendErrorString(_RSLUF5KPTransducerTypeError());
    // Text already in ErrorString counts as well as the probe error. Returning before the store
    // keeps readings taken with a wrong probe out of the parameters.
    Error = !ErrorString.empty();
    if (Error) return false;
    StoreSensorValues(*this, block, status, CLUF5KPSensorBits, std::array{CProbeTemperature, CProbeHumidity});
    StoreBatteryValue(*this, block, CProbeBattery);
    return true;
}

bool ParseLUF5KPRecords(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    // The air temperature and the dew point.
    static constexpr TBatteryRecordField fields[] = {
        {CProbeTemperature, 4, 2, true, 0xFFFF, 10},
        {CProbeHumidity, 6, 2, true, 0xFFFF, 10},
    };
    // The layout is left at the table's defaults. The two fields take bytes 4 to 5 and 6 to 7 of a
    // record.
    static constexpr TBatteryRecordTable table{
        .Fields = fields, .Failure = &_RSSensorFailure, .BatteryAddress = CProbeBattery};
    // An archive that yields no row is reported as a failure, which differs from
    // ParseDAFO3KRecords.
    return DecodeBatteryMarkerRecords(device, data, table, progress).Rows > 0;
}

// The DAFO-3 K registration is passed along because the alias above uses the handheld description,
// whose English text is registered there.
void RegisterDeviceLUF5KPClasses() {
    RegisterDriverClass<TDeviceLUF5KP>(CDeviceLUF5KPIdentity, "TDeviceLUF5KP",
                                       {
                                           {&_RSNameLUF5KP, "LUF-5 K-P"},
                                           {&_RSLUF5KPTransducerTypeError, "Invalid transducer type!"},
                                       },
                                       {RegisterDeviceDAFO3KClasses});
}

}  // namespace varno
