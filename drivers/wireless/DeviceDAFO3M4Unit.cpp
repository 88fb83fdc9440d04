/*
 * Drives a climate instrument over two roads: register reads through a Varno terminal, or packets
 * taken from a radio modem through a KivInternal terminal. Initialization finds out which sensors
 * exist, from the configuration word or from a packet, and builds the channel to match; a poll
 * then fills the parameters of that channel, looked up by address. In a packet, infinity stands
 * for an absent measurement and NaN for a failed sensor, and channel building, polling and row
 * writing all follow that rule. The radio functions take the packet test and the steps as
 * callables, so a derived model changes the accepted packets through AcceptClientData alone.
 */
#include "drivers/wireless/DeviceDAFO3M4Unit.h"

#include <array>
#include <cmath>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/ClientDataUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DeviceStoreUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// Index into the feature set given to BuildDevice, not a bit of the configuration word, unlike the
// two constants below.
constexpr size_t CFeaturePressure = 0;
// Inverted sense: a set bit means that the humidity sensor is absent, while the pressure bit below
// is set when the sensor is present.
constexpr uint16_t CNoHumidityBit = 6;
constexpr uint16_t CPressureBit = 11;

}  // namespace

// The sensor rows also carry a parameter address, which ties the failure to one value; the other
// rows concern the whole instrument and have none.
const std::array<TStatusBit, 7> CDAFO3M4StatusBits = {{
    {15, TStatusBitKind::Error, &_RSInfoMemFailure},
    {12, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {CDAFO3M4OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {14, TStatusBitKind::Warning, &_RSRadioFailure},
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimatePressure},
}};

namespace {

constexpr int32_t CClimateAddresses[] = {CClimateTemperature, CClimateHumidity, CClimatePressure};

// A device without a terminal gives false here and in IsVarno, since dynamic_cast of a null
// pointer yields null.
bool IsKivInternal(const TDevice& device) {
    return dynamic_cast<const ICommunicationTerminalKivInternal*>(device.CommunicationTerminal.get()) != nullptr;
}

bool IsVarno(const TDevice& device) {
    return dynamic_cast<const ICommunicationTerminalVarno*>(device.CommunicationTerminal.get()) != nullptr;
}

// The default branch answers with the pressure for whatever other address comes in, so callers
// pass only entries of CClimateAddresses.
float ClimateValue(const TBUV4LClientData& packet, int32_t address) {
    switch (address) {
        case CClimateTemperature: return packet.Temperature;
        case CClimateHumidity: return packet.Humidity;
        default: return packet.Pressure;
    }
}

}  // namespace

// --- Shared by the radio clients -------------------------------------------------------------

void BuildDAFO3M4Channel(TDevice& device, bool temperature, bool humidity, bool pressure) {
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CClimateTemperature, 0),
        DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CClimateHumidity, 1),
        DoubleRow(TDoubleParameterType::dptPressureMMHgZero, CClimatePressure, 2),
        IntegerRow(TIntegerParameterType::iptBatteryPercent, CDAFO3M4Battery),
        SignalRow(CDAFO3M4Signal),
    };
    // Bit n here answers to the last argument of the DoubleRow entries above, so both must change
    // together. For example (true, false, true) sets bits 0 and 2, which selects temperature and
    // pressure. Battery and signal name no bit.
    TDeviceFeatures measured;
    measured.set(0, temperature).set(1, humidity).set(2, pressure);
    BuildRowsChannel(device, rows, measured);
}

// The result points into the packet itself, so it is valid only as long as the caller keeps the
// packet.
const TBUV4LClientData* AsDAFO3M4ClientData(const TClientData& packet) {
    if (auto* v12 = dynamic_cast<const TBUV4LV1V2ClientDataDAFO3M4*>(&packet)) return v12;
    if (auto* v3 = dynamic_cast<const TBUV4LV3ClientDataDAFO3M4*>(&packet)) return v3;
    return nullptr;
}

void ApplyClimateClientData(TDevice& device, const TBUV4LClientData& packet) {
    for (const int32_t address : CClimateAddresses) {
        // The channel holds only the sensors found at initialization; a value without a parameter
        // is skipped.
        auto* parameter = FindDoubleParameterByAddress(device, address);
        if (!parameter) continue;
        const float value = ClimateValue(packet, address);
        if (std::isinf(value)) {
            parameter->SetError(_RSMeasureNotFound());
        } else if (std::isnan(value)) {
            parameter->SetError(_RSSensorFailure());
        } else {
            parameter->SetValue(value);
            // Drops the error that an earlier packet with an infinite or NaN value may have left
            // on the parameter.
            parameter->Error = false;
        }
    }
    if (auto* battery = FindIntegerParameterByAddress(device, CDAFO3M4Battery)) battery->SetValue(packet.Battery);
    if (auto* signal = FindIntegerParameterByAddress(device, CDAFO3M4Signal)) signal->SetValue(packet.Signal);
}

