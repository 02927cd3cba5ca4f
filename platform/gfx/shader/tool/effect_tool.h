#pragma once

// The effect tool's verbs. assemble and translate need only the shader layer; check and render
// read effect files and draw through the engine's effect pass, so they are added to the tool
// (with MURAVEL_EFFECT_FILE_VERBS) where the engine is built.

#include <string>
#include <vector>

#include "platform/base/expected.h"

// The GLSL ES the device runs for a shader file (assembly or a token stream), or why it is
// refused ("line 7: ...").
mv::Expected<std::string> ShaderTranslation(const std::string& path);

// Each takes the arguments after the verb and returns the exit code.
int CheckEffectFile(const std::vector<std::string>& args);
int RenderEffectFile(const std::vector<std::string>& args);
