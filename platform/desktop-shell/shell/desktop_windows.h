#pragma once

// The desktop's own windows: "Progman" titled "Program Manager" over the virtual screen at the
// bottom of the window order, painting the wallpaper; its child "SHELLDLL_DefView" (the icon
// view) holding the icon list as its first child; and, once asked for the slide-show layout,
// two "WorkerW" windows just above "Progman" that paint the wallpaper too.
//
// The view and the list are made on the 32-bit visual, so the engine can move the view between
// the opaque "Progman" and its own glass window. Clicks on the bare desktop around a list that is
// cut to its icons reach the window the view lies in, which hands them to the list.
//
// Everything here runs on the shell's window thread.

#include <memory>

#include "platform/base/expected.h"
#include "platform/desktop-shell/shell/icon_list.h"
#include "platform/windowing/types.h"

namespace mv::shell {

class Wallpaper;

class Desktop {
 public:
  // Makes and shows the windows; an error when a class or window cannot be made.
  static Expected<std::unique_ptr<Desktop>> Create(Wallpaper* wallpaper,
                                                   const IconListSetup& listSetup);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  HWND progman() const { return progman_; }
  HWND view() const { return view_; }
  HWND list() const { return list_; }

  // For the window procedures.
  LRESULT HandleBackground(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  explicit Desktop(Wallpaper* wallpaper) : wallpaper_(wallpaper) {}
  Expected<void> MakeWindows(const IconListSetup& listSetup);
  HWND MakeBackground(const char* className, const char* title);
  HWND SlideShowLayout();
  void FollowDisplays();
  void WallpaperChanged();
  void PaintBackground(HWND hwnd);
  void ForwardToList(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  Wallpaper* wallpaper_;
  HWND progman_;
  HWND view_;
  HWND list_;
  HWND viewWorker_;   // the slide-show layout's WorkerW meant for the view
  HWND emptyWorker_;  // the one after it
};

}  // namespace mv::shell
