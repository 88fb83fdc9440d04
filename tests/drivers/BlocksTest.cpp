// The self-describing blocks of 2014 (desk, DIN-rail panel, DIN 1/8) and the VOF-1/16-T against
// their simulated memories: identity and model rows, building channels from the tables, the
// poll with status words and status bytes, archive download, parsing, period, clock, clearing
// and the device file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "core/IniFilesUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"
#include "drivers/blocks/DeviceBlock357Unit.h"
#include "drivers/blocks/DeviceBlockDIN18Unit.h"
#include "drivers/blocks/DeviceBlockOLEDUnit.h"
#include "drivers/blocks/DeviceBlockVOF116TUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "model/ChannelUnit.h"
#include "model/ParameterTypeUnit.h"
#include "tests/drivers/BlocksTestSupport.h"
#include "tests/sim/VarnoNetSimulator.h"

namespace varno::test {
namespace {

// One model row for each of the four classes. Table-driven tests pass them to Make<TDevice>, where
// the row decides which class is built. They are character pointers, so the tests wrap them in
// std::string before comparing; a bare == would compare addresses.
constexpr const char* CDesk = "ДАФО-3/4-С";
constexpr const char* CPanel = "ДАФО-3/1-Щ-Д";
constexpr const char* CDIN18 = "ДАФО-3/1-Щ";
constexpr const char* CVOF = "ВОФ-1/16-Т";

// Keeps the lines whose first character is the area, in their order. Writes are logged with a
// leading "W ", so they do not pass and the result holds reads alone.
std::vector<std::string> Only(const std::vector<std::string>& lines, char area) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line[0] == area) out.push_back(line);
    return out;
}

std::vector<std::string> ChannelNames(const TDevice& device) {
    std::vector<std::string> names;
    for (const auto& channel : device.Channels) names.push_back(channel->Name);
    return names;
}

// --- Identity and model rows -------------------------------------------------------------------

TEST_F(BlocksTest, ClassesAnswerTheirIdentity) {
    struct TCase {
        const char* Guid;
        std::vector<std::string> Terminals;
        std::vector<int32_t> PIDs, Majors;
        size_t Rows;
    };
    const std::vector<std::string> comUsb = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB"};
    const std::vector<std::string> comUsbUdp = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB",
                                                "TCommunicationTerminalVarnoUDP"};
    // In order: desk, panel, DIN 1/8 and VOF-1/16-T. The vectors are compared whole, so the order
    // of terminals, product numbers and versions counts as well as their content. The panel and
    // DIN 1/8 classes do not offer UDP.
    const TCase cases[] = {
        {"{2F3CB346-E40F-4324-8302-2098649F7AF5}", comUsbUdp, {0x1016, 0x1017}, {2, 3}, 42},
        {"{62CA51BF-11A8-45AD-B494-C05DF2ACC69D}", comUsb, {0x1010}, {2}, 3},
        {"{0057C715-5814-4DC0-BE76-84B922DBF2C2}", comUsb, {0x1024}, {1, 2}, 8},
        {"{83CE4B30-1DBA-40F3-B4B2-952B9C7E2A0E}", comUsbUdp, {0x1021}, {1}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Guid);
        // The class is looked up by its identifier, so this also fails if the class is not
        // registered or its GUID has changed.
        const TDeviceClass deviceClass = FindDeviceClass(StringToGUID(c.Guid));
        ASSERT_NE(deviceClass, nullptr);
        auto device = deviceClass->Create();
        const TDeviceType type = device->DeviceType();
        EXPECT_EQ(type.CommunicationTerminals, c.Terminals);
        EXPECT_EQ(type.PIDs, c.PIDs);
        EXPECT_EQ(type.MajorVersions, c.Majors);
        EXPECT_FALSE(type.Discontinued);
        EXPECT_EQ(type.Platforms.Bits, TPlatforms::All);
        EXPECT_EQ(device->DeviceAliases().size(), c.Rows);
    }
}

TEST_F(BlocksTest, ModelRowsKeepTheirOrderCategoriesAndDescriptions) {
    auto desk = TDevice::Create<TDeviceBlock357>();
    const auto rows = desk->DeviceAliases();
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.Name);
    // The expected list is the 0x1016 entries of the model maps in map order, followed by five
    // rows that are added by hand. A model added to the maps moves the fixed indices used below,
    // such as rows[10] and rows[32], which then need to be adjusted.
    std::vector<std::string> expected;
    for (const auto& map : BlockModelMaps())
        if (map.ProductID == 0x1016) expected.push_back(map.Name);
    for (const char* zof : {"ЗОФ-6/1-06", "ЗОФ-6/2-06", "ЗОФ-6/4-06", "ЗОФ-6/8-06", "ЗОФ-6/16-06"})
        expected.push_back(zof);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(rows[0].Description,
              "Термогигрометр ДАФО-3, представляющий собой стационарный настольный блок индикации с подключаемыми "
              "к нему (или встроенными в него) измерительными преобразователями.\n"
              "Блок индикации выполнен в чёрном пластиковом корпусе.\n"
              "Блок индикации имеет светодиодные сегментные индикаторы.\n"
              "Блок индикации имеет 4 реле и 2 токовых выхода, либо только 2 токовых выхода.");
    EXPECT_EQ(rows[0].Category, 2);
    EXPECT_EQ(rows[10].Category, 1);
    EXPECT_EQ(rows[15].Category, 8);
    EXPECT_EQ(rows[22].Category, 9);
    EXPECT_EQ(rows[29].Category, 10);
    EXPECT_EQ(rows[32].Category, 12);
    EXPECT_NE(rows[32].Description.find("светодиодные"), std::string::npos);
    EXPECT_NE(rows[37].Description.find("TFT-панель"), std::string::npos);
    EXPECT_NE(rows[7].Description.find("светлом металлическом"), std::string::npos);
    for (const auto& row : rows) EXPECT_TRUE(row.Features.none());

    auto din = TDevice::Create<TDeviceBlockDIN18>();
    const auto dinRows = din->DeviceAliases();
    EXPECT_EQ(dinRows[7].Name, "ГЕФ-7/1-Щ (220 В)");
    EXPECT_EQ(dinRows[7].Category, 10);
    EXPECT_EQ(dinRows[3].Category, 8);
    auto vof = TDevice::Create<TDeviceBlockVOF116T>();
    EXPECT_EQ(vof->DeviceAliases()[0].Description,
              "Измеритель-регулятор температуры ВОФ-1, представляющий собой стационарный настольный блок индикации в "
              "светлом металлическом корпусе с цветным TFT-индикатором.\nБлок индикации имеет 16 реле, либо 16 "
              "токовых выходов, либо 8 реле и 8 токовых выходов.");
    EXPECT_EQ(vof->DeviceAliases()[0].Category, 6);

    // The same objects are asked again after the language change and answer in English, so the
    // texts are chosen at each call and not when the device is created.
    UseEnglish();
    EXPECT_EQ(desk->DeviceAliases()[0].Name, "DAFO-3/1-S");
    EXPECT_EQ(TDevice::Create<TDeviceBlockOLED>()->DeviceAliases()[2].Name, "LUF-5/1-Sch-D");
    EXPECT_EQ(din->DeviceAliases()[7].Name, "GEF-7/1-Sch-K (220 V)");
    EXPECT_EQ(vof->DeviceAliases()[0].Description,
              "Thermometer-controller VOF-1, which is a stationary desktop display unit in a light metal case with a "
              "color TFT indicator.\nThe device has 16 relays, or 16 current outputs, or 8 relays/opto-isolators and "
              "8 current output.");
}

