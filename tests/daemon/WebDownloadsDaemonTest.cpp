// The service's heaviest downloads beside its polling: KivDaemon in portable mode with the demo
// calculator (polled every second into its database), eight days of its rows stored before, and
// clients that ask for the whole period's chart, CSV, PDF and summary again and again. Every period is
// still stored, and a stop with downloads under way ends.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "tests/daemon/DaemonProcess.h"
#include "tests/daemon/HttpClient.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CDeviceGUID = "{59D5343E-F78C-11F1-B7A4-02FC00000001}";
// The demo calculator's dew point, and a grid of it with a running sum over it.
const std::string CParameterGUID = "{59D5348E-F78C-11F1-B7A4-02FC00000001}";
const std::string CGridGUID = "{7A0C61E2-3B5D-4C8E-9F10-2B3C4D5E6F70}";
const std::string CViewGUID = "{7A0C61E2-3B5D-4C8E-9F10-2B3C4D5E6F71}";

std::string Q(const std::string& guid) {
    std::string out;
    for (char c : guid) out += c == '{' ? "%7B" : c == '}' ? "%7D" : std::string(1, c);
    return out;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A period bound as the pages write it: local "yyyy-mm-dd hh:nn", the blank escaped.
std::string Bound(int64_t unixMs) {
    const time_t seconds = time_t(unixMs / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &local);
    return text;
}

class WebDownloadsDaemon : public testing::Test {
protected:
    void SetUp() override {
        Port = FreePort();
        for (const char* sub : {"devices", "devicestrees"}) {
            fs::create_directories(Folder.File(std::string("varnoscopia/") + sub));
            for (const auto& e : fs::directory_iterator(std::string(DEMO_CONFIG_PATH) + "/" + sub))
                fs::copy_file(e.path(), Folder.File(std::string("varnoscopia/") + sub + "/" + e.path().filename().string()));
        }
        Folder.WriteFile("varnoscopia/webserver.ini", "[WebServer]\nActive=1\nPort=" + std::to_string(Port) + "\n");
        for (const auto& [link, face] : {std::pair{"dejavusans.ttf", "DejaVuSans.ttf"},
                                         {"dejavusansbd.ttf", "DejaVuSans-Bold.ttf"},
                                         {"dejavusansmono.ttf", "DejaVuSansMono.ttf"},
                                         {"dejavusansmonobd.ttf", "DejaVuSansMono-Bold.ttf"}})
            fs::create_symlink(std::string("/usr/share/fonts/truetype/dejavu/") + face, Folder.File(link));
        Database = Folder.File("varnoscopia/databases/" + CDeviceGUID + ".sqlite3");
    }
    void TearDown() override {
        StopLoopers();
        if (Daemon && Daemon->Running()) {
            Daemon->Signal(SIGTERM);
            Daemon->WaitExit();
        }
    }
    void StartDaemon() {
        Daemon = std::make_unique<TDaemonProcess>(Folder);
        Daemon->Start();
        ASSERT_TRUE(Daemon->WaitStarted()) << Daemon->Output();
        ASSERT_TRUE(WaitUntil([&] { return Get("/favicon.ico").Status != 0; }, 10s));
    }
    THttpAnswer Get(const std::string& target) {
        return Curl(Folder.Path(), "'http://127.0.0.1:" + std::to_string(Port) + target + "'");
    }
    std::string Sql(const std::string& sql) {
        std::string out = RunCommand("sqlite3 -cmd '.timeout 30000' '" + Database + "' \"" + sql + "\" 2>&1");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // A first run makes the database; then it is given a row a second for the eight days before.
    void StoreEightDays() {
        StartDaemon();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(Database) && Sql("SELECT COUNT(*) FROM STATISTIC") != "0"; }, 30s));
        Daemon->Signal(SIGTERM);
        ASSERT_EQ(Daemon->WaitExit(), 0) << Daemon->Output();
        std::string columns, values;
        for (const std::string& name : Lines(Sql("SELECT name FROM pragma_table_info('STATISTIC')"))) {
            if (name.find("DateTime") != std::string::npos || name.find("DataSource") != std::string::npos ||
                name.find("Comment") != std::string::npos)
                continue;
            columns += ", [" + name + "]";
            values += ", (i % 1000) * 0.1";
        }
        const int64_t first = (NowMs() - 8 * 86400000LL) / 1000 * 1000;
        ASSERT_EQ(Sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 8 * 86400 - 120) "
                      "INSERT OR IGNORE INTO STATISTIC (InsertDateTime, DataDateTime, DataSource" + columns + ") "
                      "SELECT " + std::to_string(first) + " + i * 1000, " + std::to_string(first) + " + i * 1000, 0" +
                      values + " FROM n;"),
                  "");
        Start = first;
    }
    // Clients that each ask for Target again and again, on a connection of their own each time;
    // each names itself in the query, so that no two share a trip to the main thread.
    void Loop(const std::string& target, int clients) {
        for (int i = 0; i < clients; ++i)
            FLoopers.emplace_back([this, target = target + "&client=" + std::to_string(FLoopers.size()),
                                   body = Folder.File("looper-" + std::to_string(FLoopers.size()))] {
                while (!FStop)
                    RunCommand("curl -s -g --noproxy '*' --max-time 60 -o '" + body + "' 'http://127.0.0.1:" +
                               std::to_string(Port) + target + "'");
            });
    }
    void StopLoopers() {
        FStop = true;
        for (std::thread& looper : FLoopers) looper.join();
        FLoopers.clear();
    }
    // Past the loopers' first requests, a window of twenty polls: every one of them stored.
    void ExpectTwentyPollsStored() {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int64_t from = NowMs() / 1000 * 1000;
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const int64_t to = from + 20000;
        // The last row may still be on its way.
        WaitUntil([&] { return StoredBetween(to, to + 2000) > 0; }, std::chrono::seconds(10));
        EXPECT_GE(StoredBetween(from, to), 19u);
    }
    size_t StoredBetween(int64_t from, int64_t to) {
        return size_t(std::atoll(Sql("SELECT COUNT(*) FROM STATISTIC WHERE DataDateTime >= " + std::to_string(from) +
                                     " AND DataDateTime < " + std::to_string(to))
                                     .c_str()));
    }
    // A grid window of the dew point and of a calculated column that depends on every row
    // before it: its running sum.
    void AddCalculatedGrid() {
        Folder.WriteFile("varnoscopia/gridstatistics/" + CGridGUID + ".ini",
                         "[AttachableFrame]\nGUID=" + CGridGUID + "\nCaption=Итог точки росы\n"
                         "[StatisticView0]\nIdentifier={0D2FE77B-A89D-4EC3-8C1B-40D84458037F}\nGUID=" + CViewGUID +
                         "\nCaption=Итог\nVariableName0=X1\nVariableGUID0=" + CParameterGUID +
                         "\nFormula=LastValidValue + X1\nDecimal=2\n"
                         "[Column0]\nGUID=" + CParameterGUID + "\n[Column1]\nGUID=" + CViewGUID + "\n");
    }
    std::string GridDownload(int format) const {
        return "/?request=grid&guid=" + Q(CGridGUID) + "&format=" + std::to_string(format) + "&start=" + Bound(Start) +
               "&end=2100-01-01%2000:00";
    }
    std::string Download(const std::string& request, int format) const {
        return "/?request=" + request + "&guid=" + Q(CDeviceGUID) + "&format=" + std::to_string(format) +
               "&start=" + Bound(Start) + "&end=2100-01-01%2000:00";
    }

    TTempFolder Folder;
    uint16_t Port = 0;
    std::string Database;
    int64_t Start = 0;
    std::unique_ptr<TDaemonProcess> Daemon;
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FLoopers;
};

