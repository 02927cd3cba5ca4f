#pragma once

// The plain types and numbers of the window API: handles, rectangles, messages and the message,
// style and flag numbers that code above this layer uses with the meaning it has on Windows.
// Nothing here knows X11.

#include <cstdint>
#include <optional>
#include <string>

namespace mv {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

// A window. The value is the window's id on the display server, the same in every process, so
// a handle can travel in a message parameter (HwndToParam / HwndFromParam) and be used there.
struct HWND {
  uint32_t id = 0;

  constexpr HWND() = default;
  constexpr HWND(std::nullptr_t) {}
  constexpr explicit HWND(uint32_t value) : id(value) {}
  constexpr explicit operator bool() const { return id != 0; }
  friend constexpr bool operator==(HWND, HWND) = default;
  friend constexpr auto operator<=>(HWND a, HWND b) { return a.id <=> b.id; }
};

constexpr LPARAM HwndToParam(HWND hwnd) { return static_cast<LPARAM>(hwnd.id); }
constexpr HWND HwndFromParam(intptr_t value) { return HWND(static_cast<uint32_t>(value)); }

// Stands for "every top-level window of the system" as the target of PostMessage and
// SendMessageTimeout. Only the system's own windows receive a broadcast.
inline constexpr HWND HWND_BROADCAST{0xFFFFu};
// Placement targets of SetWindowPos.
inline constexpr HWND HWND_TOP{0u};
inline constexpr HWND HWND_BOTTOM{1u};
inline constexpr HWND HWND_TOPMOST{0xFFFFFFFFu};
inline constexpr HWND HWND_NOTOPMOST{0xFFFFFFFEu};

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const POINT&, const POINT&) = default;
};

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const SIZE&, const SIZE&) = default;
};

// Right and bottom are exclusive, as on Windows.
struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const RECT&, const RECT&) = default;
};

struct MSG {
  HWND hwnd;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;  // TickCount when queued
  POINT pt;           // cursor position when queued (input messages only)
};

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND hwnd, UINT message, uintptr_t id, uint32_t time);

// The pointer's shape over a window. None takes the parent's pointer (for a top-level window the
// desktop's), as a class without a cursor does on Windows; Hidden shows no pointer at all.
enum class Cursor { None, Arrow, Wait, Hand, IBeam, Cross, Hidden };

// How a window manager should treat a top-level window: kDesktop windows stay unframed at the
// bottom of the window order, kDock windows unframed with their strut.
enum class WindowRole { kNormal, kDesktop, kDock };

// A window class of this process. The class name is what other processes see of it (the class
// part of WM_CLASS) and what FindWindow compares without regard to case.
struct WNDCLASS {
  std::string className;
  WNDPROC procedure = nullptr;
  UINT style = 0;  // CS_*
  Cursor cursor = Cursor::Arrow;
  std::optional<COLORREF> background;  // erase colour; none: the window is never erased
};

// The argument of WM_WINDOWPOSCHANGING / WM_WINDOWPOSCHANGED (lParam points to it). A procedure
// may change the request in WM_WINDOWPOSCHANGING before it is carried out.
struct WINDOWPOS {
  HWND hwnd;
  HWND insertAfter;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  UINT flags = 0;  // SWP_*
};

struct CREATESTRUCT {
  void* createParams = nullptr;
  HWND parent;
  int32_t cy = 0;
  int32_t cx = 0;
  int32_t y = 0;
  int32_t x = 0;
  uint32_t style = 0;
  const char* name = nullptr;
  const char* className = nullptr;
  uint32_t exStyle = 0;
};

// The argument of WM_COPYDATA (lParam points to it): a block of bytes for the receiver to read
// during the send; wParam is the sending window. dwData says what the block is.
struct COPYDATASTRUCT {
  uintptr_t dwData = 0;  // 32 bits reach another process
  uint32_t cbData = 0;
  const void* lpData = nullptr;
};

struct MARGINS {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;  // -1 in any margin: the whole window is glass
  int32_t bottom = 0;
};

// ---- Messages -----------------------------------------------------------------------------

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SETTEXT = 0x000C;  // lParam: const char* (UTF-8)
inline constexpr UINT WM_GETTEXT = 0x000D;  // wParam: buffer size, lParam: char* buffer
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_WININICHANGE = WM_SETTINGCHANGE;  // the older name of the same message
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_COPYDATA = 0x004A;  // wParam: sender, lParam: COPYDATASTRUCT*
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
// A window's drawing outside its client area. Windows of this system have no frame of their own;
// a control that draws a border asks itself for it with this message, so a subclass can draw it.
// wParam 1: the whole frame.
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
// wParam: the character (a Unicode code point) a key-down typed; queued right after the key-down.
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr UINT WM_DWMCOMPOSITIONCHANGED = 0x031E;
inline constexpr UINT WM_DWMCOLORIZATIONCOLORCHANGED = 0x0320;
inline constexpr UINT WM_USER = 0x0400;
// Private messages of a program's own window classes start here.
inline constexpr UINT WM_APP = 0x8000;
// Registered messages (RegisterWindowMessage) take numbers from this range.
inline constexpr UINT kRegisteredMessageFirst = 0xC000;
inline constexpr UINT kRegisteredMessageLast = 0xFFFF;

