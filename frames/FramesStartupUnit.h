// The window classes' part of the programs' single start-up routine: their English texts and the
// hooks through which the device model finds windows (window count, device list of a device).
#pragma once

namespace varno {

// Safe to call more than once; registers once.
void RegisterFramesUnits();

}  // namespace varno
