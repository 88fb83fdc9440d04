// The about box: the program's name and version.
#pragma once

namespace varno {

void RegisterAboutFormStrings();
void ShowAbout();

}  // namespace varno
