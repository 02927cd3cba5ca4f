// What only the display-server side can show: composition following the compositing manager,
// registered messages whose atom collides with a fixed message number, the glass visual, the
// pointer's shape and windows kept from the window manager.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <algorithm>

#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/connection.h"
#include "platform/windowing/x11/tests/other_client.h"

namespace mv {
namespace {

using testing::AppProgram;
using testing::ChildProcess;
using testing::PumpUntil;

// Each test in this fixture is skipped, not failed, when x11::Connection() returns null, so a run
// with no display reports skips.
class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x11::Connection()) GTEST_SKIP() << "needs a display";
  }
};

// Messages Record kept, shared by every test that uses a recorder window; each test clears it
// before the step it checks.
std::vector<UINT> g_messages;
// Keeps only WM_DWMCOMPOSITIONCHANGED and message numbers at or above WM_USER, which covers the
// registered and fixed numbers posted in the atom test. DefWindowProc still answers every message.
LRESULT Record(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DWMCOMPOSITIONCHANGED || m >= WM_USER) g_messages.push_back(m);
  return DefWindowProc(h, m, w, l);
}

// Registers cls with Record as its procedure, then creates a 10x10 popup. Without WS_VISIBLE the
// popup is never shown, so it only receives messages.
HWND MakeRecorder(const std::string& cls, uint32_t exStyle = 0) {
  WNDCLASS wc;
  wc.className = cls;
  wc.procedure = Record;
  RegisterClass(wc);
  return CreateWindowEx(exStyle, cls, "", WS_POPUP, 0, 0, 10, 10, nullptr);
}

// only_if_exists is 0, so an unknown name is created on the server rather than answered with 0. A
// zero result therefore means no reply came. The reply is allocated by xcb and must be freed.
xcb_atom_t Intern(const std::string& name) {
  xcb_connection_t* c = x11::Connection();
  auto reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
  xcb_atom_t atom = reply ? reply->atom : 0;
  free(reply);
  return atom;
}

TEST_F(Backend, CompositionFollowsTheCompositingManager) {
  HWND watcher = MakeRecorder("MvCompositionWatcher");
  g_messages.clear();
  // Counts composition-change messages seen so far; the waits below compare against this count
  // instead of clearing the list.
  auto changes = [] {
    return std::count(g_messages.begin(), g_messages.end(), WM_DWMCOMPOSITIONCHANGED);
  };
  bool wasOn = DwmIsCompositionEnabled();
  // A running compositor is stopped first, so the test can watch composition go off and then on
  // again. The assertions stop the test before it signals anything but an xcompmgr in another
  // process.
  if (wasOn) {
    // Stop the running compositor: the owner of the compositing selection.
    xcb_connection_t* c = x11::Connection();
    // The per-screen compositing selection name, for example _NET_WM_CM_S0 on screen 0.
    xcb_atom_t selection = Intern("_NET_WM_CM_S" + std::to_string(x11::ScreenNumber()));
    auto reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    ASSERT_TRUE(reply && reply->owner);
    // Maps the selection's owner window to the process that made it. The pid checks keep pid 1 and
    // this test's own process from being signalled.
    auto owner = GetWindowOwner(HWND(reply->owner));
    free(reply);
    ASSERT_TRUE(owner);
    ASSERT_GT(owner->pid, 1);
    ASSERT_NE(owner->pid, getpid());
    ASSERT_NE(owner->executable.find("xcompmgr"), std::string::npos) << owner->executable;
    kill(owner->pid, SIGTERM);
    // Ending the compositor must turn composition off and deliver at least one change message
    // within 5000 ms.
    EXPECT_TRUE(PumpUntil([&] { return !DwmIsCompositionEnabled() && changes() >= 1; }, 5000));
  }
  // Taken after any stop, so only a change caused by the new compositor counts.
  long before = changes();
  ChildProcess compositor("/usr/bin/xcompmgr", {});
  ASSERT_TRUE(compositor.started());
  EXPECT_TRUE(PumpUntil([&] { return DwmIsCompositionEnabled() && changes() > before; }, 5000));
  // Release leaves the started compositor running past the test, so a display that had one before
  // still has one. Kill restores the off state.
  if (wasOn) {
    compositor.Release();  // the display had one before this test; it keeps one after
  } else {
    compositor.Kill();
    EXPECT_TRUE(PumpUntil([&] { return !DwmIsCompositionEnabled(); }, 5000));
  }
  DestroyWindow(watcher);
}

