#pragma once

// Direct3D 9 pixel shaders to GLSL ES 3.00: the backend's side of CreatePixelShader.
//
// The result is the body that FragmentShaderSource (ff_shaders.h) wraps: it may use vDiffuse,
// vTexCoord0, uSampler0..7 and fragColor from the wrapper and declares the rest itself (the
// constant uniforms uConst, uConstI, uConstB). No GL call happens here; the text is only made.
//
// What the quad of the fixed-function vertex stage gives a shader: texture coordinate set 0
// (x, y, 0, 1) and the diffuse colour. Coordinate sets 1 to 7 (t1..t7, or an input declared
// with another texcoord usage) read (0, 0, 0, 1) as Direct3D's missing coordinates do, and
// the specular colour (v1, color1) reads 0 as an absent specular does. vPos is the pixel's
// position with Direct3D's integer pixel centres and y growing downward; vFace is +1 for
// front faces (Direct3D's clockwise winding) and -1 for back faces.
//
// ps_1_x: constants read clamped to [-1, 1], as the hardware of those versions holds them (a
// constant of 800 reads as 1); registers are not clamped otherwise (this device's range is
// that of 32-bit floats); texcoord clamps to [0, 1]; r0 is the output.

#include <string>

#include "platform/gfx/shader/program.h"

namespace mv::gfx::gles {

// The GLSL body of a program that ValidateShader accepted.
std::string TranslateShader(const shader::ShaderProgram& program);

}  // namespace mv::gfx::gles
