#include "shell/context_menu.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "common/control_names.h"
#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/windowing/windowing.h"
#include "shell/language.h"

namespace mv::shell {
namespace {

using com::HRESULT;
using control::kDesktopWindowClass;
using control::kNotifyMessage;
namespace notify = control::notify;

std::atomic<uint32_t> g_live{0};

constexpr const char* kPauseText = "Pause Muravel";
constexpr const char* kResumeText = "Resume Muravel";
constexpr const char* kConfigureText = "Configure Muravel";
constexpr const char* kHelpText = "Control Muravel";
constexpr const char* kConfigProgram = "MuravelConfig.exe";

std::string OwnFolder() { return ModuleFolderOf(reinterpret_cast<const void*>(&OwnFolder)); }

std::string Tr(std::string_view english) {
  return lang::Translate(english, lang::ShellInstallFolder(OwnFolder()));
}

HWND EngineWindow() { return FindWindow(kDesktopWindowClass, ""); }

// The engine's answer, or nullopt when it did not answer in time (a hung engine).
std::optional<LRESULT> SendToEngine(HWND engine, int32_t code) {
  static const UINT message = RegisterWindowMessage(kNotifyMessage);
  LRESULT answer = 0;
  if (!SendMessageTimeout(engine, message, static_cast<WPARAM>(code), notify::kUserValue,
                          SMTO_ABORTIFHUNG, kEngineAnswerMs, &answer))
    return std::nullopt;
  return answer;
}

// The configure entry's picture, made once: a disc with two bars, and alpha 255 exactly where a
// pixel has any colour, so the black around the disc is transparent.
const uint32_t* MenuBitmap() {
  static uint32_t* pixels = [] {
    constexpr int n = com::kMenuBitmapSize;
    auto* made = new uint32_t[n * n];
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        int dx = 2 * x + 1 - n, dy = 2 * y + 1 - n;
        bool disc = dx * dx + dy * dy <= (n - 1) * (n - 1);
        bool bar = (x == 5 || x == 6 || x == 9 || x == 10) && y >= 4 && y <= 11;
        uint32_t colour = !disc ? 0x000000 : bar ? 0xFFFFFF : 0x2F6FD0;
        made[y * n + x] = colour | ((colour & 0xFFFFFF) ? 0xFF000000u : 0u);
      }
    }
    return made;
  }();
  return pixels;
}

class MenuObject final : public com::IShellExtInit,
                         public com::IContextMenu,
                         public com::IRunnableTask {
 public:
  MenuObject() { ++g_live; }
  MenuObject(const MenuObject&) = delete;
  MenuObject& operator=(const MenuObject&) = delete;

  HRESULT QueryInterface(const com::GUID& iid, void** object) override {
    if (!object) return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == com::IID_IShellExtInit)
      *object = static_cast<com::IShellExtInit*>(this);
    else if (iid == com::IID_IContextMenu)
      *object = static_cast<com::IContextMenu*>(this);
    else if (iid == com::IID_IRunnableTask)
      *object = static_cast<com::IRunnableTask*>(this);
    else
      return *object = nullptr, com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Initialize(const char* folder, void*, void*) override {
    DebugOutput("InitializeT");
    // Only the desktop's own background: other folders get no entries.
    if (!folder || DesktopFolder() != folder) return com::E_INVALIDARG;
    DebugOutput("Initialize OK");
    return com::S_OK;
  }

  HRESULT QueryContextMenu(com::IMenu* menu, UINT index, UINT firstId, UINT, UINT flags) override;
  HRESULT InvokeCommand(const com::CMINVOKECOMMANDINFO& info) override;
  HRESULT GetCommandString(uintptr_t command, UINT type, UINT*, char* buffer, UINT size) override;

  // The shell starts every shared task with it; this one has nothing to run.
  HRESULT Run() override { return com::S_OK; }
  HRESULT Kill(bool) override { return com::S_OK; }
  HRESULT Suspend() override { return com::S_OK; }
  HRESULT Resume() override { return com::S_OK; }
  uint32_t IsRunning() override { return com::S_OK; }

 private:
  ~MenuObject() { --g_live; }
  std::atomic<uint32_t> references_{1};
};

