/*
 * Polls a radio modem, decodes the packets it has collected from other instruments and holds them
 * by address until their clients take them. ReadDevice checks version, status and clock, reads the
 * records, passes them to Keep and acknowledges them only once Keep succeeds. Keep commits to the
 * packet store before it changes the buffer in memory. ExtractClientData hands packets out but
 * leaves their rows on disk, and ClientDataStored deletes those rows. The buffer, the drop counts,
 * the handed-out ids and the store are shared by these methods under FBufferLock.
 */
#include "drivers/wireless/DeviceBUV4LUnit.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/wireless/DataSourceClientsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ClientDataUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

namespace {

constexpr int32_t CCategoryBUV4 = 11;
constexpr int64_t CClockTolerance = 30;  // seconds
// Marks a value whose sensor reported a failure. A value the instrument does not have is left as
// the packet was constructed, so the two cases stay apart.
constexpr float CNaN = std::numeric_limits<float>::quiet_NaN();

const std::array<TStatusBit, 2> CErrorBits = {{
    {1, TStatusBitKind::Error, &_RSConfigError},
    {7, TStatusBitKind::Error, &_RSLSEFailure},
}};
// After the clock warning, which bits 0 and 8 share.
const std::array<TStatusBit, 5> CWarningBits = {{
    {3, TStatusBitKind::Warning, &_RSWiFiFailure},
    {4, TStatusBitKind::Warning, &_RSRadioFailure},
    {5, TStatusBitKind::Warning, &_RSDevicesOnAirExceeded},
    {6, TStatusBitKind::Warning, &_RSBufferOverflow},
    {9, TStatusBitKind::Warning, &_RSGSMFailure},
}};
constexpr uint16_t CClockBitNotSet = 0;
constexpr uint16_t CClockBitSetRequest = 8;

// The climate values of a DAFO-3 M 4 or M 4-1 record: failure bits 0-2, humidity absent with
// bit 6, pressure present with bit 7.
void DecodeClimate(TBUV4LClientData& packet, uint32_t errors, const uint8_t* p, size_t temperature,
                   size_t humidity, size_t pressure) {
    // Temperature is a signed count of tenths: raw 235 gives 23.5, and 0xFFF6 is read as -10 and
    // gives -1.0. Without the int16_t cast, frost would show as thousands of degrees.
    packet.Temperature = errors & 0x01 ? CNaN : float(int16_t(LE16(p + temperature)) / 10.0);
    if (!(errors & 0x40)) packet.Humidity = errors & 0x02 ? CNaN : float(int16_t(LE16(p + humidity)));
    if (errors & 0x80) packet.Pressure = errors & 0x04 ? CNaN : float(LE16(p + pressure));
}

}  // namespace

// Gives the record size, buffer start and clock epoch for a firmware major version. For an unknown
// version it returns false and leaves layout as it was, so the caller must check the result before
// using it.
bool BUV4LLayout(int32_t major, TBUV4LLayout& layout) {
    switch (major) {
        case 1:
        case 2: layout = {16, 0x810, true}; return true;
        case 3: layout = {32, 0x1010, false}; return true;
        default: return false;
    }
}

TBUV4LHeader DecodeBUV4LHeader(std::span<const uint8_t, CBUV4LHeaderSize> bytes) {
    return {LE32(bytes.data()), LE32(bytes.data() + 4), LE32(bytes.data() + 8), LE32(bytes.data() + 12)};
}

// The counts come from the modem and are capped here: the on-air count by what the table can hold,
// the buffer count by the share taken in one poll. Buffered records above that share are not
// acknowledged and wait for a later poll.
uint32_t BUV4LRecordsToRead(const TBUV4LHeader& header, const TBUV4LLayout& layout, bool currentBufferMode) {
    return currentBufferMode ? std::min(header.OnAirCount, layout.OnAirCapacity())
                             : std::min(header.BufferCount, CBUV4LBufferRecordsPerPoll);
}

