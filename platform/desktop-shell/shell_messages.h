#pragma once

// What other programs may ask of the desktop shell's windows beyond the usual window messages.
//
// The shell's windows, found by class ("Progman" titled "Program Manager" at the bottom of the
// window order, its child "SHELLDLL_DefView" holding the icon list "SysListView32" as its first
// child, the bar "Shell_TrayWnd"), answer these private messages from any process of the system.

#include "platform/windowing/types.h"

namespace mv::paint {
class Painter;
}

namespace mv::shell {

// To "Progman": lay the desktop out as a picture slide show does. A "WorkerW" window appears
// just above "Progman" and takes the icon view when the view lies in "Progman"; an empty
// "WorkerW" that paints the wallpaper follows right after it in the window order. While another
// window holds the view (the engine's desktop window), the view stays there. Answers the WorkerW
// meant for the view; asked again, the same one.
inline constexpr UINT kMsgSlideShowLayout = WM_APP + 0x2C0;

// To "SysListView32": how often the icon list has painted since it was made (a 32-bit count
// that wraps), so a benchmark can tell whether anything makes the icons repaint.
inline constexpr UINT kMsgListPaintCount = WM_APP + 0x2C1;

// To "Shell_TrayWnd": how many icons its notification area holds.
inline constexpr UINT kMsgTrayIconCount = WM_APP + 0x2C2;

// The bar's show-desktop message: wParam 1 shows the bare desktop, 0 brings the windows back;
// lParam 1 marks a request of the user.
inline constexpr UINT kMsgShowDesktop = 1401;

// The icon list's custom-draw notification (WM_NOTIFY, NM_CUSTOMDRAW) to its parent, the icon
// view, inside the shell's process: once before the list paints (CDDS_PREPAINT; answer
// CDRF_NOTIFYITEMDRAW to hear about the items), then per item before (CDDS_ITEMPREPAINT;
// CDRF_SKIPDEFAULT leaves the item undrawn, CDRF_NOTIFYPOSTPAINT asks for the stage after) and
// after it is drawn (CDDS_ITEMPOSTPAINT). surface is the painter the list draws with: the parent
// may draw into it and read and write its pixels while the notification lasts.
struct NMLVCUSTOMDRAW {
  NMHDR hdr;
  uint32_t drawStage = 0;  // CDDS_*
  paint::Painter* surface = nullptr;
  RECT rc;                 // what is painted: the item's bounds, or the paint rectangle
  uintptr_t itemSpec = 0;  // the item's index
  uint32_t itemState = 0;  // CDIS_SELECTED when selected
};
inline constexpr uint32_t CDIS_SELECTED = 0x0001;

// From the rename box to the icon list it renames for: wParam 1 takes the name typed, 0 gives up.
inline constexpr UINT kMsgRenameEnd = WM_APP + 0x2C4;

// The desktop's context menu is a top-level "#32768" window; each of its items is a child of
// class "MenuItem" whose window text is the item's text, in menu order. To an item: its state,
// MFS_GRAYED when it cannot be chosen, plus kMenuItemHasBitmap when it shows a picture.
inline constexpr UINT kMsgMenuItemState = WM_APP + 0x2C3;
inline constexpr LRESULT kMenuItemHasBitmap = 0x100;
inline constexpr const char* kPopupMenuClass = "#32768";
inline constexpr const char* kMenuItemClass = "MenuItem";

}  // namespace mv::shell
