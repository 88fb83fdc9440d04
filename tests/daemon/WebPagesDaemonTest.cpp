// The service's web pages and downloads as a browser gets them: KivDaemon in portable mode with
// the demo device (polled every second into its database), its list window and chart and grid
// view files; curl with cookie jars, headless Chromium for the DOM and screenshots, pdftotext and
// identify for the files.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/daemon/DaemonProcess.h"
#include "tests/daemon/HttpClient.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real service in a temporary folder and checks its web pages and downloads from outside,
// over HTTP on loopback. The fixture first writes a complete portable configuration. A test may
// then change the chart, the device name or the users, and only after that calls StartDaemon,
// which returns once the web port answers. Requests go through curl, or through headless Chromium
// where the parsed page or its drawing matters, and the answers are compared with exact headers,
// bodies and file signatures. TearDown stops the service with SIGTERM and expects a clean exit
// code.
const std::string CDeviceGUID = "{59D5343E-F78C-11F1-B7A4-02FC00000001}";
const std::string CParameterGUID = "{59D5348E-F78C-11F1-B7A4-02FC00000001}";
const std::string CChartGUID = "{6A000000-0000-4000-8000-000000000001}";
const std::string CGridGUID = "{6A000000-0000-4000-8000-000000000002}";

// Percent-encodes just the braces, since the hex digits and dashes of a GUID can stand in a query
// as they are: "{6A…01}" becomes "%7B6A…01%7D". Other reserved characters pass through unchanged,
// so it is no general URL encoder.
std::string Q(const std::string& guid) {
    std::string out;
    for (char c : guid) out += c == '{' ? "%7B" : c == '}' ? "%7D" : std::string(1, c);
    return out;
}

