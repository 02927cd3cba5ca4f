/*
 * Builds and shows the desktop's context menu from shell extensions registered in the hive. Create
 * loads a class's library from its registered absolute path, once per path, keeps it in modules_,
 * and gets an object from the library's factory. CollectItems initialises each menu handler, lets
 * it insert items through a Collector that copies them, and gives each handler a run of command
 * ids. MakeMenuWindow shows a popup with one child window per item; the window procedures reach
 * the host through g_host and their item through the child's user-data index. Choosing an item
 * closes the menu, then invokes the handler's command.
 */
#include "platform/desktop-shell/shell/desktop_menu.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/base/known_folders.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/paint/paint.h"
#include "platform/registry/hive.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

constexpr int kItemHeight = 24;
constexpr int kTextLeft = 30;  // the picture column comes first
constexpr int kBorder = 1;
constexpr int kMinWidth = 160;
// Handlers get command ids from 1 up to 0x7FFF, shared among them in the order they are asked.
constexpr UINT kFirstCommandId = 1;
constexpr UINT kLastCommandId = 0x7FFF;
constexpr paint::Color kMenuColour{0xF2, 0xF2, 0xF2, 0xFF};
constexpr paint::Color kMenuEdge{0x97, 0x97, 0x97, 0xFF};
constexpr paint::Color kTextColour{0x10, 0x10, 0x10, 0xFF};
constexpr paint::Color kGrayedColour{0x9A, 0x9A, 0x9A, 0xFF};

// Set by SetDesktopExtensions and cleared by the destructor of the host it points to. The window
// procedures reach the host only through it.
ExtensionHost* g_host = nullptr;

void Say(const std::string& line) { std::fprintf(stderr, "explorer.exe: %s\n", line.c_str()); }

paint::TextStyle ItemStyle(bool grayed) {
  paint::TextStyle style;
  style.font = "DejaVu Sans 10";
  style.color = grayed ? kGrayedColour : kTextColour;
  return style;
}

// The key's unnamed value, cut at its first NUL. The result is empty when the value is missing or
// is not text.
std::string DefaultText(HiveRoot root, const KeyPath& key) {
  Expected<HiveValue> value = QueryValue(root, key, "");
  if (!value || value->type != ValueType::kText) return {};
  return value->data.substr(0, value->data.find('\0'));
}

bool IsGrayed(const com::MENUITEMINFO& info) {
  // Grayed only when the state is marked valid and every MFS_GRAYED bit is set.
  return (info.mask & com::MIIM_STATE) && (info.state & com::MFS_GRAYED) == com::MFS_GRAYED;
}

}  // namespace

// The answer to kMsgMenuItemState: the grayed flag plus a flag telling whether the item has a
// picture.
LRESULT ItemState(const ExtensionHost::Item& item) {
  return (IsGrayed(item.info) ? com::MFS_GRAYED : 0) |
         (item.bitmap.empty() ? 0 : kMenuItemHasBitmap);
}

void PaintItem(HWND hwnd, const ExtensionHost::Item* item) {
  PAINTSTRUCT ps;
  if (!BeginPaint(hwnd, &ps)) return;
  if (auto painter = paint::Painter::Open(hwnd, ps.rcPaint)) {
    RECT client{};
    GetClientRect(hwnd, &client);
    painter->Fill(client, kMenuColour);
    if (item && !item->bitmap.empty()) {
      paint::PictureView picture;
      picture.pixels = reinterpret_cast<const uint8_t*>(item->bitmap.data());
      picture.width = picture.height = com::kMenuBitmapSize;
      picture.pitch = 4 * com::kMenuBitmapSize;
      // The picture is centred vertically, 7 pixels in from the left, before the text column at
      // kTextLeft.
      int top = (client.height() - com::kMenuBitmapSize) / 2;
      (void)painter->DrawPicture(
          picture, RECT{7, top, 7 + com::kMenuBitmapSize, top + com::kMenuBitmapSize});
    }
    if (item) {
      painter->DrawText(item->text, RECT{kTextLeft, 0, client.right - 8, client.bottom},
                        ItemStyle(IsGrayed(item->info)));
    }
    (void)painter->Finish();
  }
  EndPaint(hwnd, &ps);
}

