// The web pages and downloads built from real windows: a device with its database seeded by
// sqlite3, its device list window, chart, grid, summary, journal views and a mimic panel, drawn
// under the offscreen platform as in the service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "acquisition/StatisticQueryUnit.h"
#include "core/CoreStartupUnit.h"
#include "core/ThreadUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ChannelUnit.h"
#include "model/UsersUnit.h"
#include "services/WebServerUnit.h"
#include "storage/JournalUnit.h"
#include "bench/WebBenchClient.h"
#include "tests/support/HttpAnswer.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

namespace varno::test {
namespace {

using TLines = std::vector<std::string>;

// The page's lines after its byte-order mark; every line must end with a bare line feed.
TLines PageLines(const std::string& page) {
    // The mark is three bytes, so the checks and the slice below work on bytes, not characters. A
    // page shorter than that still reaches this comparison, since a substr from position 0 is cut
    // to the text's length, and fails here first.
    EXPECT_EQ(page.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(page.find('\r'), std::string::npos);
    EXPECT_TRUE(page.empty() || page.back() == '\n');
    return TextLines(page.substr(3));
}

// Compares whole lines, so a part of a longer line is not a match. The result counts from the
// first line of the page, not from the position the search began at: a search from 5 that meets
// its line at 7 returns 7. A start beyond the end is cut to the size, which keeps the iterator
// valid and gives npos.
size_t Find(const TLines& lines, const std::string& line, size_t from = 0) {
    const auto it = std::find(lines.begin() + long(std::min(from, lines.size())), lines.end(), line);
    return it == lines.end() ? std::string::npos : size_t(it - lines.begin());
}

// The match is of a complete line, attributes and order included. Checks for a part of a line in
// these tests use std::any_of or std::count_if with string::find instead.
bool Has(const TLines& lines, const std::string& line) { return Find(lines, line) != std::string::npos; }

// The lines of the header group opened by Opening, up to its "</div>".
TLines Group(const TLines& lines, const std::string& opening) {
    // Both the opening line and the closing one are left out of the result. A group that is
    // missing and a group without links give the same empty list, so a test that must tell them
    // apart looks for the opening line itself. The group has to be closed by a "</div>" of its
    // own, and a nested div would end it early.
    const size_t start = Find(lines, opening);
    if (start == std::string::npos) return {};
    const size_t end = Find(lines, "</div>", start);
    return {lines.begin() + long(start) + 1, lines.begin() + long(end)};
}

// Holds one device with its tree window and a server that is made but not yet listening, so pages
// and files can be asked for by direct calls. The tree, the extra views and the server are owned
// here; the device, channel and parameter pointers are borrowed. Derived fixtures add plotted
// data, a listening server and counted trips of the main thread.
class WebPagesTest : public TGridFixture {
protected:
    // Order matters: the base fixture comes first and the server last, so that the journal, the
    // device and the tree window exist before the server does. TearDown goes the other way.
    void SetUp() override {
        TGridFixture::SetUp();
        RegisterWebServerStrings();
        RegisterDevicesTreeFrameStrings();
        // Dates as the Russian locale writes them, numbers with a point as the seeds have them.
        TFormatSettings russian = RussianFormatSettings();
        russian.DecimalSeparator = '.';
        SetFormatSettings(russian);
        // The journal is a global shared by the whole process. A new one is made for each test and
        // dropped in TearDown, so no test works with the journal object of the one before.
        GJournal = std::make_unique<TJournal>();
        GJournal->InitializeJournal();
        // The call also fills FParameter through its last argument. The channel taken next is the
        // first one the device has, and the tests rely on the parameter lying under it in the
        // tree.
        FDevice = AddDevice("Цех", "T", 1, &FParameter);
        FChannel = FDevice->Channels[0].get();
        FTree = std::make_unique<TDevicesTreeFrame>(true);
        FTree->SetCaption("Цеха");
        FTree->Attach(FDevice);
        FServer = std::make_unique<TWebServer>("127.0.0.1");
        // The server's threads call its clock from the start: a test moves it, never replaces it.
        FServer->Clock = [this] {
            // Milliseconds of the steady clock plus a shift that a test may raise. Adding the
            // session timeout and one more to the shift makes a session look expired without
            // waiting. The shift is atomic because the test writes it while server threads read
            // it.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + FServerClockShift.load();
        };
    }
    void TearDown() override {
        // The server goes first, because its threads use the clock lambda, which refers to this
        // fixture, and work on the windows. The views and the tree follow, then the journal, and
        // the base fixture ends what it set up before all of them.
        FServer.reset();
        FViews.clear();
        FTree.reset();
        GJournal.reset();
        TGridFixture::TearDown();
    }
    // Makes a frame of the given type from the remaining arguments, names it and hands its
    // ownership to FViews. The reference returned stays valid while FViews grows, since the vector
    // moves its unique_ptrs and not the frames they point to; it ends when the view is popped or
    // the list is cleared.
    template <typename T, typename... A>
    T& View(const std::string& caption, A&&... args) {
        auto view = std::make_unique<T>(std::forward<A>(args)...);
        view->SetCaption(caption);
        T& raw = *view;
        FViews.push_back(std::move(view));
        return raw;
    }
    // A user who may see every window; Permissions as listed.
    static std::unique_ptr<TUser> User(const std::string& name, std::initializer_list<TUserPermission> permissions) {
        // The user is not put into the global list of accounts: the tests pass it straight to the
        // page and file methods. Each permission's enum value is used as its bit number in the
        // set. Tests that need narrower access turn AllObjects off afterwards and list the
        // objects.
        auto user = std::make_unique<TUser>(TGUID::Create());
        user->Name = name;
        user->AllObjects = true;
        for (TUserPermission p : permissions) user->Permissions.set(size_t(p));
        return user;
    }
    // Counts the frames registered at the moment, in the fixture's views and elsewhere. Tests take
    // it before and after a call: an equal number shows that a temporary view made inside the call
    // was freed, also when the call threw.
    size_t FrameCount() const { return TAttachableFrame::Frames().size(); }

    // This pointer and the two after it are not owned. They stay usable as long as the device
    // does; the test that frees the device must not touch them afterwards.
    TPlayedDevice* FDevice = nullptr;
    TChannel* FChannel = nullptr;
    TMeasuredDoubleParameter* FParameter = nullptr;
    std::unique_ptr<TDevicesTreeFrame> FTree;
    // Held through the base type, so charts, grids, journals and panels share one list. The last
    // one made is at the back, which a test relies on when it frees just that window with
    // pop_back.
    std::vector<std::unique_ptr<TAttachableFrame>> FViews;
    std::unique_ptr<TWebServer> FServer;
    // Declared after the server, so on its own it would be destroyed before it. That is harmless
    // because TearDown has already reset the server, and with it the threads that read this value.
    std::atomic<int64_t> FServerClockShift{0};
};

// The fixed head is compared as one block of twelve lines. That is why the lines after it can be
// addressed by number, from 12 for the start time to 16 for the end of the logo. Two charts are
// made but one link is expected.
TEST_F(WebPagesTest, TheRootPageIsTheHeadAndTheSixLinkGroupsInOrder) {
    auto& chart = View<TChartStatisticFrame>("Тренд", true);
    auto& grid = View<TGridStatisticFrame>("Таблица цеха", true);
    View<TChartStatisticFrame>("Временный", FParameter);  // not persistent: never linked
    const std::string page = FServer->Pages().IndexPage(nullptr);
    ASSERT_TRUE(IsValidUtf8(page));
    const TLines lines = PageLines(page);
    const TLines start{"<!DOCTYPE html>",
                       "<html>",
                       "<head>",
                       "<title>",
                       "Varno Scopia 6.4.1",
                       "</title>",
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
                       "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>",
                       "</head>",
                       "<div id=\"header\">",
                       "<p id=\"kiv-info\">Varno Scopia 6.4.1</p>"};
    // An ASSERT, since the slice below would run past the end of a shorter page.
    ASSERT_GE(lines.size(), start.size());
    EXPECT_EQ(TLines(lines.begin(), lines.begin() + long(start.size())), start);
    // Just the beginning of the line is compared: this test does not set the moment the service
    // started. The generation time on the next line comes from the stopped test clock and can be
    // checked to the second.
    EXPECT_EQ(lines[12].rfind("<p id=\"kiv-start-time\">Запущен ", 0), 0u) << lines[12];
    // The clock stands at 01.01.2024 12:00:00.
    EXPECT_EQ(lines[13], "<p id=\"page-generation-time\">Страница сгенерирована 01.01.2024 12:00:00</p>");
    EXPECT_EQ(lines[14], "<div id=\"logo\">");
    EXPECT_EQ(lines[15], "<a id=\"varno-website-link\" href=\"/\" target=\"_blank\"><img src=\"?request=image&guid={00000000-"
                         "0000-0000-0000-000000000000}&list=CommonImageList&index=1\" title=\"Главная страница\"/></a>");
    EXPECT_EQ(lines[16], "</div>");  // no user line without accounts
    EXPECT_EQ(lines.back(), "</html>");

    size_t previous = 0;
    for (const char* group : {"devicestree", "chartstatistic", "gridstatistic", "summarystatistic", "monitoring", "journal"}) {
        const size_t at = Find(lines, Format("<div class=\"%s-links\">", group));
        ASSERT_NE(at, std::string::npos) << group;
        EXPECT_GT(at, previous) << group;
        previous = at;
    }
    EXPECT_EQ(Group(lines, "<div class=\"devicestree-links\">"),
              TLines{Format("<p class=\"devicestree-link\"><a href=\"?request=frame&guid=%s\">Список устройств \"Цеха\"</a></p>",
                            FTree->GUIDString())});
    // The list must equal one link exactly, which also proves that the chart made for the
    // parameter alone is left out.
    EXPECT_EQ(Group(lines, "<div class=\"chartstatistic-links\">"),
              TLines{Format("<p class=\"chartstatistic-link\"><a href=?request=frame&guid=%s>График \"Тренд\"</a></p>",
                            chart.GUIDString())});
    EXPECT_EQ(Group(lines, "<div class=\"gridstatistic-links\">"),
              TLines{Format("<p class=\"gridstatistic-link\"><a href=\"?request=frame&guid=%s\">Таблица \"Таблица цеха\"</a></p>",
                            grid.GUIDString())});
    // A group without views is its opening line and "</div>".
    const size_t summary = Find(lines, "<div class=\"summarystatistic-links\">");
    // The loop above has already asserted that this group exists, so the index is valid.
    EXPECT_EQ(lines[summary + 1], "</div>");
    EXPECT_EQ(Group(lines, "<div class=\"journal-links\">"),
              TLines{"<p class=\"journal-link\"><a href=\"?request=common-journal\">Общий журнал событий</a></p>"});
    // The line before the closing "</html>" ends the header block, so a root page has nothing
    // after its link groups.
    EXPECT_EQ(lines[lines.size() - 2], "</div>");
}

TEST_F(WebPagesTest, HeaderTimesTakeTheLanguagesFormsWithOnlyTheCLocale) {
    // A fresh machine: no Russian or English locale generated, the process in C.UTF-8.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    // setlocale may reuse the memory it returned earlier, which is why the old name was copied
    // into a string before this call. Where the C.UTF-8 locale is missing the test stops here,
    // before it has changed anything.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // Starting from the English forms makes the check meaningful: Russian dates in the first page
    // can then come only from the start-up call that follows, not from what SetUp had set.
    SetFormatSettings(EnglishFormatSettings());
    // The service's start-up: its texts are Russian, and so are its dates.
    InitializeCoreUnits();
    // 90 * 60000 is 5,400,000 ms. The start time, taken by the start-up call at 12:00, must stay
    // as it was, while the generation time moves to 13:30.
    FClock.Advance(90 * 60000);  // the first page is asked for an hour and a half later
    TLines lines = PageLines(FServer->Pages().IndexPage(nullptr));
    EXPECT_EQ(lines[12], "<p id=\"kiv-start-time\">Запущен 01.01.2024 12:00:00</p>");
    EXPECT_EQ(lines[13], "<p id=\"page-generation-time\">Страница сгенерирована 01.01.2024 13:30:00</p>");
    // The desktop in English, then in Russian again.
    auto& manager = TLanguageManager::GetInstance();
    // The same two moments are written anew in the other language's form: 12:00 becomes 12:00:00
    // PM and 13:30 becomes 01:30:00 PM. So the start has to be kept as a time and not as finished
    // text.
    manager.SetEnglishLanguage();
    lines = PageLines(FServer->Pages().IndexPage(nullptr));
    EXPECT_EQ(lines[12], "<p id=\"kiv-start-time\">Started at 01/01/2024 12:00:00 PM</p>");
    EXPECT_EQ(lines[13], "<p id=\"page-generation-time\">Page generated at 01/01/2024 01:30:00 PM</p>");
    manager.SetRussianLanguage();
    lines = PageLines(FServer->Pages().IndexPage(nullptr));
    EXPECT_EQ(lines[13], "<p id=\"page-generation-time\">Страница сгенерирована 01.01.2024 13:30:00</p>");
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, savedLocale.c_str());
}

TEST_F(WebPagesTest, AUserSeesOnlyWhatTheRightsAllow) {
    auto& chart = View<TChartStatisticFrame>("Тренд", true);
    View<TGridStatisticFrame>("Сетка", true);
    auto& panel = View<TMonitoringFrame>("Щит", true);
    View<TJournalFrame>("Журнал цеха", true);
    // A user without a single permission but with access to all objects. The quotes and the
    // ampersand in the name check its escaping on the way: \"А&Б\" must come out as
    // &quot;А&amp;Б&quot;.
    const auto nobody = User("Оператор \"А&Б\"", {});
    TLines lines = PageLines(FServer->Pages().IndexPage(nobody.get()));
    EXPECT_TRUE(Has(lines, "<p id=\"user\">Оператор &quot;А&amp;Б&quot; (<a href=\"/logout\">Выйти</a>)</p>"));
    // The tree window and the mimic panel are still linked, so these two kinds depend on access to
    // the object and not on a viewing permission. The charts, grids, summaries and journals below
    // disappear, the common journal among them.
    EXPECT_EQ(Group(lines, "<div class=\"devicestree-links\">").size(), 1u);
    EXPECT_EQ(Group(lines, "<div class=\"monitoring-links\">"),
              TLines{Format("<p class=\"monitoring-link\"><a href=\"?request=frame&guid=%s\">Мониторинг \"Щит\"</a></p>",
                            panel.GUIDString())});
    for (const char* group : {"chartstatistic", "gridstatistic", "summarystatistic", "journal"})
        EXPECT_TRUE(Group(lines, Format("<div class=\"%s-links\">", group)).empty()) << group;

    // Rights to the chart only, and access to the chart window only.
    auto viewer = User("viewer", {TUserPermission::upViewChartStatistic, TUserPermission::upViewJournal});
    // Now the opposite mix: permissions for charts and journals, but access to one window. The
    // tree's link goes, the chart's stays, and of the journals only the common one is left, as it
    // is no window with access rights of its own, while \"Журнал цеха\" is not among the user's
    // objects.
    viewer->AllObjects = false;
    viewer->Objects = {chart.GUID()};
    lines = PageLines(FServer->Pages().IndexPage(viewer.get()));
    EXPECT_TRUE(Group(lines, "<div class=\"devicestree-links\">").empty());
    EXPECT_EQ(Group(lines, "<div class=\"chartstatistic-links\">").size(), 1u);
    EXPECT_EQ(Group(lines, "<div class=\"journal-links\">"),
              TLines{"<p class=\"journal-link\"><a href=\"?request=common-journal\">Общий журнал событий</a></p>"});
}

TEST_F(WebPagesTest, TheDeviceTreePageListsDevicesChannelsParametersAndTheirStatusImages) {
    // The image is put straight into the node. No page of this tree has been made yet, so there is
    // nothing kept that would have to be told of the change.
    FTree->FindNode(FParameter)->StatusImages.push_back({"Flag", "ImageList", 22, "Есть \"активные\" пороги"});
    // An empty hint must leave out the title attribute altogether. The expected page shows both
    // cases: image 29 without a title, image 22 with an escaped one.
    FTree->FindNode(FDevice)->StatusImages.push_back({"Plain", "ImageList", 29, ""});
    const TLines lines = PageLines(FServer->Pages().DevicesTreePage(*FTree, nullptr));
    EXPECT_TRUE(Has(lines, Format("<p class=\"devicestree-link selected\">Список устройств \"Цеха\"</p>")));
    const std::string tree = FTree->GUIDString();
    // Gives the picture line without a title, which is the form of the node's own icon and of a
    // status image that has no hint.
    const auto image = [&](int index) {
        return Format("<img src=\"?request=image&guid=%s&list=ImageList&index=%d\"/>", tree, index);
    };
    const size_t at = Find(lines, "<div id=\"devicestree\">");
    ASSERT_NE(at, std::string::npos);
    // The icon numbers are read from the nodes and not written out, so the test checks that each
    // node's own picture reaches its place and does not depend on which numbers the tree chose.
    const struct {
        int Device, Channel, Parameter;
    } indexes{FTree->FindNode(FDevice)->ImageIndex, FTree->FindNode(FChannel)->ImageIndex,
              FTree->FindNode(FParameter)->ImageIndex};
    // The blocks are nested as the tree is: the channel's lies inside the device's, and the
    // parameter's inside the channel's. Hence the five closing lines in a row at the end, for the
    // status image, the parameter, the channel, the device and the whole tree. The device's
    // caption alone is a link.
    const TLines expected{"<div id=\"devicestree\">",
                          "<div class=\"device\">",
                          "<div class=\"node-index-image\">",
                          image(indexes.Device),
                          "</div>",
                          "<p class=\"node-caption\">",
                          Format("<a href=\"?request=device&guid=%s\">", FDevice->GetGUID().ToString()),
                          HTMLEncode(FTree->FindNode(FDevice)->Text),
                          "</a>",
                          "</p>",
                          "<div class=\"node-status-image\">",
                          image(29),
                          "</div>",
                          "<div class=\"channel\">",
                          "<div class=\"node-index-image\">",
                          image(indexes.Channel),
                          "</div>",
                          "<p class=\"node-caption\">" + FTree->FindNode(FChannel)->Text + "</p>",
                          "<div class=\"parameter\">",
                          "<div class=\"node-index-image\">",
                          image(indexes.Parameter),
                          "</div>",
                          "<p class=\"node-caption\">" + HTMLEncode(FTree->FindNode(FParameter)->Text) + "</p>",
                          "<div class=\"node-status-image\">",
                          Format("<img src=\"?request=image&guid=%s&list=ImageList&index=22\" title=\"Есть "
                                 "&quot;активные&quot; пороги\"/>",
                                 tree),
                          "</div>",
                          "</div>",
                          "</div>",
                          "</div>",
                          "</div>",
                          "</html>"};
    // Compared up to the last line of the page, so an extra line after the tree would fail too.
    EXPECT_EQ(TLines(lines.begin() + long(at), lines.end()), expected);
}

// The device list page keeps each device's part while its nodes stay the same: page after page,
// through changes of names, status images and devices, it is the page that pages which keep
// nothing write.
TEST_F(WebPagesTest, TheDeviceTreePageIsThePlainPageThroughChangesOfItsNodes) {
    TMeasuredDoubleParameter* second = nullptr;
    TMeasuredDoubleParameter* third = nullptr;
    TPlayedDevice* boiler = AddDevice("Котёл <№2> & \"малый\"", "P", 2, &second);
    TPlayedDevice* pump = AddDevice("Насос", "Q", 0, &third);
    FTree->Attach(boiler);
    FTree->Attach(pump);
    const auto node = [&](IGUIDAble* object) { return FTree->FindNode(object); };
    // A new TWebPages at each call has nothing kept from earlier pages, so its result is the
    // reference. The server's own object lives through all the steps and is the one under test.
    const auto plain = [&] { return TWebPages().DevicesTreePage(*FTree, nullptr); };
    // The steps run in the order written and build on one another: the device put back is the one
    // taken out a step earlier. The name \"nothing\" is compared in the loop below and must not be
    // reworded alone.
    const struct {
        const char* Change;
        std::function<void()> Make;
    } steps[] = {
        {"status images", [&] {
             // The images are added to the nodes behind the tree's back, so NodesChanged has to
             // follow. A change of an object's name goes through Update instead, as the later
             // steps do.
             node(FParameter)->StatusImages.push_back({"Flag", "ImageList", 22, "Есть \"активные\" пороги"});
             node(FDevice)->StatusImages.push_back({"Plain", "ImageList", 29, ""});
             FTree->NodesChanged();
         }},
        {"nothing", [] {}},
        {"a parameter's name", [&] {
             second->Name = "Давление <верх>";
             FTree->Update(second);
         }},
        {"a channel's status image, in place", [&] {
             node(boiler->Channels[0].get())->StatusImages.push_back({"Other", "ImageList", 3, "a<b"});
             FTree->NodesChanged();
         }},
        {"a status image's hint", [&] {
             // Changes a text inside an existing image, so the number of images stays the same. A
             // kept part that was judged by counts alone would be given out stale here.
             node(FDevice)->StatusImages.back().Hint = "Подсказка";
             FTree->NodesChanged();
         }},
        {"a node's picture", [&] {
             node(third)->ImageIndex = 20;
             FTree->NodesChanged();
         }},
        {"a device taken out", [&] { FTree->Deattach(boiler); }},
        {"a device put back, last", [&] { FTree->Attach(boiler); }},
        {"a device's name", [&] {
             pump->Name = "Насос & <вентиль>";
             FTree->Update(pump);
         }},
    };
    // This first page leaves the parts of all three devices kept, so that the steps start from
    // something that can go stale.
    std::string before = FServer->Pages().DevicesTreePage(*FTree, nullptr);
    // Compared inside EXPECT_TRUE, which keeps two whole pages out of the output when they differ.
    EXPECT_TRUE(before == plain());
    for (const auto& step : steps) {
        step.Make();
        const std::string page = FServer->Pages().DevicesTreePage(*FTree, nullptr);
        EXPECT_TRUE(page == plain()) << step.Change;
        // Checks both directions. After \"nothing\" the page must be the same, which is possible
        // because the test clock stands still; after the other steps it must differ, so a step
        // that had no effect on the page cannot pass unnoticed.
        EXPECT_EQ(page == before, std::string_view(step.Change) == "nothing") << step.Change;
        before = page;
    }
    const TLines lines = PageLines(before);
    // Three again, since the boiler was taken out and put back: the two devices added here and the
    // fixture's own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "<div class=\"device\">"), 3);
    EXPECT_TRUE(Has(lines, HTMLEncode(node(pump)->Text)));
}

// Names, captions and notes that would break the mark-up stay text.
TEST_F(WebPagesTest, OutsideTextsAreEscapedAndPagesStayValidUTF8) {
    FDevice->Name = "<script>x</script>";
    FChannel->Name = "Канал \"1\" & 'второй'\nстрока";
    // The byte FF does not occur in UTF-8 at all, and C3 opens a two-byte character but is
    // followed by a space. Both must be replaced or dropped before the page is written, or the
    // validity check below fails.
    FParameter->Name = std::string("Плохой \xFF\xC3 UTF-8");
    FTree->Update(FDevice);
    FTree->SetCaption("Окно \"<b>\"");
    auto& grid = View<TGridStatisticFrame>("Сетка & <i>", true);
    grid.Attach(FDevice);
    const TWebPages& pages = FServer->Pages();
    // The names and captions set above go through four page makers, and each page is held to the
    // same rules. The two zeros for the grid mean that no period was asked for.
    for (const std::string& page : {pages.IndexPage(nullptr), pages.DevicesTreePage(*FTree, nullptr),
                                    pages.DevicePage(*FDevice, FParameter->GetGUID(), nullptr),
                                    pages.GridPage(grid, nullptr, 0, 0)}) {
        EXPECT_TRUE(IsValidUtf8(page));
        // This can be a plain search because the pages carry no script of their own; the same
        // holds for the bold and italic tags below.
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find("<b>"), std::string::npos);
        EXPECT_EQ(page.find("<i>"), std::string::npos);
        EXPECT_EQ(page.find("Канал \"1\""), std::string::npos);
    }
    const TLines lines = PageLines(FServer->Pages().DevicesTreePage(*FTree, nullptr));
    EXPECT_TRUE(Has(lines, "&lt;script&gt;x&lt;/script&gt;")) << FTree->FindNode(FDevice)->Text;
    // The outer quotes belong to the page's wording and stay plain, while those from the caption
    // are turned into &quot;. So the escaping is applied to the caption alone, before it is put
    // into the sentence.
    EXPECT_TRUE(Has(lines, "<p class=\"devicestree-link selected\">Список устройств \"Окно &quot;&lt;b&gt;&quot;\"</p>"));
}

TEST_F(WebPagesTest, TheDevicePageMarksTheSelectedObjectAndOffersThreeDownloads) {
    const TLines lines = PageLines(FServer->Pages().DevicePage(*FDevice, FParameter->GetGUID(), nullptr));
    const std::string device = FDevice->GetGUID().ToString();
    EXPECT_TRUE(Has(lines, "<div id=\"device\">"));
    // Objects that are not selected are links to the same page with their GUID as the object. The
    // selected parameter is plain text with a class of its own, so its link must be absent.
    EXPECT_TRUE(Has(lines, Format("<a href=\"?request=device&guid=%s&object=%s\">", device, FChannel->GetGUID().ToString())));
    EXPECT_TRUE(Has(lines, "<p class=\"node-caption selected\">"));
    EXPECT_FALSE(Has(lines, Format("<a href=\"?request=device&guid=%s&object=%s\">", device, FParameter->GetGUID().ToString())));
    // Without a remembered period: today from 00:00 to the end of today, one day as the chunk.
    for (const char* kind : {"chart", "grid", "summary"}) {
        // The three download blocks have the same layout, so the fields are found by their
        // distance from the opening line: the form at 2, the hidden fields at 3 to 5, the start at
        // 9 and the end at 13. A line added to the block shifts these numbers.
        const size_t at = Find(lines, Format("<div id=\"%s-control\">", kind));
        ASSERT_NE(at, std::string::npos) << kind;
        EXPECT_EQ(lines[at + 2],
                  Format("<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"%s-control\">", kind));
        EXPECT_EQ(lines[at + 3], Format("<input type=\"hidden\" name=\"request\" value=\"device-%s\">", kind));
        EXPECT_EQ(lines[at + 4], Format("<input type=\"hidden\" name=\"guid\" value=\"%s\">", device));
        EXPECT_EQ(lines[at + 5], Format("<input type=\"hidden\" name=\"object\" value=\"%s\">", FParameter->GetGUID().ToString()));
        EXPECT_EQ(lines[at + 9],
                  "<input class=\"datetime-start-input\" type=\"datetime-local\" name=\"start\" value=\"2024-01-01T00:00\">");
        EXPECT_EQ(lines[at + 13],
                  "<input class=\"datetime-end-input\" type=\"datetime-local\" name=\"end\" value=\"2024-01-01T23:59\">");
    }
    // The values are each form's own format numbers, so 1 is PNG in the chart form and CSV in the
    // grid form, while the summary's default TXT has 0.
    EXPECT_TRUE(Has(lines, "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"1\" checked=true>PNG"));
    EXPECT_TRUE(Has(lines, "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"1\" checked=true>CSV"));
    EXPECT_TRUE(Has(lines, "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"0\" checked=true>TXT"));
    EXPECT_TRUE(Has(lines, "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"0\">JPG"));
    EXPECT_TRUE(Has(lines, "<input class=\"timechunk-value-input\" type=\"number\" name=\"chunk-value\" min=\"0\" value=\"1\">"));
    // Unit 3 together with the value 1 checked above makes the chunk of one day.
    EXPECT_TRUE(Has(lines, "<option value=\"3\" selected>Сутки</option>"));
    // The device itself selected: no object line.
    const TLines own = PageLines(FServer->Pages().DevicePage(*FDevice, TGUID::Empty(), nullptr));
    // The hidden object field is counted by a part of the line, since its value does not matter:
    // with the device itself selected the three forms must not have the field at all.
    EXPECT_EQ(std::count_if(own.begin(), own.end(), [](const std::string& l) { return l.find("name=\"object\"") != l.npos; }), 0);
}

TEST_F(WebPagesTest, ADeviceInNoWindowHasNoPage) {
    // The device still exists and is merely shown in no tree window. The page needs such a window
    // for the captions and pictures of its nodes, so its absence is reported as an error with a
    // message meant for the reader.
    FTree->Deattach(FDevice);
    try {
        FServer->Pages().DevicePage(*FDevice, TGUID::Empty(), nullptr);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Не найдено окно списка устройств прибора!");
    }
}

// One case of how a chunk is shown. Both chunks are in milliseconds. A request of 0 means that
// none was asked for and the view's chunk applies; 0 in the view as well means the whole period as
// one chunk. Value and Unit are the number and the option line expected on the page.
struct TChunkCase {
    // Becomes the last part of the test's name, so it must be unique and consist of letters,
    // digits and underscores.
    const char* Name;
    int64_t RequestChunk;
    int64_t ViewChunk;
    const char* Value;
    const char* Unit;
};
// Found by GoogleTest through the type's namespace. Without it a failing case would be printed as
// the bytes of the struct.
void PrintTo(const TChunkCase& c, std::ostream* os) { *os << c.Name; }

class WebSummaryChunk : public WebPagesTest, public testing::WithParamInterface<TChunkCase> {};

// 5,400,000 ms is one and a half hours, so hours do not divide it and it is shown as 90 minutes;
// 7,200,000 is 2 hours; 1,209,600,000 is 14 days and so 2 weeks; 61,000 falls through to 61
// seconds. Zero is divided by every unit, which is why the whole period appears as 0 weeks.
TEST_P(WebSummaryChunk, ShowsTheLargestUnitThatDividesTheChunk) {
    const auto& c = GetParam();
    auto& summary = View<TSummaryStatisticFrame>("Сводка цеха", true);
    summary.Attach(FParameter);
    summary.SetTimeChunk(c.ViewChunk);
    const TLines lines = PageLines(FServer->Pages().SummaryPage(summary, c.RequestChunk, nullptr, 0, 0));
    EXPECT_TRUE(Has(lines, Format("<input class=\"timechunk-value-input\" type=\"number\" name=\"chunk-value\" min=\"0\" "
                                  "value=\"%s\">",
                                  c.Value)));
    // Exactly one option may be selected. The search text has a space before and the bracket right
    // after the word, so the class of the selected link, which ends with a quote, is not counted.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" selected>") != l.npos; }), 1);
    EXPECT_TRUE(Has(lines, c.Unit));
    // A chunk in the request is stored in the view itself and outlives the page; a request without
    // one leaves the view's chunk as it was.
    EXPECT_EQ(summary.TimeChunk(), c.RequestChunk ? c.RequestChunk : c.ViewChunk);
}

INSTANTIATE_TEST_SUITE_P(
    Web, WebSummaryChunk,
    testing::Values(TChunkCase{"NinetyMinutes", 5400000, 86400000, "90", "<option value=\"1\" selected>Минуты</option>"},
                    TChunkCase{"TwoHours", 7200000, 86400000, "2", "<option value=\"2\" selected>Часы</option>"},
                    TChunkCase{"ViewChunkOneDay", 0, 86400000, "1", "<option value=\"3\" selected>Сутки</option>"},
                    TChunkCase{"TwoWeeks", 1209600000, 0, "2", "<option value=\"4\" selected>Недели</option>"},
                    TChunkCase{"WholePeriod", 0, 0, "0", "<option value=\"4\" selected>Недели</option>"},
                    TChunkCase{"Seconds", 61000, 0, "61", "<option value=\"0\" selected>Секунды</option>"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WebPagesTest, AGridPageSetsTheViewsPeriodAndWritesItsTable) {
    // The second row lies a day later, outside the period asked for below. The count of one row
    // therefore shows that the period was applied when the table was filled.
    Seed(FDevice, FParameter, {{LocalMs(2024, 3, 1, 9, 0, 0), 0, "21.5"}, {LocalMs(2024, 3, 2, 9, 0, 0), 0, "22.5"}});
    auto& grid = View<TGridStatisticFrame>("Сетка", true);
    grid.Attach(FDevice);
    // The bounds are 08:00 and 20:00 of one day, around the first row at 09:00. They are also the
    // values the form fields must show further down.
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 3, 1, 8, 0, 0));
    const TDateTime end = UnixMsToDateTime(LocalMs(2024, 3, 1, 20, 0, 0));
    TLines lines = PageLines(FServer->Pages().GridPage(grid, nullptr, start, end));
    // The window the desktop shows now holds the period too.
    EXPECT_DOUBLE_EQ(grid.StartDate + grid.StartTime, start);
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_TRUE(Has(lines, "<table id=\"grid\">"));
    // The cell may stand on a line of its own or share a line with the rest of its row; both are
    // accepted.
    EXPECT_TRUE(Has(lines, "<td>21.5</td>") || std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                    return l.find("<td>21.5</td>") != l.npos;
                }));
    const std::string guid = grid.GUIDString();
    // The first form asks for the page again with the bounds typed in. The second fetches the file
    // in a new tab and carries the same bounds as hidden fields, so the file covers the period
    // that is on the screen. CSV is checked there by default.
    const TLines control{"<br>",
                         "<div id=\"control\">",
                         "<form class=\"control-form\" action=\"\" method=\"GET\" name=\"grid-frame\">",
                         "<input type=\"hidden\" name=\"request\" value=\"frame\">",
                         "<input type=\"hidden\" name=\"guid\" value=\"" + guid + "\">",
                         "<div class=\"datetimes\">",
                         "<div class=\"datetime-start\">",
                         "<p class=\"datetime-start-caption\">Начало периода</p>",
                         "<input class=\"datetime-start-input\" type=\"datetime-local\" name=\"start\" value=\"2024-03-01T08:00\">",
                         "</div>",
                         "<div class=\"datetime-end\">",
                         "<p class=\"datetime-end-caption\">Конец периода</p>",
                         "<input class=\"datetime-end-input\" type=\"datetime-local\" name=\"end\" value=\"2024-03-01T20:00\">",
                         "</div>",
                         "</div>",
                         "<div class=\"submit\">",
                         "<input class=\"submit-button\" type=\"submit\" value=\"Показать\">",
                         "</div>",
                         "</form>",
                         "<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"grid-file\">",
                         "<input type=\"hidden\" name=\"request\" value=\"grid\">",
                         "<input type=\"hidden\" name=\"guid\" value=\"" + guid + "\">",
                         "<input type=\"hidden\" name=\"start\" value=\"2024-03-01T08:00\">",
                         "<input type=\"hidden\" name=\"end\" value=\"2024-03-01T20:00\">",
                         "<div class=\"format\">",
                         "<p class=\"format-caption\">Формат выходного файла</p>",
                         "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"0\">TXT",
                         "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"1\" checked=true>CSV",
                         "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"2\">PDF",
                         "</div>",
                         "<div class=\"submit\">",
                         "<input class=\"submit-button\" type=\"submit\" value=\"Сохранить\">",
                         "</div>",
                         "</form>",
                         "</div>",
                         "</html>"};
    // Guards the subtraction from the end of the list. The comparison is made from the end because
    // the table above the controls has a length of its own.
    ASSERT_GE(lines.size(), control.size());
    EXPECT_EQ(TLines(lines.end() - long(control.size()), lines.end()), control);

    // In automatic update mode the inputs are disabled and the hint says why; the page still
    // updates the view.
    grid.SetAutoUpdateMode(true);
    // Asked for without a period this time, as the inputs that would send one are disabled in this
    // mode.
    lines = PageLines(FServer->Pages().GridPage(grid, nullptr, 0, 0));
    EXPECT_TRUE(Has(lines, "<input class=\"submit-button\" type=\"submit\" value=\"Показать\" disabled>"));
    EXPECT_TRUE(Has(lines, "<p class=\"hint\">Таблица находится в режиме автоматического обновления</p>"));
}