// The infinity and NaN tests must come first, because llround has no defined result for such
// values. Battery and signal arrive here as floats and are rounded back: 87 becomes 87.0 and is
// written as 87. A parameter that is neither double nor integer gets the text for a missing
// measurement.
std::pair<std::string, std::string> ClientValueFieldData(const TParameter& parameter, float value) {
    if (std::isinf(value)) return parameter.CommentFieldData(_RSMeasureNotFound());
    if (std::isnan(value)) return parameter.CommentFieldData(_RSSensorFailure());
    if (auto* number = dynamic_cast<const TVarnoDoubleParameter*>(&parameter)) return number->MeasureFieldData(value);
    if (auto* integer = dynamic_cast<const TVarnoIntegerParameter*>(&parameter))
        return integer->MeasureFieldData(std::llround(value));
    return parameter.CommentFieldData(_RSMeasureNotFound());
}

ICommunicationTerminalKivInternal& KivInternalTerminal(const TDevice& device) {
    auto* terminal = dynamic_cast<ICommunicationTerminalKivInternal*>(device.CommunicationTerminal.get());
    // Also raised when the device has no terminal at all.
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

namespace {

// The terminal names no device that offers packets.
bool DataSourceMissing(const TDevice& device) {
    const auto* terminal = dynamic_cast<const TCommunicationTerminalKivInternal*>(device.CommunicationTerminal.get());
    // Pinned: asked on the device's polling thread while the main thread may delete the source.
    if (!terminal) return false;
    const TDeviceList::TPin source = PinDeviceByGUID(terminal->DataSource);
    // True both when no device has the stored GUID and when the device found offers no
    // IDataSource.
    return !dynamic_cast<IDataSource*>(source ? &*source : nullptr);
}

// The device's database already holds a row at this poll's second.
bool PollSecondTaken(TDevice& device) {
    IDeviceStore& store = device.Store();
    if (!store.Connected()) return false;
    // Rounds to the nearest whole second, still in milliseconds: 12600 gives 13000 and 12400 gives
    // 12000. The lookup below uses this one time as both ends of its range, and a negative answer
    // counts as no row.
    const int64_t second = int64_t(std::llround(double(device.CurrentDataTimestamp()) / 1000.0)) * 1000;
    return store.FirstStoredTime(second, second) >= 0;
}

}  // namespace

// Shared ownership of the result keeps the packet alive for callers that hold a raw pointer
// obtained from AcceptClientData.
std::shared_ptr<const TClientData> PeekRadioPacket(TDevice& device, int64_t period, const TRadioPacketTest& accepts,
                                                   bool missingSourceKeepsText) {
    std::shared_ptr<const TClientData> packet;
    if (!KivInternalTerminal(device).PollSourcePeekData(period, packet) || !packet) {
        // Without a source there is no link at all: the poll reports a connection error.
        if (!(missingSourceKeepsText && DataSourceMissing(device))) device.ErrorString = _RSDataNotFound();
        return nullptr;
    }
    if (!accepts(*packet)) {
        device.ErrorString = _RSAlienData();
        return nullptr;
    }
    return packet;
}

// Packets are expected oldest first, so back() is the newest. The return value speaks only for
// that one: with three packets of which the last is foreign, the result is false, yet the first
// two have been handed to the write step.
bool ReadRadioPackets(TDevice& device, int64_t period, const TRadioPacketTest& accepts, const TRadioPacketStep& apply,
                      const TRadioPacketStep& write) {
    const auto packets = KivInternalTerminal(device).PollSourceExtractData(period);
    if (packets.empty()) {
        device.ErrorString = _RSDataNotFound();
        return false;
    }
    const bool own = accepts(*packets.back());
    if (own)
        apply(*packets.back());
    else
        device.ErrorString = _RSAlienData();
    // The packets are gone from the modem: the older ones are written whatever the newest is.
    if (device.WriteStatistic)
        for (size_t i = 0; i + 1 < packets.size(); ++i) write(*packets[i]);
    // The newest goes in as this poll's row, which the database ignores when its second already
    // holds one (a poll just before a restart): then it is written at its own time as well, or
    // it would be lost while its source forgets it.
    if (own && device.WriteStatistic && PollSecondTaken(device)) write(*packets.back());
    return own;
}

// Missing and failed values still get an entry, as comment text; only parameters absent from the
// channel are left out of the row.
void WriteClimateClientDataRow(TDevice& device, const TBUV4LClientData& packet) {
    TFieldDataArray row;
    for (const int32_t address : CClimateAddresses)
        if (auto* parameter = FindDoubleParameterByAddress(device, address))
            row.push_back(ClientValueFieldData(*parameter, ClimateValue(packet, address)));
    if (auto* battery = FindIntegerParameterByAddress(device, CDAFO3M4Battery))
        row.push_back(ClientValueFieldData(*battery, float(packet.Battery)));
    if (auto* signal = FindIntegerParameterByAddress(device, CDAFO3M4Signal))
        row.push_back(ClientValueFieldData(*signal, float(packet.Signal)));
    device.Store().WriteToDatabaseDownload(packet.Timestamp, row, 1);
}

// The archive description in the header refers to this function, and the battery address tells the
// shared decoder which parameter takes the charge.
bool ParseDAFO3M4Records(TDevice& device, std::span<const uint8_t> data,
                         const TVarnoDevice::TProgressProcedure& progress) {
    return DecodeClimateRecords(device, data, CDAFO3M4Battery, progress);
}

// --- The device -------------------------------------------------------------------------------

static TDeviceType DeviceDAFO3M4Type() {
    // The terminal names are compared as plain strings; MinimalPollPeriod tests for the same
    // KivInternal spelling, so a rename must reach both places.
    return {.Identifier = StringToGUID("{95A70DA6-7103-42E3-BFF4-D36F4CE8FED0}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB", "TCommunicationTerminalKivInternal"},
            .PIDs = {0x1025, 0x1125, 0x1026, 0x1126},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M4Aliases() {
    return DAFO3PressureAliases(_RSNameDAFO3M4, _RSNameDAFO3M4D, _RSDAFO3M4DescriptionGeneric,
                                _RSDAFO3M4DescriptionPressure, &_RSDescriptionWireless);
}
const TDriverIdentity CDeviceDAFO3M4Identity{DeviceDAFO3M4Type, DeviceDAFO3M4Aliases};

// A derived model brings its own identity but shares this archive layout, which is fixed here.
TDeviceDAFO3M4::TDeviceDAFO3M4(const TDriverIdentity& identity)
    : TRadioClientArchiveDevice(identity, CDAFO3M4Archive) {}

void TRadioClientArchiveDevice::CreateDeviceControlPopupMenu() {
    TArchiveTailDevice::CreateDeviceControlPopupMenu();
    // The caption can be replaced only after the inherited method has created the items; the item
    // may be null.
    if (FSetWritePeriodMenuItem) FSetWritePeriodMenuItem->Caption = _RSSetWriteSendPeriod();
}

void TRadioClientArchiveDevice::DeviceControlPopupMenuPopup() {
    // The archive, period and clock are reached over USB only.
    const bool usb = dynamic_cast<const TCommunicationTerminalVarnoUSB*>(CommunicationTerminal.get()) != nullptr;
    for (TMenuItem* item : {FRestoreStatisticMenuItem, FDownloadStatisticMenuItem, FSetWritePeriodMenuItem,
                            FSynchronizeDateTimeMenuItem, FResetStatisticMenuItem})
        if (item) item->Enabled = usb;
    if (DeviceControlPopupMenu) HideRedundantMenuSeparators(*DeviceControlPopupMenu);
}

int32_t TRadioClientArchiveDevice::MinimalPollPeriod(const std::string& terminalClass) const {
    // An empty class name, the default argument, falls through to the inherited limit even if the
    // device is currently on the radio.
    if (terminalClass == "TCommunicationTerminalKivInternal") return CRadioClientMinimalPollPeriod;
    return TArchiveTailDevice::MinimalPollPeriod(terminalClass);
}

TDeviceDAFO3M4::TDeviceDAFO3M4() : TDeviceDAFO3M4(CDeviceDAFO3M4Identity) {}

void TDeviceDAFO3M4::BuildDevice(const TDeviceFeatures& features) {
    TRadioClientArchiveDevice::BuildDevice(features);
    BuildDAFO3M4Channel(*this, true, true, features.test(CFeaturePressure));
    // Set before InitializeDevice so that the call takes its early branch. Otherwise it would
    // query the terminal and append a second channel to the one just built.
    Initialized = true;
    InitializeDevice();
}

// Little-endian word, read before anything is built, so a failed read leaves the device without a
// channel. Example: 0x0840 has bits 11 and 6 set, giving temperature and pressure without
// humidity; 0x0000 gives temperature and humidity.
bool TDeviceDAFO3M4::InitializeFromConfigurationWord() {
    uint8_t word[2] = {};
    if (!GetCommunicationTerminalVarno().Read('I', CDAFO3M4ConfigurationWord, word, sizeof word))
        return false;
    const uint16_t value = LE16(word);
    BuildDAFO3M4Channel(*this, true, !(value & (1u << CNoHumidityBit)), value & (1u << CPressureBit));
    return true;
}

// Only infinity removes a parameter; a NaN sensor exists and keeps its place. Temperature 21.5,
// humidity NaN and pressure infinite build temperature and humidity. The packet is peeked at, not
// extracted, so the first poll can still take it.
bool TDeviceDAFO3M4::InitializeFromClientData() {
    const auto packet =
        PeekRadioPacket(*this, PollPeriod, [this](const TClientData& p) { return AcceptClientData(p) != nullptr; }, true);
    if (!packet) return false;
    // Cannot be null, since the same test has just accepted this packet.
    const TBUV4LClientData* climate = AcceptClientData(*packet);
    BuildDAFO3M4Channel(*this, !std::isinf(climate->Temperature), !std::isinf(climate->Humidity),
                        !std::isinf(climate->Pressure));
    return true;
}

// The channel has to exist before the inherited initialization runs, hence the order in the
// return. With a terminal of neither kind nothing is built and the result is false.
bool TDeviceDAFO3M4::InitializeDevice() {
    if (Initialized) return TVarnoDevice::InitializeDevice();
    bool built = false;
    if (IsVarno(*this))
        built = InitializeFromConfigurationWord();
    else if (IsKivInternal(*this))
        built = InitializeFromClientData();
    return built && TVarnoDevice::InitializeDevice();
}

bool TDeviceDAFO3M4::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    if (IsVarno(*this)) return ReadDirect();
    if (IsKivInternal(*this)) return ReadThroughDataSource();
    return false;
}

// One read covers everything: the status at bytes 28 to 31 and the battery at 54 and 55, the last
// two of the 56. Status and values thus come from the same transfer.
bool TDeviceDAFO3M4::ReadDirect() {
    uint8_t block[CDAFO3M4LiveBlock] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    return ApplyLiveBlock(block, std::span<const uint8_t>(block + CDAFO3M4StatusAddress, 4),
                          CDAFO3M4StatusBits, true);
}

// The block must hold the full 56 bytes, because the length is assumed, not passed. Status is
// passed apart from it, so that a model with another status layout can supply its own bytes and
// table. A false result from the status step ends the poll before any value is stored.
bool TDeviceDAFO3M4::ApplyLiveBlock(const uint8_t* block, std::span<const uint8_t> status,
                                    std::span<const TStatusBit> table, bool battery) {
    if (!ApplyDeviceStatusBits(*this, status, table)) return false;
    StoreSensorValues(*this, std::span(block, CDAFO3M4LiveBlock), status, table, CClimateAddresses);
    if (auto* parameter = FindIntegerParameterByAddress(*this, CDAFO3M4Battery)) {
        if (battery)
            parameter->SetValue(int16_t(LE16(block + CDAFO3M4Battery)));
        else
            parameter->Dormant = true;
    }
    // A cable carries no radio level.
    if (auto* signal = FindIntegerParameterByAddress(*this, CDAFO3M4Signal)) signal->Dormant = true;
    return true;
}

// Overriding this changes initialization, polling and the writing of older rows together, as all
// three ask it about every packet.
const TBUV4LClientData* TDeviceDAFO3M4::AcceptClientData(const TClientData& packet) const {
    return AsDAFO3M4ClientData(packet);
}

bool TDeviceDAFO3M4::ReadThroughDataSource() {
    return ReadRadioPackets(
        *this, PollPeriod, [this](const TClientData& p) { return AcceptClientData(p) != nullptr; },
        [this](const TClientData& p) { ApplyClimateClientData(*this, *AcceptClientData(p)); },
        [this](const TClientData& p) {
            // Older packets reach this step untested, so foreign ones are dropped here. The apply
            // step above needs no such check, being called only for an accepted packet.
            if (const TBUV4LClientData* older = AcceptClientData(p)) WriteClimateClientDataRow(*this, *older);
        });
}

void RegisterDeviceDAFO3M4Classes() {
    RegisterDriverClass<TDeviceDAFO3M4>(
        CDeviceDAFO3M4Identity, "TDeviceDAFO3M4",
        {
            {&_RSNameDAFO3M4, "DAFO-3 M 4"},
            {&_RSNameDAFO3M4D, "DAFO-3 M 4-D"},
            {&_RSDAFO3M4DescriptionGeneric,
             "which is a portable device in a black plastic case with a sinlge-line liquid crystal display."},
            {&_RSDescriptionWireless, "With the wireless data transfer feature."},
            {&_RSDAFO3M4DescriptionPressure, "With the pressure measurement feature."},
        },
        {RegisterClientDataStrings});
}

}  // namespace varno
