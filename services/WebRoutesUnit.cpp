/*
 * Maps each web request to an entry of one static route table and holds the handlers and steps
 * those entries point to. A handler runs on the connection's thread. When it needs windows or
 * devices, it waits for a step on the main thread, which checks rights and leaves a finished body,
 * a builder or a stream in the request's state. Builders and streams run after the trip, back on
 * the connection's thread, so slow exports do not hold up the main thread. Device tree pages are
 * also kept with version numbers, so that a repeat request needs no trip.
 */
#include "services/WebRoutesUnit.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebRightsUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

using namespace WebRequestParsing;
using enum TUserPermission;

namespace {

// The "format" parameter indexes these tables and is then cast straight to the export enums, so
// their order must stay that of the enums. DeviceDownloadStep also tells the kinds of download
// apart by the address of the table.
constexpr TWebFormat CChartFormats[] = {{".jpg", "image/jpeg"}, {".png", "image/png"}, {".pdf", "application/pdf"}};
constexpr TWebFormat CGridFormats[] = {{".txt", "text/plain"}, {".csv", "text/csv"}, {".pdf", "application/pdf"}};
constexpr TWebFormat CSummaryFormats[] = {{".txt", "text/plain"}, {".pdf", "application/pdf"}};

// Gives each view class a plain function pointer that a route can hold. A derived class matches
// too, and a null frame matches nothing.
template <typename T>
bool IsView(const TAttachableFrame* frame) {
    return dynamic_cast<const T*>(frame) != nullptr;
}

}  // namespace

// The table is built on the first call and lives as long as the program, so requests may keep
// pointers to its entries. FindRoute and ViewRoute both take the first entry that fits, so order
// matters if two entries could match.
std::span<const TWebRoute> TWebServer::Routes() {
    using enum TWebRouteMatch;
    using S = TWebServer;
    // A stream is read by one answer: the grid, journal and summary downloads, which may get
    // one, share nothing. The views' routes also give the rights of their windows' pages, first match first.
    const auto view = &S::ViewDownloadStep;
    const auto device = &S::DeviceDownloadStep;
    // A download of a view's window, or without a view class of a device's object.
    const auto download = [](std::string_view name, TRouteStep step, bool share, std::optional<TUserPermission> right,
                             std::span<const TWebFormat> formats, int defaultFormat, bool hasPeriod, bool hasChunk,
                             bool (*isView)(const TAttachableFrame*)) -> TWebRoute {
        // Match and MakesSession keep their defaults: a download is asked for by query, and its
        // login by password opens a session.
        return {.Name = name,
                .Handler = &S::AnswerByTrip,
                .Step = step,
                .Share = share,
                .ReadsGUID = true,
                .Heavy = true,
                .Right = right,
                .Formats = formats,
                .DefaultFormat = defaultFormat,
                .HasPeriod = hasPeriod,
                .HasChunk = hasChunk,
                .IsView = isView};
    };
    static const TWebRoute CRoutes[] = {
        {.Match = Posted, .Handler = &S::AnswerPosted, .MakesSession = false},
        {.Name = "/", .Match = Path, .Handler = &S::AnswerByTrip, .Step = &S::IndexStep, .Share = true},
        {.Name = "/logout", .Match = Path, .Handler = &S::Logout},
        {.Name = "/favicon.ico", .Match = Path, .Handler = &S::AnswerFavicon, .AtOnce = true},
        {.Name = "/style.css", .Match = Path, .Handler = &S::AnswerStyle},
        {.Name = "image", .Handler = &S::AnswerImage, .ReadsGUID = true},
        // A device list page kept from before is made at once.
        {.Name = "frame",
         .Handler = &S::AnswerFrame,
         .Step = &S::FrameStep,
         .Share = true,
         .ReadsGUID = true,
         .AtOnce = true},
        {.Name = "device", .Handler = &S::AnswerByTrip, .Step = &S::DeviceStep, .Share = true},
        {.Name = "common-journal",
         .Handler = &S::AnswerByTrip,
         .Step = &S::CommonJournalStep,
         .Share = true,
         .Right = upViewJournal},
        // Name, step, shared, right, formats, default format, period, chunk, view class.
        download("chart", view, true, upViewChartStatistic, CChartFormats, 1, true, false, IsView<TChartStatisticFrame>),
        download("grid", view, false, upViewGridStatistic, CGridFormats, -1, true, false, IsView<TGridStatisticFrame>),
        download("summary", view, false, upViewSummaryStatistic, CSummaryFormats, 0, true, true,
                 IsView<TSummaryStatisticFrame>),
        download("monitoring", view, true, std::nullopt, CChartFormats, 1, false, false, IsView<TMonitoringFrame>),
        download("journal", view, false, upViewJournal, CGridFormats, -1, true, false, IsView<TJournalFrame>),
        download("device-chart", device, true, upViewChartStatistic, CChartFormats, 1, true, false, nullptr),
        download("device-grid", device, false, CDeviceRowsRight, CGridFormats, -1, true, false, nullptr),
        download("device-summary", device, false, upViewSummaryStatistic, CSummaryFormats, 0, true, true, nullptr),
    };
    return CRoutes;
}

