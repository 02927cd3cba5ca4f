/*
 * Builds the configuration window from an arrange bar, a gallery, a preview pane, an effects panel
 * and two stacked frames of option pages, wired together through the shared bus_: parts emit bus
 * signals and the window's slots answer by changing panels, menus or settings. Every geometry
 * change goes through layOut, which hands the size, slide and panel state to LayOut and applies
 * the rectangles. A slide timer feeds slide_ to layOut, an application-wide event filter sends the
 * window's keys and wheel to the gallery, and closing stores the geometry and ends the process
 * with _exit.
 */
#include "config/app/main_window.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/app/boxes.h"
#include "config/app/commands.h"
#include "config/app/message_sink.h"
#include "config/app/window_layer.h"
#include "config/controls/control.h"
#include "config/core/apply_steps.h"
#include "config/gallery/gallery.h"
#include "config/pages/option_page.h"
#include "config/pages/page_common.h"
#include "config/preview/preview_pane.h"
#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/platform_profile.h"
#include "platform/windowing/windowing.h"
#include "plugin-api/plugin.h"

namespace mv::config {
namespace {

namespace names = mv::settings;

// Display scale: Qt's logical pixels already carry the device pixel ratio.
constexpr double kScale = 1.0;
// The Delete and F5 keys act this long after their first press, so a held key does nothing
// more and a slip can still be taken back by letting go of the selection.
constexpr int kKeyDelayMs = 1000;
// Before a file is deleted the gallery stops drawing from it and lets go of it; the rescan
// follows once the file is gone.
constexpr int kDeleteWaitMs = 4000;
constexpr int kRescanAfterDeleteMs = 1000;
// The engine lets go of the desktop before the old wallpaper comes back.
constexpr int kOldWallDelayMs = 2000;

// Window settings live in one section of kMV8Ini; the pane width is read from another file and
// section in the constructor.
int ReadWindowSetting(std::string_view key, int fallback) {
  return ReadIniSetting(names::kTessaConfigSection, key, fallback, names::kMV8Ini);
}
void WriteWindowSetting(std::string_view key, int value) {
  WriteIniSetting(names::kTessaConfigSection, key, std::to_string(value), names::kMV8Ini);
}

// One View menu toggle: command is the action's data, setting the key flipped between 1 and 0,
// fallback its value when unset.
struct ViewItem {
  int command;
  const char* text;
  std::string_view setting;
  int fallback;
};
// showViewMenu adds these by position: the first four, then the fifth and the sixth, each after a
// separator; command 9 also resizes the tiles.
constexpr ViewItem kViewItems[] = {
    {1, "Show Videos", names::kShowVideos, 1},
    {2, "Show Dynamic Nuvras", names::kShowDynamic, 1},
    {3, "Show Hybrid Nuvras", names::kShowHybrid, 1},
    {4, "Show Wallpapers", names::kShowWalls, 1},
    {5, "Only show screen sized or bigger wallpapers", names::kScreenSized, 0},
    {9, "Show large thumbnails", names::kLargeThumbs, 0},
};
// All View menu commands share one number space: toggles 1 to 9, download 11, all folders 101,
// folder i at 103 + i, and Add / Remove at 103 + count + 1.
constexpr int kDownloadCommand = 11;
constexpr int kAllFoldersCommand = 101;
constexpr int kFirstFolderCommand = 103;
constexpr const char* kDownloadPage = "https://www.halvorne.com/muravel/backgrounds";

QString CaptionFor(int kind) {
  if (kind == kind::kRandom) return Tr("Random Backgrounds");
  if (kind == kind::kPluginPackage) return Tr("Dynamic Nuvra Settings");
  return Tr("Background Settings");
}

}  // namespace

// makeParts must run before the ApplyRunner, which is given the gallery, and before the
// connections that name the parts. The filter on qApp sees key and wheel events of every widget;
// the destructor takes it off.
MainWindow::MainWindow(WindowLayer& layer, const std::string& appFolder, QWidget* parent)
    : QWidget(parent), layer_(layer), appFolder_(appFolder) {
  setWindowTitle(QString::fromUtf8(control::kConfigWindowTitle));
  setMinimumSize(kMinimumWindowSize * kScale);
  setAcceptDrops(true);
  setAutoFillBackground(false);
  bus_.setAppFolder(QString::fromStdString(appFolder_));
  paneWidth_ = ReadIniSetting(names::kMuravelSection, names::kPreviewPane, kDefaultPaneWidth,
                              names::kMV4Ini);
  makeParts();
  apply_ = new ApplyRunner(*gallery_, this, appFolder_);
  connectBus();
  connectLayer();
  slideTimer_.setTimerType(Qt::PreciseTimer);
  slideTimer_.setInterval(kSlideStepMs);
  connect(&slideTimer_, &QTimer::timeout, this, &MainWindow::stepSlide);
  // Single-shot, so a press starts a timer only while it is idle and the action runs once, a
  // second after the first press.
  for (QTimer* timer : {&deleteKeyTimer_, &refreshKeyTimer_}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5% early
    timer->setInterval(kKeyDelayMs);
  }
  // deleteEntry reaches deleteSelected, which reads the selection when the timer fires, not when
  // the key went down.
  connect(&deleteKeyTimer_, &QTimer::timeout, &bus_, &ConfigBus::deleteEntry);
  connect(&refreshKeyTimer_, &QTimer::timeout, &bus_, &ConfigBus::rescan);
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

void MainWindow::makeParts() {
  arrangeBar_ = new ArrangeBar(bus_, this);
  gallery_ = new Gallery(bus_, this);
  bus_.setEntries(gallery_);
  gallery_->setLargeTiles(ReadWindowSetting(names::kLargeThumbs, 0) == 1);
  pane_ = new PreviewPane(bus_, this);

  effectsPanel_ = new QWidget(this);
  effectsPage_ = MakeOptionPage(page::kEffects, bus_, effectsPanel_);
  combinedEffects_ = new controls::PushButton(Tr("Combined effects"), this);
  combinedEffects_->resize(combinedEffects_->sizeHint());
  connect(combinedEffects_, &controls::PushButton::clickEvent, &bus_, &ConfigBus::combinedEffects);

  sideFrame_ = new QStackedWidget(this);
  optionBar_ = new QStackedWidget(this);
  // The preview pane is a native window (the engine draws into a native child of it), and a
  // plain widget over it would be painted under it: the bar gets a window of its own, raised
  // above the pane's.
  optionBar_->setAttribute(Qt::WA_NativeWindow);
  // Both frames get one page per slot, in slot order, so an index from ChooseOptionPage addresses
  // the same page in either.
  for (QStackedWidget* frame : {sideFrame_, optionBar_}) {
    for (int slot = 0; slot < page::kCount; ++slot) {
      frame->addWidget(MakeOptionPage(slot, bus_, frame));
    }
    frame->setAutoFillBackground(true);
    frame->hide();
  }
  // onSwitchPage resets the frame to this page each time it opens.
  sideFrame_->setCurrentIndex(page::kColour);
  effectsPanel_->setAutoFillBackground(true);
  effectsPanel_->hide();
  combinedEffects_->hide();
  gallery_->setFocus();
}

void MainWindow::connectBus() {
  // A quick click applies at once; otherwise the apply menu opens under the button.
  connect(&bus_, &ConfigBus::applyButton, this,
          [this](bool quick) { quick ? apply_->quickApply() : showApplyMenu(); });
  connect(&bus_, &ConfigBus::topClick, this,
          [this](int which) { which == -1 ? showHelpMenu() : showViewMenu(); });
  connect(&bus_, &ConfigBus::topClickSettings, this, [this] {
    // The gallery rescans only when the sheet reports a change.
    if (ShowSettingsSheet(bus_, this, SettingsMode::kSettings)) gallery_->rescan();
  });
  connect(&bus_, &ConfigBus::bottomClick, this, &MainWindow::onBottomClick);
  connect(&bus_, &ConfigBus::switchPage, this, &MainWindow::onSwitchPage);
  connect(&bus_, &ConfigBus::skinSelect, this, &MainWindow::onSkinSelect);
  connect(&bus_, &ConfigBus::skinSelectBB, this, [this] {
    if (auto entry = selectedEntry()) bus_.noteSelectedKind(entry->kind);
  });
  connect(&bus_, &ConfigBus::skinReload, this, &MainWindow::onSkinReload);
  connect(&bus_, &ConfigBus::reloadList, this, [this](const QString& search) {
    gallery_->setSearchText(search);
    gallery_->rescan();
  });
  connect(&bus_, &ConfigBus::openFolder, this, &MainWindow::openSelectedFolder);
  connect(&bus_, &ConfigBus::deleteEntry, this, &MainWindow::deleteSelected);
  connect(&bus_, &ConfigBus::applyLater, this,
          [this] { QTimer::singleShot(50, this, [this] { apply_->quickApply(); }); });
  connect(&bus_, &ConfigBus::applyNow, this, [this] { apply_->quickApply(); });
  connect(&bus_, &ConfigBus::rescan, gallery_, &Gallery::rescan);
  connect(&bus_, &ConfigBus::notifyPreview, pane_, &PreviewPane::post);
  connect(pane_, &PreviewPane::widthChanged, this, [this](int width) {
    // The new width is kept as given; LayOut clamps it again on each pass.
    paneWidth_ = width;
    layOut();
  });
}

void MainWindow::connectLayer() {
  connect(&layer_, &WindowLayer::newSkin, gallery_, &Gallery::rescan);
  connect(&layer_, &WindowLayer::closeRequested, this, &MainWindow::closeWindow);
  connect(&layer_, &WindowLayer::engineError, this, &MainWindow::showEngineError);
  connect(&layer_, &WindowLayer::raiseRequested, this, [this] { WindowLayer::BringToFront(this); });
}

// ---- Layout -----------------------------------------------------------------------------------

void MainWindow::layOut() {
  // Runs on every resize, slide step, pane width change and page switch. Panel visibility follows
  // panel_, so the step that sets it to kNone at the end of a slide-out also hides the panels.
  LayoutInput in;
  in.width = width();
  in.height = height();
  in.scale = kScale;
  in.slide = slide_;
  in.panel = panel_;
  in.storedPaneWidth = paneWidth_;
  WindowLayout out = LayOut(in, combinedEffects_->size());
  arrangeBar_->setGeometry(out.arrangeBar);
  pane_->setGeometry(out.preview);
  gallery_->setGeometry(out.gallery);
  effectsPanel_->setVisible(panel_ == SidePanel::kEffects);
  // Combined effects exist only where the platform profile offers them.
  combinedEffects_->setVisible(panel_ == SidePanel::kEffects && NewerSystem());
  sideFrame_->setVisible(panel_ == SidePanel::kFrame);
  // Geometry is set only for the panel that shows, and that panel is raised above the preview pane
  // and gallery it overlaps.
  if (panel_ == SidePanel::kEffects) {
    effectsPanel_->setGeometry(out.effectsPanel);
    effectsPage_->setGeometry(effectsPanel_->rect());
    combinedEffects_->setGeometry(out.combinedEffects);
    effectsPanel_->raise();
    combinedEffects_->raise();
  } else if (panel_ == SidePanel::kFrame) {
    sideFrame_->setGeometry(out.sideFrame);
    sideFrame_->raise();
  }
  // The bar is placed from the pane's rectangle, so it is placed again on each pass while shown.
  if (optionBar_->isVisible()) placeOptionBar();
}

void MainWindow::placeOptionBar() {
  // optionBarRect is in the pane's coordinates; translating by the pane's position gives the
  // window's.
  QRect bar = pane_->optionBarRect(kScale).translated(pane_->pos());
  optionBar_->setGeometry(bar);
  optionBar_->raise();
}

void MainWindow::resizeEvent(QResizeEvent*) { layOut(); }

void MainWindow::moveEvent(QMoveEvent*) {
  // Systems that cannot shape a window off the screen keep a moved window on the primary one.
  if (UserInterfaceExports("SetWindowRgnEx") || isMaximized() || isMinimized()) return;
  // The frame is clamped to the screen size GetSystemMetrics reports; move runs only when the
  // corner changed, so the moveEvent it causes finds the window in place and stops.
  QSize screen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  QRect frame = frameGeometry();
  QRect kept = KeepOnScreen(frame, screen);
  if (kept.topLeft() != frame.topLeft()) move(kept.topLeft());
}

void MainWindow::paintEvent(QPaintEvent*) {
  // The top bar is drawn on the window itself, on a white ground.
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

// ---- Menus ------------------------------------------------------------------------------------

void MainWindow::showHelpMenu() {
  QMenu menu(this);
  // Disable Muravel, data 5, is offered only when an old wallpaper path is stored; the menu is
  // right-aligned under the help button by taking its width off the button's corner.
  std::string oldWall = ReadPathSetting(KeyPath(names::kProduct), names::kOldWall, "");
  if (!oldWall.empty()) {
    menu.addAction(Tr("Disable Muravel"))->setData(5);
    menu.addSeparator();
  }
  menu.addAction(Tr("About Muravel"))->setData(2);
  QRect button = arrangeBar_->helpButtonRect();
  QPoint at = arrangeBar_->mapToGlobal(button.bottomRight());
  at.rx() -= menu.sizeHint().width();
  QAction* chosen = menu.exec(at);
  if (!chosen) return;
  if (chosen->data().toInt() == 5) {
    disableMuravel();
  } else {
    ShowSettingsSheet(bus_, this, SettingsMode::kAbout);
  }
}

void MainWindow::disableMuravel() {
  WriteSwitchedOff(false);
  // The engine restart is sent first; the old wallpaper is restored two seconds later, on a timer
  // tied to this window.
  SendEngineRestart();
  QTimer::singleShot(kOldWallDelayMs, Qt::PreciseTimer, this, [] { RestoreOldWallpaper(); });
}

void MainWindow::showViewMenu() {
  QMenu menu(this);
  auto addToggle = [&](const ViewItem& item) {
    QAction* action = menu.addAction(Tr(item.text));
    action->setData(item.command);
    action->setCheckable(true);
    action->setChecked(ReadWindowSetting(item.setting, item.fallback) == 1);
  };
  for (int i = 0; i < 4; ++i) addToggle(kViewItems[i]);
  menu.addSeparator();
  addToggle(kViewItems[4]);
  menu.addSeparator();
  addToggle(kViewItems[5]);
  menu.addSeparator();
  QMenu* folderMenu = menu.addMenu(Tr("Folders"));
  QStringList folders;
  QAction* all = folderMenu->addAction(Tr("All folders"));
  all->setData(kAllFoldersCommand);
  all->setCheckable(true);
  all->setChecked(gallery_->folderFilter().isEmpty());
  folderMenu->addSeparator();
  // A folder equal to the one just added is skipped, so adjacent duplicates give one item; folders
  // keeps the names in command order for runViewCommand.
  for (const QString& folder : gallery_->folders()) {
    if (!folders.isEmpty() && folders.back() == folder) continue;
    QAction* action = folderMenu->addAction(folder);
    action->setData(kFirstFolderCommand + static_cast<int>(folders.size()));
    action->setCheckable(true);
    action->setChecked(folder == gallery_->folderFilter());
    folders << folder;
  }
  folderMenu->addSeparator();
  folderMenu->addAction(Tr("Add / Remove folders..."))
      ->setData(kFirstFolderCommand + 1 + static_cast<int>(folders.size()));
  menu.addSeparator();
  menu.addAction(Tr("Download more nuvras from the Halvorne community"))->setData(kDownloadCommand);
  QRect button = arrangeBar_->viewButtonRect();
  QAction* chosen = menu.exec(arrangeBar_->mapToGlobal(button.bottomLeft() + QPoint(0, 4)));
  if (chosen) runViewCommand(chosen->data().toInt(), folders);
}

void MainWindow::runViewCommand(int command, const QStringList& folders) {
  for (const ViewItem& item : kViewItems) {
    if (item.command != command) continue;
    // Anything but 1 counts as off: an unset setting with fallback 0 reads 0, so the first click
    // writes 1.
    bool on = ReadWindowSetting(item.setting, item.fallback) != 1;
    WriteWindowSetting(item.setting, on ? 1 : 0);
    if (command == 9) gallery_->setLargeTiles(on);
    gallery_->rescan();
    return;
  }
  if (command == kDownloadCommand) {
    OpenWithUserApplication(kDownloadPage);
  } else if (command == kAllFoldersCommand) {
    gallery_->setFolderFilter({});
    gallery_->rescan();
  } else if (command >= kFirstFolderCommand &&
             command < kFirstFolderCommand + static_cast<int>(folders.size())) {
    // Maps back through the same folders list the menu was built from: command 104 is folders[1].
    gallery_->setFolderFilter(folders[command - kFirstFolderCommand]);
    gallery_->rescan();
  } else if (command == kFirstFolderCommand + 1 + static_cast<int>(folders.size())) {
    gallery_->setFolderFilter({});
    ShowSettingsSheet(bus_, this, SettingsMode::kFolders);
    gallery_->rescan();
  }
}

void MainWindow::showApplyMenu() {
  QRect button = pane_->applyButtonRect();
  apply_->showMenu(pane_->mapToGlobal(button.bottomLeft()), WindowLayer::MonitorCount());
}

// ---- Option pages -----------------------------------------------------------------------------

std::optional<Entry> MainWindow::selectedEntry() const {
  // Works on a snapshot copy; a selection of -1 or past the list's end gives nothing.
  int index = gallery_->Selection();
  std::vector<Entry> entries = gallery_->Snapshot();
  if (index < 0 || index >= static_cast<int>(entries.size())) return std::nullopt;
  return entries[static_cast<size_t>(index)];
}

int MainWindow::optionBarPage() const {
  return optionBar_->isVisible() ? optionBar_->currentIndex() : -1;
}

void MainWindow::onBottomClick(int item) {
  std::optional<Entry> entry = selectedEntry();
  // Kind 0 is passed when nothing is selected.
  OptionChoice choice = ChooseOptionPage(item, entry ? entry->kind : 0, gallery_->Selection());
  switch (choice.action) {
    case OptionAction::kBack:
      optionBar_->hide();
      gallery_->show();
      gallery_->setEnabled(true);
      arrangeBar_->setEnabled(true);
      return;
    case OptionAction::kConfigPlugin:
      runPluginSettings(*entry, gallery_->Selection());
      return;
    case OptionAction::kShowPage: {
      optionBar_->setCurrentIndex(choice.index);
      if (auto* page = qobject_cast<OptionPage*>(optionBar_->currentWidget())) {
        page->showEntry(*entry);
      }
      // layOut skips the bar while it is hidden, so it is placed explicitly after show.
      layOut();
      optionBar_->show();
      placeOptionBar();
      return;
    }
    case OptionAction::kNothing:
      return;
  }
}

// Works on a copy of the entry. An entry not yet extracted is extracted here and its r1 and r2
// recorded in the gallery through SetExtracted. Only a library PluginLibraryInCache accepts is
// loaded; no path, a failed load and a missing entry point all end in the no-settings box.
void MainWindow::runPluginSettings(const Entry& selected, int index) {
  Entry entry = selected;
  std::string cache = ExtractedDataFolder();
  if (entry.r1.empty()) {
    // Extract now, as an apply would, so the settings dialog belongs to the files that run.
    Background background{entry.kind, entry.path, {}, {}};
    ExtractBackground(background, appFolder_);
    entry.r1 = background.r1;
    entry.r2 = background.r2;
    gallery_->SetExtracted(index, entry.r1, entry.r2);
  }
  std::optional<std::string> path = PluginLibraryInCache(entry.r1, entry.r2, cache);
  plugin::ConfigPluginFn configure = nullptr;
  std::optional<Module> library;
  if (path) {
    if (auto loaded = Module::Load(*path)) library = std::move(*loaded);
  }
  if (library) configure = library->Entry<plugin::ConfigPluginFn>(plugin::kConfigPlugin);
  if (!configure) {
    ShowBox(this, QMessageBox::Information, Tr("No settings provided"),
            Tr("This nuvra has no user configurable settings"));
    return;
  }
  int32_t changed = 0;
  try {
    HWND owner = WindowLayer::HandleOf(this);
    changed = configure(owner ? owner.id : layer_.standIn().id);
  } catch (...) {
    // A plug-in's fault must not take the window down; its settings count as unchanged.
    changed = 0;
  }
  // Zero means unchanged; anything else reloads the preview and may clear the applied state.
  if (changed == 0) return;
  emit bus_.skinReload(0, 0);
  std::error_code error;
  // weakly_canonical resolves the stored path so it can compare equal with the cache path the
  // library came from.
  std::filesystem::path running = std::filesystem::weakly_canonical(
      ReadPathSetting(names::kProduct, names::kPlugin, ""), error);
  // The running plug-in reads its settings only when it starts: the next apply restarts it.
  if (!error && running == *path) apply_->service().ClearApplied();
}

// 2 opens the effects panel, 3 the side frame, anything else slides the current panel out. From
// the other panel or the option bar the switch is immediate at full slide; from the gallery the
// panel slides in. The gallery is disabled when a panel opens and enabled as it slides out.
void MainWindow::onSwitchPage(int which) {
  if (which == 2) {
    if (panel_ == SidePanel::kEffects) return;
    gallery_->setEnabled(false);
    if (auto entry = selectedEntry()) effectsPage_->showEntry(*entry);
    if (panel_ == SidePanel::kFrame || optionBar_->isVisible()) {
      optionBar_->hide();
      slideTimer_.stop();
      panel_ = SidePanel::kEffects;
      slide_ = 1.0;
      layOut();
    } else {
      startSlide(SidePanel::kEffects, true);
    }
  } else if (which == 3) {
    if (panel_ == SidePanel::kFrame) return;
    gallery_->setEnabled(false);
    sideFrame_->setCurrentIndex(page::kColour);
    if (panel_ == SidePanel::kEffects) {
      slideTimer_.stop();
      panel_ = SidePanel::kFrame;
      slide_ = 1.0;
      layOut();
    } else {
      startSlide(SidePanel::kFrame, true);
    }
  } else {
    // panel_ stays set until the last step of the slide-out clears it.
    if (panel_ != SidePanel::kNone) startSlide(panel_, false);
    gallery_->setEnabled(true);
  }
}

// lastStepMs_ at -8 makes the first step, at elapsed 0, due at once: sliding in draws fraction 0,
// sliding out fraction 1, whatever the slide was before.
void MainWindow::startSlide(SidePanel panel, bool in) {
  panel_ = panel;
  slidingIn_ = in;
  slideClock_.start();
  lastStepMs_ = -kSlideStepMs;
  stepSlide();
  slideTimer_.start();
}

// Early ticks do nothing; the tick at or past 250 ms draws the end of the curve and stops the
// timer. repaint paints at once rather than waiting for the event loop.
void MainWindow::stepSlide() {
  qint64 elapsed = slideClock_.elapsed();
  if (!SlideStepDue(elapsed, lastStepMs_)) return;
  lastStepMs_ = elapsed;
  slide_ = SlideFraction(elapsed, slidingIn_);
  bool done = elapsed >= kSlideMs;
  if (done) slideTimer_.stop();
  if (done && !slidingIn_) panel_ = SidePanel::kNone;
  layOut();
  repaint();
}

// ---- Selection and reloads --------------------------------------------------------------------

void MainWindow::onSkinSelect(int index) {
  // The preview pauses first; an open option bar or side panel closes through the same paths as
  // the back item and a slide-out.
  emit bus_.notifyPreview(control::notify::kPause, 0);
  if (optionBar_->isVisible() || panel_ != SidePanel::kNone) {
    onBottomClick(0);
    onSwitchPage(0);
  }
  std::optional<Entry> entry = selectedEntry();
  // No entry or a negative index empties the pane, with index -1.
  if (!entry || index < 0) {
    pane_->showEntry(-1, Entry{});
    return;
  }
  bus_.noteSelectedKind(entry->kind);
  // The option frames carry the caption the pages show for this kind of entry.
  for (QWidget* frame : {static_cast<QWidget*>(optionBar_), static_cast<QWidget*>(sideFrame_)}) {
    frame->setWindowTitle(CaptionFor(entry->kind));
  }
  WriteSetting(names::kPreviewedNuvra, entry->path);
  // Only the copy's description changes: a 1920 by 1080 still image shows its description plus "
  // (1920x1080)".
  if (entry->kind == kind::kStillImage && entry->width > 0) {
    entry->description +=
        " (" + std::to_string(entry->width) + "x" + std::to_string(entry->height) + ")";
  }
  pane_->showEntry(index, *entry);
}

void MainWindow::onSkinReload(int, int lParam) {
  // kEffectsChanged goes to the preview as an effects reload; any other lParam reloads the pane
  // with that value; the first argument is unused.
  if (lParam == ConfigBus::kEffectsChanged) {
    emit bus_.notifyPreview(control::notify::kReloadEffects, 0);
  } else {
    pane_->reload(lParam);
  }
}

// ---- Delete, open folder, drop ----------------------------------------------------------------

void MainWindow::deleteSelected() {
  std::optional<Entry> entry = selectedEntry();
  if (!entry) {
    ShowBox(this, QMessageBox::Warning, FrameworkTr(119, "Select a nuvra to delete first!"),
            FrameworkTr(118, "You must select a nuvra to delete."));
    return;
  }
  // A path starting with '~' is the link item, which cannot be deleted.
  if (entry->path.starts_with('~')) {
    ShowBox(this, QMessageBox::Warning, FrameworkTr(122, "Select a nuvra to delete first!"),
            FrameworkTr(121,
                        "You must select a nuvra to delete.  You cannot delete the disable "
                        "Muravel nuvra"));
    return;
  }
  QString question = Tr("Are you sure you want to remove the files for this nuvra?");
  // Asked as a Yes / No box; anything but yes stops here.
  if (!ShowBox(this, QMessageBox::Warning, question, question, true)) return;
  // The gallery stops animating now and the file goes four seconds later; the path is captured by
  // value, since the selection may change meanwhile.
  gallery_->stopAnimation();
  std::string path = entry->path;
  QTimer::singleShot(kDeleteWaitMs, Qt::PreciseTimer, this, [this, path] { deleteFile(path); });
}

void MainWindow::deleteFile(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(path, error);  // a file already gone is no failure
  // The rescan is scheduled whether or not the removal worked; a failure also shows the path.
  QTimer::singleShot(kRescanAfterDeleteMs, Qt::PreciseTimer, gallery_, &Gallery::rescan);
  if (error) {
    ShowBox(this, QMessageBox::Warning, Tr("Unable to delete nuvra"),
            Tr("The files for this nuvra could not be removed.") + "\n\n" +
                QString::fromStdString(path));
  }
}

void MainWindow::openSelectedFolder() {
  std::optional<Entry> entry = selectedEntry();
  if (!entry) return;
  if (auto folder = FolderToOpen(entry->path)) OpenWithUserApplication(*folder);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag with URLs is accepted here; what it carries is judged on drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  DropResult result = DropResult::kRefused;
  // Only the first URL counts, and only when it is a local file.
  if (!urls.isEmpty() && urls.front().isLocalFile()) {
    result = CopyDroppedFile(urls.front().toLocalFile().toStdString(), SharedPackageFolder());
  }
  if (result == DropResult::kRefused) {
    QApplication::beep();
    return;
  }
  // A failed copy is still accepted, with no beep, message or rescan.
  event->acceptProposedAction();
  if (result == DropResult::kCopied || result == DropResult::kSameFile) gallery_->rescan();
}

// ---- The engine's error report ----------------------------------------------------------------

void MainWindow::showEngineError(int code, int) {
  std::string applied = ReadPathSetting(KeyPath(names::kProduct), names::kAppliedNuvra, "");
  std::string video = ReadPathSetting(KeyPath(names::kVideoSample), names::kPreviewVideo, "");
  // previewBusy is always false here; pointerInput is whether UserInterfaceExports finds
  // GetPointerInfo.
  auto box = EngineErrorBox(code, applied, video, false, UserInterfaceExports("GetPointerInfo"));
  if (!box) return;
  // Error boxes ask Yes / No; only a yes on a box that offers the help page opens it.
  bool yes = ShowBox(this, box->warning ? QMessageBox::Warning : QMessageBox::Critical, box->title,
                     box->text, !box->warning);
  if (yes && box->offersHelpPage) OpenWithUserApplication(kDecoderHelpPage);
}

// ---- Keys and wheel -------------------------------------------------------------------------

bool MainWindow::ownsInput(QObject* watched) const {
  // Only input for a widget in this window counts, and none while a modal dialog or popup is
  // active, so those get their keys untouched.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this || QApplication::activeModalWidget() ||
      QApplication::activePopupWidget()) {
    return false;
  }
  // The option pages take their own keys and wheel.
  const QWidget* frames[] = {sideFrame_, optionBar_, effectsPanel_};
  for (const QWidget* frame : frames) {
    if (frame->isAncestorOf(widget)) return false;
  }
  return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && ownsInput(watched)) {
    return routeKey(static_cast<QKeyEvent*>(event));
  }
  if (event->type() == QEvent::Wheel && ownsInput(watched)) {
    // One notch is 120 and the division truncates: a delta of 240 scrolls two rows up, one of -60
    // none, though the event is still consumed.
    int steps = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
    if (steps > 0) gallery_->scrollRowsUp(steps);
    if (steps < 0) gallery_->scrollRowsDown(-steps);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Every key is consumed: navigation goes to the gallery, Delete and F5 start their delay timers,
// and any other key goes with its text to the arrange bar.
bool MainWindow::routeKey(QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_PageUp:
      gallery_->scrollRowsUp(1);
      return true;
    case Qt::Key_PageDown:
      gallery_->scrollRowsDown(1);
      return true;
    case Qt::Key_Left:
      gallery_->selectLeft();
      return true;
    case Qt::Key_Right:
      gallery_->selectRight();
      return true;
    case Qt::Key_Up:
      gallery_->selectUp();
      return true;
    case Qt::Key_Down:
      gallery_->selectDown();
      return true;
    case Qt::Key_Delete:
      if (!key->isAutoRepeat() && !deleteKeyTimer_.isActive()) deleteKeyTimer_.start();
      return true;
    case Qt::Key_F5:
      if (!key->isAutoRepeat() && !refreshKeyTimer_.isActive()) refreshKeyTimer_.start();
      return true;
    default:
      arrangeBar_->keyDown(key->key(), key->text());
      return true;
  }
}

// ---- Activation, placement, closing -----------------------------------------------------------

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    // Losing activation pauses the preview and gaining it resumes, both marked kUserValue; without
    // desktop composition the effects also reload.
    if (!isActiveWindow()) {
      emit bus_.notifyPreview(control::notify::kPause, control::notify::kUserValue);
    } else {
      emit bus_.notifyPreview(control::notify::kResume, control::notify::kUserValue);
      if (!DwmIsCompositionEnabled()) emit bus_.notifyPreview(control::notify::kReloadEffects, 0);
    }
  } else if (event->type() == QEvent::WindowStateChange) {
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Back from the taskbar the preview's effects are loaded again.
    if ((change->oldState() & Qt::WindowMinimized) && !isMinimized()) {
      emit bus_.notifyPreview(control::notify::kReloadEffects, 0);
    }
    // Any window state change, maximising included, closes the option bar and side panel.
    if (optionBar_->isVisible() || panel_ != SidePanel::kNone) {
      onBottomClick(0);
      onSwitchPage(0);
    }
  }
  QWidget::changeEvent(event);
}

