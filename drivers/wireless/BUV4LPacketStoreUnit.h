// The radio packets a modem has taken and its clients have not yet stored, kept in a small SQLite
// file beside the modem's database: written and synced before the modem is told to forget them
// and removed once the client has stored them, so that neither a stop nor a crash loses one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/SQLiteUnit.h"

namespace varno {

// One packet as the modem sent it: its record is decoded again when the store is read.
struct TBUV4LStoredPacket {
    int64_t Id = 0;
    int32_t Address = 0;
    int32_t Major = 0;       // firmware major version the record was read under
    int64_t Timestamp = 0;   // Unix ms, as the packet had it when taken
    std::vector<uint8_t> Record;
};

class TBUV4LPacketStore {
public:
    // Opens File, creating it when missing. Raises when the file is no store of packets.
    explicit TBUV4LPacketStore(const std::string& file);
    const std::string& FileName() const { return FFileName; }

    // Every packet held, in the order taken.
    std::vector<TBUV4LStoredPacket> Packets();
    // The packets dropped at the bound, by address, of the outages not yet ended.
    std::map<int32_t, int64_t> Drops();
    // One synced transaction: the Added packets get their ids, the Removed ids go, and the drop
    // counts of the addresses Drops names are replaced (0 ends an outage).
    void Write(std::vector<TBUV4LStoredPacket>& added, const std::vector<int64_t>& removed,
               const std::map<int32_t, int64_t>& drops);
    // False when the file was deleted or replaced since it was opened.
    bool StillThere() const;

private:
    std::string FFileName;
    TSQLiteConnection FConnection;
    dev_t FDevice = 0;
    ino_t FInode = 0;
};

// How opening a modem's store went.
struct TBUV4LPacketStoreOpening {
    enum class TResult { Opened, Damaged, Unavailable };
    TResult Result = TResult::Opened;
    std::unique_ptr<TBUV4LPacketStore> Store;  // none when Unavailable
    std::string Reason;                        // why the file could not be used
    std::string Aside;                         // where a damaged file was moved
};
// Opens File; a damaged one is moved aside (its name with ".damaged") and a new one started.
// Unavailable when no store can be had: the modem then keeps its packets in memory only.
TBUV4LPacketStoreOpening OpenBUV4LPacketStore(const std::string& file);

}  // namespace varno
