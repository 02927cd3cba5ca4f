// The assembler and the token stream: encodings Direct3D 9 code reads, what the preprocessor
// accepts, and the refusals with their lines and reasons.

#include "platform/gfx/shader/assembler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/gfx/shader/tests/sample_shaders.h"

namespace mv::gfx::shader {
namespace {

// Maps success to the text "(assembled)", so the tables below can expect success and failure with
// the same string comparison.
std::string ErrorOf(std::string_view text) {
  auto tokens = AssembleShader(text);
  return tokens ? "(assembled)" : tokens.error().message;
}

// The words of a ps_2_0 shader as Direct3D 9's own tools lay them out: version, def with its
// four floats, declarations with their declaration tokens, lengths in bits 24-27, register
// types split over bits 28-30 and 11-12, swizzles and masks.
TEST(AssemblerTest, WritesDirect3DTokenLayout) {
  auto tokens = AssembleShader(
      "ps_2_0\n"
      "def c0, 0.25, -1, 0, 1\n"
      "dcl t0.xy\n"
      "dcl_2d s0\n"
      "texld r0, t0, s0\n"
      "mul r1.rgb, r0, -c0.x\n"
      "mov oC0, r1.wzyx\n");
  ASSERT_TRUE(tokens) << tokens.error().message;
  // Reading a few words: 0x05000051 is def (0x51) with length 5, and 0xB0030000 is t0 with mask
  // .xy (3). In 0xA1000000, the 1 in bits 24-27 is the negation of -c0.x and its swizzle byte 0x00
  // is .xxxx. In 0x801B0001, the swizzle byte 0x1B spells .wzyx.
  const std::vector<std::uint32_t> expected = {
      0xFFFF0200,                                                     // ps_2_0
      0x05000051, 0xA00F0000, 0x3E800000, 0xBF800000, 0, 0x3F800000,  // def c0
      0x0200001F, 0x80000005, 0xB0030000,                             // dcl t0.xy (texcoord)
      0x0200001F, 0x90000000, 0xA00F0800,                             // dcl_2d s0
      0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,                 // texld r0, t0, s0
      0x03000005, 0x80070001, 0x80E40000, 0xA1000000,                 // mul r1.rgb, r0, -c0.x
      0x02000001, 0x800F0800, 0x801B0001,                             // mov oC0, r1.wzyx
      0x0000FFFF};
  EXPECT_EQ(expected, *tokens);
}

// ps_1_x carries no lengths; co-issue is bit 30, scales and _sat sit in the destination, and
// source modifiers in bits 24-27.
TEST(AssemblerTest, WritesFirstGenerationTokens) {
  auto tokens = AssembleShader(
      "ps_1_1\n"
      "tex t0\n"
      "mul_x2_sat r0.rgb, t0, v0_bx2\n"
      "+mov r0.a, 1-t0\n");
  ASSERT_TRUE(tokens) << tokens.error().message;
  // There is no length field, so bits 24-27 of the instruction tokens stay 0. 0x40000001 is mov
  // with co-issue bit 30 set, and 0x81170000 holds mask .rgb (7), _sat (1 in bits 20-23) and _x2
  // (1 in bits 24-27). _bx2 and 1- appear as source modifiers 4 and 6.
  const std::vector<std::uint32_t> expected = {
      0xFFFF0101, 0x00000042, 0xB00F0000,              // tex t0
      0x00000005, 0x81170000, 0xB0E40000, 0x94E40000,  // mul_x2_sat
      0x40000001, 0x80080000, 0xB6E40000,              // +mov r0.a, 1-t0
      0x0000FFFF};
  EXPECT_EQ(expected, *tokens);
}

// Every sample decodes to the program the assembler built, and encodes back to the same words.
TEST(AssemblerTest, SamplesSurviveDecodingAndEncoding) {
  for (const SampleShader& sample : kSampleShaders) {
    // An empty folder, so any sample that used #include would be refused here.
    auto program = ParseShader(sample.text, "");
    ASSERT_TRUE(program) << sample.name << ": " << program.error().message;
    std::vector<std::uint32_t> tokens = EncodeShader(*program);
    auto decoded = DecodeShader(tokens);
    ASSERT_TRUE(decoded) << sample.name << ": " << decoded.error().message;
    EXPECT_TRUE(ValidateShader(*decoded)) << sample.name;
    // Re-encoding the decoded program must give the very same words, which checks that decoding
    // and encoding read and write every field in the same order.
    EXPECT_EQ(tokens, EncodeShader(*decoded)) << sample.name;
    // Equal counts show that decoding dropped or added no instruction. Lines are not carried by
    // tokens, so whole programs are not compared.
    EXPECT_EQ(program->instructions.size(), decoded->instructions.size()) << sample.name;
  }
}

TEST(AssemblerTest, ReadsAnyCaseCommentsAndThePreprocessor) {
  // The text covers mixed case, all three comment styles, an object-like and a parameterised
  // macro, #if with defined() and arithmetic, #elif and #else branches not taken, #ifndef, and a
  // continued line.
  const char* text =
      "/* a block comment\n"
      "   over two lines */ PS_2_0 // the version\n"
      "#define SCALE c1\n"
      "#define MUL3(d, a, b) mul d, a, b\n"
      "#if defined(SCALE) && (2 * 3 == 6)\n"
      "  DEF C1, 0.5, 0.5, 0.5, 1 ; half\n"
      "#elif 1\n"
      "  def c1, 9, 9, 9, 9\n"
      "#else\n"
      "  this line is never read\n"
      "#endif\n"
      "#ifndef SCALE\n"
      "  bogus\n"
      "#endif\n"
      "MUL3(R0, SCALE.X, \\\n"
      "     C1)\n"
      "Mov oC0, r0.RGBA\n";
  auto tokens = AssembleShader(text);
  ASSERT_TRUE(tokens) << tokens.error().message;
  auto plain = AssembleShader("ps_2_0\ndef c1, 0.5, 0.5, 0.5, 1\nmul r0, c1.x, c1\nmov oC0, r0\n");
  ASSERT_TRUE(plain);
  // The preprocessed text must assemble to exactly the words of the plain equivalent, so nothing
  // from the untaken branches or the comments leaks in.
  EXPECT_EQ(*plain, *tokens);
}

// Refusals name the line as written (comments, continuations and macros keep the numbering)
// and the rule that is broken.
TEST(AssemblerTest, RefusalsNameTheLineAndTheReason) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"ps_2_0\nmov r0, c0\nfoo r0, r1\n", "line 3: unknown instruction foo"},
      {"ps_2_0\n/* two\nlines */\nmov oC0, c40\n",
       "line 4: c40 is out of range (ps_2_0 has c0 to c31)"},
      {"ps_2_0\ndcl_cube s0\n",
       "line 2: dcl_cube is not supported: samplers are 2-D textures only"},
      {"ps_2_0\n#include \"common.inc\"\n",
       "line 2: #include common.inc is refused: the shader has no folder"},
      {"ps_2_0\nmov oC1, c0\n", "line 2: oC1 is not supported: there is one render target (oC0)"},
      {"ps_1_1\ntex t0\ntexm3x3spec t1, t0, c0\n", "line 3: texm3x3spec is not supported"},
      {"ps_1_3\ntexbem t1, t0\n", "line 2: texbem is not supported"},
      {"ps_2_0\nslt r0, c0, c1\n", "line 2: slt is not a pixel-shader instruction"},
      {"ps_2_0\ntexldl r0, c0, s0\n", "line 2: texldl is not available in ps_2_0"},
      {"vs_2_0\nmov oPos, v0\n", "line 1: vertex shaders are not supported"},
      {"mov r0, c0\n",
       "line 1: the shader starts with its version (ps_2_0 and the like), not mov r0, c0"},
      {"// nothing\n", "the shader has no version line (ps_2_0 and the like)"},
      {"ps_2_0\n#define A(x) x\n#if A(\n#endif\n", "line 3: #if cannot read its condition"},
      {"ps_2_0\n#error no effect here\n", "line 2: #error no effect here"},
      {"ps_2_0\n#if 1\nmov oC0, c0\n", "the shader ends inside #if"},
      {"ps_2_0\n#define A A A A A A A A A A\n#define B A A A A A A A A A A\n"
       "#define C B B B B B B B B B B\n#define D C C C C C C C C C C\n"
       "#define E D D D D D D D D D D\nmov r0, E\n",
       "line 7: macro expansion is too long"},
      {"ps_2_0\nmov r0, c0.xyzwx\n", "line 2: cannot read swizzle .xyzwx"},
      {"ps_2_0\nmov r0.yx, c0\n", "line 2: write mask .yx is not in x, y, z, w order"},
      {"ps_2_0\nadd r0, c0\n", "line 2: add takes 3 operands"},
      {"ps_2_0\ndef c0, 1, 2, 3, 1e40\n", "line 2: 1e40 is out of range"},
  };
  // Each message is compared whole, line prefix included, so a change of wording or numbering
  // shows up here.
  for (const Case& c : cases) EXPECT_EQ(c.message, ErrorOf(c.text)) << c.text;
}