// --- Building from the tables and polling ----------------------------------------------------

TEST_F(BlocksTest, DeskBlockBuildsOnTheFirstPollOverUDPAndPollsWithTwoReads) {
    Memory = MakeBlockMemory(CDesk, "ДАФО-3/4-С 12345678 r2.01");
    // Removes the displays MakeBlockMemory sets up, so that the single display set below is the
    // only source of channels.
    ClearBlockDisplays(*Memory, CDeskBlockTables);
    SetBlockMeasure(*Memory, CDeskBlockTables, 3, 2, 1, 0x81);  // bit 7 of the decimals is not used
    // Display index 1 becomes channel 2. It shows measures 0 and 3, and the mask 0x01 archives the
    // first position alone, which is why T ends with StatisticAvailable true and H with false.
    SetBlockDisplay(*Memory, CDeskBlockTables, 1, {0, 3}, 0x01);
    Memory->SetF32('R', 0, 21.5f);
    Memory->SetF32('R', 12, 40.0f);
    TVarnoUDPSimulator sim("127.0.0.1", 0);
    sim.AttachMemory(Memory);
    ASSERT_TRUE(sim.Start());
    auto udp = std::make_shared<TCommunicationTerminalVarnoUDP>();
    udp->Host = "127.0.0.1";
    udp->Port = sim.Port();
    auto* device = Build<TDeviceBlock357>(CDesk, udp);
    ASSERT_NE(device, nullptr);
    TDevice::SaveDevice(*device);
    EXPECT_FALSE(TMemIniFile(device->ConfigFile()).ReadBool("VarnoDevice", "Initialized", true));

    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(ChannelNames(*device), std::vector<std::string>{"Канал 2"});
    // Each entry is a parameter's letter and its value address: measure 3 sits at 3 * 4 = 12.
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@12"}));
    auto* t = dynamic_cast<TVarnoDoubleParameter*>(device->Parameters()[0]);
    auto* h = dynamic_cast<TVarnoDoubleParameter*>(device->Parameters()[1]);
    EXPECT_EQ(t->Name, KivParameterClassName(1));
    EXPECT_EQ(t->Units, KivParameterClassUnits(2));
    EXPECT_EQ(t->Decimal, 1);
    EXPECT_EQ(h->Decimal, 1);
    EXPECT_TRUE(t->StatisticAvailable);
    EXPECT_FALSE(h->StatisticAvailable);
    // MaxAddress is the highest bound value address, not a count or a length: the poll adds four
    // bytes for the last float.
    EXPECT_EQ(device->MaxAddress(), 12);
    TMemIniFile ini(device->ConfigFile());
    EXPECT_EQ(ini.ReadInteger("DeviceBlock2014", "MaxAddress", -1), 12);
    EXPECT_TRUE(ini.ReadBool("VarnoDevice", "Initialized", false));

    // Drops the requests of the first poll, which also read the tables, so that the next poll can
    // be compared request by request.
    sim.ClearLog();
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_DOUBLE_EQ(t->Value(), 21.5);
    EXPECT_DOUBLE_EQ(h->Value(), 40.0);
    // Address and length are low byte first. The reads are the control word at 3F1C, the status
    // word at 568, the values from 0 and the status bytes from 464. MaxAddress 12 gives 12 + 4 =
    // 16 bytes of values and 12 / 4 + 1 = 4 status bytes, so the unused measures 1 and 2 are read
    // along with the others.
    const std::vector<std::vector<uint8_t>> poll = {{0x1C, 0x3F, 0x00, 0x00, 0x04, 0x00, 0x82, 0x00},
                                                    {0x68, 0x05, 0x00, 0x00, 0x04, 0x00, 0x80, 0x00},
                                                    {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00},
                                                    {0x64, 0x04, 0x00, 0x00, 0x04, 0x00, 0x80, 0x00}};
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), poll.size());
    // The expected bytes are searched for inside each datagram, since the frame has other bytes
    // around them.
    for (size_t i = 0; i < poll.size(); ++i)
        EXPECT_NE(std::search(requests[i].Bytes.begin(), requests[i].Bytes.end(), poll[i].begin(), poll[i].end()),
                  requests[i].Bytes.end())
            << i;
    sim.Stop();
}

