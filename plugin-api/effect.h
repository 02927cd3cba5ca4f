#pragma once

// The contract between the engine and an effect library: a shared library that draws one step of
// an effect itself instead of through a pixel shader. It exports any of the four entries below
// by their plain names; the engine skips a missing one. A library without RenderEffect still
// loads, and its step draws nothing.
//
// The device is the engine's own (plugin-api/device.h). Rectangles are copies the library may
// not keep. Return values are ignored. Nothing may be thrown across these calls; the engine
// catches what is, and goes on without that call's result.

#include <cstdint>

#include "plugin-api/device.h"
#include "plugin-api/plugin.h"

namespace mv::effect {

using Rect = plugin::Rect;

// Once per monitor (0 up to the monitor count minus one) right after the library is loaded,
// with the monitor's target rectangle (0, 0, width, height).
using InitEffectFn = int32_t (*)(gfx::Device* device, const Rect* target, uint32_t monitor);

// Once per frame per monitor. The engine has made `target` render target 0 and begun the
// scene; the library draws the step's result into it, reading `source` (also reachable as its
// level-0 surface `sourceSurface`).
using RenderEffectFn = int32_t (*)(gfx::Device* device, const Rect* target, uint32_t monitor,
                                   gfx::Texture* source, gfx::Surface* sourceSurface,
                                   gfx::Surface* targetSurface);

// Once per monitor before the library is unloaded.
using FreeEffectFn = int32_t (*)(gfx::Device* device, uint32_t monitor);

// Once per drawn frame, before any monitor is drawn: advances the library's animation.
using IncEffectFn = int32_t (*)();

inline constexpr const char* kInitEffect = "InitEffect";
inline constexpr const char* kRenderEffect = "RenderEffect";
inline constexpr const char* kFreeEffect = "FreeEffect";
inline constexpr const char* kIncEffect = "IncEffect";

}  // namespace mv::effect
