// The TFT handhelds and the ZOF-6-02 against their simulated instruments on the fake USB bus,
// with the program's start routine in the test process: identity and rows, the build from the
// instrument's description, the poll with its status and error words, the archives and the
// manual store through the menu actions, period, clock and clearing.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/IniFilesUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/tft/DeviceQervGasUnit.h"
#include "drivers/tft/DeviceQervHumidityUnit.h"
#include "drivers/tft/DeviceQervVelocityUnit.h"
#include "drivers/tft/DeviceZOF601Unit.h"
#include "drivers/tft/DeviceZOF602Unit.h"
#include "drivers/tft/DeviceZOF604Unit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/sim/VarnoTFTModels.h"

namespace varno::test {
namespace {

// Runs several driver classes against simulated memories and checks both what they store and the
// exact reads and writes they make. Some devices start without channels and build them on the
// first poll from a measure table and a descriptor in the instrument; others have fixed channels
// from the start. A typical test plugs a device, sets registers through Memory, polls or starts an
// action, and compares the logs. Archive actions run as tasks, so their rows are read after
// WaitForTasks. Several tests depend on state left by their earlier steps, such as a cleared
// overflow bit, so the order of the steps matters.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Searches the control menu by caption in the current language and gives null when nothing
// matches. An item can be found and still be hidden, so tests check Visible separately. The menu
// keeps ownership of the item.
TMenuItem* MenuItem(TDevice& device, const std::string& caption) {
    for (const auto& item : device.DeviceControlPopupMenu->Items)
        if (item->Caption == caption) return item.get();
    return nullptr;
}

// A file that can't be opened gives an empty text, so a later search in it fails as a plain
// mismatch.
std::string FileText(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Percentages a download or parse reported.
struct TProgressRecord {
    std::vector<int32_t> Values;
    // The callback holds a pointer to this record, so the record must outlive the download or
    // parse it is passed to.
    TVarnoDevice::TProgressProcedure Callback() {
        return [this](int32_t percent) { Values.push_back(percent); };
    }
};

class TFTUSBTest : public LoggerMeterUSBTest {
protected:
    template <typename T>
    T* PlugTFT(const std::string& row, const std::string& identification) {
        return PlugMemory<T>(row, MakeTFTMemory(row, identification));
    }
    // One poll as the polling layer runs it: errors and warnings of the last poll dropped first.
    bool Poll() {
        Device->DropErrors();
        Device->DropWarnings();
        return Device->ReadDevice();
    }
    // at() throws on a missing index, so a device built with too few channels stops the test here
    // rather than reading past the end.
    TVarnoDoubleParameter* Parameter(size_t index) const {
        return dynamic_cast<TVarnoDoubleParameter*>(Device->Parameters().at(index));
    }
    // The errors of every parameter, "" for a good one.
    std::vector<std::string> ParameterErrors() const {
        // Follows the order of Parameters(), which for a described device is the order of its
        // display slots, not of its addresses.
        std::vector<std::string> out;
        for (auto* p : Device->Parameters()) out.push_back(p->Error ? p->ErrorString : "");
        return out;
    }
};

// --- Identity and rows -------------------------------------------------------------------------

TEST_F(LoggerMeterTest, TFTAndZOF6RowsAndIdentity) {
    struct TClass {
        const char* Guid;
        const char* ClassName;
        std::vector<int32_t> PIDs, Majors;
        const char* Terminal;
    };
    // The two classes on a serial terminal have no USB product identifiers; each of the USB
    // classes has one.
    const std::vector<TClass> classes = {
        {"{9E9F518E-440F-447A-9B27-CAC09E56677C}", "TDeviceQervVelocity", {0x1011}, {1}, "TCommunicationTerminalVarnoUSB"},
        {"{4EAF0BAE-A272-4ED6-9E60-A5734A4E77A0}", "TDeviceQervHumidity", {0x1014}, {2}, "TCommunicationTerminalVarnoUSB"},
        {"{4C1A1290-0F45-4DEB-8722-5B3D924C7588}", "TDeviceQervGas", {0x1012}, {1, 2, 3, 4},
         "TCommunicationTerminalVarnoUSB"},
        {"{84ADE9B9-D255-4CE4-84B1-A1360292C6C2}", "TDeviceZOF602", {0x1009}, {1}, "TCommunicationTerminalVarnoUSB"},
        {"{0791477C-0432-47D9-8D47-46AB53444B57}", "TDeviceZOF601", {}, {1}, "TCommunicationTerminalVarnoCOM"},
        {"{E8800839-E59C-4342-B2D5-12D6DA13B36A}", "TDeviceZOF604", {}, {1}, "TCommunicationTerminalVarnoCOM"},
    };
    // Rows are collected class by class and, within a class, in alias order. The final comparison
    // therefore also catches a row that was moved, added or lost.
    std::vector<std::tuple<std::string, std::string, int32_t>> rows;
    for (const auto& c : classes) {
        const TDeviceClass deviceClass = FindDeviceClass(StringToGUID(c.Guid));
        ASSERT_NE(deviceClass, nullptr) << c.Guid;
        EXPECT_EQ(deviceClass->ClassName, c.ClassName);
        const auto device = deviceClass->Create();
        const TDeviceType type = device->DeviceType();
        EXPECT_EQ(type.PIDs, c.PIDs) << c.ClassName;
        EXPECT_EQ(type.MajorVersions, c.Majors) << c.ClassName;
        EXPECT_EQ(type.CommunicationTerminals, std::vector<std::string>{c.Terminal}) << c.ClassName;
        EXPECT_FALSE(type.Discontinued);
        EXPECT_EQ(type.Platforms, TPlatforms{TPlatforms::All});
        for (const auto& alias : device->DeviceAliases()) {
            EXPECT_TRUE(alias.Features.none());
            rows.emplace_back(alias.Name, c.ClassName, alias.Category);
        }
    }
    const std::vector<std::tuple<std::string, std::string, int32_t>> expected = {
        {"ЗОФ-6-01 Т", "TDeviceQervVelocity", 12}, {"ДАФО-3 К-Т", "TDeviceQervHumidity", 2},
        {"ЛУФ-5 К-П-Т", "TDeviceQervHumidity", 1}, {"РУВ-9 П-Т-В", "TDeviceQervGas", 8},
        {"НАФ-7 В-К-М-Т", "TDeviceQervGas", 9},    {"НАФ-7 В-СО-М-Т", "TDeviceQervGas", 9},
        {"НАФ-7 Н-К-М-Т", "TDeviceQervGas", 9},    {"НАФ-7 Н-СО-М-Т", "TDeviceQervGas", 9},
        {"ГЕФ-7 В-М-Т", "TDeviceQervGas", 10},     {"ГЕФ-7 Н-М-Т", "TDeviceQervGas", 10},
        {"ЗОФ-6-02", "TDeviceZOF602", 12},         {"ЗОФ-6-01", "TDeviceZOF601", 12},
        {"ЗОФ-6-04", "TDeviceZOF604", 12},
    };
    EXPECT_EQ(rows, expected);

    EXPECT_EQ(TDevice::Create<TDeviceQervHumidity>()->DeviceAliases()[1].Description,
              "Гигрометр ЛУФ-5, представляющий собой портативный прибор, выполненный в чёрном металлическом корпусе "
              "с TFT-индикатором.");
    EXPECT_EQ(TDevice::Create<TDeviceZOF604>()->DeviceAliases()[0].Description,
              "Термоанемометр ЗОФ-6, представляющий собой портативный прибор в чёрном металлическом корпусе без "
              "индикатора.\nС разъёмом РС-4 или РС-7.");
    // Texts are fetched in the current language, so the Russian ones have to be checked before
    // this switch, and the devices below are created after it.
    UseEnglish();
    const auto gas = TDevice::Create<TDeviceQervGas>()->DeviceAliases();
    EXPECT_EQ(gas[2].Name, "NAF-7 V-CO-M-T");
    EXPECT_EQ(gas[2].Description,
              "Gas analyzer NAF-7, which is a portable device in a black metal case with a TFT indicator.");
    EXPECT_EQ(TDevice::Create<TDeviceZOF602>()->DeviceAliases()[0].Description,
              "Thermoanemometer ZOF-6, which is a portable device in a black plastic case with a two-line liquid "
              "crystal segment indicator.");
}

// --- The build from the description --------------------------------------------------------------

TEST_F(LoggerMeterTest, DescriptorSlotsBuildOneChannel) {
    struct TCase {
        std::vector<uint8_t> Slots;
        std::vector<std::string> Parameters;  // symbol@address
        int32_t MaxAddress;
    };
    // Records 0 temperature, 3 humidity, 31 oxygen of a 32-record table.
    std::vector<uint8_t> table(32 * 16, 0);
    // A table record is 16 bytes, so record 3 starts at byte 48.
    auto setRecord = [&](size_t index, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), table.begin() + std::ptrdiff_t(index * 16));
    };
    // The last argument packs the number of decimals in its low digits and the archive flag in bit
    // 7: 0x01 is one decimal, 0x82 is two decimals with an archive.
    setRecord(0, MeasureAttributeBytes(1, 6, 0x01));
    setRecord(3, MeasureAttributeBytes(2, 1, 0x82));
    setRecord(31, MeasureAttributeBytes(4, 8, 0x01));
    // A slot holds a record number and 0xFF leaves it empty. A value's address is four times its
    // record, so 3 gives 12 and 31 gives 124. Parameters keep the order of the slots, and a record
    // named twice gives two parameters. The maximum is the highest address used, or 0 with no
    // parameters.
    const std::vector<TCase> cases = {
        {{3, 0xFF, 0, 0xFF, 0xFF, 0xFF}, {"H@12", "T@0"}, 12},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, 0},
        {{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {"T@0", "T@0"}, 0},
        // Slots past the 32 records name nothing the instrument describes.
        {{32, 31, 200, 254, 0xFF, 3}, {"O₂@124", "H@12"}, 124},
    };
    for (const auto& c : cases) {
        auto device = TDevice::Create<TDeviceQervHumidity>();
        std::vector<uint8_t> descriptor(326, 0);
        // The six slots lie at byte 300 of the 326-byte descriptor.
        std::copy(c.Slots.begin(), c.Slots.end(), descriptor.begin() + 300);
        int32_t maxAddress = 0;
        BuildQervChannel(*device, table, descriptor, maxAddress);
        ASSERT_EQ(device->Channels.size(), 1u);
        EXPECT_EQ(device->Channels[0]->Name, "Канал 1");
        std::vector<std::string> names;
        for (auto* p : device->Parameters())
            names.push_back(p->Symbol + "@" + std::to_string(dynamic_cast<TVarnoParameter*>(p)->Address));
        EXPECT_EQ(names, c.Parameters);
        EXPECT_EQ(maxAddress, c.MaxAddress);
    }
    // Unknown codes get the placeholder texts; the raised MaxAddress is never lowered.
    std::vector<uint8_t> unknown(16 * 2, 0);
    // Bytes 12 and 13 of a record hold its codes; 200 is in neither list of known ones. The
    // parameter is still made, so an instrument with a newer measure keeps its other channels.
    unknown[12] = 200;
    unknown[13] = 200;
    std::vector<uint8_t> descriptor(326, 0xFF);
    descriptor[300] = 0;
    auto device = TDevice::Create<TDeviceQervGas>();
    // The argument is both input and output. Record 0 has address 0, which is below 40, so 40
    // stays.
    int32_t maxAddress = 40;
    BuildQervChannel(*device, unknown, descriptor, maxAddress);
    auto* p = dynamic_cast<TVarnoDoubleParameter*>(device->Parameters().at(0));
    EXPECT_EQ(p->Name, "???");
    EXPECT_EQ(p->Symbol, "?");
    EXPECT_EQ(p->Units, "?");
    EXPECT_EQ(maxAddress, 40);
}

TEST_F(TFTUSBTest, HumidityFileWithoutChannelsIsBuiltByItsFirstPoll) {
    auto* device = PlugTFT<TDeviceQervHumidity>("ДАФО-3 К-Т", "ДАФО-3 К-Т 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->Initialized);
    TDevice::SaveDevice(*device);
    // The default passed here is true, so a false result proves that the key is really in the
    // file. The check after the first poll passes false for the same reason.
    EXPECT_FALSE(TMemIniFile(device->ConfigFile()).ReadBool("VarnoDevice", "Initialized", true));
    // Record 3 is a humidity with 2 decimals (and the archive bit); record 0 the temperature.
    Memory->Set('I', 0x514 + 3 * 16, MeasureAttributeBytes(2, 1, 0x82));
    SetDisplaySlots(*Memory, true, {3, 0xFF, 0, 0xFF, 0xFF, 0xFF});
    // Record 3 has its value at 3 * 4 = 12. Both values are exact in binary, so they can be
    // compared without a tolerance.
    Memory->SetF32('R', 12, 45.5f);
    Memory->SetF32('R', 0, 21.25f);

    ASSERT_TRUE(Poll());
    EXPECT_TRUE(device->Initialized);
    ASSERT_EQ(device->Channels.size(), 1u);
    EXPECT_EQ(device->Channels[0]->Name, "Канал 1");
    // Humidity comes first because it is in the first slot, although its address is higher.
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"H@12", "T@0"}));
    EXPECT_EQ(Parameter(0)->Decimal, 2);
    EXPECT_EQ(Parameter(1)->Decimal, 1);
    EXPECT_TRUE(Parameter(0)->StatisticAvailable);
    EXPECT_EQ(Parameter(0)->Units, "%");
    EXPECT_DOUBLE_EQ(Parameter(0)->Value(), 45.5);
    EXPECT_DOUBLE_EQ(Parameter(1)->Value(), 21.25);
    EXPECT_EQ(device->MaxAddress(), 12);
    const std::string file = FileText(device->ConfigFile());
    EXPECT_NE(file.find("[DeviceQerv]\nMaxAddress=12"), std::string::npos) << file;
    EXPECT_TRUE(TMemIniFile(device->ConfigFile()).ReadBool("VarnoDevice", "Initialized", false));

    // Every later poll: control word, status word, 16 value bytes, 4 error bytes.
    Terminal->Log.clear();
    ASSERT_TRUE(Poll());
    // The lengths follow from the highest address, 12: the values take 12 + 4 = 16 bytes, and
    // there is one error byte for each of the records 0 to 3.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:18(4)", "R:A4(4)", "R:0(16)", "R:80(4)"}));

    // Error bytes are indexed by record, so 0x83 belongs to the humidity in record 3 and 0x80 to
    // the temperature in record 0. One failed parameter leaves the channel good; the channel fails
    // once both have.
    Memory->SetU8('R', 0x83, 0x06);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(ParameterErrors(), (std::vector<std::string>{"Пренижен допустимый диапазон измерений!", ""}));
    EXPECT_FALSE(device->Channels[0]->Error);
    Memory->SetU8('R', 0x80, 0x01);
    ASSERT_TRUE(Poll());
    EXPECT_TRUE(device->Channels[0]->Error);
    Memory->SetU8('R', 0x80, 0x00);
    // 0x38 sets bits 3 to 5, which do not count as an error, so the new value is taken as good.
    Memory->SetU8('R', 0x83, 0x38);
    Memory->SetF32('R', 12, 47.0f);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(ParameterErrors(), (std::vector<std::string>{"", ""}));
    EXPECT_DOUBLE_EQ(Parameter(0)->Value(), 47.0);

    // The device as the loader makes it again from its file keeps the value length.
    auto loaded = TDevice::LoadDevice(device->ConfigFile());
    ASSERT_NE(loaded, nullptr);
    // The cast to a reference throws if the loader made an object of another class, so the class
    // is checked along with the length.
    EXPECT_EQ(dynamic_cast<TDeviceQerv&>(*loaded).MaxAddress(), 12);
    auto copy = TDevice::Create<TDeviceQervHumidity>();
    copy->Assign(*device);
    EXPECT_EQ(copy->MaxAddress(), 12);
}

