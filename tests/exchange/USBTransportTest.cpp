#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/usb/VarnoUSBProtocolUnit.h"
#include "exchange/usb/VarnoUSBUnit.h"
#include "tests/sim/FakeUSBBus.h"

namespace varno {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TBytes = std::vector<uint8_t>;
using test::TFakeUSBAnswer;

TBytes Pattern(size_t count, uint8_t seed) {
    TBytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(seed + i * 3);
    return bytes;
}

// --- Frames ----------------------------------------------------------------------------------

TEST(USBProtocol, RequestReportsCarryAddressCommandLengthDataAndChecksum) {
    // (255 + 0x10 + 0x80 + 0x04) mod 256 = 0x93
    EXPECT_EQ(USBRequest(0x10, USBReadCommand('R'), 4), (TBytes{0x10, 0, 0, 0, 0x80, 0x04, 0x93}));
    const TBytes data{0xAA, 0x01};
    // 255 + 0x01 + 0x02 + 0x01 + 0x02 + 0xAA + 0x01 = 0x1B0
    EXPECT_EQ(USBRequest(0x0201, USBWriteCommand('F'), 2, data.data(), 2),
              (TBytes{0x01, 0x02, 0, 0, 0x01, 0x02, 0xAA, 0x01, 0xB0}));
    EXPECT_EQ(USBRequest(0, USBIdentificationCommand, 0), (TBytes{0, 0, 0, 0, 0x8F, 0, 0x8E}));
}

TEST(USBProtocol, AreaCommandsAndOtherLetters) {
    const char areas[] = {'R', 'F', 'I', 'P', 'D'};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(USBReadCommand(areas[i]), 128 + i) << areas[i];
        EXPECT_EQ(USBWriteCommand(areas[i]), i) << areas[i];
    }
    EXPECT_EQ(USBReadCommand('X'), uint8_t('X'));
    EXPECT_EQ(USBWriteCommand('X'), uint8_t('X'));
    EXPECT_EQ(USBAnswerLength(TUSBExchangeKind::Read, 64, false), 66u);
    EXPECT_EQ(USBAnswerLength(TUSBExchangeKind::Read, 64, true), 67u);
    EXPECT_EQ(USBAnswerLength(TUSBExchangeKind::Write, 64, false), 2u);
    EXPECT_EQ(USBAnswerLength(TUSBExchangeKind::Write, 64, true), 3u);
    EXPECT_EQ(USBAnswerLength(TUSBExchangeKind::Command, 0, true), 128u);
}

struct TUSBAnswerCase {
    const char* Name;
    TUSBExchangeKind Kind;
    TBytes Answer;
    uint8_t Count;
    bool Checksum;
    TUSBAnswerState Expected;
};
void PrintTo(const TUSBAnswerCase& c, std::ostream* os) { *os << c.Name; }

class USBAnswerTable : public testing::TestWithParam<TUSBAnswerCase> {};

TEST_P(USBAnswerTable, State) {
    const auto& c = GetParam();
    EXPECT_EQ(CheckUSBAnswer(c.Kind, c.Answer.data(), c.Answer.size(), c.Count, c.Checksum), c.Expected);
}

TBytes CommandReport(TBytes head) {
    head.resize(128, 0);
    return head;
}

