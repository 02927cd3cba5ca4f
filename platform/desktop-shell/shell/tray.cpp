/*
 * Runs the bar's notification icons and its single balloon. Icons stay in icons_ in the order they
 * were added; icon i occupies slot i counted from the area's right end, and Paint, Click and
 * BalloonAnchor all use that same slot arithmetic. Handle applies add, modify and delete requests;
 * Apply copies only the flagged fields and shows or closes a balloon. A balloon is a BalloonTip
 * popup that owns a heap-allocated BalloonContent, with a BalloonText child that forwards its
 * clicks to the popup. The popup calls back into the area, which closes it and posts the event to
 * the icon's owner. Both timers are armed on the bar window and come back here through the bar's
 * procedure.
 */
#include "platform/desktop-shell/shell/tray.h"

#include <algorithm>

#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

constexpr const char* kBalloonClass = "BalloonTip";
constexpr const char* kBalloonTextClass = "BalloonText";

// Slot width shared by painting, hit testing and balloon anchoring, so the three stay aligned.
constexpr int kIconSlot = 28;  // each icon's room in the bar
constexpr int kIconSide = 18;
constexpr int kBalloonWidth = 340;
constexpr int kPadding = 12;
constexpr int kBadgeSide = 20;
constexpr int kCloseSide = 18;
constexpr int kGap = 6;  // between the balloon and the bar

constexpr paint::Color kBalloonColour{0xFB, 0xFB, 0xF4, 0xFF};
constexpr paint::Color kBalloonEdge{0x76, 0x76, 0x76, 0xFF};
constexpr paint::Color kInkColour{0x20, 0x20, 0x20, 0xFF};
constexpr paint::Color kCloseColour{0x70, 0x70, 0x70, 0xFF};

// What a balloon window shows; its GWLP_USERDATA.
struct BalloonContent {
  // The area that made the balloon; the area destroys the window in CloseBalloon and in its
  // destructor.
  NotificationArea* area;
  // The request's dwInfoFlags; NIIF_NONE draws no badge and starts the title at the padding.
  uint32_t badge = NIIF_NONE;
};

paint::TextStyle TitleStyle() {
  paint::TextStyle style;
  style.font = "DejaVu Sans Bold 10";
  style.color = kInkColour;
  return style;
}

paint::TextStyle BodyStyle() {
  paint::TextStyle style;
  style.font = "DejaVu Sans 9";
  style.color = kInkColour;
  style.ellipsis = false;
  return style;
}

int LineHeight(const paint::TextStyle& style) {
  auto size = paint::MeasureText("Ag", style);
  // Measured height of a sample string, at least 12; 16 when measuring fails.
  return size ? std::max<int>(size->cy, 12) : 16;
}

