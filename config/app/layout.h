// Where the configuration window's parts go, as pure functions of the window's size and state, so
// the arithmetic is tested without a window.
//
// All sizes are in Qt's logical pixels times the display scale s (1 unless a test says
// otherwise); Qt's device pixel ratio does the rest.
#pragma once

#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace mv::config {

// The narrowest preview pane, and the room the gallery keeps beside it.
inline constexpr int kMinimumPaneWidth = 340;
inline constexpr int kGalleryReserve = 480;
inline constexpr int kDefaultPaneWidth = 428;
// The smallest window, and the one a tall enough screen gets at first start.
inline constexpr QSize kMinimumWindowSize{860, 585};
inline constexpr QSize kFirstStartSize{1116, 635};

// What slides in from the right edge: the effects panel or the side frame with its option pages.
enum class SidePanel { kNone, kEffects, kFrame };

struct LayoutInput {
  int width = 0;   // W: client width
  int height = 0;  // H: client height
  double scale = 1.0;
  double slide = 0.0;  // f: how far the side panel is in, 0..1
  SidePanel panel = SidePanel::kNone;
  int storedPaneWidth = kDefaultPaneWidth;  // P as stored, in 96-dpi units
};

struct WindowLayout {
  QRect arrangeBar;
  QRect preview;
  QRect gallery;
  QRect effectsPanel;     // empty unless the effects panel shows
  QRect combinedEffects;  // the button's place (its size given by the caller)
  QRect sideFrame;        // empty unless the side frame shows
  // P after clamping. Only this layout uses it: the stored width stays the user's, so a window
  // made narrow for a moment gives the pane its width back when it grows again.
  int paneWidth = kDefaultPaneWidth;
};

// The pane width P: the stored one, cut to what leaves the gallery its room, but never below
// the minimum (the minimum wins on a narrow window).
int ClampPaneWidth(int stored, int width, double scale);

// The rectangles for one layout pass. combinedButton is the "Combined effects" button's size.
WindowLayout LayOut(const LayoutInput& in, QSize combinedButton = {});

// How far a slide has come after elapsedMs: a cosine ease over kSlideMs, exactly 0 or 1 at the
// ends. Sliding out runs the same curve backwards.
inline constexpr int kSlideMs = 250;
inline constexpr int kSlideStepMs = 8;  // the least time between two steps
double SlideFraction(qint64 elapsedMs, bool in);
// Whether a timer tick at elapsedMs makes a step, the last one made at lastStepMs. Timers may
// come early, and the closing step is a step like the others: none follows the one before by
// less than kSlideStepMs, so the slide never jumps faster than it is drawn.
bool SlideStepDue(qint64 elapsedMs, qint64 lastStepMs);

// ---- Where the window opens ----------------------------------------------------------------

struct MonitorArea {
  QRect rect;
  QRect workArea;
  bool primary = false;
};

// The rectangle remembered from the last run (settings LEFT, TOP, WIDTH, HEIGHT); values of
// 30000 mean none was stored.
struct StoredGeometry {
  int left = 30000;
  int top = 30000;
  int width = 30000;
  int height = 30000;
  bool maximized = false;
  bool hasRect() const;
};

struct Placement {
  std::optional<QRect> rect;  // none: leave the window where the system puts it
  bool maximized = false;
};

// The first placement: the stored rectangle (moved to (0, 0) when no monitor shows any of it),
// else by the primary monitor's work area: maximised below 750 pixels, centred at the first
// start size above 800 when that fits the width. The stored maximised flag maximises in any case.
Placement PlaceWindow(const StoredGeometry& stored, const std::vector<MonitorArea>& monitors,
                      double scale);

// A moved window on a screen of this size: shifted back so all of it shows, its size kept (but
// never larger than the screen).
QRect KeepOnScreen(const QRect& window, QSize screen);

// ---- Which option page a bottom-bar item opens ----------------------------------------------

enum class OptionAction {
  kBack,          // hide the option bar, back to the gallery
  kShowPage,      // show page `index` of the option bar
  kConfigPlugin,  // ask the package's own plug-in for its settings dialog
  kNothing,
};
struct OptionChoice {
  OptionAction action = OptionAction::kNothing;
  int index = -1;
  friend bool operator==(const OptionChoice&, const OptionChoice&) = default;
};

// For bottom-bar item w, the selected entry's kind and the selection index.
OptionChoice ChooseOptionPage(int item, int kind, int selection);

}  // namespace mv::config
