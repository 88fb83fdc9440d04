/*
 * Builds and reads a gas and climate instrument over two kinds of link, a direct terminal and a
 * radio client. InitializeDevice takes a configuration word from a register or from a packet, and
 * BuildZEB2Channel turns it into the device's parameters. The packet and archive code then finds
 * parameters by address and passes over those the device lacks, so the channel must exist before
 * values arrive. ReadDevice goes through ReadDirect on a direct link, or hands packets to
 * ApplyZEB2ClientData and WriteZEB2ClientDataRow. ParseZEB2Records decodes stored records and
 * relies on the gas order that ZEB2GasList gives.
 */
#include "drivers/wireless/DeviceZEB2Unit.h"

#include <array>
#include <cmath>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/wireless/DeviceDAFO3M4Unit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/ClientDataUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

constexpr int32_t CCategoryZEB2 = 3;
// Indexes the configuration word, whereas CBatteryLowBit below indexes a packet's Errors word.
constexpr uint16_t CPressureBit = 11;
constexpr uint16_t CBatteryLowBit = 3;

// Climate, the gases the configuration word's low byte names, then battery and signal.
constexpr TParameterRow CChannelRows[] = {
    DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CClimateTemperature),
    DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CClimateHumidity),
    DoubleRow(TDoubleParameterType::dptPressureMMHgZero, CClimatePressure, CPressureBit),
    DoubleRow(TDoubleParameterType::dptCH4PercentTwo, CZEB2GasAddresses[0], 0),
    DoubleRow(TDoubleParameterType::dptO2PercentOne, CZEB2GasAddresses[1], 1),
    DoubleRow(TDoubleParameterType::dptCO2PPMZero, CZEB2GasAddresses[2], 2),
    DoubleRow(TDoubleParameterType::dptCOMGM3Zero, CZEB2GasAddresses[3], 3),
    DoubleRow(TDoubleParameterType::dptNH3MGM3One, CZEB2GasAddresses[4], 4),
    DoubleRow(TDoubleParameterType::dptH2SMGM3One, CZEB2GasAddresses[5], 5),
    DoubleRow(TDoubleParameterType::dptNO2MGM3One, CZEB2GasAddresses[6], 6),
    DoubleRow(TDoubleParameterType::dptSO2MGM3One, CZEB2GasAddresses[7], 7),
    IntegerRow(TIntegerParameterType::iptBatteryPercent, CDAFO3M4Battery),
    SignalRow(CDAFO3M4Signal),
};

// Used for the direct link only; packets carry their own Errors word. The SensorFailure rows also
// name the address of the parameter they concern.
const std::array<TStatusBit, 8> CStatusBits = {{
    {15, TStatusBitKind::Error, &_RSInfoMemFailure},
    {3, TStatusBitKind::Warning, &_RSBatteryLow},
    {CDAFO3M4OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {12, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {14, TStatusBitKind::Warning, &_RSRadioFailure},
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimatePressure},
}};

// The pointer form of the cast gives null for another packet type, so a foreign packet yields
// false instead of an exception.
bool IsZEB2Packet(const TClientData& packet) { return dynamic_cast<const TBUV4LV3ClientDataZEB2*>(&packet); }

// The packet's values by parameter address: climate, then gases.
std::vector<std::pair<int32_t, float>> PacketValues(const TBUV4LV3ClientDataZEB2& p) {
    // The order here is also the order of the columns WriteZEB2ClientDataRow adds. The literal gas
    // addresses must stay equal to CZEB2GasAddresses, or a value lands on another gas or is
    // dropped.
    return {{CClimateTemperature, p.Temperature}, {CClimateHumidity, p.Humidity}, {CClimatePressure, p.Pressure},
            {64, p.CH4}, {68, p.O2}, {72, p.CO2}, {76, p.CO}, {80, p.NH3}, {84, p.H2S}, {88, p.NO2}, {92, p.SO2}};
}

}  // namespace

