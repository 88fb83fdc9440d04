/*
 * Ties each view's frame class to the desktop widget that shows it. RegisterViewsWidgets hands
 * over one factory per frame type, and a widget is built only when its factory is called with a
 * frame.
 */
#include "desktop/views/ViewsGuiStartupUnit.h"

#include <typeindex>

#include "desktop/views/ChartStatisticFrameWidgetUnit.h"
#include "desktop/views/GridStatisticFrameWidgetUnit.h"
#include "desktop/views/JournalFrameWidgetUnit.h"
#include "desktop/views/MonitoringFrameWidgetUnit.h"
#include "desktop/views/SummaryStatisticFrameWidgetUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

namespace {

// The key is the exact type TFrame, and the static_cast relies on it: the factory must be given a
// TFrame, as nothing is checked at run time.
template <typename TFrame, typename TWidget>
void Register() {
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