std::shared_ptr<TClientData> DecodeClientDataV1V2(std::span<const uint8_t> record) {
    if (record.size() < 16) return nullptr;
    const uint8_t* p = record.data();
    const uint8_t errors = p[13];
    std::shared_ptr<TBUV4LV1V2ClientData> packet;
    // Bits 4 and 5 of the error byte hold the instrument type. For 0x50 the shift gives 5 and the
    // mask 1, so an M4 packet is made, and bit 6, also set there, says that humidity is absent.
    if (((errors >> 4) & 0x03) == 1)
        packet = std::make_shared<TBUV4LV1V2ClientDataDAFO3M4>();
    else
        packet = std::make_shared<TBUV4LV1V2ClientDataDAFO3M41>();
    packet->Timestamp = InstrumentTime2000ToUnixMs(LE32(p));
    packet->Address = p[14];
    packet->Battery = p[12];
    // Two bits give four signal steps: 0 is -120, 1 is -100, 2 is -80 and 3 is -60.
    packet->Signal = int32_t(p[15] & 0x03) * 20 - 120;
    DecodeClimate(*packet, errors, p, 6, 8, 10);
    packet->Errors = errors;
    packet->KillTimer = LE16(p + 4);
    return packet;
}

// The last byte of the 32 names the instrument type and the one before it the address. A type not
// listed still yields a packet with time, address, battery and signal, but without measured
// values, since the meaning of its value bytes is not known.
std::shared_ptr<TClientData> DecodeClientDataV3(std::span<const uint8_t> record) {
    if (record.size() < 32) return nullptr;
    const uint8_t* p = record.data();
    std::shared_ptr<TBUV4LV3ClientData> packet;
    TBUV4LV3ClientDataZEB2* zeb2 = nullptr;
    switch (p[31]) {
        case 0: packet = std::make_shared<TBUV4LV3ClientDataDAFO3M41>(); break;
        case 1: packet = std::make_shared<TBUV4LV3ClientDataDAFO3M4>(); break;
        case 2: {
            auto z = std::make_shared<TBUV4LV3ClientDataZEB2>();
            // The gas fields exist only in the derived type, so a plain pointer to it is kept.
            // Ownership passes to packet, and moving the shared pointer does not move the object,
            // so zeb2 stays valid until the return.
            zeb2 = z.get();
            packet = std::move(z);
            break;
        }
        default: packet = std::make_shared<TBUV4LV3ClientData>(); break;
    }
    packet->Timestamp = InstrumentTime1970ToUnixMs(LE32(p));
    packet->Address = p[30];
    packet->Battery = p[10];
    packet->Signal = int16_t(LE16(p + 4));
    packet->Configs = LE16(p + 6);
    packet->Errors = LE16(p + 8);
    const uint16_t configs = packet->Configs;
    const uint16_t errors = packet->Errors;
    if (zeb2) {
        // The failure bits here differ from those in DecodeClimate: bit 1 is temperature, bit 2
        // humidity and bit 9 pressure, and the presence of pressure is a configuration bit.
        zeb2->Temperature = errors & 0x02 ? CNaN : float(int16_t(LE16(p + 12)) / 10.0);
        zeb2->Humidity = errors & 0x04 ? CNaN : float(int16_t(LE16(p + 14)));
        if (configs & 0x0800) zeb2->Pressure = errors & 0x0200 ? CNaN : float(LE16(p + 16));
        // Gases in the order of their configuration bits fill the six slots from offset 18.
        float* const gases[] = {&zeb2->CH4, &zeb2->O2, &zeb2->CO2, &zeb2->CO,
                                &zeb2->NH3, &zeb2->H2S, &zeb2->NO2, &zeb2->SO2};
        constexpr int CCO2 = 2;
        int slot = 0;
        // Only configured gases take up a slot. With bits 0 and 2 set, CH4 is slot 0 at offset 18
        // with failure bit 4, and CO2 is slot 1 at offset 20 with failure bit 5. The limit of six
        // slots ends the values at offset 29, just before the address byte; a seventh configured
        // gas is left unset.
        for (int gas = 0; gas < 8 && slot <= 5; ++gas) {
            if (!(configs & (1u << gas))) continue;
            // CO2 is taken as a whole number, while the other gases are sent in hundredths: raw
            // 2090 for O2 becomes 20.9.
            const float raw = float(LE16(p + 18 + 2 * slot));
            *gases[gas] = errors & (1u << (4 + slot)) ? CNaN : (gas == CCO2 ? raw : float(raw / 100.0));
            ++slot;
        }
    } else if (p[31] <= 1) {
        // Types 0 and 1 share the failure and presence bits of the older records; only the value
        // offsets differ.
        DecodeClimate(*packet, errors, p, 12, 14, 16);
    }
    return packet;
}

