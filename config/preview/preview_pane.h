// The preview pane beside the gallery: the live preview of the selected entry, its name and
// information, the tabs that open the option pages, and the split Apply button (its rightmost
// 35 pixels open the Apply menu).
//
// The pane sends on the bus: applyButton (quick = the button's main part), switchPage (a tab's
// index) and bottomClick. The window hands it the bus's notifyPreview and updatePreview.
//
// The preview engine (UI/muracore.dll of the application folder) draws into a native child
// window that covers exactly the preview rectangle and that Qt never paints, so neither the
// engine's frames nor Qt's flushes overwrite the other's pixels. The window should set
// Qt::AA_DontCreateNativeWidgetSiblings before it creates widgets; the pane sets it too, before
// its native child exists, so the child stays the only native window besides the top level.
//
// Threads: the user-interface thread and one preview thread that lives as long as the pane.
// An entry is prepared (extracted, its settings written, under the apply lock) and loaded on
// the preview thread; videos and pictures start the engine there, plug-ins on the
// user-interface thread, since they may make windows of their own.
#pragma once

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/bus/config_bus.h"

namespace mv::controls {
class TabStrip;
}

namespace mv::config {

class PreviewWorker;

class PreviewPane : public QWidget {
  Q_OBJECT

 public:
  // Width of the Apply button's menu part.
  static constexpr int kApplyMenuWidth = 35;

  // Holds the window's apply lock while it lives. Taking returns null when the lock could not
  // be had within the taker's own bound; the entry is then not prepared.
  using ApplyLockHold = std::shared_ptr<void>;
  using ApplyLockTaker = std::function<ApplyLockHold()>;

  PreviewPane(ConfigBus& bus, QWidget* parent);
  ~PreviewPane() override;

  // The selected entry changed (index -1: nothing selected). It is prepared 100 ms later, or
  // 1 ms later when `soon` or when nothing is selected, so a run through the gallery does not
  // extract every package on the way.
  void showEntry(int index, const Entry& entry, bool soon = false);
  // A page changed the entry's settings: load the preview again unless a load is running.
  // lParam 8880 forgets the running renderer first, so the engine starts afresh.
  void reload(int lParam);
  // Where the option bar goes, in the pane's coordinates, for display scale `scale`.
  QRect optionBarRect(double scale) const;
  // The Apply button, in the pane's coordinates (the Apply menu opens below it).
  QRect applyButtonRect() const;
  // Closing: the preview engine lets its plug-in go and stops.
  void shutDown();

  // The pane's width as stored (PreviewPane, 96-dpi units): the window lays the pane out so.
  int paneWidth() const { return paneWidth_; }
  // The preview's rectangle in the pane (logical pixels).
  QRect previewRect() const;
  // Whether an entry is being prepared or loaded.
  bool busy() const;
  // The window's apply lock; without one the preview prepares entries unguarded.
  void setApplyLock(ApplyLockTaker taker);
  // The native window the engine draws into (0 before the first preview).
  uintptr_t surfaceWindow() const;
  // The package library's extraction; by default ExtractNuvra of the application folder's
  // NuvraControl32.dll. Called on the preview thread.
  void setExtractor(
      std::function<std::optional<std::pair<std::string, std::string>>(const std::string& package)>
          extract);
  // What the preview area says instead of a picture ("Loading background preview", "Sorry
  // this background cannot be previewed"); empty while the preview shows.
  QString statusText() const;

 public slots:
  // MURAVEL_NOTIFY for the preview engine's window.
  void post(int wParam, int lParam);

 signals:
  // The pane was dragged to a new width (PreviewPane, in 96-dpi units): lay the window out.
  void widthChanged(int paneWidth);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Core;

  void prepareSelected();
  void placeChildren();
  void refresh();
  uintptr_t ensureSurface();
  void paintTexts(QPainter& painter, const QRect& preview);
  void paintApplyButton(QPainter& painter);
  QString text(const char* english) const;
  QRect randomButtonRect() const;

  ConfigBus& bus_;
  Entry entry_;
  int index_ = -1;
  int paneWidth_ = 0;
  bool dragging_ = false;
  int dragStartX_ = 0;
  int dragStartWidth_ = 0;
  QWidget* surface_ = nullptr;
  controls::TabStrip* tabs_ = nullptr;
  QTimer prepareTimer_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<PreviewWorker> worker_;
};

}  // namespace mv::config
