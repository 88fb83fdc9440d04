// Implements the SD-card handheld routines as free functions driven by a model's tables. In a
// poll, the status check runs first and sensor values are stored from the same block afterwards.
// An archive arrives either by download or from a card file; the file is cut into fixed 128-byte
// slots so that both sources can share one line decoder. Binary archives instead go to the generic
// battery-marker decoder, with a layout computed from the field table. PCRE2 requires the code
// unit width to be defined before its header is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "drivers/sdcard/SDCardHandheldUnit.h"

#include <pcre2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/UserInteractionUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceTypeUnit.h"
#include "model/DeviceUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// Bits that raise a message when set. Bit 16 cannot join them, as it warns when clear; it is
// tested separately in CheckSDCardDeviceStatus.
const std::array<TStatusBit, 5> CDeviceBits = {{
    {15, TStatusBitKind::Error, &_RSInfoMemFailure},
    {3, TStatusBitKind::Error, &_RSBatteryCritical},
    {13, TStatusBitKind::Warning, &_RSBatteryLow},
    {12, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {CSDCardArchive.OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

// Length of the head kept in slot 0 of a line image, and the number of bytes ClassifySDCardImage
// examines.
constexpr size_t CImageHead = 8;
// Top bit of the fill register: when set, the other 31 bits hold a page number rather than a byte
// count.
constexpr uint32_t CPageAddressed = 0x80000000u;
// Room taken ahead for a download: 1 MiB; a longer archive grows as it is read.
constexpr uint64_t CSDCardReserveBlocks = 8192;

// A compiled pattern shared by every walk; each match gets its own match data.
class TPattern {
public:
    // Option flags are 0, so matching is by bytes and \d accepts only ASCII digits. Digits and
    // ParseInt32 rely on this when they subtract '0'.
    explicit TPattern(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset,
                              nullptr);
        if (!FCode) throw Exception("Invalid pattern");
    }
    ~TPattern() { pcre2_code_free(FCode); }
    // The object owns the compiled code, and a copy would free it a second time.
    TPattern(const TPattern&) = delete;
    TPattern& operator=(const TPattern&) = delete;

    struct TMatch {
        std::string_view Whole;
        std::string_view Group;  // the named group, empty when it took part in no match
    };
    // Every match in Text, left to right.
    std::vector<TMatch> FindAll(std::string_view text, const char* group = nullptr) const {
        std::vector<TMatch> matches;
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(FCode, nullptr);
        // With no group asked for, -1 keeps the test below false and Group stays empty.
        const int number =
            group ? pcre2_substring_number_from_name(FCode, reinterpret_cast<PCRE2_SPTR>(group)) : -1;
        PCRE2_SIZE start = 0;
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
        while (start <= text.size()) {
            const int rc = pcre2_match(FCode, subject, text.size(), start, 0, md, nullptr);
            // A negative result means no further match or a matching error; either ends the walk
            // with the matches found so far.
            if (rc < 0) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            TMatch match{text.substr(ov[0], ov[1] - ov[0]), {}};
            // The result is one more than the highest group that matched. For an empty column the
            // optional value group takes no part, the result is 1, and Group stays empty while the
            // match still counts as a column.
            if (number > 0 && number < rc && ov[2 * number] != PCRE2_UNSET)
                match.Group = text.substr(ov[2 * number], ov[2 * number + 1] - ov[2 * number]);
            matches.push_back(match);
            // Every pattern here needs at least one character, so a match always moves on.
            start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        }
        pcre2_match_data_free(md);
        return matches;
    }

private:
    pcre2_code* FCode = nullptr;
};

// The pattern is compiled on the first call and shared afterwards; initialization of a local
// static is thread-safe.
const TPattern& DateTimePattern() {
    static const TPattern pattern(R"(\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2})");
    return pattern;
}
const TPattern& ValuePattern() {
    // The value is optional so that every tab yields a match: "\t23,5\t\t745" gives three, with an
    // empty second group. Column positions thus survive a missing reading.
    static const TPattern pattern(R"(\t[ ]*(?<value>\-?\d+(\,\d+)?)?)");
    return pattern;
}
const TPattern& BatteryPattern() {
    static const TPattern pattern(R"(Battery:(?<battery>\d+)\tError:(?<error>0x[0-9a-fA-F]+))");
    return pattern;
}

// Does no checking of its own: the caller must have made sure that count digits stand at the given
// position.
int Digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
}

// "dd.mm.yyyy HH:mm:ss" (the pattern has checked the shape) as UTC Unix ms of that local time.
bool ParseLineDateTime(std::string_view text, int64_t& unixMs) {
    TDateTimeParts parts;
    parts.Day = Digits(text, 0, 2);
    parts.Month = Digits(text, 3, 2);
    parts.Year = Digits(text, 6, 4);
    parts.Hour = Digits(text, 11, 2);
    parts.Minute = Digits(text, 14, 2);
    parts.Second = Digits(text, 17, 2);
    parts.Millisecond = 0;
    // The pattern checks only the shape, so a date such as 31.02.2024 gets this far and is refused
    // here.
    if (parts.Year < 1 || !IsValidDateTimeParts(parts)) return false;
    // The parts are first turned into seconds as if they were UTC, then shifted from local time to
    // real UTC.
    unixMs = LocalSecondsToUnixMs(UTCToUnixMs(parts) / 1000);
    return true;
}

// A number with a decimal comma as a single; false when empty or beyond the single's range.
bool ParseSingle(std::string_view text, float& value) {
    // The pattern sets no limit on digits, so overlong text is refused before it is copied.
    if (text.empty() || text.size() > 400) return false;
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), ',', '.');
    char* end = nullptr;
    const float parsed = std::strtof(copy.c_str(), &end);
    // The whole text must have been consumed; "23,5" has become "23.5" and parses to 23.5.
    if (end != copy.c_str() + copy.size() || std::isinf(parsed) || std::isnan(parsed)) return false;
    value = parsed;
    return true;
}

