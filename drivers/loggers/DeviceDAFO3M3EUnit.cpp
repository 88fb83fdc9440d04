/*
 * Drives a thermohygrometer whose channel depends on a settings word read from the instrument.
 * Initialisation reads that word and builds the channel; polling and archive parsing then find
 * their parameters by address. A poll gathers the live values and two status words in separate
 * reads and judges the status before it stores a value. The archive parser uses the same three
 * addresses to turn fixed-size records into database rows.
 */
#include "drivers/loggers/DeviceDAFO3M3EUnit.h"

#include <algorithm>
#include <cmath>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

// Three 4-byte floats at offsets 0, 4 and 8, then the 4-byte clock at offset 12.
constexpr size_t CRecordLength = 16;

// The poll evaluates the status word (bytes 0..3) followed by the settings word (bytes 4..7),
// so the settings word's overflow bit is bit 32 + 24 of the pair.
const std::array<TStatusBit, 7> CStatusBits = {{
    DeviceErrorBit(1, _RSConfigError),
    DeviceWarningBit(5, _RSLSEFailure),
    DeviceWarningBit(0, _RSDateTimeInvalid),
    OverflowWarning(32 + CDAFO3M3EArchive.OverflowBit),
    SensorFailureBit(2, CClimateTemperature),
    SensorFailureBit(3, CClimateHumidity),
    SensorFailureBit(4, CClimatePressure),
}};

// The order matters: ParseDAFO3M3ERecords pairs entry i with the float at offset 4 * i of a
// record, so the pressure must stay third.
constexpr int32_t CValueAddresses[] = {CClimateTemperature, CClimateHumidity, CClimatePressure};

}  // namespace

static TDeviceType DeviceDAFO3M3EType() {
    return USBDeviceType("{822DF450-1D39-43A4-AC49-170E53D5B31E}", {0x1023}, {1}, true);
}

static std::vector<TDeviceAlias> DeviceDAFO3M3EAliases() {
    const std::string description = FamilyDescription(CFamilyDAFO3, _RSDAFO3M3EDescription());
    return {
        TDeviceAlias::Create(CFamilyDAFO3.Category, _RSNameDAFO3M3E(), description),
        TDeviceAlias::Create(CFamilyDAFO3.Category, _RSNameDAFO3M3DE(),
                             description + "\n" + _RSDAFO3M3EWithPressure()),
    };
}
const TDriverIdentity CDeviceDAFO3M3EIdentity{
    DeviceDAFO3M3EType, DeviceDAFO3M3EAliases, {}, nullptr, &CDAFO3M3EArchive};

// The settings word doubles as the feature set, and only the pressure row names a feature bit.
// With settings 0x00020000 bit 17 is set and the pressure is included; with 0 the channel holds
// temperature and humidity alone.
void BuildDAFO3M3EChannel(TDevice& device, uint32_t settings) {
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CClimateTemperature),
        DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CClimateHumidity),
        DoubleRow(TDoubleParameterType::dptPressureMMHgZero, CClimatePressure, CDAFO3M3EPressureBit),
    };
    BuildRowsChannel(device, rows, TDeviceFeatures(settings));
}

TDeviceDAFO3M3E::TDeviceDAFO3M3E() : TArchiveTailDevice(CDeviceDAFO3M3EIdentity) {}

// A failed settings read returns before a channel is built. The base initialisation runs last,
// once the channel exists.
bool TDeviceDAFO3M3E::InitializeDevice() {
    uint32_t settings = 0;
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CDAFO3M3ESettings, 4, settings)) return false;
    BuildDAFO3M3EChannel(*this, settings);
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceDAFO3M3E::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t values[12] = {};
    uint8_t words[8] = {};  // status word, then settings word
    if (!terminal.Read('R', 0, values, sizeof values)) return false;
    // Stored behind the status word although it is read first: CStatusBits numbers its bits by
    // position in the buffer, not by read order.
    if (!terminal.Read('I', CDAFO3M3ESettings, words + 4, 4)) return false;
    if (!terminal.Read('R', CDAFO3M3EStatus, words, 4)) return false;
    // This has to precede StoreSensorValues, because a false result ends the poll with no new
    // values stored.
    if (!ApplyDeviceStatusBits(*this, words, CStatusBits)) return false;
    StoreSensorValues(*this, values, words, CStatusBits, CValueAddresses);
    return true;
}

bool ParseDAFO3M3ERecords(TDevice& device, std::span<const uint8_t> data,
                          const TVarnoDevice::TProgressProcedure& progress) {
    TVarnoDoubleParameter* parameters[3] = {};
    // Looked up once, ahead of the loop; the pressure entry stays null on a channel built without
    // it.
    for (size_t i = 0; i < 3; ++i) parameters[i] = FindDoubleParameterByAddress(device, CValueAddresses[i]);
    const std::string failure = _RSSensorFailure();
    TFieldDataArray row;
    bool stored = false;
    // The offset grows only while a whole record remains, so the unsigned subtraction cannot wrap.
    // With 40 bytes, the records at 0 and 16 are read and the last 8 bytes are ignored.
    for (size_t offset = 0; data.size() - offset >= CRecordLength; offset += CRecordLength) {
        if (progress) progress(WalkPercent(offset, data.size()));
        const uint8_t* p = data.data() + offset;
        // Memory never written since the last clearing reads as all ones: no record there.
        if (std::all_of(p, p + CRecordLength, [](uint8_t b) { return b == 0xFF; })) continue;
        row.clear();
        for (size_t i = 0; i < 3; ++i) {
            // A missing parameter adds no field, but i still advances, so the other floats keep
            // their offsets.
            if (!parameters[i]) continue;
            const float value = SingleAt(p + 4 * i);
            // A NaN is stored as the failure text instead of a number, which keeps the row and its
            // time.
            row.push_back(std::isnan(value) ? parameters[i]->CommentFieldData(failure)
                                            : parameters[i]->MeasureFieldData(value));
        }
        device.Store().WriteToDatabaseDownload(InstrumentTime2000ToUnixMs(LE32(p + 12)), row, 1);
        stored = true;
    }
    // False when the data held no whole record or only blank ones.
    return stored;
}

bool TDeviceDAFO3M3E::ResetStatistic() {
    // The instrument clears its archive itself once the command bit is written.
    return RewriteWordBit(GetCommunicationTerminalVarno(), 'I', CDAFO3M3ESettings, 4, CDAFO3M3EClearBit, true);
}

void RegisterDeviceDAFO3M3EClasses() {
    RegisterDriverClass<TDeviceDAFO3M3E>(
        CDeviceDAFO3M3EIdentity, "TDeviceDAFO3M3E",
        {
            {&_RSNameDAFO3M3E, "DAFO-3 M 3-E"},
            {&_RSNameDAFO3M3DE, "DAFO-3 M 3-D-E"},
            {&_RSDAFO3M3EDescription,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
            {&_RSDAFO3M3EWithPressure, "With the pressure measurement feature."},
        });
}

}  // namespace varno