TEST_F(WebPagesTest, AChartPageLinksItsImageForThePeriod) {
    auto& chart = View<TChartStatisticFrame>("Тренд", true);
    chart.Attach(FParameter);
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 3, 1, 0, 0, 0));
    const TDateTime end = UnixMsToDateTime(LocalMs(2024, 3, 1, 14, 30, 0));
    TLines lines = PageLines(FServer->Pages().ChartPage(chart, nullptr, start, end));
    // A bound at midnight is written as the date alone, and the time is added when there is one:
    // 00:00 gives 2024-03-01 and 14:30 gives 2024-03-01 14:30. The picture is a request of its
    // own, with format 1, which is PNG.
    EXPECT_TRUE(Has(lines, Format("<img id=\"chart\" src=\"?request=chart&guid=%s&start=2024-03-01&end=2024-03-01 14:30&format=1\"/>",
                                  chart.GUIDString())));
    EXPECT_TRUE(Has(lines, "<p class=\"chartstatistic-link selected\">График \"Тренд\"</p>"));
    EXPECT_TRUE(Has(lines, "<input class=\"submit-button\" type=\"submit\" name=\"forward\"  value=\">>>\">"));
    EXPECT_TRUE(Has(lines, "<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"chart-image\">"));
    // The hint must be absent before automatic updates are switched on, so that finding it
    // afterwards proves something.
    EXPECT_FALSE(Has(lines, "<p class=\"hint\">График находится в режиме автоматического обновления</p>"));
    chart.SetAutoUpdateMode(true);
    lines = PageLines(FServer->Pages().ChartPage(chart, nullptr, start, end));
    EXPECT_TRUE(Has(lines, "<input class=\"submit-button\" type=\"submit\" name=\"backward\" value=\"<<<\" disabled>"));
    EXPECT_TRUE(Has(lines, "<p class=\"hint\">График находится в режиме автоматического обновления</p>"));
}

