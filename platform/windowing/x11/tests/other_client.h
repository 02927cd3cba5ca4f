#pragma once

// Another client of the display, on a connection of its own: it makes, moves and frames windows
// as another program or a window manager would, straight at the server.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mv::testing {

class OtherClient {
 public:
  OtherClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~OtherClient() { xcb_disconnect(connection_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  xcb_window_t root() const { return screen_->root; }

  // override-redirect: placed exactly where asked, as a full-screen game or a pop-up is.
  xcb_window_t MakeWindow(int x, int y, int width, int height, bool overrideRedirect = false,
                          xcb_window_t parent = 0) {
    xcb_window_t window = xcb_generate_id(connection_);
    uint32_t values[] = {overrideRedirect ? 1u : 0u};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent ? parent : root(),
                      static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    Sync();
    return window;
  }

  void Map(xcb_window_t window) {
    xcb_map_window(connection_, window);
    Sync();
  }
  void Unmap(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    Sync();
  }
  void Destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    Sync();
  }
  void Configure(xcb_window_t window, int x, int y, int width, int height) {
    uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                         static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(connection_, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    Sync();
  }
  void Reparent(xcb_window_t window, xcb_window_t parent, int x, int y) {
    xcb_reparent_window(connection_, window, parent, static_cast<int16_t>(x),
                        static_cast<int16_t>(y));
    Sync();
  }

  // _NET_WM_STATE as a window manager keeps it on its client.
  void SetState(xcb_window_t window, const std::vector<std::string>& states) {
    std::vector<xcb_atom_t> atoms;
    for (const std::string& name : states) atoms.push_back(Atom(name));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()), atoms.data());
    Sync();
  }

  // What a reparenting window manager does with a new client: a frame on the root, the client
  // inside it below a title bar, WM_STATE on the client. Returns the frame.
  xcb_window_t Frame(xcb_window_t client, int x, int y, int width, int height, int titleBar) {
    xcb_window_t frame = MakeWindow(x, y, width, height + titleBar);
    Reparent(client, frame, 0, titleBar);
    uint32_t state[] = {1, 0};  // NormalState, no icon
    xcb_atom_t wmState = Atom("WM_STATE");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, client, wmState, wmState, 32, 2, state);
    xcb_map_window(connection_, client);
    Map(frame);
    return frame;
  }

  // Owns the selection of that name, as a process holding a global atom or lock does, until
  // this client goes.
  void HoldSelection(const std::string& name) {
    xcb_window_t owner = MakeWindow(-1, -1, 1, 1);
    xcb_set_selection_owner(connection_, owner, Atom(name), XCB_CURRENT_TIME);
    Sync();
  }

  void Sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_atom_t Atom(const std::string& name) {
    auto reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace mv::testing