TEST_F(BlocksTest, TablesWithMeasuresBeyondTheTableSkipThosePositions) {
    auto* device = Make<TDeviceBlockDIN18>(CDIN18);
    ClearBlockDisplays(*Memory, CDIN18BlockTables);
    SetBlockDisplay(*Memory, CDIN18BlockTables, 0, {0, 0xFE, 32, 31});  // 32 and FE are past the 32 measures
    // A display that is in use but names no valid measure still becomes a channel, with no
    // parameters. That makes two channels while both parameters belong to the first.
    SetBlockDisplay(*Memory, CDIN18BlockTables, 1, {0xFE});
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(ChannelNames(*device), (std::vector<std::string>{"Канал 1", "Канал 2"}));
    EXPECT_EQ(ParameterNames().size(), 2u);
    // Measure 31 is the last one of this class: 31 * 4 = 124.
    EXPECT_EQ(device->MaxAddress(), 124);
    // The poll reads the whole value image and no more.
    Memory->ClearLog();
    ASSERT_TRUE(device->ReadDevice());
    // 124 + 4 = 128 bytes of values and one status byte for each of the 32 measures.
    EXPECT_EQ(Only(Memory->LogLines(), 'R'), (std::vector<std::string>{"R:C0(4)", "R:0(128)", "R:90(32)"}));
}

TEST_F(BlocksTest, PlanningDecodesOnlyWholeRecords) {
    // Room for three records of 16 bytes and 7 bytes more. The incomplete fourth record must not
    // be decoded, although the limit passed is 256.
    std::vector<uint8_t> attributes(16 * 3 + 7, 0);
    attributes[16 * 2 + 11] = 0x83;
    attributes[16 * 2 + 12] = 2;
    const auto decoded = DecodeMeasureAttributes(attributes, 256);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[2].DecimalPoint7WriteStatistic1, 0x83);
    // One display record is 264 bytes, followed by 100 bytes of a second one. The fill of 0xFF
    // leaves the positions that are not set below empty.
    std::vector<uint8_t> displays(264 + 100, 0xFF);
    displays[240] = 0x80;
    // Two position bytes in a row: the display shows measure 2 first, then measure 1.
    displays[252] = 2;
    displays[253] = 1;
    displays[258] = 0x00;
    displays[259] = 0x80;
    const auto configs = DecodeDisplayConfigs(displays, 16);
    ASSERT_EQ(configs.size(), 1u);
    const auto plans = PlanBlockDisplays(decoded, configs, 9, false);
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_EQ(plans[0].Measures.size(), 2u);
    EXPECT_EQ(plans[0].Measures[0].Measure, 2);
    // Measure 2 has 0x83 in its decimals byte. Bit 7 is masked off and 3 remains.
    EXPECT_EQ(plans[0].Measures[0].Decimal, 3);
    EXPECT_FALSE(plans[0].Measures[0].Archived);
    EXPECT_TRUE(plans[0].Measures[1].Archived);
    EXPECT_TRUE(PlanBlockDisplays(decoded, configs, 6, false)[0].Measures[0].Active);
    EXPECT_EQ(PlanBlockDisplays(decoded, configs, 1, true)[0].Measures.size(), 1u);
    // Empty input gives an empty list and is not treated as a failure.
    EXPECT_TRUE(DecodeMeasureAttributes({}, 256).empty());
}

// Status word (and control word) of each class: the poll's result, error and warning texts.
TEST_F(BlocksTest, StatusWordsGiveTheClassesErrorsAndWarnings) {
    struct TCase {
        const char* Name;
        const char* Row;
        uint32_t StatusAddress;
        uint32_t Status, Control;
        bool Result;
        std::string Error, Warning;
    };
    const std::string clock = "Внутренние часы не синхронизированы!";
    const std::string overflow = "Внутренняя память переполнена!";
    // The same bits mean different things to different classes. 0x82 is a clock and a TFT warning
    // on the desk block, the clock alone on the panel, and two errors on the VOF-1/16-T. Bits 5
    // and 6 are SD card errors on the desk block and are not reported by the panel. An error
    // leaves the warning text empty: 0x0A on the desk block has the clock bit set as well, yet
    // only the memory error is given. Texts are joined in a fixed order for each class.
    const TCase cases[] = {
        {"DeskFlashHidesTheClock", CDesk, 0x568, 0x0A, 0, false, "Информационная память неисправна!", ""},
        {"DeskWarnings", CDesk, 0x568, 0x82, 1u << 24, true, "", clock + " + TFT-индикатор неисправен! + " + overflow},
        {"PanelWarnings", CPanel, 0x568, 0x82, 1u << 24, true, "", clock + " + " + overflow},
        {"PanelHasNoSDCard", CPanel, 0x568, 0x60, 0, true, "", ""},
        {"DeskErrorsInOrder", CDesk, 0x568, 0x65, 0, false,
         "LSE-генератор неисправен! + Отсутствует конфигурация! + SD-карта неисправна! + Отсутствует SD-карта!", ""},
        {"DINLSE", CDIN18, 0xC0, 0x0401, 0, false, "LSE-генератор неисправен!", ""},
        {"DINClock", CDIN18, 0xC0, 0x0001, 0, true, "", clock},
        {"DINConfig", CDIN18, 0xC0, 0x0006, 0, false, "Отсутствует конфигурация! + Информационная память неисправна!", ""},
        {"VOFErrors", CVOF, 0x568, 0x82, 0, false, "АЦП неисправен! + Отсутствует конфигурация!", ""},
        {"VOFWarnings", CVOF, 0x568, 0x41, 1u << 24, true, "", clock + " + TFT-индикатор неисправен! + " + overflow},
        {"VOFSDCard", CVOF, 0x568, 0x30, 0, false, "SD-карта неисправна! + Отсутствует SD-карта!", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new device for each case, so no channels or texts carry over. The check for empty
        // channels below depends on that.
        TDevice* device = Make<TDevice>(c.Row);
        ASSERT_NE(device, nullptr);
        Memory->SetU32('R', c.StatusAddress, c.Status);
        // The DIN 1/8 block keeps its control word at 844, the other three at 3F1C. Bit 24 of it
        // is the overflow flag on each of the blocks tested with it.
        Memory->SetU32('I', std::string(c.Row) == CDIN18 ? 0x844 : 0x3F1C, c.Control);
        Memory->SetF32('R', 0, 12.5f);
        EXPECT_EQ(device->ReadDevice(), c.Result);
        EXPECT_EQ(device->ErrorString, c.Error);
        EXPECT_EQ(device->WarningString, c.Warning);
        // An error stops the poll before the build, except on the VOF-1/16-T, which builds first.
        EXPECT_EQ(device->Channels.empty(), !c.Result && std::string(c.Row) != CVOF);
        // Warnings do not hold back the build or the values: the poll goes on and measure 0 is
        // read.
        if (c.Result) EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 12.5);
    }
}

