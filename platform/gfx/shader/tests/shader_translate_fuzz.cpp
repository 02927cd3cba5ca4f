// Drives the token decoder, the validator and the GLSL translator with arbitrary words, as an
// effect library could hand them to CreatePixelShader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gfx/gles/shader_translator.h"
#include "platform/gfx/shader/program.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mv::gfx::shader;
  std::vector<std::uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  auto program = DecodeShader(words);
  if (!program || !ValidateShader(*program)) return 0;
  Check(!mv::gfx::gles::TranslateShader(*program).empty());
  // A program read from words writes the same program again.
  std::vector<std::uint32_t> tokens = EncodeShader(*program);
  auto again = DecodeShader(tokens);
  Check(again.ok() && ValidateShader(*again).ok() && EncodeShader(*again) == tokens);
  return 0;
}
