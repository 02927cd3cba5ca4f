#include "platform/gfx/gles/ff_shaders.h"

#include <sstream>

namespace mv::gfx::gles {

namespace {

enum KeyBits : std::uint32_t {
  kKeyRhw = 1u << 0,
  kKeyDiffuse = 1u << 1,
  kKeyTexCoord = 1u << 2,
  kKeyLighting = 1u << 3,
  kKeyAlphaTest = 1u << 8,
};
constexpr std::uint32_t kKeyAlphaFuncShift = 4;

std::uint32_t Byte(std::uint32_t word, int index) { return (word >> (index * 8)) & 0xFF; }

// The GLSL value of one texture-stage argument.
std::string Argument(std::uint32_t arg, std::uint32_t stage) {
  std::string value;
  switch (arg & 0x0F) {
    case kTaDiffuse:
      value = "vDiffuse";
      break;
    case kTaCurrent:
      value = "current";
      break;
    case kTaTexture:
      value = "tex" + std::to_string(stage);
      break;
    case kTaTFactor:
      value = "uTFactor";
      break;
    default:
      value = "vec4(0.0)";
      break;  // specular and temporaries are not kept
  }
  if (arg & kTaAlphaReplicate) value = "(" + value + ").aaaa";
  if (arg & kTaComplement) value = "(vec4(1.0) - " + value + ")";
  return value;
}

std::string Operation(std::uint32_t op, const std::string& a1, const std::string& a2) {
  switch (op) {
    case kTopSelectArg1:
      return a1;
    case kTopSelectArg2:
      return a2;
    case kTopModulate:
      return a1 + " * " + a2;
    case kTopModulate2x:
      return "clamp(2.0 * " + a1 + " * " + a2 + ", 0.0, 1.0)";
    case kTopModulate4x:
      return "clamp(4.0 * " + a1 + " * " + a2 + ", 0.0, 1.0)";
    case kTopAdd:
      return "clamp(" + a1 + " + " + a2 + ", 0.0, 1.0)";
    case kTopAddSigned:
      return "clamp(" + a1 + " + " + a2 + " - 0.5, 0.0, 1.0)";
    case kTopSubtract:
      return "clamp(" + a1 + " - " + a2 + ", 0.0, 1.0)";
    default:
      return "current";
  }
}

const char* AlphaCompare(std::uint32_t func) {
  switch (func) {
    case kCmpNever:
      return "false";
    case kCmpLess:
      return "a < ref";
    case kCmpEqual:
      return "a == ref";
    case kCmpLessEqual:
      return "a <= ref";
    case kCmpGreater:
      return "a > ref";
    case kCmpNotEqual:
      return "a != ref";
    case kCmpGreaterEqual:
      return "a >= ref";
    default:
      return "true";
  }
}

void AppendAlphaTest(std::ostringstream& out, const ProgramKey& key) {
  if (!(key.words[0] & kKeyAlphaTest)) return;
  std::uint32_t func = (key.words[0] >> kKeyAlphaFuncShift) & 0xF;
  // Direct3D compares the 8-bit alpha with the 8-bit reference.
  out << "  { float a = floor(fragColor.a * 255.0 + 0.5); float ref = uAlphaRef;\n"
      << "    if (!(" << AlphaCompare(func) << ")) discard; }\n";
}

}  // namespace

ProgramKey MakeProgramKey(const PipelineState& state, const bool* textureBound,
                          std::uint64_t pixelShaderId) {
  ProgramKey key;
  std::uint32_t fvf = state.fvf;
  std::uint32_t& w = key.words[0];
  if ((fvf & kFvfPositionMask) == kFvfXyzRhw) w |= kKeyRhw;
  if (fvf & kFvfDiffuse) w |= kKeyDiffuse;
  if (fvf & kFvfTexCountMask) w |= kKeyTexCoord;
  if (!(w & kKeyRhw) && state.renderStates[kRsLighting]) w |= kKeyLighting;
  if (state.renderStates[kRsAlphaTestEnable]) {
    w |= kKeyAlphaTest | ((state.renderStates[kRsAlphaFunc] & 0xF) << kKeyAlphaFuncShift);
  }
  key.words[1 + 2 * kFixedFunctionStages] = static_cast<std::uint32_t>(pixelShaderId);
  key.words[2 + 2 * kFixedFunctionStages] = static_cast<std::uint32_t>(pixelShaderId >> 32);
  if (pixelShaderId != 0) return key;  // the stages do not matter under a pixel shader
  for (std::uint32_t stage = 0; stage < kFixedFunctionStages; ++stage) {
    const auto& ts = state.stageStates[stage];
    if (ts[kTssColorOp] == kTopDisable) break;
    key.words[1 + 2 * stage] = (ts[kTssColorOp] & 0xFF) | ((ts[kTssColorArg1] & 0xFF) << 8) |
                               ((ts[kTssColorArg2] & 0xFF) << 16) |
                               (textureBound[stage] ? 1u << 24 : 0u);
    key.words[2 + 2 * stage] = (ts[kTssAlphaOp] & 0xFF) | ((ts[kTssAlphaArg1] & 0xFF) << 8) |
                               ((ts[kTssAlphaArg2] & 0xFF) << 16);
  }
  return key;
}

std::string VertexShaderSource(const ProgramKey& key, bool flipInShader) {
  std::uint32_t w = key.words[0];
  std::ostringstream out;
  out << "#version 300 es\n"
         "layout(location = 0) in vec4 aPosition;\n"
         "layout(location = 1) in vec4 aDiffuse;\n"
         "layout(location = 2) in vec2 aTexCoord;\n"
         "uniform mat4 uTransform;\n"
         "uniform vec4 uViewport;\n"   // x, y, width, height
         "uniform vec2 uHalfPixel;\n"  // 1 / width, -1 / height: half a pixel in clip units
         "out vec4 vDiffuse;\n"
         "out vec2 vTexCoord0;\n"
         "void main() {\n";
  if (w & kKeyRhw) {
    // Already transformed: x, y in render-target pixels, z in [0, 1], w holds 1 / w.
    out << "  float cw = aPosition.w == 0.0 ? 1.0 : 1.0 / aPosition.w;\n"
           "  vec4 p = vec4((aPosition.x - uViewport.x) * 2.0 / uViewport.z - 1.0,\n"
           "                1.0 - (aPosition.y - uViewport.y) * 2.0 / uViewport.w,\n"
           "                aPosition.z, 1.0) * cw;\n";
  } else {
    out << "  vec4 p = uTransform * vec4(aPosition.xyz, 1.0);\n";
  }
  out << "  p.xy += uHalfPixel * p.w;\n";
  if (flipInShader) out << "  p.y = -p.y;\n  p.z = 2.0 * p.z - p.w;\n";
  out << "  gl_Position = p;\n";
  std::string diffuse = (w & kKeyDiffuse) ? "aDiffuse.bgra" : "vec4(1.0)";
  if (w & kKeyLighting) {
    // Lighting with no lights and no ambient light leaves only the material's alpha.
    out << "  vDiffuse = vec4(0.0, 0.0, 0.0, (" << diffuse << ").a);\n";
  } else {
    out << "  vDiffuse = " << diffuse << ";\n";
  }
  out << "  vTexCoord0 = " << ((w & kKeyTexCoord) ? "aTexCoord" : "vec2(0.0)") << ";\n}\n";
  return out.str();
}

namespace {

void AppendFragmentHeader(std::ostringstream& out) {
  out << "#version 300 es\n"
         "precision highp float;\n"
         "in vec4 vDiffuse;\n"
         "in vec2 vTexCoord0;\n";
  for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
    out << "uniform sampler2D uSampler" << i << ";\n";
  }
  out << "uniform vec4 uTFactor;\n"
         "uniform float uAlphaRef;\n"
         "out vec4 fragColor;\n";
}

}  // namespace

