// effect: looks at effect shaders the way the device takes them.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/gfx/gles/shader_translator.h"
#include "platform/gfx/shader/assembler.h"

namespace {

constexpr const char* kUsage =
    "usage: effect assemble SHADER [-o OUT]  pixel-shader assembly to its token stream: words in\n"
    "                                        hex, or the stream's bytes written to OUT\n"
    "       effect translate SHADER          the GLSL ES the device runs for a shader (assembly,\n"
    "                                        or a token stream as assemble -o writes it)\n"
    "       effect --help\n";

int Fail(const std::string& reason) {
  std::fprintf(stderr, "effect: %s\n", reason.c_str());
  return 1;
}

// A file that begins with a pixel-shader version token is a token stream; anything else is
// assembly text.
mv::Expected<std::vector<std::uint32_t>> ReadShader(const std::string& path) {
  auto bytes = mv::ReadWholeFile(path, 4u << 20);
  if (!bytes) return bytes.error();
  if (bytes->size() >= 4 && bytes->size() % 4 == 0 &&
      static_cast<std::uint8_t>((*bytes)[2]) == 0xFF &&
      static_cast<std::uint8_t>((*bytes)[3]) == 0xFF) {
    std::vector<std::uint32_t> words(bytes->size() / 4);
    std::memcpy(words.data(), bytes->data(), bytes->size());
    return words;
  }
  return mv::gfx::shader::AssembleShaderFromFile(path);
}

int Assemble(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("assemble needs SHADER");
  std::string out;
  if (args.size() == 3 && args[1] == "-o") {
    out = args[2];
  } else if (args.size() != 1) {
    return Fail("assemble takes SHADER [-o OUT]");
  }
  auto tokens = mv::gfx::shader::AssembleShaderFromFile(args[0]);
  if (!tokens) return Fail(args[0] + ": " + tokens.error().message);
  if (!out.empty()) {
    std::string bytes(tokens->size() * 4, '\0');
    std::memcpy(bytes.data(), tokens->data(), bytes.size());
    auto written = mv::WriteFileAtomically(out, bytes);
    if (!written) return Fail(out + ": " + written.error().message);
    return 0;
  }
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    std::printf("%08x%s", (*tokens)[i], i % 8 == 7 || i + 1 == tokens->size() ? "\n" : " ");
  }
  return 0;
}

int Translate(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("translate takes SHADER");
  auto tokens = ReadShader(args[0]);
  if (!tokens) return Fail(args[0] + ": " + tokens.error().message);
  auto program = mv::gfx::shader::DecodeShader(*tokens);
  if (!program) return Fail(args[0] + ": " + program.error().message);
  if (auto valid = mv::gfx::shader::ValidateShader(*program); !valid) {
    return Fail(args[0] + ": " + valid.error().message);
  }
  std::fputs(mv::gfx::gles::TranslateShader(*program).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string verb = args[0];
  args.erase(args.begin());
  if (verb == "assemble") return Assemble(args);
  if (verb == "translate") return Translate(args);
  return Fail("unknown verb " + verb + " (effect --help lists them)");
}