TEST_F(TFTUSBTest, AFailedDescriptionReadLeavesTheDeviceEmptyForTheNextPoll) {
    auto* device = PlugTFT<TDeviceQervGas>("НАФ-7 В-СО-М-Т", "НАФ-7 В-СО-М-Т 12345678 r3.00");
    ASSERT_NE(device, nullptr);
    // While every exchange is refused, the build must leave no half-made channel and no
    // Initialized flag. Otherwise the next poll would skip the description and read with wrong
    // lengths.
    Instrument->ScriptForever(TFakeUSBAnswer::Refuse);
    EXPECT_FALSE(Poll());
    EXPECT_TRUE(device->Channels.empty());
    EXPECT_FALSE(device->Initialized);
    Instrument->ScriptForever(TFakeUSBAnswer::Ok);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"CO@0", "O₂@4", "T@8"}));
    EXPECT_EQ(device->MaxAddress(), 8);
    const auto reads = Terminal->Log;
    // The description is read as two adjoining areas: 768 bytes from 0x508 end exactly at 0x808,
    // where the 326-byte descriptor starts. 768 bytes are 48 records of 16.
    EXPECT_NE(std::find(reads.begin(), reads.end(), "I:508(768)"), reads.end());
    EXPECT_NE(std::find(reads.begin(), reads.end(), "I:808(326)"), reads.end());
}

