/*
 * Drives a climate instrument over two kinds of terminal: register reads and writes on a direct
 * connection, or JSON records that the instrument has pushed. The terminal's interface decides the
 * path, and on the direct one the firmware's major version decides bit positions, addresses and
 * status width. Initialization builds the channel from configuration bits, and only then can a
 * poll fill parameters, because values are matched to parameters by address and those not found
 * are skipped. A pushed poll applies the newest record to the parameters and writes the older ones
 * straight to the database.
 */
#include "drivers/wireless/DeviceDAFO3M41Unit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

#include "core/CommonErrorStringsUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "drivers/wireless/WiFiConfigurationUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "model/ClientDataUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// Shared by the device type's terminal list and MinimalPollPeriod, so both match the same class
// name. The read path tests the terminal's interface instead.
constexpr const char* CPushedJSONTerminal = "TCommunicationTerminalVarnoPassiveJSONWiFi";

// Firmware 2 keeps a 16-bit status word with bits of its own.
const std::array<TStatusBit, 7> CFirmware2StatusBits = {{
    {10, TStatusBitKind::Error, &_RSInfoMemFailure},
    {11, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {8, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {0, TStatusBitKind::Warning, &_RSRadioFailure},
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimatePressure},
}};

// The two bit numbers index the configuration word, and the humidity one is inverted: set means no
// humidity channel. PeriodAddress lies in area I; StatusSize is in bytes.
struct TFirmwareLayout {
    uint16_t NoHumidityBit;
    uint16_t PressureBit;
    uint32_t PeriodAddress;
    uint16_t StatusSize;
};

// A major version without a case gets no layout, so the callers refuse the operation instead of
// using another firmware's addresses.
std::optional<TFirmwareLayout> FirmwareLayout(int32_t major) {
    switch (major) {
        case 2: return TFirmwareLayout{14, 15, 0x1804, 2};
        case 3: return TFirmwareLayout{8, 11, 0x1802, 4};
        default: return std::nullopt;
    }
}

// What a step tells when the device's firmware has no known layout.
enum class TLayoutReport { Quiet, Explain, ExplainAsError };

// The layout of the device's firmware; none when the firmware cannot be told or has no layout.
std::optional<TFirmwareLayout> DeviceFirmwareLayout(TVarnoDevice& device, TLayoutReport report) {
    // MajorVersion is meaningful only after this succeeds, so it comes before the layout lookup.
    if (!device.EnsureFirmwareVersion()) {
        if (report != TLayoutReport::Quiet) device.ErrorString = _RSCannotDetermineVersion();
        return std::nullopt;
    }
    const auto layout = FirmwareLayout(device.MajorVersion);
    if (!layout && report != TLayoutReport::Quiet) {
        device.ErrorString = _RSUnknownVersion();
        // Only an unknown version raises the flag; a version that could not be determined leaves
        // at most a text.
        if (report == TLayoutReport::ExplainAsError) device.Error = true;
    }
    return layout;
}

// A device with no terminal gives null here too and so counts as directly connected.
bool IsPushedJSON(const TDevice& device) {
    return dynamic_cast<const ICommunicationTerminalVarnoPassiveJSON*>(device.CommunicationTerminal.get()) != nullptr;
}

// The record's JSON object; an empty one for text that is no object or nests too deep.
nlohmann::json ParseRecord(const TVarnoPassiveJSONDeviceData& record) {
    constexpr int CMaxJSONDepth = 32;
    // Tested before parsing, so that text nested deeper than 32 levels never reaches the parser.
    if (!JSONNestingWithin(record.JSON, CMaxJSONDepth)) return nlohmann::json::object();
    // With exceptions turned off, malformed text yields a discarded value, which is not an object.
    // The callers then see an empty object and treat each key as missing.
    nlohmann::json json = nlohmann::json::parse(record.JSON, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

// Accepts whole and fractional numbers alike, 21 as well as 21.5; a number written as a string
// counts as missing.
std::optional<double> NumberKey(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Only a whole number that fits 64 bits; anything else counts as missing.
std::optional<int64_t> IntegerKey(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    // The library keeps non-negative integers as unsigned and negative ones as signed, and this
    // test passes both. 5.0 is a floating-point value and is rejected.
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        // Without this bound the cast would wrap: 9223372036854775808 would come out as a negative
        // number.
        if (value > uint64_t(INT64_MAX)) return std::nullopt;
        return int64_t(value);
    }
    return it->get<int64_t>();
}

// For bit masks: a negative number is rejected, and all 64 bits of an accepted one stay usable.
std::optional<uint64_t> UnsignedKey(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

constexpr std::pair<int32_t, const char*> CClimateKeys[] = {
    {CClimateTemperature, "temperature"}, {CClimateHumidity, "humidity"}, {CClimatePressure, "pressure"}};
// Matched to CClimateKeys by index: temperature 1, humidity 2, pressure 9. A key added there needs
// its bit here at the same position, since the loops run to the size of CClimateKeys.
constexpr uint16_t CClimateFailureBits[] = {1, 2, 9};
constexpr std::pair<int32_t, const char*> CIntegerKeys[] = {{CDAFO3M4Battery, "battery"}, {CDAFO3M4Signal, "signal"}};

}  // namespace

// --- Pushed records ---------------------------------------------------------------------------

int64_t PushedJSONTime(const TVarnoPassiveJSONDeviceData& record) {
    // 9999-12-31 23:59:59: later "timestamp" values are no instrument's clock.
    constexpr int64_t CLatestLocalSeconds = 253402300799;
    // Yields Unix milliseconds. The record's "timestamp" is in local seconds and goes through the
    // conversion; when it is missing, fractional, not positive or too late, the record's own
    // Timestamp is used, which is only scaled: 1700000000 becomes 1700000000000.
    const nlohmann::json json = ParseRecord(record);
    const auto timestamp = IntegerKey(json, "timestamp");
    if (timestamp && *timestamp > 0 && *timestamp <= CLatestLocalSeconds) return LocalSecondsToUnixMs(*timestamp);
    return record.Timestamp * 1000;
}

// Fills the parameters the device already has and returns the record's time in Unix milliseconds.
// A missing value takes precedence over the failure bit, so it is reported as not found even when
// the sensor is also marked as failed.
int64_t ApplyPushedJSON(TDevice& device, const TVarnoPassiveJSONDeviceData& record) {
    const nlohmann::json json = ParseRecord(record);
    // A missing or negative "errors" counts as no failures, so the values are then taken as they
    // are.
    const uint64_t errors = UnsignedKey(json, "errors").value_or(0);
    for (size_t i = 0; i < std::size(CClimateKeys); ++i) {
        auto* parameter = FindDoubleParameterByAddress(device, CClimateKeys[i].first);
        if (!parameter) continue;
        const auto value = NumberKey(json, CClimateKeys[i].second);
        if (!value) {
            parameter->SetError(_RSMeasureNotFound());
        } else if ((errors >> CClimateFailureBits[i]) & 1u) {
            // The failure bit overrides a value that is present: with errors = 4, 4 >> 2 is 1, so
            // humidity is shown as failed whatever number came with it.
            parameter->SetError(_RSSensorFailure());
        } else {
            parameter->Error = false;
            parameter->SetValue(*value);
        }
    }
    for (const auto& [address, key] : CIntegerKeys) {
        auto* parameter = FindIntegerParameterByAddress(device, address);
        if (!parameter) continue;
        if (const auto value = IntegerKey(json, key))
            parameter->SetValue(*value);
        else
            parameter->SetError(_RSMeasureNotFound());
    }
    return PushedJSONTime(record);
}

// Makes the same choices as ApplyPushedJSON but leaves the parameters alone, so older records can
// be stored while the parameters show the newest. Cells run temperature, humidity, pressure,
// battery, signal, without those the device has no parameter for. A missing value still gets a
// comment cell, so the row keeps its width from record to record.
TFieldDataArray PushedJSONRow(const TDevice& device, const TVarnoPassiveJSONDeviceData& record) {
    const nlohmann::json json = ParseRecord(record);
    const uint64_t errors = UnsignedKey(json, "errors").value_or(0);
    TFieldDataArray row;
    for (size_t i = 0; i < std::size(CClimateKeys); ++i) {
        auto* parameter = FindDoubleParameterByAddress(device, CClimateKeys[i].first);
        if (!parameter) continue;
        const auto value = NumberKey(json, CClimateKeys[i].second);
        if (!value)
            row.push_back(parameter->CommentFieldData(_RSMeasureNotFound()));
        else if ((errors >> CClimateFailureBits[i]) & 1u)
            row.push_back(parameter->CommentFieldData(_RSSensorFailure()));
        else
            row.push_back(parameter->MeasureFieldData(*value));
    }
    for (const auto& [address, key] : CIntegerKeys) {
        auto* parameter = FindIntegerParameterByAddress(device, address);
        if (!parameter) continue;
        const auto value = IntegerKey(json, key);
        row.push_back(value ? parameter->MeasureFieldData(*value) : parameter->CommentFieldData(_RSMeasureNotFound()));
    }
    return row;
}

// The row is filed under the record's time, not the time of writing, so several records fetched in
// one poll keep their own places.
void WritePushedJSONRow(TDevice& device, const TVarnoPassiveJSONDeviceData& record) {
    device.Store().WriteToDatabaseDownload(PushedJSONTime(record), PushedJSONRow(device, record), 1);
}

// The two firmware record formats decode to separate classes, returned here through their common
// base. Null means the packet belongs to another kind of device.
const TBUV4LClientData* AsDAFO3M41ClientData(const TClientData& packet) {
    if (auto* v12 = dynamic_cast<const TBUV4LV1V2ClientDataDAFO3M41*>(&packet)) return v12;
    if (auto* v3 = dynamic_cast<const TBUV4LV3ClientDataDAFO3M41*>(&packet)) return v3;
    return nullptr;
}

// --- The device -------------------------------------------------------------------------------

static TDeviceType DeviceDAFO3M41Type() {
    // The major versions must agree with FirmwareLayout: one listed here without a layout there
    // could not be initialized or read directly.
    return {.Identifier = StringToGUID("{EECBB84A-40E1-4E6A-8EAD-7A40DA28A630}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB", "TCommunicationTerminalKivInternal",
                                       CPushedJSONTerminal},
            .PIDs = {0x111B},
            .MajorVersions = {2, 3}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M41Aliases() {
    return DAFO3PressureAliases(_RSNameDAFO3M41, _RSNameDAFO3M4D1, _RSDAFO3M41DescriptionGeneric,
                                _RSDAFO3M41DescriptionPressure, &_RSDAFO3M41DescriptionWireless);
}
// The constructor and the class registration both use this one identity, so the two cannot differ.
const TDriverIdentity CDeviceDAFO3M41Identity{DeviceDAFO3M41Type, DeviceDAFO3M41Aliases};

TDeviceDAFO3M41::TDeviceDAFO3M41() : TDeviceDAFO3M4(CDeviceDAFO3M41Identity) {}

// The base menu has to exist first, since the Wi-Fi item is added to it and then moved into place.
void TDeviceDAFO3M41::CreateDeviceControlPopupMenu() {
    TDeviceDAFO3M4::CreateDeviceControlPopupMenu();
    FConfigureWiFiMenuItem = AddMenuItem(*DeviceControlPopupMenu, _RSConfigureWiFi(), 14, [this] {
        // The handler throws on a lost connection or a wrong transmitter; the exception is stopped
        // here and passed to the application's handler, if one is set.
        try {
            ConfigureWiFiMenuItemOnClick();
        } catch (const std::exception& e) {
            if (ApplicationException()) ApplicationException()(e);
        }
    });
    // Just after the clock item.
    auto& items = DeviceControlPopupMenu->Items;
    const auto clock = std::find_if(items.begin(), items.end(),
                                    [this](const auto& item) { return item.get() == FSynchronizeDateTimeMenuItem; });
    // Relies on the new item being the last: clock, a, b, wifi becomes clock, wifi, a, b. Without
    // a clock item it stays at the end.
    if (clock != items.end()) std::rotate(clock + 1, items.end() - 1, items.end());
}

void TDeviceDAFO3M41::DeviceControlPopupMenuPopup() {
    TDeviceDAFO3M4::DeviceControlPopupMenuPopup();
    if (FConfigureWiFiMenuItem) {
        // The low four bits of the configuration word name the transmitter. While the word is
        // unknown the item stays on offer, enabled over USB only, and the click handler reads the
        // word itself.
        if (FConfigWord == CConfigWordUnknown || (FConfigWord & 0x0F) == CWiFiTransmitter)
            FConfigureWiFiMenuItem->Enabled =
                dynamic_cast<const TCommunicationTerminalVarnoUSB*>(CommunicationTerminal.get()) != nullptr;
        else
            FConfigureWiFiMenuItem->Visible = false;
    }
    // Runs after the visibility change, because hiding the Wi-Fi item can leave a separator with
    // nothing to separate.
    if (DeviceControlPopupMenu) HideRedundantMenuSeparators(*DeviceControlPopupMenu);
}

int32_t TDeviceDAFO3M41::MinimalPollPeriod(const std::string& terminalClass) const {
    if (terminalClass == CPushedJSONTerminal) return CRadioClientMinimalPollPeriod;
    return TDeviceDAFO3M4::MinimalPollPeriod(terminalClass);
}

const TBUV4LClientData* TDeviceDAFO3M41::AcceptClientData(const TClientData& packet) const {
    return AsDAFO3M41ClientData(packet);
}

// Throws instead of returning null, so callers use the reference unchecked. InitializeDevice and
// ReadDevice test IsPushedJSON before they get here.
ICommunicationTerminalVarnoPassiveJSON& TDeviceDAFO3M41::GetCommunicationTerminalVarnoPassiveJSON() const {
    auto* terminal = dynamic_cast<ICommunicationTerminalVarnoPassiveJSON*>(CommunicationTerminal.get());
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

// On firmware 3 a word of 0x0800 has bit 11 set and bit 8 clear, giving humidity and pressure;
// 0x0100 gives neither. Firmware 2 keeps the same flags in bits 15 and 14.
bool TDeviceDAFO3M41::InitializeFromConfigurationWord() {
    uint32_t word = 0;
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CDAFO3M4ConfigurationWord, 2, word)) return false;
    // Kept before the layout is looked up, so the Wi-Fi menu knows the transmitter even when the
    // firmware has no layout.
    FConfigWord = word;
    const auto layout = DeviceFirmwareLayout(*this, TLayoutReport::Explain);
    if (!layout) return false;
    BuildDAFO3M4Channel(*this, true, !((word >> layout->NoHumidityBit) & 1u), (word >> layout->PressureBit) & 1u);
    return true;
}

// No firmware version is read on this path: "configs" is taken with bits 8 and 11, as in the
// firmware 3 layout. For example 2304, which is 0x900, means no humidity but pressure. Without
// "configs" the channel cannot be chosen and initialization fails. FConfigWord is not set here.
bool TDeviceDAFO3M41::InitializeFromPushedJSON() {
    TVarnoPassiveJSONDeviceData record;
    if (!GetCommunicationTerminalVarnoPassiveJSON().Peek(PollPeriod, record)) return false;
    const auto configs = UnsignedKey(ParseRecord(record), "configs");
    if (!configs) return false;
    BuildDAFO3M4Channel(*this, true, !((*configs >> 8) & 1u), (*configs >> 11) & 1u);
    return true;
}

bool TDeviceDAFO3M41::InitializeDevice() {
    // The channel is built before the common initialization, and the qualified call bypasses the
    // DAFO3M4 step, which is left to the direct path.
    if (!Initialized && IsPushedJSON(*this)) return InitializeFromPushedJSON() && TVarnoDevice::InitializeDevice();
    return TDeviceDAFO3M4::InitializeDevice();
}

bool TDeviceDAFO3M41::ReadDevice() {
    if (!IsPushedJSON(*this)) return TDeviceDAFO3M4::ReadDevice();
    // Calls the common step directly, past the DAFO3M4 override. If it fails, no records are
    // retrieved.
    return TVarnoDevice::ReadDevice() && ReadPushedJSON();
}

bool TDeviceDAFO3M41::ReadDirect() {
    const auto layout = DeviceFirmwareLayout(*this, TLayoutReport::ExplainAsError);
    if (!layout) return false;
    uint8_t block[CDAFO3M4LiveBlock] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    // A view into block, two or four bytes long by firmware, so it is valid only while block is.
    const std::span<const uint8_t> status(block + CDAFO3M4StatusAddress, layout->StatusSize);
    // Firmware 2 needs its own table because its status bits have other positions.
    if (MajorVersion == 2) return ApplyLiveBlock(block, status, CFirmware2StatusBits, false);
    return ApplyLiveBlock(block, status, CDAFO3M4StatusBits, true);
}

bool TDeviceDAFO3M41::ReadPushedJSON() {
    const auto records = GetCommunicationTerminalVarnoPassiveJSON().Retrieve(PollPeriod);
    if (records.empty()) {
        ErrorString = _RSDataNotFound();
        return false;
    }
    // The newest record's own time stands for the polled values and their row.
    FCurrentDataTimestamp = ApplyPushedJSON(*this, records.back());
    FDatabaseTimestamp = FCurrentDataTimestamp;
    // The newest record is left out, as its row comes from the polled values. Of three records the
    // first two are written here, of one none. The rows do not touch the parameters, which keep
    // the newest values.
    if (WriteStatistic)
        for (size_t i = 0; i + 1 < records.size(); ++i) WritePushedJSONRow(*this, records[i]);
    return true;
}

// Fails without setting an error text and leaves address as it was, so callers must check the
// result before using it.
bool TDeviceDAFO3M41::PeriodAddress(uint32_t& address) {
    const auto layout = DeviceFirmwareLayout(*this, TLayoutReport::Quiet);
    if (!layout) return false;
    address = layout->PeriodAddress;
    return true;
}

// The period is zeroed first, so it is defined even when the address is unknown.
bool TDeviceDAFO3M41::GetWritePeriod(int32_t& period) {
    period = 0;
    uint32_t address = 0;
    return PeriodAddress(address) && ReadPeriodSeconds16(GetCommunicationTerminalVarno(), 'I', address, period);
}

bool TDeviceDAFO3M41::SetWritePeriod(int32_t period) {
    uint32_t address = 0;
    return PeriodAddress(address) && WritePeriodSeconds16(GetCommunicationTerminalVarno(), 'I', address, period);
}

bool TDeviceDAFO3M41::ResetStatistic() {
    const auto layout = DeviceFirmwareLayout(*this, TLayoutReport::Quiet);
    if (!layout) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The archive fill is zeroed first; if that write fails, the overflow bit is not touched and
    // the reset reports failure.
    if (!WriteUnsigned(terminal, 'R', CDAFO3M4ArchiveFill, 4, 0)) return false;
    return RewriteWordBit(terminal, 'R', CDAFO3M4StatusAddress, layout->StatusSize, CDAFO3M4OverflowBit, false);
}

void TDeviceDAFO3M41::ConfigureWiFiMenuItemOnClick() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The word is still unknown when the device has not been initialized through its configuration
    // word, so it is read on demand.
    if (FConfigWord == CConfigWordUnknown) {
        uint32_t word = 0;
        if (!ReadUnsigned(terminal, 'I', CDAFO3M4ConfigurationWord, 2, word))
            throw Exception(_RSDAFO3M41ConnectionError());
        FConfigWord = word;
    }
    if ((FConfigWord & 0x0F) != CWiFiTransmitter) throw Exception(_RSInvalidDeviceType());
    std::array<uint8_t, CWiFiConfigurationBlockSize> block{};
    // The block starts at the configuration word's address, so its first two bytes are that word.
    // It is read whole, changed and written back whole.
    if (!terminal.Read('I', CDAFO3M4ConfigurationWord, block.data(), uint16_t(block.size())))
        throw Exception(_RSDAFO3M41ConnectionError());
    TVarnoPassiveJSONWiFiConfiguration configuration = WiFiConfigurationFromBlock(block);
    // Cancelling the dialog leaves the instrument unwritten.
    if (!ShowWiFiConfiguration(configuration)) return;
    WiFiConfigurationToBlock(configuration, block);
    if (!terminal.Write('I', CDAFO3M4ConfigurationWord, block.data(), uint16_t(block.size())))
        throw Exception(_RSDAFO3M41ConnectionError());
    // Taken from the block just written, low byte first: bytes 0x34, 0x12 give 0x1234. The menu
    // then follows the new word without another read.
    FConfigWord = LE16(block.data());
    UserInteraction().ShowMessage(_RSWiFiConfigurationWritten());
}

// Each English text is tied to its resource string by address. The DAFO3M4 registration is passed
// along because this class derives from that driver.
void RegisterDeviceDAFO3M41Classes() {
    RegisterDriverClass<TDeviceDAFO3M41>(
        CDeviceDAFO3M41Identity, "TDeviceDAFO3M41",
        {
            {&_RSNameDAFO3M41, "DAFO-3 M 4-1"},
            {&_RSNameDAFO3M4D1, "DAFO-3 M 4-D-1"},
            {&_RSDAFO3M41DescriptionGeneric,
             "which is a portable device in a black plastic case with a two-line liquid crystal display."},
            {&_RSDAFO3M41DescriptionWireless, "With the wireless data transfer feature (LoRa or Wi-Fi)."},
            {&_RSDAFO3M41DescriptionPressure, "With the pressure measurement feature."},
            {&_RSConfigureWiFi, "Wi-Fi configuration"},
            {&_RSDAFO3M41ConnectionError, "Connection error!"},
            {&_RSInvalidDeviceType, "The connected device does not have a Wi-Fi data transfer feature!"},
            {&_RSWiFiConfigurationWritten, "Wi-Fi configuration written"},
        },
        {RegisterDeviceDAFO3M4Classes});
}

}  // namespace varno
