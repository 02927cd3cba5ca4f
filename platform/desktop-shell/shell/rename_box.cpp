/*
 * Draws and edits the rename box, a window class registered on first use. Every WM_PAINT first
 * sends WM_NCPAINT to the box itself, so the frame comes from whatever procedure is installed,
 * then fills the inside, draws the text and a one-pixel caret after it. Typing and Backspace
 * rebuild the whole text, store it as the window text, repaint and notify the parent through
 * Changed; the "MV_REPLACE" property set at creation makes the first edit start from an empty
 * text. Enter and Escape only post kMsgRenameEnd to the parent; the box never destroys itself.
 */
#include "platform/desktop-shell/shell/rename_box.h"

#include <string>

#include "platform/desktop-shell/shell_messages.h"
#include "platform/paint/paint.h"
#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

// The box's own frame; a subclass that draws it on glass gives it the shadow colour instead.
constexpr COLORREF kFrameColour = 0x00000000;
constexpr int kTextInset = 3;

paint::TextStyle BoxTextStyle() {
  paint::TextStyle style;
  style.font = "DejaVu Sans 10";
  style.color = paint::Color::FromColorRef(kSysColorWindowText);
  style.align = paint::TextAlign::kLeft;
  style.ellipsis = false;
  return style;
}

RECT Inside(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // The client shrunk by one pixel on each side, which is the frame: a 100×20 client gives {1, 1,
  // 99, 19}.
  return RECT{1, 1, client.right - 1, client.bottom - 1};
}

void DrawFrame(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // The frame opens its own painter over the whole client rather than going through BeginPaint.
  auto painter = paint::Painter::Open(hwnd, client);
  if (!painter) return;
  painter->Fill(client, paint::Color::FromColorRef(kFrameColour));
  painter->Fill(Inside(hwnd), paint::Color::FromColorRef(kSysColorWindow));
}

void DrawInside(HWND hwnd, paint::Painter& painter) {
  RECT inside = Inside(hwnd);
  painter.Fill(inside, paint::Color::FromColorRef(kSysColorWindow));
  std::string text = GetWindowText(hwnd);
  RECT line{inside.left + kTextInset, inside.top + 1, inside.right - 1, inside.bottom};
  painter.DrawText(text, line, BoxTextStyle());
  // The caret stays at the end of the text.
  auto width = paint::MeasureText(text, BoxTextStyle());
  // With the line starting at 4 and text 40 pixels wide the caret sits at 45; in a 100-pixel box
  // it never goes past 97, so long text keeps it inside the frame.
  int caret = std::min(line.left + (width ? width->cx : 0) + 1, inside.right - 2);
  painter.Fill(RECT{caret, inside.top + 2, caret + 1, inside.bottom - 2},
               paint::Color::FromColorRef(kSysColorWindowText));
}

void Paint(HWND hwnd, WPARAM given) {
  // The frame first, through whatever procedure the box has now.
  SendMessage(hwnd, WM_NCPAINT, 1, 0);
  if (given) {
    // A non-zero wParam is taken as the caller's painter; BeginPaint and EndPaint are left to that
    // caller.
    DrawInside(hwnd, *reinterpret_cast<paint::Painter*>(given));
    return;
  }
  PAINTSTRUCT ps;
  if (!BeginPaint(hwnd, &ps)) return;
  // The painter covers only the inside, so the frame just drawn is left alone.
  if (auto painter = paint::Painter::Open(hwnd, Inside(hwnd))) DrawInside(hwnd, *painter);
  EndPaint(hwnd, &ps);
}

// Drops the last character, not just its last byte.
void RemoveLastCharacter(std::string& text) {
  while (!text.empty()) {
    unsigned char last = static_cast<unsigned char>(text.back());
    text.pop_back();
    // UTF-8 continuation bytes start with the bits 10; "é" (C3 A9) pops A9, then C3, and stops.
    // Empty text stays empty.
    if ((last & 0xC0) != 0x80) return;
  }
}

// Encodes a code point as one to four UTF-8 bytes, and values from 0x110000 up add nothing: 0xE9
// gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void AppendCharacter(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The whole text is selected when the box opens: the first character typed replaces it.
constexpr const char* kReplaceOnType = "MV_REPLACE";

void Changed(HWND hwnd, std::string text) {
  SetWindowText(hwnd, text);
  InvalidateRect(hwnd, nullptr, false);
  // Sent rather than posted, so the parent reads the new text while it handles EN_CHANGE.
  SendMessage(GetParent(hwnd), WM_COMMAND,
              MAKEWPARAM(static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)), EN_CHANGE),
              HwndToParam(hwnd));
}

LRESULT BoxProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, wParam);
      return 0;
    case WM_NCPAINT:
      DrawFrame(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CHAR: {
      // Characters below 0x20 add nothing; Backspace, Enter and Escape are handled in WM_KEYDOWN
      // instead.
      if (wParam < 0x20) return 0;
      // RemoveProp yields the creation flag only once, so only the first edit discards the
      // selected text.
      std::string text = RemoveProp(hwnd, kReplaceOnType) ? "" : GetWindowText(hwnd);
      AppendCharacter(text, static_cast<uint32_t>(wParam));
      Changed(hwnd, std::move(text));
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_BACK)) {
        std::string text = RemoveProp(hwnd, kReplaceOnType) ? "" : GetWindowText(hwnd);
        RemoveLastCharacter(text);
        Changed(hwnd, std::move(text));
      } else if (wParam == static_cast<WPARAM>(VK_RETURN) ||
                 wParam == static_cast<WPARAM>(VK_ESCAPE)) {
        // Posted rather than sent, so the parent acts on the end, and may destroy the box, only
        // after this message has returned.
        PostMessage(GetParent(hwnd), kMsgRenameEnd, wParam == static_cast<WPARAM>(VK_RETURN), 0);
      }
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

HWND CreateRenameBox(HWND list, const RECT& area, std::string_view text) {
  // Registered once per process; a failed registration is remembered, and every later call returns
  // null.
  static const bool registered = [] {
    WNDCLASS wc;
    wc.className = kRenameBoxClass;
    wc.procedure = BoxProcedure;
    wc.cursor = Cursor::IBeam;
    return RegisterClass(wc) != 0;
  }();
  if (!registered) return nullptr;
  // On the 32-bit visual, like the list it lies in.
  HWND box = CreateWindowEx(WS_EX_GLASS, kRenameBoxClass, text, WS_CHILD | WS_VISIBLE, area.left,
                            area.top, area.width(), area.height(), list);
  if (!box) return nullptr;
  SetProp(box, kReplaceOnType, 1);
  SetFocus(box);
  // Whoever watches the list's parent learns that a box is open and has the keyboard.
  SendMessage(list, WM_COMMAND, MAKEWPARAM(0, EN_SETFOCUS), HwndToParam(box));
  return box;
}

}  // namespace mv::shell
