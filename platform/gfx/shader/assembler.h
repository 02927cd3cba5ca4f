#pragma once

// The pixel-shader assembler: Direct3D 9 pixel-shader assembly text to the token stream that
// Device::CreatePixelShader takes.
//
// It reads ps_1_1 to ps_1_4, ps_2_0, ps_2_x and ps_3_0 in any letter case, with comments
// (//, ; and /* */) and the preprocessor of preprocess.h, and checks the result with
// ValidateShader, so a stream it returns is one the device accepts. A refusal is an Error whose
// message names the line and the reason: "line 7: texm3x3spec is not supported".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/gfx/shader/program.h"

namespace mv::gfx::shader {

// Text that comes from no file: #include is refused.
MV_EXPORT Expected<std::vector<std::uint32_t>> AssembleShader(std::string_view text);

// A shader file: #include "name" reads a plain file name from the shader's own folder; any
// other name (a path, "..", a link leading out) is refused.
MV_EXPORT Expected<std::vector<std::uint32_t>> AssembleShaderFromFile(const std::string& path);

// The checked program behind the tokens, with each instruction's line, for tools that show it.
// folder as for #include (empty: refused).
MV_EXPORT Expected<ShaderProgram> ParseShader(std::string_view text, const std::string& folder);

}  // namespace mv::gfx::shader
