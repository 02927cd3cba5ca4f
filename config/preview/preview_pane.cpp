/*
 * Implements the preview pane: a native surface the engine draws into, tabs below it, texts for
 * the selected entry and an Apply button with a menu part. Choosing an entry restarts a short
 * timer; when it fires, the pane makes sure the surface exists and hands the entry to a worker
 * thread. There Core prepares it and loads or switches the engine, while shared atomics and a
 * mutex carry the state. Core reaches the pane only through queued calls on the user-interface
 * thread, which repaint it. Dragging the pane's left edge changes its stored width, and releases
 * over the button, the Back link or the random button are passed on through the bus.
 */
#include "config/preview/preview_pane.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/controls/style.h"
#include "config/controls/tab_strip.h"
#include "config/preview/preview_engine.h"
#include "config/preview/preview_layout.h"
#include "config/preview/preview_plan.h"
#include "config/preview/preview_worker.h"
#include "platform/windowing/displays.h"
#include "shell/language.h"

namespace mv::config {
namespace {

namespace names = mv::settings;
namespace notify = mv::control::notify;

// Each showEntry restarts the single-shot timer, so selections made faster than this collapse into
// one preparation.
constexpr int kPrepareDelayMs = 100;
constexpr int kPrepareSoonMs = 1;
// The lParam of reload that clears the running renderer, so the next load starts the engine
// instead of switching it.
constexpr int kForgetRunningRenderer = 8880;
// Longer than the engine's own bound on a switch (30 s), so a slow start is never cut short.
constexpr uint32_t kUiCallWaitMs = 35000;
constexpr int kRandomSettingsPage = 1;  // the option page a click on "Adjust random settings" opens
constexpr int kTabGap = 8;
constexpr int kInfoTab = 0;
constexpr int kAdjustTab = 1;

// The window the engine draws into. Qt never paints it and gives it no backing store, so the
// engine's frames are the only pixels in it.
class PreviewSurface : public QWidget {
 public:
  // A native window gives winId a real window for the engine to draw into; the other attributes
  // stop Qt from clearing or filling it behind the engine.
  explicit PreviewSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

// A wait on another thread that gives up after its bound or when the pane goes.
struct Handshake {
  // Shared through a shared_ptr, so a queued call that runs after the waiter gave up still finds
  // it.
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;

  void Finish() {
    std::lock_guard guard(lock);
    finished = true;
    done.notify_all();
  }
  // Wakes every 50 ms to look at stopping, which no one notifies; false on timeout or stop even
  // when the work runs later.
  bool Wait(uint32_t timeoutMs, const std::atomic<bool>& stopping) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock guard(lock);
    while (!finished && !stopping.load() && std::chrono::steady_clock::now() < until) {
      done.wait_for(guard, std::chrono::milliseconds(50));
    }
    return finished;
  }
};

// Only the first monitor counts; the 16 by 9 fallback keeps the preview's aspect ratio when no
// display is described, so PreviewRect never gets an empty screen.
QSize PrimaryScreenSize() {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  if (monitors.empty()) return {16, 9};
  return {monitors.front().rect.width(), monitors.front().rect.height()};
}

}  // namespace

// What the preview thread and the user-interface thread share. Held by both, so a preview
// thread that outlives the pane (a start past its bound) still finds it.
struct PreviewPane::Core {
  explicit Core(const std::string& folder) : appFolder(folder), renderers(folder) {}

  const std::string appFolder;
  const PreviewRenderers renderers;
  // Set once by the pane's constructor; a QPointer, so it reads null once the pane is gone.
  QPointer<PreviewPane> pane;  // dereferenced on the user-interface thread only
  // Zero until ensureSurface makes the native window; every engine call uses it.
  std::atomic<uintptr_t> surface{0};
  // Set by the first StartEngine that finds the engine; paintEvent and shutDown touch the engine
  // only after it.
  std::atomic<bool> loaded{false};
  // Never cleared: once a start succeeded it stays true, even after later failures.
  std::atomic<bool> started{false};
  std::atomic<bool> cannotPreview{false};
  // Raised once by shutDown; prepareSelected, reload and Handshake::Wait stop on it.
  std::atomic<bool> stopping{false};