TEST_F(WebPagesTest, TheMimicPanelPageHasItsPictureAndNoPeriod) {
    auto& panel = View<TMonitoringFrame>("Щит", true);
    const TLines lines = PageLines(FServer->Pages().MonitoringPage(panel, nullptr));
    const std::string guid = panel.GUIDString();
    const size_t at = Find(lines, "<p class=\"monitoring-link selected\">Мониторинг \"Щит\"</p>");
    ASSERT_NE(at, std::string::npos);
    // Neither form has inputs for a start or an end, as MonitoringPage takes no period. The first
    // form just asks for the page again; the second saves the picture, with PNG checked.
    const TLines content{"<br>",
                         "<img id=\"monitoring\" src=\"?request=monitoring&guid=" + guid + "&format=1\"/>",
                         "<br>",
                         "<div id=\"control\">",
                         "<form class=\"control-form\" action=\"\" method=\"GET\" name=\"monitoring-frame\">",
                         "<input type=\"hidden\" name=\"request\" value=\"frame\">",
                         "<input type=\"hidden\" name=\"guid\" value=\"" + guid + "\">",
                         "<div class=\"submit\">",
                         "<input class=\"submit-button\" type=\"submit\" value=\"Показать\">",
                         "</div>",
                         "</form>",
                         "<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"monitoring-image\">",
                         "<input type=\"hidden\" name=\"request\" value=\"monitoring\">",
                         "<input type=\"hidden\" name=\"guid\" value=\"" + guid + "\">",
                         "<div class=\"format\">",
                         "<p class=\"format-caption\">Формат выходного файла</p>",
                         "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"0\">JPG",
                         "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"1\" checked=true>PNG",
                         "<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"2\">PDF",
                         "</div>",
                         "<div class=\"submit\">",
                         "<input class=\"submit-button\" type=\"submit\" value=\"Сохранить\">",
                         "</div>",
                         "</form>",
                         "</div>",
                         "</html>"};
    ASSERT_GE(lines.size(), content.size());
    EXPECT_EQ(TLines(lines.end() - long(content.size()), lines.end()), content);
}

TEST_F(WebPagesTest, TheCommonJournalPageUsesATemporaryViewAndFreesIt) {
    auto& journal = View<TJournalFrame>("Журнал цеха", true);
    // Counted after the fixture's own journal view is made, so an equal number later means that
    // the view behind the common journal's page is gone again.
    const size_t frames = FrameCount();
    // A null view asks for the common journal, and the zero bounds for no particular period, which
    // the page shows as today from 00:00.
    const TLines lines = PageLines(FServer->Pages().JournalPage(nullptr, nullptr, 0, 0));
    EXPECT_EQ(FrameCount(), frames);
    EXPECT_TRUE(Has(lines, "<p class=\"journal-link selected\">Общий журнал событий</p>"));
    EXPECT_TRUE(Has(lines, Format("<p class=\"journal-link\"><a href=\"?request=frame&guid=%s\">Журнал событий \"Журнал цеха\"</a></p>",
                                  journal.GUIDString())));
    EXPECT_TRUE(Has(lines, "<input type=\"hidden\" name=\"request\" value=\"common-journal\">"));
    EXPECT_FALSE(Has(lines, "<input type=\"hidden\" name=\"request\" value=\"journal\">"));  // no download form
    EXPECT_TRUE(Has(lines, "<input class=\"datetime-start-input\" type=\"datetime-local\" name=\"start\" value=\"2024-01-01T00:00\">"));
    // A journal view's own page has the download form, CSV checked.
    const TLines own = PageLines(FServer->Pages().JournalPage(&journal, nullptr, 0, 0));
    EXPECT_TRUE(Has(own, "<input type=\"hidden\" name=\"request\" value=\"journal\">"));
    EXPECT_TRUE(Has(own, "<p class=\"journal-link selected\">Журнал событий \"Журнал цеха\"</p>"));
}