// Nesting deep enough to run a recursive reader off its stack is refused instead.
TEST(AssemblerTest, DeepNestingIsRefusedNotFollowed) {
  // 20000 opening parentheses, and below 20000 negations, would nest a recursive reader that deep.
  // The expected message shows the depth is refused before it is followed.
  const std::string deep(20000, '(');
  EXPECT_EQ("line 2: #if nests too deep", ErrorOf("ps_2_0\n#if " + deep + "1\n#endif\n"));
  EXPECT_EQ("line 2: #if nests too deep",
            ErrorOf("ps_2_0\n#if " + std::string(20000, '!') + "1\n#endif\n"));
  std::string chain = "ps_2_0\n";
  for (int i = 0; i < 5000; ++i) {
    chain += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + "\n";
  }
  EXPECT_EQ("line 5002: macro expansion is too long", ErrorOf(chain + "mov r0, M0\n"));
  std::string calls;
  // 5000 nested calls of F(x) with 5000 closing parentheses: each call's argument is itself a
  // call, so the expansion is refused as too long rather than followed.
  for (int i = 0; i < 5000; ++i) calls += "F(";
  calls += "r1" + std::string(5000, ')');
  EXPECT_EQ("line 3: macro expansion is too long",
            ErrorOf("ps_2_0\n#define F(x) x\nmov r0, " + calls + "\n"));
}

