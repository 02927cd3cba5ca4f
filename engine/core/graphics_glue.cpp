/*
 * Creates the graphics object through a test factory when one is stored, else through the system's
 * CreateGraphics with the SDK version, turning a failure into null.
 */
#include "engine/core/graphics_glue.h"

#include <atomic>

#include "platform/gfx/graphics.h"

namespace mv::engine {
namespace {

std::atomic<GraphicsFactory> g_factory{nullptr};

}  // namespace

gfx::Graphics* CreateGraphicsObject() {
  if (GraphicsFactory factory = g_factory.load()) return factory();
  gfx::Graphics* graphics = nullptr;
  if (gfx::Failed(gfx::CreateGraphics(gfx::kSdkVersion, &graphics))) return nullptr;
  return graphics;
}

void SetGraphicsFactoryForTesting(GraphicsFactory factory) { g_factory.store(factory); }

}  // namespace mv::engine