// SetUp prepares files but does not start the service, which leaves each test room to rewrite
// them. WriteChart, RenameDevice and WriteUsers therefore belong before StartDaemon in a test.
class WebPagesDaemon : public testing::Test {
protected:
    void SetUp() override {
        // The port is chosen before the service exists because it has to be written into
        // webserver.ini, and Address builds the URLs from the same value.
        Port = FreePort();
        // The demo configuration is copied rather than used in place, so RenameDevice and the
        // service itself work on files private to this test.
        for (const char* sub : {"devices", "devicestrees"}) {
            fs::create_directories(Folder.File(std::string("varnoscopia/") + sub));
            for (const auto& e : fs::directory_iterator(std::string(DEMO_CONFIG_PATH) + "/" + sub))
                fs::copy_file(e.path(), Folder.File(std::string("varnoscopia/") + sub + "/" + e.path().filename().string()));
        }
        Folder.WriteFile("varnoscopia/webserver.ini", "[WebServer]\nActive=1\nPort=" + std::to_string(Port) + "\n");
        fs::copy_file(fs::path(KIVDAEMON_PATH).parent_path() / "style.css", Folder.File("style.css"));
        // The PDF exports look for their faces beside the executable in portable mode.
        for (const auto& [link, face] : {std::pair{"dejavusans.ttf", "DejaVuSans.ttf"},
                                         {"dejavusansbd.ttf", "DejaVuSans-Bold.ttf"},
                                         {"dejavusansmono.ttf", "DejaVuSansMono.ttf"},
                                         {"dejavusansmonobd.ttf", "DejaVuSansMono-Bold.ttf"}})
            fs::create_symlink(std::string("/usr/share/fonts/truetype/dejavu/") + face, Folder.File(link));
        // The default is a chart with automatic update off; a test that needs the other mode calls
        // WriteChart again and replaces the file.
        WriteChart(false);
        // The quotes in the caption are deliberate test data: they must appear as &quot; in the
        // root page's link and as underscores in the name of the CSV download.
        Folder.WriteFile("varnoscopia/gridstatistics/" + CGridGUID + ".ini",
                         "[AttachableFrame]\nGUID=" + CGridGUID + "\nCaption=Сетка \"цеха\"\n[Column0]\nGUID=" +
                             CParameterGUID + "\nVisible=1\n");
    }
    void WriteChart(bool autoUpdate) {
        Folder.WriteFile("varnoscopia/chartstatistics/" + CChartGUID + ".ini",
                         "[AttachableFrame]\nGUID=" + CChartGUID + "\nCaption=Тренд\n[ChartStatisticFrame]\nAutoUpdateMode=" +
                             (autoUpdate ? "1" : "0") + "\n[Series0]\nGUID=" + CParameterGUID + "\n");
    }
    // Replaces everything from the first "Name=" up to the end of that line and leaves the rest of
    // the file alone. The text must contain "Name=", because std::string::replace throws when
    // given npos as its position.
    void RenameDevice(const std::string& name) {
        const std::string file = "varnoscopia/devices/" + CDeviceGUID + ".ini";
        std::string text = Folder.ReadFile(file);
        const size_t at = text.find("Name=");
        text.replace(at, text.find('\n', at) - at, "Name=" + name);
        Folder.WriteFile(file, text);
    }
    // Two accounts share the password "pw". The admin has every permission; looker may use the web
    // server and reach all objects but has no right to view charts, grids, summaries or journals.
    // Tests that skip this method run without accounts and send no credentials.
    void WriteUsers() {
        const std::string digest = Sha1("pw");
        Folder.WriteFile("varnoscopia/users.ini",
                         "[User0]\nGUID={11111111-1111-1111-1111-111111111111}\nName=admin\nPasswordHash=" + digest +
                             "\nAllPermissions=1\nAllObjects=1\n"
                             "[User1]\nGUID={44444444-4444-4444-4444-444444444444}\nName=looker\nPasswordHash=" +
                             digest + "\nAllObjects=1\nupWebServerAccess=1\n");
    }
    void StartDaemon() {
        Daemon = std::make_unique<TDaemonProcess>(Folder);
        Daemon->Start();
        ASSERT_TRUE(Daemon->WaitStarted()) << Daemon->Output();
        // Being started does not yet mean that the web port answers, so this polls until some HTTP
        // status arrives. Any status will do: with users written the reply to this request without
        // credentials is a 401, which proves just as well that the server is up.
        ASSERT_TRUE(WaitUntil([&] { return Get("/favicon.ico").Status != 0; }, 10s));
    }
    void TearDown() override {
        // Daemon is null when a test ends before StartDaemon, and a process that has already gone
        // is not signalled, so the exit code is checked only for a service that was still alive.
        if (Daemon && Daemon->Running()) {
            Daemon->Signal(SIGTERM);
            EXPECT_EQ(Daemon->WaitExit(), 0) << Daemon->Output();
        }
    }
    std::string Address(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(Port) + target;
    }
    // The URL is wrapped in single quotes so that the shell leaves the & between parameters alone;
    // a target must therefore contain no single quote itself. The options are passed unquoted and
    // may hold several curl arguments.
    THttpAnswer Get(const std::string& target, const std::string& options = {}) {
        return Curl(Folder.Path(), options + " '" + Address(target) + "'");
    }
    // Chromium on the page: its DOM after loading, or a screenshot into Png.
    std::string Chromium(const std::string& target, const std::string& action) {
        // Each run gets a profile directory of its own, numbered by the counter, so no cache,
        // cookies or profile lock carry over from an earlier run in the same test.
        const std::string profile = Folder.File("chromium-profile-" + std::to_string(++FChromiumRuns));
        fs::create_directories(profile);
        // The timeout ends a browser that hangs, and stderr is dropped so that with --dump-dom the
        // returned text is the page and not Chromium's log. The action is inserted as it is, so
        // callers quote any path in it.
        return RunCommand("timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync --user-data-dir='" +
                          profile + "' --window-size=1280,1024 " + action + " '" + Address(target) + "' 2>/dev/null");
    }
    // Distinct colours of a PNG file, as ImageMagick counts them.
    static int Colours(const std::string& png) {
        // When identify fails its output is empty and atoi gives 0, which falls below the
        // threshold the caller sets, so an unreadable picture fails the test.
        return std::atoi(RunCommand("identify -format '%k' '" + png + "' 2>/dev/null").c_str());
    }