// The query wins over the path: "/logout?request=grid" finds the grid download, and "/logout"
// alone finds the logout. Null means no route; Dispatch then still checks the login but runs no
// handler.
const TWebRoute* TWebServer::FindRoute(const TWebRequest& request) {
    TWebRouteMatch match = TWebRouteMatch::Posted;
    std::string name;
    // A POST with an empty body fails this test and is turned away by the next one, which lets
    // only GET and HEAD through.
    if (request.Method == "POST" && !request.Body.empty()) {
        match = TWebRouteMatch::Posted;
    } else if (request.Method != "GET" && request.Method != "HEAD") {
        return nullptr;
    } else if (!request.Params.empty()) {
        match = TWebRouteMatch::Query;
        name = request.Param("request");
    } else {
        match = TWebRouteMatch::Path;
        name = request.Path;
    }
    // The posted entry has no name, so it is matched by its kind alone.
    for (const TWebRoute& route : Routes())
        if (route.Match == match && (match == TWebRouteMatch::Posted || route.Name == name)) return &route;
    return nullptr;
}

// Judges a request before it is dispatched. A POST is judged by its JSON body, anything else by
// its route's AtOnce flag; an unknown route is not answered at once.
bool TWebServer::AnswersAtOnce(TWebRequest& request, std::string_view body) {
    if (request.Method == "POST") return !body.empty() && TTCPServer::AnswersAtOnce(body);
    const TWebRoute* route = FindRoute(request);
    // Kept even when null, so that Dispatch does not look again. Dispatch reads it back as a const
    // TWebRoute*, so exactly that pointer type must be stored.
    request.Route = route;
    return route && route->AtOnce;
}

// Lets a window's page use the right of its download, so the two cannot drift apart. Null for a
// frame of none of the view classes in the table.
const TWebRoute* TWebServer::ViewRoute(const TAttachableFrame* frame) {
    for (const TWebRoute& route : Routes())
        if (route.IsView && route.IsView(frame)) return &route;
    return nullptr;
}