// --- Downloads -----------------------------------------------------------------------------------

bool IsPNG(const std::string& data, int width, int height) {
    // The file's signature has the letters PNG at bytes 1 to 3, and the header that follows holds
    // the width at byte 16 and the height at byte 20. The two numbers end at byte 24, hence the
    // smallest length accepted.
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return false;
    // Reads four bytes, the highest first. The cast to uint8_t comes before the widening because
    // char may be signed and a byte above 7F would spread ones over the upper bits. For example,
    // 00 00 05 00 is 5 << 8, or 1280.
    const auto be = [&](size_t at) {
        return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
               (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
    };
    return be(16) == uint32_t(width) && be(20) == uint32_t(height);
}

TEST_F(WebPagesTest, AChartInAutomaticUpdateModeKeepsItsOwnPeriod) {
    auto& chart = View<TChartStatisticFrame>("Тренд", true);
    chart.Attach(FParameter);
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 3, 1, 8, 0, 0));
    const TDateTime end = UnixMsToDateTime(LocalMs(2024, 3, 1, 20, 0, 0));
    // The file request sets the view's period as a page request does, which the comparison of the
    // start below confirms.
    std::string png = FServer->ChartFile(chart, TWebServer::TChartFormat::cfPNG, nullptr, start, end);
    EXPECT_TRUE(IsPNG(png, 1280, 1024));
    EXPECT_DOUBLE_EQ(chart.StartDate + chart.StartTime, start);
    chart.SetAutoUpdateMode(true);
    const TDateTime before = chart.StartDate + chart.StartTime;
    // TDateTime counts days, so this asks for a period ten days earlier. In automatic mode the
    // request still gets a picture, but the view must keep the period it had.
    png = FServer->ChartFile(chart, TWebServer::TChartFormat::cfPNG, nullptr, start - 10, end - 10);
    EXPECT_TRUE(IsPNG(png, 1280, 1024));
    EXPECT_DOUBLE_EQ(chart.StartDate + chart.StartTime, before);
    // A JPEG file begins with the bytes FF D8. The zero bounds ask for no period.
    EXPECT_EQ(FServer->ChartFile(chart, TWebServer::TChartFormat::cfJPG, nullptr, 0, 0).substr(0, 2), "\xFF\xD8");
}

TEST_F(WebPagesTest, GridAndJournalFilesTakeTheirFormat) {
    Seed(FDevice, FParameter, {{LocalMs(2024, 1, 1, 9, 0, 0), 0, "21.5"}});
    auto& grid = View<TGridStatisticFrame>("Сетка", true);
    grid.Attach(FDevice);
    // One day is 1.0 in this type, so start + 1 is the next midnight.
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0)), end = start + 1;
    const std::string csv = FServer->GridFile(grid, TWebServer::TGridFormat::gfCSV, nullptr, start, end);
    // FF FE is the byte-order mark of UTF-16 with the low byte first, so the CSV has another
    // encoding than the text file below, which starts with the UTF-8 mark.
    EXPECT_EQ(csv.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(FServer->GridFile(grid, TWebServer::TGridFormat::gfPDF, nullptr, start, end).substr(0, 5), "%PDF-");
    const std::string text = FServer->GridFile(grid, TWebServer::TGridFormat::gfTXT, nullptr, start, end);
    // Three bytes of the mark and ten for the caption: five Cyrillic letters of two bytes each.
    EXPECT_EQ(text.substr(0, 3 + 10), "\xEF\xBB\xBF" "Сетка");
    auto& journal = View<TJournalFrame>("Журнал", true);
    EXPECT_EQ(FServer->JournalFile(journal, TWebServer::TJournalFormat::jfCSV, nullptr, start, end).substr(0, 2), "\xFF\xFE");
    // The journal's export stores the period in the view, just as the grid's does.
    EXPECT_DOUBLE_EQ(journal.StartDate + journal.StartTime, start);
    auto& panel = View<TMonitoringFrame>("Щит", true);
    EXPECT_EQ(FServer->MonitoringFile(panel, TWebServer::TMonitoringFormat::mfPDF, nullptr).substr(0, 5), "%PDF-");
}

TEST_F(WebPagesTest, ADeviceSummaryPDFNamesTheParameterAndLeavesNoViewBehind) {
    Seed(FDevice, FParameter, {{LocalMs(2024, 1, 1, 9, 0, 0), 0, "21.5"}, {LocalMs(2024, 1, 1, 10, 0, 0), 0, "23.5"}});
    // The device downloads below build views of their own. The count is compared twice, after the
    // summary and after the grid and chart, to show that none of them stays registered.
    const size_t frames = FrameCount();
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0)), end = start + 1;
    const std::string pdf =
        FServer->DeviceSummaryFile(FParameter, 0, TWebServer::TSummaryFormat::sfPDF, nullptr, start, end);
    EXPECT_EQ(FrameCount(), frames);
    FFolder.WriteFile("summary.pdf", pdf);
    // The dash makes pdftotext write to standard output, from where RunCommand returns it. The
    // name is looked for in the text of the document, so it must be real text and not a drawing of
    // it.
    const std::string text = RunCommand("pdftotext -layout '" + FFolder.File("summary.pdf") + "' -");
    EXPECT_NE(text.find("Сводка: " + FParameter->GetShortPath() + FParameter->GetShortName()), std::string::npos) << text;
    // The same method for a channel instead of a parameter, with chunks of one hour: 3,600,000 ms.
    // The first call passed 0 and so took the whole period as one.
    const std::string txt =
        FServer->DeviceSummaryFile(FChannel, 3600000, TWebServer::TSummaryFormat::sfTXT, nullptr, start, end);
    EXPECT_NE(txt.find("Сводка: " + FChannel->GetShortPath() + FChannel->Name), std::string::npos);
    // Grid and chart of the device.
    EXPECT_EQ(FServer->DeviceGridFile(FDevice, TWebServer::TGridFormat::gfCSV, nullptr, start, end).substr(0, 2), "\xFF\xFE");
    EXPECT_TRUE(IsPNG(FServer->DeviceChartFile(FDevice, TWebServer::TChartFormat::cfPNG, nullptr, start, end), 1280, 1024));
    EXPECT_EQ(FrameCount(), frames);
}

TEST_F(WebPagesTest, AUsersOwnSettingsFileShapesTheDownloadAndABrokenOneLeavesNothingBehind) {
    const auto user = User("viewer", {TUserPermission::upViewGridStatistic});
    {
        // Made just to learn where this user's settings for such a window are kept. The inner
        // block ends its life before the frames are counted below.
        TGridStatisticFrame mine(FDevice);
        mine.Attach(FDevice);
        const std::string file = mine.NonPersistentFrameConfigFile(user.get());
        ASSERT_FALSE(file.empty());
        // WriteFile takes names relative to the test's folder, so the full path is turned back
        // into one. The text has the right section but a GUID that cannot be parsed.
        FFolder.WriteFile(std::filesystem::relative(file, FFolder.Path()).string(),
                          "[AttachableFrame]\nGUID=not a GUID\n");
    }
    const size_t frames = FrameCount();
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0));
    // The temporary view already exists when its settings fail to load. The error must reach the
    // caller and the view must still be freed, which the count after it checks.
    EXPECT_THROW(FServer->DeviceGridFile(FDevice, TWebServer::TGridFormat::gfTXT, user.get(), start, start + 1),
                 std::exception);
    EXPECT_EQ(FrameCount(), frames);
    // Without the user the defaults apply.
    EXPECT_FALSE(FServer->DeviceGridFile(FDevice, TWebServer::TGridFormat::gfTXT, nullptr, start, start + 1).empty());
}

// --- Built off the main thread -------------------------------------------------------------------

// A chart with points, labels, minimum and maximum lines and relative time, for the pictures.
class WebPicturesTest : public WebPagesTest {
protected:
    // Writes 120 rows a minute apart, from 09:00 to 10:59. Row i has the value 20 + i % 7 with i %
    // 10 as its decimal, so row 8 is 21.8. Rows 5, 22, 39 and so on, every 17th, have no value, so
    // the picture also covers missing measurements. The chart is returned by reference and belongs
    // to FViews.
    TChartStatisticFrame& PlottedChart() {
        std::vector<TRow> rows;
        for (int i = 0; i < 120; ++i)
            rows.push_back({LocalMs(2024, 1, 1, 9, 0, 0) + i * 60000, 0, i % 17 == 5 ? "NULL" : Format("%d.%d", 20 + i % 7, i % 10)});
        Seed(FDevice, FParameter, rows);
        auto& chart = View<TChartStatisticFrame>("Тренд", true);
        chart.Attach(FParameter);
        chart.ShowLabels = chart.ShowMinMax = chart.RelativeDateTime = true;
        return chart;
    }
    // From 08:00 to 12:00, the period covers all the plotted rows with room on both sides. Its
    // length of four hours also decides how many rows a polling period lets expect.
    const TDateTime FStart = UnixMsToDateTime(LocalMs(2024, 1, 1, 8, 0, 0));
    const TDateTime FEnd = UnixMsToDateTime(LocalMs(2024, 1, 1, 12, 0, 0));
};

TEST_F(WebPicturesTest, APictureDrawnFromTheCopyIsTheViewsOwnPicture) {
    auto& chart = PlottedChart();
    // The period is set and the data read before a maker is taken, since the maker draws what the
    // view holds at that moment.
    chart.UpdateChartFromWebInterface(nullptr, FStart, FEnd);
    for (const char* extension : {".png", ".jpg"}) {
        // The maker is a function that draws later from its own copy, while SaveChart draws from
        // the view at once. Their bytes must be equal, which needs both paths to use the same
        // size, options and data.
        const auto maker = chart.ChartImageMaker(extension);
        std::string own;
        chart.SaveChart(own, extension);
        EXPECT_EQ(maker(), own) << extension;
    }
    EXPECT_EQ(chart.ChartImageMaker(".pdf")().substr(0, 5), "%PDF-");
    // The checks still come first, on the caller's thread.
    EXPECT_THROW(chart.ChartImageMaker(".gif"), std::exception);
    // One pixel is too narrow for a picture. The error must come from asking for the maker, not
    // from running it, so a caller hears of it before any work is handed to another thread.
    chart.ExportWidth = 1;
    EXPECT_THROW(chart.ChartImageMaker(".png"), std::exception);
}

// A chart picture of few rows by the device's period is read in the one trip and drawn from its
// copy; of many, read on the request's own thread and shown on a second: the same picture.
TEST_F(WebPicturesTest, APictureOfFewRowsOrManyIsTheSamePicture) {
    auto& chart = PlottedChart();
    std::string first;
    std::string device;
    // By the device's period the four hours hold 4 rows at 3,600,000 ms, but 14,400 at 1,000 ms.
    // The stored rows are the same 120 both times, so just the way the picture is made differs.
    for (const int64_t pollPeriod : {3600000, 1000}) {
        SCOPED_TRACE(pollPeriod);
        FDevice->PollPeriod = pollPeriod;
        // The builder is made and run in one expression. For few rows the making does the reading;
        // for many the reading happens in the run, which also updates the view.
        const std::string drawn =
            FServer->ChartFileBuilder(chart, TWebServer::TChartFormat::cfPNG, nullptr, FStart, FEnd)();
        std::string own;
        chart.SaveChart(own, ".png");
        EXPECT_EQ(drawn, own);
        // The first turn's picture is kept and the second is compared with it, which shows that
        // the two ways give the same bytes.
        if (first.empty()) first = drawn;
        EXPECT_TRUE(drawn == first);
        // A device page's picture too: its temporary view is made anew for the second trip.
        const std::string drawnOfDevice =
            FServer->DeviceChartFileBuilder(FParameter, TWebServer::TChartFormat::cfPNG, nullptr, FStart, FEnd)();
        EXPECT_TRUE(IsPNG(drawnOfDevice, 1280, 1024));
        if (device.empty()) device = drawnOfDevice;
        EXPECT_TRUE(drawnOfDevice == device);
    }
}

