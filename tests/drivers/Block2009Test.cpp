// The 2009 blocks: rows, the channels their tables give, the poll with status and control words,
// the paged download, the record parse, clearing, period and clock, the first poll of a saved
// device on the fake USB bus, and the service polling one over a pty.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "drivers/blocks2009/DeviceBlock2009Unit.h"
#include "model/ParameterTypeUnit.h"
#include "tests/drivers/HandheldTransducerTestSupport.h"

namespace varno::test {
namespace {

// Name of the model row that most tests here hand to the plug and build helpers. It must equal
// rows[0].Name of the identity test, Cyrillic letters included. The texts given to PlugUSB and
// PlugSerial repeat it, followed by a number and a revision such as r1.00, whose leading 1 is the
// one major version the class lists.
const std::string CRow = "ДАФО-3/4-Щ2";
const int64_t CRecordTime = 1718454600;  // local 2024-06-15 12:30:00
// The same moment as CRecordTime in the layout of an archive record, one byte per part: second 0,
// minute 0x1E = 30, hour 0x0C = 12, day 0x0F = 15, month 6, year 0x18 = 24 counted from 2000. The
// record parse test relies on this order when it changes byte 4 to spoil the month and byte 0 to
// move the seconds.
const std::vector<uint8_t> CClock = {0x00, 0x1E, 0x0C, 0x0F, 0x06, 0x18, 0x00, 0x00};

// Tables of one display showing Positions (six bytes) with words for measures 5 and 7.
struct TTables {
    // Two bytes per measure, so 192 bytes describe measures 0 to 95 and measure k starts at byte
    // 2k.
    std::vector<uint8_t> Words = std::vector<uint8_t>(192);
    // Fifteen bytes per display, 32 displays in all. Byte 0 says whether the display is in use,
    // and the position bytes start at byte 1.
    std::vector<uint8_t> Displays = std::vector<uint8_t>(480);
    // One bit per measure, lowest bit first: measure k is bit k % 8 of byte k / 8.
    std::vector<uint8_t> Selection = std::vector<uint8_t>(16);
};

using Block2009Test = HandheldTransducerTest;

TEST_F(Block2009Test, IdentityAndRows) {
    const TDeviceType type = TDevice::Create<TDeviceBlock2009>()->DeviceType();
    EXPECT_EQ(GUIDToString(type.Identifier), "{5395CB40-A09E-456A-B3F7-D72F316BDB6D}");
    EXPECT_EQ(type.PIDs, std::vector<int32_t>{1});
    EXPECT_EQ(type.MajorVersions, std::vector<int32_t>{1});
    const auto rows = TDevice::Create<TDeviceBlock2009>()->DeviceAliases();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Name, "ДАФО-3/4-Щ2");
    EXPECT_EQ(rows[1].Name, "ЛУФ-5/2-Щ2");
    EXPECT_EQ(rows[2].Name, "НАФ-7/4-Щ2");
    EXPECT_EQ(rows[0].Category, 2);
    EXPECT_EQ(rows[1].Category, 1);
    EXPECT_EQ(rows[2].Category, 9);
    EXPECT_EQ(rows[1].Description,
              "Гигрометр ЛУФ-5, представляющий собой стационарный блок индикации с подключаемыми к нему "
              "измерительными преобразователями, корпус которого соответствует стандарту DIN 43700 (1/4).\n"
              "Блок индикации выполнен в чёрном пластиковом корпусе.\n"
              "Блок индикации имеет светодиодные сегментные индикаторы.\n"
              "Блок индикации имеет 8 реле, либо 8 токовых выходов, либо 4 реле, либо 4 токовых выхода.");
    // Rows are worded in the language set when DeviceAliases is called, so they have to be asked
    // for again. The list taken above keeps its Russian names.
    UseEnglish();
    EXPECT_EQ(TDevice::Create<TDeviceBlock2009>()->DeviceAliases()[2].Name, "NAF-7/4-Sch2");
}

TEST_F(Block2009Test, TablesGiveChannelsFromTheFirstTwoPositions) {
    TTables t;
    t.Words[10] = 0x23;
    t.Words[11] = 0x81;  // measure 5: code 0x23, units 2, two decimals
    t.Displays[0] = 0x01;
    // The planner looks at the first two positions and no further. 0x05 gives measure 5 and 0xFF
    // gives nothing, so this display ends with one measure. The 0x07 bytes stand in positions
    // three to six, and measure 7 would turn up in the plan if those were read too.
    const uint8_t positions[] = {0x05, 0xFF, 0x07, 0x07, 0x07, 0x07};
    std::copy(std::begin(positions), std::end(positions), t.Displays.begin() + 1);
    t.Displays[15] = 0x00;  // display 2 not in use
    // Byte 30 is 2 * 15, the start of the third record, so the plan numbers this display 2,
    // counting from zero.
    t.Displays[30] = 0x01;  // display 3: a measure past the table, then measure 5
    // 96 is the first number with no word: 192 bytes / 2 = 96 measures, numbered 0 to 95.
    t.Displays[31] = 96;
    t.Displays[32] = 5;
    // 0x20 is bit 5 of byte 0, which marks measure 5 as archived.
    t.Selection[0] = 0x20;
    const auto plans = PlanBlock2009Displays(t.Words, t.Displays, t.Selection);
    // The unused display is left out of the list, so a plan's index is not its display number:
    // plans[1] is display 2.
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].Display, 0);
    ASSERT_EQ(plans[0].Measures.size(), 1u);
    const TBlockMeasurePlan& m = plans[0].Measures[0];
    EXPECT_EQ(m.Measure, 5);
    EXPECT_EQ(m.Name, KivParameterClassName(0x23));
    EXPECT_EQ(m.Symbol, KivParameterClassSymbol(0x23));
    EXPECT_EQ(m.Units, KivParameterClassUnits(2));
    EXPECT_EQ(m.Decimal, 2);
    EXPECT_TRUE(m.Archived);
    EXPECT_EQ(plans[1].Display, 2);
    ASSERT_EQ(plans[1].Measures.size(), 1u) << "the position naming measure 96 is skipped";
    EXPECT_EQ(plans[1].Measures[0].Measure, 5);
    // Tables cut short plan only what they hold.
    EXPECT_TRUE(PlanBlock2009Displays({}, std::span(t.Displays).first(14), {}).empty());
    // With no measure words, a display in use is still planned but comes out without measures,
    // because measure 5 lies past the end of an empty table. The line above passes 14 bytes, one
    // short of a display record, and gets no plan at all.
    EXPECT_TRUE(PlanBlock2009Displays({}, t.Displays, {})[0].Measures.empty());
}