// Copies what a handler inserts, so nothing of the handler's is kept after the call.
class ExtensionHost::Collector final : public com::IMenu {
 public:
  Collector(std::vector<Item>* items, size_t handler) : items_(items), handler_(handler) {}
  bool InsertItem(UINT position, const com::MENUITEMINFO& info) override {
    Item item;
    item.info = info;
    item.handler = handler_;
    // The text and picture are copied, and their pointers in item.info are cleared, so no item
    // points into the handler's memory.
    if ((info.mask & com::MIIM_STRING) && info.text) item.text = info.text;
    if ((info.mask & com::MIIM_BITMAP) && info.bitmap)
      item.bitmap.assign(info.bitmap, info.bitmap + com::kMenuBitmapSize * com::kMenuBitmapSize);
    item.info.text = nullptr;
    item.info.bitmap = nullptr;
    // A position past the end appends. Example: with 3 items, position 10 inserts at index 3.
    items_->insert(items_->begin() + std::min<size_t>(position, items_->size()), std::move(item));
    return true;
  }

 private:
  std::vector<Item>* items_;
  size_t handler_;
};

// g_host is cleared first so window messages stop reaching this host. Closing the menu then
// destroys its window and handlers, and each started task is killed.
ExtensionHost::~ExtensionHost() {
  if (g_host == this) g_host = nullptr;
  CloseMenu();
  handlers_.clear();
  for (auto& task : tasks_) (void)task->Kill(false);
  tasks_.clear();
}

Expected<void*> ExtensionHost::Create(const com::GUID& clsid, const com::GUID& iid) {
  std::string path = DefaultText(HiveRoot::kClassesRoot, com::ClassServerKey(clsid));
  // Only by absolute path: a bare name would let the loader's search pick the library.
  if (path.empty() || path.front() != '/')
    return Error{ENOENT, "no library registered for " + com::FormatGuid(clsid)};
  // A library is loaded only once for all the classes it serves.
  auto loaded = modules_.find(path);
  if (loaded == modules_.end()) {
    Expected<Module> module = Module::Load(path);
    if (!module) return module.error();
    loaded = modules_.emplace(path, std::move(*module)).first;
  }
  auto entry = loaded->second.Entry<com::DllGetClassObjectFunction>(com::kGetClassObjectExport);
  if (!entry) return Error{ENOENT, path + " serves no classes"};
  void* factory = nullptr;
  // A successful call that still returns no factory counts as failure.
  if (!com::Succeeded(entry(&clsid, &com::IID_IClassFactory, &factory)) || !factory)
    return Error{ENOENT, path + " does not serve " + com::FormatGuid(clsid)};
  ComPtr<com::IClassFactory> owned(static_cast<com::IClassFactory*>(factory));
  void* object = nullptr;
  if (!com::Succeeded(owned->CreateInstance(nullptr, iid, &object)) || !object)
    return Error{ENOENT, com::FormatGuid(clsid) + " lacks the interface asked for"};
  // The caller owns the returned object and wraps it in a ComPtr of the interface it asked for.
  return object;
}

int ExtensionHost::StartSharedTasks() {
  Expected<std::vector<HiveNamedValue>> entries =
      EnumerateValues(HiveRoot::kLocalMachine, com::kSharedTaskKey);
  // A missing key and a failed enumeration both mean no tasks.
  if (!entries) return 0;  // none registered
  int started = 0;
  for (const HiveNamedValue& entry : *entries) {
    std::optional<com::GUID> clsid = com::ParseGuid(entry.name);
    if (!clsid) continue;
    Expected<void*> made = Create(*clsid, com::IID_IRunnableTask);
    if (!made) {
      Say("shared task " + entry.name + ": " + made.error().message);
      continue;
    }
    ComPtr<com::IRunnableTask> task(static_cast<com::IRunnableTask*>(*made));
    // A task is kept even when Run fails, so the destructor still kills it.
    if (com::Succeeded(task->Run())) ++started;
    tasks_.push_back(std::move(task));
  }
  return started;
}

