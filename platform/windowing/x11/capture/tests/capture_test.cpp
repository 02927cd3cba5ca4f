/*
 * Checks screen capture against a live X display, both through the snap program and through the
 * library calls directly, and skips every test when DISPLAY is unset. PatternWindow opens its own
 * connection and maps an override-redirect window at (kX, kY) whose background is a server-side
 * pixmap of a computed pattern. The Capture fixture makes a temporary folder per test, spawns snap
 * with its standard error sent to a file, and compares captured pixels against the pattern. Open
 * must succeed before any capture, since the pattern is only on screen once the window is
 * viewable.
 */
#include "platform/windowing/x11/capture/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"

namespace mv {
namespace {

constexpr int kX = 40, kY = 30, kWidth = 150, kHeight = 90;

// The colour of pixel (x, y) of the test window: every channel varies, neighbours differ.
uint32_t PatternRgb(int x, int y) {
  // Red, green and blue each come from a different mix of x and y, masked to 8 bits; for (1, 2)
  // that is red 5+2=7, green (14^1)=15, blue 1+6=7, so 0x070f07.
  return uint32_t((x * 5 + y) & 0xff) << 16 | uint32_t((y * 7 ^ x) & 0xff) << 8 |
         uint32_t((x + y * 3) & 0xff);
}

// A window on the test display whose background is a pixmap of the pattern, so the server
// itself repaints it exactly whenever it is exposed or composited.
class PatternWindow {
 public:
  bool Open() {
    int number = 0;
    // number receives the default screen's index, and the loop below steps the roots iterator to
    // that screen.
    c_ = xcb_connect(nullptr, &number);
    if (xcb_connection_has_error(c_)) return false;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < number; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    // The pixmap, the image upload and the window all use depth 24, so Open fails on any other
    // root depth rather than drawing a wrong pattern.
    if (screen->root_depth != 24) return false;

    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 24, pixmap, screen->root, kWidth, kHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    std::vector<uint32_t> pixels(kWidth * kHeight);  // 0x00RRGGBB in the server's byte order
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels[y * kWidth + x] = PatternRgb(x, y);
    // The whole pattern goes up in one request of 150*90*4 = 54000 bytes, one 32-bit word per
    // pixel.
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kWidth, kHeight, 0, 0, 0, 24,
                  pixels.size() * 4, reinterpret_cast<const uint8_t*>(pixels.data()));

    window_ = xcb_generate_id(c_);
    // Values are listed in the bit order of the mask, back pixmap before override-redirect;
    // override-redirect keeps a window manager from moving or framing the window, so it stays at
    // (kX, kY).
    const uint32_t values[] = {pixmap, 1};
    xcb_create_window(c_, 24, window_, screen->root, kX, kY, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window_);
    // The window's background keeps the pixmap's contents, so the pixmap and the graphics context
    // can be freed once the window is created.
    xcb_free_pixmap(c_, pixmap);
    xcb_free_gc(c_, gc);
    xcb_flush(c_);
    // Mapped means viewable once the server has processed the request.
    for (int tries = 0; tries < 100; ++tries) {
      auto* a =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr);
      const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (viewable) return true;
      SleepMs(10);
    }
    return false;
  }
  ~PatternWindow() {
    // Closing the connection also destroys the window, so each test's window goes away with its
    // PatternWindow.
    if (c_) xcb_disconnect(c_);
  }
  uint32_t id() const { return window_; }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-display)";
    char pattern[] = "/tmp/mvcapture-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  struct Run {
    int status = -1;
    std::string error;
  };
  // Runs the snap program with its standard error going to a file, to read its reason.
  Run Snap(const std::vector<std::string>& arguments) {
    // The program path is built from the MURAVEL_APP_DIR macro.
    const std::string program = std::string(MURAVEL_APP_DIR) + "/snap";
    const std::string errors = folder_ + "/stderr.txt";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is opened on the file with truncation, so the file holds only this run's
    // messages.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    Run run;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn fails, status stays -1 and error stays empty.
    if (rc != 0) return run;
    // The wait is at most 30000 ms; a run that gives no status counts as -1.
    auto status = WaitProcess(pid, 30000);
    run.status = status ? *status : -1;
    run.error = ReadWholeFile(errors).value_or("");
    return run;
  }

  void ExpectPatternAt(const Picture& p, int left, int top) {
    ASSERT_GE(p.width, left + kWidth);
    ASSERT_GE(p.height, top + kHeight);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (p.ArgbAt(left + x, top + y) != (0xff000000u | PatternRgb(x, y))) ++wrong;
    EXPECT_EQ(wrong, 0);
  }

  std::string folder_;
};

TEST_F(Capture, SnapOfAWindowIsPixelExact) {
  PatternWindow window;
  ASSERT_TRUE(window.Open());
  char id[16];
  // The id is written in hexadecimal to exercise snap's "0x" parsing; the library call below takes
  // the numeric id directly.
  std::snprintf(id, sizeof id, "0x%x", window.id());
  const std::string out = folder_ + "/window.png";
  const Run run = Snap({"--window", id, out});
  ASSERT_EQ(run.status, 0) << run.error;
  auto picture = DecodePictureFile(out);
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(picture->width, kWidth);
  EXPECT_EQ(picture->height, kHeight);
  ExpectPatternAt(*picture, 0, 0);

  // The same window by its decimal id, straight through the library.
  auto direct = CaptureWindow(window.id());
  ASSERT_TRUE(direct.ok()) << direct.error().message;
  ExpectPatternAt(*direct, 0, 0);
}

TEST_F(Capture, TheScreenShowsTheWindowWhereItIs) {
  PatternWindow window;
  ASSERT_TRUE(window.Open());
  CaptureOptions options;
  // requireSettled makes a screen that is still being composited fail the test rather than be
  // compared half-drawn.
  options.requireSettled = true;
  auto screen = CaptureScreen(options);
  ASSERT_TRUE(screen.ok()) << screen.error().message;
  ExpectPatternAt(*screen, kX, kY);
  const std::string out = folder_ + "/screen.png";
  const Run run = Snap({out});
  ASSERT_EQ(run.status, 0) << run.error;
  auto fromFile = DecodePictureFile(out);
  ASSERT_TRUE(fromFile.ok());
  ExpectPatternAt(*fromFile, kX, kY);
}

TEST_F(Capture, SnapRefusesBadRequestsWithAReason) {
  struct Case {
    std::vector<std::string> arguments;
    bool succeeds;
  } cases[] = {
      {{"--help"}, true},
      {{}, false},
      {{"--window"}, false},
      {{"--window", "12abc", folder_ + "/x.png"}, false},
      {{"--window", "0x1ffffffff", folder_ + "/x.png"}, false},
      {{"--window", "0x7ffffffe", folder_ + "/x.png"}, false},  // no such window
      {{"--frobnicate", folder_ + "/x.png"}, false},
      {{folder_ + "/no-folder/x.png"}, false},
  };
  // Each failing case must exit with a positive status and print exactly one line starting with
  // "snap: ", which is the shape Fail writes.
  for (const Case& c : cases) {
    const Run run = Snap(c.arguments);
    const std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(run.status == 0, c.succeeds) << what;
    if (!c.succeeds) {
      EXPECT_GT(run.status, 0) << what;
      EXPECT_EQ(run.error.rfind("snap: ", 0), 0u) << what << ": " << run.error;
      EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
    }
  }
  // "0x7ffffffe" passes id parsing and fails only in the capture, and the last case names a
  // missing folder; neither may leave x.png behind.
  EXPECT_FALSE(FileExists(folder_ + "/x.png"));
}

}  // namespace
}  // namespace mv
