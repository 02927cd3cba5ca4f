#pragma once

// Attaching the engine's monitor windows to where they are shown, and giving everything back.
// In the shell this is the desktop attachment; in a render host or the screensaver the monitor
// windows hang in the window the host program gave the engine; in the configuration
// application's preview the one monitor window goes over the preview rectangle.

namespace mv::engine {

void AttachEngine();

// final: the engine stops for good. Outside the shell a render host or the screensaver then
// ends its process (exit code 0).
void DetachEngine(bool final);

}  // namespace mv::engine
