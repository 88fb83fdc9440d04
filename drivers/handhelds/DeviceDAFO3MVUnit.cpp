/*
 * Drives two handheld models, one on USB and one on a serial port, through one shared class. The
 * firmware's major version steers nearly every operation: it selects the status rows, the page
 * register, the archive format and the way the archive is cleared. Versions accepted by
 * CalendarClockFirmware form one branch and version 3 the other; parsing and clearing refuse the
 * rest. The derived classes add only their identities.
 */
#include "drivers/handhelds/DeviceDAFO3MVUnit.h"

#include <array>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/HandheldGenerationsUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StreamFieldsUnit.h"
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 3> CStatusBitsOld = {{
    {10, TStatusBitKind::Error, &_RSInfoMemFailure},
    {3, TStatusBitKind::Warning, &_RSBatteryLow},
    {CDAFO3MOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};
// The memory error is bit 15 here but bit 10 in the older table, so the tables can't be swapped
// between generations.
const std::array<TStatusBit, 4> CStatusBitsNew = {{
    {15, TStatusBitKind::Error, &_RSInfoMemFailure},
    {12, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {3, TStatusBitKind::Warning, &_RSBatteryLow},
    {CDAFO3MOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};
// The fallback for other versions has no memory-error row, since the position of that bit differs
// between the two known generations.
const std::array<TStatusBit, 2> CStatusBitsOther = {{
    {3, TStatusBitKind::Warning, &_RSBatteryLow},
    {CDAFO3MOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};
// These rows hold for each firmware version and go to StoreSensorValues, apart from the tables
// above that can end a poll.
const std::array<TStatusBit, 3> CSensorBits = {{
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimatePressure},
}};

// Both models share these product numbers and versions, so the identifier and the terminal class
// are what tells their types apart.
TDeviceType MVDeviceType(const char* identifier, const char* terminal) {
    TDeviceType type;
    type.Identifier = StringToGUID(identifier);
    type.CommunicationTerminals = {terminal};
    type.PIDs = {0x101D, 0x111B};
    type.MajorVersions = {1, 2, 3};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

}  // namespace

const TArchiveTail& TDeviceDAFO3MV::ArchiveTail() const {
    // Only the period is described here. Parse is null and Clock and Clear stay empty because
    // their work depends on the firmware version and is done by the overrides of ParseStatistic,
    // SynchronizeDateTime and ResetStatistic.
    static const TArchiveTail tail{.Parse = nullptr,
                                   .Period = {TPeriodForm::Seconds16, CDAFO3MPeriod},
                                   .Clock = {},
                                   .Clear = {}};
    return tail;
}

void TDeviceDAFO3MV::BuildDevice(const TDeviceFeatures& features) {
    // The pressure is the first feature.
    static constexpr auto rows = ClimateRows(0, CDAFO3MVBattery);
    TVarnoDevice::BuildDevice(features);
    BuildRowsChannel(*this, rows, features);
    // Initialisation comes last, after the climate and battery rows have been added to the device.
    InitializeDevice();
}

bool TDeviceDAFO3MV::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[CDAFO3MVLiveBlock] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    // Four bytes are taken because the third generation's status word is that wide; the older one
    // uses two when its overflow bit is cleared.
    const std::span<const uint8_t> status(block + CDAFO3MStatus, 4);
    const std::span<const TStatusBit> table =
        CalendarClockFirmware(MajorVersion) ? std::span<const TStatusBit>(CStatusBitsOld)
        : MajorVersion == 3                 ? std::span<const TStatusBit>(CStatusBitsNew)
                                            : std::span<const TStatusBit>(CStatusBitsOther);
    if (!ApplyDeviceStatusBits(*this, status, table)) return false;
    StoreSensorValues(*this, block, status, CSensorBits,
                      std::array{CClimateTemperature, CClimateHumidity, CClimatePressure});
    // The battery is one signed byte, so 0x64 is stored as 100 and 0xFF as -1. A device without
    // the parameter skips this and the poll still succeeds.
    if (auto* battery = FindIntegerParameterByAddress(*this, CDAFO3MVBattery))
        battery->SetValue(int8_t(block[CDAFO3MVBattery]));
    return true;
}

bool TDeviceDAFO3MV::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    // Cleared before the first transfer, so a failed download can't leave bytes of an earlier one
    // for the parser.
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t count = 0;
    if (!ReadDAFO3MArchiveCount(terminal, restore, count, progress)) return false;
    TArchiveReadLayout layout;
    layout.BlockSize = HandheldArchiveBlockSize(terminal);
    layout.Area = 'F';
    layout.Capacity = CDAFO3MArchiveCapacity;
    // The terminal object, not the device class, decides whether pages are needed. An empty
    // archive needs no page either, so an unknown version with a count of 0 goes on to the reader
    // instead of failing here.
    if (dynamic_cast<TCommunicationTerminalVarnoCOM*>(&terminal) && count > 0) {
        // The page register moved between firmware generations; with another version there is
        // no register to select a page with.
        if (CalendarClockFirmware(MajorVersion))
            layout.Page = TArchivePageRegister{'R', CDAFO3MVPageOld};
        else if (MajorVersion == 3)
            layout.Page = TArchivePageRegister{'R', CDAFO3MPage};
        else
            return false;
    }
    return ReadArchiveBlocks(terminal, layout, count, data, progress);
}

bool ParseDAFO3MVStream(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    // A sample is four bytes: temperature in 0 and 1, humidity in 2 and pressure in 3. Pressure
    // fits one signed byte because it is kept as a difference from 700: 50 stands for 750 and
    // 0xF6, or -10, for 690.
    static constexpr TStreamField fields[] = {
        {CClimateTemperature, 0, 2, true, 10},
        {CClimateHumidity, 2, 1, false},
        {CClimatePressure, 3, 1, true, 1, 700},
    };
    const TTimeNextWalkResult walked =
        DecodeTimeNextFields(device, data, TTimeNextLayout{}, fields, progress);
    // An end tag alone is accepted, so an archive without samples is no error.
    return walked.Ended || walked.Timed;
}

bool ParseDAFO3MVRecords(TDevice& device, std::span<const uint8_t> data,
                         const TVarnoDevice::TProgressProcedure& progress) {
    // The battery address is passed along because these records, unlike the older stream, are
    // decoded together with that parameter.
    return DecodeClimateRecords(device, data, CDAFO3MVBattery, progress);
}

bool TDeviceDAFO3MV::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    // The version must be known before the format is chosen, as the bytes themselves are not
    // examined to tell the two formats apart. A version of neither generation returns false
    // without decoding.
    if (!EnsureFirmwareVersion()) return false;
    if (CalendarClockFirmware(MajorVersion)) return ParseDAFO3MVStream(*this, data, progress);
    if (MajorVersion == 3) return ParseDAFO3MVRecords(*this, data, progress);
    return false;
}

bool TDeviceDAFO3MV::SynchronizeDateTime() {
    // The pair holds the older clock address first and the newer one second; swapping them would
    // send the time to the other generation's register.
    return WriteGenerationClock(*this, {CDAFO3MVClockOld, CDAFO3MClock});
}

bool TDeviceDAFO3MV::ResetStatistic() {
    if (!EnsureFirmwareVersion()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (CalendarClockFirmware(MajorVersion)) {
        // The count goes to zero before the overflow flag is cleared. If this write fails, the
        // flag still tells that the archive overflowed.
        if (!WriteUnsigned(terminal, 'R', CDAFO3MArchiveFill, 2, 0)) return false;
        // Rewriting a single bit leaves the other flags of the two-byte status word to the
        // instrument.
        return RewriteWordBit(terminal, 'R', CDAFO3MStatus, 2, CDAFO3MOverflowBit, false);
    }
    // The third generation clears on bit 31 of its status word.
    if (MajorVersion == 3) return RewriteWordBit(terminal, 'R', CDAFO3MStatus, 4, 31, true);
    // With an unknown version nothing is written, since the meaning of the registers differs
    // between generations.
    return false;
}

static TDeviceType DeviceDAFO3M2VType() {
    return MVDeviceType("{1DAB6A4D-6B26-4AB4-B99D-99908F73351B}", "TCommunicationTerminalVarnoUSB");
}

static std::vector<TDeviceAlias> DeviceDAFO3M2VAliases() {
    // The two names and the extra pressure text yield a plain alias and one with pressure.
    return DAFO3PressureAliases(_RSNameDAFO3M2V, _RSNameDAFO3M2DV, _RSDAFO3MVDescription,
                                _RSDAFO3MVWithPressure);
}
const TDriverIdentity CDeviceDAFO3M2VIdentity{DeviceDAFO3M2VType, DeviceDAFO3M2VAliases};

static TDeviceType DeviceDAFO3M3VType() {
    return MVDeviceType("{AF73EBE4-F523-4CD3-BDAA-48AC41BE6FE9}", "TCommunicationTerminalVarnoCOM");
}

static std::vector<TDeviceAlias> DeviceDAFO3M3VAliases() {
    return DAFO3PressureAliases(_RSNameDAFO3M3V, _RSNameDAFO3M3DV, _RSDAFO3MVDescription,
                                _RSDAFO3MVWithPressure);
}
const TDriverIdentity CDeviceDAFO3M3VIdentity{DeviceDAFO3M3VType, DeviceDAFO3M3VAliases};

TDeviceDAFO3M3V::TDeviceDAFO3M3V() : TDeviceDAFO3MV(CDeviceDAFO3M3VIdentity) {}

void RegisterDeviceDAFO3MVClasses() {
    // The English texts of both models are registered with this first class. The second call below
    // passes none, so removing this one would also take the English names from the serial model.
    RegisterDriverClass<TDeviceDAFO3M2V>(
        CDeviceDAFO3M2VIdentity, "TDeviceDAFO3M2V",
        {
            {&_RSNameDAFO3M2V, "DAFO-3 M 2-V"},
            {&_RSNameDAFO3M2DV, "DAFO-3 M 2-D-V"},
            {&_RSNameDAFO3M3V, "DAFO-3 M 3-V"},
            {&_RSNameDAFO3M3DV, "DAFO-3 M 3-D-V"},
            {&_RSDAFO3MVDescription,
             "which is a portable device in a black metal dust- and moisture-proof (IP65) case."},
            {&_RSDAFO3MVWithPressure, "With the pressure measurement feature."},
        });
    RegisterDriverClass<TDeviceDAFO3M3V>(CDeviceDAFO3M3VIdentity, "TDeviceDAFO3M3V");
}

TDeviceDAFO3M2V::TDeviceDAFO3M2V() : TDeviceDAFO3MV(CDeviceDAFO3M2VIdentity) {}

}  // namespace varno