namespace {

constexpr const char* CTextHtml = "text/html; charset=utf-8";

// The last persistent window with the GUID that Matches accepts (main thread).
TAttachableFrame* FindView(const TGUID& guid, bool (*matches)(const TAttachableFrame*)) {
    // The loop does not stop at a match, so of several windows with one GUID the last in the list
    // wins. A null Matches accepts a window of any class.
    TAttachableFrame* found = nullptr;
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (frame->Persistent() && frame->GUID() == guid && (!matches || matches(frame))) found = frame;
    return found;
}

// For a chart, whose default is 1, no parameter gives PNG, "2" gives PDF and "3" is refused, as
// the table has three entries. With a default of -1 an absent parameter is not replaced, and its
// text is parsed like any other.
int ReadFormat(const TWebServer::TRequestState& state, const TWebRoute& route) {
    if (route.DefaultFormat >= 0 && !state.Has("format")) return route.DefaultFormat;
    const std::string text = state.Param("format");
    const int32_t format = ParseInteger(text);
    if (format < 0 || size_t(format) >= route.Formats.size())
        throw EConvertError(Format(_RSInvalidParameterValue(), "format", text));
    return format;
}

// Compared as text; comparing the two char pointers would compare addresses.
bool IsPDF(const TWebFormat& format) { return std::string_view(format.Extension) == ".pdf"; }

// Whether a download asks for a PDF, read before its trip; a format that does not read is left
// to the step to refuse.
bool AsksForPDF(const TWebServer::TRequestState& state) {
    const TWebRoute* route = state.Route;
    if (!route || route->Formats.empty()) return false;
    try {
        const int format = ReadFormat(state, *route);
        return IsPDF(route->Formats[format]);
    } catch (const std::exception&) {
        return false;
    }
}

// An absent bound gives 0, while one that is present is parsed even when its text is empty.
TDateTime ReadBound(const TWebServer::TRequestState& state, const char* name) {
    return state.Has(name) ? ParsePeriodBound(state.Param(name)) : 0;
}

int32_t ReadOptionalInteger(const TWebServer::TRequestState& state, const char* name) {
    return state.Has(name) ? ParseInteger(state.Param(name)) : 0;
}

// The device's window must be reachable; raises what the pages answer otherwise.
void CheckDeviceReachable(const TUser* user, const TDevice& device) {
    // Filled by DeviceReach; the caption goes into the refusal, so the user learns which window is
    // closed to them.
    std::string caption;
    TGUID window;
    switch (DeviceReach(user, device, caption, window)) {
        case TDeviceReach::NoWindow:
            throw Exception(_RSDevicesTreeFrameNotFound());
        case TDeviceReach::Inaccessible:
            throw Exception(Format(_RSObjectInaccessible(), caption));
        case TDeviceReach::Reachable:
            break;
    }
}

// 65,536 bytes: the size up to which a posted answer is gathered before it is sent or continued as
// a stream.
constexpr size_t CPostedBlock = 64 * 1024;

// Takes Answer's lines into Block up to about one block, Carried keeping a line taken that did
// not fit; false once no line is left.
bool FillBlock(TTCPServer::TJSONAnswer& answer, std::string& carried, std::string& block) {
    // With 60,000 bytes gathered and a next line of 10,000, the sum passes 65,536, so the line
    // stays in Carried and opens the next block. The caller must therefore pass the same Carried
    // each time, or a line is lost.
    block += carried;
    carried.clear();
    while (answer.Next(carried)) {
        // An empty block takes a line of whatever length, so a line longer than a block still goes
        // out and the loop moves on.
        if (!block.empty() && block.size() + carried.size() > CPostedBlock) return true;
        block += carried;
        carried.clear();
    }
    // Callers ask Failed() after this, to tell a complete answer from one that broke off.
    return false;
}

void SetNoCacheHtml(TWebAnswer& response) {
    response.SetHeader("Cache-Control", "no-cache");
    response.SetHeader("Content-Type", CTextHtml);
}

std::string WebFolder() {
    // Either folder must end with a slash, since the file name is appended directly.
    return TPaths::Portable() ? TPaths::ExecutableFolder() : std::string("/usr/share/varnoscopia/webserver/");
}

}  // namespace

// --- Handlers on the connection's thread ---------------------------------------------------------

bool TWebServer::ReservePDFPlace(TRequestState& state) {
    // Held until the answer is made: PDFs waiting for their turn leave half the threads to others.
    if (state.PDFPlace || !AsksForPDF(state) ||
        (state.PDFPlace = FPDFBuilds.Reserve(size_t(std::max(1, FLimits.Workers / 2)))))
        return true;
    // Reached only when no place was free. Reserve is given half the workers but at least 1: 4 for
    // 8 workers, 1 for a single one. The answer is complete here, so a caller that gets false must
    // return without running the route.
    auto& response = state.Response;
    response.Status = 503;
    response.SetHeader("Retry-After", std::to_string(TWebPDFBuilds::CRetryAfterSeconds));
    response.SetHeader("Cache-Control", "no-cache");
    response.SetContent(Format(_RSPDFBuildsBusy(), TWebPDFBuilds::CRetryAfterSeconds), "text/plain; charset=utf-8");
    return false;
}

// Dispatch has already reserved the place of a heavy PDF download, and CheckLogin has put it back
// into the state, so the reservation here then passes at once.
void TWebServer::AnswerByTrip(TRequestState& state) {
    if (!ReservePDFPlace(state)) return;
    SharedHandOff(state);
    // Only a step that ran on this very state leaves a stream here. A shared run works on a copy
    // of the state that ends with the step, and a stream set there would be lost; hence routes
    // that may stream are not shared.
    if (state.Stream) AnswerStream(state.Response, std::move(state.Stream));
}

