/*
 * Drives an instrument whose firmware generations differ in status bits, archive format and
 * clearing register. ReadDevice, DownloadStatistic and ResetStatistic establish the firmware
 * version before branching on it, while ParseStatistic relies on MajorVersion being known already.
 * For firmware 1 and 2 the downloaded archive and the raw card both become a run of 36-byte blocks
 * with a head in front, so ParseDAFO3M61ClockRecords serves both. Firmware 3 data goes through the
 * SD-card routines shared with the base class.
 */
#include "drivers/sdcard/DeviceDAFO3M61Unit.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "core/CommonErrorStringsUnit.h"
#include "core/RemovableDriveUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/HandheldGenerationsUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "drivers/sdcard/SDCardHandheldUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// Offset of the six clock bytes, 30 to 35, which close a 36-byte record. SynchronizeDateTime
// passes the same number as a clock address.
constexpr uint32_t CClockBytes = 30;
// Registers to which ResetStatistic writes 1 as its last step: this one for firmware 1 and 2, the
// next for firmware 3.
constexpr uint32_t CClearing12 = 50;
constexpr uint32_t CClearing3 = 56;
constexpr char CSectorTag[] = "STATISTIC";
// The terminating zero is left out, since the sector holds the nine letters alone and the record
// follows at once.
constexpr size_t CSectorTagLength = sizeof CSectorTag - 1;

// A device bit of the status word; WhenClear: the text stands for a clear bit.
struct TM61Bit {
    uint16_t Bit;
    bool WhenClear;
    const TResourceString* Text;
};

// These two tables go with a 2-byte status, so a bit number here must stay below 16.
constexpr TM61Bit CErrors12[] = {{3, false, &_RSBatteryCritical}, {10, false, &_RSInfoMemFailure}};
constexpr TM61Bit CWarnings12[] = {{0, false, &_RSSDFailure},
                                   {CSDCardArchive.OverflowBit, false, &_RSStatisticOverflow}};
// The firmware 3 numbering is separate: the memory failure that is bit 10 above is bit 15 here. An
// entry moved between the tables needs its bit checked.
constexpr TM61Bit CErrors3[] = {{3, false, &_RSBatteryCritical}, {15, false, &_RSInfoMemFailure}};
constexpr TM61Bit CWarnings3[] = {{12, false, &_RSDateTimeInvalid},
                                  {13, false, &_RSBatteryLow},
                                  {CSDCardPresentBit, true, &_RSSDMissing},
                                  {0, false, &_RSSDFailure},
                                  {CSDCardArchive.OverflowBit, false, &_RSStatisticOverflow}};

template <typename Append>
void AppendBits(std::span<const uint8_t> status, std::span<const TM61Bit> bits, Append append) {
    // The comparison covers both polarities. For the missing-card entry WhenClear is true, so a
    // clear bit gives false != true and the text is added; for the other entries a set bit gives
    // true != false.
    for (const TM61Bit& bit : bits)
        if (StatusBitSet(status, bit.Bit) != bit.WhenClear) append((*bit.Text)());
}

}  // namespace