TEST_F(Block2009Test, FirstPollOfAnUninitializedFileOnTheUSBBus) {
    auto* device = PlugUSB<TDeviceBlock2009>(CRow, "ДАФО-3/4-Щ2 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->Initialized);
    // Saved before the first poll so that the file can be compared on both sides of it:
    // Initialized=0 here, Initialized=1 after ReadDevice.
    TDevice::SaveDevice(*Device);
    {
        std::ifstream file(Device->ConfigFile());
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_NE(text.str().find("Initialized=0"), std::string::npos);
    }
    // A measure's value is a float at four times its number, so 0x14 belongs to measure 5 and 0x1C
    // to measure 7.
    Memory->SetF32('R', 0x14, 21.25f);
    Memory->SetF32('R', 0x1C, 1.0f);
    // Status bytes start at 0x264, one per measure. Bit 0 on measure 8 puts the third parameter in
    // error with the text for a lost transducer, while the poll itself still succeeds.
    Memory->SetU8('R', 0x264 + 8, 0x01);
    ASSERT_TRUE(device->ReadDevice());
    ASSERT_EQ(Device->Channels.size(), 2u);
    EXPECT_EQ(Device->Channels[0]->Name, "Канал 1");
    EXPECT_EQ(Device->Channels[1]->Name, "Канал 2");
    // 0x20 is 4 * 8, the value address of measure 8, the highest one bound. The file holds it in
    // decimal as 32.
    EXPECT_EQ(device->MaxAddress(), 0x20);
    const auto params = Device->Parameters();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(dynamic_cast<TVarnoParameter*>(params[0])->Address, 0x14);
    EXPECT_EQ(DoubleValue(params[0]), 21.25);
    EXPECT_EQ(params[2]->ErrorString, "Ошибка связи с преобразователем!");
    // Nothing in the test saves the device after ReadDevice, so the section, the highest address
    // and the changed flag found here were written by the first poll.
    std::ifstream file(Device->ConfigFile());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("[DeviceBlock2009]"), std::string::npos);
    EXPECT_NE(text.str().find("MaxAddress=32"), std::string::npos);
    EXPECT_NE(text.str().find("Initialized=1"), std::string::npos);
    // The reads of the poll reach only as far as the highest bound measure.
    const auto lines = Memory->LogLines();
    // The lengths follow from MaxAddress 0x20: 0x20 + 4 = 36 bytes of values, and 0x20 / 4 + 1 = 9
    // status bytes.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "R:0(36)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "R:264(9)"), lines.end());
}

