// Writes the sample shaders into the folder given as the only argument: as assembly text, or,
// built with MURAVEL_SEED_TOKENS (the translator's seeds), as the token streams the assembler
// makes of them.
#include <cstdio>
#include <string>

#include "platform/base/paths.h"
#include "platform/gfx/shader/assembler.h"
#include "platform/gfx/shader/tests/sample_shaders.h"

int main(int argc, char** argv) {
#ifdef MURAVEL_SEED_TOKENS
  const bool tokens = true;
#else
  const bool tokens = false;
#endif
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::string folder = argv[1];
  int index = 0;
  for (const mv::gfx::shader::SampleShader& sample : mv::gfx::shader::kSampleShaders) {
    std::string bytes = sample.text;
    if (tokens) {
      auto assembled = mv::gfx::shader::AssembleShader(sample.text);
      if (!assembled) {
        std::fprintf(stderr, "%s: %s\n", sample.name, assembled.error().message.c_str());
        return 1;
      }
      bytes.assign(reinterpret_cast<const char*>(assembled->data()), assembled->size() * 4);
    }
    std::string name = "seed-" + std::to_string(index++) + (tokens ? ".bin" : ".psh");
    if (!mv::WriteFileAtomically(mv::JoinPath(folder, name), bytes)) return 1;
  }
  return 0;
}
