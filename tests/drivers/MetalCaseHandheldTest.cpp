// The DAFO-3 M 2-V and M 3-V metal-case handhelds: rows, the poll by firmware, the paged serial
// download with the page register of the firmware, both archive parsers, clock and clearing by
// firmware, and the download action over a pty and on the fake USB bus.
#include <gtest/gtest.h>

#include "drivers/handhelds/DeviceDAFO3MVUnit.h"
#include "tests/drivers/HandheldTransducerTestSupport.h"

namespace varno::test {
namespace {

const int64_t CStreamTime = 1704096000;  // local 2024-01-01 08:00:00
const int64_t CRecordTime = 1700000000;

// Firmware 1 writes a stream: the tag TIME, six plain binary date bytes (hour 8, 1 January, 0x18 =
// 24 for 2024), a 16-bit period of 10 s, then samples of 4 bytes, and the tag NEXT. Samples have
// no time of their own.
const std::vector<uint8_t> CStream = {'T', 'I', 'M', 'E', 0x00, 0x00, 0x08, 0x01, 0x01, 0x18, 0x0A, 0x00,
                                      0xE1, 0x00, 0x2D, 0x32, 0xE6, 0x00, 0x2C, 0x33, 'N', 'E', 'X', 'T'};

using MetalCaseTest = HandheldTransducerTest;

// A device of Row on a map terminal with the firmware major version already known.
TDeviceDAFO3MV* OnMap(std::unique_ptr<TDevice>& device, std::shared_ptr<TMapCOMTerminal> terminal,
                      const std::string& row, int32_t firmware) {
    TDeviceFeatures features;
    // The device is built without the alias table, so the pressure feature is taken from the name:
    // "-Д-" occurs in the pressure rows alone.
    features.set(0, row.find("-Д-") != std::string::npos);
    // The caller's pointer owns the device; the returned one is a plain view of it and ends with
    // the next reset or call.
    device = TDevice::Create<TDeviceDAFO3M3V>();
    device->Name = row;
    device->TechNumber = "12345678";
    device->CommunicationTerminal = std::move(terminal);
    device->BuildDevice(features);
    auto* mv = dynamic_cast<TDeviceDAFO3MV*>(device.get());
    // Set by hand, so methods that depend on the firmware can run without an identification
    // exchange.
    mv->MajorVersion = firmware;
    mv->MinorVersion = 0;
    return mv;
}

TEST_F(MetalCaseTest, IdentityAndRows) {
    const TDeviceType m2 = TDevice::Create<TDeviceDAFO3M2V>()->DeviceType();
    const TDeviceType m3 = TDevice::Create<TDeviceDAFO3M3V>()->DeviceType();
    EXPECT_EQ(GUIDToString(m2.Identifier), "{1DAB6A4D-6B26-4AB4-B99D-99908F73351B}");
    EXPECT_EQ(GUIDToString(m3.Identifier), "{AF73EBE4-F523-4CD3-BDAA-48AC41BE6FE9}");
    // Both classes accept the same PIDs and versions, so the terminal is what separates them: USB
    // for the M 2-V, serial for the M 3-V.
    EXPECT_EQ(m2.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoUSB"});
    EXPECT_EQ(m3.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoCOM"});
    for (const auto& t : {m2, m3}) {
        EXPECT_EQ(t.PIDs, (std::vector<int32_t>{0x101D, 0x111B}));
        EXPECT_EQ(t.MajorVersions, (std::vector<int32_t>{1, 2, 3}));
    }
    std::vector<std::string> names;
    for (const auto& row : TDevice::Create<TDeviceDAFO3M2V>()->DeviceAliases()) names.push_back(row.Name);
    for (const auto& row : TDevice::Create<TDeviceDAFO3M3V>()->DeviceAliases()) names.push_back(row.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"ДАФО-3 М 2-В", "ДАФО-3 М 2-Д-В", "ДАФО-3 М 3-В", "ДАФО-3 М 3-Д-В"}));
    const auto rows = TDevice::Create<TDeviceDAFO3M3V>()->DeviceAliases();
    EXPECT_FALSE(rows[0].Features.test(0));
    EXPECT_TRUE(rows[1].Features.test(0));
    EXPECT_EQ(rows[1].Description,
              "Термогигрометр ДАФО-3, представляющий собой портативный прибор в чёрном металлическом "
              "пылевлагозащищённом (IP65) корпусе.\nС возможностью измерения атмосферного давления.");
}

TEST_F(MetalCaseTest, PollByFirmware) {
    struct TCase {
        int32_t Firmware;
        uint32_t Status;
        bool Result;
        const char* Error;
        const char* Warning;
    };
    // The flash error is bit 15 in firmware 3 and bit 10 in firmware 2, and each ignores the
    // other's bit. Firmware 4 is unknown and reacts to neither. Bit 12 gives a warning in firmware
    // 3 but none in firmware 1, where bit 8 reports the overflow.
    for (const TCase& c : {TCase{3, 1u << 15, false, "Информационная память неисправна!", ""},
                           TCase{2, 1u << 15, true, "", ""},
                           TCase{2, 1u << 10, false, "Информационная память неисправна!", ""},
                           TCase{3, 1u << 12 | 1u << 3, true, "",
                                 "Внутренние часы не синхронизированы! + Низкий уровень заряда!"},
                           TCase{1, 1u << 12 | 1u << 8, true, "", "Внутренняя память переполнена!"},
                           TCase{4, 1u << 10 | 1u << 15, true, "", ""}}) {
        SCOPED_TRACE(c.Firmware);
        SCOPED_TRACE(c.Status);
        auto terminal = std::make_shared<TMapCOMTerminal>();
        auto* device = OnMap(Device, terminal, "ДАФО-3 М 3-Д-В", c.Firmware);
        terminal->Set('R', 0, Concat({F32Bytes(22.5f), F32Bytes(45.0f), F32Bytes(750.0f)}));
        // Bit 9 is added to each case, so the pressure sensor fails under every firmware listed.
        terminal->Set('R', 28, U32Bytes(c.Status | 1u << 9));
        terminal->Set('R', 54, {0xFF});
        EXPECT_EQ(device->ReadDevice(), c.Result);
        EXPECT_EQ(device->ErrorString, c.Error);
        EXPECT_EQ(device->WarningString, c.Warning);
        if (c.Result) {
            // One block of 55 bytes reaches from the values at 0 to the battery byte at 54.
            EXPECT_EQ(terminal->Log.back(), "R:0(55)");
            const auto params = device->Parameters();
            EXPECT_NEAR(DoubleValue(params[0]), 22.5, 1e-6);
            EXPECT_TRUE(params[2]->Error) << "pressure bit 9";
            EXPECT_EQ(DoubleValue(params[3]), -1) << "the battery byte is signed";
        }
        Device.reset();
    }
}

TEST_F(MetalCaseTest, StreamParseOfFirmwareOne) {
    auto* device = OnMap(Device, std::make_shared<TMapCOMTerminal>(), "ДАФО-3 М 3-Д-В", 1);
    std::vector<int32_t> progress;
    EXPECT_TRUE(device->ParseStatistic(CStream, [&](int32_t p) { progress.push_back(p); }));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CStreamTime));
    // The time of a sample is the start plus its index times the period, so the second one lies 10
    // s later.
    EXPECT_EQ(rows[1].Time, LocalMs(CStreamTime + 10));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "750.0", ""}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"23.0", "44.0", "751.0", ""}));
    EXPECT_FALSE(progress.empty());
    // A sample cut short by the end of the data is not read.
    EXPECT_TRUE(ParseDAFO3MVStream(*Device, {CStream.begin(), CStream.begin() + 14}, nullptr));
    EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(MetalCaseTest, RecordParseOfFirmwareThree) {
    auto* device = OnMap(Device, std::make_shared<TMapCOMTerminal>(), "ДАФО-3 М 3-Д-В", 3);
    // Firmware 3 uses 8-byte items with a time each, and the zero-time marker of 70 % stands
    // before both records, so both rows show it.
    const auto data = Concat({{0, 0, 0, 0, 70, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)), {0xE1, 0x00, 0x2D, 0x32},
                              U32Bytes(uint32_t(CRecordTime + 60)), {0xFF, 0xFF, 0xFF, 0xFF}});
    EXPECT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "750.0", "70"}));
    const std::string failed = "Сенсор неисправен!";
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{failed, failed, failed, "70"}));
}

