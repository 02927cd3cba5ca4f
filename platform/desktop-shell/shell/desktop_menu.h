#pragma once

// The shell's side of its extensions (shell_extension.h): the libraries registered in the hive's
// classes root, the shared tasks started with the shell, and the desktop background's context
// menu, which the registered menu handlers fill.
//
// A right click on the desktop's empty area opens the menu (a "#32768" window, shell_messages.h)
// at the pointer. A click on an item runs the handler's command for it; Escape, a click outside
// the menu or another right click on the desktop closes it.
//
// Everything here runs on the shell's window thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/modules.h"
#include "platform/desktop-shell/shell_extension.h"
#include "platform/windowing/types.h"

namespace mv::shell {

// Releases a component reference when it goes.
struct ComRelease {
  void operator()(com::IUnknown* object) const {
    if (object) object->Release();
  }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease>;

class ExtensionHost {
 public:
  ExtensionHost() = default;
  ExtensionHost(const ExtensionHost&) = delete;
  ExtensionHost& operator=(const ExtensionHost&) = delete;
  ~ExtensionHost();

  // An object of a registered class, asked for one interface. The class's library must be
  // registered by absolute path; it stays loaded for the life of the host.
  Expected<void*> Create(const com::GUID& clsid, const com::GUID& iid);

  // Creates and runs every shared task registered under HKLM; they live as long as the host.
  // Returns how many started.
  int StartSharedTasks();

  // Opens the desktop's context menu at a point on the screen (closing one that is open).
  void OpenDesktopMenu(POINT at);
  void CloseMenu();
  HWND menuWindow() const { return menu_; }

 private:
  struct Handler {
    ComPtr<com::IContextMenu> menu;
    UINT firstId = 0;
  };
  struct Item {
    com::MENUITEMINFO info;
    std::string text;
    std::vector<uint32_t> bitmap;
    size_t handler = 0;
  };
  class Collector;
  friend LRESULT MenuItemProcedure(HWND, UINT, WPARAM, LPARAM);
  friend LRESULT ItemState(const Item& item);
  friend void PaintItem(HWND hwnd, const Item* item);

  void CollectItems();
  bool MakeMenuWindow(POINT at);
  void Choose(size_t index);

  std::map<std::string, Module> modules_;  // by path
  std::vector<ComPtr<com::IRunnableTask>> tasks_;
  std::vector<Handler> handlers_;
  std::vector<Item> items_;
  HWND menu_ = 0;
};

// The host the desktop's windows open the menu through (null until the shell made one).
ExtensionHost* DesktopExtensions();
void SetDesktopExtensions(ExtensionHost* host);

// Opens the desktop menu at a point of a window's client area, when there is a host.
void OpenDesktopMenuAt(HWND hwnd, POINT at);

}  // namespace mv::shell