void MainWindow::showPlaced() {
  StoredGeometry stored;
  stored.left = ReadWindowSetting(names::kWindowLeft, 30000);
  stored.top = ReadWindowSetting(names::kWindowTop, 30000);
  stored.width = ReadWindowSetting(names::kWindowWidth, 30000);
  stored.height = ReadWindowSetting(names::kWindowHeight, 30000);
  stored.maximized = ReadWindowSetting(names::kWindowMax, 0) == 1;
  Placement placement = PlaceWindow(stored, WindowLayer::Monitors(), kScale);
  // Without a placed rectangle the window opens at (0, 0) at the first-start size; a rectangle
  // below the minimum grows to it, so 500 by 400 becomes 860 by 585.
  QRect rect = placement.rect.value_or(QRect(QPoint(0, 0), kFirstStartSize * kScale));
  rect.setSize(rect.size().expandedTo(minimumSize()));
  setGeometry(rect);
  // Seeds remembered_ so storeGeometry has a rectangle even if the window closes maximised with no
  // valid normal geometry.
  remembered_ = rect;
  show();
  if (placement.maximized) WindowLayer::Maximize(this);
  WindowLayer::BringToFront(this);
  gallery_->rescan();
}

void MainWindow::storeGeometry() {
  // A minimised window stores nothing. A maximised one stores the flag and its normal geometry, or
  // the last remembered rectangle when Qt has none.
  if (isMinimized()) return;
  bool maximized = isMaximized();
  WriteWindowSetting(names::kWindowMax, maximized ? 1 : 0);
  if (!maximized) {
    remembered_ = geometry();
  } else if (normalGeometry().isValid()) {
    remembered_ = normalGeometry();
  }
  WriteWindowSetting(names::kWindowLeft, remembered_.left());
  WriteWindowSetting(names::kWindowWidth, remembered_.width());
  WriteWindowSetting(names::kWindowTop, remembered_.top());
  WriteWindowSetting(names::kWindowHeight, remembered_.height());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close is ignored and closeWindow takes over, hiding the window and ending the process with
  // _exit.
  event->ignore();
  closeWindow();
}

