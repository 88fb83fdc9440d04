// Start-up of the core: the version, the format settings and the core's English texts.
// Both programs call it once, first of all, in their main thread.
#pragma once

namespace varno {

void InitializeCoreUnits();

}  // namespace varno