HRESULT MenuObject::QueryContextMenu(com::IMenu* menu, UINT index, UINT firstId, UINT, UINT flags) {
  DebugOutput("QUERY CONTEXT");
  if (flags & com::CMF_DEFAULTONLY) return com::MakeCount(0);
  if (!menu) return com::E_POINTER;
  com::MENUITEMINFO toggle;
  toggle.mask = com::MIIM_STATE | com::MIIM_ID | com::MIIM_STRING;
  toggle.id = firstId;
  std::string text;
  if (HWND engine = EngineWindow()) {
    // One question: a second one could only repeat the answer, and would double the wait on a
    // hung engine. No answer in time reads as "cannot be toggled now".
    std::optional<LRESULT> state = SendToEngine(engine, notify::kQueryPause);
    text = Tr(state == 1 ? kResumeText : kPauseText);
    if (!state || *state == -1) toggle.state = com::MFS_GRAYED;
  }
  toggle.text = text.c_str();  // no engine: an item without text
  if (!menu->InsertItem(index, toggle)) return com::E_FAIL;

  std::string configure = Tr(kConfigureText);
  com::MENUITEMINFO second;
  second.mask = com::MIIM_STATE | com::MIIM_ID | com::MIIM_STRING;
  second.id = firstId + 1;
  second.text = configure.c_str();
  if (UserInterfaceExports("SetWindowRgnEx")) {
    second.mask |= com::MIIM_BITMAP;
    second.bitmap = MenuBitmap();
  }
  if (!menu->InsertItem(index + 1, second)) return com::E_FAIL;
  return com::MakeCount(2);
}

HRESULT MenuObject::InvokeCommand(const com::CMINVOKECOMMANDINFO& info) {
  if ((info.verb & 0xFFFF) == 1) {
    // Started by absolute path from our own folder, never looked up; the result is not waited on.
    (void)ShellExecute(info.hwnd, "open", JoinPath(OwnFolder(), kConfigProgram), {}, "", 5);
    return com::S_OK;
  }
  HWND engine = EngineWindow();
  if (!engine) return com::S_OK;
  std::optional<LRESULT> state = SendToEngine(engine, notify::kQueryPause);
  if (!state) return com::S_OK;  // a hung engine: nothing to toggle
  (void)SendToEngine(engine, *state == 1 ? notify::kResume : notify::kPause);
  return com::S_OK;
}

HRESULT MenuObject::GetCommandString(uintptr_t command, UINT type, UINT*, char* buffer, UINT size) {
  if (command > 1 || !(type & com::GCS_HELPTEXTA)) return com::E_INVALIDARG;
  if (!buffer || size == 0) return com::E_INVALIDARG;
  // Both forms copy at most size bytes and always end the text, cut at a whole character.
  std::string text = (type & com::GCS_UNICODE) ? Tr(kHelpText) : kHelpText;
  size_t length = std::min<size_t>(text.size(), size - 1);
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return com::S_OK;
}

class MenuFactory final : public com::IClassFactory {
 public:
  MenuFactory() { ++g_live; }
  HRESULT QueryInterface(const com::GUID& iid, void** object) override {
    if (!object) return com::E_POINTER;
    if (iid != com::IID_IUnknown && iid != com::IID_IClassFactory)
      return *object = nullptr, com::E_NOINTERFACE;
    *object = static_cast<com::IClassFactory*>(this);
    AddRef();
    return com::S_OK;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(com::IUnknown* outer, const com::GUID& iid, void** object) override {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    if (outer) return com::CLASS_E_NOAGGREGATION;
    auto* made = new (std::nothrow) MenuObject;
    if (!made) return com::E_OUTOFMEMORY;
    HRESULT result = made->QueryInterface(iid, object);
    made->Release();  // the caller's reference, if any, keeps it
    return result;
  }
  HRESULT LockServer(bool lock) override {
    lock ? ++g_live : --g_live;
    return com::S_OK;
  }

 private:
  ~MenuFactory() { --g_live; }
  std::atomic<uint32_t> references_{1};
};

}  // namespace

com::IClassFactory* NewMenuClassFactory() { return new (std::nothrow) MenuFactory; }

uint32_t LiveMenuObjects() { return g_live.load(); }

void DebugOutput(std::string_view text) {
  static const bool enabled = [] {
    const char* value = std::getenv("MURAVEL_DEBUG_OUTPUT");
    return value && *value;
  }();
  if (enabled)
    std::fprintf(stderr, "MuravelShell: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace mv::shell
