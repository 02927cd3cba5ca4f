#pragma once

// The null driver: a window system inside the process, for processes without a display and for
// logic tests. It keeps what a display server would (the window tree, geometry, mapping,
// properties, names, the active window) and reports changes as one would, so the core runs the
// same code on it as on the display. There is no other process: nothing arrives from outside,
// a message to a window of this process comes back to it, and one to a window that does not
// exist fails at once.
//
// Reports reach the core from inside the call that caused them, after the driver's own lock is
// released. A window id that was freed is handed out again first, as a server may, so tests
// meet reused ids where a display would meet them only after days.

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"
#include "platform/windowing/core/driver.h"
#include "platform/windowing/types.h"

namespace mv::nulldriver {

windowing::Driver* OpenDriver();

// ---- Another client of the stand-in display, for logic tests ----
//
// Changes windows as a second process or a window manager would; the reports reach this process
// as a display server's would. Every call fails (0, false) unless the process runs on the null
// driver.

MV_EXPORT bool Active();
MV_EXPORT uint32_t CreateWindowAsOther(uint32_t parent, const RECT& rect);
MV_EXPORT bool ConfigureAsOther(uint32_t window, const RECT& rect);
MV_EXPORT bool MapAsOther(uint32_t window, bool shown);
MV_EXPORT bool ReparentAsOther(uint32_t window, uint32_t parent, POINT position);
MV_EXPORT bool DestroyAsOther(uint32_t window);
// The window manager's state of a client, and its mark that it took a window as its client.
MV_EXPORT bool SetClientStateAsOther(uint32_t window, bool maximized, bool fullScreen);
MV_EXPORT bool MarkClientAsOther(uint32_t window);
// While held, reports wait, as they do on the wire to a busy process; releasing delivers them.
MV_EXPORT void HoldReports(bool hold);
// Delivers the oldest count of the held reports, still holding the rest.
MV_EXPORT void DeliverHeldReports(size_t count);

}  // namespace mv::nulldriver
