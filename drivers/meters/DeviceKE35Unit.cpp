/*
 * Drives a USB luxmeter with a fixed pair of parameters, illuminance and battery charge. A poll
 * reads one block and decodes status, illuminance and charge from it, while the archive parser
 * only supplies a table to the shared battery-marker decoder. Both sides find the parameters
 * through the same two addresses, so the rows, the poll and the record table have to agree on
 * them.
 */
#include "drivers/meters/DeviceKE35Unit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/BatteryValueUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "model/ChannelUnit.h"

namespace varno {

namespace {

// Device and sensor entries share this table, so ReadDevice passes it twice. The illuminance entry
// carries its own text, the same one the archive parser uses for a failed reading.
const std::array<TStatusBit, 6> CStatusBits = {{
    DeviceErrorBit(1, _RSADCFailure),
    DeviceErrorBit(4, _RSBatteryCritical),
    DeviceErrorBit(7, _RSInfoMemFailure),
    DeviceWarningBit(6, _RSDateTimeInvalid),
    OverflowWarning(CKE35Archive.OverflowBit),
    SensorFailureBit(5, CKE35Illuminance, _RSMeasureOutOfRange),
}};

}  // namespace

const TDriverIdentity CDeviceKE35Identity{
    [] {
        return USBDeviceType("{F01D674D-8EA1-4179-80DF-C8291BFDEEFD}", {0x101F, 0x111F}, {1});
    },
    [] { return std::vector{FamilyAlias(CFamilyKE35, _RSNameKE35(), _RSKE35Description())}; }, CKE35Rows,
    nullptr, &CKE35Archive};

TDeviceKE35::TDeviceKE35() : TArchiveTailDevice(CDeviceKE35Identity) {}

bool TDeviceKE35::ReadDevice() {
    // Large enough to take in the battery at 0x24, the highest address used here.
    uint8_t block[64] = {};
    // The charge word counts up from 0 without sign.
    return TVarnoDevice::ReadDevice() &&
           PollValueBlockWithBattery(
               *this, block,
               {CKE35Archive.StatusAddress, 4, CStatusBits, CStatusBits, std::array{CKE35Illuminance}},
               CKE35Battery, true);
}

bool ParseKE35Records(TDevice& device, std::span<const uint8_t> data,
                      const TVarnoDevice::TProgressProcedure& progress) {
    // The illuminance is two bytes at offset 4 of a record. The raw value 0xFFFF is the sentinel
    // for a missing reading, reported with the table's failure text.
    static constexpr TBatteryRecordField fields[] = {{CKE35Illuminance, 4, 2, true, 0xFFFF, 10}};
    static constexpr TBatteryRecordTable table{
        .Fields = fields, .Failure = &_RSMeasureOutOfRange, .BatteryAddress = CKE35Battery};
    // False when the decoder produced no row, as with empty data.
    return DecodeBatteryMarkerRecords(device, data, table, progress).Rows > 0;
}

void RegisterDeviceKE35Classes() {
    RegisterDriverClass<TDeviceKE35>(
        CDeviceKE35Identity, "TDeviceKE35",
        {
            {&_RSNameKE35, "KE-35"},
            {&_RSKE35Description, "which is a portable device in a black plastic case."},
        });
}

}  // namespace varno