void TWebServer::AnswerPosted(TRequestState& state) {
    // Without a TCP server there is nothing to ask, and the answer is left without content.
    if (!GTCPServer) return;
    const TWebRequest& request = state.Request;
    TWebAnswer& response = state.Response;
    // The user's rights bound what the request reads. An answer that fits in a block (every
    // one but a long archive) goes out whole, with its length, in one write.
    std::shared_ptr<TTCPServer::TJSONAnswer> answer = GTCPServer->OpenJSONAnswer(request.Body, state.User.get());
    std::string carried;
    std::string first;
    // An answer that failed within its first block also takes the streaming way below, so that its
    // partial text is not sent as if it were whole.
    if (!FillBlock(*answer, carried, first) && !answer->Failed()) {
        response.SetContent(std::move(first), "text/plain");
        return;
    }
    // A longer one goes on as it goes out, a block each time the one before has been written, so
    // that it is never held whole and no thread waits on its reader.
    response.SetStream("text/plain", [answer = std::move(answer), carried = std::move(carried),
                                      first = std::move(first)](std::string& block, bool& last) mutable {
        // The first call hands out the block gathered above; only later calls read on. If that
        // block is empty, reading goes on at once.
        block.clear();
        if (!first.empty()) {
            block.swap(first);
            return true;
        }
        // The final call may still carry lines. It returns false only when the answer has ended by
        // failing, which keeps a cut-off archive from passing as a finished one.
        last = !FillBlock(*answer, carried, block);
        return !last || !answer->Failed();
    });
}

// Its route is answered on the thread that read the request, so this must stay a plain copy from
// memory, with no trip and no file access.
void TWebServer::AnswerFavicon(TRequestState& state) {
    if (!ImagesDataModule) throw Exception(_RSImageListNotFound());
    const auto& item = ImagesDataModule->CommonImageList.Item(1);
    state.Response.SetContent(item.PNG, "application/octet-stream");
}