// Eight clients ask for the eight days' chart, CSV, PDF and summaries without pause: the device,
// polled every second, stores a row for every second of the while; then the service is stopped
// with sixteen downloads under way (charts and text exports of the whole period) and ends.
TEST_F(WebDownloadsDaemon, PollingStoresEveryPeriodBesideTheHeaviestDownloadsAndAStopEnds) {
    StoreEightDays();
    StartDaemon();
    const auto chart = Get(Download("device-chart", 1));
    ASSERT_EQ(chart.Header("Content-Type"), "image/png") << chart.Body.substr(0, 300);
    Loop(Download("device-chart", 1), 3);
    Loop(Download("device-grid", 1), 2);
    Loop(Download("device-grid", 2), 1);
    Loop(Download("device-summary", 0), 1);
    Loop(Download("device-summary", 1), 1);
    ExpectTwentyPollsStored();
    StopLoopers();

    FStop = false;
    Loop(Download("device-chart", 1), 8);
    Loop(Download("device-grid", 0), 8);
    std::this_thread::sleep_for(2s);
    Daemon->Signal(SIGTERM);
    EXPECT_EQ(Daemon->WaitExit(10s), 0) << Daemon->Output();
    StopLoopers();
}

// Eight clients ask for the eight days of a grid with a calculated column, newest first, as
// text, CSV and PDF without pause: the column's rows are computed where they are read, and the
// device, polled every second, stores a row for every second of the while.
TEST_F(WebDownloadsDaemon, PollingStoresEveryPeriodBesideWholePeriodsOfACalculatedColumn) {
    StoreEightDays();
    AddCalculatedGrid();
    StartDaemon();
    const auto first = Get(GridDownload(1));
    ASSERT_EQ(first.Header("Content-Type"), "text/csv") << first.Body.substr(0, 300);
    Loop(GridDownload(1), 4);
    Loop(GridDownload(0), 2);
    Loop(GridDownload(2), 2);
    ExpectTwentyPollsStored();
    StopLoopers();
}

}  // namespace
}  // namespace varno::test