// Checksums: (255 + sum of bytes 1 .. before the checksum) mod 256.
INSTANTIATE_TEST_SUITE_P(
    Table, USBAnswerTable,
    testing::Values(
        TUSBAnswerCase{"ReadWithoutChecksum", TUSBExchangeKind::Read, {0, 2, 7, 8}, 2, false, TUSBAnswerState::Accepted},
        TUSBAnswerCase{"ReadWithChecksum", TUSBExchangeKind::Read, {0, 2, 7, 8, 0x10}, 2, true, TUSBAnswerState::Accepted},
        TUSBAnswerCase{"ReadBadChecksum", TUSBExchangeKind::Read, {0, 2, 7, 8, 0x11}, 2, true, TUSBAnswerState::Damaged},
        TUSBAnswerCase{"ReadFewerDataThanAsked", TUSBExchangeKind::Read, {0, 1, 7, 0}, 2, false, TUSBAnswerState::Damaged},
        TUSBAnswerCase{"ReadMoreDataThanAsked", TUSBExchangeKind::Read, {0, 9, 7, 8}, 2, false, TUSBAnswerState::Accepted},
        TUSBAnswerCase{"Busy", TUSBExchangeKind::Read, {0xFE, 0, 0, 0}, 2, false, TUSBAnswerState::Busy},
        TUSBAnswerCase{"Refused", TUSBExchangeKind::Read, {0x01, 2, 7, 8}, 2, false, TUSBAnswerState::Refused},
        TUSBAnswerCase{"WriteWithChecksum", TUSBExchangeKind::Write, {0, 0, 0xFF}, 0, true, TUSBAnswerState::Accepted},
        TUSBAnswerCase{"WriteWithoutChecksum", TUSBExchangeKind::Write, {0, 0}, 0, false, TUSBAnswerState::Accepted},
        TUSBAnswerCase{"CommandWithChecksum", TUSBExchangeKind::Command, CommandReport({0, 2, 'A', 'B', 0x84}), 0, true,
                       TUSBAnswerState::Accepted},
        TUSBAnswerCase{"CommandDataOverflowsReport", TUSBExchangeKind::Command, CommandReport({0, 126}), 0, true,
                       TUSBAnswerState::Damaged},
        TUSBAnswerCase{"CommandLongestWithoutChecksum", TUSBExchangeKind::Command, CommandReport({0, 126}), 0, false,
                       TUSBAnswerState::Accepted},
        TUSBAnswerCase{"TooShortToJudge", TUSBExchangeKind::Write, {0}, 0, false, TUSBAnswerState::Damaged}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Transport against the fake bus ----------------------------------------------------------

class USBTransportTest : public testing::Test {
protected:
    void SetUp() override {
        GUSBDevices.Clear();
        SetUSBBus(&FBus);
        TUSBTimings timings;
        timings.BusyLimit = 2000ms;
        SetUSBTimings(timings);
    }
    void TearDown() override {
        for (const std::string& name : FChannels) ::unlink(ExchangeLockFilePath(name).c_str());
        GUSBDevices.Clear();
        SetUSBBus(nullptr);
        SetUSBTimings(TUSBTimings{});
    }
    test::TFakeUSBInstrumentPtr Plug(uint8_t bus, uint8_t address, uint16_t productId, const std::string& id) {
        auto device = FBus.Plug(bus, address, USBVendorID, productId);
        device->SetIdentification(id);
        FChannels.push_back(USBChannelName(bus, address));
        return device;
    }

    test::TFakeUSBBus FBus;
    std::vector<std::string> FChannels;
};

TEST_F(USBTransportTest, ReadFindsTheInstrumentByNumberAndReadsIn64ByteBlocks) {
    auto device = Plug(1, 7, 0x1000, "Meter 12345678 r1.05");
    const TBytes memory = Pattern(100, 1);
    device->SetMemory(0x81, 0x20, memory);
    TBytes buffer(100);
    ASSERT_TRUE(ReadUSBByTechNumber("12345678", 'F', 0x20, buffer.data(), 100));
    EXPECT_EQ(buffer, memory);
    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], USBRequest(0, 0x8F, 0));
    EXPECT_EQ(requests[1], USBRequest(0x20, 0x81, 64));
    EXPECT_EQ(requests[2], USBRequest(0x60, 0x81, 36));
    EXPECT_EQ(device->OpenHandles(), 0);  // closed after every operation
    EXPECT_EQ(device->Opens(), 2);        // identification, then the read
}

