#pragma once

// How many registers of each file a version has, as this device offers them.

#include <cstdint>

#include "platform/gfx/shader/program.h"

namespace mv::gfx::shader {

// Samplers the device binds: its texture stages (kMaxTextureStages of plugin-api/device.h).
inline constexpr std::uint32_t kDeviceSamplers = 8;

struct RegisterLimits {
  std::uint32_t temps = 0, inputs = 0, constants = 0, textures = 0, samplers = 0, integers = 0,
                booleans = 0, labels = 0, colorOutputs = 0, depthOutputs = 0, misc = 0,
                loopRegisters = 0, predicates = 0;

  std::uint32_t Count(RegisterType type) const {
    switch (type) {
      case RegisterType::kTemp:
        return temps;
      case RegisterType::kInput:
        return inputs;
      case RegisterType::kConst:
        return constants;
      case RegisterType::kTexture:
        return textures;
      case RegisterType::kSampler:
        return samplers;
      case RegisterType::kConstInt:
        return integers;
      case RegisterType::kConstBool:
        return booleans;
      case RegisterType::kLabel:
        return labels;
      case RegisterType::kColorOut:
        return colorOutputs;
      case RegisterType::kDepthOut:
        return depthOutputs;
      case RegisterType::kMisc:
        return misc;
      case RegisterType::kLoop:
        return loopRegisters;
      case RegisterType::kPredicate:
        return predicates;
    }
    return 0;
  }
};

// ps_1_x writes its result to r0 and has no output registers; Direct3D's four colour outputs
// are one here (one render target).
inline RegisterLimits LimitsOf(ShaderVersion v) {
  RegisterLimits l;
  if (v.first()) {
    bool v14 = v == kPs14;
    l.temps = v14 ? 6 : 2;
    l.textures = v14 ? 6 : 4;
    l.inputs = 2;
    l.constants = 8;
    return l;
  }
  bool v30 = v == kPs30, flow = v >= kPs2x;
  l.temps = v == kPs20 ? 12 : 32;
  l.textures = v30 ? 0 : 8;
  l.inputs = v30 ? 10 : 2;
  l.constants = v30 ? 224 : 32;
  l.samplers = kDeviceSamplers;
  l.integers = l.booleans = flow ? 16 : 0;
  l.labels = v30 ? 2048 : flow ? 16 : 0;
  l.colorOutputs = 1;
  l.depthOutputs = 1;
  l.misc = v30 ? 2 : 0;
  l.loopRegisters = v30 ? 1 : 0;
  l.predicates = flow ? 1 : 0;
  return l;
}

}  // namespace mv::gfx::shader