// --- The thermoanemometer's fixed channel and error word ------------------------------------------

TEST_F(TFTUSBTest, VelocityIsCompleteWhenAddedAndReadsNoDescription) {
    auto* device = PlugTFT<TDeviceQervVelocity>("ЗОФ-6-01 Т", "ЗОФ-6-01 Т 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->Initialized);
    EXPECT_EQ(device->MaxAddress(), 8);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"V@0", "F@4", "T@8"}));
    EXPECT_NE(FileText(device->ConfigFile()).find("MaxAddress=8"), std::string::npos);
    Memory->SetF32('R', 0, 1.25f);
    Memory->SetF32('R', 4, 300.0f);
    Memory->SetF32('R', 8, 19.5f);
    ASSERT_TRUE(Poll());
    // With fixed channels even the first poll reads no description. The highest address is 8, so
    // the values take 12 bytes, and the error word follows them at 0x0C.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:18(4)", "R:20(4)", "R:0(12)", "R:C(4)"}));
    EXPECT_DOUBLE_EQ(Parameter(2)->Value(), 19.5);

    struct TCase {
        uint32_t ErrorWord;
        std::vector<bool> Failed;
        bool ChannelError;
    };
    // Bit 4 fails the three parameters and with them the channel, bit 1 fails the temperature
    // alone, and bit 0 fails the velocity and the flow. The poll itself succeeds in each case. The
    // clean word comes last to show that earlier errors are dropped.
    for (const TCase& c : std::vector<TCase>{{0x10, {true, true, true}, true},
                                             {0x02, {false, false, true}, false},
                                             {0x01, {true, true, false}, false},
                                             {0x00, {false, false, false}, false}}) {
        Memory->SetU32('R', 0x0C, c.ErrorWord);
        ASSERT_TRUE(Poll()) << c.ErrorWord;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Parameter(i)->Error, c.Failed[i]) << c.ErrorWord << " " << i;
            if (c.Failed[i]) {
                EXPECT_EQ(Parameter(i)->ErrorString, "Сенсор неисправен!");
            }
        }
        EXPECT_EQ(device->Channels[0]->Error, c.ChannelError) << c.ErrorWord;
    }
}

