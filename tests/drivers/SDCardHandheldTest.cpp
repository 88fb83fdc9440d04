// The handhelds with an SD card: the statistic file as a line image, the line and record
// decoders, the archive download in blocks and pages, and the models' build, poll and clearing.
#include <gtest/gtest.h>

#include "core/StringsUnit.h"
#include "drivers/sdcard/DeviceDAFO3K1Unit.h"
#include "drivers/sdcard/DeviceDAFO3M61Unit.h"
#include "drivers/sdcard/DeviceDAFO3M6Unit.h"
#include "drivers/sdcard/DeviceLUF5KP1Unit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "drivers/sdcard/SDCardHandheldUnit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"

namespace varno::test {
namespace {

// Checks the SD-card handhelds from the bottom up: first the file image and the block download as
// free functions, then four models that use them. A statistic reaches a driver as binary records
// from the instrument or as an image of text lines from the card, and the first bytes tell which
// it is. Both forms end in the same stored rows, so tests mix them on one device and count the
// rows on. Which parameters exist, and thus the record layout, is settled by the model row, by the
// first poll or by the firmware's major version.
const int64_t CRecordTime = 1700000000;

// Joins the pieces in order; leaving bytes out of the last piece makes a cut record.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the image in the same way the drivers get it. The check is EXPECT because GoogleTest
// allows ASSERT only in functions returning void, so after a failure the caller goes on with what
// data holds.
std::vector<uint8_t> Image(const std::string& text) {
    std::vector<uint8_t> data;
    EXPECT_TRUE(MakeSDCardLineImage(text, data)) << text;
    return data;
}

// Text of one 128-byte slot. strnlen is needed because a line of 128 or more characters fills its
// slot and leaves no zero at the end. The caller must ask for a slot that exists.
std::string Slot(const std::vector<uint8_t>& data, size_t slot) {
    const char* p = reinterpret_cast<const char*>(data.data() + slot * 128);
    return std::string(p, strnlen(p, 128));
}

// UTC ms of 05.03.2024 14:07:00 local time in the suite's zone.
int64_t LineTime(int second = 0) {
    return (1709647620 + second - SuiteZoneOffset()) * 1000;
}

// The 64-byte live block with Status at offset 28.
std::vector<uint8_t> LiveBlock(uint32_t status, float t, float h, float p, int16_t battery) {
    std::vector<uint8_t> block(64, 0);
    std::memcpy(block.data(), &t, 4);
    std::memcpy(block.data() + 4, &h, 4);
    std::memcpy(block.data() + 8, &p, 4);
    std::memcpy(block.data() + 28, &status, 4);
    std::memcpy(block.data() + 54, &battery, 2);
    return block;
}

// --- The line image -------------------------------------------------------------------------------

TEST(SDCardLineImage, SlotsHoldLineOneHeadAndTheLinesFromTheThird) {
    std::vector<uint8_t> data;
    // Two lines are too few: the image starts with line one and goes on from the third, so without
    // a third there is nothing to hold and data stays empty.
    EXPECT_FALSE(MakeSDCardLineImage("12345678\r\nheader\r\n", data));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(MakeSDCardLineImage("", data));

    // The literal is split after BF because a hex escape takes in every hex digit that follows,
    // and the 1 would become part of it. The byte order mark must be dropped, or the first slot
    // would not begin with the number.
    data = Image("\xEF\xBB\xBF" "1234567890\nskipped\r\nthird");
    ASSERT_EQ(data.size(), 256u);
    // The first slot keeps just the leading eight characters of its line, here cutting 90 off.
    EXPECT_EQ(Slot(data, 0), "12345678");
    EXPECT_EQ(Slot(data, 1), "third");

    // CR LF, LF and CR all end a line; an empty line keeps its empty slot.
    data = Image("1\r2\r\n3\n\r5\r" + std::string(200, 'x'));
    ASSERT_EQ(data.size(), 5u * 128);
    EXPECT_EQ(Slot(data, 1), "3");
    EXPECT_EQ(Slot(data, 2), "");
    EXPECT_EQ(Slot(data, 3), "5");
    // The 200 characters are cut to the slot's 128 and do not run on into another slot.
    EXPECT_EQ(Slot(data, 4), std::string(128, 'x'));
}

TEST(SDCardLineImage, FileThatCannotBeOpenedRaises) {
    std::vector<uint8_t> data;
    // A file that cannot be opened throws, while one with too few lines only makes the image
    // function return false.
    EXPECT_THROW(ReadSDCardLineImage("/nonexistent/12345678.xls", data), std::exception);
}

TEST(SDCardLineImage, ParserChoiceByTheFirstEightBytes) {
    // Eight bytes are not enough even if all are digits; at least a ninth must follow before the
    // content is judged.
    EXPECT_EQ(ClassifySDCardImage(std::vector<uint8_t>(8, '1')), TSDCardImage::TooShort);
    EXPECT_EQ(ClassifySDCardImage(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', 0}),
              TSDCardImage::Lines);
    EXPECT_EQ(ClassifySDCardImage(std::vector<uint8_t>{0, 0, 0, 0, 5, 0, 0, 0, 0}), TSDCardImage::Records);
    // One character that is not a digit among the first eight is enough to make it a record
    // archive.
    EXPECT_EQ(ClassifySDCardImage(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', 'x', 0}),
              TSDCardImage::Records);
}

// --- The download -----------------------------------------------------------------------------------

struct TDownloadCase {
    const char* Name;
    uint32_t Fill;
    uint32_t Status;
    bool Restore;
    std::vector<std::string> Reads;  // after R:18(4)
    size_t Length;
};
void PrintTo(const TDownloadCase& c, std::ostream* os) {
    *os << c.Name;
}

// No fixture state is needed, since the download is a free function working on a terminal local to
// the test.
class SDCardDownloadTest : public ::testing::TestWithParam<TDownloadCase> {};

TEST_P(SDCardDownloadTest, ReadsBlocksOrPagesAsTheFillSays) {
    const TDownloadCase& c = GetParam();
    TMapUSBTerminal terminal;
    terminal.Set('R', 24, U32Bytes(c.Fill));
    terminal.Set('R', 28, U32Bytes(c.Status));
    terminal.Set('R', 50, U32Bytes(384));
    // Starts with leftover bytes, so the size check also proves that old content is replaced and
    // not added to.
    std::vector<uint8_t> data{1, 2, 3};
    std::vector<int32_t> progress;
    ASSERT_TRUE(DownloadSDCardArchive(terminal, c.Restore, data, [&](int32_t p) { progress.push_back(p); }));
    // The first entry is the read of the fill, which comes first in both modes because it decides
    // between them; the cases list what follows it.
    std::vector<std::string> reads(terminal.Log.begin() + 1, terminal.Log.end());
    EXPECT_EQ(reads, c.Reads);
    EXPECT_EQ(data.size(), c.Length);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Progress runs from 0 to 100 even for an empty archive.
    EXPECT_EQ(progress.front(), 0);
}

// Appends the reads of whole blocks to the given ones. The step is 128 where F is addressed in
// bytes and 1 where it is addressed by page number.
std::vector<std::string> BlockReads(const std::vector<std::string>& head, uint32_t blocks, uint32_t step) {
    std::vector<std::string> reads = head;
    for (uint32_t i = 0; i < blocks; ++i) reads.push_back(Format("F:%X(128)", i * step));
    return reads;
}

// The memory size R:50 (384 here) is read only for an overflowed archive or a restore.
INSTANTIATE_TEST_SUITE_P(
    Cases, SDCardDownloadTest,
    ::testing::Values(
        TDownloadCase{"Empty", 0, 0, false, {"R:1C(4)", "R:18(4)", "F:0(128)"}, 0},
        TDownloadCase{"ThreeHundred", 300, 0, false, {"R:1C(4)", "R:18(4)", "F:0(128)", "F:80(128)", "F:100(128)"}, 300},
        TDownloadCase{"FillAboveTheMemorySize", 1000, 0, false, BlockReads({"R:1C(4)", "R:18(4)"}, 8, 128), 1000},
        TDownloadCase{"Overflow", 10, 0x100, false, {"R:1C(4)", "R:32(4)", "F:0(128)", "F:80(128)", "F:100(128)"}, 384},
        TDownloadCase{"Restore", 10, 0, true, {"R:1C(4)", "R:32(4)", "F:0(128)", "F:80(128)", "F:100(128)"}, 384},
        TDownloadCase{"OnePage", 0x80000000u, 0, false, {"F:0(128)"}, 128},
        TDownloadCase{"TwoPages", 0x80000001u, 0, false, {"F:0(128)", "F:1(128)"}, 256},
        TDownloadCase{"PagesAboveTheMemorySize", 0x80000004u, 0, false, BlockReads({}, 5, 1), 640}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SDCardDownload, FailedReadEndsWithFalseKeepingWhatWasRead) {
    TMapUSBTerminal terminal;
    terminal.Set('R', 24, U32Bytes(300));
    terminal.Set('R', 50, U32Bytes(0x8000));
    terminal.Set('F', 0, {7});
    // The second block is refused once, so exactly the first block of 128 bytes is left.
    terminal.Refuse[{'F', 128}] = 1;
    std::vector<uint8_t> data;
    EXPECT_FALSE(DownloadSDCardArchive(terminal, false, data, nullptr));
    ASSERT_EQ(data.size(), 128u);
    EXPECT_EQ(data[0], 7);
    terminal.Refuse[{'R', 24}] = 1;
    EXPECT_FALSE(DownloadSDCardArchive(terminal, false, data, nullptr));
    // When even the fill cannot be read, the data of the earlier download must not remain.
    EXPECT_TRUE(data.empty());

    // A wild page count is read until the instrument refuses, not allocated for up front.
    terminal.Log.clear();
    // The low 31 bits plus one would be 2147483648 pages of 128 bytes, 256 GiB. The buffer
    // therefore has to grow with the pages that really arrive, three here.
    terminal.Set('R', 24, U32Bytes(0xFFFFFFFFu));
    terminal.Refuse[{'F', 3}] = 1;
    EXPECT_FALSE(DownloadSDCardArchive(terminal, false, data, nullptr));
    EXPECT_EQ(data.size(), 3u * 128);
    EXPECT_EQ(terminal.Log, (std::vector<std::string>{"R:18(4)", "F:0(128)", "F:1(128)", "F:2(128)", "F:3(128)"}));
}

// --- DAFO-3 M 6 -------------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, M6RowsAndIdentity) {
    const auto aliases = TDevice::Create<TDeviceDAFO3M6>()->DeviceAliases();
    ASSERT_EQ(aliases.size(), 2u);
    EXPECT_EQ(aliases[0].Name, "ДАФО-3 М 6");
    EXPECT_EQ(aliases[0].Category, 2);
    EXPECT_EQ(aliases[0].Description,
              "Термогигрометр ДАФО-3, представляющий собой портативный прибор в чёрном пластиковом корпусе с "
              "однострочным жидкокристаллическим сегментным индикатором.");
    EXPECT_TRUE(aliases[0].Features.none());
    EXPECT_EQ(aliases[1].Name, "ДАФО-3 М 6-Д");
    // Feature 0 is what tells the two rows apart: it stands for the pressure sensor and decides
    // whether P is built.
    EXPECT_TRUE(aliases[1].Features.test(0));
    EXPECT_EQ(aliases[1].Description, aliases[0].Description + "\nС возможностью измерения атмосферного давления.");
    const TDeviceType type = TDevice::Create<TDeviceDAFO3M6>()->DeviceType();
    EXPECT_EQ(type.Identifier, StringToGUID("{DC0C5423-1F45-4F49-BEC3-722227D49273}"));
    EXPECT_EQ(type.PIDs, (std::vector<int32_t>{0x1026, 0x1126}));
    EXPECT_EQ(type.MajorVersions, std::vector<int32_t>{1});
    EXPECT_NE(FindDeviceClass(type.Identifier), nullptr);
    EXPECT_TRUE(TDevice::Create<TDeviceDAFO3M6>()->HasSDCard());
    UseEnglish();
    EXPECT_EQ(TDevice::Create<TDeviceDAFO3M6>()->DeviceAliases()[1].Name, "DAFO-3 M 6-D");
}

TEST_F(LoggerMeterTest, M6BuildAndPollWithStatusBits) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M6>("ДАФО-3 М 6-Д", terminal);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "P@8", "B@54"}));
    const auto p = device->Parameters();

