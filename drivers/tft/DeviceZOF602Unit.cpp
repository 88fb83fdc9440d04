/*
 * Polls the instrument and handles two stores in its flash: the automatic archive and, below it,
 * the manually saved points. For each store a download only collects raw bytes, and a separate
 * parse turns them into database rows, so the parses need no connection. The overflow bit of the
 * status word links the poll, the archive download and the archive reset: it is shown as a
 * warning, it selects how the archive length is found, and it has to be cleared together with the
 * fill counter. Both resets work on counters and flags and leave the flash itself alone.
 */
#include "drivers/tft/DeviceZOF602Unit.h"

#include <array>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/tft/ThermoanemometerZOF6Unit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {

constexpr uint32_t CArchiveBlock = 128;
constexpr int32_t CManualDataSource = 2;

// Bits are numbered through the two-byte status word from its low byte, so 8, 10 and 11 lie in the
// second byte, apart from the sensor flags in the first.
const std::array<TStatusBit, 3> CStatusBits = {{
    {10, TStatusBitKind::Error, &_RSConfigMemoryError},
    {11, TStatusBitKind::Error, &_RSCalibError},
    {CZOF602OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

TArchiveReadLayout FlashLayout(uint32_t start) {
    TArchiveReadLayout layout;
    layout.BlockSize = CArchiveBlock;
    layout.Area = 'F';
    layout.Start = start;
    return layout;
}

}  // namespace

const TDriverIdentity CDeviceZOF602Identity{
    [] { return USBDeviceType("{84ADE9B9-D255-4CE4-84B1-A1360292C6C2}", {0x1009}, {1}); },
    [] { return std::vector{FamilyAlias(CFamilyZOF6, _RSNameZOF602(), _RSZOF602Description())}; }, CZOF6Rows,
    &CZOF602Tail};

TDeviceZOF602::TDeviceZOF602() : TArchiveTailDevice(CDeviceZOF602Identity) {}

void TDeviceZOF602::CreateDeviceControlPopupMenu() {
    TArchiveTailDevice::CreateDeviceControlPopupMenu();
    FDownloadManualStatisticMenuItem->Visible = true;
    FResetManualStatisticMenuItem->Visible = true;
}

bool TDeviceZOF602::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    // One read covers everything the poll needs: the two floats in bytes 0 to 7 and the status
    // word at 0x1A, that is bytes 26 and 27, which makes 28.
    std::array<uint8_t, 28> block{};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block.data(), uint16_t(block.size()))) return false;
    const std::span<const uint8_t> status(block.data() + CZOF602Status, 2);
    // A false result ends the poll here, before the velocity and temperature are updated.
    if (!ApplyDeviceStatusBits(*this, status, CStatusBits)) return false;
    // The sensor bits of the status word are those of the serial models' flags byte.
    ApplyZOF6Values(*this, std::span<const uint8_t, 8>(block.data(), 8), status[0]);
    return true;
}

// Fetches the raw archive, whose length in bytes has two sources: the fill counter normally, and
// the end address for a restore or after an overflow.
bool TDeviceZOF602::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t status[2] = {};
    if (!terminal.Read('R', CZOF602Status, status, sizeof status)) return false;
    if (progress) progress(0);
    uint32_t count = 0;
    // With an end address of 0x1200 the length is 0x1200 - 0x200 = 0x1000, or 4096 bytes.
    // ResetStatistic does not write that address, so a restore does not depend on the counter it
    // zeroes.
    if (restore || GetBit(status, CZOF602OverflowBit)) {
        uint32_t end = 0;
        if (!ReadUnsigned(terminal, 'R', CZOF602ArchiveEnd, 4, end)) return false;
        // An end inside the manual store names no archive at all.
        count = end > CZOF602ArchiveStart ? end - CZOF602ArchiveStart : 0;
    } else if (!ReadUnsigned(terminal, 'R', CZOF602ArchiveFill, 4, count)) {
        return false;
    }
    if (progress) progress(0);
    return ReadArchiveBlocks(terminal, FlashLayout(CZOF602ArchiveStart), count, data, progress);
}

