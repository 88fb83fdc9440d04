// The store of pushed records: order, the limits per technological number, on the count of
// numbers and on bytes, the hourly journal note of dropped records, and a flood of datagrams.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "core/StringsUnit.h"
#include "tests/pushed/PushedTestSupport.h"

namespace varno {
namespace {

// The store gets the current time as the last argument of Add, so the tests age records by adding
// to CStart and never have to wait.
constexpr int64_t CHourMs = 3600000;
constexpr int64_t CDayMs = 24 * CHourMs;
constexpr int64_t CStart = 1700000000000;

// In most tests Timestamp only labels a record so that it can be recognised later; the order in
// the store comes from the data time passed to Add beside it.
TVarnoPassiveJSONDeviceData Record(int64_t timestamp, const std::string& json = {}) {
    TVarnoPassiveJSONDeviceData data;
    data.Timestamp = timestamp;
    data.DeviceName = "???";
    data.IP = "127.0.0.1";
    data.JSON = json;
    return data;
}

// Resident memory of this process in bytes.
size_t ResidentBytes() {
    // Linux only: the kernel gives VmRSS in kilobytes, hence the factor 1024, and substr(6) skips
    // the label. Without such a line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

class PushedStoreTest : public testing::Test {
protected:
    TReceivedVarnoPassiveJSONs Store;
};

TEST_F(PushedStoreTest, DataTimeIsTheTimestampMemberOrTheReceptionTime) {
    // The member inside the JSON wins over the reception time: 77, not 5.
    EXPECT_EQ(VarnoPassiveJSONDataTime(Record(5, R"({"techNumber":"1","timestamp":77})")), 77);
    EXPECT_EQ(VarnoPassiveJSONDataTime(Record(5, R"({"techNumber":"1"})")), 5);
    EXPECT_EQ(VarnoPassiveJSONDataTime(Record(5, R"({"timestamp":"77"})")), 5);  // not an integer
    EXPECT_EQ(VarnoPassiveJSONDataTime(Record(5, "garbage")), 5);
    // The data times are compared, here 3 from the JSON against 9 from the reception; the next
    // line has 3 on both sides and so gives 0.
    EXPECT_LT(CompareVarnoPassiveJSONDeviceData(Record(1, R"({"timestamp":3})"), Record(9)), 0);
    EXPECT_EQ(CompareVarnoPassiveJSONDeviceData(Record(3), Record(1, R"({"timestamp":3})")), 0);
}

TEST_F(PushedStoreTest, ListsEveryNumberWithItsNewestRecordInNumberOrder) {
    // The arguments are the number, the record, its data time and the time of arrival. For "10"
    // the record labelled 2 has data time 5 and beats the one labelled 3 with data time 4,
    // although it came first.
    Store.Add("20", Record(1), 2, CStart);
    Store.Add("10", Record(2), 5, CStart);
    Store.Add("10", Record(3), 4, CStart);
    Store.Take("20", false);
    const auto list = Store.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "10");
    EXPECT_EQ(list[0].second.Timestamp, 2);  // data time 5 is the newest
    EXPECT_EQ(list[1].first, "20");
    EXPECT_EQ(list[1].second, TVarnoPassiveJSONDeviceData{});  // emptied, still listed
}

TEST_F(PushedStoreTest, KeepsAtMostTenThousandRecordsPerNumberDroppingTheOldest) {
    // All records arrive at the same moment, so age plays no part: 10005 records are 5 over the
    // limit, labels 0 to 4 go and 5 becomes the front.
    for (int64_t i = 0; i < 10005; ++i) Store.Add("1", Record(i), i, CStart);
    EXPECT_EQ(Store.RecordCount("1"), 10000u);
    const auto records = Store.Take("1", false);
    EXPECT_EQ(records.front().Timestamp, 5);
    EXPECT_EQ(records.back().Timestamp, 10004);
    // Taking the records must also give back their share of both totals, or the byte budget would
    // fill up with records no longer held.
    EXPECT_EQ(Store.TotalRecords(), 0u);
    EXPECT_EQ(Store.TotalBytes(), 0u);
}

TEST_F(PushedStoreTest, DropsRecordsOlderThanADay) {
    Store.Add("1", Record(1), 1, CStart);
    Store.Add("1", Record(2), 2, CStart + CHourMs);
    Store.Add("2", Record(3), 3, CStart + CHourMs);
    // A day and a little after the first record: it goes, the second stays.
    Store.Add("1", Record(4), 4, CStart + CDayMs + 2000);
    // At that moment the first record is 24 h and 2 s old, the second 23 h and 2 s.
    auto records = Store.Take("1", false);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Timestamp, 2);
    // A number that has been quiet for a day loses its records when anything else arrives.
    Store.Add("3", Record(5), 5, CStart + CHourMs + CDayMs + 1);
    // The record of "2" came at one hour and is now a day and 1 ms old. Its number still counts,
    // and so does "1", emptied by Take, which leaves one record in all.
    EXPECT_EQ(Store.RecordCount("2"), 0u);
    EXPECT_EQ(Store.TechNumberCount(), 3u);
    EXPECT_EQ(Store.TotalRecords(), 1u);
}

TEST_F(PushedStoreTest, KeepsAtMostTenThousandNumbersForgettingTheQuietestFirst) {
    Store.Add("first", Record(0), 0, CStart);
    // Each number arrives 1 ms after the one before, so once "first" is heard again the quietest
    // is "1".
    for (int i = 1; i < 10000; ++i) Store.Add(std::to_string(i), Record(i), i, CStart + i);
    EXPECT_EQ(Store.TechNumberCount(), 10000u);
    Store.Add("first", Record(1), 1, CStart + 20000);  // heard again: now the most recent
    const auto result = Store.Add("new", Record(2), 2, CStart + 20001);
    // The one record lost is that of "1", forgotten to make room for "new".
    EXPECT_EQ(result.Dropped, 1u);
    EXPECT_EQ(Store.TechNumberCount(), 10000u);
    EXPECT_EQ(Store.RecordCount("first"), 2u);
    EXPECT_EQ(Store.RecordCount("1"), 0u);
    // Unlike a number emptied by Take, a forgotten one is gone from the list too.
    for (const auto& [number, data] : Store.List()) EXPECT_NE(number, "1");
}

TEST_F(PushedStoreTest, StaysWithinItsByteBudgetDroppingFromTheQuietestNumber) {
    TVarnoPassiveJSONStoreLimits limits;
    limits.MaxBytes = 20000;
    Store.SetLimits(limits);
    const std::string json(500, 'x');
    // The JSON alone comes to 100 times 500 bytes, 50000 against a budget of 20000. "quiet" is
    // last heard at i = 49, so its records go before those of "busy".
    for (int i = 0; i < 100; ++i) Store.Add(i < 50 ? "quiet" : "busy", Record(i, json), i, CStart + i);
    EXPECT_LE(Store.TotalBytes(), limits.MaxBytes);
    EXPECT_EQ(Store.RecordCount("quiet"), 0u);
    // A loose bound, as the test does not fix how many bytes a record counts beyond its JSON.
    EXPECT_GT(Store.RecordCount("busy"), 10u);
    const auto busy = Store.Take("busy", false);
    EXPECT_EQ(busy.back().Timestamp, 99);
}

TEST_F(PushedStoreTest, ReportsDroppedRecordsAtMostOnceAnHour) {
    TVarnoPassiveJSONStoreLimits limits;
    limits.MaxRecordsPerTechNumber = 1;
    Store.SetLimits(limits);
    Store.Add("1", Record(0), 0, CStart);
    // With a limit of one record, each further Add drops one; the first drop is reported at once.
    auto result = Store.Add("1", Record(1), 1, CStart + 1);
    EXPECT_TRUE(result.ReportDrop);
    EXPECT_EQ(result.DroppedSinceReport, 1u);
    for (int i = 2; i < 5; ++i) {
        result = Store.Add("1", Record(i), i, CStart + i);
        EXPECT_EQ(result.Dropped, 1u);
        EXPECT_FALSE(result.ReportDrop);
    }
    result = Store.Add("1", Record(9), 9, CStart + CHourMs + 1);
    EXPECT_TRUE(result.ReportDrop);
    // The three silent drops of the loop plus the one made by this Add, exactly an hour after the
    // last report.
    EXPECT_EQ(result.DroppedSinceReport, 4u);
}

class PushedFloodTest : public test::TPushedFixture {};

TEST_F(PushedFloodTest, JournalsDroppedRecords) {
    TVarnoPassiveJSONStoreLimits limits;
    limits.MaxRecordsPerTechNumber = 1;
    GReceivedVarnoPassiveJSONs->SetLimits(limits);
    ASSERT_TRUE(GVarnoPassiveJSONUDPServer->Activate());
    test::TPusher pusher(Port);
    // The second record pushes out the first, which gives the count of 1 in the journal text; the
    // other limits there keep their defaults.
    for (int i = 0; i < 2; ++i) {
        pusher.Send(R"({"techNumber":"1"})");
        ASSERT_TRUE(pusher.Receive());
    }
    EXPECT_TRUE(WaitEntry(
        "Критическая ошибка UDP-сервера, принимающего данные от приборов: \"Хранилище принятых данных "
        "заполнено, удалено старых записей: 1 (хранится не более 1 записей и не более 24 ч на прибор, не более "
        "10000 приборов)\"!"));
}

TEST_F(PushedFloodTest, AMillionDatagramsForRandomNumbersLeaveMemoryBounded) {
    const size_t before = ResidentBytes();
    // A fixed seed gives the same numbers on each run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> anyNumber(0, 99999999);
    // Twice the limit of 10000 numbers, so even the repeating ones keep displacing each other.
    std::uniform_int_distribution<int> fewNumbers(0, 19999);
    size_t answered = 0;
    // Half for numbers that hardly repeat, half for twenty thousand numbers that repeat often.
    for (int i = 0; i < 1000000; ++i) {
        const int number = i % 2 ? anyNumber(random) : fewNumbers(random);
        const std::string datagram =
            Format(R"({"techNumber":"%08d","deviceName":"flood","timestamp":%d,"t":21.5,"h":40})", number, i);
        // Handled directly, without a socket, because UDP may lose datagrams and the exact count
        // of answers below would not hold.
        if (ProcessVarnoPassiveJSONDatagram(*GReceivedVarnoPassiveJSONs, datagram, "127.0.0.1").Reply) ++answered;
    }
    EXPECT_EQ(answered, 1000000u);
    EXPECT_LE(GReceivedVarnoPassiveJSONs->TechNumberCount(), 10000u);
    EXPECT_LE(GReceivedVarnoPassiveJSONs->TotalBytes(), TVarnoPassiveJSONStoreLimits{}.MaxBytes);
    const size_t after = ResidentBytes();
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in quarantine; resident memory says nothing here.
    (void)before, (void)after;
#else
    // The allowance is 200 MiB above the level measured before the flood.
    EXPECT_LT(after, before + (size_t(200) << 20)) << "before " << before << ", after " << after;
#endif

    // Over the socket too: a burst, then a fresh peer is still answered.
    ASSERT_TRUE(GVarnoPassiveJSONUDPServer->Activate());
    {
        test::TPusher flood(Port);
        for (int i = 0; i < 20000; ++i) flood.Send(Format(R"({"techNumber":"%08d"})", anyNumber(random)));
    }
    test::TPusher pusher(Port);
    std::optional<std::string> reply;
    // The burst may still fill the socket's buffer and cost this datagram, so it is sent again, up
    // to 50 times with a wait of 200 ms each.
    for (int attempt = 0; attempt < 50 && !reply; ++attempt) {
        pusher.Send(R"({"techNumber":"answer-me"})");
        reply = pusher.Receive(200);
    }
    EXPECT_TRUE(reply);
}

}  // namespace
}  // namespace varno
