#include "platform/desktop-shell/shell/icon_list.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/desktop-shell/shell/desktop_folder.h"
#include "platform/desktop-shell/shell/desktop_menu.h"
#include "platform/desktop-shell/shell/rename_box.h"
#include "platform/desktop-shell/shell/wallpaper.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/media/picture.h"
#include "platform/paint/icon_theme.h"
#include "platform/paint/paint.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

// One icon's cell: the icon centred at the top, its name on one line below.
constexpr int kCellWidth = 100;
constexpr int kCellHeight = 92;
constexpr int kIconSize = 48;
constexpr int kIconTop = 6;
constexpr int kLabelTop = 58;
constexpr int kLabelInset = 2;
constexpr int kGridMargin = 8;
// Room around a name's ink for its shadow and the rounding of centred text.
constexpr int kInkSlack = 2;
constexpr paint::Color kSelection{0x3D, 0x80, 0xFF, 0x78};
// Pictures named by a launcher's Icon key are read at most this large.
constexpr int kIconPictureLimit = 1024;
// A second click on the selected icon opens the rename box once it is clear that no double click
// follows: after the double-click time.
constexpr uintptr_t kRenameTimer = 1;
constexpr UINT kDoubleClickMs = 500;
// The longest file name the file system takes, in bytes.
constexpr size_t kNameLimit = 255;

paint::TextStyle LabelStyle() {
  paint::TextStyle style;
  style.font = "DejaVu Sans 10";
  style.color = paint::Color{255, 255, 255, 255};
  style.shadow = paint::TextShadow{paint::Color{0, 0, 0, 220}, 1, 1};
  style.align = paint::TextAlign::kCenter;
  style.ellipsis = true;
  return style;
}

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

bool Intersects(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

RECT Inflate(const RECT& r, int by) {
  return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by};
}

POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

void Log(const std::string& line) { std::fprintf(stderr, "explorer.exe: %s\n", line.c_str()); }

struct Item {
  DesktopItem entry;
  std::optional<POINT> placed;  // put there by LVM_SETITEMPOSITION
  RECT cell;
  RECT iconBox;
  RECT labelBox;  // the line the name is centred in
  RECT ink;       // where the name's pixels lie
  std::string themeIcon;
  std::shared_ptr<const Picture> picture;

  RECT Bounds() const { return Union(iconBox, ink); }
  RECT Highlight() const { return Inflate(Bounds(), kInkSlack); }
};

// What the list shows behind its icons.
enum class Backdrop { kColour, kWallpaper, kGlass };

class IconList {
 public:
  IconList(HWND hwnd, const IconListSetup& setup)
      : hwnd_(hwnd), setup_(setup), theme_(paint::IconTheme::Load(paint::kIconThemeName)) {
    if (auto line = paint::MeasureText("Ag", LabelStyle())) lineHeight_ = line->cy;
  }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void RefreshBackdrop();

 private:
  void Reload();
  void Layout();
  void Place(Item& item, POINT at) const;
  void Changed();
  void Paint();
  void DrawItem(paint::Painter& painter, const Item& item, bool selected) const;
  void UpdateShape();
  Backdrop CurrentBackdrop() const;
  RECT WorkArea() const;
  void ResolveIcon(Item& item) const;
  int HitTest(POINT point) const;
  void Select(int index);
  void Open(int index) const;
  bool SetPosition(WPARAM index, LPARAM packed);
  void InvalidateItem(int index);
  LRESULT NotifyDraw(paint::Painter& painter, uint32_t stage, int item, const RECT& area) const;
  bool ItemRect(WPARAM index, RECT* rect) const;
  void Click(int index);
  void BeginRename(int index);
  void EndRename(bool take);

  HWND hwnd_;
  IconListSetup setup_;
  paint::IconTheme theme_;
  std::vector<Item> items_;
  COLORREF background_ = CLR_NONE;
  int selected_ = -1;
  uint32_t paints_ = 0;
  std::optional<std::vector<RECT>> shape_;  // as last applied; nothing: never set
  int lineHeight_ = 16;
  HWND renameBox_;
  int renaming_ = -1;
  uint32_t lastClickTick_ = 0;
};