    // Declared before Daemon, and members are destroyed in reverse order, so the process object
    // goes first while its folder object still exists.
    TTempFolder Folder;
    uint16_t Port = 0;
    std::unique_ptr<TDaemonProcess> Daemon;
    int FChromiumRuns = 0;
};

TEST_F(WebPagesDaemon, TheRootPageLinksTheRestoredWindows) {
    StartDaemon();
    const auto answer = Get("/");
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
    // Three bytes of UTF-8 byte order mark and the 15 characters of the doctype. Lines are taken
    // from offset 3 afterwards, or the first one would carry the mark and match nothing.
    ASSERT_EQ(answer.Body.substr(0, 3 + 15), "\xEF\xBB\xBF<!DOCTYPE html>");
    const auto lines = Lines(answer.Body.substr(3));
    // Gives the index of the first line equal to the whole text, or lines.size() when there is
    // none. That is why a result below the size means the line is present.
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("Varno Scopia 6.4.1"), long(lines.size()));
    EXPECT_LT(at("<p id=\"kiv-info\">Varno Scopia 6.4.1</p>"), long(lines.size()));
    // Each group must start on a later line than the one before, so the loop checks the order of
    // the groups as well as their presence.
    long previous = 0;
    for (const char* group : {"devicestree", "chartstatistic", "gridstatistic", "summarystatistic", "monitoring", "journal"}) {
        const long line = at(std::string("<div class=\"") + group + "-links\">");
        ASSERT_LT(line, long(lines.size())) << group;
        EXPECT_GT(line, previous) << group;
        previous = line;
    }
    EXPECT_LT(at("<p class=\"chartstatistic-link\"><a href=?request=frame&guid=" + CChartGUID + ">График \"Тренд\"</a></p>"),
              long(lines.size()));
    EXPECT_LT(at("<p class=\"gridstatistic-link\"><a href=\"?request=frame&guid=" + CGridGUID +
                 "\">Таблица \"Сетка &quot;цеха&quot;\"</a></p>"),
              long(lines.size()));
    // The service restores no summary views: an empty group.
    EXPECT_EQ(lines[size_t(at("<div class=\"summarystatistic-links\">")) + 1], "</div>");
    // The style sheet and the pictures the page refers to.
    EXPECT_EQ(Get("/style.css").Header("Content-Type"), "text/css; charset=utf-8");
    const auto logo = Get("/?request=image&guid=%7B00000000-0000-0000-0000-000000000000%7D&list=CommonImageList&index=1");
    EXPECT_EQ(logo.Header("Content-Type"), "image/png");
}

TEST_F(WebPagesDaemon, AUserWithoutViewRightsGetsOnlyTreesAndPanels) {
    WriteUsers();
    StartDaemon();
    // curl reads cookies from this file and writes them back to it, so the session opened by the
    // login below serves later requests that pass the jar without -u.
    const std::string jar = "-b '" + Folder.File("jar") + "' -c '" + Folder.File("jar") + "'";
    const auto answer = Get("/", "-u looker:pw " + jar);
    ASSERT_EQ(answer.Status, 200);
    const auto lines = Lines(answer.Body.substr(3));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<p id=\"user\">looker (<a href=\"/logout\">Выйти</a>)</p>"), lines.end());
    // Counts the lines between the group's opening div and the next "</div>", which equals the
    // number of links as long as the page puts each link on its own line. The opening line has to
    // be in the page.
    const auto linksIn = [&](const std::string& group) {
        auto it = std::find(lines.begin(), lines.end(), "<div class=\"" + group + "-links\">");
        int n = 0;
        for (++it; it != lines.end() && *it != "</div>"; ++it) ++n;
        return n;
    };
    EXPECT_EQ(linksIn("devicestree"), 1);
    for (const char* group : {"chartstatistic", "gridstatistic", "summarystatistic", "journal"}) EXPECT_EQ(linksIn(group), 0) << group;
    EXPECT_EQ(answer.Body.find("common-journal"), std::string::npos);
    // The chart page itself is refused.
    EXPECT_EQ(Get("/?request=frame&guid=" + Q(CChartGUID), jar).Body,
              "\"Просмотр и экспорт графической статистики\" отсутствует в списке прав текущего пользователя!");
    // The counterpart to the check above: the same page does hold the journal link for a user with
    // all permissions. The jar is left out so that looker's session plays no part.
    const auto admin = Get("/", "-u admin:pw");
    EXPECT_NE(admin.Body.find("<a href=\"?request=common-journal\">"), std::string::npos);
}