std::string FragmentShaderSource(const ProgramKey& key, const std::string* pixelShaderGlsl) {
  std::ostringstream out;
  AppendFragmentHeader(out);
  if (pixelShaderGlsl) {
    out << "#define main shaderMain\n"
        << *pixelShaderGlsl << "\n#undef main\n"
        << "void main() {\n  shaderMain();\n";
    AppendAlphaTest(out, key);
    out << "}\n";
    return out.str();
  }
  out << "void main() {\n  vec4 current = vDiffuse;\n";
  for (std::uint32_t stage = 0; stage < kFixedFunctionStages; ++stage) {
    std::uint32_t color = key.words[1 + 2 * stage];
    std::uint32_t alpha = key.words[2 + 2 * stage];
    std::uint32_t colorOp = Byte(color, 0);
    if (colorOp == 0 || colorOp == kTopDisable) break;
    std::string tex = "tex" + std::to_string(stage);
    // An unbound texture reads as opaque black.
    out << "  vec4 " << tex << " = "
        << (Byte(color, 3) ? "texture(uSampler" + std::to_string(stage) + ", vTexCoord0)"
                           : std::string("vec4(0.0, 0.0, 0.0, 1.0)"))
        << ";\n";
    std::string rgb =
        Operation(colorOp, Argument(Byte(color, 1), stage), Argument(Byte(color, 2), stage));
    std::uint32_t alphaOp = Byte(alpha, 0);
    std::string a = alphaOp == kTopDisable ? std::string("current")
                                           : Operation(alphaOp, Argument(Byte(alpha, 1), stage),
                                                       Argument(Byte(alpha, 2), stage));
    out << "  current = vec4((" << rgb << ").rgb, (" << a << ").a);\n";
  }
  out << "  fragColor = current;\n";
  AppendAlphaTest(out, key);
  out << "}\n";
  return out.str();
}

std::string CopyVertexShaderSource(bool upperLeftOrigin) {
  // A copy needs no Direct3D conversion: the viewport is the destination rectangle, the corners
  // are the viewport's, and the texture coordinates name the source rectangle's edges. Corner
  // row 0 is framebuffer row 0 (the top of our top-down images) whichever way clip space faces.
  return std::string(
             "#version 300 es\n"
             "uniform vec4 uSource;\n"  // left, top, right, bottom in texture coordinates
             "out vec2 vTexCoord;\n"
             "void main() {\n"
             "  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
             "  vec2 clip = corner * 2.0 - 1.0;\n") +
         (upperLeftOrigin ? "  clip.y = -clip.y;\n" : "") +
         "  gl_Position = vec4(clip, 0.0, 1.0);\n"
         "  vTexCoord = mix(uSource.xy, uSource.zw, corner);\n"
         "}\n";
}

std::string CopyFragmentShaderSource() {
  // Linear filtering stays inside the source rectangle (uClamp: its edges moved in by half a
  // texel), as if the rectangle were the whole picture: a part of a picture copied next to the
  // rest must not bleed the neighbouring pixels in.
  return "#version 300 es\n"
         "precision highp float;\n"
         "uniform sampler2D uImage;\n"
         "uniform vec4 uClamp;\n"
         "in vec2 vTexCoord;\n"
         "out vec4 fragColor;\n"
         "void main() { fragColor = texture(uImage, clamp(vTexCoord, uClamp.xy, uClamp.zw)); }\n";
}

}  // namespace mv::gfx::gles
