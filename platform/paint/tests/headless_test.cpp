// Without a display, painting goes nowhere but answers as it would on one, so the logic of a
// window that paints can be tested anywhere; text is measured all the same.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/paint/paint.h"
#include "platform/windowing/windowing.h"

#if defined(MURAVEL_SANITIZED)
// Fontconfig links the patterns in its caches through offsets rather than pointers, so the leak
// checker takes them for leaks; the caches live as long as the process by design.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace mv::paint {
namespace {

class Headless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }
};

TEST_F(Headless, PaintersOpenOnWindowsOfTheProcessAndStillCheckWhatTheyAreGiven) {
  ASSERT_FALSE(HasDisplay());
  WNDCLASS windowClass;
  windowClass.className = "MvHeadlessPaint";
  windowClass.procedure = DefWindowProc;
  RegisterClass(windowClass);
  HWND hwnd = CreateWindowEx(0, "MvHeadlessPaint", "", WS_POPUP, 0, 0, 40, 30, HWND());
  ASSERT_TRUE(hwnd);

  auto painter = Painter::Open(hwnd, RECT{10, 10, 100, 100});
  ASSERT_TRUE(painter) << painter.error().message;
  EXPECT_EQ(painter->clip(), (RECT{10, 10, 40, 30}));
  painter->Fill(painter->clip(), kTransparent);
  painter->DrawText("label", RECT{0, 0, 40, 20}, TextStyle{});
  auto badView = painter->DrawPicture(PictureView{}, RECT{0, 0, 10, 10});
  ASSERT_FALSE(badView);
  EXPECT_EQ(badView.error().code, kPaintBadArgument);
  auto noIcon = painter->DrawIcon("no-such-icon-anywhere", RECT{0, 0, 16, 16});
  ASSERT_FALSE(noIcon);
  EXPECT_EQ(noIcon.error().code, kPaintIconNotFound);
  EXPECT_TRUE(painter->Finish());

  DestroyWindow(hwnd);
  auto gone = Painter::Open(hwnd, RECT{0, 0, 10, 10});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, kPaintNoWindow);
}

TEST_F(Headless, TextFromOutsideIsMeasuredAsWhatWouldBeDrawn) {
  const TextStyle style;
  auto width = [&](std::string_view text) { return MeasureText(text, style).value_or(SIZE{}).cx; };
  EXPECT_GT(width("Ab"), 0);
  EXPECT_EQ(width("Ab\xff"), width("Ab\xef\xbf\xbd")) << "a stray byte shows as U+FFFD";
  EXPECT_EQ(width(std::string_view("Ab\0cd", 5)), width("Ab")) << "nothing after a NUL";
  EXPECT_EQ(width(""), 0);
  EXPECT_GT(MeasureText("", style).value_or(SIZE{}).cy, 0) << "an empty line still has a height";
}

}  // namespace
}  // namespace mv::paint