// A measure's status byte: the first tested bit decides; the desk blocks do not test bit 3.
TEST_F(BlocksTest, StatusBytesPutParametersInErrorAndKeepTheirValues) {
    struct TCase {
        const char* Row;
        uint8_t Status;
        std::string Error;
    };
    const std::string sensor = "Ошибка подключения датчика или неверные настройки!";
    // Where several bits are set, the lowest tested one gives the text: 0x06 reports bit 1 and
    // 0x24 reports bit 2. 0x18 tells the classes apart. The desk block and the panel pass over bit
    // 3 and report bit 4, while the VOF-1/16-T tests bit 3 and reports the sensor. 0x08 alone is
    // therefore no error on the desk and DIN 1/8 blocks.
    const TCase cases[] = {
        {CDesk, 0x18, "Внутренняя ошибка!"},
        {CDesk, 0x08, ""},
        {CDesk, 0x01, "Ошибка связи с преобразователем!"},
        {CDesk, 0x06, "Пренижен допустимый диапазон измерений!"},
        {CDesk, 0x24, "Превышен допустимый диапазон измерений!"},
        {CDesk, 0x20, "Неверный тип преобзраователя!"},
        {CDesk, 0x40, "Ошибка пересчёта!"},
        {CDesk, 0x80, "Ошибка пересчёта!"},
        {CPanel, 0x18, "Внутренняя ошибка!"},
        {CDIN18, 0x08, ""},
        {CVOF, 0x08, sensor},
        {CVOF, 0x18, sensor},
        {CVOF, 0x80, "Ошибка пересчёта!"},
        {CVOF, 0x00, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Row) + " " + std::to_string(c.Status));
        TDevice* device = Make<TDevice>(c.Row);
        ASSERT_NE(device, nullptr);
        if (std::string(c.Row) == CVOF) {
            // This class takes one parameter per display, so two displays are needed to get the
            // second parameter that the checks below use.
            ClearBlockDisplays(*Memory, CDeskBlockTables);
            SetBlockDisplay(*Memory, CDeskBlockTables, 0, {0});
            SetBlockDisplay(*Memory, CDeskBlockTables, 1, {1});
        }
        const uint32_t status = std::string(c.Row) == CDIN18 ? 0x90 : 0x464;
        Memory->SetF32('R', 0, 7.0f);
        Memory->SetF32('R', 4, 8.0f);
        // The first poll, with clean status bytes, builds the channels and stores 7.0. The second
        // brings 9.0 together with the status under test, so a parameter in error can be seen to
        // keep 7.0.
        ASSERT_TRUE(device->ReadDevice());
        Memory->SetF32('R', 0, 9.0f);
        Memory->SetU8('R', status, c.Status);
        ASSERT_TRUE(device->ReadDevice());
        TParameter* first = device->Parameters()[0];
        EXPECT_EQ(first->Error, !c.Error.empty());
        if (!c.Error.empty()) EXPECT_EQ(first->ErrorString, c.Error);
        EXPECT_DOUBLE_EQ(DoubleValue(first), c.Error.empty() ? 9.0 : 7.0);
        EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[1]), 8.0);
        // A channel is in error when all of its measures are. On the VOF-1/16-T measure 0 is alone
        // in its channel, so its error is the channel's too. On the other rows measure 1 is still
        // good and the channel stays clean.
        EXPECT_EQ(device->Channels[0]->Error, std::string(c.Row) == CVOF && !c.Error.empty());
    }
}

TEST_F(BlocksTest, AChannelWhoseMeasuresAllFailIsInErrorAndAFailedReadTouchesNothing) {
    auto* device = Make<TDeviceBlock357>(CDesk);
    ASSERT_TRUE(device->ReadDevice());
    // Status bytes of measures 0 and 1 in one write. Both now carry an error bit, so the whole
    // channel fails while the poll still returns true.
    Memory->Set('R', 0x464, {0x01, 0x04});
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_TRUE(device->Channels[0]->Error);

    auto* t = dynamic_cast<TVarnoDoubleParameter*>(device->Parameters()[0]);
    // The flags are cleared by hand so that anything the failed read below touches would show up.
    t->Error = false;
    device->Channels[0]->Error = false;
    TMapCOMTerminal terminal;
    terminal.Refuse[{'R', 0x464}] = 1;
    // The values are read first and arrive, then the status bytes are refused. Highest address 4
    // means 4 + 4 = 8 bytes and 4 / 4 + 1 = 2 status bytes. Both reads have to succeed before a
    // parameter or channel is changed.
    EXPECT_FALSE(PollBlockImages(*device, terminal, {0, 0x464, 256}, 4, CBlock2014StatusTexts));
    EXPECT_EQ(terminal.Log, (std::vector<std::string>{"R:0(8)", "R:464(2)"}));
    EXPECT_FALSE(t->Error);
    EXPECT_FALSE(device->Channels[0]->Error);
}

// --- Archive download ----------------------------------------------------------------------

TEST_F(BlocksTest, DeskDownloadReadsWholeBlocksThenTheRest) {
    auto* device = Make<TDeviceBlock357>(CDesk);
    // 300 bytes are two blocks of 128 and a rest of 44, at addresses 0, 80 and 100 in hex.
    Memory->SetU32('I', 0x3F00, 300);
    std::vector<int32_t> progress;
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(data.size(), 300u);
    EXPECT_EQ(Only(Memory->LogLines(), 'F'), (std::vector<std::string>{"F:0(128)", "F:80(128)", "F:100(44)"}));
    // Progress is reported once at the start and after each block, rounded to the nearest percent:
    // 128 / 300 gives 43, 256 / 300 gives 85.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 43, 85, 100}));

    Memory->SetU32('I', 0x3F00, 0);
    Memory->ClearLog();
    progress.clear();
    // An empty archive is a success: the buffer is emptied of the earlier 300 bytes, nothing is
    // read, and progress is called once with 0.
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(progress, std::vector<int32_t>{0});
    EXPECT_TRUE(Only(Memory->LogLines(), 'F').empty());

    // A failed block ends the download at once.
    Memory->SetU32('I', 0x3F00, 1000);
    Memory->SetPageCheck('F', 'P', 0);
    // A null progress callback is accepted.
    EXPECT_FALSE(device->DownloadStatistic(data, false, nullptr));
}