// --- The device -------------------------------------------------------------------------------

static TDeviceType DeviceBUV4LType() {
    return {.Identifier = StringToGUID("{6B1A2246-AB78-42D2-A40A-FF48BA3AF187}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB",
                                       "TCommunicationTerminalVarnoUDP", "TCommunicationTerminalVarnoWiFi"},
            .PIDs = {0x101C, 0x111E},
            .MajorVersions = {3}};
}

static std::vector<TDeviceAlias> DeviceBUV4LAliases() {
    const std::string head = Format("%s, %s", _RSDeviceNameBUV4(), _RSBUV4LDescriptionGeneric());
    return {
        TDeviceAlias::Create(CCategoryBUV4, _RSNameBUV4LW(), head + "\n" + _RSDescriptionWiFi()),
        TDeviceAlias::Create(CCategoryBUV4, _RSNameBUV4LG(), head + "\n" + _RSDescriptionGSM()),
    };
}
const TDriverIdentity CDeviceBUV4LIdentity{DeviceBUV4LType, DeviceBUV4LAliases};

TDeviceBUV4L::TDeviceBUV4L() : TDriverDevice(CDeviceBUV4LIdentity) {
    Initialized = true;
}

void TDeviceBUV4L::CreateDeviceControlPopupMenu() {
    TDevice::CreateDeviceControlPopupMenu();
    FDevicesOnAirMenuItem = AddMenuItem(*DeviceControlPopupMenu, _RSDevicesOnAir(), 4, [this] {
        // The menu action runs outside any poll, so an exception is caught here and given to the
        // application's handler; with no handler set it is dropped.
        try {
            ShowDataSourceClients(*this);
        } catch (const std::exception& e) {
            if (ApplicationException()) ApplicationException()(e);
        }
    });
}

void TDeviceBUV4L::SaveDevice(TCustomIniFile& ini) const {
    TVarnoDevice::SaveDevice(ini);
    ini.WriteBool("BUVL4", "CurrentBufferMode", CurrentBufferMode);
}

void TDeviceBUV4L::LoadDevice(const TCustomIniFile& ini) {
    TVarnoDevice::LoadDevice(ini);
    // The present value serves as the default, so settings saved without this key leave the mode
    // unchanged.
    CurrentBufferMode = ini.ReadBool("BUVL4", "CurrentBufferMode", CurrentBufferMode);
}

void TDeviceBUV4L::Assign(const TDevice& source) {
    TVarnoDevice::Assign(source);
    // The source may be a device of another type, which has no such mode; then only the common
    // part is copied.
    if (auto* modem = dynamic_cast<const TDeviceBUV4L*>(&source)) CurrentBufferMode = modem->CurrentBufferMode;
}

std::shared_ptr<TClientData> TDeviceBUV4L::DecodeClientData(std::span<const uint8_t> record) const {
    // Any version but 3 goes to the older decoder, so callers first make sure through BUV4LLayout
    // that the version is a known one.
    return MajorVersion == 3 ? DecodeClientDataV3(record) : DecodeClientDataV1V2(record);
}

bool TDeviceBUV4L::SynchronizeDateTime() {
    // The version decides which epoch the clock counts from, so it must be known before a time is
    // written; -1 means it has not been read yet.
    if (MajorVersion == -1 && !ReadFirmwareVersion()) return false;
    int64_t seconds = LocalTimeNow1970();
    // Firmware 1 and 2 count local seconds from 2000, so the distance between the epochs is taken
    // off the count from 1970. ReadDevice adds the same amount when it compares the clocks.
    if (MajorVersion == 1 || MajorVersion == 2) seconds -= CInstrumentEpoch2000;
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'R', CBUV4LClock, 4, uint32_t(seconds));
}

