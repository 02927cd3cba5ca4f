#pragma once

// The component interfaces between the desktop shell and the extensions it loads: the desktop
// context menu's handlers and the shared task objects started with the shell. Small interfaces of
// our own, laid out like the ones the Windows shell uses, so an extension is written the same way:
//
// - A library exports DllGetClassObject(clsid, iid, out); the shell asks it for IClassFactory and
//   the factory makes objects. Every object counts its references and frees itself at zero; each
//   out pointer handed back carries one reference that its receiver releases.
// - Registration lives in the hive's classes root: "CLSID\{id}\InprocServer32" (default value:
//   the library's absolute path) and the menu handler list
//   "Directory\Background\ShellEx\ContextMenuHandlers\<name>" (default value: the class id). The
//   shared tasks are the values of HKLM kSharedTaskKey, each named by a class id.
// - Texts cross the boundary as UTF-8.
//
// Methods are called on the shell's main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windowing/types.h"

namespace mv::com {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
inline bool Succeeded(HRESULT result) { return result >= 0; }
// A success code that carries a count (QueryContextMenu: how many items were added).
inline HRESULT MakeCount(uint16_t count) { return count; }

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case.
std::optional<GUID> ParseGuid(std::string_view text);
std::string FormatGuid(const GUID& guid);  // upper-case, with braces

inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IRunnableTask{
    0x85788D00, 0x6807, 0x11D0, {0xB8, 0x10, 0x00, 0xC0, 0x4F, 0xD7, 0x06, 0xEC}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go through Release, never delete
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// folder: the absolute path of the folder whose background was clicked.
class IShellExtInit : public IUnknown {
 public:
  virtual HRESULT Initialize(const char* folder, void* dataObject, void* programKey) = 0;

 protected:
  ~IShellExtInit() = default;
};

// ---- Menus the shell lends a handler to fill ---------------------------------------------------

inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;

inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_BITMAP = 0x0080;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MFS_GRAYED = 0x0003;  // disabled and drawn gray

inline constexpr int kMenuBitmapSize = 16;  // menu bitmaps are 16 x 16, 32 bits per pixel

// One item as a handler describes it. text and bitmap are copied when the item is inserted.
struct MENUITEMINFO {
  UINT mask = 0;
  UINT state = 0;
  UINT id = 0;
  const char* text = nullptr;
  // kMenuBitmapSize^2 premultiplied-free 0xAARRGGBB pixels, rows top down; nullptr for none.
  const uint32_t* bitmap = nullptr;
};

class IMenu {
 public:
  // Inserts before the item at position (or at the end when position is past it).
  virtual bool InsertItem(UINT position, const MENUITEMINFO& item) = 0;

 protected:
  ~IMenu() = default;
};

struct CMINVOKECOMMANDINFO {
  HWND hwnd = 0;
  uintptr_t verb = 0;  // the item's offset from the first command id (low 16 bits)
  int show = 0;
};

inline constexpr UINT GCS_HELPTEXTA = 0x0001;
inline constexpr UINT GCS_UNICODE = 0x0004;
inline constexpr UINT GCS_HELPTEXTW = GCS_HELPTEXTA | GCS_UNICODE;

class IContextMenu : public IUnknown {
 public:
  virtual HRESULT QueryContextMenu(IMenu* menu, UINT index, UINT firstId, UINT lastId,
                                   UINT flags) = 0;
  virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO& info) = 0;
  // Copies at most size bytes, terminator included, into buffer.
  virtual HRESULT GetCommandString(uintptr_t command, UINT type, UINT* reserved, char* buffer,
                                   UINT size) = 0;

 protected:
  ~IContextMenu() = default;
};

class IRunnableTask : public IUnknown {
 public:
  virtual HRESULT Run() = 0;
  virtual HRESULT Kill(bool wait) = 0;
  virtual HRESULT Suspend() = 0;
  virtual HRESULT Resume() = 0;
  virtual uint32_t IsRunning() = 0;

 protected:
  ~IRunnableTask() = default;
};

// The exports an extension library offers.
using DllGetClassObjectFunction = HRESULT (*)(const GUID* clsid, const GUID* iid, void** object);
inline constexpr const char* kGetClassObjectExport = "DllGetClassObject";

// Where the shell finds its extensions.
inline constexpr const char* kMenuHandlersKey =
    "Directory\\Background\\ShellEx\\ContextMenuHandlers";
inline constexpr const char* kSharedTaskKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\SharedTaskScheduler";
std::string ClassServerKey(const GUID& clsid);  // "CLSID\{id}\InprocServer32"

}  // namespace mv::com
