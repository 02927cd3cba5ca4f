// The configuration window: the gallery with its arrange bar, the preview pane with the Apply
// button, the effects panel and the two option frames, the menus, and everything the window
// does on its own messages (all on the ConfigBus) and on the few that come from other processes
// (through the WindowLayer).
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "config/app/apply_runner.h"
#include "config/app/layout.h"
#include "config/bus/config_bus.h"
#include "config/controls/control.h"

class QStackedWidget;

namespace mv::config {

class ArrangeBar;
class Gallery;
class OptionPage;
class PreviewPane;
class WindowLayer;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // appFolder: where the programs, the package library and the language files are.
  MainWindow(WindowLayer& layer, const std::string& appFolder, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Places the window as the last run left it (or for the screen) and shows it.
  void showPlaced();
  // Shows option page `name` (a short name, or settings-<tab> for the settings sheet).
  bool showPageNamed(const QString& name);

  ConfigBus& bus() { return bus_; }
  ApplyRunner& applyRunner() { return *apply_; }
  Gallery& gallery() { return *gallery_; }
  // The option bar's current page, or -1 while it is hidden.
  int optionBarPage() const;
  SidePanel sidePanel() const { return panel_; }
  double slide() const { return slide_; }
  // Stores the window's rectangle; what closing does first.
  void storeGeometry();

  // The process ends this long after the window hid on closing, so the preview engine has let
  // its plug-in go.
  static constexpr int kCloseDelayMs = 500;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeParts();
  void connectBus();
  void connectLayer();
  void layOut();
  void placeOptionBar();

  void showHelpMenu();
  void showViewMenu();
  void runViewCommand(int command, const QStringList& folders);
  void disableMuravel();
  void showApplyMenu();
  void onBottomClick(int item);
  void runPluginSettings(const Entry& entry, int index);
  void onSwitchPage(int which);
  void startSlide(SidePanel panel, bool in);
  void stepSlide();
  void onSkinSelect(int index);
  void onSkinReload(int wParam, int lParam);
  void deleteSelected();
  void deleteFile(const std::string& path);
  void openSelectedFolder();
  void showEngineError(int code, int value);
  void closeWindow();
  bool routeKey(QKeyEvent* key);
  bool ownsInput(QObject* watched) const;
  std::optional<Entry> selectedEntry() const;

  ConfigBus bus_;
  WindowLayer& layer_;
  std::string appFolder_;
  Gallery* gallery_ = nullptr;
  ArrangeBar* arrangeBar_ = nullptr;
  PreviewPane* pane_ = nullptr;
  QWidget* effectsPanel_ = nullptr;
  OptionPage* effectsPage_ = nullptr;
  controls::PushButton* combinedEffects_ = nullptr;
  QStackedWidget* sideFrame_ = nullptr;
  QStackedWidget* optionBar_ = nullptr;
  ApplyRunner* apply_ = nullptr;

  SidePanel panel_ = SidePanel::kNone;
  double slide_ = 0.0;
  bool slidingIn_ = false;
  SidePanel slidingPanel_ = SidePanel::kNone;
  QElapsedTimer slideClock_;
  qint64 lastStepMs_ = 0;
  QTimer slideTimer_;
  QTimer deleteKeyTimer_;
  QTimer refreshKeyTimer_;
  int paneWidth_ = kDefaultPaneWidth;
  QRect remembered_;  // the rectangle restored at start, or the last normal one
  bool closing_ = false;
};

}  // namespace mv::config