// The order of steps matters: version before layout, errors before anything is fetched, clock
// before records, and Keep before the acknowledgement. A failure at any step returns false with
// the modem's packets unacknowledged, so the next poll can read them again.
bool TDeviceBUV4L::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    if (!EnsureFirmwareVersion()) {
        ErrorString = _RSCannotDetermineVersion();
        return false;
    }
    // A firmware without a known record layout is never decoded.
    TBUV4LLayout layout;
    if (!BUV4LLayout(MajorVersion, layout)) {
        ErrorString = _RSUnknownVersion();
        return false;
    }
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t status[4] = {};
    if (!terminal.Read('R', CBUV4LStatus, status, sizeof status)) return false;
    for (const auto& text : EvaluateStatusBits(status, CErrorBits).Errors) AppendErrorString(text);
    Error = !ErrorString.empty();
    // Any error bit ends the poll here, before the header and the records; warnings below do not
    // stop it.
    if (Error) return false;
    const bool clockRequest = GetBit(status, CClockBitSetRequest);
    // Both clock bits lead to a single warning. Only the set request forces a write by itself; the
    // other bit leaves it to the comparison of the clocks.
    if (GetBit(status, CClockBitNotSet) || clockRequest) AppendWarningString(_RSDateTimeInvalid());
    for (const auto& text : EvaluateStatusBits(status, CWarningBits).Warnings) AppendWarningString(text);

    std::array<uint8_t, CBUV4LHeaderSize> bytes{};
    if (!terminal.Read('R', CBUV4LStatus, bytes.data(), CBUV4LHeaderSize)) return false;
    const TBUV4LHeader header = DecodeBUV4LHeader(bytes);
    const int64_t modemClock = int64_t(header.Clock) + (layout.Epoch2000 ? CInstrumentEpoch2000 : 0);
    // The limit itself is still accepted: a clock 30 seconds off is left alone, one 31 seconds off
    // is set. The difference is taken in 64-bit signed numbers, so a modem clock ahead of the
    // computer's does not wrap.
    if (std::llabs(modemClock - int64_t(LocalTimeNow1970())) > CClockTolerance || clockRequest)
        if (!SynchronizeDateTime()) return false;

    const uint32_t count = BUV4LRecordsToRead(header, layout, CurrentBufferMode);
    // With nothing to take, nothing is acknowledged and the packets held in memory stay as they
    // are.
    if (count == 0) return true;
    std::vector<uint8_t> records(size_t(count) * layout.RecordSize);
    for (uint32_t i = 0; i < count; ++i) {
        // Records lie back to back. For firmware 3 in buffer mode the first is read at 0x1010 and
        // the second at 0x1030.
        const uint32_t address =
            CurrentBufferMode ? CBUV4LOnAirTable + i * layout.RecordSize : layout.BufferBase + i * layout.RecordSize;
        // All records are fetched before the first is decoded, so a broken exchange leaves neither
        // the buffer nor the store half changed.
        if (!terminal.Read('R', address, records.data() + size_t(i) * layout.RecordSize, layout.RecordSize))
            return false;
    }
    const int64_t now = NowUnixMs();
    std::vector<TBuffered> taken;
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = std::span<const uint8_t>(records).subspan(size_t(i) * layout.RecordSize, layout.RecordSize);
        auto packet = DecodeClientData(record);
        if (!packet) continue;
        // In this mode a packet stands for the present state, so every record of the poll gets the
        // same computer time in place of its own.
        if (CurrentBufferMode) packet->Timestamp = now;
        // The raw bytes are kept with the version they were read under, since the modem's firmware
        // may be another one by the time the store is read back. This must be built before packet
        // is moved away on the next line.
        TBUV4LStoredPacket stored{0, packet->Address, MajorVersion, packet->Timestamp, {record.begin(), record.end()}};
        taken.push_back({std::move(packet), std::move(stored)});
    }
    // Nothing is acknowledged that is not kept: the modem holds it until the next poll.
    if (!Keep(std::move(taken), CurrentBufferMode)) return false;
    // In buffer mode the modem is told how many records were taken; in current mode a fixed code
    // is sent instead.
    return WriteUnsigned(terminal, 'R', CBUV4LAcknowledge, 2, CurrentBufferMode ? CBUV4LAcknowledgeCurrent : count);
}

