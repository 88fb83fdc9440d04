// The web server's HTML pages: the head and header every page shares, the device list windows,
// a device's page with its download forms, the pages of the views and the journal of all events.
// Built as a list of lines; every outside text goes through HTMLEncode. What a page shows of
// windows, devices and users is copied on the main thread; the pages that need nothing else are
// then written from the copy on the connection's thread. The device list page keeps each
// device's part of the page for as long as the device's nodes stay the same.
#include "services/WebPagesUnit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/CoreStartupUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"
#include "model/UsersUnit.h"
#include "services/WebRightsUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

using enum TUserPermission;
using TLines = std::vector<std::string>;

namespace {


std::string E(std::string_view text) { return HTMLEncode(text); }

// The server's own period texts: "yyyy-mm-dd" and "hh:mm", whatever the locale.
std::string DateText(TDateTime value) { return FormatDateTime("yyyy\"-\"mm\"-\"dd", value); }
// The minutes are nn, as mm is the month in DateText; the quoted colon is kept as it stands
// instead of becoming the locale's separator.
std::string TimeText(TDateTime value) { return FormatDateTime("hh\":\"nn", value); }
// A TDateTime counts days with the time as the fraction, so a whole number is midnight: 45000 is,
// 45000.5 is noon.
bool AtMidnight(TDateTime value) { return value == std::floor(value); }
// The chart image link's bound: the date, then a blank and the time unless it is midnight.
std::string LinkBound(TDateTime value) {
    return AtMidnight(value) ? DateText(value) : DateText(value) + " " + TimeText(value);
}

// Room for More bytes is kept after the lines.
std::string PageText(const TLines& lines, size_t more = 0) {
    // Three bytes for the UTF-8 byte order mark, then one line feed for each line. With More
    // counted in, a caller can append that many bytes without the page being moved in memory.
    size_t size = 3 + more;
    for (const auto& line : lines) size += line.size() + 1;
    std::string page;
    page.reserve(size);
    page += "\xEF\xBB\xBF";
    for (const auto& line : lines) {
        page += line;
        page += '\n';
    }
    return page;
}

// What the header block shows, copied on the main thread.
struct THeaderCopy {
    struct TLink {
        std::string GUID;
        std::string Caption;
        bool Selected = false;
    };
    std::string Started;
    std::string Generated;
    std::string LogoList;
    bool HasUser = false;
    std::string UserName;
    bool CommonJournalLink = false;
    bool CommonJournalSelected = false;
    // There is one entry for each row of CHeaderGroups, empty ones included, since WriteHeaderCopy
    // finds a group's links by the row's index.
    std::vector<std::vector<TLink>> Groups;  // in the order of the header's groups
};

// Declared ahead because PageStart calls both, while their bodies need the group table defined
// further down.
THeaderCopy TakeHeader(const TGUID& selected, const TUser* user);
void WriteHeaderCopy(TLines& lines, const THeaderCopy& header);

// "<!DOCTYPE html>", "<html>", head and header; the caller adds the content and ends the page.
TLines PageStart(const THeaderCopy& header) {
    TLines lines{"<!DOCTYPE html>", "<html>"};
    TWebPages::WriteHead(lines);
    WriteHeaderCopy(lines, header);
    return lines;
}

// Takes and writes the header in one go, for the pages that read their view while they are being
// written. The builders take the copy first and pass it to the other overload later.
TLines PageStart(const TGUID& selected, const TUser* user) { return PageStart(TakeHeader(selected, user)); }

// Adds the closing tag to the caller's own lines, so it has to be the last step and be called once
// for a page.
std::string PageEnd(TLines& lines) {
    lines.push_back("</html>");
    return PageText(lines);
}

// Both bounds at 0 stand for a period that the request did not name, see ViewPeriod.
struct TPeriod {
    TDateTime Start = 0;
    TDateTime End = 0;
};

// The request's period, or the view's period edits when the request names none.
template <typename TView>
TPeriod ViewPeriod(const TView& view, TDateTime start, TDateTime end) {
    // The view's edits keep date and time apart, and their sum is one moment: day 45000 and 0.25
    // make 06:00 of that day. Just one bound at 0 does not bring the edits in; the request's pair
    // is then used as it is.
    if (start == 0 && end == 0) return {view.StartDate + view.StartTime, view.EndDate + view.EndTime};
    return {start, end};
}

// Disabled is pasted right before the closing bracket of both inputs, so it is either empty or
// starts with a blank. The bounds are written as date, T, hours and minutes, the form a
// datetime-local input takes, so seconds do not reach the page.
void WritePeriodBlock(TLines& lines, const TPeriod& period, const char* disabled) {
    lines.push_back("<div class=\"datetimes\">");
    lines.push_back("<div class=\"datetime-start\">");
    lines.push_back(Format("<p class=\"datetime-start-caption\">%s</p>", _RSStartOfPeriod()));
    lines.push_back(Format("<input class=\"datetime-start-input\" type=\"datetime-local\" name=\"start\" value=\"%sT%s\"%s>",
                           DateText(period.Start), TimeText(period.Start), disabled));
    lines.push_back("</div>");
    lines.push_back("<div class=\"datetime-end\">");
    lines.push_back(Format("<p class=\"datetime-end-caption\">%s</p>", _RSEndOfPeriod()));
    lines.push_back(Format("<input class=\"datetime-end-input\" type=\"datetime-local\" name=\"end\" value=\"%sT%s\"%s>",
                           DateText(period.End), TimeText(period.End), disabled));
    lines.push_back("</div>");
    lines.push_back("</div>");
}

// Unit is an index into CTimeSpanUnitNames and Value the number of such units, the pair that
// SplitTimeSpan fills in SummaryPage.
void WriteChunkBlock(TLines& lines, int unit, int64_t value) {
    lines.push_back("<div class=\"timechunk\">");
    lines.push_back(Format("<p class=\"timechunk-caption\">%s</p>", _RSTimeChunk()));
    lines.push_back(Format(
        "<input class=\"timechunk-value-input\" type=\"number\" name=\"chunk-value\" min=\"0\" value=\"%d\">", value));
    lines.push_back("<select class=\"timechunk-type-input\" name=\"chunk-type\">");
    // The option's value is the unit's index, 0 to 4, so the form sends back a number and not the
    // translated name. The bound must not exceed the length of CTimeSpanUnitNames.
    for (int u = 0; u < 5; ++u)
        lines.push_back(Format(u == unit ? "<option value=\"%d\" selected>%s</option>" : "<option value=\"%d\">%s</option>",
                               u, (*CTimeSpanUnitNames[u])()));
    lines.push_back("</select>");
    lines.push_back("</div>");
}

// The radios of a format enumeration, Captions in value order.
void WriteFormatBlock(TLines& lines, std::initializer_list<const char*> captions, int checked) {
    lines.push_back("<div class=\"format\">");
    lines.push_back(Format("<p class=\"format-caption\">%s</p>", _RSOutputFileFormat()));
    // The number sent is the caption's position: with CTableFormats and Checked 1, the radios
    // carry 0, 1 and 2 and CSV is the one checked. Reordering a caption list therefore changes
    // what a request's format number means.
    int value = 0;
    for (const char* caption : captions) {
        lines.push_back(Format("<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"%d\"%s>%s", value,
                               value == checked ? " checked=true" : "", caption));
        ++value;
    }
    lines.push_back("</div>");
}

// An initializer_list does not own its elements, and copying one copies no captions. These lists
// are static, so the copies held by TViewPageKind and by the blocks of the device page stay valid
// while the program runs.
constexpr std::initializer_list<const char*> CImageFormats = {"JPG", "PNG", "PDF"};
constexpr std::initializer_list<const char*> CTableFormats = {"TXT", "CSV", "PDF"};
constexpr std::initializer_list<const char*> CTextFormats = {"TXT", "PDF"};

// Suffix goes inside the tag after the value, so it takes the same text as DisabledSuffix returns.
void WriteSubmit(TLines& lines, const char* suffix = "") {
    lines.push_back("<div class=\"submit\">");
    lines.push_back(Format("<input class=\"submit-button\" type=\"submit\" value=\"%s\"%s>", _RSShow(), suffix));
    lines.push_back("</div>");
}

// What sets the kinds of view pages apart.
struct TViewPageKind {
    // The name is also the request that the download form sends, and the start of both forms'
    // names.
    const char* Name;  // "chart", "grid", ...
    const char* DownloadName;  // the download form's name after the kind's
    std::initializer_list<const char*> Formats;
    // A position in Formats: 1 is PNG among the image formats and CSV among the table formats, 0
    // is TXT among the text formats.
    int DefaultFormat;
    // When false, the download form sends no start and end, and the period given to
    // WriteDownloadForm is not read.
    bool HasPeriod;
};

// The period form's opening lines, its controls follow.
void OpenPeriodForm(TLines& lines, const char* name, const std::string& view) {
    // The form stays open: the caller adds the controls and the closing tag. With an empty action
    // it goes to the page's own address, where its fields replace the query, so the hidden request
    // and guid are what lead back to this view.
    lines.push_back(Format("<form class=\"control-form\" action=\"\" method=\"GET\" name=\"%s-frame\">", name));
    lines.push_back("<input type=\"hidden\" name=\"request\" value=\"frame\">");
    lines.push_back(Format("<input type=\"hidden\" name=\"guid\" value=\"%s\">", view));
}

void WriteDownloadForm(TLines& lines, const TViewPageKind& kind, const std::string& view, const TPeriod& period) {
    // The download opens in a new tab, so the view's page stays where it is.
    lines.push_back(Format("<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"%s-%s\">",
                           kind.Name, kind.DownloadName));
    lines.push_back(Format("<input type=\"hidden\" name=\"request\" value=\"%s\">", kind.Name));
    lines.push_back(Format("<input type=\"hidden\" name=\"guid\" value=\"%s\">", view));
    // The period is fixed in hidden fields when the page is written. Edits made in the period form
    // count for the download only after that form has been sent and the page made anew.
    if (kind.HasPeriod) {
        lines.push_back(Format("<input type=\"hidden\" name=\"start\" value=\"%sT%s\">", DateText(period.Start),
                               TimeText(period.Start)));
        lines.push_back(
            Format("<input type=\"hidden\" name=\"end\" value=\"%sT%s\">", DateText(period.End), TimeText(period.End)));
    }
    WriteFormatBlock(lines, kind.Formats, kind.DefaultFormat);
    lines.push_back("<div class=\"submit\">");
    lines.push_back(Format("<input class=\"submit-button\" type=\"submit\" value=\"%s\">", _RSDownload()));
    lines.push_back("</div>");
    lines.push_back("</form>");
}

// The monitoring page is the one kind without a period, and the summary page the one that starts
// with TXT.
const TViewPageKind CChartPage{"chart", "image", CImageFormats, 1, true};
const TViewPageKind CGridPage{"grid", "file", CTableFormats, 1, true};
const TViewPageKind CSummaryPage{"summary", "file", CTextFormats, 0, true};
const TViewPageKind CMonitoringPage{"monitoring", "image", CImageFormats, 1, false};
const TViewPageKind CJournalPage{"journal", "file", CTableFormats, 1, true};

// The part below the view of a chart, grid or summary page: the period form with Controls, the
// download form, the hint in automatic update mode. View: the view's GUID in registry form.
template <typename TControls>
void WriteViewControls(TLines& lines, const TViewPageKind& kind, const std::string& view, const TPeriod& period,
                       bool autoUpdate, const TResourceString* autoUpdateHint, TControls controls) {
    lines.push_back("<br>");
    lines.push_back("<div id=\"control\">");
    OpenPeriodForm(lines, kind.Name, view);
    // Controls runs between the form's opening and closing tags and pushes to the same lines, so
    // whatever it adds becomes part of the period form.
    controls();
    lines.push_back("</form>");
    WriteDownloadForm(lines, kind, view, period);
    // Kinds of view without an automatic update mode pass a null hint.
    if (autoUpdate && autoUpdateHint) lines.push_back(Format("<p class=\"hint\">%s</p>", (*autoUpdateHint)()));
    lines.push_back("</div>");
}

// The leading blank parts the attribute from the quote before it, as the text is pasted straight
// into a tag.
const char* DisabledSuffix(bool autoUpdate) { return autoUpdate ? " disabled" : ""; }

// One group of the header's links.
struct THeaderGroup {
    // The stem of two class names: "-links" is added for the group's block and "-link" for a link
    // in it.
    const char* Class;
    const TResourceString* Title;
    // Tells whether a window belongs to the group; TakeHeader asks it about each persistent
    // window.
    bool (*IsKind)(const TAttachableFrame*);
    // When false, Permission is not looked at and just fills the row; WindowReachable alone then
    // decides.
    bool HasPermission;
    TUserPermission Permission;
    // Whether the link's href is written in quotes. The wording of the link is the same either
    // way.
    bool Quoted;
};

// One plain function for each view class, so that the group table can hold the test as a function
// pointer.
template <typename T>
bool Is(const TAttachableFrame* frame) {
    return dynamic_cast<const T*>(frame) != nullptr;
}

// The order of the rows is the order of the groups in the header. TakeHeader and WriteHeaderCopy
// both walk this table, so a new row needs no change in either, as long as neither skips a row.
const THeaderGroup CHeaderGroups[] = {
    {"devicestree", &_RSDevicesTree, Is<TDevicesTreeFrame>, false, upViewJournal, true},
    {"chartstatistic", &_RSChartStatistic, Is<TChartStatisticFrame>, true, upViewChartStatistic, false},
    {"gridstatistic", &_RSGridStatistic, Is<TGridStatisticFrame>, true, upViewGridStatistic, true},
    {"summarystatistic", &_RSSummaryStatistic, Is<TSummaryStatisticFrame>, true, upViewSummaryStatistic, true},
    {"monitoring", &monitoringview::_RSMonitoring, Is<TMonitoringFrame>, false, upViewJournal, true},
    {"journal", &_RSJournal, Is<TJournalFrame>, true, upViewJournal, true},
};

// Gives null for a node without an object as well as for one that shows another kind of object, so
// callers need no check of their own.
template <typename T>
T* TagAs(const TTreeNode& node) {
    return dynamic_cast<T*>(node.TagObject);
}

// A node of a device list window as the pages show it, with its channel or parameter nodes.
struct TNodeCopy {
    const IGUIDAble* Object = nullptr;  // compared with the node's, never followed
    TGUID GUID;  // of the device, channel or parameter
    std::string Text;
    // The picture's position in the window's image list, whose name is kept in TWindowCopy.
    int ImageIndex = -1;
    std::vector<TTreeStatusImage> StatusImages;
    // Channels under a device and parameters under a channel; a parameter's copy has none, because
    // the copying stops there.
    std::vector<TNodeCopy> Children;
};

// The kind of node under a node of TKind: parameters under channels, none under parameters.
template <typename TKind>
using TChildKind = std::conditional_t<std::is_same_v<TKind, TChannel>, TParameter, void>;

// Calls Visit with each child of Node that shows a TChild, in order.
template <typename TChild, typename TVisit>
void ForEachChild(const TTreeNode& node, TVisit visit) {
    // Children of another kind are skipped together with what lies under them.
    for (int i = 0; i < node.Count(); ++i)
        if (const TTreeNode& child = *node.Items(i); TagAs<TChild>(child)) visit(child);
}

// A node that shows no object gets the empty GUID, which spares CopyNode and SameNode a null
// check.
TGUID GUIDOf(const TTreeNode& node) { return node.TagObject ? node.TagObject->GetGUID() : TGUID::Empty(); }

// TChild is the kind of the node's children, not of the node itself. For a device,
// CopyNode<TChannel> copies its channels with CopyNode<TParameter>, and those copy their
// parameters with CopyNode<void>, where the recursion ends.
template <typename TChild>
TNodeCopy CopyNode(const TTreeNode& node) {
    TNodeCopy copy{node.TagObject, GUIDOf(node), node.Text, node.ImageIndex, node.StatusImages, {}};
    if constexpr (!std::is_void_v<TChild>)
        ForEachChild<TChild>(node, [&](const TTreeNode& child) {
            copy.Children.push_back(CopyNode<TChildKind<TChild>>(child));
        });
    return copy;
}

// Whether Copy is what CopyNode would copy of Node now; compares without allocating. A child of
// the object that the copy holds next (the same object, the same GUID) is of the kind copied, so
// only the other children need their kind checked: one of the kind is new to the copy.
template <typename TChild>
bool SameNode(const TTreeNode& node, const TNodeCopy& copy) {
    // The object's address alone would not do, since a new object can get the address of a deleted
    // one; the GUID tells them apart. It is compared last, after the checks that need no call into
    // the object.
    if (node.TagObject != copy.Object || node.Text != copy.Text || node.ImageIndex != copy.ImageIndex ||
        node.StatusImages != copy.StatusImages || GUIDOf(node) != copy.GUID)
        return false;
    if constexpr (!std::is_void_v<TChild>) {
        // The place in the copy of the next child to be met. Children of other kinds do not move
        // it, as the copy does not hold them.
        size_t index = 0;
        for (int i = 0; i < node.Count(); ++i) {
            const TTreeNode& child = *node.Items(i);
            if (index < copy.Children.size() && child.TagObject && child.TagObject == copy.Children[index].Object) {
                if (!SameNode<TChildKind<TChild>>(child, copy.Children[index])) return false;
                ++index;
            } else if (TagAs<TChild>(child)) {
                // A child of the copied kind that is not the next one in the copy was added or
                // moved, or the one before it is gone. With A and B in the copy and just B in the
                // node, B meets A here and the copy is out of date.
                return false;
            }
        }
        // Catches children missing at the end: with A and B in the copy and just A in the node,
        // the loop ends with index 1 against a size of 2.
        if (index != copy.Children.size()) return false;
    }
    return true;
}

// A device's node with its channels and their parameters.
TNodeCopy CopyDeviceNode(const TTreeNode& node) { return CopyNode<TChannel>(node); }

// What the node pictures refer to: the window and its image list.
struct TWindowCopy {
    std::string GUID;
    std::string ImageList;
    // TDevicesTreeParts compares by this: both fields are written into each picture's link, so a
    // part's text holds for an equal window only.
    bool operator==(const TWindowCopy&) const = default;
};

TWindowCopy CopyWindow(const TDevicesTreeFrame& window) { return {window.GUIDString(), DevicesTreeImageList().Name()}; }

// The "<img .../>" of an image of a list; Class and Title are left out when empty.
void AppendImageTag(std::string& text, std::string_view guid, std::string_view list, int index,
                    std::string_view className, std::string_view title) {
    // Appends to the caller's text, so that the device list page makes no separate string for a
    // tag. ImageTag wraps this for the pages built as lines, which keeps the markup of both the
    // same.
    text += "<img src=\"?request=image&guid=";
    text += guid;
    text += "&list=";
    text += list;
    text += "&index=";
    text += std::to_string(index);
    text += '"';
    if (!className.empty()) {
        text += " class=\"";
        text += E(className);
        text += '"';
    }
    if (!title.empty()) {
        text += " title=\"";
        text += E(title);
        text += '"';
    }
    text += "/>";
}

// The "node-index-image" lines of a node.
void WriteNodeImage(TLines& lines, const TWindowCopy& window, const TNodeCopy& node) {
    lines.push_back("<div class=\"node-index-image\">");
    lines.push_back(TWebPages::ImageTag(window.GUID, window.ImageList, node.ImageIndex, {}, {}));
    lines.push_back("</div>");
}

void WriteStatusImageLines(TLines& lines, const std::string& window, const std::vector<TTreeStatusImage>& images) {
    for (const TTreeStatusImage& image : images) {
        lines.push_back("<div class=\"node-status-image\">");
        // A status image names its own list in TagString and its position there in Tag, so it need
        // not come from the window's image list.
        lines.push_back(TWebPages::ImageTag(window, image.TagString, image.Tag, {}, image.Hint));
        lines.push_back("</div>");
    }
}

// The same lines as WriteNodeImage and WriteStatusImageLines, each with its line feed, added to Text.
void AppendNodeImage(std::string& text, const TWindowCopy& window, const TNodeCopy& node) {
    // The line feeds stand where PageText would put them after each line; a change to the markup
    // here belongs in WriteNodeImage too.
    text += "<div class=\"node-index-image\">\n";
    AppendImageTag(text, window.GUID, window.ImageList, node.ImageIndex, {}, {});
    text += "\n</div>\n";
}

void AppendStatusImages(std::string& text, const std::string& window, const std::vector<TTreeStatusImage>& images) {
    for (const TTreeStatusImage& image : images) {
        text += "<div class=\"node-status-image\">\n";
        AppendImageTag(text, window, image.TagString, image.Tag, {}, image.Hint);
        text += "\n</div>\n";
    }
}

// The device list page's lines of a device, its channels and their parameters, line feeds included.
std::string DeviceNodesText(const TWindowCopy& window, const TNodeCopy& device) {
    // Reads nothing but the two copies, because it runs on whichever thread first asks a part for
    // its text, when the window's nodes may have changed already.
    std::string text;
    text += "<div class=\"device\">\n";
    AppendNodeImage(text, window, device);
    // On this page the device's caption alone is a link; the captions of channels and parameters
    // are plain text.
    text += "<p class=\"node-caption\">\n<a href=\"?request=device&guid=";
    text += device.GUID.ToString();
    text += "\">\n";
    text += E(device.Text);
    text += "\n</a>\n</p>\n";
    AppendStatusImages(text, window.GUID, device.StatusImages);
    // A channel's or parameter's opening lines: its picture, caption and status images.
    const auto open = [&](const char* kind, const TNodeCopy& node) {
        // The block is left open and closed by the loops below: a parameter's at once, a channel's
        // after its parameters, so that they lie inside it.
        text += "<div class=\"";
        text += kind;
        text += "\">\n";
        AppendNodeImage(text, window, node);
        text += "<p class=\"node-caption\">";
        text += E(node.Text);
        text += "</p>\n";
        AppendStatusImages(text, window.GUID, node.StatusImages);
    };
    for (const TNodeCopy& channel : device.Children) {
        open("channel", channel);
        for (const TNodeCopy& parameter : channel.Children) {
            open("parameter", parameter);
            text += "</div>\n";
        }
        text += "</div>\n";
    }
    // Closes the device's block, opened at the start, after its last channel.
    text += "</div>\n";
    return text;
}

// A device's nodes as copied on the main thread, with its part of the device list page, written
// once from the copy by the first builder that needs it. Shared by the builders of every page
// copied while the nodes stayed the same.
class TDevicePart {
public:
    TDevicePart(TWindowCopy window, TNodeCopy device) : FWindow(std::move(window)), FDevice(std::move(device)) {}
    const TWindowCopy& Window() const { return FWindow; }
    const TNodeCopy& Device() const { return FDevice; }
    const std::string& Text() const {
        // Several connections may ask for the same part at once: one writes the text, the others
        // wait for it, and afterwards it is read without a lock, as it does not change again. If
        // the writing throws, the flag stays unset and the next caller tries again.
        std::call_once(FWritten, [this] { FText = DeviceNodesText(FWindow, FDevice); });
        return FText;
    }

private:
    // Both copies are const, so threads can read them together without a lock.
    const TWindowCopy FWindow;
    const TNodeCopy FDevice;
    // Mutable because parts are shared as const objects, while the text is made on the first call
    // of Text.
    mutable std::once_flag FWritten;
    mutable std::string FText;
};

using TDeviceParts = std::vector<std::shared_ptr<const TDevicePart>>;

// The program's start and the time the page is made at, as the header shows them now.
void StampTimes(THeaderCopy& header) {
    // The settings are taken once, so both times are written in the same format even if the
    // settings change meanwhile.
    const TFormatSettings settings = FormatSettings();
    const TDateTime start = UnixMsToDateTime(ProgramStartUnixMs());
    const TDateTime now = NowDateTime();
    header.Started = FormatDateTime(settings.ShortDateFormat, start) + " " + FormatDateTime(settings.LongTimeFormat, start);
    header.Generated = FormatDateTime(settings.ShortDateFormat, now);
    // Exactly at midnight the date stands alone; the program's start, above, shows its time in any
    // case.
    if (!AtMidnight(now)) header.Generated += " " + FormatDateTime(settings.LongTimeFormat, now);
}

THeaderCopy TakeHeader(const TGUID& selected, const TUser* user) {
    THeaderCopy header;
    StampTimes(header);
    // Without the images module a fixed list name is used, so the logo's link still names a list.
    header.LogoList = ImagesDataModule ? ImagesDataModule->CommonImageList.Name() : "CommonImageList";
    if (user) {
        header.HasUser = true;
        header.UserName = user->Name;
    }
    // A request without a user is asked about as well, so it is HasViewRight that decides what a
    // null user sees.
    header.CommonJournalLink = HasViewRight(user, upViewJournal);
    // True on the page that JournalPage makes when it is given no view, which passes this GUID as
    // the selected one.
    header.CommonJournalSelected = selected == CCommonJournalGUID;
    for (const THeaderGroup& group : CHeaderGroups) {
        // The entry is added before any window is looked at, so a group without links still takes
        // up its index.
        auto& links = header.Groups.emplace_back();
        for (const TAttachableFrame* frame : TAttachableFrame::Frames()) {
            if (!frame->Persistent() || !group.IsKind(frame)) continue;
            // Reachability is asked for each window of every group, the view right just for the
            // rows that name one. A window the user may not open leaves no trace in the header.
            if (!WindowReachable(user, frame->GUID()) || (group.HasPermission && !HasViewRight(user, group.Permission)))
                continue;
            links.push_back({frame->GUIDString(), frame->Caption(), frame->GUID() == selected});
        }
    }
    return header;
}

void WriteHeaderCopy(TLines& lines, const THeaderCopy& header) {
    lines.push_back("<div id=\"header\">");
    lines.push_back(Format("<p id=\"kiv-info\">Varno Scopia %d.%d.%d</p>", GMajorVersion, GMinorVersion, GMicroVersion));
    lines.push_back(Format("<p id=\"kiv-start-time\">%s %s</p>", _RSStarted(), header.Started));
    lines.push_back(Format("<p id=\"page-generation-time\">%s %s</p>", _RSGenerated(), header.Generated));
    lines.push_back("<div id=\"logo\">");
    // The logo belongs to no window, so its link carries the empty GUID.
    const std::string logo = TWebPages::ImageTag(TGUID::Empty().ToString(), header.LogoList, 1, {}, _RSOfficialSite());
    lines.push_back("<a id=\"varno-website-link\" href=\"/\" target=\"_blank\">" + logo + "</a>");
    if (header.HasUser)
        lines.push_back(Format("<p id=\"user\">%s (<a href=\"/logout\">%s</a>)</p>", E(header.UserName), _RSLogout()));
    lines.push_back("</div>");
    // Runs beside the table, as Groups has no key but its order.
    size_t index = 0;
    for (const THeaderGroup& group : CHeaderGroups) {
        lines.push_back(Format("<div class=\"%s-links\">", group.Class));
        // The journal's row is known by the address of its title, so the test holds in whatever
        // language the title is shown.
        const bool journal = group.Title == &_RSJournal;
        // The common journal is a page of its own and not a window, so it is not among the group's
        // links; it is put before them.
        if (journal && header.CommonJournalLink) {
            if (header.CommonJournalSelected)
                lines.push_back(Format("<p class=\"journal-link selected\">%s</p>", _RSCommonJournal()));
            else
                lines.push_back(
                    Format("<p class=\"journal-link\"><a href=\"?request=common-journal\">%s</a></p>", _RSCommonJournal()));
        }
        const std::string title = (*group.Title)();
        for (const THeaderCopy::TLink& link : header.Groups[index]) {
            const std::string caption = E(link.Caption);
            // The window whose page this is appears as plain text, the others as links.
            if (link.Selected)
                lines.push_back(Format("<p class=\"%s-link selected\">%s \"%s\"</p>", group.Class, title, caption));
            else
                lines.push_back(Format(group.Quoted ? "<p class=\"%s-link\"><a href=\"?request=frame&guid=%s\">%s \"%s\"</a></p>"
                                                    : "<p class=\"%s-link\"><a href=?request=frame&guid=%s>%s \"%s\"</a></p>",
                                       group.Class, link.GUID, title, caption));
        }
        ++index;
        lines.push_back("</div>");
    }
    lines.push_back("</div>");
}

// A builder that writes the page from Copy; the copy is shared, as builders are copied.
template <typename TCopy, typename TWrite>
TBodyBuilder PageBuilder(TCopy&& copy, TWrite write) {
    // Write gets nothing but the shared copy. It must not hold references to windows, nodes or
    // users, since the builder may run later and on another thread. The decayed type makes the
    // shared object a value, moved in when the caller moves its copy.
    return [copy = std::make_shared<const std::decay_t<TCopy>>(std::forward<TCopy>(copy)), write] {
        return write(*copy);
    };
}

}  // namespace

