/*
 * Answers two power questions from the X server through XCB: whether DPMS has left the monitors
 * powered, and whether the screen saver is running. Each call takes the shared connection, checks
 * that the server offers the extension, then sends one request, waits for its reply and frees it.
 * A missing connection, extension or reply falls back to monitors on and saver inactive.
 */
#include "platform/power/display_x11.h"

#include <stdlib.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include "platform/windowing/x11/connection.h"

namespace mv::power {
namespace {

bool HasExtension(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data && data->present;
}

}  // namespace

bool DpmsMonitorsOn() {
  xcb_connection_t* connection = x11::Connection();
  if (!connection || !HasExtension(connection, &xcb_dpms_id)) return true;
  xcb_dpms_info_reply_t* info = xcb_dpms_info_reply(connection, xcb_dpms_info(connection), nullptr);
  if (!info) return true;
  // A zero state means DPMS is disabled, so the monitors count as on whatever the power level
  // says.
  bool on = !info->state || info->power_level == XCB_DPMS_DPMS_MODE_ON;
  free(info);
  return on;
}

bool ScreenSaverActive() {
  xcb_connection_t* connection = x11::Connection();
  xcb_screen_t* screen = x11::Screen();
  if (!connection || !screen || !HasExtension(connection, &xcb_screensaver_id)) return false;
  xcb_screensaver_query_info_reply_t* info = xcb_screensaver_query_info_reply(
      connection, xcb_screensaver_query_info(connection, screen->root), nullptr);
  if (!info) return false;
  // Cycle counts as running as well as on.
  bool active =
      info->state == XCB_SCREENSAVER_STATE_ON || info->state == XCB_SCREENSAVER_STATE_CYCLE;
  free(info);
  return active;
}

}  // namespace mv::power