// Example: configuration 0x0805 has bits 0, 2 and 11 set, which selects CH4, CO2 and pressure
// beside the rows that have no bit.
void BuildZEB2Channel(TDevice& device, uint16_t configuration) {
    BuildRowsChannel(device, CChannelRows, TDeviceFeatures(configuration));
}

std::vector<TVarnoDoubleParameter*> ZEB2GasList(const TDevice& device) {
    std::vector<TVarnoDoubleParameter*> gases;
    // Absent gases leave no gap, so a position in the result is not a configuration bit. With
    // configuration 0x0805 the list is CH4 (64) at index 0 and CO2 (72) at index 1, which is how
    // the archive numbers its gas slots.
    for (const int32_t address : CZEB2GasAddresses)
        if (auto* gas = FindDoubleParameterByAddress(device, address)) gases.push_back(gas);
    return gases;
}

// Puts one packet on the live parameters. An infinite or NaN reading becomes an error text on its
// own parameter, so the other values of the packet are still applied.
void ApplyZEB2ClientData(TDevice& device, const TBUV4LV3ClientDataZEB2& packet) {
    if ((packet.Errors >> CBatteryLowBit) & 1u) device.AppendWarningString(_RSBatteryLow());
    for (const auto& [address, value] : PacketValues(packet)) {
        auto* parameter = FindDoubleParameterByAddress(device, address);
        // The packet type has a field for each gas whether or not this device was built with it.
        if (!parameter) continue;
        if (std::isinf(value))
            parameter->SetError(_RSMeasureNotFound());
        else if (std::isnan(value))
            parameter->SetError(_RSSensorFailure());
        else
            parameter->SetValue(value);
    }
    if (auto* battery = FindIntegerParameterByAddress(device, CDAFO3M4Battery)) battery->SetValue(packet.Battery);
    if (auto* signal = FindIntegerParameterByAddress(device, CDAFO3M4Signal)) signal->SetValue(packet.Signal);
}

// Stores a packet under its own timestamp without touching the live values, so a backlog can be
// written while the device shows a newer reading. Parameters the device lacks add no column.
void WriteZEB2ClientDataRow(TDevice& device, const TBUV4LV3ClientDataZEB2& packet) {
    TFieldDataArray row;
    if ((packet.Errors >> CBatteryLowBit) & 1u)
        row.emplace_back(device.CommentFieldName(), Format("'%s'", _RSBatteryLow()));
    for (const auto& [address, value] : PacketValues(packet))
        if (auto* parameter = FindDoubleParameterByAddress(device, address))
            row.push_back(ClientValueFieldData(*parameter, value));
    if (auto* battery = FindIntegerParameterByAddress(device, CDAFO3M4Battery))
        row.push_back(ClientValueFieldData(*battery, float(packet.Battery)));
    if (auto* signal = FindIntegerParameterByAddress(device, CDAFO3M4Signal))
        row.push_back(ClientValueFieldData(*signal, float(packet.Signal)));
    device.Store().WriteToDatabaseDownload(packet.Timestamp, row, 1);
}

