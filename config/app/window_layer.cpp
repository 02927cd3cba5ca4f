#include "config/app/window_layer.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <thread>

#include "common/control_names.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

// The one layer of this process, for its window procedure.
WindowLayer* g_layer = nullptr;

bool OnXcb() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// A second run that finds the lock taken but no window yet waits this long for the first run's
// stand-in to appear (the first run may still be starting).
constexpr uint64_t kFindStandInMs = 5000;

}  // namespace

WindowLayer::WindowLayer(QObject* parent) : QObject(parent) {
  g_layer = this;
  standIn_ = CreateWindowEx(WS_EX_TOOLWINDOW, control::kConfigWindowClass,
                            control::kConfigWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr);
  if (standIn_) SubclassWindow(standIn_, &WindowLayer::Procedure);
  notifier_ = new QSocketNotifier(MessageQueueFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &WindowLayer::Pump);
  // Messages may already wait from before the notifier existed.
  QMetaObject::invokeMethod(this, &WindowLayer::Pump, Qt::QueuedConnection);
}

WindowLayer::~WindowLayer() {
  if (standIn_) DestroyWindow(standIn_);
  if (g_layer == this) g_layer = nullptr;
}

void WindowLayer::Pump() {
  // A handler never runs a loop of its own, but Qt may deliver the notifier from inside one
  // that a queued call opened; the layer's pump must not run inside itself.
  if (pumping_) return;
  pumping_ = true;
  PumpMessages();
  pumping_ = false;
}

LRESULT WindowLayer::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowLayer* layer = g_layer;
  if (!layer) return DefWindowProc(hwnd, message, wParam, lParam);
  // Each answer is given before the work runs: the sender is free at once.
  auto later = [layer](auto work) { QMetaObject::invokeMethod(layer, work, Qt::QueuedConnection); };
  static const UINT newSkin = RegisterWindowMessage(control::kNewSkinMessage);
  static const UINT raise = RegisterWindowMessage(kRaiseMessage);
  if (message == newSkin) {
    later([layer] { emit layer->newSkin(); });
    return 0;
  }
  if (message == raise) {
    later([layer] { emit layer->raiseRequested(); });
    return 0;
  }
  if (message == WM_CLOSE) {
    later([layer] { emit layer->closeRequested(); });
    return 0;
  }
  if (message == control::kEngineErrorReport) {
    int code = static_cast<int>(wParam);
    int value = static_cast<int>(lParam);
    later([layer, code, value] { emit layer->engineError(code, value); });
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

std::vector<MonitorArea> WindowLayer::Monitors() {
  std::vector<MonitorArea> areas;
  for (const MonitorDescription& monitor : DescribeDisplays()) {
    const RECT& r = monitor.rect;
    const RECT& w = monitor.workArea;
    areas.push_back({QRect(r.left, r.top, r.width(), r.height()),
                     QRect(w.left, w.top, w.width(), w.height()), monitor.primary});
  }
  return areas;
}

int WindowLayer::MonitorCount() { return static_cast<int>(DescribeDisplays().size()); }

HWND WindowLayer::HandleOf(QWidget* window) {
  if (!window || !OnXcb() || !HasDisplay()) return nullptr;
  return HWND(static_cast<uint32_t>(window->winId()));
}

void WindowLayer::Maximize(QWidget* window) {
  window->showMaximized();
  if (HWND hwnd = HandleOf(window)) ShowWindow(hwnd, SW_MAXIMIZE);
}

void WindowLayer::BringToFront(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
  if (HWND hwnd = HandleOf(window)) SetForegroundWindow(hwnd);
}

bool RaiseOtherRun() {
  if (AcquireDisplayLock(kWindowLock)) {
    // A run that held the lock and ended leaves no window; one that still runs keeps it.
    return false;
  }
  UINT raise = RegisterWindowMessage(kRaiseMessage);
  uint64_t end = TickCount64() + kFindStandInMs;
  do {
    if (HWND other = FindWindow(control::kConfigWindowClass, control::kConfigWindowTitle)) {
      PostMessage(other, raise, 0, 0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (TickCount64() < end);
  // The lock's holder never made a window: open one of our own rather than nothing.
  return false;
}

}  // namespace mv::config