TEST_F(USBTransportTest, ExchangesHoldTheChannelLockOfTheBusPosition) {
    EXPECT_EQ(USBChannelName(1, 7), "USB_001:7");
    EXPECT_EQ(USBChannelName(12, 105), "USB_012:105");
    // The lock file is shared by every process on the machine: a bus of this process's own
    // keeps the runs of this test beside it (other time zones, other tests at 1:7) off it.
    const auto bus = uint8_t(100 + ::getpid() % 150);
    const std::string channel = USBChannelName(bus, 7);
    auto device = Plug(bus, 7, 0x1000, "Meter 12345678 r1.05");
    ::unlink(ExchangeLockFilePath(channel).c_str());
    bool ok = false;
    std::optional<TExchangeLockGuard> held;
    held.emplace(channel);
    std::thread worker([&] {
        uint8_t buffer[4];
        ok = ReadUSBByTechNumber("12345678", 'R', 0, buffer, 4);
    });
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(device->Gets(), 0) << "exchanged while the channel was held";
    held.reset();
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(::access(ExchangeLockFilePath(channel).c_str(), F_OK), 0);
}

TEST_F(USBTransportTest, ChecksumRulesFollowTheProductID) {
    auto old = Plug(1, 2, 0x0FFF, "Old 11111111");
    auto fresh = Plug(1, 3, 0x1000, "New 22222222");
    old->SetMemory(0x80, 0, {1, 2, 3});
    fresh->SetMemory(0x80, 0, {4, 5, 6});
    uint8_t buffer[3] = {};
    ASSERT_TRUE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 3));
    EXPECT_EQ(TBytes(buffer, buffer + 3), (TBytes{1, 2, 3}));
    ASSERT_TRUE(ReadUSBByTechNumber("22222222", 'R', 0, buffer, 3));
    EXPECT_EQ(TBytes(buffer, buffer + 3), (TBytes{4, 5, 6}));

    // A damaged checksum fails the attempt at once: the request goes again.
    fresh->ClearLog();
    fresh->Script({TFakeUSBAnswer::BadChecksum});
    ASSERT_TRUE(ReadUSBByTechNumber("22222222", 'R', 0, buffer, 3));
    EXPECT_EQ(fresh->Requests().size(), 2u);
    EXPECT_EQ(fresh->Gets(), 2);
    // Without checksum the same corruption is not noticed (there is no checksum byte).
    old->ClearLog();
    old->Script({TFakeUSBAnswer::BadChecksum});
    ASSERT_TRUE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 3));
    EXPECT_EQ(old->Requests().size(), 1u);
}

TEST_F(USBTransportTest, BusyAnswersDoNotUseUpAttempts) {
    auto device = Plug(1, 4, 0x1000, "Meter 33333333");
    device->SetMemory(0x82, 0, {9, 9});
    uint8_t buffer[2] = {};
    ASSERT_TRUE(ReadUSBByTechNumber("33333333", 'I', 0, buffer, 2));
    device->ClearLog();
    // Busy for longer than three poll windows: it still succeeds on a later request.
    device->ScriptForever(TFakeUSBAnswer::Busy);
    std::thread keepBusy([&] {
        std::this_thread::sleep_for(350ms);
        device->ScriptForever(TFakeUSBAnswer::Ok);
    });
    const bool ok = ReadUSBByTechNumber("33333333", 'I', 0, buffer, 2);
    keepBusy.join();
    EXPECT_TRUE(ok);
    EXPECT_GE(device->Requests().size(), 3u);
    EXPECT_EQ(TBytes(buffer, buffer + 2), (TBytes{9, 9}));
}

TEST_F(USBTransportTest, RefusalsArePolledUntilTheWindowEndsThenSentAgainThreeTimes) {
    auto device = Plug(1, 5, 0x1000, "Meter 44444444");
    uint8_t buffer[2] = {};
    ASSERT_TRUE(ReadUSBByTechNumber("44444444", 'R', 0, buffer, 2));
    device->ClearLog();
    device->ScriptForever(TFakeUSBAnswer::Refuse);
    const auto started = TClock::now();
    EXPECT_FALSE(ReadUSBByTechNumber("44444444", 'R', 0, buffer, 2));
    const auto took = TClock::now() - started;
    EXPECT_EQ(device->Requests().size(), 3u);
    EXPECT_GT(device->Gets(), 3);  // asked again inside each window
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
}