// Walks whole records only: a tail shorter than 16 bytes is ignored, and empty data returns false.
// Columns are added just for parameters the device has, but the byte offsets stay fixed, so a
// missing pressure sensor does not shift the battery or the gases.
bool ParseZEB2Records(TDevice& device, std::span<const uint8_t> data, const TVarnoDevice::TProgressProcedure& progress) {
    // A 16-byte record: time, climate, battery and the first three gases of the device.
    constexpr size_t CRecordSize = 16;
    // Three two-byte words starting at byte 10 end exactly at byte 16, the record size.
    constexpr size_t CArchivedGases = 3;
    auto* temperature = FindDoubleParameterByAddress(device, CClimateTemperature);
    auto* humidity = FindDoubleParameterByAddress(device, CClimateHumidity);
    auto* pressure = FindDoubleParameterByAddress(device, CClimatePressure);
    auto* battery = FindIntegerParameterByAddress(device, CDAFO3M4Battery);
    auto gases = ZEB2GasList(device);
    // A device may have up to eight gases, but the record has room for three. Without the cut,
    // slot 3 would read bytes 16 and 17, which belong to the next record or lie past the end of
    // the data.
    if (gases.size() > CArchivedGases) gases.resize(CArchivedGases);
    const std::string failure = _RSSensorFailure();
    bool timed = false;
    TFieldDataArray row;
    for (size_t at = 0; at + CRecordSize <= data.size(); at += CRecordSize) {
        const uint8_t* p = data.data() + at;
        // A zero time marks a record that is skipped rather than stored; the walk goes on, since
        // later records may hold a time.
        if (const uint32_t time = LE32(p); time != 0) {
            timed = true;
            row.clear();
            if (temperature) {
                // Signed tenths of a degree: 235 gives 23.5 and 0xFFCE (-50) gives -5.0. The word
                // 0xFFFF reads as -1 and means a failed sensor, so -0.1 cannot be told from a
                // failure.
                const int16_t value = int16_t(LE16(p + 4));
                row.push_back(value == -1 ? temperature->CommentFieldData(failure)
                                          : temperature->MeasureFieldData(value / 10.0));
            }
            if (humidity)
                row.push_back(p[6] == 0xFF ? humidity->CommentFieldData(failure) : humidity->MeasureFieldData(p[6]));
            // One byte counts from 700: 60 gives 760, and since 0xFF means failure the highest
            // value is 954.
            if (pressure)
                row.push_back(p[7] == 0xFF ? pressure->CommentFieldData(failure)
                                           : pressure->MeasureFieldData(p[7] + 700.0));
            if (battery) row.push_back(battery->MeasureFieldData(int16_t(LE16(p + 8))));
            for (size_t slot = 0; slot < gases.size(); ++slot) {
                // CO2 is stored in whole units and the other gases in hundredths: a raw 2090 is
                // 2090 for CO2 but 20.9 for O2.
                const double raw = LE16(p + 10 + 2 * slot);
                row.push_back(gases[slot]->MeasureFieldData(gases[slot]->Address == CZEB2CO2Address ? raw : raw / 100.0));
            }
            device.Store().WriteToDatabaseDownload(InstrumentTime1970ToUnixMs(time), row, 1);
        }
        // Reported for skipped records too, so the percentage keeps moving through an archive with
        // many zero times.
        if (progress) progress(WalkPercent(at + CRecordSize, data.size()));
    }
    return timed;
}

// --- The device -------------------------------------------------------------------------------

static TDeviceType DeviceZEB2Type() {
    return {.Identifier = StringToGUID("{0F258292-8F25-4159-B0A1-EAB71547AC95}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB", "TCommunicationTerminalKivInternal"},
            .PIDs = {0x111C},
            .MajorVersions = {3}};
}

// Both aliases share the category and the wireless sentence; only the name and the kind of case
// differ.
static std::vector<TDeviceAlias> DeviceZEB2Aliases() {
    const auto description = [](const std::string& kind) {
        return Format("%s, %s", _RSDeviceNameZEB2(), kind) + "\n" + _RSZEB2DescriptionWireless();
    };
    return {
        TDeviceAlias::Create(CCategoryZEB2, _RSNameZEB2N(), description(_RSZEB2DescriptionStationary())),
        TDeviceAlias::Create(CCategoryZEB2, _RSNameZEB2P(), description(_RSZEB2DescriptionPortable())),
    };
}
// The type and alias builders are passed as functions, so their GUID and resource texts are not
// evaluated while this constant is being initialised.
const TDriverIdentity CDeviceZEB2Identity{DeviceZEB2Type, DeviceZEB2Aliases, {}, nullptr, &CZEB2Archive};

TDeviceZEB2::TDeviceZEB2() : TRadioClientArchiveDevice(CDeviceZEB2Identity) {}

