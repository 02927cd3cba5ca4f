// Drives the assembler with arbitrary text. Whatever it accepts must be a stream the device
// takes: it decodes to a program the validator accepts, encodes back to the same words, and
// translates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gfx/gles/shader_translator.h"
#include "platform/gfx/shader/assembler.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mv::gfx::shader;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto program = ParseShader(text, "");
  if (!program) {
    Check(!program.error().message.empty());
    return 0;
  }
  std::vector<std::uint32_t> tokens = EncodeShader(*program);
  auto decoded = DecodeShader(tokens);
  Check(decoded.ok());
  Check(ValidateShader(*decoded).ok());
  Check(EncodeShader(*decoded) == tokens);
  Check(!mv::gfx::gles::TranslateShader(*decoded).empty());
  return 0;
}