TEST_F(TFTUSBTest, StatusWordErrorsAndWarningsPerClass) {
    struct TCase {
        std::string Row;
        uint32_t Status, Control;
        bool Polled;
        std::string Error, Warning;
    };
    const std::string lse = "LSE-генератор неисправен!";
    // The generator fault is bit 7 for the thermoanemometer and bit 8 for the hygrometer, so each
    // is also tried with the other's bit, which must do nothing. In 0x05, bit 0 is the clock
    // warning, but it is not reported because bit 2 fails the poll. The last case takes its second
    // warning from bit 24 of the control word.
    const std::vector<TCase> cases = {
        {"ЗОФ-6-01 Т", 1u << 7, 0, false, lse, ""},
        {"ЗОФ-6-01 Т", 1u << 8, 0, true, "", ""},
        {"ДАФО-3 К-Т", 1u << 8, 0, false, lse, ""},
        {"ДАФО-3 К-Т", 1u << 7, 0, true, "", ""},
        {"ДАФО-3 К-Т", 0x05, 0, false, "Информационная память неисправна!", ""},
        {"ДАФО-3 К-Т", 0x06, 0, false, "Отсутствует конфигурация! + Информационная память неисправна!", ""},
        {"ДАФО-3 К-Т", 0x01, 1u << 24, true, "",
         "Внутренние часы не синхронизированы! + Внутренняя память переполнена!"},
    };
    for (const TCase& c : cases) {
        // The previous device, its instrument and the list of found devices are removed before the
        // next plug, so that each case meets only its own instrument.
        Device.reset();
        if (Instrument) Bus.Unplug(Instrument);
        GUSBDevices.Clear();
        auto* device = PlugTFT<TDeviceQerv>(c.Row, c.Row + " 12345678 r1.00");
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(Poll());  // the first poll builds
        // The status word lies at a different address in each class, so it is taken from the
        // layout. It is set after the building poll, since a fatal status there would fail the
        // setup instead of the check.
        const uint32_t statusAddress = uint32_t(device->Layout().Status);
        Memory->SetU32('R', statusAddress, c.Status);
        Memory->SetU32('I', 0x18, c.Control);
        EXPECT_EQ(Poll(), c.Polled) << c.Row << " " << c.Status;
        EXPECT_EQ(device->Error, !c.Polled);
        EXPECT_EQ(device->ErrorString, c.Error) << c.Row << " " << c.Status;
        EXPECT_EQ(device->WarningString, c.Warning) << c.Row << " " << c.Status;
    }
}

