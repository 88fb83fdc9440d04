// The one start-up routine both programs run first: the core, every module's English texts and
// every registry of classes (terminals, parameters, devices) and the hooks through which lower
// layers find windows, views and the publisher, in one fixed order.
#pragma once

namespace varno {

void InitializeProgramUnits();
// Frees what InitializeProgramUnits created that must end before the process does.
void FinalizeProgramUnits();

}  // namespace varno
