/*
 * Pairs five view classes with the widget classes made for them, so that a widget can be created
 * from a frame known only by its base class.
 */
#include "views/gui/ViewsGuiStartupUnit.h"

#include <typeindex>

#include "views/ChartStatisticFrameUnit.h"
#include "views/gui/ChartStatisticFrameWidgetUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/gui/GridStatisticFrameWidgetUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/gui/JournalFrameWidgetUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/gui/MonitoringFrameWidgetUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/gui/SummaryStatisticFrameWidgetUnit.h"

namespace varno {

namespace {

template <typename TFrame, typename TWidget>
void Register() {
    // The cast is unchecked: the factory may only be given a TFrame, the type it is registered
    // under. The new widget comes back as a raw pointer, so releasing it falls to the receiving
    // side.
    RegisterAttachableFrameWidget(std::type_index(typeid(TFrame)), [](TAttachableFrame& frame) -> TAttachableFrameWidget* {
        return new TWidget(static_cast<TFrame&>(frame));
    });
}

}  // namespace

void RegisterViewsWidgets() {
    Register<TGridStatisticFrame, TGridStatisticFrameWidget>();
    Register<TJournalFrame, TJournalFrameWidget>();
    Register<TMonitoringFrame, TMonitoringFrameWidget>();
    Register<TSummaryStatisticFrame, TSummaryStatisticFrameWidget>();
    Register<TChartStatisticFrame, TChartStatisticFrameWidget>();
}

}  // namespace varno