TEST_F(WebPagesDaemon, TheDevicePageRemembersTheLastDownloadsPeriod) {
    StartDaemon();
    const std::string page = "/?request=device&guid=" + Q(CDeviceGUID);
    auto answer = Get(page);
    ASSERT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8") << answer.Body;
    for (const char* kind : {"chart", "grid", "summary"}) {
        EXPECT_NE(answer.Body.find(std::string("name=\"") + kind + "-control\">"), std::string::npos) << kind;
        EXPECT_NE(answer.Body.find(std::string("<input type=\"hidden\" name=\"request\" value=\"device-") + kind + "\">"),
                  std::string::npos);
    }
    for (const char* radio : {"value=\"1\" checked=true>PNG", "value=\"1\" checked=true>CSV", "value=\"0\" checked=true>TXT"})
        EXPECT_NE(answer.Body.find(radio), std::string::npos) << radio;

    const auto chart =
        Get("/?request=device-chart&guid=" + Q(CDeviceGUID) + "&object=" + Q(CParameterGUID) +
            "&start=2024-03-01T08:00&end=2024-03-01T20:00");
    EXPECT_EQ(chart.Header("Content-Type"), "image/png");
    // No Content-Disposition means the browser shows the picture in place instead of saving it.
    EXPECT_EQ(chart.Header("Content-Disposition"), "");
    // The first byte of a PNG signature is 0x89, so the readable letters are compared from offset
    // 1.
    EXPECT_EQ(chart.Body.substr(1, 3), "PNG");
    answer = Get(page);
    // The page has three forms, for chart, grid and summary, and each repeats the period, so both
    // the start and the end must occur three times. A count of 1 would mean that only the form
    // that was used remembered it.
    for (const char* value : {"value=\"2024-03-01T08:00\"", "value=\"2024-03-01T20:00\""}) {
        size_t count = 0;
        for (size_t at = answer.Body.find(value); at != std::string::npos; at = answer.Body.find(value, at + 1)) ++count;
        EXPECT_EQ(count, 3u) << value;
    }
    // A device-summary download remembers its chunk even when it then fails.
    answer = Get("/?request=device-summary&guid=" + Q("{00000000-0000-0000-0000-0000000000AA}") +
                 "&chunk-type=1&chunk-value=90");
    EXPECT_EQ(answer.Body, "Объект с идентификатором {00000000-0000-0000-0000-0000000000AA} не найден!");
    answer = Get(page);
    EXPECT_NE(answer.Body.find("name=\"chunk-value\" min=\"0\" value=\"90\">"), std::string::npos);
    EXPECT_NE(answer.Body.find("<option value=\"1\" selected>Минуты</option>"), std::string::npos);
}