    // Bit 16 means a card is present. It has to be set in a good status, or the poll would add the
    // missing-card warning.
    terminal->Set('R', 0, LiveBlock(0x10000, 21.5f, 40.0f, 745.0f, 80));
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(terminal->Log.back(), "R:0(64)");
    EXPECT_EQ(DoubleValue(p[0]), 21.5);
    EXPECT_EQ(DoubleValue(p[2]), 745);
    EXPECT_EQ(DoubleValue(p[3]), 80);
    EXPECT_EQ(device->WarningString, "");

    // Pressure sensor failed: it keeps its value; the card is out and broken.
    terminal->Set('R', 0, LiveBlock(0x201, 22.0f, 41.0f, 700.0f, 70));
    device->DropWarnings();
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_TRUE(p[2]->Error);
    EXPECT_EQ(p[2]->ErrorString, "Сенсор неисправен!");
    EXPECT_EQ(DoubleValue(p[2]), 745);
    EXPECT_EQ(DoubleValue(p[0]), 22);
    EXPECT_EQ(DoubleValue(p[3]), 70);
    EXPECT_EQ(device->WarningString, "Отсутствует SD-карта! + SD-карта неисправна!");

    // Bits 3 and 13: the error alone, nothing stored.
    terminal->Set('R', 0, LiveBlock(0x12008, 30.0f, 50.0f, 750.0f, 5));
    device->DropWarnings();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_TRUE(device->Error);
    EXPECT_EQ(device->ErrorString, "Критический уровень заряда!");
    EXPECT_EQ(device->WarningString, "");
    EXPECT_EQ(DoubleValue(p[0]), 22);
    EXPECT_EQ(DoubleValue(p[3]), 70);
}

