#pragma once

// What the display server says about the screen: whether the monitors are powered (DPMS) and
// whether its screen saver is showing. The only part of this layer that speaks X; it borrows the
// window layer's connection.

namespace mv::power {

// False only when DPMS is enabled and has put the monitors in standby, suspend or off. A server
// without DPMS (Xvfb, Xephyr), with DPMS disabled, or no display at all reads "on".
bool DpmsMonitorsOn();

// Whether the server's screen saver is showing now; false without the extension or a display.
bool ScreenSaverActive();

}  // namespace mv::power