  std::mutex lock;      // guards the fields below
  std::string running;  // the renderer the engine runs now
  std::string current;  // the renderer of the selected entry
  ApplyLockTaker applyLock;
  Extractor extract;  // made on the preview thread when a package first needs it
  // Also set by setExtractor, so Prepare never replaces an extractor handed in from outside.
  bool extractorMade = false;

  void Prepare(int index, const Entry& entry);
  void Load(const std::string& renderer);
  void StartEngine(const std::string& renderer);
  void Repaint();
  void OnUiThread(std::function<void(PreviewPane&)> work);
  bool OnUiThreadAndWait(std::function<void()> work);

  std::string Running() {
    std::lock_guard guard(lock);
    return running;
  }
  void SetRunning(const std::string& renderer) {
    std::lock_guard guard(lock);
    running = renderer;
  }
};

// Copies the pane pointer now and posts to qApp's thread; a pane destroyed before the call runs
// turns it into nothing.
void PreviewPane::Core::OnUiThread(std::function<void(PreviewPane&)> work) {
  QPointer<PreviewPane> target = pane;
  QMetaObject::invokeMethod(
      qApp,
      [target, work = std::move(work)] {
        if (target) work(*target);
      },
      Qt::QueuedConnection);
}

// On the user-interface thread itself it runs the work directly, since waiting on its own queue
// would never finish.
bool PreviewPane::Core::OnUiThreadAndWait(std::function<void()> work) {
  if (QThread::currentThread() == qApp->thread()) {
    work();
    return true;
  }
  auto handshake = std::make_shared<Handshake>();
  QMetaObject::invokeMethod(
      qApp,
      [handshake, work = std::move(work)] {
        work();
        handshake->Finish();
      },
      Qt::QueuedConnection);
  return handshake->Wait(kUiCallWaitMs, stopping);
}

void PreviewPane::Core::Repaint() {
  OnUiThread([](PreviewPane& p) { p.refresh(); });
}

// Takes the apply lock and copies the extractor under the mutex, then prepares outside it, so
// setApplyLock and setExtractor never wait on an extraction. An empty hold from the taker abandons
// this entry.
void PreviewPane::Core::Prepare(int index, const Entry& entry) {
  ApplyLockHold hold;
  Extractor extractor;
  {
    std::lock_guard guard(lock);
    if (applyLock) {
      ApplyLockTaker taker = applyLock;
      hold = taker();
      if (!hold) return;
    }
    if (!extractorMade) {
      extract = PackageExtractor(appFolder);
      extractorMade = true;
    }
    extractor = extract;
  }
  std::optional<PreparedEntry> prepared = PrepareEntry(index, entry, renderers, extractor);
  // The apply lock covers only preparation and extraction, not the engine's start or switch below.
  hold.reset();
  if (!prepared) return;
  if (prepared->extracted) {
    Extracted files = *prepared->extracted;
    OnUiThread([index, files](PreviewPane& p) {
      // The extracted files are recorded on the user-interface thread, which owns the entry
      // source.
      if (EntrySource* entries = p.bus_.entries()) entries->SetExtracted(index, files.r1, files.r2);
    });
  }
  {
    std::lock_guard guard(lock);
    // current is set before Load so a later reload picks up this renderer.
    current = prepared->renderer;
  }
  Load(prepared->renderer);
}

void PreviewPane::Core::Load(const std::string& renderer) {
  // A missing engine leaves the pane saying it is loading.
  if (!PreviewEngine::Load(renderers.engine)) return Repaint();
  const uintptr_t window = surface.load();
  // Compares what the engine runs now with what is wanted; each step below keeps running and
  // cannotPreview in step with it.
  switch (ChooseLoadStep(Running(), renderer, renderers)) {
    case LoadStep::kNothing:
      PostNotify(window, notify::kStopRenderLoop, 0);
      // The engine runs nothing now: the next video must start it, not switch a stopped one.
      SetRunning("");
      cannotPreview.store(true);
      return Repaint();
    case LoadStep::kSwitchVideo:
      // A switch keeps the engine going and asks it to reload effects and re-read settings,
      // instead of starting it again.
      PostNotify(window, notify::kReloadEffects, 0);
      PostNotify(window, notify::kSettingsChanged, notify::kSettingsApplied);
      cannotPreview.store(false);
      return Repaint();
    case LoadStep::kStartHere:
      return StartEngine(renderer);
    case LoadStep::kStartOnUiThread:
      // Blocks this preview thread until the user-interface thread has started the engine, or for
      // at most kUiCallWaitMs or until stopping.
      OnUiThreadAndWait([this, renderer] { StartEngine(renderer); });
      return;
  }
}

// Loads the engine again through the shared map, so it costs one lookup, and stores the renderer
// (or "-") as a setting before the start. loaded is set and the pane repainted first, so the
// loading text goes while Start runs.
void PreviewPane::Core::StartEngine(const std::string& renderer) {
  PreviewEngine* engine = PreviewEngine::Load(renderers.engine);
  if (!engine) return Repaint();
  WriteSetting(names::kPreviewedPlugin, renderer.empty() ? "-" : renderer);
  loaded.store(true);
  Repaint();
  const bool ok = engine->Start(surface.load(), renderer);
  // A failed start leaves no running renderer, so the next load starts again instead of switching.
  SetRunning(ok ? renderer : "");
  started.store(started.load() || ok);
  cannotPreview.store(!ok);
  Repaint();
}

// ---- The pane ------------------------------------------------------------------------------

PreviewPane::PreviewPane(ConfigBus& bus, QWidget* parent)
    : QWidget(parent),
      bus_(bus),
      core_(std::make_shared<Core>(bus.appFolder().toStdString())),
      worker_(std::make_unique<PreviewWorker>()) {
  // Native siblings would make every widget beside the surface a window of its own.
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  core_->pane = this;
  // A stored width below the minimum, or none, becomes a usable one here.
  paneWidth_ = PaneWidthFromSetting(ReadIniSetting(names::kMuravelSection, names::kPreviewPane,
                                                   kDefaultPaneWidth, names::kMV4Ini));
  setMouseTracking(true);
  // Hidden until refresh sees a successful start.
  surface_ = new PreviewSurface(this);
  surface_->hide();
  tabs_ = new controls::TabStrip(this);
  tabs_->setTabs({text("Info"), text("Adjust"), text("Effects"), text("Settings")});
  tabs_->setCurrentIndex(0);
  connect(tabs_, &controls::TabStrip::currentChanged, this, [this](int index) {
    emit bus_.switchPage(index);
    // "Adjust" promises the entry's option controls below its hint: open them, as the bottom
    // bar's first item does; "Info" puts them away again.
    if (index == kInfoTab || index == kAdjustTab) emit bus_.bottomClick(index);
    update();
  });
  prepareTimer_.setSingleShot(true);
  connect(&prepareTimer_, &QTimer::timeout, this, &PreviewPane::prepareSelected);
  connect(&bus_, &ConfigBus::notifyPreview, this, &PreviewPane::post);
  // The bus can ask for a plain repaint, which also sends the engine new coordinates and a frame
  // request.
  connect(&bus_, &ConfigBus::updatePreview, this, qOverload<>(&QWidget::update));
}

// shutDown is idempotent, so an earlier explicit call makes this one do nothing.
PreviewPane::~PreviewPane() { shutDown(); }

void PreviewPane::showEntry(int index, const Entry& entry, bool soon) {
  index_ = index;
  entry_ = entry;
  // The fourth tab reads "Colour" for a still image and "Settings" for anything else.
  tabs_->setTabs({text("Info"), text("Adjust"), text("Effects"),
                  text(entry.kind == kind::kStillImage ? "Colour" : "Settings")});
  // A selection that asks to be soon, or no selection (index below 0), is prepared after 1 ms
  // instead of 100.
  prepareTimer_.start(soon || index < 0 ? kPrepareSoonMs : kPrepareDelayMs);
  update();
}

void PreviewPane::prepareSelected() {
  if (core_->stopping.load()) return;
  // The native window is made here on the user-interface thread, before the preview thread needs
  // its id.
  ensureSurface();
  std::shared_ptr<Core> core = core_;
  // Index and entry are copied now, so a later selection cannot change this job.
  worker_->Submit([core, index = index_, entry = entry_] { core->Prepare(index, entry); });
}

// The forget value always queues a load; any other reload is dropped while the worker is busy,
// since that job loads anyway.
void PreviewPane::reload(int lParam) {
  if (core_->stopping.load()) return;
  if (lParam == kForgetRunningRenderer) {
    core_->SetRunning("");
  } else if (worker_->busy()) {
    return;
  }
  std::shared_ptr<Core> core = core_;
  worker_->Submit([core] {
    std::string renderer;
    {
      std::lock_guard guard(core->lock);
      renderer = core->current;
    }
    core->Load(renderer);
  });
}

// A pending timer counts as busy too, because its firing will submit work.
bool PreviewPane::busy() const { return worker_->busy() || prepareTimer_.isActive(); }

void PreviewPane::setApplyLock(ApplyLockTaker taker) {
  std::lock_guard guard(core_->lock);
  core_->applyLock = std::move(taker);
}

uintptr_t PreviewPane::surfaceWindow() const { return core_->surface.load(); }

void PreviewPane::setExtractor(
    std::function<std::optional<std::pair<std::string, std::string>>(const std::string&)> extract) {
  std::lock_guard guard(core_->lock);
  core_->extractorMade = true;
  // Adapts the caller's pair to Extracted; an empty result stays empty.
  core_->extract = [extract](const std::string& package) -> std::optional<Extracted> {
    auto files = extract(package);
    if (!files) return std::nullopt;
    return Extracted{files->first, files->second};
  };
}

QString PreviewPane::statusText() const {
  // The failure text wins over the loading text; both go once the engine is loaded or started
  // without failure.
  if (core_->cannotPreview.load()) return text("Sorry this background cannot be previewed");
  if (!core_->loaded.load() && !core_->started.load()) return text("Loading background preview");
  return {};
}

// The first call makes the native window; later calls return the stored id.
uintptr_t PreviewPane::ensureSurface() {
  if (uintptr_t id = core_->surface.load()) return id;
  uintptr_t id = surface_->winId();
  // The engine reaches the window over a connection of its own: the window must exist at the
  // display server before the engine hears of it.
  QGuiApplication::sync();
  // Stored only after the sync, so the preview thread never sees an id the display server does not
  // yet know.
  core_->surface.store(id);
  return id;
}

void PreviewPane::shutDown() {
  // exchange makes only the first call do the work.
  if (core_->stopping.exchange(true)) return;
  prepareTimer_.stop();
  worker_->Stop(PreviewWorker::kStopWaitMs);
  const uintptr_t window = core_->surface.load();
  // Without a loaded engine and a surface there is nothing to stop.
  if (!core_->loaded.load() || !window) return;
  WriteSetting(names::kPreviewedPlugin, "-");
  if (PreviewEngine* engine = PreviewEngine::Load(core_->renderers.engine)) {
    // An empty renderer tells the engine to stop the preview for good.
    engine->Start(window, "");
  }
}

void PreviewPane::post(int wParam, int lParam) {
  PostNotify(core_->surface.load(), wParam, lParam);
}

QRect PreviewPane::previewRect() const {
  QSize screen = PrimaryScreenSize();
  // The pane's pixel width goes in as the stored width with a scale of 1, so PreviewRect centres
  // the preview within the pane as drawn.
  PaneRect r = PreviewRect(width(), height(), 1.0, screen.width(), screen.height());
  return QRect(r.left, r.top, r.width(), r.height());
}

// Example at scale 1 with the pane 700 high and the tabs ending at 250: bottom is 640 - 12 = 628,
// top is min(362, 562) = 362, so the bar is 266 high.
QRect PreviewPane::optionBarRect(double scale) const {
  // Between the hint with its "Back" link and the Apply button: an entry's option controls take
  // all the room the pane has there, never less than one row of controls.
  const int minimum = static_cast<int>(66 * scale);
  const int bottom = applyButtonRect().top() - static_cast<int>(12 * scale);
  const int top =
      std::min(tabs_->geometry().bottom() + static_cast<int>(112 * scale), bottom - minimum);
  return {static_cast<int>(20 * scale), top, width() - static_cast<int>(40 * scale), bottom - top};
}

// A fixed 230 by 40 button, 20 pixels in from the right edge and from the bottom.
QRect PreviewPane::applyButtonRect() const { return {width() - 250, height() - 60, 230, 40}; }

// Left-aligned with the preview, 120 pixels below the tabs.
QRect PreviewPane::randomButtonRect() const {
  QRect preview = previewRect();
  return {preview.left(), tabs_->geometry().bottom() + 120, 200, 32};
}

void PreviewPane::resizeEvent(QResizeEvent*) { placeChildren(); }

void PreviewPane::placeChildren() {
  QRect preview = previewRect();
  surface_->setGeometry(preview);
  // preview.bottom() is the last row of the preview, so + 1 is the first row under it.
  tabs_->setGeometry(preview.left(), preview.bottom() + 1 + kTabGap, preview.width(),
                     tabs_->sizeHint().height());
}

void PreviewPane::refresh() {
  const bool showing = core_->started.load() && !core_->cannotPreview.load();
  // The surface shows only after a successful start and while the entry can be previewed; it is
  // touched only when that changes.
  if (showing != surface_->isVisible()) surface_->setVisible(showing);
  update();
}

QString PreviewPane::text(const char* english) const {
  return QString::fromStdString(lang::Translate(english, core_->appFolder));
}

// ---- Drawing -------------------------------------------------------------------------------

void PreviewPane::paintEvent(QPaintEvent*) {
  const controls::Palette& palette = controls::ControlPalette();
  QPainter painter(this);
  painter.fillRect(rect(), palette.window);
  painter.fillRect(QRect(0, 0, 1, height()), palette.border);
  const QRect preview = previewRect();
  painter.setPen(palette.border);
  // Shifted by one pixel up and left, so the frame lies just outside the preview and the surface's
  // own frames cannot cover it.
  painter.drawRect(preview.adjusted(-1, -1, 0, 0));
  if (!surface_->isVisible()) {
    // A hidden surface leaves a dark box with the status text in its place.
    painter.fillRect(preview, QColor(0x30, 0x33, 0x38));
    painter.setPen(Qt::white);
    controls::DrawControlText(painter, statusText(), preview.adjusted(12, 0, -12, 0),
                              Qt::AlignCenter | Qt::TextWordWrap);
  }
  paintTexts(painter, preview);
  paintApplyButton(painter);
  painter.end();
  // Every repaint tells the engine where the picture goes (in device pixels of the surface)
  // and asks it for a frame, so the preview is drawn again with the pane around it.
  const uintptr_t window = core_->surface.load();
  if (!window || !core_->loaded.load()) return;
  if (PreviewEngine* engine = PreviewEngine::Load(core_->renderers.engine)) {
    const qreal ratio = surface_->devicePixelRatioF();
    // Device pixels of the surface: a 346 by 195 preview at ratio 1.5 gives 519 by 293.
    engine->SetCoords({0, 0, int32_t(std::lround(preview.width() * ratio)),
                       int32_t(std::lround(preview.height() * ratio))});
    PostUpdate(window);
  }
}

void PreviewPane::paintTexts(QPainter& painter, const QRect& preview) {
  const controls::Palette& palette = controls::ControlPalette();
  controls::ControlFonts fonts(12);
  const int top = tabs_->geometry().bottom() + 12;
  // The text area runs from 12 pixels below the tabs to 8 pixels above the option bar, so the Back
  // link sits just above the option controls.
  QRect area(preview.left(), top, preview.width(), optionBarRect(1.0).top() - top - 8);
  painter.setPen(palette.text);
  if (tabs_->currentIndex() > 0) {
    const int tab = tabs_->currentIndex();
    // The Adjust and Effects tabs have fixed hints; any later tab takes its hint from the entry's
    // kind.
    const char* hint =
        tab == 1   ? "Select how the background should be applied to your desktop when the "
                     "resolutions do not match."
        : tab == 2 ? "Choose an effect from the gallery on the right to apply to your background.  "
                     "To stop using effects select the first option"
        : entry_.kind == kind::kStillImage ? "Change the colour of this wallpaper using the "
                                             "sliders on the right."
        : entry_.kind == kind::kPluginPackage
            ? "Configure any background settings in the open dialog box."
            : "Any settings are shown below.";
    painter.setFont(fonts.regular);
    controls::DrawControlText(painter, text(hint), area, Qt::AlignTop | Qt::TextWordWrap);
    painter.setPen(palette.accent);
    painter.setFont(fonts.underlined);
    controls::DrawControlText(painter, text("Back"), area, Qt::AlignBottom | Qt::AlignLeft);
    return;
  }
  // A random entry shows its own text and a button in place of the name and description.
  if (entry_.kind == kind::kRandom) {
    painter.setFont(fonts.bold);
    controls::DrawControlText(painter, text("Random Background"), area, Qt::AlignTop);
    painter.setFont(fonts.regular);
    controls::DrawControlText(
        painter,
        text("You have selected multiple backgrounds and are in random mode.  You can disable "
             "this by selecting a single background.\n\nAdjust settings using the button below."),
        area.adjusted(0, 24, 0, 0), Qt::AlignTop | Qt::TextWordWrap);
    QRect button = randomButtonRect();
    painter.fillRect(button, palette.surface);
    painter.setPen(palette.border);
    painter.drawRect(button.adjusted(0, 0, -1, -1));
    painter.setPen(palette.text);
    controls::DrawControlText(painter, text("Adjust random settings"), button, Qt::AlignCenter);
    return;
  }
  QString title = QString::fromStdString(entry_.name);
  // "-" is the gallery's mark for a file that names no author.
  if (!entry_.author.empty() && entry_.author != "-") {
    title += text(" by ") + QString::fromStdString(entry_.author);
  }
  painter.setFont(fonts.bold);
  controls::DrawControlText(painter, title, area, Qt::AlignTop | Qt::TextWordWrap);
  // The window has already added a picture's size to its description.
  QString info = QString::fromStdString(entry_.description);
  painter.setFont(fonts.regular);
  painter.setPen(palette.mutedText);
  controls::DrawControlText(painter, info, area.adjusted(0, 24, 0, 0),
                            Qt::AlignTop | Qt::TextWordWrap);
}

void PreviewPane::paintApplyButton(QPainter& painter) {
  const controls::Palette& palette = controls::ControlPalette();
  const QRect button = applyButtonRect();
  painter.fillRect(button, palette.accent);
  // The menu part is the button's rightmost kApplyMenuWidth pixels, the same split IsQuickApply
  // uses for clicks.
  const QRect menu(button.right() - kApplyMenuWidth + 1, button.top(), kApplyMenuWidth,
                   button.height());
  // A one-pixel divider with 6 pixels left clear above and below.
  painter.fillRect(QRect(menu.left(), button.top() + 6, 1, button.height() - 12),
                   palette.accentText);
  painter.setPen(palette.accentText);
  controls::ControlFonts fonts(12);
  painter.setFont(fonts.regular);
  const QRect caption = button.adjusted(8, 0, -kApplyMenuWidth - 4, 0);
  // The caption is cut short with an ellipsis when a translation is too long for the space left of
  // the menu part.
  const QString elided = painter.fontMetrics().elidedText(text("Apply to my desktop"),
                                                          Qt::ElideRight, caption.width());
  controls::DrawControlText(painter, elided, caption, Qt::AlignCenter);
  controls::DrawArrow(painter, QRectF(menu.center().x() - 5, menu.center().y() - 4, 10, 8),
                      controls::ArrowDirection::Down, palette.accentText);
}

// ---- The pointer ---------------------------------------------------------------------------

void PreviewPane::mousePressEvent(QMouseEvent* event) {
  // Only a left press within kResizeEdge pixels of the pane's left edge starts a drag; x is kept
  // in global coordinates, which stay put while the pane's own edge moves.
  if (event->button() != Qt::LeftButton || event->position().x() >= kResizeEdge) return;
  dragging_ = true;
  dragStartX_ = int(event->globalPosition().x());
  dragStartWidth_ = paneWidth_;
}

void PreviewPane::mouseMoveEvent(QMouseEvent* event) {
  const bool onEdge = dragging_ || event->position().x() < kResizeEdge;
  setCursor(onEdge ? Qt::SizeHorCursor : Qt::ArrowCursor);
  if (!dragging_) return;
  // Falls back to the pane's own width when it has no top-level window.
  const int windowWidth = window() ? window()->width() : width();
  const int dragged = DraggedPaneWidth(dragStartWidth_, dragStartX_,
                                       int(event->globalPosition().x()), 1.0, windowWidth);
  if (dragged == paneWidth_) return;
  paneWidth_ = dragged;
  // The width is written on each change during the drag, not only at release, and listeners hear
  // of it at once.
  WriteIniSetting(names::kMuravelSection, names::kPreviewPane, std::to_string(dragged),
                  names::kMV4Ini);
  emit widthChanged(dragged);
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_) {
    // A release that ends a drag does nothing else.
    dragging_ = false;
    return;
  }
  const QPoint at = event->position().toPoint();
  const QRect button = applyButtonRect();
  if (button.contains(at)) {
    // right and bottom are one past the edge, as IsQuickApply expects.
    PaneRect r{button.left(), button.top(), button.left() + button.width(),
               button.top() + button.height()};
    emit bus_.applyButton(IsQuickApply(r, at.x(), kApplyMenuWidth));
    return;
  }
  // On any tab after Info, a release anywhere in the band between the tabs and the option bar
  // counts as the Back link.
  const bool backLink = tabs_->currentIndex() > 0 && at.y() > tabs_->geometry().bottom() &&
                        at.y() < optionBarRect(1.0).top();
  const bool randomButton =
      tabs_->currentIndex() == 0 && entry_.kind == kind::kRandom && randomButtonRect().contains(at);
  if (randomButton && bus_.entries()) {
    int ticked = 0;
    for (const Entry& e : bus_.entries()->Snapshot()) ticked += e.ticked ? 1 : 0;
    // With more than one ticked entry, the random settings page opens; otherwise the click only
    // returns to the Info tab.
    if (ticked > 1) {
      emit bus_.bottomClick(kRandomSettingsPage);
      return;
    }
  }
  if (backLink || randomButton) {
    tabs_->setCurrentIndex(0);
    emit bus_.switchPage(0);
    update();
  }
}

}  // namespace mv::config