TEST_F(USBTransportTest, EndlessBusyIsGivenUp) {
    auto device = Plug(1, 6, 0x1000, "Meter 55555555");
    uint8_t buffer[2] = {};
    ASSERT_TRUE(ReadUSBByTechNumber("55555555", 'R', 0, buffer, 2));
    TUSBTimings timings = USBTimings();
    timings.BusyLimit = 300ms;
    SetUSBTimings(timings);
    device->ScriptForever(TFakeUSBAnswer::Busy);
    const auto started = TClock::now();
    EXPECT_FALSE(ReadUSBByTechNumber("55555555", 'R', 0, buffer, 2));
    EXPECT_GE(TClock::now() - started, 300ms);
    EXPECT_LT(TClock::now() - started, 2s);
}

TEST_F(USBTransportTest, ShortAndIncompleteAnswers) {
    auto device = Plug(1, 8, 0x0FFF, "Meter 66666666");
    device->SetMemory(0x80, 0, {1, 2, 3, 4});
    uint8_t buffer[4] = {};
    ASSERT_TRUE(ReadUSBByTechNumber("66666666", 'R', 0, buffer, 4));
    device->ClearLog();
    // A transfer shorter than the report is polled again within the same attempt.
    device->Script({TFakeUSBAnswer::Short, TFakeUSBAnswer::Short});
    ASSERT_TRUE(ReadUSBByTechNumber("66666666", 'R', 0, buffer, 4));
    EXPECT_EQ(device->Requests().size(), 1u);
    EXPECT_EQ(device->Gets(), 3);
    // An answer that brings fewer data bytes than asked for never counts as a read.
    device->ScriptForever(TFakeUSBAnswer::FewerData);
    EXPECT_FALSE(ReadUSBByTechNumber("66666666", 'R', 0, buffer, 4));
}

TEST_F(USBTransportTest, WriteSendsDataWithChecksumInBlocks) {
    auto device = Plug(2, 1, 0x1000, "Meter 77777777");
    const TBytes data = Pattern(70, 5);
    ASSERT_TRUE(WriteUSBByTechNumber("77777777", 'P', 0x100, data.data(), 70));
    EXPECT_EQ(device->Memory(0x83, 0x100, 70), data);
    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1], USBRequest(0x100, 3, 64, data.data(), 64));
    EXPECT_EQ(requests[2], USBRequest(0x140, 3, 6, data.data() + 64, 6));
    device->ScriptForever(TFakeUSBAnswer::Refuse);
    EXPECT_FALSE(WriteUSBByTechNumber("77777777", 'P', 0, data.data(), 4));
}

TEST_F(USBTransportTest, KnownInstrumentsAreIdentifiedOnce) {
    auto first = Plug(1, 2, 0x1000, "Meter 11111111");
    uint8_t buffer[1];
    ASSERT_TRUE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 1));
    auto second = Plug(1, 3, 0x1000, "Meter 22222222");
    ASSERT_TRUE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 1));
    ASSERT_TRUE(ReadUSBByTechNumber("22222222", 'R', 0, buffer, 1));
    ASSERT_TRUE(ReadUSBByTechNumber("22222222", 'R', 0, buffer, 1));
    ASSERT_TRUE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 1));
    EXPECT_EQ(first->Identifications(), 1);
    EXPECT_EQ(second->Identifications(), 1);
    EXPECT_EQ(GUSBDevices.Count(), 2u);
    EXPECT_FALSE(ReadUSBByTechNumber("99998888", 'R', 0, buffer, 1));
}

TEST_F(USBTransportTest, ReplugedInstrumentIsForgottenAndIdentifiedAnew) {
    auto device = Plug(1, 2, 0x1000, "Meter 11111111");
    uint8_t buffer[1];
    ASSERT_TRUE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 1));
    FBus.Unplug(device);
    EXPECT_FALSE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 1));
    auto again = Plug(1, 9, 0x1000, "Meter 11111111");
    ASSERT_TRUE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 1));
    EXPECT_EQ(again->Identifications(), 1);
    EXPECT_EQ(GUSBDevices.Find("11111111").get(), again.get());
    EXPECT_EQ(device.use_count(), 1) << "the unplugged device is still referenced";
}

