#pragma once

// The library's message boxes go through a sink the host program sets, so the library runs the
// same with a display, without one, and under test.

#include <string>

#include "package/nuvra_control.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// Shows a message through the current sink; returns 1 for Yes or OK, 0 for No.
MV_EXPORT int ShowMessage(const std::string& caption, const std::string& text, int style);

// Opens the maker's web site (or the page at that address below it, "/page?query") in the
// user's browser, when a browser opener is installed.
void OpenMakerSite(const std::string& page = {});

}  // namespace mv::nuvra
