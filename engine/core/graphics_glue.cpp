#include "engine/core/graphics_glue.h"

#include "platform/gfx/graphics.h"

namespace mv::engine {

gfx::Graphics* CreateGraphicsObject() {
  gfx::Graphics* graphics = nullptr;
  if (gfx::Failed(gfx::CreateGraphics(gfx::kSdkVersion, &graphics))) return nullptr;
  return graphics;
}

}  // namespace mv::engine