TEST_F(MetalCaseTest, ClockAndClearingByFirmware) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* device = OnMap(Device, terminal, "ДАФО-3 М 3-В", 1);
    terminal->Set('R', 28, {0x00, 0x01, 0x02, 0x03});
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // Firmware 1 has a 16-bit count and status: the count is zeroed, then the status is written
    // back with bit 8 cleared.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W R:18 0000", "R:1C(2)", "W R:1C 0000"}));
    terminal->Log.clear();
    ASSERT_TRUE(device->SynchronizeDateTime());
    ASSERT_EQ(terminal->Log.size(), 1u);
    EXPECT_EQ(terminal->Log[0].substr(0, 7), "W R:1E ");
    // The prefix takes 7 characters and six clock bytes make 12 hex digits. The digits themselves
    // depend on the current time and are not compared.
    EXPECT_EQ(terminal->Log[0].size(), 7u + 12u);

    device->MajorVersion = 3;
    terminal->Set('R', 28, {0x00, 0x01, 0x02, 0x03});  // the six clock bytes ran over it
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // Firmware 3 writes no count: it sets the top bit of the 32-bit status, so 0x03 in the last
    // byte becomes 0x83.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:1C(4)", "W R:1C 00010283"}));
    terminal->Log.clear();
    ASSERT_TRUE(device->SynchronizeDateTime());
    EXPECT_EQ(terminal->Log[0].substr(0, 7), "W R:20 ");
    // The clock is now one 32-bit number at 0x20, hence 8 digits.
    EXPECT_EQ(terminal->Log[0].size(), 7u + 8u);

    device->MajorVersion = 4;
    terminal->Log.clear();
    EXPECT_FALSE(device->ResetStatistic());
    EXPECT_FALSE(device->SynchronizeDateTime());
    EXPECT_FALSE(device->ParseStatistic(CStream, nullptr));
    // An unknown firmware must be refused before anything is sent, as the registers to write are
    // not known.
    EXPECT_TRUE(terminal->Log.empty());
    // A serial download cannot select a page with an unknown register.
    terminal->Set('R', 24, {16, 0, 0, 0});
    terminal->Set('R', 28, {0, 0, 0, 0});
    std::vector<uint8_t> data;
    EXPECT_FALSE(device->DownloadStatistic(data, false, nullptr));
}