// --- Parts of pages ------------------------------------------------------------------------------

void TWebPages::WriteHead(TLines& lines) {
    lines.push_back("<head>");
    lines.push_back("<title>");
    lines.push_back(Format("Varno Scopia %d.%d.%d", GMajorVersion, GMinorVersion, GMicroVersion));
    lines.push_back("</title>");
    lines.push_back("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    lines.push_back("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    lines.push_back("<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>");
    lines.push_back("</head>");
}

// The header is taken from the live windows during the call, so this belongs on the main thread,
// unlike WriteHeaderCopy.
void TWebPages::WriteHeader(TLines& lines, const TGUID& selected, const TUser* user) {
    WriteHeaderCopy(lines, TakeHeader(selected, user));
}

// The same query as AppendImageTag writes into its tag; the two must stay alike to lead to the
// same picture.
std::string TWebPages::ImageURL(const std::string& guid, const std::string& list, int index) {
    return Format("?request=image&guid=%s&list=%s&index=%d", guid, list, index);
}

std::string TWebPages::ImageTag(const std::string& guid, const std::string& list, int index,
                                const std::string& className, const std::string& title) {
    std::string tag;
    AppendImageTag(tag, guid, list, index, className, title);
    return tag;
}

// Reads the live node, where the page builders work from its copy, so it is for the main thread.
void TWebPages::WriteStatusImages(TLines& lines, const TDevicesTreeFrame& window, const TTreeNode& node) {
    WriteStatusImageLines(lines, window.GUIDString(), node.StatusImages);
}

// --- Pages ---------------------------------------------------------------------------------------

std::string TWebPages::IndexPage(const TUser* user) const { return IndexPageBuilder(user)(); }

// Makes the builder and runs it at once. The methods that return a string this way share all their
// markup with the builders, so a change to a page is made in one place.
std::string TWebPages::DevicesTreePage(const TDevicesTreeFrame& window, const TUser* user) const {
    return DevicesTreePageBuilder(window, user)();
}

std::string TWebPages::DevicePage(const TDevice& device, const TGUID& selected, const TUser* user,
                                  const TSessionPeriod& last) const {
    return DevicePageBuilder(device, selected, user, last)();
}

std::string TWebPages::ChartPage(TChartStatisticFrame& view, const TUser* user, TDateTime start,
                                 TDateTime end) const {
    return ChartPageBuilder(view, user, start, end)();
}

std::string TWebPages::MonitoringPage(TMonitoringFrame& view, const TUser* user) const {
    return MonitoringPageBuilder(view, user)();
}

TBodyBuilder TWebPages::IndexPageBuilder(const TUser* user) const {
    // The header is taken now, on the calling thread, and the lambda sees only the copy. With the
    // empty GUID no window counts as selected.
    return PageBuilder(TakeHeader(TGUID::Empty(), user), [](const THeaderCopy& header) {
        TLines lines = PageStart(header);
        return PageEnd(lines);
    });
}

// The device list windows' device parts as last copied, by window; main thread.
struct TWebPages::TDevicesTreeParts {
    // What Take remembers of one window between calls. Both fields are replaced together, as the
    // version vouches for just these devices.
    struct TWindowParts {
        uint64_t Version = 0;  // the window's nodes version they were taken at
        TDeviceParts Devices;
    };
    std::unordered_map<TGUID, TWindowParts> Windows;

    // The window's devices in tree order: the parts last taken while the window's nodes stay
    // untouched; else the part last taken of a device whose nodes are still the same, and a new
    // one for the others. Only the window's current devices are kept, and only the windows that
    // still exist.
    TDeviceParts Take(const TDevicesTreeFrame& window) {
        const TWindowCopy windowCopy = CopyWindow(window);
        // A window met for the first time gets an empty entry here.
        TWindowParts& last = Windows[window.GUID()];
        const auto sameWindow = [&](const auto& part) { return part->Window() == windowCopy; };
        // An equal version is not enough: the image list's name may have changed without a node
        // being touched, and it stands in the links of the written text. Past this test the stored
        // parts are returned without a look at the nodes.
        if (last.Version == window.NodesVersion() && std::all_of(last.Devices.begin(), last.Devices.end(), sameWindow))
            return last.Devices;
        std::unordered_map<TGUID, size_t> lastIndex;  // made once a device is out of its last place
        // Finds a device's last part by its place first, which costs one comparison while the
        // order stands. From A, B, C to A, C: A is found at place 0, C meets B at place 1, so the
        // index is made and gives place 2. The pointer leads into last.Devices and is good until
        // that is replaced.
        const auto lastPart = [&](const TGUID& guid, size_t place) -> const std::shared_ptr<const TDevicePart>* {
            const TDeviceParts& devices = last.Devices;
            if (place < devices.size() && devices[place]->Device().GUID == guid) return &devices[place];
            if (lastIndex.empty())
                for (size_t i = 0; i < devices.size(); ++i) lastIndex.emplace(devices[i]->Device().GUID, i);
            const auto it = lastIndex.find(guid);
            return it == lastIndex.end() ? nullptr : &devices[it->second];
        };
        TDeviceParts parts;
        const TTreeNode& root = window.AllDevicesNode();
        parts.reserve(size_t(root.Count()));
        ForEachChild<TDevice>(root, [&](const TTreeNode& node) {
            // The number of parts taken so far is the place this device gets in the new list.
            const auto* part = lastPart(GUIDOf(node), parts.size());
            // Reusing the part keeps its text too, so after a change in one device just that
            // device's text is written anew.
            if (part && sameWindow(*part) && SameNode<TChannel>(node, (*part)->Device()))
                parts.push_back(*part);
            else
                parts.push_back(std::make_shared<const TDevicePart>(windowCopy, CopyDeviceNode(node)));
        });
        // Comes after the loop, which still reads the old list. Builders that hold replaced parts
        // keep them alive through their own pointers.
        last = {window.NodesVersion(), parts};
        // A single entry is that of the window just taken, so there is nothing to look for.
        if (Windows.size() > 1) {
            const std::vector<TDevicesTreeFrame*> windows = DevicesTreeFrames();
            // Drops the parts of closed windows, whose entries would otherwise stay for good.
            std::erase_if(Windows, [&](const auto& entry) {
                return std::none_of(windows.begin(), windows.end(),
                                    [&](const TDevicesTreeFrame* w) { return w->GUID() == entry.first; });
            });
        }
        // The caller gets its own list of pointers, so later calls of Take do not alter a page
        // that is still to be written.
        return parts;
    }
};

namespace {
// Stands behind the base class that callers pass around without seeing its contents.
// TakeDevicesTree makes it and DevicesTreePageBuilder casts it back.
struct TTreeCopy final : TDevicesTreeCopy {
    TTreeCopy(THeaderCopy header, TDeviceParts devices) : Header(std::move(header)), Devices(std::move(devices)) {}
    THeaderCopy Header;
    TDeviceParts Devices;
};
}  // namespace

std::shared_ptr<const TDevicesTreeCopy> TWebPages::TakeDevicesTree(const TDevicesTreeFrame& window,
                                                                   const TUser* user) const {
    // Made at the first use and kept for the following pages. Neither this test nor Take locks
    // anything, so calls must stay on the main thread.
    if (!FTreeParts) FTreeParts = std::make_shared<TDevicesTreeParts>();
    return std::make_shared<const TTreeCopy>(TakeHeader(window.GUID(), user), FTreeParts->Take(window));
}

TBodyBuilder TWebPages::DevicesTreePageBuilder(const TDevicesTreeFrame& window, const TUser* user) const {
    // The copy was taken a moment ago, so its times need no new stamp.
    return DevicesTreePageBuilder(TakeDevicesTree(window, user), false);
}

// Touches no window, so one taken copy can serve several pages. With Now set, each of them shows
// the time at which it is written and not the time the copy was taken.
TBodyBuilder TWebPages::DevicesTreePageBuilder(std::shared_ptr<const TDevicesTreeCopy> taken, bool now) {
    return [taken = std::move(taken), now] {
        // The cast is not checked: Taken must come from TakeDevicesTree and must not be null.
        const auto& copy = static_cast<const TTreeCopy&>(*taken);
        THeaderCopy stamped;
        if (now) {
            // Other builders may be reading the same copy, so the new times go into a header of
            // this page's own.
            stamped = copy.Header;
            StampTimes(stamped);
        }
        TLines lines = PageStart(now ? stamped : copy.Header);
        lines.push_back("<br>");
        lines.push_back("<div id=\"devicestree\">");
        // Closes the device list's block and the page. PageEnd cannot be used, as the devices'
        // texts are added after the lines have been joined.
        constexpr std::string_view CEnd = "</div>\n</html>\n";
        size_t size = CEnd.size();
        // The first loop makes the texts that are not written yet, and the second just appends
        // them. Knowing the sum beforehand lets the page get its memory in one piece.
        for (const auto& device : copy.Devices) size += device->Text().size();
        std::string page = PageText(lines, size);
        for (const auto& device : copy.Devices) page += device->Text();
        page += CEnd;
        return page;
    };
}

TBodyBuilder TWebPages::DevicePageBuilder(const TDevice& device, const TGUID& selected, const TUser* user,
                                          const TSessionPeriod& last) const {
    const TDevicesTreeFrame* window = FindDevicesTreeFrameOfDevice(&device);
    const TTreeNode* deviceNode = window ? window->FindNode(static_cast<const IGUIDAble*>(&device)) : nullptr;
    // Pictures, captions and channels all come from the device's node, so without one there is no
    // page. This is thrown while the builder is being made, not when it runs.
    if (!deviceNode) throw Exception(_RSDevicesTreeFrameNotFound());
    struct TCopy {
        THeaderCopy Header;
        TWindowCopy Window;
        TNodeCopy Device;
        // The device, channel or parameter chosen on the page; empty when the request names none.
        TGUID Selected;
        TPeriod Period;
        // The unit's index and the number of units, in the order WriteChunkBlock takes them.
        std::pair<int32_t, int32_t> Chunk{3, 1};
    };
    // The header gets the empty GUID and not Selected, which is an object of the device and not a
    // window.
    TCopy copy{TakeHeader(TGUID::Empty(), user), CopyWindow(*window), CopyDeviceNode(*deviceNode), selected, {},
               last.Chunk};
    std::pair<TDateTime, TDateTime> range;
    // A period kept from the session fills the forms again; otherwise they start with today.
    if (last.Range) {
        range = *last.Range;
    } else {
        // Dropping the fraction of the day leaves today's midnight.
        const TDateTime today = std::floor(NowDateTime());
        range = {today, today + 1 - 1 / kMsPerDay};
    }
    copy.Period = {range.first, range.second};
    return PageBuilder(std::move(copy), [](const TCopy& copy) {
        TLines lines = PageStart(copy.Header);
        lines.push_back("<br>");
        const TWindowCopy& window = copy.Window;
        const std::string deviceGUID = copy.Device.GUID.ToString();
        // Caption lines of a node; Link opens the link unless the node is the selected one.
        const auto caption = [&](const TNodeCopy& node, const std::string& link) {
            // The selected node's caption is plain text with an extra class. The two tests below
            // must agree, or a link would be closed without having been opened.
            const bool isSelected = node.GUID == copy.Selected;
            lines.push_back(Format("<p class=\"node-caption %s\">", isSelected ? "selected" : ""));
            if (!isSelected) lines.push_back(link);
            lines.push_back(E(node.Text));
            if (!isSelected) lines.push_back("</a>");
            lines.push_back("</p>");
        };
        lines.push_back("<div id=\"device\">");
        lines.push_back("<div class=\"device\">");
        WriteNodeImage(lines, window, copy.Device);
        caption(copy.Device, Format("<a href=\"?request=device&guid=%s\">", deviceGUID));
        WriteStatusImageLines(lines, window.GUID, copy.Device.StatusImages);
        const auto objectLink = [&](const TNodeCopy& node) {
            // Links of channels and parameters repeat the device's GUID and add their own as the
            // object, so they lead to this same page with another selection.
            return Format("<a href=\"?request=device&guid=%s&object=%s\">", deviceGUID, node.GUID.ToString());
        };
        for (const TNodeCopy& channel : copy.Device.Children) {
            lines.push_back("<div class=\"channel\">");
            WriteNodeImage(lines, window, channel);
            caption(channel, objectLink(channel));
            WriteStatusImageLines(lines, window.GUID, channel.StatusImages);
            for (const TNodeCopy& parameter : channel.Children) {
                lines.push_back("<div class=\"parameter\">");
                WriteNodeImage(lines, window, parameter);
                caption(parameter, objectLink(parameter));
                WriteStatusImageLines(lines, window.GUID, parameter.StatusImages);
                lines.push_back("</div>");
            }
            // Closes the channel after its parameters, which are nested in it.
            lines.push_back("</div>");
        }
        lines.push_back("</div>");
        lines.push_back("</div>");
        lines.push_back("<br>");

        struct TBlock {
            const char* Name;
            const TResourceString* Title;
            std::initializer_list<const char*> Formats;
            // A position in Formats, as in TViewPageKind.
            int Checked;
            // Whether the form also asks for the time chunk; the summary's is the one that does.
            bool Chunk;
        };
        const TBlock blocks[] = {{"chart", &_RSChartStatistic, CImageFormats, 1, false},
                                 {"grid", &_RSGridStatistic, CTableFormats, 1, false},
                                 {"summary", &_RSSummaryStatistic, CTextFormats, 0, true}};
        bool first = true;
        for (const TBlock& block : blocks) {
            // The break goes between the blocks, so the first has none before it.
            if (!first) lines.push_back("<br>");
            first = false;
            lines.push_back(Format("<div id=\"%s-control\">", block.Name));
            lines.push_back(Format("<p class=\"title\">%s</p>", (*block.Title)()));
            lines.push_back(Format(
                "<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"%s-control\">",
                block.Name));
            // The requests are device-chart, device-grid and device-summary, so they differ from
            // those of the views' own pages.
            lines.push_back(Format("<input type=\"hidden\" name=\"request\" value=\"device-%s\">", block.Name));
            lines.push_back(Format("<input type=\"hidden\" name=\"guid\" value=\"%s\">", deviceGUID));
            // Narrows the request to the selected node; without a selection the field is left out
            // instead of being sent empty.
            if (!copy.Selected.IsEmpty())
                lines.push_back(Format("<input type=\"hidden\" name=\"object\" value=\"%s\">", copy.Selected.ToString()));
            // The period can always be edited here, as the form belongs to no view that might be
            // updating itself.
            WritePeriodBlock(lines, copy.Period, "");
            if (block.Chunk) WriteChunkBlock(lines, copy.Chunk.first, copy.Chunk.second);
            WriteFormatBlock(lines, block.Formats, block.Checked);
            WriteSubmit(lines);
            lines.push_back("</form>");
            lines.push_back("</div>");
        }
        return PageEnd(lines);
    });
}

TBodyBuilder TWebPages::ChartPageBuilder(TChartStatisticFrame& view, const TUser* user, TDateTime start,
                                         TDateTime end) const {
    struct TCopy {
        THeaderCopy Header;
        std::string GUID;
        TPeriod Period;
        bool AutoUpdate;
    };
    // All that the page needs of the view is copied here, because the lambda may run when the view
    // has changed or gone.
    TCopy copy{TakeHeader(view.GUID(), user), view.GUIDString(), ViewPeriod(view, start, end), view.AutoUpdateMode()};
    return PageBuilder(std::move(copy), [](const TCopy& copy) {
        const TPeriod& period = copy.Period;
        const char* disabled = DisabledSuffix(copy.AutoUpdate);
        TLines lines = PageStart(copy.Header);
        lines.push_back("<br>");
        // The page holds just a link: the browser fetches the chart with a request of its own,
        // which names the same period. Format 1 is PNG, as in CImageFormats.
        lines.push_back(Format("<img id=\"chart\" src=\"?request=chart&guid=%s&start=%s&end=%s&format=%d\"/>", copy.GUID,
                               LinkBound(period.Start), LinkBound(period.End), 1));
        WriteViewControls(lines, CChartPage, copy.GUID, period, copy.AutoUpdate, &_RSChartAutoUpdateMode, [&] {
            WritePeriodBlock(lines, period, disabled);
            lines.push_back("<div class=\"submit\">");
            // The three buttons send the same form. A browser adds the name of the pressed one to
            // the query, which tells backward, update and forward apart.
            lines.push_back(Format("<input class=\"submit-button\" type=\"submit\" name=\"backward\" value=\"%s\"%s>",
                                   "<<<", disabled));
            lines.push_back(Format("<input class=\"submit-button\" type=\"submit\" name=\"update\" value=\"%s\"%s>",
                                   _RSShow(), disabled));
            lines.push_back(Format("<input class=\"submit-button\" type=\"submit\" name=\"forward\"  value=\"%s\"%s>",
                                   ">>>", disabled));
            lines.push_back("</div>");
        });
        return PageEnd(lines);
    });
}

// Returns the page itself and has no builder, because the view writes its grid straight into the
// lines. The whole page is therefore made during the call, from the live view.
std::string TWebPages::GridPage(TGridStatisticFrame& view, const TUser* user, TDateTime start, TDateTime end) const {
    const TPeriod period = ViewPeriod(view, start, end);
    const bool autoUpdate = view.AutoUpdateMode();
    TLines lines = PageStart(view.GUID(), user);
    lines.push_back("<br>");
    // The update has to come before the export, so that the exported lines show the period named
    // in the form below them.
    view.UpdateGridFromWebInterface(period.Start, period.End);
    view.ExportGridHTMForWebInterface(lines);
    WriteViewControls(lines, CGridPage, view.GUIDString(), period, autoUpdate, &_RSGridAutoUpdateMode, [&] {
        WritePeriodBlock(lines, period, DisabledSuffix(autoUpdate));
        WriteSubmit(lines, DisabledSuffix(autoUpdate));
    });
    return PageEnd(lines);
}

std::string TWebPages::SummaryPage(TSummaryStatisticFrame& view, int64_t chunk, const TUser* user, TDateTime start,
                                   TDateTime end) const {
    const TPeriod period = ViewPeriod(view, start, end);
    const bool autoUpdate = view.AutoUpdateMode();
    int unit = 0;
    int64_t value = 0;
    // A chunk of 0 means that the request named none, and the view's own is taken. The span is
    // split into a unit and a count because the form shows it in that way.
    SplitTimeSpan(chunk != 0 ? chunk : view.TimeChunk(), unit, value);
    TLines lines = PageStart(view.GUID(), user);
    lines.push_back("<br>");
    // The span is put together again from the same unit and count as the form shows, in
    // milliseconds: 2 of a unit of 60 seconds give 120000.
    view.UpdateSummaryFromWebInterface(value * CTimeSpanUnitSeconds[unit] * 1000, period.Start, period.End);
    view.ExportSummaryHTMForWebInterface(lines);
    WriteViewControls(lines, CSummaryPage, view.GUIDString(), period, autoUpdate, &_RSSummaryAutoUpdateMode, [&] {
        WritePeriodBlock(lines, period, DisabledSuffix(autoUpdate));
        WriteChunkBlock(lines, unit, value);
        WriteSubmit(lines, DisabledSuffix(autoUpdate));
    });
    return PageEnd(lines);
}

TBodyBuilder TWebPages::MonitoringPageBuilder(TMonitoringFrame& view, const TUser* user) const {
    struct TCopy {
        THeaderCopy Header;
        std::string GUID;
    };
    return PageBuilder(TCopy{TakeHeader(view.GUID(), user), view.GUIDString()}, [](const TCopy& copy) {
        TLines lines = PageStart(copy.Header);
        lines.push_back("<br>");
        // Like the chart, the picture is fetched by the browser with a request of its own, though
        // without a period.
        lines.push_back(Format("<img id=\"monitoring\" src=\"?request=monitoring&guid=%s&format=%d\"/>", copy.GUID, 1));
        // The empty period is not used, as this kind has none, and the form holds just the button
        // that shows the page again.
        WriteViewControls(lines, CMonitoringPage, copy.GUID, {}, false, nullptr, [&] { WriteSubmit(lines); });
        return PageEnd(lines);
    });
}

std::string TWebPages::JournalPage(TJournalFrame* view, const TUser* user, TDateTime start, TDateTime end) const {
    // With a view this is the page of that journal window; without one it is the common journal,
    // made with a view that lives for this call alone.
    if (view) {
        const TPeriod period = ViewPeriod(*view, start, end);
        TLines lines = PageStart(view->GUID(), user);
        lines.push_back("<br>");
        view->UpdateJournalFromWebInterface(period.Start, period.End);
        view->ExportJournalHTMForWebInterface(lines);
        WriteViewControls(lines, CJournalPage, view->GUIDString(), period, false, nullptr, [&] {
            WritePeriodBlock(lines, period, "");
            WriteSubmit(lines);
        });
        return PageEnd(lines);
    }
    // The header is taken before the temporary view is added, so that view cannot turn up among
    // the links.
    TLines lines = PageStart(CCommonJournalGUID, user);
    TPeriod period;
    {
        auto& frames = TApplicationFrames::GetInstance();
        // The frames own the view after Add; the plain pointer is for use inside this block.
        TJournalFrame* journal = frames.Add(std::make_unique<TJournalFrame>(false));
        // The temporary view goes whatever the update or the export does.
        const std::unique_ptr<TJournalFrame, std::function<void(TJournalFrame*)>> release(
            journal, [&frames](TJournalFrame* frame) { frames.Free(frame); });
        // Kept in a variable outside the block, as the form below needs the period after the view
        // is gone.
        period = ViewPeriod(*journal, start, end);
        lines.push_back("<br>");
        journal->UpdateJournalFromWebInterface(period.Start, period.End);
        journal->ExportJournalHTMForWebInterface(lines);
    }
    lines.push_back("<br>");
    lines.push_back("<div id=\"control\">");
    // Written by hand because WriteViewControls would send request=frame with a view's GUID, and
    // the common journal has no lasting view to name. For the same reason there is no download
    // form here.
    lines.push_back("<form class=\"control-form\" action=\"\" method=\"GET\" name=\"journal-frame\">");
    lines.push_back("<input type=\"hidden\" name=\"request\" value=\"common-journal\">");
    WritePeriodBlock(lines, period, "");
    WriteSubmit(lines);
    lines.push_back("</form>");
    lines.push_back("</div>");
    return PageEnd(lines);
}

}  // namespace varno