TEST_F(Block2009Test, MaxAddressIsSavedLoadedAndAssigned) {
    ASSERT_NE(PlugUSB<TDeviceBlock2009>(CRow, "ДАФО-3/4-Щ2 12345678 r1.00"), nullptr);
    ASSERT_TRUE(Device->ReadDevice());
    TDevice::SaveDevice(*Device);
    auto loaded = TDevice::LoadDeviceFile(Device->ConfigFile());
    ASSERT_NE(loaded, nullptr);
    // MaxAddress sets how much a poll reads, so a loaded or copied device that lost it would ask
    // for the wrong number of bytes. Load and Assign are checked one after the other on the same
    // value.
    EXPECT_EQ(dynamic_cast<TDeviceBlock2009*>(loaded.get())->MaxAddress(), 0x20);
    auto copy = TDevice::Create<TDeviceBlock2009>();
    copy->Assign(*loaded);
    EXPECT_EQ(dynamic_cast<TDeviceBlock2009*>(copy.get())->MaxAddress(), 0x20);
}

TEST_F(Block2009Test, StatusWordsAndStatusBytes) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* device = Build<TDeviceBlock2009>(CRow, terminal);
    ASSERT_NE(device, nullptr);
    TTables t;
    // One display in use, showing measures 0 and 1. The other records keep a zero first byte and
    // give no channels, hence two parameters.
    t.Displays[0] = 0x01;
    t.Displays[1] = 0x00;
    t.Displays[2] = 0x01;
    terminal->Set('I', 0xA00, t.Displays);
    ASSERT_TRUE(device->ReadDevice());
    ASSERT_EQ(Device->Parameters().size(), 2u);
    struct TCase {
        uint32_t Status, Control;
        std::array<uint8_t, 2> Bytes;
        bool Result;
        const char* Error;
        const char* Warning;
        const char* First;
        const char* Second;
    };
    // In the first case 0x26 sets bits 1, 2 and 5, all errors, and the poll fails. In the second
    // 0x09 sets bits 0 and 3, which are warnings, and bit 24 of the control word adds the overflow
    // text. For the status bytes, 0x38 shows that bits 3 to 5 are not tested, 0x06 that bit 1 wins
    // over bit 2, and 0x40 and 0x80 that both give the recalculation text.
    for (const TCase& c :
         {TCase{0x26, 0, {0, 0}, false, "Отсутствует конфигурация! + Информационная память неисправна! + "
                                          "LSE-генератор неисправен!", "", "", ""},
          TCase{0x09, 1u << 24, {0x38, 0x40}, true, "",
                "Внутренние часы не синхронизированы! + Память статистики неисправна! + Внутренняя память "
                "переполнена!", "", "Ошибка пересчёта!"},
          TCase{0, 0, {0x06, 0x80}, true, "", "", "Пренижен допустимый диапазон измерений!", "Ошибка пересчёта!"}}) {
        SCOPED_TRACE(c.Status);
        // Errors and texts are wiped between cases so that one left from the previous case cannot
        // satisfy this one.
        for (auto* p : Device->Parameters()) p->Error = false, p->ErrorString.clear();
        Device->ErrorString.clear();
        Device->WarningString.clear();
        terminal->Set('R', 0x2CC, U32Bytes(c.Status));
        terminal->Set('I', 0x1FF4, U32Bytes(c.Control));
        terminal->Set('R', 0x264, {c.Bytes[0], c.Bytes[1]});
        terminal->Log.clear();
        EXPECT_EQ(device->ReadDevice(), c.Result);
        EXPECT_EQ(Device->ErrorString, c.Error);
        EXPECT_EQ(Device->WarningString, c.Warning);
        // The control word is read before the status word, and both are read even when the status
        // then fails the poll.
        EXPECT_EQ(terminal->Log[0], "I:1FF4(4)");
        EXPECT_EQ(terminal->Log[1], "R:2CC(4)");
        if (!c.Result) continue;
        EXPECT_EQ(Device->Parameters()[0]->ErrorString, c.First);
        EXPECT_EQ(Device->Parameters()[1]->ErrorString, c.Second);
    }
}

