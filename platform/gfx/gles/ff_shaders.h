#pragma once

// GLSL for the fixed-function pipeline. A draw's state boils down to a ProgramKey; each key gets
// one program, generated from the key alone.
//
// Direct3D's conventions live here: the vertex shader moves every vertex by half a pixel right
// and down (Direct3D puts pixel centres on integer coordinates, GL on half-integers), and turns
// Direct3D's top-left, z-in-[0,1] clip space into GL's, unless clip control already does it.

#include <array>
#include <cstdint>
#include <string>

#include "platform/gfx/gles/pipeline_state.h"

namespace mv::gfx::gles {

inline constexpr std::uint32_t kFixedFunctionStages = 4;

struct ProgramKey {
  // word 0: vertex layout and per-draw switches; words 1..: two per texture stage;
  // last two: the pixel shader's id.
  std::array<std::uint32_t, 1 + 2 * kFixedFunctionStages + 2> words{};

  bool operator==(const ProgramKey&) const = default;
  bool operator<(const ProgramKey& other) const { return words < other.words; }
};

// textureBound[i]: whether stage i has a texture.
ProgramKey MakeProgramKey(const PipelineState& state, const bool* textureBound,
                          std::uint64_t pixelShaderId);

// flipInShader: no clip control, so the shader mirrors y and maps z from [0,1] to [-1,1].
std::string VertexShaderSource(const ProgramKey& key, bool flipInShader);
// pixelShaderGlsl: null for the fixed-function stages, else the body of a pixel shader, which may
// read vDiffuse, vTexCoord0 and uSampler0..7, writes fragColor from its main(), and declares
// any other uniforms itself (a translated shader's uConst, uConstI, uConstB).
std::string FragmentShaderSource(const ProgramKey& key, const std::string* pixelShaderGlsl);

// The copy shaders of StretchRect: a quad over the whole viewport whose texture coordinates
// come from a uniform. upperLeftOrigin: clip control has put clip-space +1 on framebuffer row 0.
std::string CopyVertexShaderSource(bool upperLeftOrigin);
std::string CopyFragmentShaderSource();

}  // namespace mv::gfx::gles