// --- Archives ------------------------------------------------------------------------------------

// Record of a described model: time, header padding, then value and flags per measure.
std::vector<uint8_t> MeasureRecord(uint32_t time, size_t header, const std::vector<std::pair<float, uint8_t>>& fields) {
    // The header includes the four time bytes, so it must be at least 4; a smaller size would cut
    // the time. Each measure adds five bytes, a float and its flags: a header of 7 with three
    // measures is 22 bytes, a header of 4 is 19.
    std::vector<uint8_t> record = U32Bytes(time);
    record.resize(header, 0);
    for (const auto& [value, flags] : fields) {
        const auto bytes = F32Bytes(value);
        record.insert(record.end(), bytes.begin(), bytes.end());
        record.push_back(flags);
    }
    return record;
}

TEST_F(TFTUSBTest, HumidityArchiveOfThreeMeasuresHas22ByteRecords) {
    auto* device = PlugTFT<TDeviceQervHumidity>("ЛУФ-5 К-П-Т", "ЛУФ-5 К-П-Т 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    Memory->Set('I', 0x514 + 2 * 16, MeasureAttributeBytes(3, 7, 0x80));
    SetDisplaySlots(*Memory, true, {0, 1, 2, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(Poll());
    ASSERT_EQ(device->Parameters().size(), 3u);
    // The second record has an erased time and is skipped, and the last ten bytes are too short
    // for a record, so two rows remain. Flag 0x02 replaces the value with the below-range text,
    // 0x80 with the conversion error and 0x01 with the lost transducer; 0x38 leaves the value as
    // it is.
    const auto archive = Concat({MeasureRecord(0, 7, {{21.5f, 0}, {45.0f, 0x02}, {750.0f, 0x38}}),
                                 MeasureRecord(0xFFFFFFFF, 7, {{1, 0}, {2, 0}, {3, 0}}),
                                 MeasureRecord(3600, 7, {{-5.0f, 0x80}, {50.0f, 0}, {749.0f, 0x01}}),
                                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    ASSERT_EQ(archive.size(), 3 * 22 + 10u);
    Memory->Set('F', 0, archive);
    Memory->SetU32('I', 0x00, uint32_t(archive.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "Пренижен допустимый диапазон измерений!", "750.0"}));
    // Record times are seconds from the start of 2000, so 3600 is one hour after the first row.
    EXPECT_EQ(rows[1].Time, LocalMs(CInstrumentEpoch2000 + 3600));
    EXPECT_EQ(rows[1].Values,
              (std::vector<std::string>{"Ошибка пересчёта!", "50.0", "Ошибка связи с преобразователем!"}));
}

TEST_F(TFTUSBTest, GasArchiveOfThreeMeasuresHas19ByteRecords) {
    auto* device = PlugTFT<TDeviceQervGas>("РУВ-9 П-Т-В", "РУВ-9 П-Т-В 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Poll());
    ASSERT_EQ(device->Parameters().size(), 3u);
    const auto archive = Concat({MeasureRecord(60, 4, {{12, 0}, {20.9f, 0}, {22.5f, 0}}),
                                 MeasureRecord(120, 4, {{13, 0x04}, {20.8f, 0}, {22.4f, 0}})});
    ASSERT_EQ(archive.size(), 38u);
    TProgressRecord progress;
    {
        // ParseStatistic is called directly here, so the test opens the session that the download
        // action would otherwise provide and commits it before reading the rows.
        TDeviceDownloadSession session(*device);
        ASSERT_TRUE(device->ParseStatistic(archive, progress.Callback()));
        session.Commit();
    }
    // Progress is reported before each record: 0 of 38 bytes is 0 %, 19 of 38 is 50 %. There is no
    // closing 100.
    EXPECT_EQ(progress.Values, (std::vector<int32_t>{0, 50}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000 + 60));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"12.0", "20.9", "22.5"}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Превышен допустимый диапазон измерений!", "20.8", "22.4"}));
    // No record at all still parses.
    EXPECT_TRUE(device->ParseStatistic(std::vector<uint8_t>(18, 0), nullptr));
}

TEST_F(TFTUSBTest, OverflowedVelocityMemoryDownloadsInto3174Rows) {
    auto* device = PlugTFT<TDeviceQervVelocity>("ЗОФ-6-01 Т", "ЗОФ-6-01 Т 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> memory;
    // A record is 20 bytes, and 3174 of them take 63480 of the 63488 bytes of memory. The 8 bytes
    // left are filled with 0xFF and must not become a row.
    for (uint32_t i = 0; i < 3174; ++i) {
        const auto record = Concat({U32Bytes(i * 60), F32Bytes(1.5f), F32Bytes(100.0f), F32Bytes(20.0f),
                                    {uint8_t(i == 1 ? 0x02 : 0x00), 0, 0, 0}});
        memory.insert(memory.end(), record.begin(), record.end());
    }
    memory.resize(0xF800, 0xFF);
    Memory->Set('F', 0, memory);
    // The archive has overflowed: the fill level no longer counts, the whole memory is read.
    Memory->SetU32('I', 0x00, 40);
    Memory->SetU32('I', 0x18, 1u << 24);
    Terminal->Log.clear();
    TMenuItem* download = MenuItem(*device, _RSDownloadStatistic());
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(download->Visible);
    EXPECT_FALSE(MenuItem(*device, _RSRestoreStatistic())->Visible);
    EXPECT_FALSE(MenuItem(*device, _RSDownloadStore())->Visible);
    User.ConfirmAnswers = {true, false};
    download->OnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 3174u);
    // Error word 0x02 in record 1 fails the temperature alone, as it does in a poll; the other two
    // values are kept.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"1.5", "100.0", "Сенсор неисправен!"}));
    EXPECT_EQ(rows.back().Time, LocalMs(CInstrumentEpoch2000 + 3173 * 60));
    size_t blocks = 0;
    for (const auto& line : Terminal->Log) {
        if (line[0] == 'F') ++blocks;
        EXPECT_NE(line, "I:0(4)") << "an overflowed archive needs no fill level";
    }
    // 63488 / 128 is 496 reads, with no short block at the end.
    EXPECT_EQ(blocks, 0xF800u / 128);
}

TEST_F(TFTUSBTest, DownloadReadsTheFillInBlocksCutToTheMemorySize) {
    auto* device = PlugTFT<TDeviceQervHumidity>("ДАФО-3 К-Т", "ДАФО-3 К-Т 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    Memory->SetU32('I', 0x00, 300);
    Terminal->Log.clear();
    TProgressRecord progress;
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, progress.Callback()));
    EXPECT_EQ(data.size(), 300u);
    // The control word is read first, because it decides whether the fill level is needed. 300
    // bytes are two blocks of 128 and one of 44.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:18(4)", "I:0(4)", "F:0(128)", "F:80(128)", "F:100(44)"}));
    // Percentages are rounded to the nearest: 128 of 300 is 42.7, shown as 43, and 256 of 300 is
    // 85.3, shown as 85. The two leading zeros come before the first block.
    EXPECT_EQ(progress.Values, (std::vector<int32_t>{0, 0, 43, 85, 100}));

    // A fill level beyond the archive memory is the memory; an overflow reads it without the fill.
    Memory->SetU32('I', 0x00, 0x40000);
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 0x8000u);
    Memory->SetU32('I', 0x18, 1u << 24);
    Terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 0x8000u);
    // The second request is already a block, so the fill level was not asked for.
    EXPECT_EQ(Terminal->Log[1], "F:0(128)");
    Memory->SetU32('I', 0x18, 0);
    Memory->SetU32('I', 0x00, 0);
    // A fill of 0 is a success with no data. The vector still holds the previous 0x8000 bytes, so
    // the call has to empty it.
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_TRUE(data.empty());
}

// --- Period, clock, clearing ---------------------------------------------------------------------

TEST_F(TFTUSBTest, ClearingWritesTheControlWordOnlyAfterAnOverflow) {
    auto* device = PlugTFT<TDeviceQervHumidity>("ДАФО-3 К-Т", "ДАФО-3 К-Т 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    // Bit 24 is the overflow mark; bits 0 and 2 are other settings that have to survive the
    // clearing.
    Memory->SetU32('I', 0x18, 0x01000005);
    Memory->ClearLog();
    User.ConfirmAnswers = {true};
    device->ResetStatisticMenuItemClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    auto lines = Memory->LogLines(false);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 7), "W R:A0 ");  // the clock first
    EXPECT_EQ(lines[1], "W I:0 00000000");
    // Low byte first, this is 0x00010005: bit 24 is gone, bit 16 is set, and bits 0 and 2 are
    // kept. The next write is its bitwise complement, 0xFFFEFFFA, at 0x1C, so the two words must
    // change together.
    EXPECT_EQ(lines[2], "W I:18 05000100");
    EXPECT_EQ(lines[3], "W I:1C FAFFFEFF");

    Memory->ClearLog();
    User.ConfirmAnswers = {true};
    device->ResetStatisticMenuItemClick();
    lines = Memory->LogLines(false);
    // The first clearing removed the overflow bit, so the second writes just the clock and the
    // fill level.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "W I:0 00000000");
}