// Digits as a 32-bit integer; false when it does not fit.
bool ParseInt32(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    // Leading zeros add nothing: "00000000033" is 33.
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    // INT32_MAX has ten digits, so longer text cannot fit, and ten digits cannot overflow the
    // 64-bit accumulator.
    if (text.size() > 10) return false;
    int64_t parsed = 0;
    for (const char c : text) parsed = parsed * 10 + (c - '0');
    if (parsed > INT32_MAX) return false;
    value = int32_t(parsed);
    return true;
}

}  // namespace

TDeviceType SDCardProbeType(const char* identifier) {
    return {.Identifier = StringToGUID(identifier),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x1107},
            .MajorVersions = {3}};
}

// The block must reach past the battery word at offsets 54 and 55. On an error bit the function
// returns before the card warnings and the battery update, leaving the previous charge in place.
bool CheckSDCardDeviceStatus(TDevice& device, std::span<const uint8_t> block) {
    const std::span<const uint8_t> status = block.subspan(CSDCardStatus, 4);
    if (!ApplyDeviceStatusBits(device, status, CDeviceBits)) return false;
    // This bit has the opposite sense: clear means that no card is present.
    if (!StatusBitSet(status, CSDCardPresentBit)) device.AppendWarningString(_RSSDMissing());
    if (StatusBitSet(status, 0)) device.AppendWarningString(_RSSDFailure());
    if (auto* battery = FindIntegerParameterByAddress(device, CSDCardBattery))
        battery->SetValue(int16_t(LE16(block.data() + CSDCardBattery)));
    return true;
}

void StoreSensorValues(TDevice& device, std::span<const uint8_t> block,
                       std::span<const TSensorValue> values) {
    // Splits the model's table into the two lists the general overload takes, both in the same
    // order.
    std::vector<TStatusBit> table;
    std::vector<int32_t> addresses;
    for (const TSensorValue& value : values) {
        table.push_back({value.FailureBit, TStatusBitKind::SensorFailure, &_RSSensorFailure, value.Address});
        addresses.push_back(value.Address);
    }
    StoreSensorValues(device, block, block.subspan(CSDCardStatus, 4), table, addresses);
}

bool MakeSDCardLineImage(std::string_view text, std::vector<uint8_t>& data) {
    data.clear();
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF counts as one line end; without this step it would add an empty line and shift all
        // later slots.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A last line without a line end still counts, while a closing line end adds no empty line.
    if (start < text.size()) lines.push_back(text.substr(start));
    if (lines.size() < 3) return false;
    data.assign((lines.size() - 1) * CSDCardSlot, 0);
    std::memcpy(data.data(), lines[0].data(), std::min(CImageHead, lines[0].size()));
    // Index n counts from zero, so the third line (n = 2) lands in slot 1 at byte 128. Text beyond
    // 128 bytes is cut off.
    for (size_t n = 2; n < lines.size(); ++n)
        std::memcpy(data.data() + (n - 1) * CSDCardSlot, lines[n].data(), std::min(CSDCardSlot, lines[n].size()));
    return true;
}

