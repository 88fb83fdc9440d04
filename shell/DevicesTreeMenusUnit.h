// The device list window's popup menus and tool bar as data: each item's name, image and texts in
// both languages, in the order the window shows them.
#pragma once

#include <span>

namespace varno {

struct TDevicesTreeMenuRow {
    int Depth;         // 0: item of the menu, 1: item of the last submenu
    const char* Name;  // nullptr: separator
    const char* Russian;
    const char* English;
    int Image;
    bool Submenu = false;
    bool Checkable = false;
};

struct TDevicesTreeButtonRow {
    const char* Name;
    const char* Action;  // nullptr: the button has its own click
    int Image;
    bool Gap;
    const char* Russian;
    const char* English;
};

// The prefix of the items' names in the interface texts.
inline constexpr const char* CDevicesTreePrefix = "TDevicesTreeFrame";

std::span<const TDevicesTreeMenuRow> AllDevicesMenuRows();
std::span<const TDevicesTreeMenuRow> DeviceMenuRows();
std::span<const TDevicesTreeMenuRow> ChannelMenuRows();
std::span<const TDevicesTreeMenuRow> ParameterMenuRows();
std::span<const TDevicesTreeButtonRow> DevicesTreeButtonRows();

// The English texts of the items; once, before the window translates them.
void RegisterDevicesTreeMenuTexts();

}  // namespace varno