TEST_F(Block2009Test, RecordParse) {
    ASSERT_NE(PlugUSB<TDeviceBlock2009>(CRow, "ДАФО-3/4-Щ2 12345678 r1.00"), nullptr);
    ASSERT_TRUE(Device->ReadDevice());
    // Three parameters, all archived: 8 + 12 bytes a record.
    auto bad = CClock;
    // Month 13 makes the clock unusable, while the values after it stay readable.
    bad[4] = 13;
    const float nan = std::nanf("");
    // A record with a bad clock takes the time of the record before it. The first has none to take
    // and gives no row; the third takes 12:30:00, which is already stored, and is dropped. The
    // three bytes at the end are shorter than a record and are left alone.
    const auto data = Concat({bad, F32Bytes(1), F32Bytes(2), F32Bytes(3),                 // no time yet: no row
                              CClock, F32Bytes(21.5f), F32Bytes(nan), F32Bytes(3),        // 12:30:00
                              bad, F32Bytes(22.5f), F32Bytes(4), F32Bytes(5), {1, 2, 3}});  // same time, ignored
    std::vector<int32_t> progress;
    auto* device = dynamic_cast<TVarnoDevice*>(Device.get());
    EXPECT_TRUE(device->ParseStatistic(data, [&](int32_t p) { progress.push_back(p); }));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[0].Source, 1);
    // A NaN is stored as an error text in its own column and does not cost the row its other
    // values.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "Неизвестная ошибка!", "3.0"}));
    // One progress call for each whole record, including those that gave no row.
    EXPECT_EQ(progress.size(), 3u);

    // A parameter left out of the archive shortens the record and gets the comment.
    dynamic_cast<TVarnoParameter*>(Device->Parameters()[1])->StatisticAvailable = false;
    // A new time is needed, since a row at a stored time would be dropped. The record is now 8 + 2
    // * 4 = 16 bytes, and its second float, 7, has to land in the third parameter.
    auto next = CClock;
    next[0] = 30;
    EXPECT_TRUE(device->ParseStatistic(Concat({next, F32Bytes(20), F32Bytes(7)}), nullptr));
    const auto after = Stored();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].Values,
              (std::vector<std::string>{"20.0", "Статистика измерений параметра не ведётся!", "7.0"}));
}