LRESULT IconList::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      Reload();
      return 0;
    case WM_SIZE:
    case WM_DISPLAYCHANGE:  // the work area the icons fill may have moved
      Layout();
      Changed();
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case LVM_GETBKCOLOR:
      return static_cast<LRESULT>(background_);
    case LVM_SETBKCOLOR:
      background_ = static_cast<COLORREF>(lParam);
      Changed();
      return 1;
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(items_.size());
    case LVM_SETITEMPOSITION:
      return SetPosition(wParam, lParam);
    case kMsgListPaintCount:
      return static_cast<LRESULT>(paints_);
    case LVM_GETITEMRECT:
      return ItemRect(wParam, reinterpret_cast<RECT*>(lParam));
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_F5)) {
        EndRename(false);
        Reload();
        Changed();
      } else if (wParam == static_cast<WPARAM>(VK_RETURN)) {
        Open(selected_);
      } else if (wParam == static_cast<WPARAM>(VK_F2)) {
        BeginRename(selected_);
      }
      return 0;
    case WM_LBUTTONDOWN:
      if (ExtensionHost* host = DesktopExtensions()) host->CloseMenu();
      Click(HitTest(PointOf(lParam)));
      return 0;
    case WM_RBUTTONDOWN:
      EndRename(true);
      Select(HitTest(PointOf(lParam)));
      SetFocus(hwnd_);
      return 0;
    case WM_RBUTTONUP:
      // The desktop's own menu belongs to its empty area; an icon's menu is not offered.
      if (HitTest(PointOf(lParam)) < 0) OpenDesktopMenuAt(hwnd_, PointOf(lParam));
      return 0;
    case WM_LBUTTONDBLCLK:
      KillTimer(hwnd_, kRenameTimer);
      Open(HitTest(PointOf(lParam)));
      return 0;
    case WM_TIMER:
      if (wParam != kRenameTimer) return DefWindowProc(hwnd_, message, wParam, lParam);
      KillTimer(hwnd_, kRenameTimer);
      BeginRename(selected_);
      return 0;
    case WM_COMMAND:
      // The rename box's notifications go on to the list's parent, as a list view's do.
      return SendMessage(GetAncestor(hwnd_, GA_PARENT), message, wParam, lParam);
    case kMsgRenameEnd:
      EndRename(wParam != 0);
      return 0;
    default:
      return DefWindowProc(hwnd_, message, wParam, lParam);
  }
}

// Reads the folder again; items that stay keep the place they were put at and the selection.
void IconList::Reload() {
  std::map<std::string, POINT> placed;
  for (const Item& item : items_) {
    if (item.placed) placed[item.entry.fileName] = *item.placed;
  }
  std::string selectedName = selected_ >= 0 ? items_[selected_].entry.fileName : "";
  items_.clear();
  selected_ = -1;
  for (DesktopItem& entry : ReadDesktopFolder(setup_.folder, *setup_.mime)) {
    Item item;
    item.entry = std::move(entry);
    if (auto it = placed.find(item.entry.fileName); it != placed.end()) item.placed = it->second;
    if (!selectedName.empty() && item.entry.fileName == selectedName) {
      selected_ = static_cast<int>(items_.size());
    }
    ResolveIcon(item);
    items_.push_back(std::move(item));
  }
  Layout();
}

// The primary monitor's work area in the list's coordinates.
RECT IconList::WorkArea() const {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  RECT area = monitors.empty() ? VirtualScreenRect() : monitors.front().workArea;
  RECT list{};
  GetWindowRect(hwnd_, &list);
  return RECT{area.left - list.left, area.top - list.top, area.right - list.left,
              area.bottom - list.top};
}

// Places the icons that were not put anywhere in columns, top to bottom, left to right.
void IconList::Layout() {
  RECT area = WorkArea();
  int rows = std::max(1, (area.height() - kGridMargin) / kCellHeight);
  int slot = 0;
  for (Item& item : items_) {
    if (item.placed) {
      Place(item, *item.placed);
      continue;
    }
    Place(item, POINT{area.left + kGridMargin + (slot / rows) * kCellWidth,
                      area.top + kGridMargin + (slot % rows) * kCellHeight});
    ++slot;
  }
}

void IconList::Place(Item& item, POINT at) const {
  constexpr int kLineWidth = kCellWidth - 2 * kLabelInset;
  item.cell = RECT{at.x, at.y, at.x + kCellWidth, at.y + kCellHeight};
  int iconLeft = at.x + (kCellWidth - kIconSize) / 2;
  item.iconBox = RECT{iconLeft, at.y + kIconTop, iconLeft + kIconSize, at.y + kIconTop + kIconSize};
  item.labelBox = RECT{at.x + kLabelInset, at.y + kLabelTop, at.x + kLabelInset + kLineWidth,
                       at.y + kLabelTop + lineHeight_};
  auto measured = paint::MeasureText(item.entry.label, LabelStyle(), kLineWidth);
  int width = measured ? std::min(measured->cx, kLineWidth) : kLineWidth;
  int left = item.labelBox.left + (kLineWidth - width) / 2;
  item.ink = RECT{left - kInkSlack, item.labelBox.top, left + width + kInkSlack,
                  item.labelBox.bottom + kInkSlack};
}