// What a builder copied outlives the windows, views and devices it came from. A chart picture's
// builder of many rows reads them and shows them in the view before it draws: once the view, or
// a device page's object, is gone it says so, and touches nothing of it.
TEST_F(WebPicturesTest, BuildersOutliveTheViewAndTheDeviceTheyCopied) {
    auto& chart = PlottedChart();
    // These pages are made in the ordinary way while everything exists. They are what the builders
    // must still produce after the windows and the device are gone.
    const std::string treePage = FServer->Pages().DevicesTreePage(*FTree, nullptr);
    const std::string devicePage = FServer->Pages().DevicePage(*FDevice, FParameter->GetGUID(), nullptr);
    const std::string chartPage = FServer->Pages().ChartPage(chart, nullptr, FStart, FEnd);
    // From here on builders are taken but not run. The period of polling in force when a picture's
    // builder is taken decides whether it copies its rows then or reads them later, so the changes
    // of PollPeriod between the calls must keep their places.
    const auto tree = FServer->Pages().DevicesTreePageBuilder(*FTree, nullptr);
    const auto device = FServer->Pages().DevicePageBuilder(*FDevice, FParameter->GetGUID(), nullptr);
    const auto page = FServer->Pages().ChartPageBuilder(chart, nullptr, FStart, FEnd);
    const auto picture = FServer->ChartFileBuilder(chart, TWebServer::TChartFormat::cfPNG, nullptr, FStart, FEnd);
    // A device page's picture of few rows is read and copied at once; of many, read first.
    FDevice->PollPeriod = 3600000;
    const auto devicePicture =
        FServer->DeviceChartFileBuilder(FParameter, TWebServer::TChartFormat::cfPNG, nullptr, FStart, FEnd);
    // At one row a second the period counts as many rows. The builders taken after this line still
    // need the device or the view when they run.
    FDevice->PollPeriod = 1000;
    const auto lateDevicePicture =
        FServer->DeviceChartFileBuilder(FParameter, TWebServer::TChartFormat::cfPNG, nullptr, FStart, FEnd);
    // The expected messages are formatted now, because the parameter and the chart they name will
    // not exist when the errors are thrown.
    const std::string parameterGone = Format(_RSObjectWithGUIDNotFound(), FParameter->GetGUID().ToString());
    const auto late = FServer->ChartFileBuilder(chart, TWebServer::TChartFormat::cfPNG, nullptr, FStart, FEnd);
    const std::string gone = Format(_RSObjectWithGUIDNotFound(), chart.GUIDString());
    // Run while the chart still lives, so that it can be compared with the view's own drawing.
    const std::string drawn = picture();
    std::string own;
    chart.SaveChart(own, ".png");
    EXPECT_EQ(drawn, own);
    // The device leaves the tree first, then the views attached to it are freed, and last the
    // device itself is taken from the global list and destroyed. Freeing it earlier would leave
    // windows that still refer to it.
    FTree->Deattach(FDevice);
    FViews.clear();
    GDevices->Free(GDevices->Extract(FDevice));
    // FChannel and FParameter point into the freed device from now on as well, so nothing after
    // this line may use them.
    FDevice = nullptr;
    EXPECT_EQ(tree(), treePage);
    EXPECT_EQ(device(), devicePage);
    EXPECT_EQ(page(), chartPage);
    try {
        // The error comes when the builder runs. It looks the view up by its GUID and reports it
        // as not found, with the same text as a request for an unknown object.
        late();
        ADD_FAILURE() << "drew a view that is gone";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), gone);
    }
    // This one was taken at a polling period of an hour, so it had copied its rows and needs
    // nothing from the device.
    EXPECT_TRUE(IsPNG(devicePicture(), 1280, 1024));
    try {
        lateDevicePicture();
        ADD_FAILURE() << "drew a device that is gone";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), parameterGone);
    }
}

// Clients at once, each answered on its connection's thread from what the main thread copied:
// every answer whole and the same as the one built here.
TEST_F(WebPicturesTest, ClientsAtOnceEachGetTheirWholeAnswer) {
    // Makes this thread the one that serves hand-offs. It has to be set before the server is
    // activated, as its connections may need the main thread at once.
    TThread::SetMainThread();
    auto& chart = PlottedChart();
    FServer->DefaultPort = FreePort();
    FServer->ShouldBeActive = true;
    FServer->Activate();
    ASSERT_TRUE(FServer->Active());
    // Writes the braces of a GUID as %7B and %7D, so that the address holds no character with a
    // special meaning: {AB} becomes %7BAB%7D.
    const auto guid = [](const std::string& text) { return "%7B" + text.substr(1, text.size() - 2) + "%7D"; };
    // The bodies are built here before the clients start. They can equal the server's answers to
    // the byte because the test clock stands still and the chart's period is the one in the
    // request.
    const struct {
        std::string Target;
        std::string Body;
    } requests[] = {
        {"/?request=frame&guid=" + guid(FTree->GUIDString()), FServer->Pages().DevicesTreePage(*FTree, nullptr)},
        {"/?request=chart&guid=" + guid(chart.GUIDString()) + "&start=2024-01-01T08:00&end=2024-01-01T12:00",
         FServer->ChartFile(chart, TWebServer::TChartFormat::cfPNG, nullptr,
                            WebRequestParsing::ParsePeriodBound("2024-01-01T08:00"),
                            WebRequestParsing::ParsePeriodBound("2024-01-01T12:00"))},
    };
    ASSERT_TRUE(IsPNG(requests[1].Body, 1280, 1024));
    constexpr int CClients = 4, CRounds = 3;
    std::atomic<int> running{CClients};
    std::vector<std::vector<std::string>> bodies(CClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < CClients; ++c)
        clients.emplace_back([&, c] {
            for (int r = 0; r < CRounds; ++r) {
                // Each client and round has its own pair of files, so answers that arrive together
                // do not overwrite one another.
                const std::string prefix = FFolder.File(Format("client%d-%d", c, r));
                // The -g option keeps curl from treating brackets and braces as patterns, and the
                // time limit ends a client that gets no answer, so the joins below come to an end.
                // The sum c + r alternates the two targets, so pages and pictures are under way
                // together.
                const std::string command = "curl -s -g --noproxy '*' --max-time 30 -D '" + prefix + ".head' -o '" +
                                            prefix + ".body' 'http://127.0.0.1:" + std::to_string(FServer->DefaultPort) +
                                            requests[(c + r) % 2].Target + "' >/dev/null 2>&1";
                (void)!std::system(command.c_str());
                bodies[size_t(c)].push_back(ReadCurlAnswer(prefix + ".head", prefix + ".body").Body);
            }
            --running;
        });
    // The clients cannot finish by themselves: their requests wait for the main thread, which is
    // this one. It serves them until the last client has counted itself out or a minute has
    // passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running > 0 && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(5);
    FServer->StopListening();
    for (auto& client : clients) client.join();
    for (int c = 0; c < CClients; ++c) {
        // Checked before the bodies are indexed below.
        ASSERT_EQ(bodies[size_t(c)].size(), size_t(CRounds));
        for (int r = 0; r < CRounds; ++r)
            EXPECT_TRUE(bodies[size_t(c)][size_t(r)] == requests[(c + r) % 2].Body) << "client " << c << " round " << r;
    }
}

// The server listening on loopback; curl is the browser and the test's thread serves the
// hand-offs to the main thread meanwhile.
class WebDownloadsTest : public WebPagesTest {
protected:
    // The fixture's objects come first, then this thread is declared the main one, and then the
    // server starts listening on a free port. A failed ASSERT here keeps the test's body from
    // running.
    void SetUp() override {
        WebPagesTest::SetUp();
        TThread::SetMainThread();
        FServer->DefaultPort = FreePort();
        FServer->ShouldBeActive = true;
        FServer->Activate();
        ASSERT_TRUE(FServer->Active());
    }
    // Serves the main thread until Done or 30 s.
    static void ServeUntil(const std::function<bool()>& done) {
        // Returns in the same way whether the condition came true or the time ran out, so callers
        // check afterwards what they waited for. The condition is evaluated on this thread between
        // passes, which lets it look at the server without a hand-off.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < limit) TThread::CheckSynchronize(5);
    }
    // A connection that has sent a GET of Target, for the caller to read and close; -1 when none.
    int SendRequest(const std::string& target) const {
        // A bare socket, unlike curl, lets a test leave a request unread or break the connection
        // at a chosen moment. The descriptor passes to the caller; after a failed connect it is
        // closed here.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(FServer->DefaultPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        // The empty line ends the header, so the server has the complete request. The flag on the
        // send keeps a closed connection from raising SIGPIPE, which would end the whole test
        // program.
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return fd;
    }
    // Takes what stands after the question mark. An empty query asks for \"/?\", which is the root
    // page.
    THttpAnswer Fetch(const std::string& query) { return FetchTarget("/?" + query); }
    // Options: curl's, before the address.
    THttpAnswer FetchTarget(const std::string& target, const std::string& options = {}) {
        // The same two files serve each call. They are removed first, so that a curl that fails
        // cannot leave an earlier answer to be read as the new one.
        const std::string headers = FFolder.File("headers.txt"), body = FFolder.File("body.bin");
        std::filesystem::remove(headers);
        std::filesystem::remove(body);
        // The options go into the shell command as they are, so a caller has to quote its own file
        // names. The limit of 20 s lies below the 30 s of ServeUntil, so the client ends before
        // the serving does.
        const std::string command = "curl -s -g --noproxy '*' --max-time 20 -D '" + headers + "' -o '" + body +
                                    "' " + options + " 'http://127.0.0.1:" + std::to_string(FServer->DefaultPort) +
                                    target + "' >/dev/null 2>&1";
        std::atomic<bool> done{false};
        // Curl runs on a thread of its own because std::system blocks, and this thread has to
        // serve the main-thread part of the very request curl is waiting for.
        std::thread client([&] {
            (void)!std::system(command.c_str());
            done = true;
        });
        ServeUntil([&] { return done.load(); });
        client.join();
        return ReadCurlAnswer(headers, body);
    }
};

TEST_F(WebDownloadsTest, GridDownloadsAreTheViewsExportsAndErrorsAnswerAsBefore) {
    // The second row has no value but an error text, so the exports cover both kinds of row.
    Seed(FDevice, FParameter, {{LocalMs(2024, 1, 1, 9, 0, 0), 0, "21.5"}, {LocalMs(2024, 1, 1, 10, 0, 0), 1, "NULL", "'обрыв'"}});
    auto& grid = View<TGridStatisticFrame>("Сетка \"цеха\"", true);
    grid.Attach(FDevice);
    grid.ShowDataSource = true;
    grid.AdjustTable();
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0)), end = start + 1;
    const std::string period = "&start=2024-01-01T00:00&end=2024-01-02T00:00";
    const std::string device = FDevice->GetGUID().ToString();
    struct TCase {
        std::string Query;
        std::function<std::string()> Expected;
        const char* ContentType;
        const char* Disposition;
    };
    // The quotes of the caption cannot stand in a file name, so \"Сетка \"цеха\"\" is expected as
    // Сетка _цеха_. The device downloads leave the name empty here, as it is not checked for them.
    const TCase cases[] = {
        {"request=grid&guid=" + grid.GUIDString() + "&format=1" + period,
         [&] { return FServer->GridFile(grid, TWebServer::TGridFormat::gfCSV, nullptr, start, end); }, "text/csv",
         "attachment; filename=\"Сетка _цеха_.csv\""},
        {"request=grid&guid=" + grid.GUIDString() + "&format=0" + period,
         [&] { return FServer->GridFile(grid, TWebServer::TGridFormat::gfTXT, nullptr, start, end); }, "text/plain",
         "attachment; filename=\"Сетка _цеха_.txt\""},
        {"request=device-grid&guid=" + device + "&format=1" + period,
         [&] { return FServer->DeviceGridFile(FDevice, TWebServer::TGridFormat::gfCSV, nullptr, start, end); },
         "text/csv", ""},
        {"request=device-grid&guid=" + device + "&object=" + FParameter->GetGUID().ToString() + "&format=0" + period,
         [&] { return FServer->DeviceGridFile(FParameter, TWebServer::TGridFormat::gfTXT, nullptr, start, end); },
         "text/plain", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Query);
        const THttpAnswer answer = Fetch(c.Query);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Header("Content-Type"), c.ContentType);
        // Compares just the beginning of the header. For an empty expected text rfind returns 0
        // whatever the header holds, so those cases pass without a check.
        EXPECT_EQ(answer.Header("Content-Disposition").rfind(c.Disposition, 0), 0u);
        EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
        // Built after the answer has come. Done the other way round, this call would have set the
        // view's period and hidden a request that failed to do so.
        const std::string expected = c.Expected();
        // Keeps two empty or nearly empty results from passing as equal.
        ASSERT_GT(expected.size(), 100u);
        EXPECT_EQ(answer.Body, expected);
    }

    // Failures before the first byte are the message, as plain text.
    std::string badDate;
    // There is no 30 February. The message is taken from the parser itself and then expected in
    // the answers, so the test does not depend on its wording; the ASSERT after it catches a
    // parser that accepted the date.
    try {
        WebRequestParsing::ParsePeriodBound("2024-02-30T00:00");
    } catch (const std::exception& e) {
        badDate = e.what();
    }
    ASSERT_FALSE(badDate.empty());
    // Well formed, but the GUID of no object, so the request passes the parsing and fails in the
    // search.
    const std::string unknown = "{00000000-0000-0000-0000-0000000000AA}";
    const std::pair<std::string, std::string> failures[] = {
        {"request=device-grid&guid=" + unknown + "&format=1" + period,
         "Объект с идентификатором " + unknown + " не найден!"},
        {"request=grid&guid=" + grid.GUIDString() + "&format=1&start=2024-02-30T00:00", badDate},
        {"request=device-grid&guid=" + device + "&format=1&end=2024-02-30T00:00", badDate},
    };
    for (const auto& [query, message] : failures) {
        SCOPED_TRACE(query);
        const THttpAnswer answer = Fetch(query);
        // The status stays 200 for these failures too, so a client can tell them by the content
        // type and the text.
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body, message);
        EXPECT_EQ(answer.Header("Content-Type").rfind("text/plain", 0), 0u);
    }
}

// Events of a day the journal's own thread writes nothing into (the clock stands at 2024-01-01).
void SeedJournal(const std::string& values) {
    // The values stand inside a double-quoted shell argument, so they must not contain double
    // quotes, dollar signs or backticks. The timeout lets sqlite3 wait up to 30 s for the
    // journal's own connection to release the database. It prints nothing on success, so any
    // output, errors included, fails the check.
    ASSERT_EQ(RunCommand("sqlite3 -cmd '.timeout 30000' '" + TJournal::DatabaseFile() +
                         "' \"INSERT INTO [Events] ([DateTime],[Severity],[Source],[User],[Text]) " + values +
                         "\" 2>&1"),
              "");
}

