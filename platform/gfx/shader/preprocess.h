#pragma once

// The preprocessor in front of the assembler: comments (//, ; and /* */), line continuations,
// #define (object-like and with parameters), #undef, #if, #ifdef, #ifndef, #elif, #else,
// #endif, #error, #pragma (ignored) and #include "name" of a plain file name beside the shader.
// It keeps each line's place so the assembler's messages name the line that was written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"

namespace mv::gfx::shader {

struct SourceLine {
  std::string text;        // comments removed, macros expanded, trimmed; never empty
  std::uint32_t line = 0;  // 1-based, in its file
  std::uint16_t file = 0;  // index into the file list (0: the main file)
};

// folder: where #include looks for its plain name; empty refuses every #include (text that
// comes from no file). files receives the name of each included file at its index; entry 0 must
// be present already (the main file).
Expected<std::vector<SourceLine>> Preprocess(std::string_view text, const std::string& folder,
                                             std::vector<std::string>* files);

}  // namespace mv::gfx::shader