TEST_F(MetalCaseTest, SerialDownloadOfFirmwareTwoSelectsPagesAtR36) {
    auto* device = PlugSerial<TDeviceDAFO3M3V>("ДАФО-3 М 3-В", "ДАФО-3 М 3-В 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    // 70000 bytes exceed one page of 65536, so the download has to switch pages once.
    std::vector<uint8_t> archive(70000);
    // The pattern repeats every 256 bytes, so both pages begin alike and the data alone cannot
    // show which page was read; the page writes checked below do.
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = uint8_t(i * 7);
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 24, uint32_t(archive.size()));
    // The version must be known before the download, since it selects the page register. The log
    // is cleared afterwards so that it holds just the download.
    ASSERT_TRUE(device->EnsureFirmwareVersion());
    EXPECT_EQ(device->MajorVersion, 2);
    Memory->ClearLog();
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data, archive);
    std::vector<std::string> pages;
    for (const auto& line : Memory->LogLines(false)) pages.push_back(line);
    // The value is the start address of the page, low byte first: 00000100 is 0x00010000, or
    // 65536.
    EXPECT_EQ(pages, (std::vector<std::string>{"W R:24 00000000", "W R:24 00000100"}));
}

TEST_F(MetalCaseTest, USBDownloadActionOfFirmwareThree) {
    auto* device = PlugUSB<TDeviceDAFO3M2V>("ДАФО-3 М 2-Д-В", "ДАФО-3 М 2-Д-В 12345678 r3.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 8, 751.0f);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(DoubleValue(Device->Parameters()[2]), 751);
    const auto archive = Concat({U32Bytes(uint32_t(CRecordTime)), {0xE1, 0x00, 0x2D, 0x32}});
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 24, uint32_t(archive.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    // The download runs as a task, so the results may be checked only after it has finished.
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    ASSERT_EQ(Stored().size(), 1u);
    // The archive has no marker, so the battery column is empty.
    EXPECT_EQ(Stored()[0].Values, (std::vector<std::string>{"22.5", "45.0", "750.0", ""}));
}

TEST_F(MetalCaseTest, ServicePollsAnM3VOverAPty) {
    auto* device = PlugSerial<TDeviceDAFO3M3V>("ДАФО-3 М 3-В", "ДАФО-3 М 3-В 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 0, 21.5f);
    Memory->SetF32('R', 4, 40.0f);
    // The battery is a single byte at 54 and prints without decimals, unlike the two floats. This
    // row has no pressure, so three values are expected.
    Memory->SetU8('R', 54, 90);
    EXPECT_EQ(PolledByService(), (std::vector<std::string>{"21.5", "40.0", "90"}));
}

}  // namespace
}  // namespace varno::test
