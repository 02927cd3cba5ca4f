// TestEffect.dll: an effect library that records every call and paints its step green. Built a
// second time without InitEffect and RenderEffect (TEST_EFFECT_BARE). MURAVEL_TEST_EFFECT_THROW
// names entries that throw after recording ("init,render,inc,free").

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/tests/test_plugin_log.h"
#include "plugin-api/effect.h"

// Each exported entry first records a line with its name and arguments, then throws if the
// environment list names it, so a test sees the call even when it fails; the macro keeps these C
// names visible for symbol lookup.
#define TEST_EFFECT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using mv::engine::testing::RecordCall;

// Matches by substring, so an entry counts if its name appears anywhere in the list; with the
// variable unset nothing throws.
void MaybeThrow(const char* entry) {
  const char* list = std::getenv("MURAVEL_TEST_EFFECT_THROW");
  if (list && std::strstr(list, entry)) throw std::runtime_error(entry);
}

}  // namespace

#ifndef TEST_EFFECT_BARE
TEST_EFFECT_EXPORT int32_t InitEffect(mv::gfx::Device*, const mv::effect::Rect* r,
                                      uint32_t monitor) {
  // Monitor first, then left, top, right and bottom, e.g. "init 1 0 0 1920 1080".
  RecordCall("init " + std::to_string(monitor) + " " + std::to_string(r->left) + " " +
             std::to_string(r->top) + " " + std::to_string(r->right) + " " +
             std::to_string(r->bottom));
  MaybeThrow("init");
  return 0;
}

TEST_EFFECT_EXPORT int32_t RenderEffect(mv::gfx::Device* device, const mv::effect::Rect*,
                                        uint32_t monitor, mv::gfx::Texture*, mv::gfx::Surface*,
                                        mv::gfx::Surface* target) {
  RecordCall("render " + std::to_string(monitor));
  MaybeThrow("render");
  // A null rectangle fills the whole target; a throwing render stops before this, leaving the
  // target unpainted.
  device->ColorFill(target, nullptr, 0xFF00FF00);
  return 0;
}
#endif

TEST_EFFECT_EXPORT int32_t FreeEffect(mv::gfx::Device*, uint32_t monitor) {
  RecordCall("free " + std::to_string(monitor));
  MaybeThrow("free");
  return 0;
}

TEST_EFFECT_EXPORT int32_t IncEffect() {
  RecordCall("inc");
  MaybeThrow("inc");
  return 0;
}
