#pragma once

// The process's connection to the display server, its cached atoms and extensions, and small
// request helpers. Internal to the X11 driver.

#include <xcb/xcb.h>

#include <string>
#include <string_view>
#include <vector>

namespace mv::x11 {

struct Atoms {
  xcb_atom_t message = 0;      // _MV_MSG: a posted or sent message
  xcb_atom_t reply = 0;        // _MV_REPLY: the answer to a sent message
  xcb_atom_t placement = 0;    // _MV_SETPOS: SetWindowPos for the owner thread
  xcb_atom_t barrier = 0;      // _MV_BARRIER: a mark this process sends itself
  xcb_atom_t windowState = 0;  // _MV_WINDOW: style, size and owner thread of our windows
  xcb_atom_t setText = 0;      // _MV_SETTEXT: text handed to another process's window
  xcb_atom_t displays = 0;     // _MV_DISPLAYS: the run-time display description, on the root
  xcb_atom_t utf8String = 0;
  xcb_atom_t wmState = 0;  // WM_STATE: a window manager took the window as its client
  xcb_atom_t netWmName = 0;
  xcb_atom_t netWmPid = 0;
  xcb_atom_t netActiveWindow = 0;
  xcb_atom_t netWmState = 0;
  xcb_atom_t netWmStateMaxVert = 0;
  xcb_atom_t netWmStateMaxHorz = 0;
  xcb_atom_t netWmStateHidden = 0;
  xcb_atom_t netWmStateFullscreen = 0;
  xcb_atom_t netWmWindowOpacity = 0;
  xcb_atom_t netWmStrut = 0;
  xcb_atom_t netWmStrutPartial = 0;
  xcb_atom_t netSupportingWmCheck = 0;
  xcb_atom_t compositorSelection = 0;  // _NET_WM_CM_S<screen>
};

struct Display {
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  int screenNumber = 0;
  xcb_window_t root = 0;
  xcb_visualid_t argbVisual = 0;
  xcb_colormap_t argbColormap = 0;
  int bitsPerPixel = 32;  // of the root's depth in pictures
  bool hasXfixes = false;
  uint8_t xfixesFirstEvent = 0;
  bool hasRandr = false;
  uint8_t randrFirstEvent = 0;
  bool hasRes = false;
  bool hasShape = false;
  Atoms atoms;
};

// Connects once, with the atoms interned; null without a display.
Display* OpenDisplay();

// Atoms by name, cached. onlyIfExists: 0 when the server has never heard of the name.
xcb_atom_t InternAtom(Display* d, std::string_view name, bool onlyIfExists = false);
std::string AtomName(Display* d, xcb_atom_t atom);

// Small request helpers; all of them tolerate a missing window.
std::vector<uint8_t> GetPropertyBytes(Display* d, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, uint8_t* format = nullptr,
                                      bool* exists = nullptr);
std::vector<uint32_t> GetProperty32(Display* d, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type, bool* exists = nullptr);
void SetProperty32(Display* d, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                   const std::vector<uint32_t>& values);
void SetPropertyBytes(Display* d, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                      std::string_view bytes);
void DeleteProperty(Display* d, xcb_window_t window, xcb_atom_t property);
// A round trip: every request sent before it has been carried out when it returns.
void Sync(Display* d);

// Sends a 32-bit client message to a window (delivered to the client that created it) and
// returns the request's sequence number; confirmed waits for the server and fails (0) when the
// window does not exist.
uint32_t SendClientMessage(Display* d, xcb_window_t window, xcb_atom_t type, const uint32_t data[5],
                           bool confirmed);
// A client message about a window, to the root, where the window manager acts on it.
void AskRoot(Display* d, xcb_window_t window, xcb_atom_t type, const uint32_t data[5]);

}  // namespace mv::x11