// The channel is built before the base class initialises the device. Building appends parameters,
// so an already initialised device goes straight to the base, as a second build would duplicate
// them. A failed read returns before anything is appended.
bool TDeviceZEB2::InitializeDevice() {
    if (Initialized) return TRadioClientArchiveDevice::InitializeDevice();
    if (dynamic_cast<const ICommunicationTerminalVarno*>(CommunicationTerminal.get())) {
        uint32_t configuration = 0;
        if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', 0x1800, 2, configuration)) return false;
        BuildZEB2Channel(*this, uint16_t(configuration));
    } else if (dynamic_cast<const ICommunicationTerminalKivInternal*>(CommunicationTerminal.get())) {
        const auto packet = PeekRadioPacket(*this, PollPeriod, IsZEB2Packet);
        if (!packet) return false;
        // A reference cast throws on a wrong type, so this relies on the IsZEB2Packet filter
        // passed above.
        BuildZEB2Channel(*this, dynamic_cast<const TBUV4LV3ClientDataZEB2&>(*packet).Configs);
    } else {
        return false;
    }
    return TRadioClientArchiveDevice::InitializeDevice();
}

// The terminal's interface chooses the path: registers for a direct link, queued packets for a
// radio client, and failure for any other terminal.
bool TDeviceZEB2::ReadDevice() {
    if (!TRadioClientArchiveDevice::ReadDevice()) return false;
    if (dynamic_cast<const ICommunicationTerminalVarno*>(CommunicationTerminal.get())) return ReadDirect();
    if (!dynamic_cast<const ICommunicationTerminalKivInternal*>(CommunicationTerminal.get())) return false;
    return ReadRadioPackets(
        *this, PollPeriod, IsZEB2Packet,
        [this](const TClientData& p) { ApplyZEB2ClientData(*this, dynamic_cast<const TBUV4LV3ClientDataZEB2&>(p)); },
        [this](const TClientData& p) {
            // Unlike the callback above, this one tests the type, so a foreign packet sets the
            // error text instead of throwing.
            if (auto* older = dynamic_cast<const TBUV4LV3ClientDataZEB2*>(&p))
                WriteZEB2ClientDataRow(*this, *older);
            else
                ErrorString = _RSAlienData();
        });
}

bool TDeviceZEB2::ReadDirect() {
    // The values and the archive registers are where the DAFO-3 M 4 keeps them.
    constexpr uint16_t CLiveBlock = 96;
    // The last polled address is 92 and its four bytes end at 96, so the buffer just holds the
    // block. A higher address would need a larger CLiveBlock.
    uint8_t block[CLiveBlock] = {};
    if (!PollValueBlock(*this, block,
                        {CDAFO3M4StatusAddress, 4, CStatusBits, CStatusBits,
                         std::array<int32_t, 11>{0, 4, 8, 64, 68, 72, 76, 80, 84, 88, 92}}))
        return false;
    if (auto* battery = FindIntegerParameterByAddress(*this, CDAFO3M4Battery)) battery->SetValue(int16_t(LE16(block + CDAFO3M4Battery)));
    // The direct path reads no signal value, so the parameter is set dormant here.
    if (auto* signal = FindIntegerParameterByAddress(*this, CDAFO3M4Signal)) signal->Dormant = true;
    return true;
}

// If clearing the bit fails, the fill count is left alone; if only the second write fails, the bit
// is already cleared and the method still returns false.
bool TDeviceZEB2::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!RewriteWordBit(terminal, 'R', CDAFO3M4StatusAddress, 4, CDAFO3M4OverflowBit, false)) return false;
    return WriteUnsigned(terminal, 'R', CDAFO3M4ArchiveFill, 4, 0);
}

// English texts are keyed by the resource functions themselves, so a new text declared in the
// header needs its own row here.
void RegisterDeviceZEB2Classes() {
    RegisterDriverClass<TDeviceZEB2>(
        CDeviceZEB2Identity, "TDeviceZEB2",
        {
            {&_RSNameZEB2N, "ZEB-2-N"},
            {&_RSNameZEB2P, "ZEB-2-P"},
            {&_RSZEB2DescriptionStationary, "which is a stationary device in a light plastic case."},
            {&_RSZEB2DescriptionPortable, "which is a portable device in a black plastic case."},
            {&_RSZEB2DescriptionWireless, "With the wireless data transfer feature."},
        },
        {RegisterClientDataStrings});
}

}  // namespace varno
