// Registration of the instrument drivers: every driver module's class and English texts. Both
// programs' start-up routine calls RegisterDriverClasses; RegisterDesktopDriverClasses holds
// the drivers only the desktop program polls, and lives in the library varno_drivers_desktop,
// which the service does not link.
#pragma once

namespace varno {

// Safe to call more than once; registers once.
void RegisterDriverClasses();
void RegisterDesktopDriverClasses();

}  // namespace varno