// The summary's text downloads go out as they are made: one-minute chunks of a day, of a
// persistent view and of a device's parameter, are the views' text exports, sent in chunks.
TEST_F(WebDownloadsTest, SummaryTextDownloadsAreStreamedExportsOfTheView) {
    const int64_t day = LocalMs(2024, 1, 1, 0, 0, 0);
    std::vector<TRow> rows;
    // One row in each minute of the day, so each one-minute chunk holds exactly one measurement.
    // The value is minute % 100 and a half: the last minute, 1439, has 39.5, the maximum expected
    // for the 23:59 chunk below.
    for (int minute = 0; minute < 1440; ++minute)
        rows.push_back({day + minute * 60000LL, 0, std::to_string(minute % 100) + ".5"});
    Seed(FDevice, FParameter, rows);
    auto& summary = View<TSummaryStatisticFrame>("Сводка цеха", true);
    summary.Attach(FParameter);
    const TDateTime start = UnixMsToDateTime(day), end = start + 1;
    // Unit 1 is minutes, so a value of 1 is the 60,000 ms passed to the direct calls.
    const std::string period = "&chunk-type=1&chunk-value=1&start=2024-01-01T00:00&end=2024-01-02T00:00";
    struct TCase {
        std::string Query;
        std::function<std::string()> Expected;
    };
    const TCase cases[] = {
        {"request=summary&guid=" + summary.GUIDString() + "&format=0" + period,
         [&] { return FServer->SummaryFile(summary, 60000, TWebServer::TSummaryFormat::sfTXT, nullptr, start, end); }},
        {"request=device-summary&guid=" + FDevice->GetGUID().ToString() + "&object=" +
             FParameter->GetGUID().ToString() + "&format=0" + period,
         [&] {
             return FServer->DeviceSummaryFile(FParameter, 60000, TWebServer::TSummaryFormat::sfTXT, nullptr, start,
                                               end);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Query);
        const THttpAnswer answer = Fetch(c.Query);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Header("Content-Type"), "text/plain");
        // A chunked answer carries no length in advance, which is what lets the server send the
        // text while it is still being made.
        EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
        const std::string expected = c.Expected();
        // Checks the last chunk of the day in the expected text itself, so that two exports cut
        // short in the same way could not pass by being equal.
        EXPECT_NE(expected.find("01.01.2024 23:59:00 - 01.01.2024 23:59:59\n---\nУспешных измерений: 1\n"
                                "Максимум: 39.5"),
                  std::string::npos);
        EXPECT_TRUE(answer.Body == expected) << answer.Body.size() << " " << expected.size();
    }
    // The PDF is made whole, as before.
    const THttpAnswer pdf = Fetch("request=summary&guid=" + summary.GUIDString() + "&format=1" + period);
    EXPECT_EQ(pdf.Body.substr(0, 5), "%PDF-");
}

TEST_F(WebDownloadsTest, JournalDownloadsAreTheViewsExports) {
    const int64_t t = LocalMs(2023, 6, 1, 9, 0, 0);
    // The three events have different severities and sources: a known device, a GUID that belongs
    // to nothing, and none. The first text contains a tab, written as char(9) since the statement
    // passes through the shell.
    SeedJournal(Format("VALUES (%d, 1, '%s', '', 'тревога' || char(9) || 'насос'), "
                       "(%d, 2, '{11111111-2222-4333-8444-555555555555}', '', 'обрыв'), (%d, 0, '', '', 'норма');",
                       t, FDevice->GetGUID().ToString(), t + 1000, t + 2000));
    auto& journal = View<TJournalFrame>("Журнал \"цеха\"", true);
    const TDateTime start = UnixMsToDateTime(LocalMs(2023, 6, 1, 0, 0, 0)), end = start + 1;
    const std::string guid = "&guid=" + journal.GUIDString();
    const std::string period = "&start=2023-06-01T00:00&end=2023-06-02T00:00";
    struct TCase {
        std::string Query;
        TWebServer::TJournalFormat Format;
        const char* ContentType;
        const char* Extension;
    };
    const TCase cases[] = {
        {"request=journal" + guid + "&format=1" + period, TWebServer::TJournalFormat::jfCSV, "text/csv", "csv"},
        {"request=journal" + guid + "&format=0" + period, TWebServer::TJournalFormat::jfTXT, "text/plain", "txt"},
        {"request=journal" + guid + "&format=2" + period, TWebServer::TJournalFormat::jfPDF, "application/pdf", "pdf"},
        // A day without events.
        {"request=journal" + guid + "&format=1&start=2023-07-01T00:00&end=2023-07-02T00:00",
         TWebServer::TJournalFormat::jfCSV, "text/csv", "csv"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Query);
        const THttpAnswer answer = Fetch(c.Query);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Header("Content-Type"), c.ContentType);
        // The quotes of the caption turn into underscores and the extension follows the format.
        const std::string disposition = "attachment; filename=\"Журнал _цеха_." + std::string(c.Extension) + "\"";
        EXPECT_EQ(answer.Header("Content-Disposition").rfind(disposition, 0), 0u);
        EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
        // The period is read back from the view, where the request has just stored it, so the
        // direct export covers the same days without repeating the dates of each case.
        const TDateTime from = journal.StartDate + journal.StartTime, to = journal.EndDate + journal.EndTime;
        const std::string expected = FServer->JournalFile(journal, c.Format, nullptr, from, to);
        if (c.Format == TWebServer::TJournalFormat::jfPDF) {
            EXPECT_EQ(answer.Body.substr(0, 5), "%PDF-");
            continue;
        }
        // Holds for the day without events too, so an empty journal still gives a file with its
        // heading.
        EXPECT_GT(expected.size(), 100u);
        EXPECT_EQ(answer.Body, expected);
    }
    // The last case asked for July. June has 30 days, so both bounds must now lie exactly 30 days
    // after those of the first cases.
    EXPECT_DOUBLE_EQ(journal.StartDate + journal.StartTime, start + 30);
    EXPECT_DOUBLE_EQ(journal.EndDate + journal.EndTime, end + 30);
}

TEST_F(WebDownloadsTest, AReaderThatGoesAwayEndsTheDownloadAndItsCursor) {
    const int64_t t0 = LocalMs(2023, 6, 1, 0, 0, 0);
    SeedSeries(FDevice, FParameter, t0, 300000, 100, "i * 0.25");
    // The recursion counts from 0 to 299,999 and makes 300,000 events, 100 ms apart. That is a
    // little over 8 hours, so they all fall into the day asked for.
    SeedJournal(Format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
                       "SELECT %d + i * 100, 0, '', '', 'Событие номер ' || i FROM n;",
                       t0));
    auto& grid = View<TGridStatisticFrame>("Сетка", true);
    grid.Attach(FDevice);
    auto& journal = View<TJournalFrame>("Журнал", true);
    const std::string period = "&format=1&start=2023-06-01T00:00&end=2023-06-02T00:00";
    // Each export is about 20 MB.
    const std::pair<std::string, std::string> downloads[] = {
        {"request=grid&guid=" + grid.GUIDString() + period, FDevice->DatabaseFile()},
        {"request=journal&guid=" + journal.GUIDString() + period, TJournal::DatabaseFile()},
    };
    for (const auto& download : downloads) {
        // Named, not bound: a lambda below takes the query.
        const std::string& query = download.first;
        const std::string& file = download.second;
        SCOPED_TRACE(query);
        // SQLite keeps a closed connection's descriptor for its next one on the same file while
        // this process holds locks there: downloads that free their cursors never hold more than
        // one more.
        const size_t before = OpenDescriptors(file);
        // Readers that take the first blocks and then reset the connection.
        for (int reader = 0; reader < 3; ++reader) {
            std::atomic<bool> done{false};
            std::atomic<size_t> received{0};
            std::thread client([&] {
                const int fd = SendRequest("/?" + query);
                if (fd >= 0) {
                    // A receive that gets nothing for 20 s returns an error and ends the loop, so
                    // a silent server cannot hang this thread.
                    timeval wait{20, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                    char buffer[65536];
                    // 262,144 bytes are a small part of the export, so the server is still in the
                    // middle of its rows when the reader leaves.
                    while (received < 256 * 1024) {
                        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                        if (n <= 0) break;
                        received += size_t(n);
                    }
                    // Lingering switched on with a time of 0 makes close drop what is unread and
                    // send a reset instead of an orderly end, so the server's next writes fail.
                    const linger reset{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    ::close(fd);
                }
                done = true;
            });
            ServeUntil([&] { return done.load(); });
            client.join();
            // Confirms that the download had really begun; otherwise there would be no open cursor
            // to end.
            ASSERT_GE(received.load(), 256u * 1024);
            // The server stops at the reset: the connection ends, and with it the cursor.
            ServeUntil([&] { return FServer->ConnectionCount() == 0; });
            EXPECT_EQ(FServer->ConnectionCount(), 0u);
            EXPECT_LE(OpenDescriptors(file), before + 1);
        }
    }
    // The server goes on answering.
    for (const auto& [query, file] : downloads)
        EXPECT_EQ(Fetch(query.substr(0, query.find("&start=")) + "&start=2023-01-01T00:00&end=2023-01-02T00:00")
                      .Body.substr(0, 2),
                  "\xFF\xFE");
}

// --- PDF downloads ----------------------------------------------------------------------------------

// The text of a PDF as pdftotext reads it.
std::string PDFText(const TTempFolder& folder, const std::string& pdf, const std::string& options = {}) {
    // Each call overwrites the same file, so texts have to be taken one after another. The options
    // stand before the file name: \"-l 1\" stops after the first page. Warnings of the tool are
    // thrown away, so that they do not mix with the text.
    folder.WriteFile("text.pdf", pdf);
    return RunCommand("pdftotext -layout " + options + " '" + folder.File("text.pdf") + "' - 2>/dev/null");
}

// Every PDF download is the view's own document, drawn off the main thread; Cyrillic text stays
// whole.
TEST_F(WebDownloadsTest, PDFDownloadsAreTheViewsOwnDocuments) {
    Seed(FDevice, FParameter,
         {{LocalMs(2024, 1, 1, 9, 0, 0), 0, "21.5"}, {LocalMs(2024, 1, 1, 10, 0, 0), 1, "NULL", "'обрыв датчика'"}});
    auto& grid = View<TGridStatisticFrame>("Сетка цеха", true);
    grid.Attach(FDevice);
    // Without this the error text of the second row would not be in the table, and it is one of
    // the words looked for below.
    grid.SetShowErrorWarningString(true);
    auto& summary = View<TSummaryStatisticFrame>("Сводка цеха", true);
    summary.Attach(FParameter);
    auto& journal = View<TJournalFrame>("Журнал цеха", true);
    auto& panel = View<TMonitoringFrame>("Щит", true);
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0)), end = start + 1;
    const std::string period = "&start=2024-01-01T00:00&end=2024-01-02T00:00";
    const std::string device = "&guid=" + FDevice->GetGUID().ToString();

    const THttpAnswer answer = Fetch("request=grid&guid=" + grid.GUIDString() + "&format=2" + period);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/pdf");
    const std::string text = PDFText(FFolder, answer.Body);
    for (const char* expected : {"Сетка цеха", "01.01.2024 09:00:00", "21.5", "обрыв датчика"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The two documents are compared by the text read from them and not by their bytes.
    EXPECT_EQ(text, PDFText(FFolder, FServer->GridFile(grid, TWebServer::TGridFormat::gfPDF, nullptr, start, end)));
    FFolder.WriteFile("grid.pdf", answer.Body);
    // Also draws the first page as a picture for a person to look at. Nothing is checked here, and
    // the file lies outside the test's own folder.
    RunCommand("pdftoppm -r 50 -png -singlefile '" + FFolder.File("grid.pdf") + "' /tmp/web-grid-pdf-page1");

    struct TCase {
        std::string Query;
        const char* Text;
    };
    // A null text marks the documents that are pictures, the mimic panel and the device chart. For
    // them just the type and the file's first bytes are checked.
    const TCase cases[] = {
        {"request=device-grid" + device + "&format=2" + period, "Таблица"},
        {"request=summary&guid=" + summary.GUIDString() + "&format=1" + period, "Сводка цеха"},
        {"request=device-summary" + device + "&object=" + FParameter->GetGUID().ToString() + "&format=1" + period,
         "Сводка"},
        {"request=journal&guid=" + journal.GUIDString() + "&format=2" + period, "Журнал цеха"},
        {"request=monitoring&guid=" + panel.GUIDString() + "&format=2", nullptr},
        {"request=device-chart" + device + "&format=2" + period, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Query);
        const THttpAnswer pdf = Fetch(c.Query);
        EXPECT_EQ(pdf.Status, 200);
        EXPECT_EQ(pdf.Header("Content-Type"), "application/pdf");
        ASSERT_EQ(pdf.Body.substr(0, 5), "%PDF-") << pdf.Body.substr(0, 300);
        if (c.Text) EXPECT_NE(PDFText(FFolder, pdf.Body).find(c.Text), std::string::npos);
    }
    // Each build takes a place and has to give it back. A place kept after its answer was sent
    // would in time leave none for later documents.
    EXPECT_EQ(FServer->PDFBuilds().Reserved(), 0u);
    EXPECT_EQ(FServer->PDFBuilds().Running(), 0u);
}

// A PDF of more rows than a document holds ends at its bound and says so at its head.
TEST_F(WebDownloadsTest, ALongGridPDFEndsAtItsBoundAndSaysSo) {
    Seed(FDevice, FParameter, {});
    const int64_t t0 = LocalMs(2023, 6, 1, 0, 0, 0);
    // The recursion runs up to and including its limit, so it makes CPDFMaxRows + 11 rows, a
    // second apart: 11 more than the document takes. The value of each row is its number.
    const std::string sql = Format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
        "INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) SELECT %d + i * 1000, %d + i * 1000, 0, "
        "i FROM n;",
        CPDFMaxRows + 10, FParameter->GetMeasureFieldName(), t0, t0);
    ASSERT_EQ(RunCommand("sqlite3 -cmd '.timeout 30000' '" + FDevice->DatabaseFile() + "' \"" + sql + "\" 2>&1"), "");
    auto& grid = View<TGridStatisticFrame>("Сетка", true);
    grid.Attach(FDevice);
    // Oldest first, so that the order of the rows in the document is that of their numbers, and
    // the row numbered CPDFMaxRows is the first to be left out.
    grid.Ascending = true;
    grid.Descending = false;
    const THttpAnswer answer =
        Fetch("request=grid&guid=" + grid.GUIDString() + "&format=2&start=2023-06-01T00:00&end=2023-06-03T00:00");
    ASSERT_EQ(answer.Body.substr(0, 5), "%PDF-");
    // Reads the first page alone, because the notice has to be at the head and not somewhere after
    // the rows.
    const std::string first = PDFText(FFolder, answer.Body, "-l 1");
    EXPECT_NE(first.find(Format("В документе первые %d строк периода, остальные не вошли.", CPDFMaxRows)),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("Весь период выгружается в форматах TXT и CSV."), std::string::npos) << first;
    // The last row shown is the bound's, the first one left out is not there.
    const std::string all = PDFText(FFolder, answer.Body);
    // A row is recognised by its time: number 3661 would be 01.06.2023 01:01:01.
    const auto row = [&](int i) { return FormatDateTime("dd.mm.yyyy hh:nn:ss", t0 + int64_t(i) * 1000); };
    EXPECT_NE(all.find(row(CPDFMaxRows - 1)), std::string::npos);
    EXPECT_EQ(all.find(row(CPDFMaxRows)), std::string::npos);
}

