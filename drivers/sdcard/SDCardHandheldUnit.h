// What the handhelds with an SD card share (the DAFO-3 K-1, LUF-5 K-P-1, M 6 and the third
// M 6-1 generation): the live block with its status word, the archive download in 128-byte
// blocks or pages, the SD-card statistic file as an image of 128-byte line slots, the line
// decoder, the 8-byte record decoder and the choice between the two. Every routine takes the
// device and the model's tables, so the classes keep only their identity and layout.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/ParameterRowsUnit.h"

namespace varno {

class ICommunicationTerminalVarno;
class TDevice;
struct TDeviceType;

RESOURCESTRING(_RSSDCardWithPressure, "С возможностью измерения атмосферного давления.");
RESOURCESTRING(_RSSDCardTwoLineDescription,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным "
               "жидкокристаллическим сегментным индикатором.");

// The archive, period, clock and clearing registers of these handhelds: the status word at R:28
// with its overflow bit 8, the fill and whole-memory counts at R:24 and R:50, the period at
// I:0x1802 and the clock at R:32.
inline constexpr TCountedArchive CSDCardArchive{
    .StatusAddress = 28,
    .StatusSize = 4,
    .OverflowBit = 8,
    .FillAddress = 24,
    .SizeAddress = 50,
    .Tail = CountedArchiveTail(nullptr, 0x1802, 32),
};
// The live block (and every record of the M 6-1) keeps the status word at the register's offset.
inline constexpr uint32_t CSDCardStatus = CSDCardArchive.StatusAddress;
inline constexpr int32_t CSDCardBattery = 54;
inline constexpr uint16_t CSDCardPresentBit = 16;
inline constexpr size_t CSDCardSlot = 128;
inline constexpr size_t CSDCardLiveBlock = 64;

// The probe handhelds (DAFO-3 K-1, LUF-5 K-P-1) answer as one USB product with firmware 3; only
// their identifier tells them apart.
TDeviceType SDCardProbeType(const char* identifier);

// The device part of the poll from the 64-byte live block: errors (bits 15, 3) put the device
// in error and end the check with false; then the warnings (13, 12, 8, 16 clear, 0) and the
// battery at offset 54.
bool CheckSDCardDeviceStatus(TDevice& device, std::span<const uint8_t> block);

// For each address in order: the 32-bit float at that offset of the live Block into its
// parameter, or "Sensor failure!" on the parameter when its bit is set in the status word.
// Missing parameters are skipped.
struct TSensorValue {
    int32_t Address;
    uint16_t FailureBit;
};
void StoreSensorValues(TDevice& device, std::span<const uint8_t> block, std::span<const TSensorValue> values);
// The thermohygrometers' values (in the live block and in the M 6-1's clock records).
inline constexpr TSensorValue CSDCardClimateValues[] = {
    {CClimateTemperature, 1},
    {CClimateHumidity, 2},
    {CClimatePressure, 9},
};

// The SD-card statistic file as a line image: slot 0 the first 8 bytes of line 1, slot k line
// k + 2 (at most 128 bytes each). False and no image for fewer than 3 lines; a file that cannot
// be opened raises.
bool ReadSDCardLineImage(const std::string& fileName, std::vector<uint8_t>& data);
// The same from the file's bytes (UTF-8, a byte-order mark skipped, CR LF / LF / CR).
bool MakeSDCardLineImage(std::string_view text, std::vector<uint8_t>& data);

// R:24 bit 31 clear: that many bytes (the whole memory at R:50 when Restore or the overflow bit
// is set) in 128-byte blocks from F:0; set: bits 0..30 + 1 pages of 128 bytes at F addresses
// 0, 1, .... Both counts are cut to the archive size at R:50.
bool DownloadSDCardArchive(ICommunicationTerminalVarno& terminal, bool restore, std::vector<uint8_t>& data,
                           const std::function<void(int32_t)>& progress);

// The value columns of a line for a given number of tab-separated columns; nullopt when the
// model takes no line with that many.
using TSDCardColumns = std::function<std::optional<std::vector<int32_t>>(size_t count)>;
// Rows from a line image; true when a line carried a valid date and time.
bool DecodeSDCardLines(TDevice& device, std::span<const uint8_t> data, const TSDCardColumns& columns,
                       const TResourceString& failure, const std::function<void(int32_t)>& progress);

// One value field of an 8-byte family data record, after the 4-byte time.
struct TSDCardRecordField {
    int32_t Address;  // the parameter's address; -1 for bytes that are not read
    uint8_t Width;    // 1 or 2 bytes
    bool Signed;
    double Divisor;
    double Offset;      // added after the division
    uint32_t Sentinel;  // the raw value that stands for a failure
};
// The thermohygrometers' record: temperature in tenths, humidity, pressure above 700 mm Hg.
inline constexpr std::array<TSDCardRecordField, 3> CSDCardClimateFields = {{
    {CClimateTemperature, 2, true, 10.0, 0.0, 0xFFFF},
    {CClimateHumidity, 1, false, 1.0, 0.0, 0xFF},
    {CClimatePressure, 1, true, 1.0, 700.0, 0xFF},
}};
// Battery markers (time 0) and data records of the fields given. MinimumToStart 4 takes a
// record whose fields run short as far as its parameters need; 8 takes whole records only.
// True when a data record was met.
bool DecodeSDCardRecords(TDevice& device, std::span<const uint8_t> data,
                         std::span<const TSDCardRecordField> fields, size_t minimumToStart,
                         const TResourceString& failure, const std::function<void(int32_t)>& progress);

// An archive image of more than 8 bytes whose first 8 are digits is a line image.
enum class TSDCardImage { TooShort, Lines, Records };
TSDCardImage ClassifySDCardImage(std::span<const uint8_t> data);

// The SD-card item of the additional menu (image 12), calling the device's SD-card action.
class TVarnoDevice;
struct TMenuItem;
TMenuItem* AddSDCardMenuItem(TVarnoDevice& device);

// English texts of the messages these routines use; safe to call more than once.
void RegisterSDCardHandheldStrings();

}  // namespace varno
