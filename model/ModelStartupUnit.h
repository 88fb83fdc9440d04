// The model's part of the programs' single start-up routine: every module's English texts and
// the parameter classes.
#pragma once

namespace varno {

// Safe to call more than once; registers once.
void RegisterModelUnits();

}  // namespace varno