TEST_F(Backend, RegisteredMessageStaysRegisteredWhenItsAtomIsAFixedNumber) {
  constexpr xcb_atom_t kFixed = 1105;
  std::string name;
  // Interns fresh per-process names until the server hands out atom kFixed. The loop treats an
  // atom above kFixed, or 0 from a failed reply, as proof it can never get there, and skips.
  for (int i = 0;; ++i) {
    std::string candidate = "MvProbe_" + std::to_string(getpid()) + "_" + std::to_string(i);
    xcb_atom_t atom = Intern(candidate);
    if (atom == kFixed) {
      name = candidate;
      break;
    }
    if (atom > kFixed || atom == 0) GTEST_SKIP() << "the server's atoms already passed 1105";
  }
  HWND own = MakeRecorder("MvProbeReceiver");
  g_messages.clear();
  // Another process posts the name whose atom is 1105 to our window. The receiving side must turn
  // that atom back into the registered message number, not into the fixed number 1105.
  ChildProcess poster(AppProgram("winmsg"),
                      {"post", "--window", std::to_string(own.id), name, "1", "2"});
  EXPECT_EQ(poster.Wait(), 0);
  ASSERT_TRUE(PumpUntil([] { return !g_messages.empty(); }, 5000));
  UINT registered = RegisterWindowMessage(name);
  EXPECT_EQ(g_messages.front(), registered);
  EXPECT_NE(g_messages.front(), kFixed);

  // The peer prints its window id as its first line and then logs each message it gets. std::stoul
  // with base 0 accepts a 0x-prefixed id.
  ChildProcess peer(AppProgram("winmsg"),
                    {"window", "--class", "MvProbePeer", "--reply", "0", "--log"});
  auto id = peer.ReadLine();
  ASSERT_TRUE(id);
  HWND hwnd(static_cast<uint32_t>(std::stoul(*id, nullptr, 0)));
  // The same value 1105, sent once as a fixed number and once as a registered message, must reach
  // the peer as two different messages: one logged by number, one by name.
  PostMessage(hwnd, kFixed, 3, 4);
  PostMessage(hwnd, registered, 5, 6);
  EXPECT_EQ(peer.ReadLine(), "message 1105 3 4");
  EXPECT_EQ(peer.ReadLine(), "message " + name + " 5 6");
  DestroyWindow(own);
}

std::vector<MSG> g_input;
// Records key-down, key-up and every message from WM_LBUTTONDOWN through WM_LBUTTONDBLCLK.
LRESULT RecordInput(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_KEYDOWN || m == WM_KEYUP || (m >= WM_LBUTTONDOWN && m <= WM_LBUTTONDBLCLK)) {
    g_input.push_back(MSG{h, m, w, l, 0, {}});
  }
  return DefWindowProc(h, m, w, l);
}

// Fetches the keysyms of every keycode. They come in rows of keysyms_per_keycode, and only the
// first column of each row is compared. For example, with min_keycode 8 and 7 keysyms per keycode,
// keycode 10 is checked at index (10-8)*7=14. Returns 0 on no reply or no match.
xcb_keycode_t KeycodeOf(xcb_keysym_t symbol) {
  xcb_connection_t* c = x11::Connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto reply = xcb_get_keyboard_mapping_reply(
      c,
      xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
      nullptr);
  xcb_keycode_t found = 0;
  if (!reply) return 0;
  xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
  for (int code = setup->min_keycode; code <= setup->max_keycode && !found; ++code) {
    if (symbols[(code - setup->min_keycode) * reply->keysyms_per_keycode] == symbol) found = code;
  }
  free(reply);
  return static_cast<xcb_keycode_t>(found);
}