TEST_F(TFTUSBTest, PeriodIsWholeSecondsAndTheClockSecondsSince2000) {
    auto* device = PlugTFT<TDeviceQervGas>("ГЕФ-7 Н-М-Т", "ГЕФ-7 Н-М-Т 12345678 r4.00");
    ASSERT_NE(device, nullptr);
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    // Halves go to the even second: 2.5 becomes 2 and 3.5 becomes 4. 70000 seconds is 0x11170,
    // which needs more than 16 bits and is written whole, low byte first.
    for (const auto& [ms, written] : std::vector<std::pair<int32_t, std::string>>{
             {2500, "02000000"}, {3500, "04000000"}, {70000000, "70110100"}}) {
        Memory->ClearLog();
        ASSERT_TRUE(device->SetWritePeriod(ms));
        EXPECT_EQ(Memory->LogLines(false), std::vector<std::string>{"W I:4 " + written}) << ms;
    }
    Memory->ClearLog();
    // Taken before the write, so the instrument's clock can't be earlier. The two seconds of
    // margin above allow for time passing during the exchange.
    const uint32_t before = LocalTimeNow2000();
    ASSERT_TRUE(device->SynchronizeDateTime());
    const uint32_t written = Memory->GetU32('R', 0xF0);
    EXPECT_GE(written, before);
    EXPECT_LE(written, before + 2);
}

