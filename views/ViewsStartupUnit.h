// The views' part of the programs' single start-up routine: the folders of per-user view
// settings and the lister through which the scheduler finds the views' automatic reports.
#pragma once

namespace varno {

// Safe to call more than once; registers once (the window classes' part included).
void RegisterViewsUnits();

}  // namespace varno
