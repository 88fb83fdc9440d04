#include "settings/gui/DesktopDialogsUnit.h"

namespace varno {

void RegisterDesktopDialogs() {
}

}  // namespace varno