void ExtensionHost::CollectItems() {
  handlers_.clear();
  items_.clear();
  Expected<std::vector<std::string>> names =
      EnumerateSubkeys(HiveRoot::kClassesRoot, com::kMenuHandlersKey);
  if (!names) return;
  const std::string desktop = DesktopFolder();
  UINT nextId = kFirstCommandId;
  for (const std::string& name : *names) {
    KeyPath key = KeyPath(com::kMenuHandlersKey).Child(name);
    std::optional<com::GUID> clsid = com::ParseGuid(DefaultText(HiveRoot::kClassesRoot, key));
    if (!clsid) continue;
    Expected<void*> made = Create(*clsid, com::IID_IShellExtInit);
    if (!made) {
      Say("menu handler " + name + ": " + made.error().message);
      continue;
    }
    ComPtr<com::IShellExtInit> init(static_cast<com::IShellExtInit*>(*made));
    if (!com::Succeeded(init->Initialize(desktop.c_str(), nullptr, nullptr))) continue;
    void* menu = nullptr;
    if (!com::Succeeded(init->QueryInterface(com::IID_IContextMenu, &menu)) || !menu) continue;
    Handler handler{ComPtr<com::IContextMenu>(static_cast<com::IContextMenu*>(menu)), nextId};
    Collector collector(&items_, handlers_.size());
    com::HRESULT added = handler.menu->QueryContextMenu(
        &collector, static_cast<UINT>(items_.size()), nextId, kLastCommandId, com::CMF_NORMAL);
    if (!com::Succeeded(added)) continue;
    // The low 16 bits of the result advance the ids. Example: nextId 1 and a result whose low bits
    // are 3 start the next handler at 4.
    nextId += static_cast<UINT>(added & 0xFFFF);
    handlers_.push_back(std::move(handler));
  }
}

void ExtensionHost::OpenDesktopMenu(POINT at) {
  // Items and handlers are rebuilt on every open, after any open menu is closed.
  CloseMenu();
  CollectItems();
  // With no items, no window is shown.
  if (items_.empty()) return;
  if (!MakeMenuWindow(at)) Say("cannot open the desktop menu");
}

void ExtensionHost::CloseMenu() {
  HWND menu = menu_;
  // menu_ is cleared before the window is destroyed, so item procedures running meanwhile find no
  // item.
  menu_ = 0;
  if (menu && IsWindow(menu)) DestroyWindow(menu);
  handlers_.clear();  // the handlers' objects go with their menu
  items_.clear();
}

void ExtensionHost::Choose(size_t index) {
  // An index beyond the items is ignored.
  if (index >= items_.size()) return;
  const Item& item = items_[index];
  if (IsGrayed(item.info) || item.handler >= handlers_.size()) return;
  Handler& handler = handlers_[item.handler];
  com::CMINVOKECOMMANDINFO info;
  // The verb is the item's offset in its handler's ids. Example: with firstId 4 and item id 6, the
  // verb is 2.
  info.verb = item.info.id - handler.firstId;
  info.show = SW_SHOWNORMAL;
  // Closed first: the command may take a while (a bounded wait on the engine).
  ComPtr<com::IContextMenu> menu(handler.menu.release());
  CloseMenu();
  (void)menu->InvokeCommand(info);
}