// The model without pressure must step over it in the live block, in the record and in the line.
// Its status has the pressure fault bit set, its record still carries the pressure byte and its
// line the third column, yet the rows have three values.
TEST_F(LoggerMeterTest, M6WithoutPressureSkipsItEverywhere) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M6>("ДАФО-3 М 6", terminal);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "B@54"}));
    terminal->Set('R', 0, LiveBlock(0x10200, 21.5f, 40.0f, 745.0f, 80));
    ASSERT_TRUE(device->ReadDevice());
    const auto archive = Concat({{0, 0, 0, 0, 60, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)), {0xD7, 0x00, 45, 0x2D}});
    ASSERT_TRUE(device->ParseStatistic(archive, nullptr));
    // The eight leading digits make ParseStatistic treat this as lines, though the archive before
    // it went through the same call as records.
    ASSERT_TRUE(device->ParseStatistic(Image("12345678\nx\n05.03.2024 14:07:00\t23,4\t-\t745\t1"), nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "45.0", "60"}));
    // A lone dash in a column means the sensor had failed, and it does not cost the whole row.
    EXPECT_EQ(rows[1].Values[1], "Сенсор неисправен!");
}

TEST_F(LoggerMeterTest, M6MarkerCutAfterItsChargeByteStopsTheWalk) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M6>("ДАФО-3 М 6-Д", terminal);
    ASSERT_NE(device, nullptr);
    // A record, then a marker of its time and charge byte only: the walk ends before the charge.
    const auto archive = Concat({U32Bytes(uint32_t(CRecordTime)), {0xD7, 0x00, 45, 0x2D}, {0, 0, 0, 0, 77}});
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseStatistic(archive, [&](int32_t p) { progress.push_back(p); }));
    // Only the record's 8 of 13 bytes are reported, 62 percent; the cut marker ends the walk
    // without a report and without spoiling the result.
    EXPECT_EQ(progress, std::vector<int32_t>{62});
    EXPECT_EQ(Stored().size(), 1u);
}

// A record is the time, temperature in tenths, humidity in percent and pressure as an amount above
// 700, so 2Dh = 45 gives 745. FFFFh or FFh in a field marks that value alone as out of range. The
// marker comes between the records, so only the second row has the battery 90. The last record has
// no humidity byte and is dropped whole.
TEST_F(LoggerMeterTest, M6MemoryRecordsAndSentinels) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M6>("ДАФО-3 М 6-Д", terminal);
    ASSERT_NE(device, nullptr);
    const auto archive = Concat({U32Bytes(uint32_t(CRecordTime)), {0xD7, 0x00, 0xFF, 0x2D},
                                 {0, 0, 0, 0, 90, 0, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xFF, 0xFF, 50, 0xFF},
                                 U32Bytes(uint32_t(CRecordTime + 120)), {0x10, 0x00}});  // cut in the humidity
    std::vector<int32_t> progress;
    // Eight bytes are refused as too short, whatever they contain.
    EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>(8, 0), nullptr));
    ASSERT_TRUE(device->ParseStatistic(archive, [&](int32_t p) { progress.push_back(p); }));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "Значение вне допустимого диапазона!", "745.0", ""}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Значение вне допустимого диапазона!", "50.0",
                                                        "Значение вне допустимого диапазона!", "90"}));
    ASSERT_FALSE(progress.empty());
}

