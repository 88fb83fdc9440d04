// Fills the runner tables of the device list windows and the views with the desktop's dialogs;
// once, before the first window shows. A dialog unit adds its one line here.
#pragma once

namespace varno {

void RegisterDesktopDialogs();

}  // namespace varno