// After anything that changes what the list shows: its shape, then a repaint of all of it.
void IconList::Changed() {
  UpdateShape();
  InvalidateRect(hwnd_, nullptr, false);
}

Backdrop IconList::CurrentBackdrop() const {
  if (background_ != CLR_NONE) return Backdrop::kColour;
  // The window the view lies in: the shell's opaque desktop, or a glass window over it.
  HWND holder = GetAncestor(GetAncestor(hwnd_, GA_PARENT), GA_PARENT);
  bool glass = holder && (GetWindowLongPtr(holder, GWL_EXSTYLE) & WS_EX_GLASS);
  return glass ? Backdrop::kGlass : Backdrop::kWallpaper;
}

// Cut to the icons and names only on an opaque desktop window: there the moving picture the
// desktop window holds must show around them. On glass, transparent pixels do the same with
// soft edges, and the list keeps the pointer everywhere.
void IconList::UpdateShape() {
  std::vector<RECT> wanted;
  if (CurrentBackdrop() == Backdrop::kWallpaper) {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (static_cast<int>(i) == selected_) {
        wanted.push_back(items_[i].Highlight());
      } else {
        wanted.push_back(items_[i].iconBox);
        wanted.push_back(items_[i].ink);
      }
    }
    // Nothing to show is a shape of nothing, not the whole window.
    if (wanted.empty()) wanted.push_back(RECT{});
  }
  if (shape_ && *shape_ == wanted) return;
  shape_ = wanted;
  SetWindowShape(hwnd_, wanted);
  // The view around the list would hide the same picture: it takes the same shape.
  HWND view = GetAncestor(hwnd_, GA_PARENT);
  RECT list{}, holder{};
  GetWindowRect(hwnd_, &list);
  GetWindowRect(view, &holder);
  for (RECT& r : wanted) {
    if (r.empty()) continue;
    r = RECT{r.left + list.left - holder.left, r.top + list.top - holder.top,
             r.right + list.left - holder.left, r.bottom + list.top - holder.top};
  }
  SetWindowShape(view, wanted);
}

void IconList::RefreshBackdrop() {
  Changed();
  UpdateWindow(hwnd_);
}

void IconList::Paint() {
  PAINTSTRUCT ps;
  if (!BeginPaint(hwnd_, &ps)) return;
  ++paints_;
  // Also here: an exposure is how the list learns that its view moved to another window.
  UpdateShape();
  if (auto painter = paint::Painter::Open(hwnd_, ps.rcPaint)) {
    switch (CurrentBackdrop()) {
      case Backdrop::kColour:
        painter->Fill(ps.rcPaint, paint::Color::FromColorRef(background_));
        break;
      case Backdrop::kGlass:
        painter->Fill(ps.rcPaint, paint::kTransparent);
        break;
      case Backdrop::kWallpaper: {
        RECT list{};
        GetWindowRect(hwnd_, &list);
        setup_.wallpaper->Paint(*painter, POINT{list.left, list.top});
        break;
      }
    }
    LRESULT wanted = NotifyDraw(*painter, CDDS_PREPAINT, -1, ps.rcPaint);
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      if (!Intersects(item.Highlight(), ps.rcPaint)) continue;
      int index = static_cast<int>(i);
      LRESULT answer = (wanted & CDRF_NOTIFYITEMDRAW)
                           ? NotifyDraw(*painter, CDDS_ITEMPREPAINT, index, item.Highlight())
                           : CDRF_DODEFAULT;
      if (!(answer & CDRF_SKIPDEFAULT)) DrawItem(*painter, item, index == selected_);
      if (answer & CDRF_NOTIFYPOSTPAINT) {
        NotifyDraw(*painter, CDDS_ITEMPOSTPAINT, index, item.Highlight());
      }
    }
    if (auto done = painter->Finish(); !done) Log("painting the icons: " + done.error().message);
  }
  EndPaint(hwnd_, &ps);
}

