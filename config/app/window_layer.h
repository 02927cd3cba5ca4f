// The configuration window as the rest of the system sees it: a hidden stand-in window of class
// "#32770" titled "Muravel 8 Configuration", made through the window layer, which other processes
// find and send to whatever toolkit draws the real window.
//
// The layer's messages are pumped from Qt's event loop (a socket notifier on the layer's queue
// descriptor), and every handler only queues work for Qt and returns at once. So a box, menu or
// dialog that runs its own Qt loop never stops the layer: another process's send is answered while
// a box is open, and a sender never waits on a box it caused.
//
// Only these cross processes: PX_NEWSKIN, WM_CLOSE, the engine's error report (1105) and the
// raise request a second run sends. Everything else the window says to itself travels on the
// ConfigBus.
#pragma once

#include <QObject>
#include <QRect>
#include <memory>
#include <vector>

#include "config/app/layout.h"
#include "platform/windowing/types.h"

class QSocketNotifier;
class QWidget;

namespace mv::config {

// The request a second run sends the first one's stand-in: restore the window and raise it.
inline constexpr const char* kRaiseMessage = "MURAVEL_CONFIG_RAISE";
// Held by the run whose window is open, so two starts at once never both open one.
inline constexpr const char* kWindowLock = "MuravelConfig.window";

class WindowLayer : public QObject {
  Q_OBJECT

 public:
  explicit WindowLayer(QObject* parent = nullptr);
  ~WindowLayer() override;

  // The stand-in (null when the layer could not make it).
  HWND standIn() const { return standIn_; }

  // The window layer's monitors, primary first.
  static std::vector<MonitorArea> Monitors();
  static int MonitorCount();

  // The layer's handle of a Qt top-level window: its X window on the xcb platform, else null.
  static HWND HandleOf(QWidget* window);
  // Maximises the window and makes it the foreground one. Without a window manager on the
  // display the layer keeps that state itself; Qt's own request covers the other platforms.
  static void Maximize(QWidget* window);
  static void BringToFront(QWidget* window);

 signals:
  void newSkin();
  void closeRequested();
  void engineError(int code, int value);
  void raiseRequested();

 private:
  static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void Pump();

  HWND standIn_;
  QSocketNotifier* notifier_ = nullptr;
  bool pumping_ = false;
};

// A second run: when another run's window is open (or about to open), asks it to come to the
// front and returns true; the caller then ends. Otherwise takes the window lock and returns false.
bool RaiseOtherRun();

}  // namespace mv::config
