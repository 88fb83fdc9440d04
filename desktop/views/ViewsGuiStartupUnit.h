// Registers the desktop widgets of the view windows; once, before the first window shows.
#pragma once

namespace varno {

void RegisterViewsWidgets();

}  // namespace varno
