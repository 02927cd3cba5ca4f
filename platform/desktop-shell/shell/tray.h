#pragma once

// The bar's notification area: the icons programs add with Shell_NotifyIcon
// (platform/desktop-shell/client/notify_icon.h), drawn in a row left of the show-desktop button,
// and the one balloon that may show over them.
//
// The balloon is a top-level popup of class "BalloonTip" above the bar's right end, titled with
// the balloon's title; its child "BalloonText" carries and draws the text. So other programs
// read both as window texts. A click on the close box, or the timeout, posts
// NIN_BALLOONTIMEOUT to the icon's owner; a click anywhere else posts NIN_BALLOONUSERCLICK. A new
// balloon replaces the one showing (whose owner hears NIN_BALLOONTIMEOUT); removing the icon
// takes its balloon away silently.
//
// Runs on the shell's window thread, inside the bar's procedure.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop-shell/client/notify_icon.h"
#include "platform/paint/paint.h"
#include "platform/windowing/types.h"

namespace mv::shell {

class NotificationArea {
 public:
  // rightInset: the room right of the icons in the bar (its button).
  NotificationArea(HWND bar, int rightInset);
  ~NotificationArea();
  NotificationArea(const NotificationArea&) = delete;
  NotificationArea& operator=(const NotificationArea&) = delete;

  // Carries out an add, modify or delete; false when it is refused.
  bool Handle(const NotifyIconRequest& request);
  // Drops the icons of windows that are gone; true when one went.
  bool DropOrphans();
  // The balloon's timer fired.
  void BalloonTimedOut();
  // The balloon was clicked: on its close box or elsewhere.
  void BalloonClicked(bool onCloseBox);
  // A left click on the bar's client point: tells an icon there, if any; true when one was hit.
  bool Click(POINT point, const RECT& area);

  // The icons, from the right end of area leftwards.
  void Paint(paint::Painter& painter, const RECT& area) const;
  size_t count() const { return icons_.size(); }

  static constexpr size_t kMaxIcons = 64;

 private:
  struct Icon {
    HWND owner;
    uint32_t id = 0;
    UINT callback = 0;
    uint32_t image = 0;
    std::string tip;
  };
  struct Balloon {
    HWND owner;
    uint32_t id = 0;
    HWND window;
  };

  std::vector<Icon>::iterator Find(HWND owner, uint32_t id);
  void Apply(Icon& icon, const NOTIFYICONDATA& data);
  void ShowBalloon(const Icon& icon, const NOTIFYICONDATA& data);
  // Closes the balloon; event (NIN_*) goes to its owner unless empty.
  void CloseBalloon(std::optional<LPARAM> event);
  void Tell(HWND owner, uint32_t id, LPARAM event) const;
  POINT BalloonAnchor(size_t index) const;

  HWND bar_;
  int rightInset_;
  std::vector<Icon> icons_;
  std::optional<Balloon> balloon_;
};

// The timer the bar arms for the balloon and the one for orphan checks.
inline constexpr uintptr_t kBalloonTimer = 0x4201;
inline constexpr uintptr_t kOrphanTimer = 0x4202;

}  // namespace mv::shell
