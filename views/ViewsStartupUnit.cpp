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
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

namespace {

// The automatic report of a view window, tested in the order chart, grid, summary, journal;
// nullptr for other windows.
TAutoreport* AutoreportOf(TAttachableFrame* frame) {
    if (auto* chart = dynamic_cast<TChartStatisticFrame*>(frame)) return &chart->Autoreport();
    if (auto* grid = dynamic_cast<TGridStatisticFrame*>(frame)) return &grid->Autoreport();
    if (auto* summary = dynamic_cast<TSummaryStatisticFrame*>(frame)) return &summary->Autoreport();
    if (auto* journal = dynamic_cast<TJournalFrame*>(frame)) return &journal->Autoreport();
    return nullptr;
}

std::vector<TAutoreport*> ViewAutoreports() {
    std::vector<TAutoreport*> reports;
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (TAutoreport* report = AutoreportOf(frame)) reports.push_back(report);
    return reports;
}

}  // namespace

void RegisterViewsUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterFramesUnits();
        RegisterGridStatisticFrameStrings();
        RegisterChartStatisticFrameStrings();
        RegisterJournalFrameStrings();
        RegisterSummaryStatisticFrameStrings();
        RegisterMonitoringFrameStrings();
        RegisterMonitoringElementClasses();
        RegisterAutoreportStrings();
        RegisterUserViewFolder(&TGridStatisticFrame::ConfigDirectory);
        RegisterUserViewFolder(&TChartStatisticFrame::ConfigDirectory);
        RegisterUserViewFolder(&TSummaryStatisticFrame::ConfigDirectory);
        SetAutoreportsLister(&ViewAutoreports);
    });
}

}  // namespace varno