std::string TDeviceBUV4L::PacketStoreFile() const {
    // The name is built from the device's GUID, so each modem has a store of its own and renaming
    // a device does not lose it.
    return JoinPath(DevicesDatabaseDirectory(), GUID.ToString() + ".packets.sqlite3");
}

void TDeviceBUV4L::JournalStore(const std::string& text) {
    if (GJournal) AddDeviceEntry(*GJournal, this, text, TJournalEntry::TSeverity::Error, nullptr);
}

// Opens the store at first need and puts its packets back into FBuffer. The caller must hold
// FBufferLock.
void TDeviceBUV4L::EnsureStoreLoaded() {
    if (FStoreLoaded) return;
    // Set before the attempt, so a store that cannot be opened is reported once and not tried
    // again on every call. OnStartPoll clears the flag only while there is a store, so after a
    // failure the packets stay in memory only.
    FStoreLoaded = true;
    TBUV4LPacketStoreOpening opening = OpenBUV4LPacketStore(PacketStoreFile());
    using TResult = TBUV4LPacketStoreOpening::TResult;
    if (opening.Result == TResult::Damaged)
        JournalStore(Format(_RSBUV4LPacketStoreDamaged(), Name, TechNumber, opening.Reason, opening.Aside));
    else if (opening.Result == TResult::Unavailable)
        JournalStore(Format(_RSBUV4LPacketStoreUnavailable(), Name, TechNumber, opening.Reason));
    FStore = std::move(opening.Store);
    if (!FStore) return;
    std::vector<TBUV4LStoredPacket> packets;
    try {
        packets = FStore->Packets();
        FDrops = FStore->Drops();
    } catch (const std::exception& e) {
        JournalStore(Format(_RSBUV4LPacketStoreUnavailable(), Name, TechNumber, e.what()));
        FStore.reset();
        return;
    }
    std::vector<int64_t> undecodable;
    for (auto& stored : packets) {
        // Handed out before the store was read again and not yet reported stored.
        const auto handed = FHanded.find(stored.Address);
        // Such a packet is already with its client, and loading it again would hand it out twice.
        // Its row stays until ClientDataStored removes it.
        if (handed != FHanded.end() &&
            std::find(handed->second.begin(), handed->second.end(), stored.Id) != handed->second.end())
            continue;
        TBUV4LLayout layout;
        std::shared_ptr<TClientData> packet;
        // Both checks come before decoding: the version must have a layout and the length must fit
        // it exactly. A version 3 row of 16 bytes is refused and joins the rows to be deleted.
        if (BUV4LLayout(stored.Major, layout) && stored.Record.size() == layout.RecordSize)
            packet = stored.Major == 3 ? DecodeClientDataV3(stored.Record) : DecodeClientDataV1V2(stored.Record);
        if (!packet) {
            undecodable.push_back(stored.Id);
            continue;
        }
        // The stored time wins over the decoded one, because in current mode the packet was
        // stamped with the time of the poll, which its record does not contain.
        packet->Timestamp = stored.Timestamp;
        packet->Address = stored.Address;
        FBuffer[stored.Address].push_back({std::move(packet), std::move(stored)});
    }
    if (!undecodable.empty()) {
        std::vector<TBUV4LStoredPacket> none;
        try {
            FStore->Write(none, undecodable, {});
        } catch (const std::exception&) {
            // Passed over again at the next reading.
        }
    }
}

