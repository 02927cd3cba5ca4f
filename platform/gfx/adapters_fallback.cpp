// Adapters while the process has no windowing layer to ask: one monitor of 1920 × 1080.

#include "platform/gfx/backend.h"

namespace mv::gfx {

std::vector<AdapterInfo> ListAdapters() {
  AdapterInfo info;
  info.monitor = 1;
  info.rect = Rect{0, 0, 1920, 1080};
  info.headsInGroup = 1;
  info.name = "DISPLAY1";
  return {info};
}

}  // namespace mv::gfx