TEST_F(USBTransportTest, InstrumentWithoutNumberIsKeptUnderThePlaceholder) {
    auto device = Plug(3, 1, 0x1000, "Prototype r1.00");
    device->SetMemory(0x80, 0, {0x5A});
    TCommunicationTerminalVarnoUSB terminal;
    terminal.TechNumber = USBPlaceholderTechNumber;
    uint8_t buffer[1] = {};
    ASSERT_TRUE(terminal.Read('R', 0, buffer, 1));
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(GUSBDevices.Find(USBPlaceholderTechNumber).get(), device.get());
    // With a numbered instrument known first, the placeholder gets the first known instrument.
    GUSBDevices.Clear();
    FBus.Unplug(device);
    auto numbered = Plug(3, 2, 0x1000, "Meter 12121212");
    ASSERT_TRUE(ReadUSBByTechNumber("12121212", 'R', 0, buffer, 1));
    FBus.Plug(3, 3, USBVendorID, 0x1000)->SetIdentification("Prototype");
    EXPECT_EQ(FindUSBDevice(USBPlaceholderTechNumber).get(), numbered.get());
}

TEST_F(USBTransportTest, OnlyTheVendorsHIDDevicesAreUsed) {
    auto other = FBus.Plug(1, 2, 0x1234, 0x1000);
    other->SetIdentification("Meter 11111111");
    auto noHID = Plug(1, 3, 0x1000, "Meter 22222222");
    noHID->SetHIDInterface(-1);
    auto refused = Plug(1, 4, 0x1000, "Meter 33333333");
    EXPECT_EQ(EnumerateUSBDevices().size(), 1u);
    uint8_t buffer[1];
    EXPECT_FALSE(ReadUSBByTechNumber("11111111", 'R', 0, buffer, 1));
    EXPECT_FALSE(ReadUSBByTechNumber("22222222", 'R', 0, buffer, 1));
    EXPECT_EQ(other->Requests().size(), 0u);
    EXPECT_EQ(noHID->Requests().size(), 0u);
    ASSERT_TRUE(ReadUSBByTechNumber("33333333", 'R', 0, buffer, 1));
    refused->SetOpenRefused(true);
    EXPECT_FALSE(ReadUSBByTechNumber("33333333", 'R', 0, buffer, 1));
    refused->SetOpenRefused(false);
    refused->SetHIDInterface(2);
    ASSERT_TRUE(ReadUSBByTechNumber("33333333", 'R', 0, buffer, 1));
    EXPECT_EQ(refused->ClaimedInterface(), 2);
}

TEST_F(USBTransportTest, IdentificationIsWindows1251WithNulsMadeBlank) {
    Plug(1, 2, 0x1000, std::string("\xC8\xC2\xD2\xCC-7\0 45454545 r1.07", 22));
    TCommunicationTerminalVarnoUSB terminal;
    terminal.TechNumber = "45454545";
    TRawByteString id;
    ASSERT_TRUE(terminal.IDRead(id));
    EXPECT_EQ(id.CodePage, 1251);
    EXPECT_EQ(id.ToUtf8(), "ИВТМ-7  45454545 r1.07");
    terminal.TechNumber = "10000000";
    EXPECT_FALSE(terminal.IDRead(id));
    EXPECT_TRUE(id.Bytes.empty());
}

TEST_F(USBTransportTest, NoBusNoInstrument) {
    uint8_t buffer[1];
    EXPECT_FALSE(ReadUSBByTechNumber("12345678", 'R', 0, buffer, 1));
    std::string id;
    EXPECT_FALSE(IDReadUSB("12345678", id));
    auto device = Plug(1, 2, 0x1000, "Meter 12345678");
    EXPECT_FALSE(ReadUSBByTechNumber("12345678", 'R', 0, buffer, 0));
}

// This machine may have no USB bus at all; the real bus must then simply be empty.
TEST(USBLibraryBus, ListsWhateverIsAttachedWithoutOpeningAnything) {
    for (const TUSBDevicePtr& device : LibUSBBus().DeviceList()) {
        uint16_t vendorId = 0, productId = 0;
        device->ReadDescriptor(vendorId, productId);
        EXPECT_GE(device->FindHIDInterface(), -1);
    }
    SUCCEED();
}

}  // namespace
}  // namespace varno