// Lets the parent take part in drawing, as a list view's custom draw does. The painter travels
// by address, so the notification is only sent within the process (the parent is the view the
// shell made, or a subclass of it in the shell's process).
LRESULT IconList::NotifyDraw(paint::Painter& painter, uint32_t stage, int item,
                             const RECT& area) const {
  NMLVCUSTOMDRAW draw;
  draw.hdr.hwndFrom = hwnd_;
  draw.hdr.code = NM_CUSTOMDRAW;
  draw.drawStage = stage;
  draw.surface = &painter;
  draw.rc = area;
  draw.itemSpec = item < 0 ? 0 : static_cast<uintptr_t>(item);
  draw.itemState = item >= 0 && item == selected_ ? CDIS_SELECTED : 0;
  HWND parent = GetAncestor(hwnd_, GA_PARENT);
  return SendMessage(parent, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw));
}

// rect->left names the part on the way in. The rectangle goes back through a pointer, so only a
// caller in this process gets one: from elsewhere lParam is refused on the way.
bool IconList::ItemRect(WPARAM index, RECT* rect) const {
  if (!rect || index >= items_.size()) return false;
  const Item& item = items_[index];
  switch (rect->left) {
    case LVIR_ICON:
      *rect = item.iconBox;
      return true;
    case LVIR_LABEL:
      *rect = item.ink;
      return true;
    case LVIR_BOUNDS:
      *rect = item.Highlight();
      return true;
    default:
      return false;
  }
}

void IconList::DrawItem(paint::Painter& painter, const Item& item, bool selected) const {
  if (selected) painter.Fill(item.Highlight(), kSelection, paint::Painter::Blend::kOver);
  if (item.picture) {
    const Picture& p = *item.picture;
    PictureSize fit = FitInside(p.width, p.height, kIconSize, kIconSize);
    RECT dest{item.iconBox.left + (kIconSize - fit.width) / 2,
              item.iconBox.top + (kIconSize - fit.height) / 2, 0, 0};
    dest.right = dest.left + fit.width;
    dest.bottom = dest.top + fit.height;
    (void)painter.DrawPicture(paint::PictureView{p.pixels.data(), p.width, p.height, p.pitch,
                                                 paint::PixelAlpha::kStraight},
                              dest);
  } else if (!item.themeIcon.empty()) {
    (void)painter.DrawIcon(item.themeIcon, item.iconBox);
  }
  painter.DrawText(item.entry.label, item.labelBox, LabelStyle());
}

// The first of the item's icons that can be shown: a picture file, or a name the theme has.
void IconList::ResolveIcon(Item& item) const {
  for (std::string name : item.entry.icons) {
    if (name.empty()) continue;
    if (name.front() == '/') {
      std::error_code error;
      if (!std::filesystem::is_regular_file(name, error)) continue;
      DecodeOptions options = DecodeOptions::Within(kIconPictureLimit, kIconPictureLimit);
      options.scaleToFitWidth = options.scaleToFitHeight = 2 * kIconSize;
      if (auto picture = DecodePictureFile(name, options)) {
        item.picture = std::make_shared<const Picture>(std::move(*picture));
        return;
      }
      continue;
    }
    // Old launchers name the file ("app.png"); themes know the plain name.
    for (std::string_view extension : {".png", ".svg", ".xpm"}) {
      if (name.size() > extension.size() && name.ends_with(extension)) {
        name.resize(name.size() - extension.size());
      }
    }
    if (theme_.Find(name, kIconSize)) {
      item.themeIcon = name;
      return;
    }
  }
}

int IconList::HitTest(POINT point) const {
  // The icon drawn last lies on top.
  for (int i = static_cast<int>(items_.size()) - 1; i >= 0; --i) {
    if (items_[i].iconBox.contains(point) || items_[i].ink.contains(point)) return i;
  }
  return -1;
}

void IconList::InvalidateItem(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  RECT area = items_[index].Highlight();
  InvalidateRect(hwnd_, &area, false);
}

void IconList::Select(int index) {
  if (index == selected_) return;
  InvalidateItem(selected_);
  selected_ = index;
  UpdateShape();
  InvalidateItem(selected_);
}

// A click selects; a second, slow click on the icon already selected renames it.
void IconList::Click(int index) {
  uint32_t now = TickCount();
  bool slowSecond = index >= 0 && index == selected_ && GetFocus() == hwnd_ &&
                    now - lastClickTick_ > kDoubleClickMs;
  lastClickTick_ = now;
  EndRename(true);
  Select(index);
  SetFocus(hwnd_);
  if (slowSecond) SetTimer(hwnd_, kRenameTimer, kDoubleClickMs);
}