// Mouse key state in wParam of mouse messages, and virtual keys.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F2 = 0x71;
inline constexpr int VK_F5 = 0x74;

// Answers to WM_NCHITTEST, which every window gets before each mouse message the pointer brings
// it (lParam: the pointer on the screen). HTCLIENT takes the message; HTTRANSPARENT hands it to
// the parent, when that is a window of the same thread; HTNOWHERE and HTERROR drop it.
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;

// ---- Styles ---------------------------------------------------------------------------------

inline constexpr uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr uint32_t WS_MAXIMIZE = 0x01000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr uint32_t WS_EX_LAYERED = 0x00080000;
inline constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;
// Our own: the window is made with a 32-bit visual whose transparent pixels let the composited
// desktop show through (what extending the glass frame does on Windows). It must be chosen when
// the window is created, since a window's visual cannot change afterwards.
inline constexpr uint32_t WS_EX_GLASS = 0x10000000;
// Our own: a top-level pop-up that no window manager frames, moves, resizes or focuses; it stays
// exactly where and as large as the program puts it (a cover over the whole virtual screen).
// It must be chosen when the window is created; on a child window it means nothing.
inline constexpr uint32_t WS_EX_UNMANAGED = 0x20000000;

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

// Indexes of GetWindowLongPtr / SetWindowLongPtr.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_ID = -12;

// ---- Flags ----------------------------------------------------------------------------------

// ShowWindow
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// SendMessageTimeout
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// PeekMessage
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// GetWindow
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;  // the window below in the window order
inline constexpr UINT GW_HWNDPREV = 3;  // the window above
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;  // the topmost child

// GetAncestor
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;

// SetLayeredWindowAttributes
inline constexpr uint32_t LWA_COLORKEY = 0x1;
inline constexpr uint32_t LWA_ALPHA = 0x2;

// MonitorFromWindow / MonitorFromPoint
inline constexpr uint32_t MONITOR_DEFAULTTONULL = 0;
inline constexpr uint32_t MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr uint32_t MONITOR_DEFAULTTONEAREST = 2;

// GetSystemMetrics
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CLEANBOOT = 67;
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;

// The desktop's icon list (the shell's list-view control). A colour is 0x00BBGGRR.
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETBKCOLOR = LVM_FIRST + 0;
inline constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;  // lParam: colour or CLR_NONE
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_SETITEMPOSITION = LVM_FIRST + 15;  // wParam: item; lParam: x, y
// wParam: item; lParam: RECT* whose left field names the part (LVIR_*) on the way in and which
// holds the part's rectangle in the list's client coordinates on the way out. In-process only.
inline constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
inline constexpr int LVIR_BOUNDS = 0;
inline constexpr int LVIR_ICON = 1;
inline constexpr int LVIR_LABEL = 2;
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;

// Notifications a control sends its parent with WM_NOTIFY (lParam: a structure that starts with
// NMHDR). They carry pointers, so they stay inside the process.
struct NMHDR {
  HWND hwndFrom;
  uintptr_t idFrom = 0;
  int32_t code = 0;
};
inline constexpr int32_t NM_CUSTOMDRAW = -12;
// Custom-draw stages (NMCUSTOMDRAW::drawStage) and the parent's answers.
inline constexpr uint32_t CDDS_PREPAINT = 0x00000001;
inline constexpr uint32_t CDDS_POSTPAINT = 0x00000002;
inline constexpr uint32_t CDDS_ITEM = 0x00010000;
inline constexpr uint32_t CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr uint32_t CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr LRESULT CDRF_DODEFAULT = 0x00;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;

// Edit-control notifications in WM_COMMAND (high word of wParam; lParam: the control).
inline constexpr uint16_t EN_SETFOCUS = 0x0100;
inline constexpr uint16_t EN_CHANGE = 0x0300;
inline constexpr WPARAM MAKEWPARAM(int low, int high) {
  return static_cast<WPARAM>((static_cast<uint32_t>(high & 0xFFFF) << 16) |
                             (static_cast<uint32_t>(low) & 0xFFFF));
}

// System colours (0x00BBGGRR) of the system's own drawn controls.
inline constexpr COLORREF kSysColorWindow = 0x00FFFFFF;
inline constexpr COLORREF kSysColorWindowText = 0x00000000;
inline constexpr COLORREF kSysColorButtonShadow = 0x00A0A0A0;
// Packs and unpacks two 16-bit coordinates in one parameter (x low, y high; both signed).
inline constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                                  (static_cast<uint32_t>(low) & 0xFFFF)));
}
inline constexpr int GET_X_LPARAM(LPARAM value) { return static_cast<int16_t>(value & 0xFFFF); }
inline constexpr int GET_Y_LPARAM(LPARAM value) {
  return static_cast<int16_t>((value >> 16) & 0xFFFF);
}

}  // namespace mv