// After an overflow (or for a restore) the whole memory is read: 1 GiB on desk blocks and the
// VOF-1/16-T, stopped by a cancel between blocks without holding more than was read.
TEST_F(BlocksTest, WholeMemoryDownloadsStopAtACancel) {
    for (const char* row : {CDesk, CVOF}) {
        SCOPED_TRACE(row);
        auto* device = dynamic_cast<TVarnoDevice*>(Make<TDevice>(row));
        Memory->SetU32('I', 0x3F00, 300);
        // Bit 24 of the control word is the overflow flag. With it set, the length of 300 written
        // above no longer limits the download.
        Memory->SetU32('I', 0x3F1C, 1u << 24);
        std::vector<uint8_t> data;
        int calls = 0;
        const auto cancelling = [&](int32_t) {
            // The first call comes before any block, the second after one and the third after two.
            // The exception therefore leaves the download with two blocks, 256 bytes, already in
            // data.
            if (++calls == 3) throw std::runtime_error("cancelled");
        };
        EXPECT_THROW(device->DownloadStatistic(data, false, cancelling), std::runtime_error);
        EXPECT_EQ(Only(Memory->LogLines(), 'F').size(), 2u);
        EXPECT_EQ(data.size(), 256u);
        // The whole 1 GiB is reserved at the start, while the size grows with the blocks actually
        // read.
        EXPECT_GE(data.capacity(), size_t(1) << 30);
        data = {};
        Memory->SetU32('I', 0x3F1C, 0);
        Memory->ClearLog();
        calls = 0;
        EXPECT_THROW(device->DownloadStatistic(data, true, cancelling), std::runtime_error);
        EXPECT_GE(data.capacity(), size_t(1) << 30);
    }

    auto* panel = Make<TDeviceBlockOLED>(CPanel);
    Memory->SetU32('I', 0x3F00, 300);
    Memory->SetU32('I', 0x3F1C, 1u << 24);
    std::vector<uint8_t> data;
    ASSERT_TRUE(panel->DownloadStatistic(data, false, nullptr));
    // The whole memory of the panel is 64 KiB, read as 0x10000 / 128 = 512 blocks.
    EXPECT_EQ(data.size(), 0x10000u);
    EXPECT_EQ(Only(Memory->LogLines(), 'F').size(), 512u);

    auto* din = Make<TDeviceBlockDIN18>(CDIN18);
    Memory->SetU32('R', 0xB4, 200);
    // This class takes the size of its whole memory from the instrument, at BC, next to the used
    // length at B4. The used 200 bytes are read normally; the full 520 are read when the second
    // argument is true or when the overflow bit is set.
    Memory->SetU32('R', 0xBC, 520);
    ASSERT_TRUE(din->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 200u);
    ASSERT_TRUE(din->DownloadStatistic(data, true, nullptr));
    EXPECT_EQ(data.size(), 520u);
    Memory->SetU32('I', 0x844, 1u << 24);
    ASSERT_TRUE(din->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 520u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// One macro for both ways compilers announce a sanitizer: predefined macros here, and
// __has_feature below. The __has_feature test stays in an inner #if, because a compiler without it
// could not parse the expression.
#define VARNO_NO_AS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VARNO_NO_AS_LIMIT 1
#endif
#endif

// A 1 GiB download in a process that may not hold 1 GiB more ends with a failed download.
TEST_F(BlocksTest, AnAllocationThatFailsEndsTheDownloadWithFalse) {
#ifdef VARNO_NO_AS_LIMIT
    GTEST_SKIP() << "an address-space limit does not work under the sanitizers";
#else
    auto* device = Make<TDeviceBlock357>(CDesk);
    Memory->SetU32('I', 0x3F1C, 1u << 24);
    // In this style the child runs the test program afresh up to the statement below instead of
    // going on from a fork. The setup above is repeated there, and the limit set in the child does
    // not reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit is what the process uses now, the first number of statm in pages, plus 256 MiB, so
    // reserving 1 GiB has to fail. The exit codes are turned round: 0 means DownloadStatistic
    // returned false as expected, 1 that it claimed success. An exception that got out would not
    // end in code 0 either.
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            std::ifstream statm("/proc/self/statm");
            size_t pages = 0;
            statm >> pages;
            limit.rlim_cur = pages * size_t(::sysconf(_SC_PAGESIZE)) + (size_t(256) << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            std::vector<uint8_t> data;
            std::_Exit(device->DownloadStatistic(data, false, nullptr) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// --- Archive parsing -------------------------------------------------------------------------

TEST_F(BlocksTest, DeskRecordsGiveRowsWithValuesAndStatusComments) {
    auto* device = Make<TDeviceBlock357>(CDesk);
    // The poll builds the channels. Without parameters there would be nothing to match the records
    // against.
    ASSERT_TRUE(device->ReadDevice());
    // Measure 0 has status bit 0 set, so its column gets the error text in place of 21.5, while
    // measure 1 in the same row keeps its value.
    std::vector<uint8_t> data = SnapshotRecord(0, {{0, 21.5f}, {1, 40.0f}}, {{0, 0x01}});
    // Status 0x08 on measure 1 changes nothing, because the desk block does not test bit 3 in
    // archive records either: 41.0 is stored.
    const auto second = SnapshotRecord(3600, {{0, 22.5f}, {1, 41.0f}}, {{1, 0x08}});
    data.insert(data.end(), second.begin(), second.end());
    // A whole record of 1536 bytes that was never written, all 0xFF. It is stepped over and gives
    // no row.
    const auto unwritten = std::vector<uint8_t>(1536, 0xFF);
    data.insert(data.end(), unwritten.begin(), unwritten.end());
    data.insert(data.end(), 100, 0x00);  // a part shorter than a record
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseStatistic(data, [&](int32_t p) { progress.push_back(p); }));
    // The data is 3 * 1536 + 100 = 4708 bytes. Progress is reported at the start of each whole
    // record: 0, 1536 / 4708 = 33 and 3072 / 4708 = 65 percent. The record without a row is
    // counted, the rest at the end is not.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 33, 65}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    // Record times are seconds from the start of 2000 in local time, so 0 is the epoch itself.
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"Ошибка связи с преобразователем!", "40.0"}));
    EXPECT_EQ(rows[1].Time, LocalMs(CInstrumentEpoch2000 + 3600));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"22.5", "41.0"}));
}

