// The journal's writer for a window added: its text names the kind of window.
#include <mutex>

#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "storage/JournalUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalViewWritersUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

using TSeverity = TJournalEntry::TSeverity;

// Goes through call_once, so repeated calls, from several threads too, add the table a single
// time. Each text must keep exactly one "%s", since the writer below passes the caption alone.
void RegisterJournalViewWritersStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSEventAttachableFrameAdded, "Form \"%s\" created"},
            {&_RSEventDevicesTreeFrameAdded, "Device tree form \"%s\" created"},
            {&_RSEventGridStatisticFrameAdded, "Grid statistics form \"%s\" created"},
            {&_RSEventChartStatisticFrameAdded, "Chart statistics form \"%s\" created"},
            {&_RSEventSummaryStatisticFrameAdded, "Statistics summary form \"%s\" created"},
        });
    });
}

namespace {

// A null frame gives an empty caption, so the entry then reads: Form "" created.
std::string Caption(const TAttachableFrame* frame) {
    return frame ? frame->Caption() : std::string();
}

}  // namespace

void JournalAttachableFrameAdded(TJournal& journal, const TAttachableFrame* frame, const TUser* user) {
    const std::string caption = Caption(frame);
    std::string text = Format(_RSEventAttachableFrameAdded(), caption);
    // The general text stands unless a cast succeeds; a null frame fails each of them and keeps
    // it. The checks are not exclusive: a later match overwrites an earlier one, so a class
    // derived from another kind listed here has to be tested after its base.
    if (dynamic_cast<const TDevicesTreeFrame*>(frame))
        text = Format(_RSEventDevicesTreeFrameAdded(), caption);
    if (dynamic_cast<const TGridStatisticFrame*>(frame))
        text = Format(_RSEventGridStatisticFrameAdded(), caption);
    if (dynamic_cast<const TChartStatisticFrame*>(frame))
        text = Format(_RSEventChartStatisticFrameAdded(), caption);
    if (dynamic_cast<const TSummaryStatisticFrame*>(frame))
        text = Format(_RSEventSummaryStatisticFrameAdded(), caption);
    AddFrameEntry(journal, frame, text, TSeverity::Info, user);
}

}  // namespace varno