// Battery lines apply to the data lines after them until the next one. The charge is kept in one
// byte, so 300 becomes 300 - 256 = 44, and 255 means unknown and empties the column. A line needs
// one valid date and at least three columns; other lines are passed over without ending the parse.
// Four of the data lines meet this and give rows.
TEST_F(LoggerMeterTest, M6SDCardLines) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M6>("ДАФО-3 М 6-Д", terminal);
    ASSERT_NE(device, nullptr);
    const std::string file =
        "12345678\n"
        "Дата\tT\tH\tP\n"
        "Battery:300\tError:0x00\n"
        "05.03.2024 14:07:00\t23,4\t-\t745\n"
        "05.03.2024 14:07:01\t 1\t2\t3\t4\n"          // 4 columns: the first three
        "05.03.2024 14:07:02\t1\t2\n"                  // 2 columns: no row
        "31.02.2024 14:07:03\t1\t2\t3\n"               // no such date
        "05.03.2024 14:07:04 05.03.2024 14:07:05\t1\t2\t3\n"  // two dates: not a data line
        "Battery:255\tError:0x1F\n"
        "05.03.2024 14:07:06\t-1,25\t99999999999999999999999999999999999999999\t0\n"
        "garbage\n"
        "Battery:00000000033\tError:0x00\n"  // leading zeros: 33
        "05.03.2024 14:07:07\t1\t2\t3\n";
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseSDCardStatistic("x.xls", Image(file), [&](int32_t p) { progress.push_back(p); }));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Time, LineTime());
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"23.4", "Сенсор неисправен!", "745.0", "44"}));
    EXPECT_EQ(rows[1].Time, LineTime(1));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"1.0", "2.0", "3.0", "44"}));
    EXPECT_EQ(rows[2].Time, LineTime(6));
    // A decimal comma is accepted, and -1.25 is shown with one digit as -1.2. The number with too
    // many digits is treated like a failed sensor, not stored as a huge value.
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"-1.2", "Сенсор неисправен!", "0.0", ""}));
    EXPECT_EQ(rows[3].Values, (std::vector<std::string>{"1.0", "2.0", "3.0", "33"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.back(), 100);

    // A file without any data line is a failure, so the caller can tell it from a good import.
    EXPECT_FALSE(device->ParseSDCardStatistic("x.xls", Image("12345678\nx\nno dates here"), nullptr));
}

TEST_F(LoggerMeterTest, M6PeriodClockAndClearing) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M6>("ДАФО-3 М 6-Д", terminal);
    ASSERT_NE(device, nullptr);
    terminal->Set('I', 0x1802, {60, 0});
    // Low byte first this is 00010100h, bit 8 for overflow and bit 16 for the card.
    terminal->Set('R', 28, {0x00, 0x01, 0x01, 0x00});
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    ASSERT_TRUE(device->SetWritePeriod(65536000));
    EXPECT_EQ(terminal->Log.back(), "W I:1802 FFFF");
    ASSERT_TRUE(device->SynchronizeDateTime());
    EXPECT_EQ(terminal->Log.back().substr(0, 7), "W R:20 ");
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // Clearing zeroes the fill, then reads the status and writes it back without bit 8 but with
    // the card's bit 16, and last writes the word at 38h. The order matters to the log, and all
    // three writes must come.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W R:18 00000000", "R:1C(4)", "W R:1C 00000100",
                                                       "W R:38 05000000"}));
    // If the fill cannot be zeroed, the clearing stops there and leaves the status as it was.
    terminal->Refuse[{'R', 24}] = 1;
    terminal->Log.clear();
    EXPECT_FALSE(device->ResetStatistic());
    EXPECT_EQ(terminal->Log.size(), 1u);
}


// --- DAFO-3 K-1 -------------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, K1RowsAndIdentity) {
    const auto aliases = TDevice::Create<TDeviceDAFO3K1>()->DeviceAliases();
    ASSERT_EQ(aliases.size(), 2u);
    EXPECT_EQ(aliases[0].Name, "ДАФО-3 К-1");
    EXPECT_EQ(aliases[1].Name, "ДАФО-3 К-Д-1");
    EXPECT_EQ(aliases[0].Description,
              "Термогигрометр ДАФО-3, представляющий собой портативный прибор в чёрном пластиковом корпусе с "
              "двухстрочным жидкокристаллическим сегментным индикатором.");
    EXPECT_EQ(aliases[1].Description, aliases[0].Description + "\nС возможностью измерения атмосферного давления.");
    for (const auto& alias : aliases) {
        EXPECT_EQ(alias.Category, 2);
        // Even the row with pressure in its description carries no feature, because this model
        // learns about pressure from its configuration word.
        EXPECT_TRUE(alias.Features.none());
    }
    const TDeviceType type = TDevice::Create<TDeviceDAFO3K1>()->DeviceType();
    EXPECT_EQ(type.Identifier, StringToGUID("{D5D62382-3D68-44CE-B9E6-B5DDBF21A032}"));
    EXPECT_EQ(type.PIDs, std::vector<int32_t>{0x1107});
    EXPECT_EQ(type.MajorVersions, std::vector<int32_t>{3});
    EXPECT_NE(FindDeviceClass(type.Identifier), nullptr);
    UseEnglish();
    EXPECT_EQ(TDevice::Create<TDeviceDAFO3K1>()->DeviceAliases()[1].Name, "DAFO-3 K-D-1");
    EXPECT_EQ(TDevice::Create<TDeviceDAFO3K1>()->DeviceAliases()[0].Description,
              "Thermohygrometer DAFO-3, which is a portable device in a black plastic case with a two-line liquid "
              "crystal display.");
}

// A configuration and status word with the parameters they must lead to. Bit 11 of the
// configuration adds the pressure, bit 17 of the status the globe and the two computed loads;
// Kinds and Formulas are in parameter order.
struct TK1Case {
    const char* Name;
    uint16_t Configuration;
    uint32_t Status;
    std::vector<std::string> Kinds;  // "symbol/description" of each parameter
    std::vector<std::string> Formulas;
};
void PrintTo(const TK1Case& c, std::ostream* os) {
    *os << c.Name;
}

// Joins the logger fixture, which supplies Build, with the case parameter.
class K1BuildTest : public LoggerMeterTest, public ::testing::WithParamInterface<TK1Case> {};

TEST_P(K1BuildTest, FirstPollBuildsFromTheConfiguration) {
    const TK1Case& c = GetParam();
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3K1>("ДАФО-3 К-1", terminal);
    ASSERT_NE(device, nullptr);
    // Build alone cannot know the sensors, so it leaves the list empty until the instrument has
    // been asked.
    EXPECT_TRUE(device->Parameters().empty());
    terminal->Set('I', 0x1800, {uint8_t(c.Configuration), uint8_t(c.Configuration >> 8)});
    terminal->Set('R', 0, LiveBlock(c.Status, 20.0f, 50.0f, 750.0f, 90));
    ASSERT_TRUE(device->ReadDevice());
    // The status is read by itself first, to choose the parameters, and again as part of the
    // 64-byte block that fills them.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:1800(2)", "R:1C(4)", "R:0(64)"}));
    std::vector<std::string> symbols;
    std::vector<std::string> formulas;
    for (auto* p : device->Parameters()) {
        symbols.push_back(p->Symbol + "/" + p->Description);
        // Computed parameters are picked out by type, so an ordinary one in their place would show
        // as a missing formula.
        if (auto* calculated = dynamic_cast<TCalculatedDoubleParameter*>(p)) formulas.push_back(calculated->Formula);
    }
    EXPECT_EQ(symbols, c.Kinds);
    EXPECT_EQ(formulas, c.Formulas);
    EXPECT_TRUE(device->Initialized);
    // Not built again.
    terminal->Log.clear();
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"R:0(64)"});
}