TEST_F(BlocksTest, PanelRecordsHoldAFloatPerMeasuredParameter) {
    auto* device = Make<TDeviceBlockOLED>(CPanel);
    // Measures 2 to 4 get their attributes here; 0 and 1 keep those of MakeBlockMemory.
    for (uint8_t k = 2; k < 5; ++k) SetBlockMeasure(*Memory, CDeskBlockTables, k, 1, 2, 1);
    SetBlockDisplay(*Memory, CDeskBlockTables, 0, {0, 1, 2});
    // Display index 3 becomes channel 4: the channel takes its number from the display and not
    // from its place in the list.
    SetBlockDisplay(*Memory, CDeskBlockTables, 3, {3, 4});
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(ChannelNames(*device), (std::vector<std::string>{"Канал 1", "Канал 4"}));
    ASSERT_EQ(device->MeasuredParameters().size(), 5u);
    // Four bytes of time and one float for each of the five parameters, in channel order: 4 + 5 *
    // 4 = 24 bytes.
    std::vector<uint8_t> data = TimedRecord(60, {1, 2, 3, 4, 5});
    // An infinite value leaves its column empty. This differs from a NaN, which is stored as an
    // error text in the DIN 1/8 test below.
    const auto second = TimedRecord(120, {6, 7, 8, 9, std::numeric_limits<float>::infinity()});
    data.insert(data.end(), second.begin(), second.end());
    // 23 bytes, one short of a record, so they must not be parsed.
    data.insert(data.end(), 23, 0x11);
    ASSERT_EQ(data.size(), 24u * 2 + 23);
    ASSERT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000 + 60));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"1.0", "2.0", "3.0", "4.0", "5.0"}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"6.0", "7.0", "8.0", "9.0", ""}));
}

TEST_F(BlocksTest, DIN18RecordsHoldOnlyTheArchivedParameters) {
    auto* device = Make<TDeviceBlockDIN18>(CDIN18);
    SetBlockMeasure(*Memory, CDIN18BlockTables, 2, 1, 2, 1);
    // The mask 0b101 archives the first and third positions. The record then holds two floats, 4 +
    // 2 * 4 = 12 bytes, and the second of them belongs to the third parameter.
    SetBlockDisplay(*Memory, CDIN18BlockTables, 0, {0, 1, 2}, 0b101);
    ASSERT_TRUE(device->ReadDevice());
    ASSERT_EQ(device->MeasuredParameters().size(), 3u);
    std::vector<uint8_t> data = TimedRecord(0, {21.0f, 23.0f});
    // A second record with time 0 again, a NaN and 1.0. It is dropped because a row for that time
    // exists.
    data.insert(data.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F});
    data.insert(data.end(), 11, 0);
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseStatistic(data, [&](int32_t p) { progress.push_back(p); }));
    // Of 12 + 12 + 11 = 35 bytes two whole records are walked, starting at 0 and at 12 / 35 = 34
    // percent.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 34}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u) << "the second record has the same time";
    const std::string notArchived = "Статистика измерений параметра не ведётся!";
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.0", notArchived, "23.0"}));

    // The same kind of values at a new time do give a row: NaN becomes the error text, and the
    // parameter outside the archive keeps its comment.
    ASSERT_TRUE(device->ParseStatistic(TimedRecord(60, {std::numeric_limits<float>::quiet_NaN(), 1.0f}), nullptr));
    EXPECT_EQ(Stored()[1].Values, (std::vector<std::string>{"Неизвестная ошибка!", notArchived, "1.0"}));
    uint8_t nan[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::isnan(SingleAt(nan)));
}

// --- Period, clock, clearing ------------------------------------------------------------------

TEST_F(BlocksTest, PeriodClockAndClearingWriteTheirRegisters) {
    struct TCase {
        const char* Row;
        uint32_t Control, Period, Clock;
    };
    // The DIN 1/8 block has its own addresses for all three registers; the other classes share one
    // set.
    for (const TCase& c : {TCase{CDesk, 0x3F1C, 0x3F04, 0x564}, TCase{CPanel, 0x3F1C, 0x3F04, 0x564},
                           TCase{CDIN18, 0x844, 0x834, 0xB0}, TCase{CVOF, 0x3F1C, 0x3F04, 0x564}}) {
        SCOPED_TRACE(c.Row);
        auto* device = dynamic_cast<TVarnoDevice*>(Make<TDevice>(c.Row));
        // One bit is set beforehand to show that clearing keeps what is in the control word.
        // 0x00000001 with bit 26 added is 0x04000001, logged low byte first as 01000004.
        Memory->SetU32('I', c.Control, 0x00000001);
        char line[64];
        ASSERT_TRUE(device->ResetStatistic());
        std::snprintf(line, sizeof line, "W I:%X 01000004", c.Control);
        EXPECT_EQ(Memory->LogLines(false).back(), line);
        ASSERT_TRUE(device->SetWritePeriod(60000));
        // 60000 ms are 60 seconds, 0x3C, again low byte first.
        std::snprintf(line, sizeof line, "W I:%X 3C000000", c.Period);
        EXPECT_EQ(Memory->LogLines(false).back(), line);
        int32_t period = 0;
        ASSERT_TRUE(device->GetWritePeriod(period));
        EXPECT_EQ(period, 60000);
        ASSERT_TRUE(device->SetWritePeriod(90000));
        EXPECT_EQ(Memory->GetU32('I', c.Period), 90u);
        ASSERT_TRUE(device->SetWritePeriod(2500));  // halves to even
        EXPECT_EQ(Memory->GetU32('I', c.Period), 2u);
        // Seconds whose milliseconds pass 32 bits are held at the largest period.
        Memory->SetU32('I', c.Period, 5000000);
        ASSERT_TRUE(device->GetWritePeriod(period));
        // 5000000 seconds are 5000000000 ms, more than the 2147483647 an int32_t can hold, so the
        // result stops at that limit and does not wrap round.
        EXPECT_EQ(period, INT32_MAX);
        ASSERT_TRUE(device->SynchronizeDateTime());
        // The instrument's clock counts local seconds from the start of 2000. Two seconds of
        // tolerance cover the time between the write and this reading of the clock.
        const int64_t now = UnixMsToLocalSeconds(NowUnixMs()) - CInstrumentEpoch2000;
        EXPECT_NEAR(double(Memory->GetU32('R', c.Clock)), double(now), 2.0);
        Memory->RefuseWrites('I', c.Control);
        // A refused write of the control word has to come back as a failed clearing.
        EXPECT_FALSE(device->ResetStatistic());
    }
}

