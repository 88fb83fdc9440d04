/*
 * Drives data loggers whose configuration word decides both whether pressure exists and how the
 * battery is shown. Initialisation reads the word and builds the channel, and polling and parsing
 * depend on the parameters created there. A poll takes one block, lets the shared code handle
 * status, temperature and humidity, and then stores the integer pressure and the battery itself.
 * Archive records go through a shared decoder driven by a table that adds a one-byte pressure to
 * the usual climate fields.
 */
#include "drivers/loggers/DeviceDAFO3R0203Unit.h"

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
#include "model/DevicesUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// One table serves as both the device bits and the sensor bits of the 2-byte status word.
// ReadDevice also uses the pressure entry on its own, through SetSensorFailure.
const std::array<TStatusBit, 6> CStatusBits = {{
    DeviceErrorBit(0, _RSInfoMemFailure),
    DeviceWarningBit(1, _RSDateTimeInvalid),
    OverflowWarning(CDAFO3R0203Archive.OverflowBit),
    SensorFailureBit(7, CDAFO3R0203Temperature),
    SensorFailureBit(6, CDAFO3R0203Humidity),
    SensorFailureBit(2, CDAFO3R0203Pressure),
}};

std::string Description(const TResourceString& caseText, bool pressure) {
    std::string text = FamilyDescription(CFamilyDAFO3, _RSDAFO3R0203Description());
    text += "\n" + caseText() + "\n";
    if (pressure) text += _RSDAFO3R0203WithPressure();
    return text;
}

}  // namespace

// The row list is empty because the channel depends on the configuration word;
// BuildDAFO3R0203Channel supplies it at initialisation.
const TDriverIdentity CDeviceDAFO3R0203Identity{
    [] { return USBDeviceType("{F970CD7B-361A-4138-84C5-777DDDF25B2F}", {0x1003}, {4}); },
    [] {
        return std::vector{TDeviceAlias::Create(CFamilyDAFO3.Category, _RSNameDAFO3R02I(),
                                                Description(_RSDAFO3R0203MetalCase, false)),
                           TDeviceAlias::Create(CFamilyDAFO3.Category, _RSNameDAFO3R02ID(),
                                                Description(_RSDAFO3R0203MetalCase, true)),
                           TDeviceAlias::Create(CFamilyDAFO3.Category, _RSNameDAFO3R03I(),
                                                Description(_RSDAFO3R0203PlasticCase, false)),
                           TDeviceAlias::Create(CFamilyDAFO3.Category, _RSNameDAFO3R03ID(),
                                                Description(_RSDAFO3R0203PlasticCase, true))};
    },
    {},
    nullptr,
    &CDAFO3R0203Archive};

TDeviceDAFO3R0203::TDeviceDAFO3R0203() : TArchiveTailDevice(CDeviceDAFO3R0203Identity) {}

// The base goes first, and the restore item is touched only if it exists by then.
void TDeviceDAFO3R0203::CreateDeviceControlPopupMenu() {
    TArchiveTailDevice::CreateDeviceControlPopupMenu();
    // The logger can always be scanned whole, so the restore item is offered from the start.
    if (FRestoreStatisticMenuItem) FRestoreStatisticMenuItem->Visible = true;
}

// Two independent parts of the word are used: bit 12 adds the pressure row and the low nibble
// picks the battery's form. For example, 0x1002 gives a channel with pressure and a battery in
// percent on the 2.2 to 3.2 V scale.
void BuildDAFO3R0203Channel(TDevice& device, uint16_t configuration) {
    // The pressure is kept above 700 mm Hg; the battery's units follow the configuration's low nibble.
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CDAFO3R0203Temperature),
        DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CDAFO3R0203Humidity),
        IntegerRow(TIntegerParameterType::iptPressureMMHg, CDAFO3R0203Pressure, 2, CDAFO3R0203PressureBit,
                   {700, 1}),
    };
    // The channel is owned here until the last line moves it into the device, so an exception on
    // the way leaves no half-built channel behind. The battery is appended after the climate rows.
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = _RSChannelOne();
    AddParameterRows(*channel, rows, TDeviceFeatures(configuration));
    auto battery = std::make_unique<TVarnoDoubleParameter>(channel.get());
    switch (configuration & 0x0F) {
        case 1:
        case 3:
        case 4:  // about 0 % at 3.3 V, 100 % at 4.2 V
            ApplyDoubleParameterType(battery.get(), TDoubleParameterType::dptBatteryPercentZero);
            // The coefficients run from the constant term upwards: 3.75 V gives -366.666 + 111.111
            // * 3.75, about 50 %.
            battery->PolynomialCoefficients = {-366.666, 111.111};
            break;
        case 2:  // 0 % at 2.2 V, 100 % at 3.2 V
            ApplyDoubleParameterType(battery.get(), TDoubleParameterType::dptBatteryPercentZero);
            // At 2.7 V this gives -220 + 100 * 2.7 = 50 %.
            battery->PolynomialCoefficients = {-220, 100};
            break;
        // Low nibbles 0 and 5 to 15 land here: the battery is shown in volts, and no percent
        // polynomial is set.
        default:
            ApplyDoubleParameterType(battery.get(), TDoubleParameterType::dptBatteryVoltageTwo);
            break;
    }
    battery->InitializeParameter('R', CDAFO3R0203Battery, 4, true);
    channel->Parameters.push_back(std::move(battery));
    device.Channels.push_back(std::move(channel));
}