void MainWindow::closeWindow() {
  // closing_ makes a second request, from the close event or the layer's closeRequested, do
  // nothing.
  if (closing_) return;
  closing_ = true;
  // Geometry is stored before the pane shuts down and the window hides; onBottomClick(-1) takes
  // the back path.
  storeGeometry();
  pane_->shutDown();
  emit bus_.notifyPreview(control::notify::kNoAction, 0);
  onBottomClick(-1);
  hide();
  // Ending at once: the workers and the preview engine's threads get no chance to run on into
  // a half-torn-down process.
  QTimer::singleShot(kCloseDelayMs, Qt::PreciseTimer, [] { _exit(0); });
}

// Matches the option bar's pages by shortName; the effects slot opens the side panel through
// onSwitchPage(2) instead. A name such as "settings-about" opens the settings sheet on tab "about"
// in about mode, deferred to the event loop; the result says whether OptionPageNames lists the
// name, while the sheet opens either way.
bool MainWindow::showPageNamed(const QString& name) {
  for (int slot = 0; slot < page::kCount; ++slot) {
    auto* page = qobject_cast<OptionPage*>(optionBar_->widget(slot));
    if (!page || page->shortName() != name) continue;
    if (slot == page::kEffects) {
      onSwitchPage(2);
    } else {
      optionBar_->setCurrentIndex(slot);
      if (auto entry = selectedEntry()) page->showEntry(*entry);
      optionBar_->show();
      placeOptionBar();
    }
    return true;
  }
  if (name.startsWith("settings-")) {
    QString tab = name.mid(9);
    QTimer::singleShot(0, this, [this, tab] {
      SettingsMode mode = tab == "about" ? SettingsMode::kAbout : SettingsMode::kSettings;
      if (ShowSettingsSheet(bus_, this, mode, tab)) gallery_->rescan();
    });
    return OptionPageNames().contains(name);
  }
  return false;
}

}  // namespace mv::config