// --- Device file ------------------------------------------------------------------------------

TEST_F(BlocksTest, MaxAddressIsSavedLoadedCutAndAssigned) {
    struct TCase {
        const char* Row;
        const char* Section;
        int32_t Highest;
    };
    // Highest is the address of the last measure of the class: 255 * 4 = 1020 where there are 256
    // measures, 31 * 4 = 124 where there are 32.
    for (const TCase& c : {TCase{CDesk, "DeviceBlock2014", 1020}, TCase{CDIN18, "DeviceBlock2014", 124},
                           TCase{CVOF, "DeviceBlockVOF116T", 1020}}) {
        SCOPED_TRACE(c.Row);
        auto* device = Make<TDevice>(c.Row);
        SetBlockDisplay(*Memory, std::string(c.Row) == CDIN18 ? CDIN18BlockTables : CDeskBlockTables, 1, {2});
        SetBlockMeasure(*Memory, std::string(c.Row) == CDIN18 ? CDIN18BlockTables : CDeskBlockTables, 2, 1, 2, 0);
        ASSERT_TRUE(device->ReadDevice());
        // The VOF-1/16-T class does not derive from TDeviceBlock2014, so there is no common base
        // to ask. The pointer cast is tried first; the reference cast after it throws if the
        // device is neither of the two.
        auto maxAddress = [](const TDevice& d) {
            if (auto* b = dynamic_cast<const TDeviceBlock2014*>(&d)) return b->MaxAddress();
            return dynamic_cast<const TDeviceBlockVOF116T&>(d).MaxAddress();
        };
        // Measure 2 is the highest one shown: 2 * 4 = 8.
        EXPECT_EQ(maxAddress(*device), 8);
        TMemIniFile ini(device->ConfigFile());
        EXPECT_EQ(ini.ReadInteger(c.Section, "MaxAddress", -1), 8);

        auto loaded = TDevice::LoadDevice(device->ConfigFile());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(maxAddress(*loaded), 8);
        EXPECT_EQ(loaded->Parameters().size(), device->Parameters().size());

        // Stored addresses are cut to the range from 0 to the last measure, so a damaged file
        // cannot make a poll read past the value area. 40 comes last on purpose: the checks after
        // the loop expect the device still to hold it.
        for (const auto& [stored, expected] : std::vector<std::pair<int32_t, int32_t>>{
                 {100000, c.Highest}, {-4, 0}, {INT32_MAX, c.Highest}, {40, 40}}) {
            TMemIniFile edited(device->ConfigFile());
            edited.WriteInteger(c.Section, "MaxAddress", stored);
            loaded->LoadDevice(edited);
            EXPECT_EQ(maxAddress(*loaded), expected) << stored;
        }
        // A file without the key keeps what the device had.
        TMemIniFile without(device->ConfigFile());
        without.DeleteKey(c.Section, "MaxAddress");
        loaded->LoadDevice(without);
        EXPECT_EQ(maxAddress(*loaded), 40);

        // The copy is created from the identifier, so the loop can stay the same for every class.
        auto copy = FindDeviceClass(device->DeviceType().Identifier)->Create();
        copy->Assign(*loaded);
        EXPECT_EQ(maxAddress(*copy), 40);
    }
}

// --- VOF-1/16-T --------------------------------------------------------------------------------