LRESULT MenuItemProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ExtensionHost* host = g_host;
  // MakeMenuWindow stores the item's index here.
  size_t index = static_cast<size_t>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  const ExtensionHost::Item* item =
      host && host->menu_ && index < host->items_.size() ? &host->items_[index] : nullptr;
  switch (message) {
    case WM_PAINT:
      PaintItem(hwnd, item);
      return 0;
    case WM_ERASEBKGND:
      // Returning 1 skips the erase, since WM_PAINT fills the whole client area.
      return 1;
    case kMsgMenuItemState:
      return item ? ItemState(*item) : 0;
    case WM_LBUTTONUP:
      // Choosing may destroy this window: nothing of it is touched afterwards.
      if (item) host->Choose(index);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT PopupProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (!BeginPaint(hwnd, &ps)) return 0;
      if (auto painter = paint::Painter::Open(hwnd, ps.rcPaint)) {
        RECT client{};
        GetClientRect(hwnd, &client);
        // Filling everything with the edge colour, then the inside with the menu colour, leaves a
        // frame kBorder wide.
        painter->Fill(client, kMenuEdge);
        painter->Fill(RECT{kBorder, kBorder, client.right - kBorder, client.bottom - kBorder},
                      kMenuColour);
        (void)painter->Finish();
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_KEYDOWN:
      // Escape closes the menu and everything collected for it.
      if (wParam == static_cast<WPARAM>(VK_ESCAPE) && g_host) g_host->CloseMenu();
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

bool ExtensionHost::MakeMenuWindow(POINT at) {
  // The classes are registered once per process, and a failed registration is not retried.
  static const bool registered = [] {
    WNDCLASS popup;
    popup.className = kPopupMenuClass;
    popup.procedure = PopupProcedure;
    popup.cursor = Cursor::Arrow;
    WNDCLASS item;
    item.className = kMenuItemClass;
    item.procedure = MenuItemProcedure;
    item.cursor = Cursor::Arrow;
    return RegisterClass(popup) != 0 && RegisterClass(item) != 0;
  }();
  if (!registered) return false;
  int width = kMinWidth;
  for (const Item& item : items_) {
    // The width fits the widest text plus the picture column and 24 pixels, never less than
    // kMinWidth. A text that cannot be measured is left out.
    if (Expected<SIZE> size = paint::MeasureText(item.text, ItemStyle(false)))
      width = std::max<int>(width, kTextLeft + size->cx + 24);
  }
  // Example: 3 items give 2 + 72 = 74 pixels.
  int height = 2 * kBorder + kItemHeight * static_cast<int>(items_.size());
  // Kept on the screen, as a menu opened near an edge opens towards the inside.
  RECT screen = VirtualScreenRect();
  // Example: with a screen right edge at 1920, a width of 200 and at.x 1850, x becomes 1720. When
  // the menu is wider than the screen, max keeps it at the left edge.
  int x = std::clamp<int>(at.x, screen.left, std::max(screen.left, screen.right - width));
  int y = std::clamp<int>(at.y, screen.top, std::max(screen.top, screen.bottom - height));
  // Unmanaged: a window manager would frame it and might move it.
  menu_ = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_UNMANAGED, kPopupMenuClass, "",
                         WS_POPUP, x, y, width, height, nullptr);
  if (!menu_) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    HWND item = CreateWindowEx(0, kMenuItemClass, items_[i].text, WS_CHILD, kBorder,
                               kBorder + kItemHeight * static_cast<int>(i), width - 2 * kBorder,
                               kItemHeight, menu_);
    // A child that cannot be created leaves an empty row.
    if (!item) continue;
    SetWindowLongPtr(item, GWLP_USERDATA, static_cast<intptr_t>(i));
    ShowWindow(item, SW_SHOWNA);
  }
  // SW_SHOWNA shows the menu without activating it.
  ShowWindow(menu_, SW_SHOWNA);
  SetWindowPos(menu_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return true;
}

ExtensionHost* DesktopExtensions() { return g_host; }
void SetDesktopExtensions(ExtensionHost* host) { g_host = host; }

// The point comes in client coordinates of hwnd and is turned into screen coordinates.
void OpenDesktopMenuAt(HWND hwnd, POINT at) {
  if (!g_host) return;
  ClientToScreen(hwnd, &at);
  g_host->OpenDesktopMenu(at);
}

}  // namespace mv::shell
