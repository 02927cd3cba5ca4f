#pragma once

// The desktop's icon list, "SysListView32": one icon per entry of the desktop folder, in columns
// down the primary monitor's work area, each with its name below it in white over a dark
// shadow. It answers the list-view messages the desktop is driven with (LVM_GETBKCOLOR,
// LVM_SETBKCOLOR, LVM_SETITEMPOSITION, LVM_GETITEMCOUNT, F5) from any process, and the private
// paint count of shell_messages.h.
//
// What lies behind the icons depends on where the list is:
// - a background colour: that colour, wherever the list lies;
// - no background colour (CLR_NONE) on an opaque desktop window ("Progman", "WorkerW"): the
//   wallpaper, and the list and its view are cut to the icons and their names, so whatever the
//   desktop window shows around them (a moving picture presented into it) stays visible;
// - no background colour on a glass window: fully transparent pixels, so the compositing manager
//   blends the icons and names over what lies below.
//
// Its parent takes part in the drawing through custom-draw notifications (shell_messages.h), and
// LVM_GETITEMRECT answers an item's icon, label or whole rectangle within the process.
//
// F2, or a second slow click on the selected icon, opens a rename box (rename_box.h) over its
// label. Enter renames the file in the desktop folder; a name with "/", an empty one or one
// another file has is refused with a line on standard error, and the box stays open. Escape and
// F5 give up; a click elsewhere takes the name.
//
// The list belongs to the shell's window thread; another thread of the shell (the engine) may
// subclass it and move its view.

#include <string>

#include "platform/windowing/types.h"

namespace mv::shell {

class Wallpaper;
class MimeIcons;

struct IconListSetup {
  std::string folder;                    // the desktop folder
  const Wallpaper* wallpaper = nullptr;  // outlives the list
  const MimeIcons* mime = nullptr;       // outlives the list
};

inline constexpr const char* kIconListClass = "SysListView32";

// Registers the class once per process; creates the list over the whole client area of view.
HWND CreateIconList(HWND view, const IconListSetup& setup);

// Brings the list's shape and painting in line with where its view lies now; the shell calls it
// right after it or the engine moved the view, so no frame shows the list in the wrong dress.
void RefreshIconListBackdrop(HWND list);

}  // namespace mv::shell