static TDeviceType DeviceDAFO3M61Type() {
    return {.Identifier = StringToGUID("{427152C3-73B3-4563-9E63-FD0FB265C759}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x100C, 0x111B},
            .MajorVersions = {1, 2, 3}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M61Aliases() {
    return DAFO3PressureAliases(_RSNameDAFO3M61, _RSNameDAFO3M6D1, _RSSDCardTwoLineDescription,
                                _RSSDCardWithPressure);
}
const TDriverIdentity CDeviceDAFO3M61Identity{DeviceDAFO3M61Type, DeviceDAFO3M61Aliases};

TDeviceDAFO3M61::TDeviceDAFO3M61() : TDeviceDAFO3M6(CDeviceDAFO3M61Identity) {}

bool TDeviceDAFO3M61::ReadDevice() {
    // This calls TVarnoDevice and goes past the direct base class, because the registers are read
    // and checked below according to the firmware.
    if (!TVarnoDevice::ReadDevice()) return false;
    if (!EnsureFirmwareVersion()) {
        ErrorString = _RSCannotDetermineVersion();
        return false;
    }
    // Reading from register 0 makes addresses usable as offsets. Old firmware fills only the first
    // 32 bytes, and the rest stays zero.
    uint8_t block[56] = {};
    const bool old = CalendarClockFirmware(MajorVersion);
    if (old || MajorVersion == 3) {
        if (!GetCommunicationTerminalVarno().Read('R', 0, block, old ? 32 : 56)) return false;
        const std::span<const uint8_t> status(block + CSDCardStatus, old ? 2 : 4);
        AppendBits(status, old ? std::span<const TM61Bit>(CErrors12) : std::span<const TM61Bit>(CErrors3),
                   [this](const std::string& text) { AppendErrorString(text); });
        AppendBits(status, old ? std::span<const TM61Bit>(CWarnings12) : std::span<const TM61Bit>(CWarnings3),
                   [this](const std::string& text) { AppendWarningString(text); });
    } else {
        ErrorString = _RSUnknownVersion();
    }
    // Only errors stop the poll here; with warnings alone the values are still stored.
    Error = !ErrorString.empty();
    if (Error) return false;
    // The sensor bits (1, 2, 9) lie in the 2-byte status of the old generation too.
    StoreSensorValues(*this, std::span<const uint8_t>(block, old ? 32 : 56), CSDCardClimateValues);
    // For old firmware the battery parameter gets no value and is marked dormant. Firmware 3
    // supplies it as a signed 16-bit little-endian number.
    if (auto* battery = FindIntegerParameterByAddress(*this, CSDCardBattery)) {
        if (old)
            battery->Dormant = true;
        else
            battery->SetValue(int16_t(LE16(block + CSDCardBattery)));
    }
    return true;
}

bool IsDAFO3M61StatisticFile(const std::string& fileName) {
    return fileName.ends_with(".xls");
}

bool ReadDAFO3M61RawCard(const std::string& fileName, std::vector<uint8_t>& data) {
    data.clear();
    int descriptor = OpenDriveFile(fileName);
    if (descriptor < 0) return false;
    // The size tells where the last whole sector ends; a block device reports its own size
    // here too. Unknown (-1): a read past the end leaves the zeroed sector, which ends the walk.
    const off_t size = ::lseek(descriptor, 0, SEEK_END);
    // Records are gathered here and handed to the caller only after the whole walk succeeds, so a
    // read error halfway never passes on a partial card.
    std::vector<uint8_t> collected;
    uint8_t sector[CDAFO3M61Sector];
    bool ok = false;
    std::memset(sector, 0, sizeof sector);
    if (ReadDriveBlock(descriptor, 0, sizeof sector, sector)) {
        // Sector 0 is not checked for the tag, and its first 36 bytes are kept as the head. The
        // parser skips one record length at the start, so this block must be there even though it
        // yields no row.
        collected.assign(sector, sector + CDAFO3M61Record);
        for (int64_t offset = CDAFO3M61Sector;; offset += CDAFO3M61Sector) {
            // Only whole sectors are read. With a size of 1200, the sector at 512 ends at 1024 and
            // is taken; the one at 1024 would end at 1536, so the walk finishes successfully and
            // the last 176 bytes are ignored.
            if (size >= 0 && offset + int64_t(CDAFO3M61Sector) > int64_t(size)) {
                ok = true;
                break;
            }
            std::memset(sector, 0, sizeof sector);
            if (!ReadDriveBlock(descriptor, offset, sizeof sector, sector)) {
                collected.clear();
                break;
            }
            // The first sector without the tag marks the end of the records and counts as success,
            // unlike a failed read.
            if (std::memcmp(sector, CSectorTag, CSectorTagLength) != 0) {
                ok = true;
                break;
            }
            // The record occupies bytes 9 to 44 of the sector, right behind the tag.
            collected.insert(collected.end(), sector + CSectorTagLength,
                             sector + CSectorTagLength + CDAFO3M61Record);
        }
    }
    // The read failures above leave by break or by skipping the loop, not by return, so the
    // descriptor is closed on those paths too.
    CloseDriveFile(descriptor);
    if (ok) data = std::move(collected);
    return ok;
}

bool ParseDAFO3M61ClockRecords(TDevice& device, std::span<const uint8_t> data,
                               const TVarnoDevice::TProgressProcedure& progress) {
    // Parameters are looked up once, before the walk. A value the device has no parameter for,
    // such as pressure on a model without it, simply gets no column.
    std::vector<std::pair<TVarnoDoubleParameter*, TSensorValue>> columns;
    for (const TSensorValue& value : CSDCardClimateValues)
        if (auto* parameter = FindDoubleParameterByAddress(device, value.Address))
            columns.emplace_back(parameter, value);
    const std::string failure = _RSSensorFailure();
    int64_t time = 0;
    TFieldDataArray row;
    // Starts one record in to pass over the head and ignores an incomplete tail: 108 bytes give
    // records at 36 and 72, while 36 bytes or fewer give none.
    for (size_t position = CDAFO3M61Record; position + CDAFO3M61Record <= data.size();
         position += CDAFO3M61Record) {
        const uint8_t* record = data.data() + position;
        int64_t recordTime = 0;
        // A record whose clock bytes do not convert to a time is skipped without a row. The
        // separate variable keeps the last good time intact for the result.
        if (InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6>(record + CClockBytes, 6), recordTime)) {
            time = recordTime;
            row.clear();
            // A record uses the register addresses as offsets, for the status as well as the
            // values, so the poll's value table serves here unchanged. A set failure bit stores
            // the failure text in place of the number.
            const std::span<const uint8_t> status(record + CSDCardStatus, 2);
            for (const auto& [parameter, value] : columns)
                row.push_back(StatusBitSet(status, value.FailureBit)
                                  ? parameter->CommentFieldData(failure)
                                  : parameter->MeasureFieldData(double(SingleAt(record + value.Address))));
            device.Store().WriteToDatabaseDownload(time, row, 1);
        }
        if (progress) progress(WalkPercent(position, data.size()));
    }
    return time != 0;
}

bool TDeviceDAFO3M61::ReadSDCardStatistic(const std::string& fileName, std::vector<uint8_t>& data,
                                          const TProgressProcedure&) {
    // ParseSDCardStatistic repeats this test on the name, so it must be given the same file name,
    // or the bytes would go to the wrong decoder.
    if (IsDAFO3M61StatisticFile(fileName)) return ReadSDCardLineImage(fileName, data);
    return ReadDAFO3M61RawCard(fileName, data);
}

bool TDeviceDAFO3M61::ParseSDCardStatistic(const std::string& fileName, const std::vector<uint8_t>& data,
                                           const TProgressProcedure& progress) {
    if (IsDAFO3M61StatisticFile(fileName)) return DecodeSDCardStatistic(data, progress);
    return ParseDAFO3M61ClockRecords(*this, data, progress);
}

bool TDeviceDAFO3M61::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                        const TProgressProcedure& progress) {
    data.clear();
    if (!EnsureFirmwareVersion()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // Only this branch uses restore; older firmware downloads all its records each time.
    if (MajorVersion == 3) return DownloadSDCardArchive(terminal, restore, data, progress);
    if (!CalendarClockFirmware(MajorVersion)) return false;
    uint32_t last = 0;
    if (!ReadUnsigned(terminal, 'R', CSDCardArchive.FillAddress, 4, last)) return false;
    // The register holds the index of the last record, so 0 still means one record and 9 means
    // ten, or 360 bytes. Widening to 64 bits before adding 1 keeps FFFFFFFFh from wrapping to 0,
    // and the cap then limits it to 65536.
    const uint64_t records = std::min<uint64_t>(uint64_t(last) + 1, CDAFO3M61MaxRecords);
    if (progress) progress(0);
    data.assign(records * CDAFO3M61Record, 0);
    for (uint64_t i = 0; i < records; ++i) {
        // The address in area F is the record's index and not a byte offset. If a read fails, data
        // keeps its full size with the remaining records zero, so the caller must go by the
        // result.
        if (!terminal.Read('F', uint32_t(i), data.data() + i * CDAFO3M61Record, CDAFO3M61Record)) return false;
        // The count is at least 1, so the division is defined. With three records the first step
        // reports 33.
        if (progress) progress(int32_t(std::lrint(double(i + 1) / double(records) * 100.0)));
    }
    return true;
}

bool TDeviceDAFO3M61::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    if (CalendarClockFirmware(MajorVersion)) return ParseDAFO3M61ClockRecords(*this, data, progress);
    if (MajorVersion != 3) return false;
    return TDeviceDAFO3M6::ParseStatistic(data, progress);
}

bool TDeviceDAFO3M61::DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    // Whatever the decoder finds, the result is true.
    DecodeDAFO3M6Records(*this, data, 8, progress);
    return true;
}