TEST_F(Block2009Test, WholeArchiveDownloadSelectsFourPages) {
    auto* device = PlugUSB<TDeviceBlock2009>(CRow, "ДАФО-3/4-Щ2 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    // The used size is 100 bytes, but bit 24 set below in the control word makes the driver ignore
    // it and read all 0x40000 bytes.
    Memory->SetU32('I', 0x1FC8, 100);
    Memory->SetU32('I', 0x1FF4, 1u << 24);
    // A marker in the very last byte. It comes back as data.back() only if the last page was
    // really selected and read to its end.
    Memory->Set('F', 0x3FFFF, {0x5A});
    Memory->ClearLog();
    Terminal->Log.clear();
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    ASSERT_EQ(data.size(), 0x40000u);
    EXPECT_EQ(data.back(), 0x5A);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    // The page numbers written, and how many 128-byte blocks the driver had asked for before each.
    std::vector<uint32_t> pages;
    for (const auto& access : Memory->Log())
        if (access.Write && access.Area == 'I' && access.Address == 0x1FE4 && access.Bytes.size() == 2)
            pages.push_back(access.Bytes[0] | access.Bytes[1] << 8);
    EXPECT_EQ(pages, (std::vector<uint32_t>{0, 1, 2, 3}));
    // Log lines are walked in order, counting block reads, so each page write is stored with the
    // number of blocks requested before it. A page holds 0x10000 / 128 = 512 blocks, hence 0, 512,
    // 1024 and 1536. A page written too early or too late would shift these counts.
    std::vector<size_t> before;
    size_t blocks = 0;
    for (const auto& line : Terminal->Log) {
        if (line == "W I:1FE4(2)") before.push_back(blocks);
        if (line.rfind("F:", 0) == 0) {
            EXPECT_EQ(line.substr(line.find('(')), "(128)");
            ++blocks;
        }
    }
    EXPECT_EQ(before, (std::vector<size_t>{0, 512, 1024, 1536}));
    EXPECT_EQ(blocks, 2048u);

    // The used size otherwise, with a shorter last block.
    Memory->SetU32('I', 0x1FF4, 0);
    Terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 100u);
    // Even a 100-byte archive selects its page first. The buffer still held 0x40000 bytes from the
    // earlier download and ends with exactly 100.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:1FC8(4)", "I:1FF4(4)", "W I:1FE4(2)", "F:0(100)"}));
}

TEST_F(Block2009Test, ClearingPeriodAndClock) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* device = Build<TDeviceBlock2009>(CRow, terminal);
    ASSERT_NE(device, nullptr);
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // Clearing reads the control word, writes it back changed, then writes the bitwise complement
    // of that word to the next address: 00000104 and FFFFFEFB add up to all ones in each byte.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:1FF4(4)", "W I:1FF4 00000104", "W I:1FF8 FFFFFEFB"}));
    terminal->Refuse[{'I', 0x1FF4}] = 1;
    terminal->Log.clear();
    EXPECT_FALSE(device->ResetStatistic());
    // The refused control word ends the clearing at its first access, so neither write goes out.
    EXPECT_EQ(terminal->Log.size(), 1u);

    terminal->Log.clear();
    EXPECT_TRUE(device->SetWritePeriod(90000));
    // Milliseconds become whole seconds, low byte first: 90000 / 1000 = 90 = 0x5A. Reading back
    // multiplies by 1000 again.
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"W I:1FDC 5A000000"});
    int32_t period = 0;
    EXPECT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 90000);
    terminal->Log.clear();
    EXPECT_TRUE(device->SynchronizeDateTime());
    EXPECT_EQ(terminal->Log[0].substr(0, 8), "W R:2C4 ");
    // The clock written is the current time, so just its size is checked: 12 hex digits, six
    // bytes, after the eight characters of the address part.
    EXPECT_EQ(terminal->Log[0].size(), 8u + 12u);
}

TEST_F(Block2009Test, ServicePollsABlockOverAPty) {
    auto* device = PlugSerial<TDeviceBlock2009>(CRow, "ДАФО-3/4-Щ2 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    // Built from the same tables the simulated block holds, as a first poll would.
    auto tables = std::make_shared<TMapCOMTerminal>();
    // Copies the words, the displays and the archive selection, the three inputs of the planner,
    // from the simulated block into an in-memory terminal.
    for (const auto& [address, size] : {std::pair{0xBE0u, 192u}, std::pair{0xA00u, 480u}, std::pair{0x1FCCu, 16u}})
        tables->Set('I', address, Memory->Get('I', address, size));
    // The terminals are swapped for the time of InitializeDevice, so the channels are built
    // without traffic on the pty. The serial one must be back before the service polls, because it
    // carries the port.
    auto serial = Device->CommunicationTerminal;
    Device->CommunicationTerminal = tables;
    ASSERT_TRUE(device->InitializeDevice());
    Device->CommunicationTerminal = serial;
    Memory->SetF32('R', 0x14, 21.25f);
    Memory->SetF32('R', 0x1C, 40.0f);
    Memory->SetF32('R', 0x20, 7.0f);
    EXPECT_EQ(PolledByService(), (std::vector<std::string>{"21.25", "40.0", "7.0"}));
    const auto requests = Sim->Requests();
    ASSERT_GE(requests.size(), 3u);
}

}  // namespace
}  // namespace varno::test
