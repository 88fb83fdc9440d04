/*
 * Drives a USB instrument that reports a temperature and its battery. A poll decodes both,
 * together with the status word, from one short block. Archive parsing hands a record layout to
 * the shared battery-marker decoder. Clearing is done from this side, by zeroing the fill register
 * and dropping the overflow flag, and it uses the same archive descriptor as the poll, so the
 * register addresses are kept in one place.
 */
#include "drivers/meters/DeviceNUV42K1Unit.h"

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryValueUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

// The table mixes device bits with the temperature sensor's bit, so ReadDevice passes it for both
// roles. The overflow position comes from the archive descriptor, which ResetStatistic also uses
// to clear it.
const std::array<TStatusBit, 6> CStatusBits = {{
    DeviceErrorBit(0, _RSInfoMemFailure),
    DeviceErrorBit(5, _RSBatteryCritical),
    DeviceWarningBit(11, _RSDateTimeInvalid),
    OverflowWarning(CNUV42K1Archive.OverflowBit),
    DeviceWarningBit(3, _RSBatteryLow),
    SensorFailureBit(7, CNUV42K1Temperature),
}};

}  // namespace

static TDeviceType DeviceNUV42K1Type() {
    return USBDeviceType("{1C77A2AC-7D8E-4209-824F-4F8A6E628D6B}", {0x100D}, {1});
}

static std::vector<TDeviceAlias> DeviceNUV42K1Aliases() {
    const std::string description = FamilyDescription(CFamilyNUV42, _RSNUV42K1Description());
    return {
        TDeviceAlias::Create(CFamilyNUV42.Category, _RSNameNUV42K021(), description),
        TDeviceAlias::Create(CFamilyNUV42.Category, _RSNameNUV42K031(), description),
    };
}
const TDriverIdentity CDeviceNUV42K1Identity{DeviceNUV42K1Type, DeviceNUV42K1Aliases, CNUV42K1Rows, nullptr,
                                             &CNUV42K1Archive};

TDeviceNUV42K1::TDeviceNUV42K1() : TArchiveTailDevice(CDeviceNUV42K1Identity) {}

bool TDeviceNUV42K1::ReadDevice() {
    // The block must reach past the status word, the temperature and the battery, since all three
    // are decoded from it.
    uint8_t block[20] = {};
    return TVarnoDevice::ReadDevice() &&
           PollValueBlockWithBattery(
               *this, block,
               {CNUV42K1Archive.StatusAddress, 4, CStatusBits, CStatusBits, std::array{CNUV42K1Temperature}},
               CNUV42K1Battery);
}

// A record takes 6 bytes, ending with the 2-byte temperature at offset 4, while a battery marker
// takes 8. The layout therefore has to be given explicitly, or the decoder would lose step with
// the data.
bool ParseNUV42K1Records(TDevice& device, std::span<const uint8_t> data,
                         const TVarnoDevice::TProgressProcedure& progress) {
    // CNoSentinel means that no raw value is set aside as a failed reading.
    static constexpr TBatteryRecordField fields[] = {{CNUV42K1Temperature, 4, 2, true, CNoSentinel, 10}};
    // The marker holds percent already: the voltage polynomial is not applied.
    static constexpr TBatteryRecordTable table{
        .Layout = {.RecordLength = 6, .MinimumToStart = 4, .MarkerLength = 8},
        .Fields = fields,
        .Failure = &_RSSensorFailure,
        .BatteryAddress = CNUV42K1Battery,
        .BatteryKind = TRecordParameter::Double,
        .WholeRecords = true};
    return DecodeBatteryMarkerRecords(device, data, table, progress).Rows > 0;
}

// The status is read before anything is written, so a failed read leaves the archive as it was. If
// the last write fails, the fill register is already zero while the overflow flag may still be
// set, and the result is false.
bool TDeviceNUV42K1::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t status[4] = {};
    if (!terminal.Read('R', CNUV42K1Archive.StatusAddress, status, sizeof status)) return false;
    if (!WriteUnsigned(terminal, 'R', CNUV42K1Archive.FillAddress, 4, 0)) return false;
    // Only the overflow bit changes in the copy; the other bits go back as they were read.
    SetBit(status, CNUV42K1Archive.OverflowBit, 0);
    return terminal.Write('R', CNUV42K1Archive.StatusAddress, status, sizeof status);
}

void RegisterDeviceNUV42K1Classes() {
    RegisterDriverClass<TDeviceNUV42K1>(
        CDeviceNUV42K1Identity, "TDeviceNUV42K1",
        {
            {&_RSNameNUV42K021, "NUV-42 K-02-1"},
            {&_RSNameNUV42K031, "NUV-42 K-03-1"},
            {&_RSNUV42K1Description,
             "which is a portable device in a black plastic case with a probe and a one-line liquid crystal "
             "indicator."},
        });
}

}  // namespace varno
