// The automatic report a view window owns: whether it runs, its schedules, and the run itself,
// which each kind of view fills in with its rendering, mailing and saving. The scheduler finds the
// reports of the open windows through the lister the views fill in at start-up.
#pragma once

#include <vector>

#include "acquisition/ScheduleUnit.h"

namespace varno {

class TAutoreport {
public:
    TAutoreport() = default;
    virtual ~TAutoreport() = default;
    TAutoreport(const TAutoreport&) = delete;
    TAutoreport& operator=(const TAutoreport&) = delete;

    bool Active = false;
    TScheduleList Schedules;

    // Reports the period from Schedule's Upcoming minus its Seconds up to Upcoming. A view
    // kind without a report of its own raises.
    virtual void Execute(const TSchedule& schedule);
};

// The reports of the open view windows, in window order.
using TAutoreportsLister = std::vector<TAutoreport*> (*)();
void SetAutoreportsLister(TAutoreportsLister lister);
// What the lister gives; nothing without one.
std::vector<TAutoreport*> OpenAutoreports();

}  // namespace varno
