// The wireless thermohygrometers DAFO-3 M 4 and M 4-Д (with pressure): over USB they are read
// like the handhelds (live block, archive, period, clock, clearing); as clients of a radio modem
// their values come from the modem's packets for their radio address, and the older packets of
// a poll become downloaded rows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/LanguageManagerUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"

namespace varno {

class ICommunicationTerminalKivInternal;
class TParameter;
struct TBUV4LClientData;
struct TClientData;

RESOURCESTRING(_RSNameDAFO3M4, "ДАФО-3 М 4");
RESOURCESTRING(_RSNameDAFO3M4D, "ДАФО-3 М 4-Д");
RESOURCESTRING(_RSDAFO3M4DescriptionGeneric, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSDescriptionWireless, "С возможностью передачи данных по радиоканалу.");
RESOURCESTRING(_RSDAFO3M4DescriptionPressure, "С возможностью измерения атмосферного давления.");

// Parameter addresses (area R) beside the climate values; the signal has no memory.
inline constexpr int32_t CDAFO3M4Battery = 54;
inline constexpr int32_t CDAFO3M4Signal = -1;
// Registers the M 4-1 shares.
inline constexpr uint32_t CDAFO3M4StatusAddress = 28;
inline constexpr uint32_t CDAFO3M4ArchiveFill = 24;
inline constexpr uint32_t CDAFO3M4ConfigurationWord = 0x1800;
inline constexpr uint16_t CDAFO3M4LiveBlock = 56;
inline constexpr uint16_t CDAFO3M4OverflowBit = 8;
// Status word R:28 of the DAFO-3 M 4 (and of the M 4-1 with firmware 3).
extern const std::array<TStatusBit, 7> CDAFO3M4StatusBits;
// Poll period of a radio client: the instrument sends every two minutes at the fastest.
inline constexpr int32_t CRadioClientMinimalPollPeriod = 120000;

// A counted-archive instrument reached over USB or as a radio-modem client: its period item sets
// the write and send period, its archive items work over USB only, and as a client it is polled
// no faster than it sends.
class TRadioClientArchiveDevice : public TArchiveTailDevice {
public:
    void CreateDeviceControlPopupMenu() override;
    void DeviceControlPopupMenuPopup() override;
    int32_t MinimalPollPeriod(const std::string& terminalClass = {}) const override;
    using TArchiveTailDevice::TArchiveTailDevice;
};

// The archive parse on its own, for tests and fuzzing: true when a data record was met.
TArchiveParse ParseDAFO3M4Records;

// The counted archive of the wireless climate instruments with their own parse; the ZEB-2 keeps
// the same registers.
constexpr TCountedArchive WirelessClimateArchive(TArchiveParser parse) {
    return {.StatusAddress = CDAFO3M4StatusAddress,
            .StatusSize = 4,
            .OverflowBit = CDAFO3M4OverflowBit,
            .FillAddress = CDAFO3M4ArchiveFill,
            .SizeAddress = 50,
            .Tail = CountedArchiveTail(parse, 0x1802, 32)};
}
inline constexpr TCountedArchive CDAFO3M4Archive = WirelessClimateArchive(ParseDAFO3M4Records);

class TDeviceDAFO3M4 : public TRadioClientArchiveDevice {
public:
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool InitializeDevice() override;

    int32_t MinimalStatisticPeriod() const override { return 60000; }

    TDeviceDAFO3M4();
protected:
    // For a model derived from it, with that model's identity.
    explicit TDeviceDAFO3M4(const TDriverIdentity& identity);
    // The packet classes of the model; nullptr for another instrument's packet.
    virtual const TBUV4LClientData* AcceptClientData(const TClientData& packet) const;
    virtual bool InitializeFromConfigurationWord();
    virtual bool ReadDirect();
    // The poll of a built device over USB once the 56-byte block is read: the status word's
    // device texts, then the values; the battery is dormant unless Battery.
    bool ApplyLiveBlock(const uint8_t* block, std::span<const uint8_t> status, std::span<const TStatusBit> table,
                        bool battery);
    bool InitializeFromClientData();
    bool ReadThroughDataSource();
};

// The channel "Канал 1" with the chosen climate parameters, battery and signal, appended to
// Device.
void BuildDAFO3M4Channel(TDevice& device, bool temperature, bool humidity, bool pressure);
// The accepted packet classes of the DAFO-3 M 4 (modem firmware 1-2 and 3); nullptr otherwise.
const TBUV4LClientData* AsDAFO3M4ClientData(const TClientData& packet);
// Sets the climate parameters, battery and signal of Device from a packet (infinite: missing,
// NaN: sensor failure).
void ApplyClimateClientData(TDevice& device, const TBUV4LClientData& packet);
// The radio road every client of the modem takes. Accepts: whether a packet is of the client's
// own classes.
using TRadioPacketTest = std::function<bool(const TClientData&)>;
using TRadioPacketStep = std::function<void(const TClientData&)>;
// The terminal as the modem-client terminal; raises "Некорректный интерфейс связи!".
ICommunicationTerminalKivInternal& KivInternalTerminal(const TDevice& device);
// The newest packet, left in the modem; nullptr with the device's error text when none came or
// it is another instrument's. MissingSourceKeepsText: when the terminal names no data source the
// error text is left as it is, so that the poll fails as a connection error.
std::shared_ptr<const TClientData> PeekRadioPacket(TDevice& device, int64_t period, const TRadioPacketTest& accepts,
                                                   bool missingSourceKeepsText = false);
// Takes the packets since the last poll: the newest to Apply (an accepted one), each older one,
// of whatever class, to Write when the device writes statistic, also when the newest is another
// instrument's; the newest, when accepted, to Write as well when the poll's second already has a
// row (the poll's own row would be ignored). False, with the error text, when none came or the
// newest is another's.
bool ReadRadioPackets(TDevice& device, int64_t period, const TRadioPacketTest& accepts, const TRadioPacketStep& apply,
                      const TRadioPacketStep& write);
// One downloaded row (data source 1) at the packet's time.
void WriteClimateClientDataRow(TDevice& device, const TBUV4LClientData& packet);
// The column and SQL literal of one packet value: the comment column with the missing or
// failure text, or the measure column with the value in invariant format.
std::pair<std::string, std::string> ClientValueFieldData(const TParameter& parameter, float value);
// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3M4Classes();

}  // namespace varno