// --- ZOF-6-02 --------------------------------------------------------------------------------------

TEST_F(TFTUSBTest, ZOF602PollStatusWord) {
    auto* device = PlugTFT<TDeviceZOF602>("ЗОФ-6-02", "ЗОФ-6-02 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"V@0", "T@4"}));
    Memory->SetF32('R', 0, 2.5f);
    Memory->SetF32('R', 4, -3.5f);
    ASSERT_TRUE(Poll());
    // One read covers the poll: 28 bytes from 0 reach the two-byte status word at 0x1A.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:0(28)"}));
    EXPECT_DOUBLE_EQ(Parameter(0)->Value(), 2.5);
    EXPECT_DOUBLE_EQ(Parameter(1)->Value(), -3.5);

    // Bit 2 fails both parameters, bit 1 the velocity and bit 0 the temperature; none of them
    // fails the poll. Bit 8 is the overflow warning.
    Memory->SetU16('R', 0x1A, 1u << 2 | 1u << 8);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(ParameterErrors(), (std::vector<std::string>{"Сенсор неисправен!", "Сенсор неисправен!"}));
    EXPECT_EQ(device->WarningString, "Внутренняя память переполнена!");
    Memory->SetU16('R', 0x1A, 1u << 1);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(ParameterErrors(), (std::vector<std::string>{"Сенсор неисправен!", ""}));
    Memory->SetU16('R', 0x1A, 1u << 0);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(ParameterErrors(), (std::vector<std::string>{"", "Сенсор неисправен!"}));
    // Bits 10 and 11 are errors and fail the poll. The overflow bit is set as well, but its
    // warning is not reported for a failed poll.
    Memory->SetU16('R', 0x1A, 1u << 10 | 1u << 11 | 1u << 8);
    EXPECT_FALSE(Poll());
    EXPECT_EQ(device->ErrorString, "Память конфигурации неисправна! + Отсутствует калибровка!");
    EXPECT_EQ(device->WarningString, "");
}

TEST_F(TFTUSBTest, ZOF602ArchiveStreamThroughTheDownloadAction) {
    auto* device = PlugTFT<TDeviceZOF602>("ЗОФ-6-02", "ЗОФ-6-02 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    // The header reads second 30, minute 15, hour 10, day 5, month 3, year 24, period 60 seconds.
    // Velocity is in hundredths and signed temperature in tenths: 0x2710 = 10000 is 100.0, and
    // 0xFF9C = -100 is -10.0. The sample of zeros is a real one and gives a third row.
    const auto stream = Concat({{'T', 'I', 'M', 'E', 0x1E, 0x0F, 0x0A, 0x05, 0x03, 0x18, 0x3C, 0x00},
                                {0x10, 0x27, 0x9C, 0xFF},
                                {0x32, 0x00, 0xC8, 0x00},
                                {0x00, 0x00, 0x00, 0x00},
                                {'N', 'E', 'X', 'T'}});
    // The archive starts at 512, behind the manual store, so its first read is F:200. The fill
    // level counts from there: 12 + 4 * 4 = 28 bytes.
    Memory->Set('F', 0x200, stream);
    Memory->SetU32('R', 0x14, uint32_t(stream.size()));
    Memory->ClearLog();
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto lines = Memory->LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "R:1A(2)");
    EXPECT_EQ(lines[1], "R:14(4)");
    EXPECT_EQ(lines[2], "F:200(28)");
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    const int64_t start = 1709633730;  // local 2024-03-05 10:15:30
    EXPECT_EQ(rows[0].Time, LocalMs(start));
    EXPECT_EQ(rows[1].Time, LocalMs(start + 60));
    EXPECT_EQ(rows[2].Time, LocalMs(start + 120));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"100.0", "-10.0"}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"0.5", "20.0"}));
    for (const auto& row : rows) EXPECT_EQ(row.Source, 1);
}

TEST_F(TFTUSBTest, ZOF602StreamEdges) {
    auto* device = PlugTFT<TDeviceZOF602>("ЗОФ-6-02", "ЗОФ-6-02 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    // "NEXT" is accepted without a header, while samples with neither a header nor a marker are
    // refused.
    EXPECT_TRUE(device->ParseStatistic({'N', 'E', 'X', 'T', 1, 2, 3, 4}, nullptr));
    EXPECT_FALSE(device->ParseStatistic({1, 0, 2, 0, 3, 0, 4, 0}, nullptr));
    // An impossible header date keeps the time the samples had.
    EXPECT_TRUE(device->ParseStatistic(Concat({{'T', 'I', 'M', 'E', 0, 0, 12, 1, 1, 24, 10, 0},
                                               {1, 0, 1, 0},
                                               {'T', 'I', 'M', 'E', 0, 0, 12, 30, 2, 24, 10, 0},
                                               {2, 0, 2, 0}}),
                                       nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u) << "the second sample repeats the first one's time";
    EXPECT_EQ(rows[0].Time, LocalMs(1704110400));  // local 2024-01-01 12:00:00
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"0.01", "0.1"}));
}