bool ReadSDCardLineImage(const std::string& fileName, std::vector<uint8_t>& data) {
    data.clear();
    std::ifstream in(fileName, std::ios::binary);
    if (!in) RaiseLastOSError("Cannot open file", fileName);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) RaiseLastOSError("Cannot read file", fileName);
    return MakeSDCardLineImage(text, data);
}

namespace {

// Reads 128-byte blocks one after another into data, which grows with each block read, so that a
// wild count makes us read until the instrument refuses, never allocate for it up front. A failed
// read ends with false and data holding what was read.
bool ReadSDCardBlocks(ICommunicationTerminalVarno& terminal, uint64_t blocks, bool byPage, std::vector<uint8_t>& data,
                      const std::function<void(uint64_t)>& blockRead) {
    data.reserve(size_t(std::min<uint64_t>(blocks, CSDCardReserveBlocks) * CSDCardSlot));
    uint8_t block[CSDCardSlot];
    for (uint64_t i = 0; i < blocks; ++i) {
        // The address is a page number or a byte offset by mode: the third block is at 2 by page
        // and at 256 by byte.
        if (!terminal.Read('F', uint32_t(byPage ? i : i * CSDCardSlot), block, CSDCardSlot)) return false;
        data.insert(data.end(), block, block + CSDCardSlot);
        if (blockRead) blockRead(i);
    }
    return true;
}

}  // namespace

bool DownloadSDCardArchive(ICommunicationTerminalVarno& terminal, bool restore, std::vector<uint8_t>& data,
                           const std::function<void(int32_t)>& progress) {
    data.clear();
    uint32_t fill = 0;
    if (!ReadUnsigned(terminal, 'R', CSDCardArchive.FillAddress, 4, fill)) return false;
    if (fill & CPageAddressed) {
        // The register holds the last page number, so 0x80000003 means 4 pages, read at addresses
        // 0 to 3. Whole pages are kept, with no trimming to a byte count.
        const uint64_t pages = uint64_t(fill & ~CPageAddressed) + 1;
        if (progress) progress(0);
        return ReadSDCardBlocks(terminal, pages, true, data, [&](uint64_t i) {
            if (progress) progress(int32_t(std::lrint(double(i + 1) / double(pages) * 100.0)));
        });
    }
    uint32_t status = 0;
    if (!ReadUnsigned(terminal, 'R', CSDCardStatus, 4, status)) return false;
    if (progress) progress(0);
    uint32_t count = 0;
    // After an overflow the fill count no longer covers all the stored data, so the whole memory
    // size is read instead, as for a restore.
    const bool whole = restore || (status >> CSDCardArchive.OverflowBit & 1u);
    if (!ReadUnsigned(terminal, 'R', whole ? CSDCardArchive.SizeAddress : CSDCardArchive.FillAddress, 4,
                      count))
        return false;
    if (progress) progress(0);
    // Rounds up to whole blocks: 300 bytes need 3. An empty archive still reads one block. The
    // 64-bit sum keeps a count near the 32-bit limit from wrapping.
    const uint64_t blocks = std::max<uint64_t>(1, (uint64_t(count) + CSDCardSlot - 1) / CSDCardSlot);
    if (!ReadSDCardBlocks(terminal, blocks, false, data, [&](uint64_t i) {
            // An empty archive has nothing to count: its one block is the whole of it.
            const uint64_t read = std::min<uint64_t>((i + 1) * CSDCardSlot, count);
            if (progress) progress(count ? int32_t(std::lrint(double(read) / double(count) * 100.0)) : 100);
        }))
        return false;
    // Drops the padding of the last block, 384 bytes down to 300 in that case; an empty archive
    // ends with no data.
    data.resize(count);
    return true;
}