TEST_F(Backend, KeysAndClicksArriveAsWindowMessages) {
  WNDCLASS wc;
  wc.className = "MvInput";
  wc.procedure = RecordInput;
  // Without CS_DBLCLKS the second click would arrive as a second WM_LBUTTONDOWN instead of
  // WM_LBUTTONDBLCLK.
  wc.style = CS_DBLCLKS;
  RegisterClass(wc);
  HWND hwnd = CreateWindowEx(0, "MvInput", "", WS_POPUP | WS_VISIBLE, 200, 200, 100, 100, nullptr);
  SetForegroundWindow(hwnd);
  // The window's client area starts at screen 200,200, so this pointer position is client point
  // 30,40.
  SetCursorPos(230, 240);
  xcb_connection_t* c = x11::Connection();
  xcb_keycode_t f5 = KeycodeOf(0xFFC2);
  ASSERT_NE(f5, 0);
  g_input.clear();
  // XTEST injects the events as if from real devices: the detail is the keycode for keys and
  // button number 1 for clicks.
  xcb_test_fake_input(c, XCB_KEY_PRESS, f5, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, f5, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  xcb_flush(c);
  // Six messages are expected in order: key down, key up, button down, button up, double-click,
  // button up.
  ASSERT_TRUE(PumpUntil([] { return g_input.size() >= 6; }, 5000));
  EXPECT_EQ(g_input[0].message, WM_KEYDOWN);
  EXPECT_EQ(g_input[0].wParam, static_cast<WPARAM>(VK_F5));
  EXPECT_EQ(g_input[1].message, WM_KEYUP);
  // The top two bits of a key-up lParam are the previous-state and transition flags, both set, so
  // shifting right by 30 leaves 3.
  EXPECT_EQ(static_cast<uint32_t>(g_input[1].lParam) >> 30, 3u);
  EXPECT_EQ(g_input[2].message, WM_LBUTTONDOWN);
  // Mouse lParam carries y in the high word and x in the low one: (40<<16)|30.
  EXPECT_EQ(g_input[2].lParam, (40 << 16) | 30) << "client coordinates";
  EXPECT_EQ(g_input[3].message, WM_LBUTTONUP);
  EXPECT_EQ(g_input[4].message, WM_LBUTTONDBLCLK);
  DestroyWindow(hwnd);
}

// A window that is only there at its right half (x >= 250 on the screen), with a child that
// lets the pointer through to it.
std::vector<MSG> g_pointer;
// Records every hit test. A window with a parent answers HTTRANSPARENT. A top-level window answers
// HTNOWHERE left of screen x 250, because the hit-test lParam is in screen coordinates, and
// HTCLIENT otherwise. Mouse moves and typed characters are recorded too.
LRESULT HitZones(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCHITTEST) {
    g_pointer.push_back(MSG{h, m, w, l, 0, {}});
    if (GetParent(h)) return HTTRANSPARENT;
    return GET_X_LPARAM(l) < 250 ? HTNOWHERE : HTCLIENT;
  }
  if (m == WM_MOUSEMOVE || m == WM_CHAR) g_pointer.push_back(MSG{h, m, w, l, 0, {}});
  return DefWindowProc(h, m, w, l);
}

