// Which window system this process talks to: the display server when one answers, else the
// in-process stand-in. MURAVEL_WINDOWING_DRIVER=null keeps a process off the display even where
// one answers (logic tests beside display tests).

#include <cstdlib>
#include <cstring>

#include "platform/windowing/core/driver.h"
#include "platform/windowing/null/null_driver.h"
#include "platform/windowing/x11/x11_driver.h"

namespace mv::windowing {

Driver* OpenDriver() {
  const char* wanted = getenv("MURAVEL_WINDOWING_DRIVER");
  if (!wanted || std::strcmp(wanted, "null") != 0) {
    if (Driver* display = x11::OpenDriver()) return display;
  }
  return nulldriver::OpenDriver();
}

}  // namespace mv::windowing