// The variables X0, X1 and X2 are air, globe and humidity in both sets. With a pressure sensor the
// constant gives way to X3 times 1.3332, so 750 enters the formula as 999.9.
INSTANTIATE_TEST_SUITE_P(
    Cases, K1BuildTest,
    ::testing::Values(TK1Case{"Pressure", 0x0800, 0x10000, {"T/", "H/", "P/", "B/"}, {}},
                      TK1Case{"Probe", 0, 0x30000, {"T/воздух", "T/чёрная сфера", "H/", "T/ТНС1", "T/ТНС2", "B/"},
                              {"TL1(X0, X1, X2, 1013.25)", "TL2(X0, X1, X2, 1013.25)"}},
                      TK1Case{"Both", 0x0800, 0x30000, {"T/воздух", "T/чёрная сфера", "H/", "P/", "T/ТНС1", "T/ТНС2", "B/"},
                              {"TL1(X0, X1, X2, X3*1.3332)", "TL2(X0, X1, X2, X3*1.3332)"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LoggerMeterTest, K1FailedConfigurationReadBuildsNothing) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3K1>("ДАФО-3 К-1", terminal);
    ASSERT_NE(device, nullptr);
    // The refusal lasts for one access only. The failed poll leaves the device unbuilt, and so the
    // next poll starts the build afresh and succeeds.
    terminal->Refuse[{'R', 28}] = 1;
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_TRUE(device->Parameters().empty());
    EXPECT_FALSE(device->Initialized);
    ASSERT_TRUE(device->ReadDevice());
    // With configuration and status all zero the set is temperature, humidity and battery.
    EXPECT_EQ(device->Parameters().size(), 3u);
}

// Follows one device with pressure and globe, seven parameters in the order air, globe, humidity,
// pressure, two loads, battery. The first poll must come before any parsing, since it sets both
// the columns and the 16-byte record length. Rows from the record archive stay stored while the
// lines are parsed, so the counts go on from 2 to 5.
TEST_F(LoggerMeterTest, K1PollAndArchivesWithTheBlackGlobe) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3K1>("ДАФО-3 К-Д-1", terminal);
    ASSERT_NE(device, nullptr);
    terminal->Set('I', 0x1800, {0x00, 0x08});
    // Bit 19 is the globe's fault, bit 17 the probe that has it, bit 16 the card.
    auto block = LiveBlock(0x80000 | 0x20000 | 0x10000, 20.0f, 50.0f, 750.0f, 90);
    const float globe = 35.5f;
    std::memcpy(block.data() + 12, &globe, 4);
    terminal->Set('R', 0, block);
    ASSERT_TRUE(device->ReadDevice());
    const auto p = device->Parameters();
    ASSERT_EQ(p.size(), 7u);
    EXPECT_TRUE(p[1]->Error);
    EXPECT_EQ(p[1]->ErrorString, "Сенсор неисправен!");
    EXPECT_EQ(DoubleValue(p[0]), 20);
    EXPECT_EQ(DoubleValue(p[3]), 750);
    EXPECT_EQ(DoubleValue(p[6]), 90);

    // Card out and broken: both warnings.
    block = LiveBlock(0x20001, 20.0f, 50.0f, 750.0f, 90);
    // Bit 17 stays set in the later blocks as the probe does not change; clearing bit 16 and
    // setting bit 0 brings both card warnings.
    terminal->Set('R', 0, block);
    device->DropWarnings();
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(device->WarningString, "Отсутствует SD-карта! + SD-карта неисправна!");

    // Bits 15 and 13: the memory error alone, the battery is kept.
    terminal->Set('R', 0, LiveBlock(0x2A000, 20.0f, 50.0f, 750.0f, 10));
    device->DropWarnings();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Информационная память неисправна!");
    EXPECT_EQ(device->WarningString, "");
    EXPECT_EQ(DoubleValue(p[6]), 90);

    // 16-byte data records, 8-byte markers; the globe's sentinel leaves the temperature.
    const auto archive = Concat({{0, 0, 0, 0, 77, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)),
                                 {0xD7, 0x00, 45, 0x2D, 0xFF, 0xFF}, std::vector<uint8_t>(6, 0xAA),
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xD8, 0x00, 46, 0x2E, 0x64, 0x01},
                                 std::vector<uint8_t>(6, 0)});
    ASSERT_TRUE(device->ParseStatistic(archive, nullptr));
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values[0], "21.5");
    // The sentinel is reported by this model as an unknown error, where the M 6 says out of range.
    EXPECT_EQ(rows[0].Values[1], "Неизвестная ошибка!");
    EXPECT_EQ(rows[0].Values[2], "45.0");
    EXPECT_EQ(rows[0].Values[3], "745.0");
    EXPECT_EQ(rows[0].Values[6], "77");
    EXPECT_EQ(rows[1].Values[1], "35.6");

    // Lines: 2 columns no row, 4 columns the globe, 5 columns not the globe.
    const std::string file =
        "12345678\nhead\n"
        "05.03.2024 14:07:00\t1\t2\n"
        "05.03.2024 14:07:01\t1\t2\t3\t4\n"
        "05.03.2024 14:07:02\t5\t6\t7\t8\t9\n"
        "05.03.2024 14:07:03\t5\t\t7\n";
    ASSERT_TRUE(device->ParseStatistic(Image(file), nullptr));
    rows = Stored();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2].Time, LineTime(1));
    // Compares just the four measured columns, as the loads and the battery are not the subject
    // here.
    const auto firstFour = [&](size_t row) {
        return std::vector<std::string>(rows[row].Values.begin(), rows[row].Values.begin() + 4);
    };
    // In the file the globe is the fourth column, after the pressure, but in the row it stands
    // second. With five columns the fourth is not taken as the globe, which stays empty. An empty
    // column within the line is an error for that value alone.
    EXPECT_EQ(firstFour(2), (std::vector<std::string>{"1.0", "4.0", "2.0", "3.0"}));
    EXPECT_EQ(firstFour(3), (std::vector<std::string>{"5.0", "", "6.0", "7.0"}));
    EXPECT_EQ(firstFour(4), (std::vector<std::string>{"5.0", "", "Неизвестная ошибка!", "7.0"}));
}