// The validator's rules by version: register files, modifiers, swizzles, masks, declarations,
// slots and flow control.
TEST(AssemblerTest, EachVersionsRulesAreEnforced) {
  std::string tooLong = "ps_2_0\n";
  for (int i = 0; i < 65; ++i) tooLong += "add r0, r0, c0\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"ps_1_1\nmov r2, c0\n", "line 2: r2 is out of range (ps_1_1 has r0 to r1)"},
      {"ps_1_4\ntexld r0, t0\nmov r0.xy, r0\n", "(assembled)"},
      {"ps_1_3\nmov r0.xy, c0\n",
       "line 2: write mask .xy is not allowed in ps_1_3 (.xyzw, .xyz or .w)"},
      {"ps_1_3\nmov r0.rgb, c0.b\n", "line 2: .b (.z) needs a .w write mask in ps_1_3"},
      {"ps_1_1\nmov r0, c0_x2\n", "line 2: that source modifier is not available in ps_1_1"},
      {"ps_1_1\nmov r0, c0\nadd r1, r0, c1\ntex t0\n",
       "line 4: texture instructions come before arithmetic ones"},
      {"ps_1_1\ncnd r0, r1.a, c0, c1\n", "line 2: cnd takes r0.a as its condition in ps_1_1"},
      {"ps_1_1\nmov r0.rgb, c0\n+mov r0.rgb, c1\n",
       "line 3: co-issued instructions write colour (.rgb) and alpha (.a) apart"},
      {"ps_1_4\nmov_x8 r0, c0\nphase\nmov r0, c1\nphase\n",
       "line 5: a shader has one phase marker"},
      {"ps_2_0\nmov r0, c0.xzyw\n", "line 2: swizzle .xzyw is not allowed in ps_2_0"},
      {"ps_2_x\nmov r0, c0.xzyw\nmov oC0, r0\n", "(assembled)"},
      {"ps_2_0\nrcp r0, c0\n", "line 2: rcp reads one component: give its source .x, .y, .z or .w"},
      {"ps_2_x\nmov r0, c0_abs\n", "line 2: _abs needs ps_3_0"},
      {"ps_2_0\nmov_x2 r0, c0\n", "line 2: _x2, _x4, _x8, _d2, _d4 and _d8 need ps_1_x"},
      {"ps_2_0\ntexld r0, t0, s0\n", "line 2: t0 is read but not declared (dcl)"},
      {"ps_2_0\ndcl t0\ntexld r0, t0, s9\n",
       "line 3: s9 is not supported: the device samples s0 to s7"},
      {"ps_3_0\ndcl v0\n",
       "line 2: an input of ps_3_0 is declared with its usage (dcl_texcoord0 and so on)"},
      {"ps_3_0\nmov r0, t0\n", "line 2: t0 is not a register of ps_3_0"},
      {"ps_2_0\nsincos r0.xyz, c0.x, c1, c2\n", "line 2: sincos writes .x, .y or .xy"},
      {"ps_2_0\nm4x4 r0.xyz, c0, c4\n", "line 2: m4x4 writes .xyzw"},
      {"ps_2_0\nm4x4 r0, c0, c30\n", "line 2: c33 is out of range (ps_2_0 has c0 to c31)"},
      {tooLong, "line 66: ps_2_0 allows 64 arithmetic instruction slots; this is one more"},
      {"ps_2_0\nsetp_gt p0, c0, c1\n", "line 2: setp is not available in ps_2_0"},
      {"ps_2_x\n(p0) mov r0, c0\n(p0.x) setp_gt p0, c0, c1\n", "line 3: setp cannot be predicated"},
      {"ps_2_x\nif b0\nmov r0, c0\n", "line 3: if lacks its endif"},
      {"ps_2_x\nendrep\n", "line 2: endrep has no matching opening instruction"},
      {"ps_2_x\nbreak\n", "line 2: break stands outside rep or loop"},
      {"ps_2_x\nrep i0\nrep i0\nrep i0\nrep i0\nrep i0\n",
       "line 6: rep and loop blocks nest at most 4 deep"},
      {"ps_2_x\ncall l1\nret\nlabel l1\ncall l1\nret\n", "line 6: subroutine l1 calls itself"},
      {"ps_2_x\ncall l2\nret\n", "line 3: l2 is called but never defined"},
      {"ps_2_x\nret\nmov r0, c0\n",
       "line 3: instructions after ret belong to no subroutine (label)"},
      {"ps_2_x\nret\nlabel l0\nmov r0, c0\n", "line 4: subroutine l0 does not end with ret"},
      {"ps_3_0\ndefi i0, 1, 0, 1, 0\nloop aL, i0\nmov r0, c0[aL]\nendloop\nmov oC0, r0\n",
       "(assembled)"},
      {"ps_2_x\nmov r0, c0[aL]\n",
       "line 2: relative addressing needs ps_3_0 and a c# or v# register"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, ErrorOf(c.text)) << c.text;
}