TEST_F(WebPagesDaemon, DownloadsOfViewsAndTemporaryViews) {
    StartDaemon();
    // A second of polling so that the database holds rows.
    ASSERT_TRUE(WaitUntil([&] { return Get("/?request=grid&guid=" + Q(CGridGUID) + "&format=0").Body.find("Td") != std::string::npos; }, 10s));
    auto answer = Get("/?request=grid&guid=" + Q(CGridGUID) + "&format=1");
    EXPECT_EQ(answer.Header("Content-Type"), "text/csv");
    // rfind with position 0 tests for a prefix, so the header may go on after the file name.
    EXPECT_EQ(answer.Header("Content-Disposition").rfind("attachment; filename=\"Сетка _цеха_.csv\"", 0), 0u)
        << answer.Header("Content-Disposition");
    // FF FE is the byte order mark of UTF-16 little-endian, the encoding of the CSV.
    EXPECT_EQ(answer.Body.substr(0, 2), "\xFF\xFE");

    // The request names a device and a parameter instead of a saved view, so the summary is built
    // just for this download. Format 1 gives a PDF here, whereas for the grid above it gave CSV.
    answer = Get("/?request=device-summary&guid=" + Q(CDeviceGUID) + "&object=" + Q(CParameterGUID) + "&format=1");
    EXPECT_EQ(answer.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(answer.Header("Content-Disposition"), "");
    Folder.WriteFile("summary.pdf", answer.Body);
    // stderr is merged into the text so that a complaint from pdftotext appears in the failure
    // message.
    const std::string text = RunCommand("pdftotext -layout '" + Folder.File("summary.pdf") + "' - 2>&1");
    EXPECT_NE(text.find("Сводка: Демонстрационный вычислитель"), std::string::npos) << text;
    EXPECT_NE(text.find("Td"), std::string::npos) << text;

    // The chart without a format is a PNG of the export size.
    answer = Get("/?request=chart&guid=" + Q(CChartGUID));
    EXPECT_EQ(answer.Header("Content-Type"), "image/png");
    Folder.WriteFile("chart.png", answer.Body);
    EXPECT_EQ(RunCommand("identify -format '%m %wx%h' '" + Folder.File("chart.png") + "'"), "PNG 1280x1024");
}

TEST_F(WebPagesDaemon, MimicPanelsAndTheViewsImageListsAreServed) {
    const std::string panel = "{6A000000-0000-4000-8000-000000000003}";
    // Saved by a window of 320 x 240, with a bar placed beyond it.
    Folder.WriteFile("varnoscopia/monitorings/" + panel + ".ini",
                     "[AttachableFrame]\nGUID=" + panel + "\nCaption=Щит\nWidth=320\nHeight=240\n"
                     "[MonitoringElement0]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nLeft=600\nTop=300\n");
    StartDaemon();
    const auto picture = Get("/?request=monitoring&guid=" + Q(panel));
    EXPECT_EQ(picture.Header("Content-Type"), "image/png");
    ASSERT_GE(picture.Body.size(), 24u);
    EXPECT_EQ(picture.Body.substr(1, 3), "PNG");
    // The header's width and height (big-endian): the bar's far corner is in the picture.
    const auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(picture.Body[at + i]);
        return v;
    };
    // The saved window was only 320 x 240, so the picture has grown to hold the bar: 780 is Left
    // 600 plus 180, and 440 is Top 300 plus 140.
    EXPECT_EQ(be32(16), 780u);
    EXPECT_EQ(be32(20), 440u);
    struct TCase {
        std::string GUID;
        int Index;
    };
    for (const TCase& c : {TCase{CChartGUID, 5}, TCase{CChartGUID, 15}, TCase{CChartGUID, 38}, TCase{panel, 0},
                           TCase{panel, 5}}) {
        const auto image = Get("/?request=image&guid=" + Q(c.GUID) + "&list=ImageList&index=" + std::to_string(c.Index));
        EXPECT_EQ(image.Header("Content-Type"), "image/png") << c.GUID << " " << c.Index << " " << image.Body;
        EXPECT_EQ(image.Body.substr(1, 3), "PNG") << c.GUID << " " << c.Index;
    }
    EXPECT_EQ(Get("/?request=image&guid=" + Q(panel) + "&list=Other&index=0").Body, "Не найден список изображений!");
    // Index 5 of the same list was served above while 6 is not found, so the indexes that can be
    // fetched are not one continuous run.
    EXPECT_EQ(Get("/?request=image&guid=" + Q(CChartGUID) + "&list=ImageList&index=6").Body, "Изображение не найдено!");
}

TEST_F(WebPagesDaemon, AChartInAutomaticUpdateModeKeepsItsSlidingPeriod) {
    WriteChart(true);
    StartDaemon();
    // The period asked for lies far in the past on purpose: in this mode the page must show its
    // hint and disable stepping back instead of moving to 2001.
    const auto page = Get("/?request=frame&guid=" + Q(CChartGUID) + "&start=2001-01-01T00:00&end=2001-01-02T00:00");
    EXPECT_NE(page.Body.find("<p class=\"hint\">График находится в режиме автоматического обновления</p>"), std::string::npos);
    EXPECT_NE(page.Body.find("name=\"backward\" value=\"<<<\" disabled>"), std::string::npos);
    // The download for a long-gone period is still the current picture.
    const auto image = Get("/?request=chart&guid=" + Q(CChartGUID) + "&start=2001-01-01&end=2001-01-02");
    EXPECT_EQ(image.Header("Content-Type"), "image/png");
    EXPECT_EQ(image.Body.substr(1, 3), "PNG");
}