// A deleted file stays usable through the open connection, so writes would seem to succeed and yet
// be lost at exit. When the path no longer names the opened file, the packets and drop counts in
// memory are written to a new store. The caller must hold FBufferLock.
void TDeviceBUV4L::EnsureStoreStillThere() {
    if (!FStore || FStore->StillThere()) return;
    JournalStore(Format(_RSBUV4LPacketStoreMissing(), Name, TechNumber));
    std::vector<TBuffered*> held;
    std::vector<TBUV4LStoredPacket> added;
    for (auto& [address, packets] : FBuffer)
        for (auto& item : packets) {
            // held and added run in parallel, so that after the write the new row ids can be
            // carried back to the buffered packets by position.
            held.push_back(&item);
            added.push_back(item.Stored);
        }
    try {
        auto store = std::make_unique<TBUV4LPacketStore>(PacketStoreFile());
        store->Write(added, {}, FDrops);
        // The new store replaces the old one only after its first write has succeeded, and the ids
        // follow after that.
        FStore = std::move(store);
        for (size_t i = 0; i < held.size(); ++i) held[i]->Stored.Id = added[i].Id;
        // What was handed out went with the old file.
        FHanded.clear();
    } catch (const std::exception& e) {
        JournalStore(Format(_RSBUV4LPacketStoreUnavailable(), Name, TechNumber, e.what()));
        FStore.reset();
        // Without a store the old ids point to no row; zero marks the packets as held in memory
        // only.
        for (auto* item : held) item->Stored.Id = 0;
    }
}

// Takes the packets of one poll for good or not at all. Changes are prepared on copies, written to
// the store, and only then moved into FBuffer and FDrops, so a failed write returns false with
// memory unchanged. With replace set, a new packet takes the place of those held for its address.
bool TDeviceBUV4L::Keep(std::vector<TBuffered> taken, bool replace) {
    std::lock_guard guard(FBufferLock);
    EnsureStoreLoaded();
    EnsureStoreStillThere();
    // The addresses the poll touches, worked on apart until the store has them.
    std::map<int32_t, std::vector<TBuffered>> work;
    std::map<int32_t, int64_t> drops;
    std::vector<std::pair<int32_t, int64_t>> ended;
    std::vector<int64_t> removed;
    // Tells this poll's packets from those already held, which have a positive row id, or zero
    // when they live in memory only.
    constexpr int64_t CNew = -1;
    for (auto& item : taken) {
        const int32_t address = item.Packet->Address;
        // Only the first packet of an address copies the held list; later ones of the same poll
        // append to that copy.
        auto [slot, opened] = work.try_emplace(address);
        auto& packets = slot->second;
        if (opened)
            if (const auto held = FBuffer.find(address); held != FBuffer.end()) packets = held->second;
        if (replace) {
            // The rows of held packets are deleted in the same transaction that adds the new one.
            // When an address occurs twice in a poll, the earlier packet still has the id CNew,
            // which is not positive, so it is dropped without a row to delete.
            for (const auto& old : packets)
                if (old.Stored.Id > 0) removed.push_back(old.Stored.Id);
            packets.clear();
        }
        auto [count, first] = drops.try_emplace(address, 0);
        if (first)
            if (const auto outage = FDrops.find(address); outage != FDrops.end()) count->second = outage->second;
        // At the bound the new packet is given up and the held ones stay. It is only counted, and
        // as Keep still succeeds, the modem is told to forget it along with the rest.
        if (packets.size() >= CBUV4LPacketsPerAddress) {
            ++count->second;
            continue;
        }
        // A packet that fits after a run of drops ends the outage. If 7 were dropped for address
        // 12 before its client made room, the pair 12 and 7 goes to the journal list, and the zero
        // count makes Write delete the row.
        if (count->second > 0) {
            ended.emplace_back(address, count->second);
            count->second = 0;
        }
        item.Stored.Id = CNew;
        packets.push_back(std::move(item));
    }
    for (auto it = drops.begin(); it != drops.end();) {
        const auto outage = FDrops.find(it->first);
        // Counts that did not change are taken out, so that Write touches only the rows that
        // differ from FDrops.
        if (it->second == (outage == FDrops.end() ? 0 : outage->second)) it = drops.erase(it);
        else ++it;
    }
    std::vector<TBuffered*> fresh;
    std::vector<TBUV4LStoredPacket> added;
    for (auto& [address, packets] : work)
        for (auto& item : packets)
            if (item.Stored.Id == CNew) {
                item.Stored.Id = 0;
                // The pointers lead into the lists in work, which must not grow from here until
                // the ids are set.
                fresh.push_back(&item);
                added.push_back(item.Stored);
            }
    if (FStore) {
        try {
            // On success each added packet has its row id; without a store the ids stay zero and
            // the packets are kept in memory only.
            FStore->Write(added, removed, drops);
        } catch (const std::exception& e) {
            ErrorString = Format(_RSBUV4LPacketStoreWriteError(), e.what());
            return false;
        }
        for (size_t i = 0; i < fresh.size(); ++i) fresh[i]->Stored.Id = added[i].Id;
    }
    for (auto& [address, packets] : work) {
        if (packets.empty()) FBuffer.erase(address);
        else FBuffer[address] = std::move(packets);
    }
    for (const auto& [address, count] : drops) {
        if (count > 0) FDrops[address] = count;
        else FDrops.erase(address);
    }
    // One row per outage, when the address has room again: the count is kept in the store
    // meanwhile, across a stop or a crash.
    if (GJournal)
        for (const auto& [address, count] : ended)
            AddDeviceEntry(*GJournal, this, Format(_RSBUV4LPacketsDropped(), Name, TechNumber, address, count),
                           TJournalEntry::TSeverity::Warning, nullptr);
    return true;
}