bool ParseZOF602Stream(TDevice& device, std::span<const uint8_t> data, const TVarnoDevice::TProgressProcedure& progress) {
    const TZOF6Parameters parameters = TZOF6Parameters::Find(device);
    TFieldDataArray row;
    const TTimeNextWalkResult walked = WalkTimeNextStream(
        data, TTimeNextLayout{},
        [&](const TTimeNextSample& sample) {
            const uint8_t* p = sample.Bytes.data();
            row.clear();
            // Velocity is an unsigned count of hundredths, so 1234 gives 12.34. Temperature is
            // signed tenths: the cast turns 0xFFF6 into -10, hence -1.0, where the unsigned value
            // would give 6552.6.
            parameters.AppendMeasures(row, LE16(p) / 100.0, int16_t(LE16(p + 2)) / 10.0);
            // Source 1 keeps these rows apart from the manual points, which are written with
            // CManualDataSource.
            device.Store().WriteToDatabaseDownload(sample.Timestamp, row, 1);
        },
        progress);
    return walked.Ended || walked.Timed;
}

// The extern declaration in the header gives this constant external linkage, and constant
// initialisation lets the identity above take its address. Clear stays empty because
// ResetStatistic is overridden in this class.
constexpr TArchiveTail CZOF602Tail{.Parse = ParseZOF602Stream,
                                   .Period = {TPeriodForm::Seconds16, CZOF602Period},
                                   .Clock = {TClockForm::SixBytes, CZOF602Clock},
                                   .Clear = {}};

bool TDeviceZOF602::DownloadManualStatistic(std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t points = 0;
    if (!ReadUnsigned(terminal, 'I', CZOF602StorePoints, 2, points)) return false;
    if (progress) progress(0);
    // The manual store starts at F:0. For example, 32 points of 16 bytes take 512 bytes, exactly
    // the room below CZOF602ArchiveStart.
    return ReadArchiveBlocks(terminal, FlashLayout(0), points * CZOF602PointLength, data, progress);
}

bool ParseZOF602Store(TDevice& device, std::span<const uint8_t> data, const TVarnoDevice::TProgressProcedure& progress) {
    const TZOF6Parameters parameters = TZOF6Parameters::Find(device);
    TFieldDataArray row;
    // Zero means that no valid date has been seen yet. Points before the first valid date are
    // therefore not written, as there is no earlier time they could take.
    int64_t time = 0;
    // Only whole points are parsed: 40 bytes give two, and the remaining 8 are ignored. Empty data
    // writes nothing and still counts as success.
    for (size_t offset = 0; data.size() - offset >= CZOF602PointLength;) {
        const uint8_t* p = data.data() + offset;
        // A point with an impossible date keeps the time of the point before.
        InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6>(p + 10, 6), time);
        row.clear();
        parameters.AppendMeasures(row, SingleAt(p), SingleAt(p + 4));
        if (time != 0) device.Store().WriteToDatabaseDownload(time, row, CManualDataSource);
        // Advanced before the progress call, so the percentage includes the point just handled.
        offset += CZOF602PointLength;
        if (progress) progress(WalkPercent(offset, data.size()));
    }
    return true;
}

bool TDeviceZOF602::ParseManualStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    return ParseZOF602Store(*this, data, progress);
}

// Zeroing the counter is not enough after an overflow: with the bit still set, the next
// DownloadStatistic would ignore the counter and take its length from the end address.
bool TDeviceZOF602::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!WriteUnsigned(terminal, 'R', CZOF602ArchiveFill, 4, 0)) return false;
    uint8_t status[2] = {};
    if (!terminal.Read('R', CZOF602Status, status, sizeof status)) return false;
    if (!GetBit(status, CZOF602OverflowBit)) return true;
    // The bit is changed in the word just read, so the other status bits are written back with the
    // values they had.
    SetBit(status, CZOF602OverflowBit, 0);
    return terminal.Write('R', CZOF602Status, status, sizeof status);
}

bool TDeviceZOF602::ResetManualStatistic() {
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'I', CZOF602StorePoints, 2, 0);
}

void RegisterDeviceZOF602Classes() {
    RegisterDriverClass<TDeviceZOF602>(CDeviceZOF602Identity, "TDeviceZOF602",
                                       {
                                           {&_RSNameZOF602, "ZOF-6-02"},
                                           {&_RSZOF602Description,
                                            "which is a portable device in a black plastic case with a "
                                            "two-line liquid crystal segment indicator."},
                                       },
                                       {RegisterChannelStrings});
}

}  // namespace varno
