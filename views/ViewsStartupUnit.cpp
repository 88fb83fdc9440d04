/*
 * Registers the views' strings, monitoring element classes, per-user folders and automatic reports
 * with the units that use them, in one run per process. The reports are handed over as a function
 * rather than a list, because windows come and go after start-up.
 */
#include "views/ViewsStartupUnit.h"

#include <mutex>
#include <vector>

#include "acquisition/AutoreportUnit.h"
#include "frames/FramesStartupUnit.h"
#include "model/ParameterUnit.h"
#include "views/AutoreportRunUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/JournalViewWritersUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/PDFUnit.h"
#include "views/StatisticViewFileUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

namespace {

// The automatic report of a view window (chart, grid, summary or journal); nullptr for other
// windows.
TAutoreport* AutoreportOf(TAttachableFrame* frame) {
    // The returned pointer refers to the report the view itself hands out; the caller does not own
    // it.
    if (auto* view = dynamic_cast<TStatisticViewFrame*>(frame)) return &view->Autoreport();
    if (auto* journal = dynamic_cast<TJournalFrame*>(frame)) return &journal->Autoreport();
    return nullptr;
}

std::vector<TAutoreport*> ViewAutoreports() {
    std::vector<TAutoreport*> reports;
    // Built anew on each call from the current frames; windows without a report are left out.
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (TAutoreport* report = AutoreportOf(frame)) reports.push_back(report);
    return reports;
}

}  // namespace

void RegisterViewsUnits() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished. If a registration throws, the
    // flag stays unset and the next call repeats the whole list from the top.
    std::call_once(once, [] {
        RegisterFramesUnits();
        RegisterGridStatisticFrameStrings();
        RegisterChartStatisticFrameStrings();
        RegisterJournalFrameStrings();
        RegisterJournalViewWritersStrings();
        RegisterSummaryStatisticFrameStrings();
        RegisterMonitoringFrameStrings();
        RegisterMonitoringElementClasses();
        RegisterAutoreportStrings();
        RegisterPDFStrings();
        RegisterUserViewFolder(&TGridStatisticFrame::ConfigDirectory);
        RegisterUserViewFolder(&TChartStatisticFrame::ConfigDirectory);
        RegisterUserViewFolder(&TSummaryStatisticFrame::ConfigDirectory);
        SetAutoreportsLister(&ViewAutoreports);
    });
}

}  // namespace varno