void IconList::BeginRename(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size()) || renameBox_) return;
  const Item& item = items_[index];
  RECT area{item.cell.left, item.labelBox.top - 2, item.cell.right, item.labelBox.bottom + 3};
  renameBox_ = CreateRenameBox(hwnd_, area, item.entry.fileName);
  if (renameBox_) renaming_ = index;
}

// Why a name cannot be a desktop file's name; empty when it can.
std::string NameProblem(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "a name cannot be empty, . or ..";
  if (name.find('/') != std::string::npos) return "a name cannot contain /";
  if (name.size() > kNameLimit) return "a name can be at most 255 bytes long";
  return {};
}

// Enter takes the name: the file is renamed in the desktop folder, never over another file. A
// name that cannot be taken keeps the box open with what was typed, so it can be mended.
void IconList::EndRename(bool take) {
  if (!renameBox_) return;
  std::string oldName = renaming_ >= 0 && renaming_ < static_cast<int>(items_.size())
                            ? items_[renaming_].entry.fileName
                            : "";
  std::string newName = GetWindowText(renameBox_);
  if (take && !oldName.empty() && newName != oldName) {
    std::string problem = NameProblem(newName);
    if (problem.empty()) {
      std::string from = JoinPath(setup_.folder, oldName), to = JoinPath(setup_.folder, newName);
      // No replace: a file of that name may have come since the list last looked.
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        problem = errno == EEXIST ? "a file named \"" + newName + "\" is already on the desktop"
                                  : std::strerror(errno);
      }
    }
    if (!problem.empty()) {
      Log("cannot rename \"" + oldName + "\" to \"" + newName + "\": " + problem);
      SetFocus(renameBox_);
      return;
    }
    // The icon keeps its place and the selection under its new name.
    items_[renaming_].entry.fileName = newName;
  }
  HWND box = renameBox_;
  renameBox_ = HWND();
  renaming_ = -1;
  DestroyWindow(box);
  SetFocus(hwnd_);
  if (take && newName != oldName) {
    Reload();
    Changed();
  }
}

void IconList::Open(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  const DesktopItem& entry = items_[index].entry;
  if (!entry.launcher) return;
  auto command = LauncherCommand(JoinPath(setup_.folder, entry.fileName));
  if (!command) {
    Log(command.error().message);
    return;
  }
  std::vector<std::string> arguments(command->arguments.begin() + 1, command->arguments.end());
  auto started = ShellExecute(hwnd_, "open", command->arguments.front(), arguments, command->folder,
                              SW_SHOWNORMAL);
  if (!started) Log("cannot start " + command->arguments.front() + ": " + started.error().message);
}

// x and y come packed in one parameter, so the request works from another process.
bool IconList::SetPosition(WPARAM index, LPARAM packed) {
  if (index >= items_.size()) return false;
  int i = static_cast<int>(index);
  InvalidateItem(i);
  items_[i].placed = PointOf(packed);
  Place(items_[i], *items_[i].placed);
  UpdateShape();
  InvalidateItem(i);
  return true;
}

LRESULT ListProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
    auto* setup = static_cast<const IconListSetup*>(create->createParams);
    if (!setup) return 0;
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<intptr_t>(new IconList(hwnd, *setup)));
    return 1;
  }
  auto* list = reinterpret_cast<IconList*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
    delete list;
    return 0;
  }
  return list ? list->Handle(message, wParam, lParam)
              : DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

HWND CreateIconList(HWND view, const IconListSetup& setup) {
  static const bool registered = [] {
    WNDCLASS wc;
    wc.className = kIconListClass;
    wc.procedure = ListProcedure;
    wc.style = CS_DBLCLKS;
    wc.cursor = Cursor::Arrow;
    return RegisterClass(wc) != 0;
  }();
  if (!registered) return nullptr;
  RECT client{};
  GetClientRect(view, &client);
  // On the 32-bit visual, like its view: the list moves between opaque and glass windows.
  return CreateWindowEx(WS_EX_GLASS, kIconListClass, "FolderView", WS_CHILD | WS_VISIBLE, 0, 0,
                        client.width(), client.height(), view, const_cast<IconListSetup*>(&setup));
}

void RefreshIconListBackdrop(HWND list) {
  auto* state = reinterpret_cast<IconList*>(GetWindowLongPtr(list, GWLP_USERDATA));
  if (state && GetClassName(list) == kIconListClass) state->RefreshBackdrop();
}

}  // namespace mv::shell