// #include reads a plain file name from the shader's own folder and nothing else.
TEST(AssemblerTest, IncludeReadsOnlyPlainNamesBesideTheShader) {
  // PrivateHome gives the test its own root directory, so the files written below sit apart from
  // everything else.
  mv::testing::PrivateHome home;
  std::filesystem::path root(home.root());
  std::filesystem::path folder = root / "Effects";
  std::filesystem::create_directories(folder);
  auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  write(folder / "common.inc", "def c1, 0.5, 0.5, 0.5, 1\n#define TINT c1\n");
  write(root / "outside.inc", "def c1, 1, 1, 1, 1\n");
  std::filesystem::create_directories(folder / "sub");
  // A nested file and a file one level up both exist, so their refusals come from the name check
  // and not from a missing file.
  write(folder / "sub" / "deeper.inc", "def c1, 1, 1, 1, 1\n");
  std::string absolute = "\"" + (root / "outside.inc").string() + "\"";
  struct Case {
    std::string include;
    std::string message;
  } cases[] = {
      {"\"common.inc\"", "(assembled)"},
      {"\"../outside.inc\"",
       "line 2: #include ../outside.inc is refused: only a plain file name beside the shader"},
      {"\"sub/deeper.inc\"",
       "line 2: #include sub/deeper.inc is refused: only a plain file name beside the shader"},
      {absolute, "line 2: #include " + absolute.substr(1, absolute.size() - 2) +
                     " is refused: only a plain file name beside the shader"},
      {"\"missing.inc\"", ""},
  };
  for (const Case& c : cases) {
    write(folder / "shader.psh",
          std::string("ps_2_0\n#include ") + c.include + "\nmov oC0, TINT\n");
    auto tokens = AssembleShaderFromFile((folder / "shader.psh").string());
    std::string message = tokens ? "(assembled)" : tokens.error().message;
    if (c.message.empty()) {
      EXPECT_EQ("line 2: #include", message.substr(0, 16)) << c.include;
      EXPECT_NE("(assembled)", message) << c.include;
    } else {
      EXPECT_EQ(c.message, message) << c.include;
    }
  }
  // An error inside an included file names both places.
  write(folder / "broken.inc", "\nmov r0, c99\n");
  write(folder / "shader.psh", "ps_2_0\n#include \"broken.inc\"\n");
  auto tokens = AssembleShaderFromFile((folder / "shader.psh").string());
  ASSERT_FALSE(tokens);
  EXPECT_EQ("broken.inc line 2: c99 is out of range (ps_2_0 has c0 to c31)",
            tokens.error().message);
}