// A whole period of 300,000 rows with a calculated column, newest first, whose running sum
// depends on every row before it: its CSV and PDF downloads are read and computed on the
// requests' own threads, and the main thread, which polling waits for at every poll, is never
// held for more than a moment meanwhile. The CSV is the view's own export.
TEST_F(WebDownloadsTest, ACalculatedColumnsWholePeriodLeavesTheMainThreadFree) {
    Seed(FDevice, FParameter, {});
    constexpr int CRows = 300000;
    const int64_t t0 = LocalMs(2023, 6, 1, 0, 0, 0);
    // The doubled percent signs become single ones in Format, where they are SQL's remainder.
    // Every 13th row has no value and the others run from 0 to 99.9. With CRows - 1 as the limit
    // there are exactly 300,000 rows, which span less than three and a half days and so fit the
    // four days requested.
    const std::string sql = Format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
        "INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) SELECT %d + i * 1000, %d + i * 1000, 0, "
        "CASE WHEN i %% 13 = 7 THEN NULL ELSE (i %% 1000) * 0.1 END FROM n;",
        CRows - 1, FParameter->GetMeasureFieldName(), t0, t0);
    ASSERT_EQ(RunCommand("sqlite3 -cmd '.timeout 30000' '" + FDevice->DatabaseFile() + "' \"" + sql + "\" 2>&1"), "");
    auto& grid = View<TGridStatisticFrame>("Сетка", true);
    grid.Attach(FDevice);
    // The formula adds the parameter's value to the column's own last valid result, so a row
    // cannot be computed before all the older ones, although the newest is written first. The grid
    // takes over the finished column.
    auto view = std::make_unique<TStatisticDoubleViewGrid>();
    view->Caption = "Итог";
    view->Formula = "LastValidValue + X1";
    view->Decimal = 1;
    view->Variables = {{"X1", FParameter->GetGUID()}};
    grid.AddStatisticView(std::move(view));
    const std::string period = "&start=2023-06-01T00:00&end=2023-06-05T00:00";
    // Format 1 is CSV and 2 is PDF. Both read and compute the same rows, but only the CSV can be
    // compared with the view's export byte by byte.
    for (const int format : {1, 2}) {
        SCOPED_TRACE(format);
        TBackgroundCurl download(FFolder.File("download"), FServer->DefaultPort,
                                 "/?request=grid&guid=" + grid.GUIDString() + "&format=" + std::to_string(format) +
                                     period,
                                 "--max-time 120");
        // Each pass serves what is queued for the main thread; the longest is the longest hold.
        // Its own processor time is what it spent working: on a loaded machine the wall time
        // adds the while it waited for a processor.
        double longest = 0, longestWork = 0;
        // This clock counts the processor time of the calling thread alone, so neither the
        // server's threads nor waiting adds to it. Seconds and nanoseconds are joined into one
        // number.
        const auto threadSeconds = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Does by hand what ServeUntil does, as each pass has to be measured separately and the
        // limit is longer.
        while (!download.Done() && std::chrono::steady_clock::now() < limit) {
            const auto begin = std::chrono::steady_clock::now();
            const double work = threadSeconds();
            TThread::CheckSynchronize(5);
            // The difference covers a single pass. The maximum is kept and not the sum, because
            // many short holds are acceptable and one long one is not.
            longestWork = std::max(longestWork, threadSeconds() - work);
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
        ASSERT_TRUE(download.Done());
        std::printf("longest hold of the main thread during the download: %.1f ms, %.1f ms of it working\n",
                    longest * 1000, longestWork * 1000);
        // The limit of 0.1 s applies to the working time; the wall time is just printed, since it
        // varies with the load of the machine.
        EXPECT_LT(longestWork, 0.1);
        const THttpAnswer answer = download.Answer();
        EXPECT_EQ(answer.Status, 200);
        if (format == 2) {
            EXPECT_EQ(answer.Body.substr(0, 5), "%PDF-");
            continue;
        }
        const TDateTime start = UnixMsToDateTime(t0);
        // start + 4 is 5 June, the end given in the request. This export runs on the test's thread
        // after the measuring is over, so its long hold does not count.
        const std::string expected = FServer->GridFile(grid, TWebServer::TGridFormat::gfCSV, nullptr, start, start + 4);
        ASSERT_EQ(grid.RowCount(), CRows);
        EXPECT_TRUE(answer.Body == expected) << answer.Body.size() << " " << expected.size();
    }
}

// Thirty PDFs asked at once: a few are built at a time, off the main thread, a few more wait,
// the rest are told at once to come back; meanwhile a page that needs the main thread is
// answered within a second every time.
TEST_F(WebDownloadsTest, AFloodOfPDFsLeavesOtherRequestsAnswered) {
    Seed(FDevice, FParameter, {});
    const int64_t t0 = LocalMs(2023, 6, 1, 0, 0, 0);
    // 7,200 rows a second apart fill exactly the two hours that the requests ask for, which makes
    // each document long enough for the builds to overlap.
    const std::string sql = Format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 7199) "
        "INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) SELECT %d + i * 1000, %d + i * 1000, 0, "
        "i * 0.25 FROM n;",
        FParameter->GetMeasureFieldName(), t0, t0);
    ASSERT_EQ(RunCommand("sqlite3 -cmd '.timeout 30000' '" + FDevice->DatabaseFile() + "' \"" + sql + "\" 2>&1"), "");
    auto& grid = View<TGridStatisticFrame>("Сетка", true);
    grid.Attach(FDevice);
    constexpr int CPDFs = 30;
    // Each request carries a different n at its end, so no two addresses are the same.
    std::vector<std::unique_ptr<TBackgroundCurl>> pdfs;
    for (int i = 0; i < CPDFs; ++i)
        pdfs.push_back(std::make_unique<TBackgroundCurl>(
            FFolder.File("pdf" + std::to_string(i)), FServer->DefaultPort,
            "/?request=grid&guid=" + grid.GUIDString() + "&format=2&start=2023-06-01T00:00&end=2023-06-01T02:00&n=" +
                std::to_string(i)));
    const auto flooding = [&] {
        return std::any_of(pdfs.begin(), pdfs.end(), [](const auto& pdf) { return !pdf->Done(); });
    };
    // The first flag tells the probing thread to stop and the second tells this thread that it
    // has. Two are needed because the last probe must still be served after the stop.
    std::atomic<bool> probing{true}, probed{false};
    std::vector<double> probes;
    std::thread probe([&] {
        // Makes at least five probes even when the flood is over early, which is the number
        // asserted below.
        for (int i = 0; probing || i < 5; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            // The measured time covers starting curl, waiting for the main thread and receiving
            // the page, so the limit of one second is for the whole of it.
            TBackgroundCurl page(FFolder.File("probe"), FServer->DefaultPort, "/");
            const THttpAnswer answer = page.Answer();
            probes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            EXPECT_EQ(answer.Status, 200);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        probed = true;
    });
    size_t mostRunning = 0;
    // The number of running builds is sampled between passes. A short peak may be missed, so the
    // value is a lower bound for what really ran together.
    ServeUntil([&] {
        mostRunning = std::max(mostRunning, FServer->PDFBuilds().Running());
        return !flooding();
    });
    // The probe may be in the middle of a request that needs this thread. Joining at once would
    // leave both waiting for each other until curl gave up, so the serving goes on until the probe
    // reports its end.
    probing = false;
    ServeUntil([&] { return probed.load(); });
    probe.join();

    // Each answer is either a document or a refusal. Nothing else is accepted: a time-out or an
    // empty answer fails the check for 503.
    int built = 0, refused = 0;
    for (auto& pdf : pdfs) {
        const THttpAnswer answer = pdf->Answer();
        if (answer.Status == 200) {
            ++built;
            EXPECT_EQ(answer.Body.substr(0, 5), "%PDF-");
        } else {
            ++refused;
            EXPECT_EQ(answer.Status, 503);
            // The header gives programs the same five seconds that the message gives to people.
            EXPECT_EQ(answer.Header("Retry-After"), "5");
            EXPECT_EQ(answer.Body, "Сейчас строится слишком много документов PDF. Повторите через 5 с.");
        }
    }
    EXPECT_EQ(built + refused, CPDFs);
    EXPECT_GE(built, 8);
    // At least one build was seen while this thread was between its passes, so the documents are
    // built elsewhere; the upper bound is the server's own setting.
    EXPECT_GE(mostRunning, 1u);
    EXPECT_LE(mostRunning, FServer->PDFBuilds().MaxRunning());
    ASSERT_GE(probes.size(), 5u);
    for (double seconds : probes) EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(FServer->PDFBuilds().Reserved(), 0u);
}

// Requests that wait for the main thread together, each then answered on its connection's thread.
class WebTripsTest : public WebDownloadsTest {
protected:
    // Gives path and query together, ready for Client and FetchTarget. Fetch adds \"/?\" itself,
    // so its callers cut these two characters off again.
    static std::string FrameTarget(const TAttachableFrame& frame) {
        const std::string guid = frame.GUIDString();
        return "/?request=frame&guid=%7B" + guid.substr(1, guid.size() - 2) + "%7D";
    }
    // The test's thread serves nothing meanwhile: the requests wait for it.
    void AwaitWaiting(size_t count) const {
        // Sleeps instead of serving, so the requests stay in the queue. When the time runs out it
        // returns silently, and a caller that depends on the number asserts it afterwards.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FServer->WaitingHandOffs() < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The name is the base of the client's answer files, so clients that are alive together need
    // different ones.
    std::unique_ptr<TBackgroundCurl> Client(const std::string& name, const std::string& target) {
        return std::make_unique<TBackgroundCurl>(FFolder.File(name), FServer->DefaultPort, target);
    }
};

// One trip of the main thread serves every request waiting then; those that ask for the same page
// share its copy, taken after the last of them came; one that goes away takes nothing from others.
TEST_F(WebTripsTest, RequestsWaitingTogetherShareOneTripAndACopyTakenAfterTheyCame) {
    // Counted by the hook that runs at the start of each trip. It is the measure of the test: nine
    // waiting requests must add one.
    std::atomic<int> trips{0};
    FServer->OnSynchronizeStart = [&](TWebServer*) { ++trips; };
    const std::string tree = FrameTarget(*FTree);
    // Six clients ask for the tree and two for the root page, so the one trip has to take two
    // different copies.
    constexpr int CClients = 8, CTreeClients = 6;
    std::vector<std::unique_ptr<TBackgroundCurl>> clients;
    for (int c = 0; c < CClients; ++c) clients.push_back(Client(Format("client%d", c), c < CTreeClients ? tree : "/"));
    // And one that goes away without reading its answer.
    const int gone = SendRequest(tree);
    // Closed later, once it is known to be waiting. Closing it earlier might let the server drop
    // the request before the trip.
    ASSERT_GE(gone, 0);
    AwaitWaiting(CClients + 1);
    ASSERT_EQ(FServer->WaitingHandOffs(), size_t(CClients + 1));
    ::close(gone);
    // The caption changes after the requests have come and before they are served. An answer with
    // the old caption would mean that a copy was taken too early.
    FTree->SetCaption("Цеха после");
    const std::string treePage = FServer->Pages().DevicesTreePage(*FTree, nullptr);
    // Both reference pages are built without a trip, by direct calls on this thread. The test
    // clock stands still, so they can equal the answers to the byte.
    const std::string indexPage = FServer->Pages().IndexPage(nullptr);
    ASSERT_NE(treePage.find("Цеха после"), std::string::npos);
    ServeUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->Done(); });
    });
    EXPECT_EQ(trips, 1);
    for (int c = 0; c < CClients; ++c) {
        const THttpAnswer answer = clients[size_t(c)]->Answer();
        EXPECT_EQ(answer.Status, 200) << c;
        EXPECT_EQ(answer.Header("Cache-Control"), "no-cache") << c;
        EXPECT_TRUE(answer.Body == (c < CTreeClients ? treePage : indexPage)) << c;
    }
    // The next request of the same page, nothing changed, is answered from the trip's copy; the
    // other page makes a trip of its own.
    EXPECT_TRUE(Fetch(tree.substr(2)).Body == treePage);
    EXPECT_EQ(trips, 1);
    EXPECT_TRUE(Fetch("").Body == indexPage);
    EXPECT_EQ(trips, 2);
    // The request whose client went away must have left the queue as well.
    EXPECT_EQ(FServer->WaitingHandOffs(), 0u);
}