TEST_F(LoggerMeterTest, K1WithoutTheGlobeReadsEightByteRecords) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3K1>("ДАФО-3 К-1", terminal);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    // The same fields without the globe make 8 bytes. The pressure byte is still there but has no
    // column, since the configuration left bit 11 clear.
    const auto archive = Concat({U32Bytes(uint32_t(CRecordTime)), {0xD7, 0x00, 45, 0x2D},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xFF, 0xFF, 46, 0x2E}});
    ASSERT_TRUE(device->ParseStatistic(archive, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Time, LocalMs(CRecordTime + 60));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Неизвестная ошибка!", "46.0", ""}));
}

// --- LUF-5 K-P-1 ------------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, LUF5KP1RowBuildPollAndArchives) {
    const auto aliases = TDevice::Create<TDeviceLUF5KP1>()->DeviceAliases();
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].Category, 1);
    EXPECT_EQ(aliases[0].Name, "ЛУФ-5 К-П-1");
    EXPECT_EQ(aliases[0].Description,
              "Гигрометр ЛУФ-5, представляющий собой портативный прибор в чёрном пластиковом корпусе с "
              "двухстрочным жидкокристаллическим сегментным индикатором.");
    const TDeviceType type = TDevice::Create<TDeviceLUF5KP1>()->DeviceType();
    EXPECT_EQ(type.Identifier, StringToGUID("{C8520037-FF37-4437-8BC2-F3D85261A95D}"));
    // Product number and major version are the same as for the DAFO-3 K-1, so these two alone
    // cannot tell the models apart.
    EXPECT_EQ(type.PIDs, std::vector<int32_t>{0x1107});
    EXPECT_EQ(type.MajorVersions, std::vector<int32_t>{3});

    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceLUF5KP1>("ЛУФ-5 К-П-1", terminal);
    ASSERT_NE(device, nullptr);
    // This model has one fixed set of sensors, so it is ready after the build and needs no first
    // poll.
    EXPECT_TRUE(device->Initialized);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "T@4", "B@54"}));
    const auto p = device->Parameters();
    // Bit 2 marks the second sensor as failed and bit 16 reports the card.
    terminal->Set('R', 0, LiveBlock(0x10004, 20.0f, -3.5f, 0, 66));
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(DoubleValue(p[0]), 20);
    EXPECT_TRUE(p[1]->Error);
    EXPECT_EQ(p[1]->ErrorString, "Сенсор неисправен!");
    EXPECT_EQ(DoubleValue(p[2]), 66);

    // The dew point's sentinel; the last record is cut after its temperature.
    const auto archive = Concat({U32Bytes(uint32_t(CRecordTime)), {0xD7, 0x00, 0xFF, 0xFF},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xD7, 0x00, 0xE2, 0xFF},
                                 U32Bytes(uint32_t(CRecordTime + 120)), {0xD7, 0x00}});
    ASSERT_TRUE(device->ParseStatistic(archive, nullptr));
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "Неизвестная ошибка!", ""}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"21.5", "-3.0", ""}));

    // Exactly two columns.
    const std::string file =
        "12345678\nhead\n"
        "05.03.2024 14:07:00\t1\t2\t3\n"
        "05.03.2024 14:07:01\t1,5\t-2,5\n";
    // The line with three columns is skipped here rather than cut to two, so a file of another
    // model does not give false dew points.
    ASSERT_TRUE(device->ParseSDCardStatistic("12345678.xls", Image(file), nullptr));
    rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].Time, LineTime(1));
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"1.5", "-2.5", ""}));
}


// --- DAFO-3 M 6-1 -----------------------------------------------------------------------------------

// A 36-byte clock record: values, status word, clock bytes (second .. year - 2000).
std::vector<uint8_t> ClockRecord(float t, float h, float p, uint16_t status, std::vector<uint8_t> clock) {
    std::vector<uint8_t> record(36, 0);
    std::memcpy(record.data(), &t, 4);
    std::memcpy(record.data() + 4, &h, 4);
    std::memcpy(record.data() + 8, &p, 4);
    record[28] = uint8_t(status);
    record[29] = uint8_t(status >> 8);
    std::copy(clock.begin(), clock.end(), record.begin() + 30);
    return record;
}

// Places the record straight after the nine letters of the mark, at bytes 9 to 44 of a 512-byte
// sector; the rest stays zero.
std::vector<uint8_t> Sector(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data(), "STATISTIC", 9);
    std::copy(record.begin(), record.end(), sector.begin() + 9);
    return sector;
}

// UTC ms of the local time 2024-03-05 14:07:Second.
int64_t ClockTime(int second) {
    return LineTime(second);
}

// Keeps the terminal, so that tests can set registers and read the log after the build, and a
// temporary folder for card files. The major version chooses the whole protocol, and each test
// states it.
class M61Test : public LoggerMeterTest {
protected:
    // The version is set after the build, in place of one learned from an instrument. Returns null
    // if the build failed, which each caller checks first; the fixture keeps the ownership.
    TDeviceDAFO3M61* Make(int32_t major, const std::string& row = "ДАФО-3 М 6-Д-1") {
        Terminal = std::make_shared<TMapUSBTerminal>();
        auto* device = Build<TDeviceDAFO3M61>(row, Terminal);
        if (device) {
            device->MajorVersion = major;
            device->MinorVersion = 5;
        }
        return device;
    }
    // Writes the sectors one after another without padding, so a shorter last piece makes a card
    // that ends inside a sector. Returns the full path for the driver to open.
    std::string WriteCard(const std::string& name, std::initializer_list<std::vector<uint8_t>> sectors) {
        std::string bytes;
        for (const auto& sector : sectors) bytes.append(sector.begin(), sector.end());
        Card.WriteFile(name, bytes);
        return Card.File(name);
    }
    std::shared_ptr<TMapUSBTerminal> Terminal;
    TTempFolder Card;
};