bool TDeviceDAFO3M61::DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    return DecodeDAFO3M6Lines(*this, data, true, progress);
}

bool TDeviceDAFO3M61::SynchronizeDateTime() {
    return WriteGenerationClock(*this, {CClockBytes, CSDCardArchive.Tail.Clock.Address});
}

// Zeroes the fill count, clears the overflow bit and then writes the generation's clearing
// register; a failed step ends the sequence and leaves the earlier writes in place.
bool TDeviceDAFO3M61::ResetStatistic() {
    if (!EnsureFirmwareVersion()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!WriteUnsigned(terminal, 'R', CSDCardArchive.FillAddress, 4, 0)) return false;
    // Only the low two status bytes are rewritten, a width that both generations have.
    if (!RewriteWordBit(terminal, 'R', CSDCardStatus, 2, CSDCardArchive.OverflowBit, false)) return false;
    if (CalendarClockFirmware(MajorVersion)) return WriteUnsigned(terminal, 'R', CClearing12, 2, 1);
    if (MajorVersion == 3) return WriteUnsigned(terminal, 'R', CClearing3, 2, 1);
    return true;
}

void RegisterDeviceDAFO3M61Classes() {
    RegisterDriverClass<TDeviceDAFO3M61>(CDeviceDAFO3M61Identity, "TDeviceDAFO3M61",
                                         {
                                             {&_RSNameDAFO3M61, "DAFO-3 M 6-1"},
                                             {&_RSNameDAFO3M6D1, "DAFO-3 M 6-D-1"},
                                         },
                                         {RegisterSDCardHandheldStrings});
}

}  // namespace varno