bool DecodeSDCardLines(TDevice& device, std::span<const uint8_t> data, const TSDCardColumns& columns,
                       const TResourceString& failure, const std::function<void(int32_t)>& progress) {
    auto* battery = FindIntegerParameterByAddress(device, CSDCardBattery);
    const std::string failureText = failure();
    int64_t time = 0;
    uint8_t batteryValue = CBatteryUnknown;
    TFieldDataArray row;
    // Slot 0 holds only the head, so decoding starts at slot 1. An incomplete slot at the end is
    // ignored.
    for (size_t offset = CSDCardSlot; offset + CSDCardSlot <= data.size(); offset += CSDCardSlot) {
        row.clear();
        const char* slot = reinterpret_cast<const char*>(data.data() + offset);
        // A line that fills its slot has no terminating zero, so the length is bounded by the slot
        // size.
        const std::string_view text(slot, strnlen(slot, CSDCardSlot));
        const auto dates = DateTimePattern().FindAll(text);
        // Exactly one timestamp marks a data line; anything else is tried as a battery line.
        if (dates.size() == 1) {
            int64_t lineTime = 0;
            const auto values = ValuePattern().FindAll(text, "value");
            const auto addresses = columns(values.size());
            if (ParseLineDateTime(dates[0].Whole, lineTime)) {
                // Set before the column check, so a line with a valid time but a refused column
                // count writes no row yet still makes the result true.
                time = lineTime;
                if (addresses) {
                    for (size_t j = 0; j < addresses->size() && j < values.size(); ++j) {
                        auto* parameter = FindDoubleParameterByAddress(device, (*addresses)[j]);
                        if (!parameter) continue;
                        float value = 0;
                        // An empty or unreadable column is stored as the failure text, which keeps
                        // the gap visible in the row.
                        row.push_back(ParseSingle(values[j].Group, value) ? parameter->MeasureFieldData(double(value))
                                                                          : parameter->CommentFieldData(failureText));
                    }
                    // Battery lines carry the charge for the data lines after them; until the
                    // first one is met, rows have no battery value.
                    if (batteryValue != CBatteryUnknown && battery)
                        row.push_back(battery->MeasureFieldData(batteryValue));
                    device.Store().WriteToDatabaseDownload(time, row, 1);
                }
            }
        } else {
            const auto batteries = BatteryPattern().FindAll(text, "battery");
            int32_t charge = 0;
            // After "Battery:85\tError:0x0" the rows that follow carry 85 until another battery
            // line replaces it.
            if (batteries.size() == 1 && ParseInt32(batteries[0].Group, charge)) batteryValue = uint8_t(charge);
        }
        if (progress) progress(WalkPercent(offset, data.size()));
    }
    return time != 0;
}

bool DecodeSDCardRecords(TDevice& device, std::span<const uint8_t> data,
                         std::span<const TSDCardRecordField> fields, size_t minimumToStart,
                         const TResourceString& failure, const std::function<void(int32_t)>& progress) {
    std::vector<TBatteryRecordField> read;
    TBatteryRecordTable table{.Failure = &failure, .BatteryAddress = CSDCardBattery};
    // Offsets are running sums of the widths, starting after the 4-byte time. Widths 2, 1 and 1
    // give offsets 4, 6 and 7 and a record length of 8.
    size_t at = 4;
    for (const auto& field : fields) {
        if (field.Address >= 0)
            read.push_back({field.Address, uint8_t(at), field.Width, field.Signed, field.Sentinel,
                            field.Divisor, field.Offset});
        // Advances for skipped fields too, so an entry with a negative address works as padding.
        at += field.Width;
    }
    table.Fields = read;
    table.Layout.RecordLength = at;
    table.Layout.MarkerLength = 8;
    // The time, then two bytes of which the first is the charge.
    table.Layout.MarkerMinimum = 6;
    table.Layout.MinimumToStart = minimumToStart;
    return DecodeBatteryMarkerRecords(device, data, table, progress).Met;
}

TSDCardImage ClassifySDCardImage(std::span<const uint8_t> data) {
    // Exactly 8 bytes is still too short, since a head with nothing after it holds no line or
    // record.
    if (data.size() <= CImageHead) return TSDCardImage::TooShort;
    // One non-digit among the first 8 bytes is enough to treat the data as binary records.
    for (size_t i = 0; i < CImageHead; ++i)
        if (data[i] < '0' || data[i] > '9') return TSDCardImage::Records;
    return TSDCardImage::Lines;
}

TMenuItem* AddSDCardMenuItem(TVarnoDevice& device) {
    constexpr int CSDCardImage = 12;
    // The handler keeps a reference to the device, so the device must outlive the menu item.
    return AddMenuItem(*device.DeviceAdditionalPopupMenu, _RSReadStatisticFromSDCard(), CSDCardImage,
                       [&device] { device.ReadStatisticFromSDCardMenuItemClick(); });
}

void RegisterSDCardHandheldStrings() {
    // Static, so that all calls share one flag; a local one would be fresh each time and the texts
    // would be registered again.
    static std::once_flag once;
    RegisterTextsOnce(
        once, {RegisterCommonErrorStrings, RegisterVarnoDeviceStrings},
        {
            {&_RSSDCardWithPressure, "With the pressure measurement feature."},
            {&_RSSDCardTwoLineDescription,
             "which is a portable device in a black plastic case with a two-line liquid crystal display."},
        });
}

}  // namespace varno
