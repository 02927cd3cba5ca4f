// MuravelSaver.scr: the screensaver. It covers the whole virtual screen with one window, loads
// the engine from its own folder and lets it draw the screensaver background into that window.
// Any pointer movement after the first, or a mouse button, ends it; keys do not.
//
//   MuravelSaver.scr [/s]   run the screensaver
//   MuravelSaver.scr /p     preview request: nothing is drawn, the program exits
//   MuravelSaver.scr /c     configure: starts the configuration application and exits

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "hosts/command_line.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace {

constexpr const char* kSaverClass = "MVHOST";
constexpr const char* kSaverTitle = "MVHost";
constexpr uint32_t kCloseTimeoutMs = 5000;

struct Saver {
  mv::HWND window;
  bool moveSeen = false;
  mv::POINT firstPosition;
};
Saver g_saver;

// Where the system would show a debugger's output, the saver's lines go to standard error.
void DebugOutput(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string OwnFolder() { return std::string(mv::DirName(mv::ExecutablePath())); }

// Tells the engine's monitor window inside the saver window to stop its render loop, then ends
// the process. The send is bounded: a hung engine must not keep the saver on the screen.
[[noreturn]] void CloseSaver(const char* reason) {
  DebugOutput(reason);
  mv::HWND child =
      mv::FindWindowEx(g_saver.window, mv::HWND(), mv::control::kScreenWindowClass, nullptr);
  if (child) {
    mv::LRESULT ignored = 0;
    mv::SendMessageTimeout(child, mv::RegisterWindowMessage(mv::control::kNotifyMessage),
                           mv::control::notify::kStopRenderLoop, 0, mv::SMTO_ABORTIFHUNG,
                           kCloseTimeoutMs, &ignored);
  }
  _exit(0);
}

mv::LRESULT SaverProc(mv::HWND hwnd, mv::UINT message, mv::WPARAM wParam, mv::LPARAM lParam) {
  switch (message) {
    case mv::WM_MOUSEMOVE: {
      mv::POINT now;
      mv::GetCursorPos(&now);
      if (!g_saver.moveSeen) {
        g_saver.moveSeen = true;
        g_saver.firstPosition = now;
      }
      if (!(now == g_saver.firstPosition)) CloseSaver("Closing due to MOUSEMOVE");
      return 0;
    }
    case mv::WM_LBUTTONDOWN:
    case mv::WM_RBUTTONDOWN:
    case mv::WM_MBUTTONDOWN:
      CloseSaver("Closing due to MOUSE BUTTON");
    case mv::WM_CLOSE:
      CloseSaver("Closing due to WM_CLOSE");
    case mv::WM_ACTIVATE:
      if (wParam == 0) DebugOutput("Closing due to ACTIVATE");
      break;
    case mv::WM_DESTROY:
      mv::PostQuitMessage(0);
      return 0;
    case mv::WM_PAINT:
      return 0;
    default:
      break;
  }
  return mv::DefWindowProc(hwnd, message, wParam, lParam);
}

// Returns true when the command line asked for something other than running the saver (and
// that has been done).
bool HandleCommand(const std::string& text) {
  if (text.size() < 2 || (text[0] != '-' && text[0] != '/')) return false;
  DebugOutput("COMMAND LINE SUPPLIED");
  if (text[1] == 'p') {
    DebugOutput("PREVIEW");
    return true;
  }
  if (text[1] == 'c') {
    DebugOutput("CONFIGURE");
    auto started = mv::StartProcess(mv::JoinPath(OwnFolder(), "MuravelConfig.exe"), {});
    if (!started) DebugOutput("Configuration could not start: " + started.error().message);
    return true;
  }
  return false;
}

bool CreateSaverWindow() {
  mv::WNDCLASS windowClass;
  windowClass.className = kSaverClass;
  windowClass.procedure = SaverProc;
  windowClass.style = mv::CS_HREDRAW | mv::CS_VREDRAW;
  windowClass.cursor = mv::Cursor::Hidden;  // the engine's windows inside take it over
  mv::RegisterClass(windowClass);
  mv::RECT screen = mv::VirtualScreenRect();
  // Unmanaged: a window manager would frame it, or move it into a work area.
  g_saver.window = mv::CreateWindowEx(
      mv::WS_EX_TOOLWINDOW | mv::WS_EX_TOPMOST | mv::WS_EX_UNMANAGED, kSaverClass, kSaverTitle,
      mv::WS_POPUP | mv::WS_CLIPSIBLINGS | mv::WS_CLIPCHILDREN, screen.left, screen.top,
      screen.width(), screen.height(), mv::HWND());
  if (!g_saver.window) return false;
  mv::ShowWindow(g_saver.window, mv::SW_SHOWNORMAL);
  mv::UpdateWindow(g_saver.window);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  DebugOutput("SCREENSAVER LAUNCH");
  if (HandleCommand(mv::hosts::CommandText(argc, argv))) return 0;
  if (!CreateSaverWindow()) {
    DebugOutput("Quit due to init instance failure");
    return 0;
  }
  std::string enginePath = mv::JoinPath(OwnFolder(), "muracore.dll");
  auto engine = mv::Module::Load(enginePath);
  if (!engine) {
    DebugOutput("Quit due to dll load failure " + enginePath);
    return 0;
  }
  using SetupScreenRenderFn = int32_t (*)(uintptr_t window, int32_t monitorNumber);
  auto setup = engine->Entry<SetupScreenRenderFn>("SetupScreenRender");
  if (setup) setup(g_saver.window.id, 0);
  // The engine lives as long as the process; it is never unloaded.
  (void)new mv::Module(std::move(engine.value()));
  mv::MSG msg;
  while (mv::GetMessage(&msg, mv::HWND(), 0, 0) > 0) {
    mv::TranslateMessage(&msg);
    mv::DispatchMessage(&msg);
  }
  DebugOutput("Quit msg loop");
  return static_cast<int>(msg.wParam);
}
