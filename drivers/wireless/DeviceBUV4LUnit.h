// The radio modems BUV-4-L-W and BUV-4-L-G: no channels of their own, a data source for their
// wireless clients. A poll reads the modem's packet buffer (or, in current-buffer mode, its
// table of the clients on the air), turns each record into a shared packet and keeps it until
// the client device at that radio address has stored it: in memory, and in the modem's packet
// store on disk before the modem is told to forget it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "drivers/wireless/BUV4LPacketStoreUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

struct TClientData;

RESOURCESTRING(_RSNameBUV4LW, "БУВ-4-L-W");
RESOURCESTRING(_RSNameBUV4LG, "БУВ-4-L-G");
RESOURCESTRING(_RSBUV4LDescriptionGeneric,
               "представляющий собой стационарный прибор в светлом пластиковом корпусе с OLED-индикатором.");
RESOURCESTRING(_RSDescriptionWiFi, "Со встроенным WiFi-передатчиком.");
RESOURCESTRING(_RSDescriptionGSM, "Со встроенным GSM-модемом.");
RESOURCESTRING(_RSDevicesOnAir, "Приборы на связи");
RESOURCESTRING(_RSWiFiFailure, "WiFi-модуль неисправен!");
RESOURCESTRING(_RSDevicesOnAirExceeded, "Превышено количество приборов в эфире!");
RESOURCESTRING(_RSBufferOverflow, "Память переполнена!");
RESOURCESTRING(_RSGSMFailure, "GSM-модуль неисправен!");
RESOURCESTRING(_RSBUV4LPacketsDropped,
               "Буфер радиомодема \"%s\" {%s} для адреса %d был заполнен, пакетов не принято: %d");
RESOURCESTRING(_RSBUV4LPacketStoreDamaged,
               "Хранилище пакетов радиомодема \"%s\" {%s} повреждено (%s), начато новое; прежний файл: \"%s\"");
RESOURCESTRING(_RSBUV4LPacketStoreMissing,
               "Хранилище пакетов радиомодема \"%s\" {%s} пропало, начато новое с пакетами в памяти");
RESOURCESTRING(_RSBUV4LPacketStoreUnavailable,
               "Хранилище пакетов радиомодема \"%s\" {%s} недоступно (%s), пакеты хранятся только в памяти");
RESOURCESTRING(_RSBUV4LPacketStoreWriteError, "Ошибка записи в хранилище пакетов: \"%s\"!");

// Modem memory, area R.
inline constexpr uint32_t CBUV4LStatus = 0;
inline constexpr uint32_t CBUV4LClock = 4;
inline constexpr uint32_t CBUV4LAcknowledge = 14;
inline constexpr uint32_t CBUV4LOnAirTable = 16;
inline constexpr uint16_t CBUV4LHeaderSize = 16;
inline constexpr uint16_t CBUV4LAcknowledgeCurrent = 0xFFFF;
// Packets kept per radio address until a client takes them.
inline constexpr size_t CBUV4LPacketsPerAddress = 1024;
// Buffer records read in one poll, whatever the header claims.
inline constexpr uint32_t CBUV4LBufferRecordsPerPoll = 1024;

// Record size, packet-buffer base and clock epoch of a firmware major version.
struct TBUV4LLayout {
    uint16_t RecordSize = 0;
    uint32_t BufferBase = 0;
    bool Epoch2000 = false;
    // On-air records that fit between the table's start and the buffer.
    uint32_t OnAirCapacity() const { return (BufferBase - CBUV4LOnAirTable) / RecordSize; }
};
// False for a major version without a known record layout (only 1, 2 and 3 have one).
bool BUV4LLayout(int32_t major, TBUV4LLayout& layout);

struct TBUV4LHeader {
    uint32_t Status = 0;
    uint32_t Clock = 0;        // local seconds from the layout's epoch
    uint32_t OnAirCount = 0;   // R:8
    uint32_t BufferCount = 0;  // R:12 (bytes 12 to 15)
};
TBUV4LHeader DecodeBUV4LHeader(std::span<const uint8_t, CBUV4LHeaderSize> bytes);
// The records one poll reads: the header's count, bounded by the room the store has.
uint32_t BUV4LRecordsToRead(const TBUV4LHeader& header, const TBUV4LLayout& layout, bool currentBufferMode);

// One record to a packet of the class its kind names; nullptr when the record is shorter than
// 16 (V1V2) or 32 (V3) bytes.
std::shared_ptr<TClientData> DecodeClientDataV1V2(std::span<const uint8_t> record);
std::shared_ptr<TClientData> DecodeClientDataV3(std::span<const uint8_t> record);

class TDeviceBUV4L : public TDriverDevice, public IDataSource {
public:
    void CreateDeviceControlPopupMenu() override;
    bool ReadDevice() override;
    void SaveDevice(TCustomIniFile& ini) const override;
    void LoadDevice(const TCustomIniFile& ini) override;
    void Assign(const TDevice& source) override;
    bool Pollable() const override { return false; }
    bool Statisticable() const override { return false; }
    bool SynchronizeDateTime() override;

    // --- IDataSource ---
    int32_t ClientDataCount(int32_t address) override;
    std::vector<std::shared_ptr<const TClientData>> ExtractClientData(int32_t address) override;
    bool PeekClientData(int32_t address, std::shared_ptr<const TClientData>& clientData) override;
    bool ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>& clientDatas) override;
    void ClientDataStored(int32_t address) override;

    // Forgets what it holds in memory: the store is read again by the next poll, since another
    // program may have polled meanwhile.
    void OnStartPoll() override;
    // The file beside the modem's database that keeps the packets its clients have not stored.
    std::string PacketStoreFile() const;

    // Read the on-air table, stamped with the reading time, one packet per client, instead of
    // draining the packet buffer.
    bool CurrentBufferMode = false;
    // Packets held, all addresses.
    size_t BufferedPackets() const;

    TDeviceBUV4L();
private:
    // A packet held, with what the store needs to give it back after a restart.
    struct TBuffered {
        std::shared_ptr<const TClientData> Packet;
        TBUV4LStoredPacket Stored;  // Id 0: not in the store
    };
    std::shared_ptr<TClientData> DecodeClientData(std::span<const uint8_t> record) const;
    // Keeps the packets of one poll, each unless its address already holds the most it may (in
    // current-buffer mode each first replaces the address's older ones): in the store, synced,
    // then in memory. False, with nothing kept, when the store cannot be written.
    bool Keep(std::vector<TBuffered> taken, bool replace);
    // Under FBufferLock: opens and reads the store once.
    void EnsureStoreLoaded();
    // Under FBufferLock: a store whose file went is begun again with what memory holds.
    void EnsureStoreStillThere();
    void JournalStore(const std::string& text);

    TMenuItem* FDevicesOnAirMenuItem = nullptr;
    mutable std::mutex FBufferLock;
    // Per radio address, in arrival order.
    std::map<int32_t, std::vector<TBuffered>> FBuffer;
    // Per address, the stored packets the last extraction handed out, kept in the store until
    // the client has stored them.
    std::map<int32_t, std::vector<int64_t>> FHanded;
    // Per address, the packets dropped at the bound since the address last had room.
    std::map<int32_t, int64_t> FDrops;
    std::unique_ptr<TBUV4LPacketStore> FStore;
    bool FStoreLoaded = false;
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBUV4LClasses();

}  // namespace varno