TEST_F(WebPagesDaemon, ABrowserShowsNamesAsTextAndDrawsThePages) {
    // The name is markup, so if any page wrote it unescaped the browser would build a script
    // element from it.
    RenameDevice("<script>x</script>");
    StartDaemon();
    const std::string tree = "/?request=frame&guid=" + Q("{59D53CA4-F78C-11F1-B7A4-02FC00000001}");
    const std::string dom = Chromium(tree, "--dump-dom");
    // This has to stop the test when the page did not load, because the check below that no
    // "<script" occurs would also pass on an empty DOM.
    ASSERT_NE(dom.find("devicestree"), std::string::npos) << dom;
    EXPECT_NE(dom.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos);

    const std::string shots = std::string(SCREENSHOT_DIR);
    fs::create_directories(shots);
    for (const auto& [name, target] : {std::pair<std::string, std::string>{"web-device-page", "/?request=device&guid=" + Q(CDeviceGUID)},
                                       {"web-grid-page", "/?request=frame&guid=" + Q(CGridGUID)},
                                       {"web-chart-page", "/?request=frame&guid=" + Q(CChartGUID)}}) {
        const std::string png = shots + "/" + name + ".png";
        // The screenshot directory lies outside the temporary folder, so a picture from an earlier
        // run may still be there; without the removal the loop would take it for a new one and
        // never start the browser.
        fs::remove(png);
        // A starved headless browser now and then ends without writing its picture: one more try.
        for (int attempt = 0; attempt < 2 && !fs::exists(png); ++attempt) Chromium(target, "--screenshot='" + png + "'");
        ASSERT_TRUE(fs::exists(png)) << name;
        // Header band, tree, table and forms: far more than a blank page's one or two colours.
        EXPECT_GT(Colours(png), 50) << name;
    }
}

TEST_F(WebPagesDaemon, BadPeriodsGiveAWellFormedPageOrTheMessage) {
    StartDaemon();
    // Three queries have the end before the start, on a grid, on a chart that also steps forward,
    // and on the journal; the last names 30 February. The std::string around the journal literal
    // is needed because all elements of a braced list in a range-for must have one type.
    for (const std::string query : {"request=frame&guid=" + Q(CGridGUID) + "&start=2024-03-02T00:00&end=2024-03-01T00:00",
                                    "request=frame&guid=" + Q(CChartGUID) + "&start=2024-03-02&end=2024-03-01&forward=1",
                                    std::string("request=common-journal&start=2024-03-02T00:00&end=2024-03-01T00:00"),
                                    "request=frame&guid=" + Q(CGridGUID) + "&start=2024-02-30T00:00"}) {
        const auto answer = Get("/?" + query);
        EXPECT_EQ(answer.Status, 200) << query;
        const bool page = answer.Body.rfind("\xEF\xBB\xBF<!DOCTYPE html>", 0) == 0;
        // Either outcome is accepted, but not a mixture: a page must run to its closing tag, the
        // last 8 bytes being "</html>" and a newline, so an error halfway through would show up as
        // a truncated page. Anything else must be a plain text message.
        if (page)
            EXPECT_EQ(answer.Body.substr(answer.Body.size() - 8), "</html>\n") << query;
        else
            EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8") << query << answer.Body;
    }
    // The loop would accept a page for the impossible date as well, so its exact message is pinned
    // here.
    EXPECT_EQ(Get("/?request=frame&guid=" + Q(CGridGUID) + "&start=2024-02-30T00:00").Body,
              "'2024-02-30T00:00' is not a valid date and time");
}

}  // namespace
}  // namespace varno::test