TEST_F(Backend, EachMouseMessageIsHitTestedFirstAndTheAnswerRoutesIt) {
  WNDCLASS wc;
  wc.className = "MvHitZones";
  wc.procedure = HitZones;
  RegisterClass(wc);
  HWND hwnd =
      CreateWindowEx(0, "MvHitZones", "", WS_POPUP | WS_VISIBLE, 200, 200, 100, 100, nullptr);
  // At 60,0 inside a parent at 200,200, the 40x40 child covers screen x 260 to 300 and y 200 to
  // 240.
  HWND child = CreateWindowEx(0, "MvHitZones", "", WS_CHILD | WS_VISIBLE, 60, 0, 40, 40, hwnd);
  // Clears the record, moves the pointer, then pumps messages for 300 ms with a condition that
  // never holds, only to let the resulting messages arrive.
  auto moveTo = [](int x, int y) {
    g_pointer.clear();
    SetCursorPos(x, y);
    PumpUntil([] { return false; }, 300);
  };
  auto moves = [] {
    return std::count_if(g_pointer.begin(), g_pointer.end(),
                         [](const MSG& m) { return m.message == WM_MOUSEMOVE; });
  };

  // x 220 is left of 250, so the window answers HTNOWHERE and must get no WM_MOUSEMOVE.
  moveTo(220, 270);  // HTNOWHERE
  ASSERT_FALSE(g_pointer.empty());
  EXPECT_EQ(g_pointer[0].message, WM_NCHITTEST);
  EXPECT_EQ(g_pointer[0].lParam, MAKELPARAM(220, 270)) << "screen coordinates";
  EXPECT_EQ(moves(), 0) << "the window said the pointer is nowhere on it";

  moveTo(270, 270);  // HTCLIENT
  ASSERT_GE(g_pointer.size(), 2u);
  EXPECT_EQ(g_pointer[0].message, WM_NCHITTEST);
  EXPECT_EQ(g_pointer[1].message, WM_MOUSEMOVE);
  // Screen 270,270 minus the window origin 200,200 gives client point 70,70.
  EXPECT_EQ(g_pointer[1].lParam, MAKELPARAM(70, 70));

  // Screen 280,220 lies inside the child. The child answers HTTRANSPARENT, so the parent is
  // hit-tested next and gets the move at 280-200, 220-200 = 80,20.
  moveTo(280, 220);  // the child: HTTRANSPARENT, then its parent: HTCLIENT
  ASSERT_GE(g_pointer.size(), 3u);
  EXPECT_EQ(g_pointer[0].hwnd, child);
  EXPECT_EQ(g_pointer[1].hwnd, hwnd);
  EXPECT_EQ(g_pointer[2].message, WM_MOUSEMOVE);
  EXPECT_EQ(g_pointer[2].hwnd, hwnd);
  EXPECT_EQ(g_pointer[2].lParam, MAKELPARAM(80, 20)) << "in the parent's coordinates";

  // Keys that type something bring the character right after their key-down.
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  xcb_connection_t* c = x11::Connection();
  // Latin-1 keysyms equal their character codes, so 'a' and '.' are passed to KeycodeOf directly.
  xcb_keycode_t shift = KeycodeOf(0xFFE1), a = KeycodeOf('a'), f5 = KeycodeOf(0xFFC2),
                period = KeycodeOf('.');
  g_pointer.clear();
  xcb_test_fake_input(c, XCB_KEY_PRESS, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_PRESS, f5, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, f5, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  // Shift held across the second a press makes it type 'A'; the release order keeps Shift down
  // until after a is released.
  xcb_test_fake_input(c, XCB_KEY_PRESS, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_PRESS, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_PRESS, period, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, period, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(c);
  // Waits a fixed 500 ms, since there is no count of WM_CHAR messages to wait for.
  PumpUntil([] { return false; }, 500);
  std::vector<WPARAM> typed;
  for (const MSG& m : g_pointer) {
    if (m.message == WM_CHAR) typed.push_back(m.wParam);
  }
  EXPECT_EQ(typed, (std::vector<WPARAM>{'a', 'A', '.'})) << "F5 and Shift type nothing";
  DestroyWindow(hwnd);
}

TEST_F(Backend, GlassWindowsUseTheArgbVisual) {
  // Glass windows need a 32-bit visual. A display without one fails here instead of in the
  // comparisons below.
  ASSERT_NE(x11::ArgbVisual(), 0u) << "the test display offers 32-bit visuals";
  HWND glass = MakeRecorder("MvGlass", WS_EX_GLASS);
  HWND plain = MakeRecorder("MvPlain");
  EXPECT_EQ(x11::VisualOf(glass), x11::ArgbVisual());
  EXPECT_NE(x11::VisualOf(plain), x11::ArgbVisual());
  // A child of a plain class inside a glass window must still be created; the check is only on its
  // creation.
  HWND child = CreateWindowEx(0, "MvPlain", "", WS_CHILD, 0, 0, 5, 5, glass);
  EXPECT_TRUE(child) << "an opaque child inside glass";
  DestroyWindow(glass);
  DestroyWindow(plain);
}

// Pixels of the pointer the server draws at the moment that are not fully transparent.
int VisiblePointerPixels() {
  xcb_connection_t* c = x11::Connection();
  auto reply = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
  // -1 keeps a display with no cursor answer apart from a fully hidden pointer, which gives 0.
  if (!reply) return -1;
  const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
  int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply), visible = 0;
  // XFixes gives one ARGB value per pixel; a pixel counts as visible when its top byte, the alpha,
  // is nonzero.
  for (int i = 0; i < count; ++i) visible += (pixels[i] >> 24) != 0 ? 1 : 0;
  free(reply);
  return visible;
}

TEST_F(Backend, TheClassCursorDecidesWhatPointerShowsOverAWindow) {
  struct Case {
    const char* name;
    Cursor top;
    // Of class MvCursorInherit, whose cursor is Cursor::None; the case names and expectations show
    // it taking the pointer shape from the window it sits in.
    bool withChild;  // a child of class cursor None, under the pointer
    bool pointerShown;
  };
  const Case cases[] = {
      {"arrow", Cursor::Arrow, false, true},
      {"hidden", Cursor::Hidden, false, false},
      {"none inside hidden", Cursor::Hidden, true, false},
      {"none inside arrow", Cursor::Arrow, true, true},
  };
  WNDCLASS inherit;
  inherit.className = "MvCursorInherit";
  inherit.procedure = DefWindowProc;
  inherit.cursor = Cursor::None;
  RegisterClass(inherit);
  for (const Case& c : cases) {
    WNDCLASS wc;
    wc.className = std::string("MvCursor ") + c.name;
    wc.procedure = DefWindowProc;
    wc.cursor = c.top;
    RegisterClass(wc);
    // The window covers screen 600..680 by 420..500. Its child, when present, covers 610..670 by
    // 430..490, so the second SetCursorPos lands inside both.
    HWND top =
        CreateWindowEx(0, wc.className, "", WS_POPUP | WS_VISIBLE, 600, 420, 80, 80, nullptr);
    ASSERT_TRUE(top);
    if (c.withChild) {
      ASSERT_TRUE(
          CreateWindowEx(0, "MvCursorInherit", "", WS_CHILD | WS_VISIBLE, 10, 10, 60, 60, top));
    }
    // Over the window, then over its middle: the server picks the cursor when the pointer
    // crosses into a window.
    SetCursorPos(605, 425);
    SetCursorPos(640, 460);
    int visible = VisiblePointerPixels();
    ASSERT_GE(visible, 0) << "the display answers cursor questions";
    EXPECT_EQ(visible > 0, c.pointerShown) << c.name << ": " << visible << " visible pixels";
    DestroyWindow(top);
  }
}

TEST_F(Backend, UnmanagedPopupsAreKeptFromTheWindowManager) {
  HWND unmanaged = MakeRecorder("MvUnmanaged", WS_EX_UNMANAGED);
  HWND managed = MakeRecorder("MvPlain");
  HWND child = CreateWindowEx(WS_EX_UNMANAGED, "MvPlain", "", WS_CHILD, 0, 0, 5, 5, managed);
  ASSERT_TRUE(unmanaged && managed && child);
  // Returns the window's override_redirect attribute as the server reports it, or -1 when no reply
  // comes.
  auto overrideRedirect = [](HWND hwnd) {
    xcb_connection_t* c = x11::Connection();
    auto reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, hwnd.id), nullptr);
    int value = reply ? reply->override_redirect : -1;
    free(reply);
    return value;
  };
  EXPECT_EQ(overrideRedirect(unmanaged), 1);
  EXPECT_EQ(overrideRedirect(managed), 0);
  // WS_EX_UNMANAGED on a child must not set override_redirect, since the flag only matters for
  // top-level windows.
  EXPECT_EQ(overrideRedirect(child), 0) << "only top-level windows";
  // The extended style still reports the flag even where the server attribute was not set.
  EXPECT_EQ(GetWindowLongPtr(unmanaged, GWL_EXSTYLE) & WS_EX_UNMANAGED, WS_EX_UNMANAGED);
  DestroyWindow(unmanaged);
  DestroyWindow(managed);
}

