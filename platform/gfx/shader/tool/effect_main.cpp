// effect: looks at effect shaders the way the device takes them.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/gfx/gles/shader_translator.h"
#include "platform/gfx/shader/assembler.h"
#include "platform/gfx/shader/tool/effect_tool.h"

namespace {

// The check and render lines appear only when MURAVEL_EFFECT_FILE_VERBS is defined, the same macro
// that lets main dispatch those verbs.
constexpr const char* kUsage =
    "usage: effect assemble SHADER [-o OUT]  pixel-shader assembly to its token stream: words in\n"
    "                                        hex, or the stream's bytes written to OUT\n"
    "       effect translate SHADER          the GLSL ES the device runs for a shader (assembly,\n"
    "                                        or a token stream as assemble -o writes it)\n"
#ifdef MURAVEL_EFFECT_FILE_VERBS
    "       effect check FILE                an effect file's steps, flags, loop counts and\n"
    "                                        each shader's translation or error\n"
    "       effect render FILE IN.png OUT.png [--loops N]\n"
    "                                        IN drawn through the effect off-screen, to OUT\n"
#endif
    "       effect --help\n";

// Writes "effect: reason" to stderr and returns 1, so each verb can return its result directly as
// the exit code.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "effect: %s\n", reason.c_str());
  return 1;
}

// A file that begins with a pixel-shader version token is a token stream; anything else is
// assembly text.
mv::Expected<std::vector<std::uint32_t>> ReadShader(const std::string& path) {
  // The limit passed is 4u << 20 bytes, that is 4 MiB.
  auto bytes = mv::ReadWholeFile(path, 4u << 20);
  if (!bytes) return bytes.error();
  // A version token keeps 0xFFFF in its upper half, so in the words as this host stores them,
  // bytes 2 and 3 are 0xFF; ps_2_0 (0xFFFF0200) gives 00 02 FF FF. A vertex version (0xFFFE...) or
  // a length that is not a multiple of 4 falls through to assembly.
  if (bytes->size() >= 4 && bytes->size() % 4 == 0 &&
      static_cast<std::uint8_t>((*bytes)[2]) == 0xFF &&
      static_cast<std::uint8_t>((*bytes)[3]) == 0xFF) {
    // Copied in host byte order, which is the order Assemble writes with -o, so its output reads
    // back here unchanged.
    std::vector<std::uint32_t> words(bytes->size() / 4);
    std::memcpy(words.data(), bytes->data(), bytes->size());
    return words;
  }
  return mv::gfx::shader::AssembleShaderFromFile(path);
}

int Assemble(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("assemble needs SHADER");
  std::string out;
  // OUT is taken only as the third argument after -o; any count other than 1 or 3 is refused.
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
    // Eight words per line; 10 words print as a line of 8, then a line of 2 ending in a newline.
    std::printf("%08x%s", (*tokens)[i], i % 8 == 7 || i + 1 == tokens->size() ? "\n" : " ");
  }
  return 0;
}

int Translate(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("translate takes SHADER");
  auto glsl = ShaderTranslation(args[0]);
  if (!glsl) return Fail(args[0] + ": " + glsl.error().message);
  std::fputs(glsl->c_str(), stdout);
  return 0;
}

}  // namespace

// Assembly is assembled and then decoded again, so text and token files take the same path through
// the validator; translation runs only on a program that passed validation.
mv::Expected<std::string> ShaderTranslation(const std::string& path) {
  auto tokens = ReadShader(path);
  if (!tokens) return tokens.error();
  auto program = mv::gfx::shader::DecodeShader(*tokens);
  if (!program) return program.error();
  if (auto valid = mv::gfx::shader::ValidateShader(*program); !valid) return valid.error();
  return mv::gfx::gles::TranslateShader(*program);
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Help asked for goes to stdout with status 0; no arguments at all prints the same text to
  // stderr with status 2.
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string verb = args[0];
  // Handlers receive only the arguments after the verb.
  args.erase(args.begin());
  if (verb == "assemble") return Assemble(args);
  if (verb == "translate") return Translate(args);
#ifdef MURAVEL_EFFECT_FILE_VERBS
  if (verb == "check") return CheckEffectFile(args);
  if (verb == "render") return RenderEffectFile(args);
#endif
  // check and render land here too when the tool is built without MURAVEL_EFFECT_FILE_VERBS.
  return Fail("unknown verb " + verb + " (effect --help lists them)");
}
