#pragma once

// The process's connection to the display server, its cached atoms and extensions, and the
// reader thread that takes every event off the connection and hands it to the window layer.

#include <xcb/xcb.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::x11 {

struct Atoms {
  xcb_atom_t message = 0;      // _MV_MSG: a posted or sent message
  xcb_atom_t reply = 0;        // _MV_REPLY: the answer to a sent message
  xcb_atom_t windowState = 0;  // _MV_WINDOW: style, size and owner thread of our windows
  xcb_atom_t setText = 0;      // _MV_SETTEXT: text handed to another process's window
  xcb_atom_t utf8String = 0;
  xcb_atom_t netWmName = 0;
  xcb_atom_t netWmPid = 0;
  xcb_atom_t netActiveWindow = 0;
  xcb_atom_t netWmState = 0;
  xcb_atom_t netWmStateMaxVert = 0;
  xcb_atom_t netWmStateMaxHorz = 0;
  xcb_atom_t netWmStateHidden = 0;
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
  bool hasXfixes = false;
  uint8_t xfixesFirstEvent = 0;
  bool hasRandr = false;
  uint8_t randrFirstEvent = 0;
  bool hasRes = false;
  Atoms atoms;
};

// The display, opened on first use together with the reader thread; null without one.
Display* GetDisplay();

// Atoms by name, cached. onlyIfExists: 0 when the server has never heard of the name.
xcb_atom_t InternAtom(std::string_view name, bool onlyIfExists = false);
std::string AtomName(xcb_atom_t atom);

// Small request helpers; all of them tolerate a missing window.
std::vector<uint8_t> GetPropertyBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      uint8_t* format = nullptr, bool* exists = nullptr);
std::vector<uint32_t> GetProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                    bool* exists = nullptr);
void SetProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                   const std::vector<uint32_t>& values);
void SetPropertyBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                      std::string_view bytes);
void DeleteProperty(xcb_window_t window, xcb_atom_t property);
// Children of a window from the bottom of the window order to the top; parent via *parent.
std::vector<xcb_window_t> QueryChildren(xcb_window_t window, xcb_window_t* parent = nullptr,
                                        bool* exists = nullptr);
// A round trip: every request sent before it has been carried out when it returns.
void Sync();
void Flush();

// Gives one of the layer's own hidden windows (reply and atom windows) a class, so that lists
// of windows show what it is.
void NameInternalWindow(xcb_window_t window);

// Sends a 32-bit client message to a window (delivered to the client that created it).
// kConfirmed waits for the server and reports whether the window existed. kQueued returns at
// once; onQueued learns the request's sequence number before it can fail, so that the reader
// can match the error of a vanished window to it.
enum class Delivery { kQueued, kConfirmed };
bool SendClientMessage(xcb_window_t window, xcb_atom_t type, const uint32_t data[5],
                       Delivery delivery = Delivery::kQueued,
                       const std::function<void(uint32_t)>& onQueued = nullptr);

}  // namespace mv::x11