TEST_F(BlocksTest, VOF116TBuildsOneParameterPerDisplayAndRefreshesOnTheFirstPollAfterAStart) {
    auto* device = Make<TDeviceBlockVOF116T>(CVOF, "ВОФ-1/16-Т 12345678 r1.00");
    ClearBlockDisplays(*Memory, CDeskBlockTables);
    SetBlockMeasure(*Memory, CDeskBlockTables, 5, 1, 2, 2);
    // Two positions are given but this class uses the first valid one, so the display yields T@20
    // (5 * 4) and no parameter for measure 0.
    SetBlockDisplay(*Memory, CDeskBlockTables, 1, {5, 0}, 0x01, true);
    Memory->SetF32('R', 20, 36.6f);
    device->OnStartPoll();
    device->PollDevice();
    EXPECT_FALSE(device->Error) << device->ErrorString;
    EXPECT_EQ(ChannelNames(*device), std::vector<std::string>{"Канал 2"});
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{"T@20"});
    EXPECT_EQ(device->MaxAddress(), 20);
    EXPECT_EQ(TMemIniFile(device->ConfigFile()).ReadInteger("DeviceBlockVOF116T", "MaxAddress", -1), 20);
    auto* t = dynamic_cast<TVarnoDoubleParameter*>(device->Parameters()[0]);
    EXPECT_NEAR(t->Value(), 36.6, 1e-5);
    EXPECT_TRUE(t->Active);
    EXPECT_TRUE(t->StatisticAvailable);
    EXPECT_EQ(t->Decimal, 2);
    // Kept to prove after the refresh that the parameter is the same object's identity and not a
    // new one with the same address.
    const TGUID guid = t->GUID();

    Memory->ClearLog();
    device->PollDevice();
    // Once built, a poll is four reads: the control word, the status word, 20 + 4 = 24 bytes of
    // values and 20 / 4 + 1 = 6 status bytes.
    EXPECT_EQ(Memory->LogLines(), (std::vector<std::string>{"I:3F1C(4)", "R:568(4)", "R:0(24)", "R:464(6)"}));

    // The instrument is reconfigured while polling is stopped: display 2 inactive and not
    // archived with new units, display 3 added, display 5 showing measure 5 as well.
    SetBlockMeasure(*Memory, CDeskBlockTables, 5, 1, 1, 1);
    SetBlockMeasure(*Memory, CDeskBlockTables, 7, 2, 1, 0);
    SetBlockDisplay(*Memory, CDeskBlockTables, 1, {5}, 0x00, false);
    SetBlockDisplay(*Memory, CDeskBlockTables, 2, {7});
    // Measure 5 already has a parameter in channel 2, so this display brings neither a channel nor
    // a second parameter.
    SetBlockDisplay(*Memory, CDeskBlockTables, 4, {5});
    // Stopping and starting the polling is what makes the next poll read the tables again. Without
    // it the changes made above would not be noticed.
    device->OnEndPoll();
    device->OnStartPoll();
    Memory->ClearLog();
    device->PollDevice();
    const auto lines = Memory->LogLines();
    // The refresh reads both tables whole: 256 measures of 16 bytes, then 16 displays of 264 bytes
    // directly behind them.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I:900(4096)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I:1900(4224)"), lines.end());
    EXPECT_EQ(ChannelNames(*device), (std::vector<std::string>{"Канал 2", "Канал 3"}));
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@20", "H@28"}));
    // The refresh changes the existing parameter in place. Its GUID stays, and the pointer t taken
    // before the refresh is still good for the checks below.
    EXPECT_EQ(device->Parameters()[0]->GUID(), guid);
    EXPECT_FALSE(t->Active);
    EXPECT_FALSE(t->StatisticAvailable);
    EXPECT_EQ(t->Units, KivParameterClassUnits(1));
    EXPECT_EQ(t->Decimal, 1);
    // The new measure 7 raises the highest address to 7 * 4 = 28, so later polls reach it.
    EXPECT_EQ(device->MaxAddress(), 28);

    // The second poll does not refresh.
    Memory->ClearLog();
    device->PollDevice();
    for (const auto& line : Memory->LogLines()) EXPECT_EQ(line[0] == 'I' && line != "I:3F1C(4)", false) << line;

    // A refresh that fails fails that poll only.
    device->OnEndPoll();
    device->OnStartPoll();
    Memory->SetPageCheck('I', 'P', 0);
    device->PollDevice();
    EXPECT_TRUE(device->Error);
}

TEST_F(BlocksTest, VOF116TMovedMeasuresStayInOneChannel) {
    auto* device = Make<TDeviceBlockVOF116T>(CVOF);
    ClearBlockDisplays(*Memory, CDeskBlockTables);
    SetBlockDisplay(*Memory, CDeskBlockTables, 0, {0});
    SetBlockDisplay(*Memory, CDeskBlockTables, 1, {1});
    ASSERT_TRUE(device->ReadDevice());
    // Display 1 now shows measure 1, display 2 measure 0: both are kept where they were.
    SetBlockDisplay(*Memory, CDeskBlockTables, 0, {1});
    SetBlockDisplay(*Memory, CDeskBlockTables, 1, {0});
    SetBlockDisplay(*Memory, CDeskBlockTables, 2, {0});
    // Runs the build directly, without a poll and without stopping and starting first.
    ASSERT_TRUE(device->InitializeDevice());
    ASSERT_EQ(device->Channels.size(), 2u);
    // Parameters are found by their measure, wherever it is shown now. Swapping the two displays
    // therefore moves nothing between channels, and the third display, showing measure 0 again,
    // adds nothing.
    EXPECT_EQ(device->Channels[0]->Parameters.size(), 1u);
    EXPECT_EQ(device->Channels[1]->Parameters.size(), 1u);
    EXPECT_EQ(device->Parameters().size(), 2u);
}

TEST_F(BlocksTest, VOF116TRecordsTestEveryStatusBit) {
    auto* device = Make<TDeviceBlockVOF116T>(CVOF);
    ClearBlockDisplays(*Memory, CDeskBlockTables);
    SetBlockDisplay(*Memory, CDeskBlockTables, 0, {0});
    SetBlockDisplay(*Memory, CDeskBlockTables, 1, {1});
    ASSERT_TRUE(device->ReadDevice());
    // Status 0x08 on measure 0 is an error for this class, in records as in polls. The desk block
    // stores the value with the same bit set.
    std::vector<uint8_t> data = SnapshotRecord(600, {{0, 5.5f}, {1, 6.0f}}, {{0, 0x08}});
    const auto second = SnapshotRecord(1200, {{0, 7.5f}, {1, 8.4f}});
    data.insert(data.end(), second.begin(), second.end());
    // 128 bytes at the end are shorter than a record and give no row.
    data.insert(data.end(), 128, 0);
    ASSERT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000 + 600));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"Ошибка подключения датчика или неверные настройки!", "6.0"}));
    // Humidity keeps no decimals.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"7.5", "8.0"}));
}

TEST_F(BlocksTest, VOF116TDownloadReadsTheLengthUnlessOverflowed) {
    auto* device = Make<TDeviceBlockVOF116T>(CVOF);
    Memory->SetU32('I', 0x3F00, 3200);
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(data.size(), 3200u);
    // 3200 / 128 = 25 blocks with no rest. Progress has one call more, the one at the start.
    EXPECT_EQ(Only(Memory->LogLines(), 'F').size(), 25u);
    EXPECT_EQ(progress.size(), 26u);
    EXPECT_EQ(progress.back(), 100);
    // The control word comes first, because its overflow bit decides whether the length read next
    // is used at all.
    EXPECT_EQ(Memory->LogLines()[0], "I:3F1C(4)");
    EXPECT_EQ(Memory->LogLines()[1], "I:3F00(4)");
}

}  // namespace
}  // namespace varno::test