// Forgets what was loaded, so that the next use reads the store afresh. Nothing is lost by this,
// as each buffered packet has its row. FHanded is kept on purpose: EnsureStoreLoaded needs it to
// pass over packets that clients already have.
void TDeviceBUV4L::OnStartPoll() {
    TVarnoDevice::OnStartPoll();
    std::lock_guard guard(FBufferLock);
    // Packets kept in memory only have nowhere else to come from.
    if (!FStore) return;
    FStore.reset();
    FBuffer.clear();
    FDrops.clear();
    FStoreLoaded = false;
}

// Called once the client has saved what ExtractClientData gave it; only now do the rows go. The
// ids are forgotten even when the delete fails.
void TDeviceBUV4L::ClientDataStored(int32_t address) {
    std::lock_guard guard(FBufferLock);
    const auto handed = FHanded.find(address);
    if (handed == FHanded.end()) return;
    const std::vector<int64_t> ids = std::move(handed->second);
    FHanded.erase(handed);
    if (!FStore || ids.empty()) return;
    try {
        std::vector<TBUV4LStoredPacket> none;
        FStore->Write(none, ids, {});
    } catch (const std::exception&) {
        // They come back after a restart, where the client's database ignores a row it has.
    }
}

// Sums the packets waiting in memory over all addresses; those handed out are no longer among
// them.
size_t TDeviceBUV4L::BufferedPackets() const {
    std::lock_guard guard(FBufferLock);
    size_t total = 0;
    for (const auto& [address, packets] : FBuffer) total += packets.size();
    return total;
}

int32_t TDeviceBUV4L::ClientDataCount(int32_t address) {
    std::lock_guard guard(FBufferLock);
    // find is used instead of the index operator, so that asking about an unknown address does not
    // leave an empty entry behind.
    const auto it = FBuffer.find(address);
    return it == FBuffer.end() ? 0 : int32_t(it->second.size());
}

// Moves all packets of an address out of the buffer and notes their row ids in FHanded. The rows
// stay on disk until ClientDataStored, so a crash before the client has saved them loses nothing.
std::vector<std::shared_ptr<const TClientData>> TDeviceBUV4L::ExtractClientData(int32_t address) {
    std::vector<std::shared_ptr<const TClientData>> packets;
    {
        std::lock_guard guard(FBufferLock);
        EnsureStoreLoaded();
        const auto it = FBuffer.find(address);
        if (it == FBuffer.end()) return packets;
        // Replaces what an earlier extraction handed out and was never reported stored: that
        // stays in the store, to come back after a restart.
        std::vector<int64_t>& handed = FHanded[address];
        handed.clear();
        for (auto& item : it->second) {
            // A packet kept in memory only has no row, so there is nothing to delete for it later.
            if (item.Stored.Id > 0) handed.push_back(item.Stored.Id);
            packets.push_back(std::move(item.Packet));
        }
        FBuffer.erase(it);
    }
    // Sorted after the lock is released, on a list no other thread can see. Packets with equal
    // times keep the order in which they were taken.
    std::stable_sort(packets.begin(), packets.end(),
                     [](const auto& a, const auto& b) { return CompareClientDataTimestamp(*a, *b) < 0; });
    return packets;
}