// True when some top-level entry has hwnd as its client, a different frame, and is visible, which
// is what a window manager's framing looks like here.
bool Framed(HWND hwnd) {
  for (const TopLevelWindow& top : TopLevelWindows()) {
    if (top.client == hwnd) return top.frame != hwnd && top.visible;
  }
  return false;
}

// Creates a hidden 300x200 popup of cls, owned by owner when owner is non-null.
HWND MakeWindowOfClass(const std::string& cls, HWND owner) {
  WNDCLASS wc;
  wc.className = cls;
  wc.procedure = DefWindowProc;
  RegisterClass(wc);
  return CreateWindowEx(0, cls, "", WS_POPUP, 0, 0, 300, 200, owner);
}

// A window manager that has just started may leave a window shown meanwhile unshown: a probe
// is shown until the manager frames it.
bool ManagerFramesWindows() {
  HWND probe = MakeWindowOfClass("MvManagerProbe", HWND());
  bool framed = false;
  // Up to 20 show-wait-hide rounds of 500 ms each, so about 10 s for the manager to start framing.
  for (int attempt = 0; attempt < 20 && !framed; ++attempt) {
    ShowWindow(probe, SW_SHOWNA);
    framed = PumpUntil([&] { return Framed(probe); }, 500);
    ShowWindow(probe, SW_HIDE);
  }
  DestroyWindow(probe);
  return framed;
}

