#pragma once

// For tests: input as the display server gets it from a user (XTest), so it reaches windows the
// way real input does and counts as user activity. Link xcb and xcb-xtest.

#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/windowing/types.h"

namespace mv::testing {

// Moves the pointer to `at` (screen coordinates) and clicks the left button there `clicks`
// times; returns once the server has taken it all.
inline void FakeInput(POINT at, int clicks) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(at.x),
                      static_cast<int16_t>(at.y), 0);
  for (int i = 0; i < clicks; ++i) {
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

}  // namespace mv::testing