// Malformed streams are refused with the instruction they fail at; a stream is never read past
// its end.
TEST(DecoderTest, MalformedStreamsAreRefused) {
  // A well-formed stream, used below as a base that gets a comment and trailing words added.
  auto good = AssembleShader("ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n");
  ASSERT_TRUE(good);
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    const char* message;
  } cases[] = {
      {"empty", {}, "the shader is empty"},
      {"vertex", {0xFFFE0200, 0x0000FFFF}, "vertex shaders are not supported"},
      {"version 1.0", {0xFFFF0100, 0x0000FFFF}, "pixel shader version 1.0 is not supported"},
      {"no end", {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000}, "the end token is missing"},
      {"short", {0xFFFF0200, 0x02000001, 0x800F0800}, "instruction 1: a source operand is missing"},
      {"length",
       {0xFFFF0200, 0x03000001, 0x800F0800, 0xA0E40000, 0x0000FFFF},
       "instruction 1: its length does not match its operands"},
      {"unknown",
       {0xFFFF0200, 0x00000063, 0x0000FFFF},
       "instruction 1: opcode 99 is not an instruction of ps_2_0"},
      {"refused",
       {0xFFFF0101, 0x0000004C, 0xB00F0001, 0xB0E40000, 0x0000FFFF},
       "instruction 1: texm3x3spec is not supported"},
      {"comment past end", {0xFFFF0200, 0x0005FFFE, 0, 0}, "a comment runs past the end"},
  };
  for (const Case& c : cases) {
    auto program = DecodeShader(c.words);
    ASSERT_FALSE(program) << c.what;
    EXPECT_EQ(c.message, program.error().message) << c.what;
  }
  // Comments are skipped; what follows the end token is never looked at.
  std::vector<std::uint32_t> words = *good;
  // A two-word comment inserted right after the version token, to be skipped on decoding.
  words.insert(words.begin() + 1, {0x0002FFFE, 0x42415443, 0});
  // A word after the end token, which decoding must never read.
  words.push_back(0xDEADBEEF);
  auto program = DecodeShader(words.data());
  ASSERT_TRUE(program) << program.error().message;
  // Decoding through the bare-pointer overload stops at the end token. The comment is not kept, so
  // re-encoding gives back the original words.
  EXPECT_EQ(*good, EncodeShader(*program));
}

}  // namespace
}  // namespace mv::gfx::shader

namespace mv::gfx::shader {
namespace {

// Gives -1 when the tool cannot be started or WaitProcess returns no exit code, so those cases
// never pass as success.
int RunEffect(const std::vector<std::string>& arguments) {
  auto pid = StartProcess(std::string(MURAVEL_APP_DIR) + "/effect", arguments);
  if (!pid) return -1;
  auto code = WaitProcess(*pid, 30000);
  return code ? *code : -1;
}

// The effect tool as a person runs it: help, a stream written to a file that translates like
// the assembly it came from, and a refusal's exit code.
TEST(EffectToolTest, AssemblesTranslatesAndRefuses) {
  mv::testing::PrivateHome home;
  std::filesystem::path root(home.root());
  // Sample 0 stands in as an ordinary shader, and bump.psh uses texbem, which the assembler
  // refuses.
  std::ofstream(root / "grey.psh") << kSampleShaders[0].text;
  std::ofstream(root / "bump.psh") << "ps_1_1\ntex t0\ntexbem t1, t0\n";
  std::string grey = (root / "grey.psh").string(), stream = (root / "grey.bin").string();
  EXPECT_EQ(0, RunEffect({"--help"}));
  ASSERT_EQ(0, RunEffect({"assemble", grey, "-o", stream}));
  auto bytes = ReadWholeFile(stream);
  auto tokens = AssembleShaderFromFile(grey);
  ASSERT_TRUE(bytes && tokens);
  // The stream file must hold the assembled words as raw memory, four bytes per word in host byte
  // order, and nothing else.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tokens->data()), tokens->size() * 4), *bytes);
  EXPECT_EQ(0, RunEffect({"translate", stream}));
  // translate exits with 1 both for a shader the assembler refuses and for a file that does not
  // exist.
  EXPECT_EQ(1, RunEffect({"translate", (root / "bump.psh").string()}));
  EXPECT_EQ(1, RunEffect({"translate", (root / "missing.psh").string()}));
  // The render command run without arguments must not report success.
  EXPECT_NE(0, RunEffect({"render"}));
}

}  // namespace
}  // namespace mv::gfx::shader