// A desktop-role window under a window manager, shown and framed by it.
HWND FramedDesktopWindow(const std::string& cls, HWND owner) {
  HWND hwnd = MakeWindowOfClass(cls, owner);
  SetWindowRole(hwnd, WindowRole::kDesktop);
  ShowWindow(hwnd, SW_SHOWNA);
  // Uses EXPECT so the window is returned even when it is not framed; later positions then fail on
  // their own.
  EXPECT_TRUE(PumpUntil([&] { return Framed(hwnd); })) << cls << " is framed";
  return hwnd;
}

// A window manager keeps windows in layers by role and lowers a window under all of its kind.
// One of the desktop's kind sent to the bottom must still never go under its owner or the
// shell's own desktop window: the engine's glass window holding the icons is such a window.
TEST_F(Backend, UnderAWindowManagerTheBottomStaysAboveTheOwnerAndTheShellsDesktop) {
  // openbox is started as the manager; --sm-disable keeps it from using a session manager.
  if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
  ChildProcess manager("/usr/bin/openbox", {"--sm-disable"});
  ASSERT_TRUE(ManagerFramesWindows());
  // Position in the top-first order, so a smaller value is higher. A window missing from the list
  // gets the list's length.
  auto at = [](HWND hwnd) {
    std::vector<HWND> order = EnumWindows();  // from the top
    return std::find(order.begin(), order.end(), hwnd) - order.begin();
  };
  auto place = [](HWND hwnd, HWND where) {
    SetWindowPos(hwnd, where, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  };
  struct Case {
    const char* floorClass;
    bool owned;
  };
  // The floor is either the lowered window's owner, or an unowned window of class Progman, the
  // shell's desktop window.
  for (const Case& c : {Case{"MvOwnerDesktop", true}, Case{"Progman", false}}) {
    SCOPED_TRACE(c.floorClass);
    HWND floor = FramedDesktopWindow(c.floorClass, HWND());
    HWND lowered = FramedDesktopWindow("MvLowered", c.owned ? floor : HWND());
    HWND other = FramedDesktopWindow("MvOtherDesktop", HWND());
    place(floor, HWND_BOTTOM);
    place(lowered, HWND_TOP);
    // The starting order from the top is lowered, then other, then floor.
    ASSERT_TRUE(PumpUntil([&] { return at(lowered) < at(other) && at(other) < at(floor); }));

    // Above its floor, it stays where it is: lowered, it would fall under the floor.
    place(lowered, HWND_BOTTOM);
    // The manager answers requests in turn: with the floor raised, it has seen the one before.
    place(floor, HWND_TOP);
    ASSERT_TRUE(PumpUntil([&] { return at(floor) < at(lowered) && at(floor) < at(other); }));
    EXPECT_LT(at(lowered), at(other)) << "left where it was";

    // Under its floor, it comes up over it.
    place(lowered, HWND_BOTTOM);
    // From below the floor, a request for the bottom must bring the window up above its floor.
    EXPECT_TRUE(PumpUntil([&] { return at(lowered) < at(floor); }));
    for (HWND hwnd : {lowered, other, floor}) DestroyWindow(hwnd);
  }
  kill(manager.pid(), SIGTERM);
  manager.Wait();
}

TEST_F(Backend, RolesShapesAndDisplayLocksLiveOnTheServer) {
  HWND hwnd = MakeRecorder("MvShaped");
  ASSERT_TRUE(SetWindowRole(hwnd, WindowRole::kDesktop));
  xcb_connection_t* c = x11::Connection();
  // long_length 4 is counted in 32-bit units. The value length is in bytes, so 4 means exactly one
  // atom was set.
  auto types = xcb_get_property_reply(
      c, xcb_get_property(c, 0, hwnd.id, Intern("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 4),
      nullptr);
  ASSERT_TRUE(types && xcb_get_property_value_length(types) == 4);
  EXPECT_EQ(*static_cast<xcb_atom_t*>(xcb_get_property_value(types)),
            Intern("_NET_WM_WINDOW_TYPE_DESKTOP"));
  free(types);

  // Both what shows and what takes the pointer follow the shape. The server keeps the area in
  // bands of its own, so the area is compared, not the list.
  std::vector<RECT> shape{{1, 1, 4, 4}, {6, 2, 9, 8}};
  ASSERT_TRUE(SetWindowShape(hwnd, shape));
  auto area = [](const std::vector<RECT>& rects) {
    int sum = 0;
    for (const RECT& r : rects) sum += r.width() * r.height();
    return sum;
  };
  EXPECT_EQ(area(GetWindowShape(hwnd)), area(shape));
  // Reads the input shape straight from the server, since GetWindowShape is checked against the
  // visible shape only.
  auto input = xcb_shape_get_rectangles_reply(
      c, xcb_shape_get_rectangles(c, hwnd.id, XCB_SHAPE_SK_INPUT), nullptr);
  ASSERT_TRUE(input);
  std::vector<RECT> inputShape;
  xcb_rectangle_t* list = xcb_shape_get_rectangles_rectangles(input);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(input); ++i) {
    inputShape.push_back(
        RECT{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height});
  }
  free(input);
  EXPECT_EQ(area(inputShape), area(shape));
  // An empty list removes the shape, and GetWindowShape then reports no rectangles.
  ASSERT_TRUE(SetWindowShape(hwnd, {}));
  EXPECT_TRUE(GetWindowShape(hwnd).empty());
  DestroyWindow(hwnd);

  {
    testing::OtherClient other;
    // Another connection owns the selection _MV_LOCK_ plus the lock name, so this process cannot
    // take it.
    other.HoldSelection("_MV_LOCK_MvBackendLock");
    EXPECT_FALSE(AcquireDisplayLock("MvBackendLock")) << "never taken from another process";
  }
  // Leaving the block ends the other client. The server drops its selection, and the lock becomes
  // free within 3000 ms of polling.
  EXPECT_TRUE(PumpUntil([] { return AcquireDisplayLock("MvBackendLock"); }, 3000))
      << "the server let go of a holder that ended";
  // Asking again for a lock this process holds succeeds.
  EXPECT_TRUE(AcquireDisplayLock("MvBackendLock")) << "held already";
  ReleaseDisplayLock("MvBackendLock");
}

}  // namespace
}  // namespace mv