TEST_F(M61Test, RowsAndIdentity) {
    const auto aliases = TDevice::Create<TDeviceDAFO3M61>()->DeviceAliases();
    ASSERT_EQ(aliases.size(), 2u);
    EXPECT_EQ(aliases[0].Name, "ДАФО-3 М 6-1");
    EXPECT_EQ(aliases[1].Name, "ДАФО-3 М 6-Д-1");
    EXPECT_TRUE(aliases[1].Features.test(0));
    EXPECT_EQ(aliases[1].Description,
              "Термогигрометр ДАФО-3, представляющий собой портативный прибор в чёрном пластиковом корпусе с "
              "двухстрочным жидкокристаллическим сегментным индикатором.\nС возможностью измерения атмосферного "
              "давления.");
    const TDeviceType type = TDevice::Create<TDeviceDAFO3M61>()->DeviceType();
    EXPECT_EQ(type.Identifier, StringToGUID("{427152C3-73B3-4563-9E63-FD0FB265C759}"));
    EXPECT_EQ(type.PIDs, (std::vector<int32_t>{0x100C, 0x111B}));
    EXPECT_EQ(type.MajorVersions, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_NE(FindDeviceClass(type.Identifier), nullptr);
}

// One status word under one firmware, with the texts expected and the last read made; LastRead is
// empty if nothing may be read at all.
struct TM61PollCase {
    const char* Name;
    int32_t Major;
    uint32_t Status;
    bool Result;
    const char* Error;
    const char* Warning;
    std::string LastRead;
};
void PrintTo(const TM61PollCase& c, std::ostream* os) {
    *os << c.Name;
}

class M61PollTest : public M61Test, public ::testing::WithParamInterface<TM61PollCase> {};

TEST_P(M61PollTest, StatusTableFollowsTheFirmware) {
    const TM61PollCase& c = GetParam();
    auto* device = Make(c.Major);
    ASSERT_NE(device, nullptr);
    Terminal->Set('R', 0, LiveBlock(c.Status, 21.0f, 40.0f, 750.0f, 55));
    EXPECT_EQ(device->ReadDevice(), c.Result);
    EXPECT_EQ(device->ErrorString, c.Error);
    EXPECT_EQ(device->WarningString, c.Warning);
    // Wrapped in a string so that the text is compared and not the two pointers.
    EXPECT_EQ(device->Error, std::string(c.Error) != "");
    // back() on an empty log is undefined, and the unknown version leaves the log empty.
    EXPECT_EQ(Terminal->Log.empty() ? "" : Terminal->Log.back(), c.LastRead);
    const auto p = device->Parameters();
    // A refused poll must leave the value at its initial 0.
    EXPECT_EQ(DoubleValue(p[0]), c.Result ? 21.0 : 0.0);
    if (c.Result) {
        // The battery lies at 54. A read of 32 bytes ends before it, so it is dormant and 0 on
        // majors 1 and 2, while the 56 bytes of major 3 just include it.
        EXPECT_EQ(p[3]->Dormant, c.Major != 3);
        EXPECT_EQ(DoubleValue(p[3]), c.Major == 3 ? 55 : 0);
    }
}

// The same bit means different things by version. On major 2 the broken card is still reported
// beside the critical charge, unlike on the M 6. On majors 1 and 2 a missing card gives no
// warning, though bit 16 is clear in all these cases. 3101h sets bits 0, 8, 12 and 13, which with
// the missing card makes five warnings in a fixed order.
INSTANTIATE_TEST_SUITE_P(
    Cases, M61PollTest,
    ::testing::Values(
        TM61PollCase{"Major2Errors", 2, 0x9, false, "Критический уровень заряда!", "SD-карта неисправна!", "R:0(32)"},
        TM61PollCase{"Major1Good", 1, 0x100, true, "", "Внутренняя память переполнена!", "R:0(32)"},
        TM61PollCase{"Major1MemoryBit10", 1, 0x400, false, "Информационная память неисправна!", "", "R:0(32)"},
        TM61PollCase{"Major3CardMissing", 3, 0, true, "", "Отсутствует SD-карта!", "R:0(56)"},
        TM61PollCase{"Major3AllWarnings", 3, 0x3101, true, "",
                     "Внутренние часы не синхронизированы! + Низкий уровень заряда! + Отсутствует SD-карта! + "
                     "SD-карта неисправна! + Внутренняя память переполнена!",
                     "R:0(56)"},
        TM61PollCase{"UnknownMajor", 4, 0, false, "Неизвестная версия прошивки!", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(M61Test, RecordDownloadByIndexWithTheCountCut) {
    auto* device = Make(2);
    ASSERT_NE(device, nullptr);
    // The register holds the index of the last record, so 2 means three reads, 0 to 2, and 3 * 36
    // = 108 bytes. F is addressed here by record number, not by byte.
    Terminal->Set('R', 24, U32Bytes(2));
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, true, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:18(4)", "F:0(36)", "F:1(36)", "F:2(36)"}));
    EXPECT_EQ(data.size(), 108u);
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 33, 67, 100}));

    // FFFFFFFFh would wrap to no record: the count stops at 65,536.
    Terminal->Set('R', 24, U32Bytes(0xFFFFFFFFu));
    Terminal->Refuse[{'F', 3}] = 1;
    Terminal->Log.clear();
    EXPECT_FALSE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(Terminal->Log.size(), 5u);
    // After a failure the data keeps its full size for 65,536 records, unlike the block download
    // above, so the size says nothing about how much was read.
    EXPECT_EQ(data.size(), 65536u * 36);

    // A major without a protocol fails in every call and empties the data, so nothing of the
    // earlier download is left.
    device->MajorVersion = 7;
    EXPECT_FALSE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>(100, 1), nullptr));
    EXPECT_FALSE(device->SynchronizeDateTime());
}