// Breaks text into lines no wider than width, at spaces (a run of spaces stays as it is inside a
// line); a word wider than a line gets a line of its own.
std::vector<std::string> WrapText(const std::string& text, const paint::TextStyle& style,
                                  int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  // Runs while start <= size, so a text ending in a space yields a final empty word. An empty text
  // gives one empty word and no line at all.
  while (start <= text.size()) {
    // With no further space, find gives npos and min turns it into the text's end; end + 1 then
    // passes size and ends the loop.
    size_t end = std::min(text.find(' ', start), text.size());
    std::string word = text.substr(start, end - start);
    // Empty words from a run of spaces are joined with " ", which keeps the run as it was.
    std::string candidate = line.empty() ? word : line + " " + word;
    auto size = paint::MeasureText(candidate, style);
    // An empty line always takes the word, so an over-wide word still gets placed, alone. Example:
    // if "one two" is too wide, "one" is pushed and "two" starts the next line. A failed
    // measurement keeps the candidate.
    if (!line.empty() && size && size->cx > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A standard icon as a coloured badge with its sign, so it needs no theme.
void DrawBadge(paint::Painter& painter, const RECT& box, uint32_t kind) {
  struct Badge {
    paint::Color colour;
    const char* sign;
  };
  // Default is the blue "i", used for info and for any kind not matched below. Balloon flags and
  // icon images share this table, so both the NIIF and IDI values are tested.
  Badge badge{{0x2D, 0x6C, 0xC8, 0xFF}, "i"};
  if (kind == NIIF_WARNING || kind == IDI_WARNING) badge = {{0xD8, 0x9A, 0x10, 0xFF}, "!"};
  if (kind == NIIF_ERROR || kind == IDI_ERROR) badge = {{0xC0, 0x30, 0x30, 0xFF}, "x"};
  if (kind == IDI_APPLICATION) badge = {{0x60, 0x68, 0x70, 0xFF}, ""};
  painter.Fill(box, badge.colour);
  paint::TextStyle style;
  style.font = "DejaVu Sans Bold 10";
  style.align = paint::TextAlign::kCenter;
  // Centres one line of the sign vertically in the box.
  int top = box.top + (box.height() - LineHeight(style)) / 2;
  painter.DrawText(badge.sign, RECT{box.left, top, box.right, box.bottom}, style);
}

// A kCloseSide square, moved 4 pixels up and right from the padded corner. For a client right of
// 340 it spans x 314..332 and y 8..26.
RECT CloseBox(HWND balloon) {
  RECT client{};
  GetClientRect(balloon, &client);
  return RECT{client.right - kPadding - kCloseSide + 4, kPadding - 4, client.right - kPadding + 4,
              kPadding - 4 + kCloseSide};
}

void PaintBalloon(HWND hwnd, const BalloonContent& content) {
  PAINTSTRUCT ps;
  if (!BeginPaint(hwnd, &ps)) return;
  if (auto painter = paint::Painter::Open(hwnd, ps.rcPaint)) {
    RECT client{};
    GetClientRect(hwnd, &client);
    // Fills the whole client with the edge colour, then the inside inset by one pixel, which
    // leaves a one-pixel border.
    painter->Fill(client, kBalloonEdge);
    painter->Fill(RECT{1, 1, client.right - 1, client.bottom - 1}, kBalloonColour);
    int left = kPadding;
    if (content.badge != NIIF_NONE) {
      DrawBadge(*painter, RECT{left, kPadding, left + kBadgeSide, kPadding + kBadgeSide},
                content.badge);
      // The badge and an 8-pixel gap push the title 28 pixels right.
      left += kBadgeSide + 8;
    }
    RECT close = CloseBox(hwnd);
    // The title is the popup's window text, clipped 4 pixels short of the close box.
    painter->DrawText(GetWindowText(hwnd),
                      RECT{left, kPadding + 2, close.left - 4, kPadding + 2 + kBadgeSide},
                      TitleStyle());
    paint::TextStyle cross = TitleStyle();
    cross.color = kCloseColour;
    cross.align = paint::TextAlign::kCenter;
    painter->DrawText("\u00D7", close, cross);
    (void)painter->Finish();
  }
  EndPaint(hwnd, &ps);
}

void PaintBalloonText(HWND hwnd) {
  PAINTSTRUCT ps;
  if (!BeginPaint(hwnd, &ps)) return;
  if (auto painter = paint::Painter::Open(hwnd, ps.rcPaint)) {
    RECT client{};
    GetClientRect(hwnd, &client);
    painter->Fill(client, kBalloonColour);
    paint::TextStyle style = BodyStyle();
    int lineHeight = LineHeight(style), top = 0;
    // Wraps at the child's width, which is the same textWidth that BalloonHeight used, so the
    // lines fit the height it chose.
    for (const std::string& line : WrapText(GetWindowText(hwnd), style, client.width())) {
      painter->DrawText(line, RECT{0, top, client.right, top + lineHeight}, style);
      top += lineHeight;
    }
    (void)painter->Finish();
  }
  EndPaint(hwnd, &ps);
}

LRESULT BalloonProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until ShowBalloon stores the content after creation, so messages sent during creation
  // skip painting and clicks.
  auto* content = reinterpret_cast<BalloonContent*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_NCDESTROY:
      SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
      delete content;
      return 0;
    case WM_PAINT:
      if (content) PaintBalloon(hwnd, *content);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONUP:
      // The area may destroy this window: nothing of it is touched afterwards.
      if (content) {
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        content->area->BalloonClicked(CloseBox(hwnd).contains(at));
      }
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// The text's own window: a click on it is a click on the balloon.
LRESULT BalloonTextProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintBalloonText(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONUP: {
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Turns the child's client point into the balloon's client coordinates, so the close-box
      // test works. With the child at (12, 40), a click at (0, 0) becomes (12, 40).
      HWND balloon = GetParent(hwnd);
      ClientToScreen(hwnd, &at);
      ScreenToClient(balloon, &at);
      return SendMessage(balloon, WM_LBUTTONUP, wParam, MAKELPARAM(at.x, at.y));
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

bool RegisterBalloonClasses() {
  // Both classes register once per process; if either fails, the cached result is false for good.
  static const bool registered = [] {
    WNDCLASS balloon;
    balloon.className = kBalloonClass;
    balloon.procedure = BalloonProcedure;
    balloon.cursor = Cursor::Arrow;
    WNDCLASS text;
    text.className = kBalloonTextClass;
    text.procedure = BalloonTextProcedure;
    text.cursor = Cursor::Arrow;
    return RegisterClass(balloon) != 0 && RegisterClass(text) != 0;
  }();
  return registered;
}

// The balloon's height for its text, with the title row above it.
int BalloonHeight(const std::string& text, int textWidth) {
  paint::TextStyle style = BodyStyle();
  size_t lines = std::max<size_t>(1, WrapText(text, style, textWidth).size());
  // Example: two lines of 16 give 12 + 20 + 8 + 32 + 12 = 84.
  return kPadding + kBadgeSide + 8 + static_cast<int>(lines) * LineHeight(style) + kPadding;
}

}  // namespace

NotificationArea::NotificationArea(HWND bar, int rightInset) : bar_(bar), rightInset_(rightInset) {}

NotificationArea::~NotificationArea() {
  // Takes the balloon away without posting any event to its owner.
  if (balloon_ && IsWindow(balloon_->window)) DestroyWindow(balloon_->window);
}

std::vector<NotificationArea::Icon>::iterator NotificationArea::Find(HWND owner, uint32_t id) {
  return std::find_if(icons_.begin(), icons_.end(),
                      [&](const Icon& icon) { return icon.owner == owner && icon.id == id; });
}

bool NotificationArea::Handle(const NotifyIconRequest& request) {
  const NOTIFYICONDATA& data = request.data;
  auto icon = Find(data.hWnd, data.uID);
  switch (request.message) {
    case NIM_ADD:
      // An add is refused for a duplicate owner and id pair, when kMaxIcons icons are already
      // listed, or when the owner window no longer exists.
      if (icon != icons_.end() || icons_.size() >= kMaxIcons || !IsWindow(data.hWnd)) return false;
      icons_.push_back(Icon{data.hWnd, data.uID});
      Apply(icons_.back(), data);
      // Re-armed on every add; it polls once a second for owners that have gone.
      SetTimer(bar_, kOrphanTimer, 1000);
      break;
    case NIM_MODIFY:
      if (icon == icons_.end()) return false;
      Apply(*icon, data);
      break;
    case NIM_DELETE:
      if (icon == icons_.end()) return false;
      // Deleting the icon that owns the balloon closes the balloon with no event.
      if (balloon_ && balloon_->owner == data.hWnd && balloon_->id == data.uID) {
        CloseBalloon(std::nullopt);
      }
      icons_.erase(icon);
      if (icons_.empty()) KillTimer(bar_, kOrphanTimer);
      break;
    default:
      return false;
  }
  // Every accepted request repaints the whole bar.
  InvalidateRect(bar_, nullptr, false);
  return true;
}

void NotificationArea::Apply(Icon& icon, const NOTIFYICONDATA& data) {
  // Only flagged fields change; the others keep their earlier values.
  if (data.uFlags & NIF_MESSAGE) icon.callback = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.image = data.hIcon;
  if (data.uFlags & NIF_TIP) icon.tip = data.szTip;
  if (!(data.uFlags & NIF_INFO)) return;
  bool own = balloon_ && balloon_->owner == icon.owner && balloon_->id == icon.id;
  if (data.szInfo.empty()) {
    // An empty info text closes only this icon's own balloon; another icon's balloon stays.
    if (own) CloseBalloon(std::nullopt);
    return;
  }
  ShowBalloon(icon, data);
}

void NotificationArea::ShowBalloon(const Icon& icon, const NOTIFYICONDATA& data) {
  // The balloon already showing, even this icon's own, is closed first and its owner hears a
  // timeout.
  CloseBalloon(NIN_BALLOONTIMEOUT);
  if (!RegisterBalloonClasses()) return;
  int textWidth = kBalloonWidth - 2 * kPadding;
  int height = BalloonHeight(data.szInfo, textWidth);
  // Valid only because Apply always receives an element of icons_.
  size_t index = static_cast<size_t>(&icon - icons_.data());
  POINT anchor = BalloonAnchor(index);
  RECT screen = VirtualScreenRect();
  // Puts the balloon's right edge 42 pixels right of the anchor, clamped to the screen; max covers
  // screens narrower than the balloon. Example: anchor 1850 gives x 1552.
  int x = std::clamp(anchor.x - kBalloonWidth + 3 * kIconSlot / 2, screen.left,
                     std::max(screen.left, screen.right - kBalloonWidth));
  // kGap above the bar, but never above the screen's top.
  int y = std::max<int>(screen.top, anchor.y - kGap - height);
  // Unmanaged: a window manager would frame it and might hand it the focus.
  HWND window = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_UNMANAGED, kBalloonClass,
                               data.szInfoTitle, WS_POPUP, x, y, kBalloonWidth, height, nullptr);
  if (!window) return;
  SetWindowLongPtr(window, GWLP_USERDATA,
                   reinterpret_cast<intptr_t>(new BalloonContent{this, data.dwInfoFlags}));
  // The text child fills the area below the title row, minus the bottom padding.
  int textTop = kPadding + kBadgeSide + 8;
  CreateWindowEx(0, kBalloonTextClass, data.szInfo, WS_CHILD | WS_VISIBLE, kPadding, textTop,
                 textWidth, height - textTop - kPadding, window);
  ShowWindow(window, SW_SHOWNA);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  balloon_ = Balloon{icon.owner, icon.id, window};
  // The requested timeout is forced into the min/max range before the timer is armed.
  uint32_t timeout = std::clamp(data.uTimeout, kMinBalloonTimeoutMs, kMaxBalloonTimeoutMs);
  SetTimer(bar_, kBalloonTimer, timeout);
  Tell(icon.owner, icon.id, NIN_BALLOONSHOW);
}

void NotificationArea::CloseBalloon(std::optional<LPARAM> event) {
  if (!balloon_) return;
  // The state is copied and cleared before anything is destroyed, so anything reached during
  // DestroyWindow sees no balloon.
  Balloon closing = *balloon_;
  balloon_.reset();
  KillTimer(bar_, kBalloonTimer);
  if (IsWindow(closing.window)) DestroyWindow(closing.window);
  if (event) Tell(closing.owner, closing.id, *event);
}

void NotificationArea::Tell(HWND owner, uint32_t id, LPARAM event) const {
  auto icon = std::find_if(icons_.begin(), icons_.end(),
                           [&](const Icon& i) { return i.owner == owner && i.id == id; });
  if (icon == icons_.end() || !icon->callback) return;
  // Posted, not sent: wParam carries the icon id and lParam the event. Nothing goes out when the
  // icon is gone or has no callback.
  PostMessage(owner, icon->callback, id, event);
}

void NotificationArea::BalloonTimedOut() { CloseBalloon(NIN_BALLOONTIMEOUT); }

void NotificationArea::BalloonClicked(bool onCloseBox) {
  // The close box counts as a timeout, not a user click.
  CloseBalloon(onCloseBox ? NIN_BALLOONTIMEOUT : NIN_BALLOONUSERCLICK);
}

bool NotificationArea::DropOrphans() {
  size_t before = icons_.size();
  // A balloon whose owner is gone is closed silently before the icons are swept.
  if (balloon_ && !IsWindow(balloon_->owner)) CloseBalloon(std::nullopt);
  std::erase_if(icons_, [](const Icon& icon) { return !IsWindow(icon.owner); });
  if (icons_.empty()) KillTimer(bar_, kOrphanTimer);
  // The timer is killed even when nothing was dropped, as long as the list is empty.
  if (icons_.size() == before) return false;
  InvalidateRect(bar_, nullptr, false);
  return true;
}

bool NotificationArea::Click(POINT point, const RECT& area) {
  if (point.x >= area.right || point.x < area.left) return false;
  // Slot counted from the right: with area.right 1876 and x 1860, (1875 - 1860) / 28 = 0, the
  // first icon. Empty slots return false.
  size_t index = static_cast<size_t>((area.right - 1 - point.x) / kIconSlot);
  if (index >= icons_.size()) return false;
  const Icon& icon = icons_[index];
  // The owner gets WM_LBUTTONUP as lParam and the icon id as wParam.
  if (icon.callback) PostMessage(icon.owner, icon.callback, icon.id, WM_LBUTTONUP);
  return true;
}

void NotificationArea::Paint(paint::Painter& painter, const RECT& area) const {
  int top = area.top + (area.height() - kIconSide) / 2;
  for (size_t i = 0; i < icons_.size(); ++i) {
    int right = area.right - static_cast<int>(i) * kIconSlot;
    // Icons that do not fit on the left are not drawn but stay in the list.
    if (right - kIconSlot < area.left) break;
    // Centres the badge in its slot, (28 - 18) / 2 = 5 pixels in.
    int left = right - kIconSlot + (kIconSlot - kIconSide) / 2;
    // The icon's image value is drawn as a badge kind.
    DrawBadge(painter, RECT{left, top, left + kIconSide, top + kIconSide}, icons_[i].image);
  }
}

POINT NotificationArea::BalloonAnchor(size_t index) const {
  RECT bar{};
  GetWindowRect(bar_, &bar);
  // Screen coordinates: rightInset_ skips the button, then index slots leftwards; the anchor is
  // the slot's centre on the bar's top edge.
  int right = bar.right - rightInset_ - static_cast<int>(index) * kIconSlot;
  return POINT{right - kIconSlot / 2, bar.top};
}

}  // namespace mv::shell