bool TDeviceDAFO3R0203::InitializeDevice() {
    uint32_t configuration = 0;
    // Without the configuration word neither the pressure nor the battery form is known, so
    // initialisation stops before a channel is added.
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CDAFO3R0203Configuration, 2, configuration))
        return false;
    BuildDAFO3R0203Channel(*this, uint16_t(configuration));
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceDAFO3R0203::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    // The size is exact: the status word fills bytes 28 and 29, and the pressure word fills the
    // last two, 30 and 31.
    uint8_t block[32] = {};
    // Only temperature and humidity are listed as float addresses; the pressure is a 16-bit
    // integer and is stored separately below.
    if (!PollValueBlock(*this, block,
                        {CDAFO3R0203Archive.StatusAddress, 2, CStatusBits, CStatusBits,
                         std::array{CDAFO3R0203Temperature, CDAFO3R0203Humidity}}))
        return false;
    const std::span<const uint8_t> status(block + CDAFO3R0203Archive.StatusAddress, 2);
    // The lookup gives null when the channel was built without pressure. The raw value is stored
    // only when SetSensorFailure returns false.
    if (auto* pressure = FindIntegerParameterByAddress(*this, CDAFO3R0203Pressure))
        if (!SetSensorFailure(*pressure, status, CStatusBits, CDAFO3R0203Pressure))
            pressure->SetValue(int16_t(LE16(block + CDAFO3R0203Pressure)));
    StoreBatteryValue(*this, block, CDAFO3R0203Battery);
    return true;
}

bool ParseDAFO3R0203Records(TDevice& device, std::span<const uint8_t> data,
                            const TVarnoDevice::TProgressProcedure& progress) {
    // The climate records' temperature and humidity; the pressure in whole mm Hg.
    static constexpr std::array fields = {
        CClimateRecordFields[0], CClimateRecordFields[1],
        TBatteryRecordField{CDAFO3R0203Pressure, 7, 1, true, 0xFF, 1, 0, TRecordParameter::Integer}};
    // BatteryKind is Double because BuildDAFO3R0203Channel creates the battery as a double
    // parameter, whether it shows volts or percent.
    static constexpr TBatteryRecordTable table{.Fields = fields,
                                               .Failure = &_RSSensorFailure,
                                               .BatteryAddress = CDAFO3R0203Battery,
                                               .BatteryKind = TRecordParameter::Double,
                                               .BatteryPercentOnly = true};
    // False when the decoder produced no row, as with empty data.
    return DecodeBatteryMarkerRecords(device, data, table, progress).Rows > 0;
}

// Each text is paired with its English wording through the address of its resource string, the
// same strings the aliases and Description use.
void RegisterDeviceDAFO3R0203Classes() {
    RegisterDriverClass<TDeviceDAFO3R0203>(
        CDeviceDAFO3R0203Identity, "TDeviceDAFO3R0203",
        {
            {&_RSNameDAFO3R02I, "DAFO-3 R-02-I"},
            {&_RSNameDAFO3R02ID, "DAFO-3 R-02-I-D"},
            {&_RSNameDAFO3R03I, "DAFO-3 R-03-I"},
            {&_RSNameDAFO3R03ID, "DAFO-3 R-03-I-D"},
            {&_RSDAFO3R0203Description,
             "which is a portable device with built-in sensors, designed for autonomous data recording."},
            {&_RSDAFO3R0203MetalCase, "The device is made in a light metal case."},
            {&_RSDAFO3R0203PlasticCase, "The device is made in a black plastic case."},
            {&_RSDAFO3R0203WithPressure, "With the pressure measurement feature."},
        });
}

}  // namespace varno