TEST_F(M61Test, ClockRecordsSkipInvalidDatesAndMarkFailedSensors) {
    auto* device = Make(1);
    ASSERT_NE(device, nullptr);
    // The first 36 bytes are a head and not a record; the walk starts behind them.
    const auto head = std::vector<uint8_t>(36, '1');
    const auto image = Concat({head, ClockRecord(20.5f, 40.0f, 745.0f, 0, {0, 7, 14, 5, 3, 24}),
                               ClockRecord(1, 2, 3, 0, {0, 7, 14, 5, 13, 24}),
                               ClockRecord(21.5f, 41.0f, 746.0f, 0x204, {1, 7, 14, 5, 3, 24}), {1, 2, 3}});
    ASSERT_TRUE(device->ParseStatistic(image, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, ClockTime(0));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"20.5", "40.0", "745.0", ""}));
    EXPECT_EQ(rows[1].Time, ClockTime(1));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"21.5", "Сенсор неисправен!", "Сенсор неисправен!", ""}));
    // Only the head, as a download of R:24 = 0 gives.
    EXPECT_FALSE(device->ParseStatistic(head, nullptr));
}

// A raw card is reduced to the same form as a download: 36 bytes from the first sector as the
// head, then 36 from each marked sector. Reading stops at the first sector without the mark or at
// the end of the file, and both are normal ends.
TEST_F(M61Test, RawCardOfStatisticSectors) {
    auto* device = Make(1);
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> sector0(512, 0);
    std::memcpy(sector0.data(), "12345678", 8);
    const auto r1 = ClockRecord(20.5f, 40.0f, 745.0f, 0, {0, 7, 14, 5, 3, 24});
    const auto r2 = ClockRecord(1, 2, 3, 0, {0, 7, 14, 5, 13, 24});
    const auto r3 = ClockRecord(21.5f, 41.0f, 746.0f, 0, {1, 7, 14, 5, 3, 24});
    const std::string card =
        WriteCard("card.img", {sector0, Sector(r1), Sector(r2), Sector(r3), std::vector<uint8_t>(512, 0)});
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->ReadSDCardStatistic(card, data, nullptr));
    // The head and three records, 4 * 36. The reader does not look at dates, so the record of
    // month 13 is still counted here and drops out only in the parse, which leaves two rows.
    EXPECT_EQ(data.size(), 144u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 8), "12345678");
    ASSERT_TRUE(device->ParseSDCardStatistic(card, data, nullptr));
    EXPECT_EQ(Stored().size(), 2u);

    // Ending right after the third sector, or in the middle of a fourth: the records so far.
    const std::string ends = WriteCard("ends.img", {sector0, Sector(r1), Sector(r2), Sector(r3)});
    ASSERT_TRUE(device->ReadSDCardStatistic(ends, data, nullptr));
    EXPECT_EQ(data.size(), 144u);
    const auto second = Sector(r2);
    // The 100 bytes of the second sector already hold its whole record, up to byte 44, but an
    // incomplete sector is not used: 72 is the head and one record.
    const std::string cut =
        WriteCard("cut.img", {sector0, Sector(r1), std::vector<uint8_t>(second.begin(), second.begin() + 100)});
    ASSERT_TRUE(device->ReadSDCardStatistic(cut, data, nullptr));
    EXPECT_EQ(data.size(), 72u);

    // The extension test is case-sensitive: ".XLS" is a raw card, ".xls" the statistic file.
    const std::string upper = WriteCard("12345678.XLS", {sector0, Sector(r1)});
    ASSERT_TRUE(device->ReadSDCardStatistic(upper, data, nullptr));
    EXPECT_EQ(data.size(), 72u);
    EXPECT_FALSE(IsDAFO3M61StatisticFile(upper));
    // Only the name is judged; no such file has been written in this test.
    EXPECT_TRUE(IsDAFO3M61StatisticFile(Card.File("12345678.xls")));

    EXPECT_FALSE(device->ReadSDCardStatistic(Card.File("missing.img"), data, nullptr));
    EXPECT_TRUE(data.empty());
}

TEST_F(M61Test, Major3UsesTheStatisticFileAndWholeRecords) {
    auto* device = Make(3);
    ASSERT_NE(device, nullptr);
    Card.WriteFile("12345678.xls",
                   "12345678\r\nhead\r\n05.03.2024 14:07:00\t1\t2\t3\t4\r\n05.03.2024 14:07:01\t1\t2\t3\r\n");
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->ReadSDCardStatistic(Card.File("12345678.xls"), data, nullptr));
    ASSERT_TRUE(device->ParseSDCardStatistic(Card.File("12345678.xls"), data, nullptr));
    auto rows = Stored();
    // Exactly three columns are needed here, while the M 6 takes the first three of a longer line.
    ASSERT_EQ(rows.size(), 1u) << "exactly 3 columns";
    EXPECT_EQ(rows[0].Time, LineTime(1));

    // The record decoder takes whole records only and is true even without one.
    const auto archive = Concat({{0, 0, 0, 0, 50, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)), {0xD7, 0x00, 45, 0x2D},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xD7, 0x00, 45}});
    ASSERT_TRUE(device->ParseStatistic(archive, nullptr));
    rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "45.0", "745.0", "50"}));
    // A marker and one stray byte give no row and still count as success, where majors 1 and 2
    // fail on an archive with only its head.
    EXPECT_TRUE(device->ParseStatistic(Concat({{0, 0, 0, 0, 50, 0, 0, 0, 0}}), nullptr));
}

TEST_F(M61Test, ClockAndClearingByFirmware) {
    auto* device = Make(2);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->SynchronizeDateTime());
    EXPECT_EQ(Terminal->Log.back().substr(0, 7), "W R:1E ");
    // Twelve hex digits are the six clock bytes. Their values follow the current time, so just the
    // address and the length are checked.
    EXPECT_EQ(Terminal->Log.back().size(), 7u + 12);
    Terminal->Set('R', 28, {0x01, 0x01});
    Terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // The status is only two bytes wide here. Clearing takes bit 8 off 0101h and keeps bit 0; the
    // last write then goes to 32h.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"W R:18 00000000", "R:1C(2)", "W R:1C 0100", "W R:32 0100"}));

    // The same device switches its protocol by this field alone: the clock goes to 20h, and the
    // final write of the clearing to 38h instead of 32h.
    device->MajorVersion = 3;
    Terminal->Log.clear();
    ASSERT_TRUE(device->SynchronizeDateTime());
    EXPECT_EQ(Terminal->Log.back().substr(0, 7), "W R:20 ");
    Terminal->Set('R', 28, {0x00, 0x01});
    Terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"W R:18 00000000", "R:1C(2)", "W R:1C 0000", "W R:38 0100"}));
}

}  // namespace
}  // namespace varno::test
