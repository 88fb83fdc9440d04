// Start-up of the core: the version, the format settings and the core's English texts.
// Both programs call it once, first of all, in their main thread.
#pragma once

#include <cstdint>

namespace varno {

void InitializeCoreUnits();

// The moment the program started (Unix ms): set by InitializeCoreUnits, else by the first ask.
int64_t ProgramStartUnixMs();

}  // namespace varno