// The file is read again for each request, so an edited style sheet is served without a restart. A
// failure to open it is raised and reaches the browser as Dispatch's plain text message.
void TWebServer::AnswerStyle(TRequestState& state) {
    const std::string file = WebFolder() + "style.css";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Exception(Format("Cannot open file \"%s\". %s", file, std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    state.Response.SetContent(text.str(), "text/css; charset=utf-8");
}

// Without a GUID the list comes from the common images; with one, from the class of the window
// that has it. Either way the list's name must match too, or the image is refused.
void TWebServer::AnswerImage(TRequestState& state) {
    const int32_t index = ParseInteger(state.Param("index"));
    const std::string listName = state.Param("list");
    const TImageList* list = nullptr;
    if (state.GUID.IsEmpty()) {
        if (ImagesDataModule) {
            if (listName == ImagesDataModule->CommonImageList.Name()) list = &ImagesDataModule->CommonImageList;
            if (listName == ImagesDataModule->DeviceMenuImageList.Name()) list = &ImagesDataModule->DeviceMenuImageList;
        }
    } else {
        // Windows are looked up on the main thread. Capturing by reference works because HandOff
        // returns only after the step has run. The images themselves are read below on this thread
        // without a lock, so a list must not change while it can be served.
        HandOff([&] {
            // A null frame needs no test: each cast then gives null and no list is chosen.
            const TAttachableFrame* frame = FindView(state.GUID, nullptr);
            if (dynamic_cast<const TGridStatisticFrame*>(frame) && listName == "ImageList")
                list = &GridStatisticImageList();
            if (dynamic_cast<const TJournalFrame*>(frame) && listName == "ImageList") list = &JournalImageList();
            if (dynamic_cast<const TChartStatisticFrame*>(frame) && listName == "ImageList")
                list = &ChartStatisticImageList();
            if (dynamic_cast<const TMonitoringFrame*>(frame) && listName == "ImageList") list = &MonitoringImageList();
            if (dynamic_cast<const TDevicesTreeFrame*>(frame) && listName == DevicesTreeImageList().Name())
                list = &DevicesTreeImageList();
        });
    }
    if (!list) throw Exception(_RSImageListNotFound());
    // The bounds are tested first, so Item is not reached with an index outside the list: with 5
    // images only 0 to 4 pass.
    if (index < 0 || index >= list->Count() || list->Item(index).PNG.empty()) throw Exception(_RSImageNotFound());
    // 31,536,000 seconds are 365 days. A browser may go on showing its copy that long, so a
    // changed image needs another index, list or GUID to be seen soon.
    state.Response.SetHeader("Cache-Control", "max-age=31536000");
    state.Response.SetContent(list->Item(index).PNG, "image/png");
}

// Fills only the version fields. FrameStep completes the result into a kept page;
// AnswerKeptTreePage compares it with those kept.
TWebServer::TKeptTreePage TWebServer::CurrentVersions() {
    TKeptTreePage versions;
    versions.Frames = TAttachableFrame::FramesVersion();
    versions.Nodes = TDevicesTreeFrame::LastNodesVersion();
    versions.Users = UsersVersion();
    return versions;
}

// Serves a tree page without a trip if window, user and all three versions match. Users are
// compared by address, so a page serves only logins that share one user object; the kept entry
// holds that object, so its address cannot be reused meanwhile. Without accounts both addresses
// are null and match.
bool TWebServer::AnswerKeptTreePage(TRequestState& state) {
    if (!state.Authorised) return false;
    const TUser* user = state.User.get();
    const TKeptTreePage now = CurrentVersions();
    std::shared_ptr<const TDevicesTreeCopy> copy;
    {
        // Held only while the pointer is copied; the page is built after the lock is released, and
        // the shared copy stays alive even if its entry is dropped.
        std::lock_guard lock(FKeptTreePagesLock);
        for (const TKeptTreePage& kept : FKeptTreePages)
            if (kept.Window == state.GUID && kept.User.get() == user && kept.Frames == now.Frames &&
                kept.Nodes == now.Nodes && kept.Users == now.Users)
                copy = kept.Copy;
    }
    if (!copy) return false;
    SetNoCacheHtml(state.Response);
    state.Response.Body = TWebPages::DevicesTreePageBuilder(std::move(copy), true)();
    return true;
}

// Tries the kept pages first. On a miss, a request answered at once is marked Later, and Dispatch
// sends it round again with its login; otherwise the page is made by a trip to FrameStep, which
// keeps a tree page for the next request.
void TWebServer::AnswerFrame(TRequestState& state) {
    if (AnswerKeptTreePage(state)) return;
    // Anything else is made on the main thread, which is never waited for at once.
    if (state.Request.AtOnce) state.Response.Later = true;
    else AnswerByTrip(state);
}

// --- Steps on the main thread --------------------------------------------------------------------

TBodyBuilder TWebServer::IndexStep(TRequestState& state) {
    SetNoCacheHtml(state.Response);
    return FPages.IndexPageBuilder(state.User.get());
}

// Checks that the window exists, that the user reaches it and that the user holds the view's
// right, in this order and before any data is read. Tree, chart and monitoring pages return a
// builder; grid, summary and journal pages are written into the body here, on the main thread.
TBodyBuilder TWebServer::FrameStep(TRequestState& state) {
    TBodyBuilder build;
    TAttachableFrame* frame = FindView(state.GUID, nullptr);
    if (!frame) throw Exception(Format(_RSObjectWithGUIDNotFound(), state.GUID.ToString()));
    const TUser* user = state.User.get();
    CheckWindowReachable(user, frame->GUID(), frame->Caption());
    SetNoCacheHtml(state.Response);
    // A view whose route has no right, such as monitoring, needs only the window to be reachable.
    if (const TWebRoute* view = ViewRoute(frame); view && view->Right) CheckViewRight(user, *view->Right);
    const auto readPeriod = [&] {
        state.Start = ReadBound(state, "start");
        state.End = ReadBound(state, "end");
    };
    std::string& body = state.Response.Body;
    if (auto* tree = dynamic_cast<TDevicesTreeFrame*>(frame)) {
        // Read before the tree is copied. If something changes in between, the copy carries old
        // versions and is simply not served again; read afterwards, they could mark an old copy as
        // current.
        TKeptTreePage kept = CurrentVersions();
        kept.Window = state.GUID;
        kept.User = state.User;
        kept.Copy = FPages.TakeDevicesTree(*tree, user);
        build = TWebPages::DevicesTreePageBuilder(kept.Copy, false);
        state.BuildEach = true;
        // Taken only after the copy is made, so connection threads looking for kept pages do not
        // wait for the copying.
        std::lock_guard lock(FKeptTreePagesLock);
        // The versions only grow: a copy of others can never serve again.
        std::erase_if(FKeptTreePages, [&](const TKeptTreePage& other) {
            return (other.Window == kept.Window && other.User == kept.User) || other.Frames != kept.Frames ||
                   other.Nodes != kept.Nodes || other.Users != kept.Users;
        });
        // The front entry is the one stored longest ago; serving a page does not move it back.
        if (FKeptTreePages.size() >= CMaxKeptTreePages) FKeptTreePages.erase(FKeptTreePages.begin());
        FKeptTreePages.push_back(std::move(kept));
    } else if (auto* chart = dynamic_cast<TChartStatisticFrame*>(frame)) {
        readPeriod();
        // Turns milliseconds into the days that TDateTime counts: an hour, 3,600,000 ms, gives
        // about 0.0417. Without the cast to double a whole-number division could give 0 for a
        // frame shorter than a day.
        const TDateTime days = double(chart->DataFrame) / kMsPerDay;
        // Both bounds move by one frame, so the period keeps its length: with a half-day frame,
        // 10.0 to 10.5 becomes 9.5 to 10.0. If "forward" is given as well, the two shifts cancel
        // out.
        if (!state.Param("backward").empty()) {
            state.Start -= days;
            state.End -= days;
        }
        if (!state.Param("forward").empty()) {
            state.Start += days;
            state.End += days;
        }
        build = FPages.ChartPageBuilder(*chart, user, state.Start, state.End);
    } else if (auto* grid = dynamic_cast<TGridStatisticFrame*>(frame)) {
        readPeriod();
        body = FPages.GridPage(*grid, user, state.Start, state.End);
    } else if (auto* summary = dynamic_cast<TSummaryStatisticFrame*>(frame)) {
        readPeriod();
        const int64_t chunk =
            ChunkLengthMs(ReadOptionalInteger(state, "chunk-type"), ReadOptionalInteger(state, "chunk-value"));
        body = FPages.SummaryPage(*summary, chunk, user, state.Start, state.End);
    } else if (auto* monitoring = dynamic_cast<TMonitoringFrame*>(frame)) {
        build = FPages.MonitoringPageBuilder(*monitoring, user);
    } else if (auto* journal = dynamic_cast<TJournalFrame*>(frame)) {
        readPeriod();
        body = FPages.JournalPage(journal, user, state.Start, state.End);
    }
    return build;
}

TBodyBuilder TWebServer::DeviceStep(TRequestState& state) {
    // This route does not set ReadsGUID, so the step reads the GUID itself. In a shared run it
    // lands in the copied state, not in the request's own.
    state.GUID = StringToGUID(state.Param("guid"));
    TDevice* device = FindDeviceByGUID(state.GUID);
    if (!device) throw Exception(Format(_RSObjectWithGUIDNotFound(), state.GUID.ToString()));
    CheckDeviceReachable(state.User.get(), *device);
    const std::string objectText = state.Param("object");
    const TGUID selected = objectText.empty() ? TGUID::Empty() : StringToGUID(objectText);
    SetNoCacheHtml(state.Response);
    TSessionPeriod last;
    // The session's last download settings prefill the page. If the session has none, the fields
    // of the period stay as constructed, since a failed lookup writes nothing. Sharing this step
    // is possible because trips also compare the session.
    if (std::pair<TDateTime, TDateTime> range; LastUsedRange(state.SessionId, range)) last.Range = range;
    LastUsedTimeChunk(state.SessionId, last.Chunk);
    return FPages.DevicePageBuilder(*device, selected, state.User.get(), last);
}

TBodyBuilder TWebServer::CommonJournalStep(TRequestState& state) {
    // The route must carry a right, as it is dereferenced without a test. There is no window here
    // whose reach could be checked.
    CheckViewRight(state.User.get(), *state.Route->Right);
    SetNoCacheHtml(state.Response);
    state.Start = ReadBound(state, "start");
    state.End = ReadBound(state, "end");
    // A null journal window asks for the common journal. The body is complete here, so the builder
    // returned is empty.
    state.Response.Body = FPages.JournalPage(nullptr, state.User.get(), state.Start, state.End);
    return TBodyBuilder();
}

// Parameters are read before the window is looked up, so a malformed period or format is reported
// first. The result is a builder, a stream or a finished body, depending on the view and the
// format.
TBodyBuilder TWebServer::ViewDownloadStep(TRequestState& state) {
    const TWebRoute& route = *state.Route;
    TBodyBuilder build;
    if (route.HasPeriod) {
        state.Start = ReadBound(state, "start");
        state.End = ReadBound(state, "end");
    }
    int64_t chunk = 0;
    if (route.HasChunk)
        chunk = ChunkLengthMs(ReadOptionalInteger(state, "chunk-type"), ReadOptionalInteger(state, "chunk-value"));
    const int format = ReadFormat(state, route);
    // The route's class test takes part in the search, so the GUID of a grid window asked for as a
    // chart is not found.
    TAttachableFrame* view = FindView(state.GUID, route.IsView);
    // The download that needs no right names the window as it was asked for.
    if (!view)
        throw Exception(
            Format(_RSObjectWithGUIDNotFound(), route.Right ? state.GUID.ToString() : state.Param("guid")));
    CheckWindowReachable(state.User.get(), view->GUID(), view->Caption());
    if (route.Right) CheckViewRight(state.User.get(), *route.Right);
    // Set only after the checks. A refusal raised earlier thus goes out as a message to read and
    // not as a file to save.
    state.Response.SetHeader("Cache-Control", "no-cache");
    state.Response.SetHeader("Content-Type", route.Formats[format].ContentType);
    state.Response.SetHeader("Content-Disposition", ContentDisposition(view->Caption(), route.Formats[format].Extension));
    const TUser* user = state.User.get();
    std::string& body = state.Response.Body;
    const bool pdf = IsPDF(route.Formats[format]);
    if (auto* chart = dynamic_cast<TChartStatisticFrame*>(view))
        build = ChartFileBuilder(*chart, TChartFormat(format), user, state.Start, state.End);
    else if (auto* grid = dynamic_cast<TGridStatisticFrame*>(view)) {
        // PDFs are built after the trip. Text formats prefer a stream, which sends rows as they
        // are read; a null stream means the whole file is made here instead.
        if (pdf) build = GridPDFBuilder(*grid, user, state.Start, state.End);
        else state.Stream = GridStream(*grid, TGridFormat(format), user, state.Start, state.End);
        if (!pdf && !state.Stream) body = GridFile(*grid, TGridFormat(format), user, state.Start, state.End);
    } else if (auto* summary = dynamic_cast<TSummaryStatisticFrame*>(view)) {
        if (pdf) build = SummaryPDFBuilder(*summary, chunk, user, state.Start, state.End);
        else state.Stream = SummaryStream(*summary, chunk, TSummaryFormat(format), user, state.Start, state.End);
        if (!pdf && !state.Stream)
            body = SummaryFile(*summary, chunk, TSummaryFormat(format), user, state.Start, state.End);
    } else if (auto* monitoring = dynamic_cast<TMonitoringFrame*>(view))
        build = MonitoringFileBuilder(*monitoring, TMonitoringFormat(format));
    else if (auto* journal = dynamic_cast<TJournalFrame*>(view)) {
        if (pdf) build = JournalPDFBuilder(*journal, user, state.Start, state.End);
        else state.Stream = JournalStream(*journal, TJournalFormat(format), user, state.Start, state.End);
        if (!pdf && !state.Stream) body = JournalFile(*journal, TJournalFormat(format), user, state.Start, state.End);
    }
    // Charts and monitoring have PDF formats too, so the wrapping is done once here for every
    // view.
    return pdf ? PDFBuild(std::move(build)) : build;
}

// Passes the build through the shared limit on PDF builds when it is run. An empty builder is
// returned as it is: wrapped, it would no longer test as empty, and SharedHandOff would call it.
TBodyBuilder TWebServer::PDFBuild(TBodyBuilder build) {
    if (!build) return build;
    return [this, build = std::move(build)] { return FPDFBuilds.Run(build); };
}

TBodyBuilder TWebServer::DeviceDownloadStep(TRequestState& state) {
    const TWebRoute& route = *state.Route;
    TBodyBuilder build;
    // Each device download has a period, so the route's HasPeriod flag is not asked.
    state.Start = ReadBound(state, "start");
    state.End = ReadBound(state, "end");
    int64_t chunk = 0;
    if (route.HasChunk) {
        const int32_t chunkType = ReadOptionalInteger(state, "chunk-type");
        const int32_t chunkValue = ReadOptionalInteger(state, "chunk-value");
        // Remembered before any check, so the device page keeps what was typed.
        {
            std::lock_guard lock(FSessionsLock);
            FLastUsedTimeChunk[state.SessionId] = {chunkType, chunkValue};
        }
        chunk = ChunkLengthMs(chunkType, chunkValue);
    }
    const int format = ReadFormat(state, route);
    TDevice* device = FindDeviceByGUID(state.GUID);
    if (!device) throw Exception(Format(_RSObjectWithGUIDNotFound(), state.GUID.ToString()));
    CheckDeviceReachable(state.User.get(), *device);
    // The right is dereferenced without a test, so a device download's route must name one.
    CheckViewRight(state.User.get(), *route.Right);
    const std::string objectText = state.Param("object");
    // Without an "object" parameter the download is of the device itself.
    const TGUID object = objectText.empty() ? device->GetGUID() : StringToGUID(objectText);
    IGUIDAble* found = device->FindObject(object);
    if (!found) throw Exception(Format(_RSObjectWithGUIDNotFound(), object.ToString()));
    {
        std::lock_guard lock(FSessionsLock);
        // Stored only once the object is found and the rights hold, unlike the chunk above.
        // DeviceStep offers it on the session's next device page.
        FLastUsedRange[state.SessionId] = {state.Start, state.End};
    }
    state.Response.SetHeader("Cache-Control", "no-cache");
    state.Response.SetHeader("Content-Type", route.Formats[format].ContentType);
    const TUser* user = state.User.get();
    std::string& body = state.Response.Body;
    const bool pdf = IsPDF(route.Formats[format]);
    // Compares addresses, not contents: a route given a copy of this table would fall through to
    // the summary branch.
    if (route.Formats.data() == CChartFormats)
        build = DeviceChartFileBuilder(found, TChartFormat(format), user, state.Start, state.End);
    else if (route.Formats.data() == CGridFormats) {
        if (pdf) build = DeviceGridPDFBuilder(found, user, state.Start, state.End);
        else state.Stream = DeviceGridStream(found, TGridFormat(format), user, state.Start, state.End);
        if (!pdf && !state.Stream) body = DeviceGridFile(found, TGridFormat(format), user, state.Start, state.End);
    } else if (pdf)
        build = DeviceSummaryPDFBuilder(found, chunk, user, state.Start, state.End);
    else {
        state.Stream = DeviceSummaryStream(found, chunk, TSummaryFormat(format), user, state.Start, state.End);
        if (!state.Stream) body = DeviceSummaryFile(found, chunk, TSummaryFormat(format), user, state.Start, state.End);
    }
    return pdf ? PDFBuild(std::move(build)) : build;
}

void TWebServer::AnswerStream(TWebAnswer& response, std::unique_ptr<TExportStream> stream) {
    // Done before the answer is set up, so an error raised here still reaches Dispatch and becomes
    // a plain message. The stream is not counted yet and is freed by its unique_ptr.
    stream->Open();
    // The producer must be copyable; the stream and its cursors end with the answer, where its
    // connection ends when its reader leaves half-way, outside any handler. Once the last open
    // one has ended, what they and their connections took goes back to the system, a moment
    // later on the main thread, so that no connection's thread waits for it.
    static std::atomic<size_t> open{0};
    // Counted before the deleter exists, so each decrement has its increment. With two downloads
    // open, the first to end brings the count to 1 and does nothing more; the second brings it to
    // 0 and queues the trim.
    ++open;
    std::shared_ptr<TExportStream> shared(stream.release(), [](TExportStream* ended) {
        delete ended;
        if (--open == 0) TThread::Queue([] { ::malloc_trim(0); });
    });
    // Each block is read only once the one before it has gone out.
    response.SetStream(response.Header("Content-Type"), [stream = std::move(shared)](std::string& block, bool& last) {
        stream->Step(block, last);
        return true;
    });
}

}  // namespace varno