// A device list page kept from a trip is made by the thread that read its request: it is answered
// while every handler thread waits for the main thread. Once the tree changes, the page waits for
// the main thread like any other, and both kinds come whole.
TEST_F(WebTripsTest, AKeptDeviceListPageIsAnsweredWhileEveryHandlerThreadWaits) {
    // With two handler threads, two waiting requests are enough to occupy them all. The restart
    // puts the new limit into effect.
    FServer->SetConnectionLimits(TWebLimits{.Workers = 2});
    FServer->Restart();
    const std::string tree = FrameTarget(*FTree);
    const std::string page = FServer->Pages().DevicesTreePage(*FTree, nullptr);
    // This first request makes the trip that leaves the page kept. The first two characters of the
    // target are cut off because Fetch puts them back.
    EXPECT_TRUE(Fetch(tree.substr(2)).Body == page);
    std::vector<std::unique_ptr<TBackgroundCurl>> waiting;
    for (int c = 0; c < 2; ++c) waiting.push_back(Client(Format("index%d", c), "/"));
    // From here both handler threads wait, as this thread serves nothing until ServeUntil below.
    AwaitWaiting(2);
    const auto kept = Client("kept", tree);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Sleeps and does not serve. If the page needed the main thread or a handler thread, it could
    // not be done within the five seconds.
    while (!kept->Done() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(kept->Done());
    EXPECT_EQ(kept->Answer().Status, 200);
    EXPECT_TRUE(kept->Answer().Body == page);
    // The two others are still waiting, so the page was not answered thanks to a trip that
    // happened in between.
    EXPECT_EQ(FServer->WaitingHandOffs(), 2u);

    FTree->SetCaption("Цеха после");
    // The new caption makes the kept page useless, so this request has to queue behind the two
    // that wait, and is answered once the serving begins.
    const auto changed = Client("changed", tree);
    ServeUntil([&] {
        return changed->Done() && std::all_of(waiting.begin(), waiting.end(), [](const auto& c) { return c->Done(); });
    });
    EXPECT_TRUE(changed->Answer().Body == FServer->Pages().DevicesTreePage(*FTree, nullptr));
    EXPECT_NE(changed->Answer().Body.find("Цеха после"), std::string::npos);
    for (const auto& client : waiting) EXPECT_EQ(client->Answer().Status, 200);
}

// A request that comes while a trip runs waits for the next one and its own copy.
TEST_F(WebTripsTest, ARequestThatComesDuringATripGetsACopyOfTheNext) {
    const std::string tree = FrameTarget(*FTree);
    const std::string before = FServer->Pages().DevicesTreePage(*FTree, nullptr);
    const auto first = Client("first", tree);
    // The first request must be in the queue before the serving starts, so that the first trip is
    // surely its own.
    AwaitWaiting(1);
    std::unique_ptr<TBackgroundCurl> second;
    int trips = 0;
    // Runs on this thread inside the trip. It sends the second request while the first is being
    // served and holds the trip until that request waits. The later trip returns at once, or it
    // would send a third.
    FServer->OnSynchronizeStart = [&](TWebServer*) {
        if (++trips > 1) return;
        second = Client("second", tree);
        AwaitWaiting(1);
    };
    // The caption changes at the end of the first trip, after the first request's copy was taken.
    // So the first answer must show the old page and the second the new one, which tells the two
    // copies apart.
    FServer->OnSynchronizeEnd = [&](TWebServer*) {
        if (trips == 1) FTree->SetCaption("Цеха после");
    };
    // The second client is created by the hook, so the pointer is null until the first trip has
    // begun.
    ServeUntil([&] { return first->Done() && second && second->Done(); });
    ASSERT_TRUE(second);
    EXPECT_EQ(trips, 2);
    EXPECT_TRUE(first->Answer().Body == before);
    const std::string after = FServer->Pages().DevicesTreePage(*FTree, nullptr);
    EXPECT_NE(after, before);
    EXPECT_TRUE(second->Answer().Body == after);
}

// The device list page that a trip copied serves the next requests of the same window and login
// without a trip, until the window, its nodes, the frames or the users change: then the very next
// request sees the change.
class WebKeptTreePageTest : public WebTripsTest {
protected:
    void SetUp() override {
        WebTripsTest::SetUp();
        // Counts the trips for the whole test. An unchanged number after a request shows that it
        // was answered from the kept copy.
        FServer->OnSynchronizeStart = [this](TWebServer*) { ++Trips; };
    }
    // The page without the time it was written at.
    static std::string Timeless(const std::string& page) {
        // Cuts from the paragraph with the time to the end of its line and leaves the line feed. A
        // kept page carries the time of its copy, so two pages are compared without it. A text
        // without this paragraph, such as an error message, is returned as it is.
        const size_t start = page.find("<p id=\"page-generation-time\">");
        if (start == std::string::npos) return page;
        return page.substr(0, start) + page.substr(page.find('\n', start));
    }
    // The reference page: a new TWebPages has nothing kept, so it writes the tree as it is now.
    std::string Plain(const TUser* user = nullptr) const { return Timeless(TWebPages().DevicesTreePage(*FTree, user)); }

    std::atomic<int> Trips{0};
};

TEST_F(WebKeptTreePageTest, TheNextRequestAfterAChangeSeesIt) {
    TMeasuredDoubleParameter* second = nullptr;
    TPlayedDevice* pump = AddDevice("Насос", "Q", 2, &second);
    FTree->Attach(pump);
    const std::string target = FrameTarget(*FTree);
    const auto node = [&](IGUIDAble* object) { return FTree->FindNode(object); };
    // The last two steps belong together: the window that is freed is the one made just before, as
    // it is the last in FViews. Both change the links in the page's header and not the tree
    // itself.
    const struct {
        const char* Change;
        std::function<void()> Make;
    } steps[] = {
        {"nothing", [] {}},
        {"a device's name", [&] {
             pump->Name = "Насос & <вентиль>";
             FTree->Update(pump);
         }},
        {"a parameter's status image", [&] {
             node(second)->StatusImages.push_back({"Flag", "ImageList", 22, "Есть \"активные\" пороги"});
             FTree->NodesChanged();
         }},
        {"a device taken out", [&] { FTree->Deattach(pump); }},
        {"the window's caption", [&] { FTree->SetCaption("Цеха и склады"); }},
        {"another window made", [&] { View<TDevicesTreeFrame>("Склад", true); }},
        {"that window freed", [&] { FViews.pop_back(); }},
    };
    // Leaves a kept copy behind, without which the step \"nothing\" could not pass with no trip.
    ASSERT_EQ(FetchTarget(target).Status, 200);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Change);
        step.Make();
        // Read after the change is made, so only the trips of the following request are counted.
        const int before = Trips;
        const THttpAnswer answer = FetchTarget(target);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
        EXPECT_TRUE(Timeless(answer.Body) == Plain());
        // A trip has to happen exactly when something changed. One too many shows that the copy is
        // thrown away without need, one too few that it is stale.
        EXPECT_EQ(Trips > before, std::string_view(step.Change) != "nothing");
        // Nothing changed since: the same page, with the time it was written at, and no trip.
        const int after = Trips;
        const THttpAnswer again = FetchTarget(target);
        EXPECT_TRUE(Timeless(again.Body) == Plain());
        EXPECT_NE(again.Body.find("<p id=\"page-generation-time\">"), std::string::npos);
        EXPECT_EQ(again.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(Trips, after);
    }
    // The window freed: the next request is told so.
    const std::string guid = FTree->GUIDString();
    // The GUID was saved first, since the window that could tell it is destroyed here. The request
    // must then fail, although a copy of the page had been kept a moment before.
    FTree.reset();
    const THttpAnswer gone = FetchTarget(target);
    EXPECT_EQ(gone.Body, "Объект с идентификатором " + guid + " не найден!");
    EXPECT_EQ(gone.Header("Content-Type"), "text/plain; charset=utf-8");
}

// Browsers fetch the page over and over while the window changes under them: a request sent after
// a change has been made never gets the page from before it.
TEST_F(WebKeptTreePageTest, BrowsersAtOnceSeeEachChangeAtTheirNextRequest) {
    constexpr int CClients = 6, CChanges = 8, CRequestsEach = 400;
    const auto rename = [&](int k) {
        // The number stands between two dashes, so it can be read back from the page: atoi stops
        // at the second dash, and \"Насос-3-\" gives 3.
        FDevice->Name = Format("Насос-%d-", k);
        FTree->Update(FDevice);
    };
    rename(0);
    const std::string target = FrameTarget(*FTree);
    // Shared by the browsers and this thread, hence atomic. The published number is the latest
    // change that is complete; the others count answers, stale pages, failures and browsers still
    // at work.
    std::atomic<int> published{0}, served{0}, stale{0}, failed{0}, running{CClients};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < CClients; ++c)
        clients.emplace_back([&] {
            bench::TWebBenchClient client(FServer->DefaultPort);
            std::string body;
            for (int i = 0; i < CRequestsEach && !stop; ++i) {
                // Read before the request is sent. The page may show a later change that was made
                // meanwhile, but an earlier one would be stale.
                const int made = published;
                if (client.Get(target, "", body).empty()) {
                    ++failed;
                    break;
                }
                const size_t at = body.find("Насос-");
                // A page without the name counts as -1, which is less than any published number
                // and so is taken for stale.
                const int shown = at == std::string::npos ? -1 : std::atoi(body.c_str() + at + std::strlen("Насос-"));
                if (shown < made) ++stale;
                ++served;
            }
            --running;
        });
    for (int k = 1; k <= CChanges; ++k) {
        rename(k);
        // Published after the rename is complete. In the other order a browser could expect a
        // change that no page can show yet.
        published = k;
        const int before = served;
        // Waits for 12 more answers, two for each browser on average, so that each change is
        // really looked at before the next. The second condition ends the wait when the browsers
        // have used up their requests or failed.
        ServeUntil([&] { return served >= before + 2 * CClients || running == 0; });
    }
    stop = true;
    // Requests already sent may still need this thread, so it goes on serving until the last
    // browser has finished; then the joins return at once.
    ServeUntil([&] { return running == 0; });
    for (auto& client : clients) client.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(stale, 0);
    // 8 changes with 12 answers each make 96, which shows that the loop did not end early.
    EXPECT_GE(served, CChanges * 2 * CClients);
    // Most of them needed no trip.
    EXPECT_LT(Trips, served);
}

// A copy serves only the login it was made for: user accounts made afterwards ask for a login,
// another user gets an answer of their own, and an ended session is asked again.
TEST_F(WebKeptTreePageTest, AKeptPageServesOnlyTheLoginItWasMadeFor) {
    // Takes the real accounts away for the length of the test and puts them back when the scope
    // ends, also after a failed ASSERT. UsersChanged follows each replacement, because the kept
    // pages have to learn of it.
    struct TUsersGuard {
        std::unique_ptr<TUsers> Saved = std::move(GUsers);
        ~TUsersGuard() {
            GUsers = std::move(Saved);
            UsersChanged();
        }
    } guard;
    GUsers = std::make_unique<TUsers>();
    UsersChanged();
    const std::string target = FrameTarget(*FTree);
    // The same file is read and written, so a session cookie received by one call is sent by the
    // next. Calls without it are browsers that have not logged in.
    const std::string jar = "-b '" + FFolder.File("jar") + "' -c '" + FFolder.File("jar") + "'";
    // The name must be followed by the bracket of the log-out link, so a longer name that begins
    // in the same way does not match.
    const auto shows = [](const THttpAnswer& answer, const std::string& user) {
        return answer.Status == 200 && answer.Body.find("<p id=\"user\">" + user + " (") != std::string::npos;
    };

    // No accounts: the copy serves every browser.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Timeless(FetchTarget(target).Body) == Plain()) << i;
    const int noAccountsTrips = Trips;
    EXPECT_TRUE(Timeless(FetchTarget(target).Body) == Plain());
    EXPECT_EQ(Trips, noAccountsTrips);

    // Both have all permissions, but only admin has access to all objects. The viewer can
    // therefore log in and is still refused this window, which tells the two answers apart.
    for (const char* name : {"admin", "viewer"}) {
        auto user = std::make_unique<TUser>();
        user->Name = name;
        user->PasswordHash = TUser::HashPassword("pw");
        user->AllPermissions = true;
        user->AllObjects = std::string_view(name) == "admin";
        GUsers->push_back(std::move(user));
    }
    // From this call on the page kept for browsers without a login must no longer be given out,
    // and the request below is refused with 401.
    UsersChanged();
    THttpAnswer answer = FetchTarget(target);
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Body, "Вход не выполнен");

    // Logs in with name and password and stores the session's cookie. The page made here is the
    // one the next request can share.
    EXPECT_TRUE(shows(FetchTarget(target, "-u admin:pw " + jar), "admin"));
    int before = Trips;
    // Sends the cookie and no password. The session is enough, and the kept copy answers without a
    // trip.
    answer = FetchTarget(target, jar);
    EXPECT_TRUE(shows(answer, "admin"));
    EXPECT_EQ(Trips, before);
    // Another user, even with the admin's session cookie left behind, gets an answer of their own.
    answer = FetchTarget(target, "-u viewer:pw");
    EXPECT_EQ(answer.Body, "Текущий пользователь не имеет доступа к объекту \"Цеха\"!");
    // A wrong password is refused even while the admin's copy of the same page is kept.
    EXPECT_EQ(FetchTarget(target, "-u viewer:wrong").Status, 401);

    // An ended session, by time or by logging out, is asked for the login again.
    FServerClockShift += TWebServer::CSessionTimeoutMs + 1;
    // The shift has moved the server's clock one millisecond past the session's limit. The cookie
    // is still sent, but it must no longer open the kept page.
    EXPECT_EQ(FetchTarget(target, jar).Status, 401);
    EXPECT_TRUE(shows(FetchTarget(target, "-u admin:pw " + jar), "admin"));
    EXPECT_TRUE(shows(FetchTarget(target, jar), "admin"));
    // The header marks the request as coming from the site's own page. The answer redirects, and
    // the session has ended on the server, so the old cookie is refused by the next request.
    EXPECT_EQ(FetchTarget("/logout", "-H 'Sec-Fetch-Site: same-origin' " + jar).Status, 302);
    EXPECT_EQ(FetchTarget(target, jar).Status, 401);

    // The accounts gone again: no login asked, the page without a user.
    GUsers->clear();
    // An empty list of accounts counts as none: the page is open again and must be the one without
    // a user line, not the copy made for admin.
    UsersChanged();
    answer = FetchTarget(target);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(Timeless(answer.Body) == Plain());
}

}  // namespace
}  // namespace varno::test