TEST_F(TFTUSBTest, ZOF602DownloadCountFromTheEndAddress) {
    auto* device = PlugTFT<TDeviceZOF602>("ЗОФ-6-02", "ЗОФ-6-02 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> data;
    Memory->SetU16('R', 0x1A, 1u << 8);
    Memory->SetU32('R', 0x14, 4);
    // After an overflow the length comes from the end address at 0x22, not from the fill of 4.
    // That address counts from the start of memory, so 712 - 512 leaves 200 bytes, read as 128 and
    // 72.
    Memory->SetU32('R', 0x22, 512 + 200);
    Terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 200u);
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1A(2)", "R:22(4)", "F:200(128)", "F:280(72)"}));
    // An end address inside the manual store is an empty archive, not a wrapped count.
    Memory->SetU32('R', 0x22, 100);
    Terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, true, nullptr));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1A(2)", "R:22(4)"}));
}

TEST_F(TFTUSBTest, ZOF602ManualStoreThroughItsMenuItem) {
    auto* device = PlugTFT<TDeviceZOF602>("ЗОФ-6-02", "ЗОФ-6-02 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    TMenuItem* download = MenuItem(*device, _RSDownloadStore());
    TMenuItem* reset = MenuItem(*device, _RSResetStore());
    ASSERT_NE(download, nullptr);
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(download->Visible);
    EXPECT_TRUE(reset->Visible);
    EXPECT_FALSE(MenuItem(*device, _RSRestoreStatistic())->Visible);

    // Five points a minute apart; the third has the date of 31 February.
    std::vector<uint8_t> store;
    // A point is 16 bytes: two floats, two zero bytes and the clock from second to year. The
    // minute is the point's number, which makes the times easy to tell apart.
    for (uint8_t i = 0; i < 5; ++i) {
        const auto point = Concat({F32Bytes(1.0f + i), F32Bytes(20.0f + i), {0, 0},
                                   {0, uint8_t(i), 12, uint8_t(i == 2 ? 31 : 1), uint8_t(i == 2 ? 2 : 3), 24}});
        store.insert(store.end(), point.begin(), point.end());
    }
    Memory->Set('F', 0, store);
    // The number of stored points; the download reads it first and then asks for 5 * 16 = 80 bytes
    // at once.
    Memory->SetU16('I', 0x1806, 5);
    Terminal->Log.clear();
    User.ConfirmAnswers = {true, false};
    download->OnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:1806(2)", "F:0(80)"}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 4u);
    const int64_t noon = 1709294400;  // local 2024-03-01 12:00:00
    // Point 2 has the impossible date and is left out without failing the task or moving the later
    // points, so minute 2 is missing.
    const std::vector<int64_t> minutes = {0, 1, 3, 4};
    for (size_t i = 0; i < rows.size(); ++i) {
        // Rows of the manual store carry source 2, those of the archive source 1.
        EXPECT_EQ(rows[i].Source, 2);
        EXPECT_EQ(rows[i].Time, LocalMs(noon + minutes[i] * 60));
    }
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"4.0", "23.0"}));

    Memory->ClearLog();
    User.ConfirmAnswers = {true};
    reset->OnClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    const auto writes = Memory->LogLines(false);
    ASSERT_EQ(writes.size(), 2u);
    // Emptying the store sets the clock first, six bytes or twelve digits, and then zeroes the
    // point count. The points themselves are not overwritten.
    EXPECT_EQ(writes[0].substr(0, 7), "W R:1C ");
    EXPECT_EQ(writes[0].size(), 7u + 12u);
    EXPECT_EQ(writes[1], "W I:1806 0000");
}

TEST_F(TFTUSBTest, ZOF602PeriodClearingAndClock) {
    auto* device = PlugTFT<TDeviceZOF602>("ЗОФ-6-02", "ЗОФ-6-02 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    // The period is a 16-bit count of seconds. 70000 does not fit and is limited to 65535 instead
    // of wrapping; 1.5 and 2.5 both round to the even 2. The 60000 comes last because it is read
    // back below.
    for (const auto& [ms, written] : std::vector<std::pair<int32_t, std::string>>{
             {70000000, "FFFF"}, {1500, "0200"}, {2500, "0200"}, {60000, "3C00"}}) {
        Memory->ClearLog();
        ASSERT_TRUE(device->SetWritePeriod(ms));
        EXPECT_EQ(Memory->LogLines(false), std::vector<std::string>{"W I:1802 " + written}) << ms;
    }
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);

    // Bit 8 is the overflow mark. The first clearing writes the status word back as 0x0005, with
    // the other bits kept; the second finds the mark gone and writes the fill level alone.
    Memory->SetU16('R', 0x1A, 0x0105);
    Memory->ClearLog();
    ASSERT_TRUE(device->ResetStatistic());
    EXPECT_EQ(Memory->LogLines(false), (std::vector<std::string>{"W R:14 00000000", "W R:1A 0500"}));
    Memory->ClearLog();
    ASSERT_TRUE(device->ResetStatistic());
    EXPECT_EQ(Memory->LogLines(false), (std::vector<std::string>{"W R:14 00000000"}));

    ASSERT_TRUE(device->SynchronizeDateTime());
    const auto clock = Memory->Get('R', 0x1C, 6);
    // The time is taken after the write, so the seconds may already differ. Year, stored as an
    // offset from 2000, and month are compared.
    const TDateTimeParts now = UnixMsToLocal(NowUnixMs());
    EXPECT_EQ(clock[5], uint8_t(now.Year - 2000));
    EXPECT_EQ(clock[4], uint8_t(now.Month));
}

}  // namespace
}  // namespace varno::test