// Shares the newest packet without taking it: the buffer keeps it and no id is noted as handed
// out. When nothing is held, clientData is null and the result false.
bool TDeviceBUV4L::PeekClientData(int32_t address, std::shared_ptr<const TClientData>& clientData) {
    std::lock_guard guard(FBufferLock);
    EnsureStoreLoaded();
    clientData = nullptr;
    const auto it = FBuffer.find(address);
    if (it == FBuffer.end()) return false;
    // The newest by time; of equal times the one that came last, as a stable sort leaves it.
    for (const auto& item : it->second)
        if (!clientData || CompareClientDataTimestamp(*item.Packet, *clientData) >= 0) clientData = item.Packet;
    return clientData != nullptr;
}

// Reads the modem's on-air table for display. It goes past the buffer and the store and sends no
// acknowledgement, so the packets of a poll are not affected. On failure the list stays empty.
bool TDeviceBUV4L::ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>& clientDatas) {
    clientDatas.clear();
    // The firmware numbers are the poll's too: the dialog's read waits for a running poll.
    TDeviceLock lock(*this);
    if (!EnsureFirmwareVersion()) return false;
    TBUV4LLayout layout;
    if (!BUV4LLayout(MajorVersion, layout)) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t count = 0;
    if (!ReadUnsigned(terminal, 'R', 8, 4, count)) return false;
    // The count is the modem's own figure; capping it keeps the read within the table.
    count = std::min(count, layout.OnAirCapacity());
    if (count == 0) return true;
    std::vector<uint8_t> records(size_t(count) * layout.RecordSize);
    if (!terminal.Read('R', CBUV4LOnAirTable, records.data(), uint16_t(records.size()))) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (auto packet = DecodeClientData(
                std::span<const uint8_t>(records).subspan(size_t(i) * layout.RecordSize, layout.RecordSize)))
            clientDatas.push_back(std::move(packet));
    return true;
}

// The two functions at the end register the texts of the packets and of the devices-on-air list,
// which this driver shows as well.
void RegisterDeviceBUV4LClasses() {
    RegisterDriverClass<TDeviceBUV4L>(
        CDeviceBUV4LIdentity, "TDeviceBUV4L",
        {
            {&_RSNameBUV4LW, "BUV-4-L-W"},
            {&_RSNameBUV4LG, "BUV-4-L-G"},
            {&_RSBUV4LDescriptionGeneric,
             "which is a stationary device in a light plastic case with an OLED indicator."},
            {&_RSDescriptionWiFi, "With Wi-Fi module."},
            {&_RSDescriptionGSM, "With GSM module."},
            {&_RSDevicesOnAir, "Devices on air"},
            {&_RSWiFiFailure, "Wi-Fi module error!"},
            {&_RSDevicesOnAirExceeded, "The number of devices on air has been exceeded!"},
            {&_RSBufferOverflow, "Buffer overflow!"},
            {&_RSGSMFailure, "GSM-module error!"},
            {&_RSBUV4LPacketsDropped, "The buffer of radio modem \"%s\" {%s} for address %d was full, packets not kept: %d"},
            {&_RSBUV4LPacketStoreDamaged,
             "The packet store of radio modem \"%s\" {%s} is damaged (%s), a new one is begun; the old file: \"%s\""},
            {&_RSBUV4LPacketStoreMissing,
             "The packet store of radio modem \"%s\" {%s} has gone, a new one is begun with the packets in memory"},
            {&_RSBUV4LPacketStoreUnavailable,
             "The packet store of radio modem \"%s\" {%s} cannot be used (%s), packets are kept in memory only"},
            {&_RSBUV4LPacketStoreWriteError, "Packet store write error: \"%s\"!"},
        },
        {RegisterClientDataStrings, RegisterDataSourceClientsStrings});
}

}  // namespace varno
