// Whatever the assembler accepts, the device compiles: our sample shaders, and a few hundred
// random programs of every version, built from the instructions, registers, modifiers and
// blocks each version has. The random ones the validator refuses are simply skipped; those it
// accepts must all make a pixel shader.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/gfx/gles/shader_translator.h"
#include "platform/gfx/shader/tests/sample_shaders.h"
#include "platform/gfx/tests/gfx_test_util.h"

namespace mv::gfx::testing {
namespace {

using shader::ShaderVersion;

// Builds the text of a random pixel shader for one version from a seeded Mersenne Twister, so the
// same version and seed always give the same program. Make is called once on each fresh instance,
// because labels_ is never reset between calls.
class RandomShader {
 public:
  RandomShader(ShaderVersion version, std::uint32_t seed) : v_(version), random_(seed) {}

  std::string Make() {
    // The version line must come first, so the text is restarted here rather than appended to.
    out_ = shader::VersionName(v_) + "\n";
    out_ += "def c0, 0.5, -0.25, 2, 1\ndef c1, 0, 1, -1, 0.125\n";
    // First-generation versions get no declarations and use a texture-then-arithmetic layout;
    // later versions declare their inputs, emit 4 to 14 statements, and always end the main body
    // with a write to oC0.
    if (v_.first()) {
      FirstGeneration();
    } else {
      Declarations();
      int statements = Pick(4, 14);
      for (int i = 0; i < statements; ++i) Statement(0);
      Line("mov" + std::string(Chance(3) ? "_sat" : "") + " oC0, " + Temp());
      if (Chance(5)) Line("mov oDepth, " + Temp() + ".x");
      // labels_ counts the call lines emitted, so the subroutine bodies are appended only when
      // something calls them.
      if (labels_ > 0) Subroutines();
    }
    return out_;
  }

 private:
  // Both ends are inclusive: Pick(4, 14) has 11 possible results.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int oneIn) { return Pick(1, oneIn) == 1; }
  template <typename T>
  const T& Any(const std::vector<T>& items) {
    // Items must not be empty, or the upper bound becomes -1.
    return items[static_cast<std::size_t>(Pick(0, static_cast<int>(items.size()) - 1))];
  }
  void Line(const std::string& text) { out_ += text + "\n"; }
  // These checks rely on ShaderVersion ordering: from ps_2_x upwards, flow control and predicates
  // are available.
  bool Flow() const { return v_ >= shader::kPs2x; }
  bool V30() const { return v_ == shader::kPs30; }

  std::string Temp() {
    // The temp register ranges are r0–r5 on ps_1_4, r0–r1 on the other first-generation versions,
    // and r0–r7 otherwise.
    return "r" + std::to_string(Pick(0, v_.first() ? (v_ == shader::kPs14 ? 5 : 1) : 7));
  }

  std::string Mask() {
    // ps_1_1 and ps_1_3 take only whole, colour or alpha masks; the later list repeats "" so that
    // full writes come up more often.
    if (v_.first() && v_ != shader::kPs14) return Any<std::string>({"", ".rgb", ".a"});
    return Any<std::string>({"", "", ".x", ".y", ".xy", ".xz", ".yzw", ".w", ".xyz"});
  }

  std::string Swizzle(bool scalar) {
    static const std::string kLetters = "xyzw";
    // A scalar operand gets exactly one component, as rcp, rsq, exp, log and pow need.
    if (scalar) return "." + std::string(1, kLetters[static_cast<std::size_t>(Pick(0, 3))]);
    // Below ps_2_x only these fixed swizzles are offered; above that, half the sources get a
    // random one- to four-letter swizzle.
    if (v_ < shader::kPs2x) return Any<std::string>({"", "", ".a", ".yzxw", ".wzyx", ".x"});
    std::string swizzle = ".";
    for (int i = Pick(1, 4); i > 0; --i) swizzle += kLetters[static_cast<std::size_t>(Pick(0, 3))];
    return Chance(2) ? "" : swizzle;
  }

  std::string Register() {
    // Temp appears twice, so on ps_2_0, for example, a source is a temp half the time, c0–c7 a
    // quarter, and t0, t1 or v0 the rest.
    std::vector<std::string> files = {Temp(), Temp(), "c" + std::to_string(Pick(0, 7))};
    if (v_.first()) {
      files.push_back("v" + std::to_string(Pick(0, 1)));
      files.push_back("t" + std::to_string(Pick(0, 3)));
    } else if (V30()) {
      files.push_back(Any<std::string>({"v0", "v1", "v2", "vPos", "vFace"}));
      // Relative addressing through aL is offered only while a loop aL block is open, as tracked
      // by loopDepth_.
      if (loopDepth_ > 0) files.push_back("c" + std::to_string(Pick(0, 20)) + "[aL]");
    } else {
      files.push_back(Any<std::string>({"t0", "t1", "v0"}));
    }
    return Any(files);
  }

  std::string Source(bool scalar = false) {
    std::string reg = Register();
    std::string prefix, suffix;
    bool constant = reg[0] == 'c';
    // First-generation source modifiers, except on ps_1_4 constants, which get none. Rolls of 0
    // and 6 leave the source bare, and 5 adds _x2 only on ps_1_4.
    if (v_.first() && !(constant && v_ == shader::kPs14)) {
      int m = Pick(0, 6);
      if (m == 1) prefix = "-";
      if (m == 2) prefix = "1-";
      if (m == 3) suffix = "_bias";
      if (m == 4) suffix = "_bx2";
      if (m == 5 && v_ == shader::kPs14) suffix = "_x2";
    } else {
      if (Chance(3)) prefix = "-";
      if (V30() && Chance(4)) suffix = "_abs";
    }
    return prefix + reg + suffix + Swizzle(scalar);
  }

  std::string Modifiers() {
    std::string m;
    if (Chance(4)) m += "_sat";
    // _pp exists only from ps_2_0 on, and the _x2/_x4/_d2 result scales only before it.
    if (!v_.first() && Chance(5)) m += "_pp";
    if (v_.first() && Chance(4)) m += Any<std::string>({"_x2", "_x4", "_d2"});
    return m;
  }

  void Arithmetic() {
    struct Op {
      const char* name;
      int sources;
      bool scalar;
    };
    // The first eight entries are the ones ps_1_1 accepts, which is why its pick stops at index 7.
    static const std::vector<Op> kFirst = {{"mov", 1, false}, {"add", 2, false}, {"sub", 2, false},
                                           {"mul", 2, false}, {"mad", 3, false}, {"lrp", 3, false},
                                           {"dp3", 2, false}, {"cnd", 3, false}, {"dp4", 2, false},
                                           {"cmp", 3, false}};
    static const std::vector<Op> kLater = {
        {"mov", 1, false}, {"add", 2, false}, {"mul", 2, false},    {"mad", 3, false},
        {"lrp", 3, false}, {"dp3", 2, false}, {"dp4", 2, false},    {"cmp", 3, false},
        {"min", 2, false}, {"max", 2, false}, {"frc", 1, false},    {"abs", 1, false},
        {"nrm", 1, false}, {"rcp", 1, true},  {"rsq", 1, true},     {"exp", 1, true},
        {"log", 1, true},  {"pow", 2, true},  {"dp2add", 3, false}, {"crs", 2, false}};
    // ps_1_1 has neither dp4 nor cmp, the last two.
    const Op& op = v_ == shader::kPs11 ? kFirst[static_cast<std::size_t>(Pick(0, 7))]
                                       : Any(v_.first() ? kFirst : kLater);
    std::string dst = Temp();
    // FirstGeneration sets forcedMask_ to .rgb for the colour half of a co-issued pair.
    std::string mask = forcedMask_.empty() ? Mask() : forcedMask_;
    // crs is always written with .xyz, whatever mask was drawn.
    if (std::string(op.name) == "crs") mask = ".xyz";
    std::string line = std::string(op.name) + Modifiers() + " " + dst + mask;
    for (int i = 0; i < op.sources; ++i) {
      // Only dp2add's third source is scalar, alongside the ops marked scalar.
      bool scalar = op.scalar || (std::string(op.name) == "dp2add" && i == 2);
      // Before ps_1_4, cnd's condition must be r0.a.
      line += ", " + (std::string(op.name) == "cnd" && i == 0 && v_ != shader::kPs14
                          ? std::string("r0.a")
                          : Source(scalar));
    }
    Line(line);
  }

  // The macros and sincos, with the operands they insist on.
  void Special() {
    // Each matrix macro comes paired with the destination mask it requires.
    static const std::vector<std::pair<std::string, std::string>> kMatrices = {
        {"m4x4", ""}, {"m4x3", ".xyz"}, {"m3x4", ""}, {"m3x3", ".xyz"}, {"m3x2", ".xy"}};
    if (Chance(2)) {
      const auto& [name, mask] = Any(kMatrices);
      return Line(name + Modifiers() + " " + Temp() + mask + ", " + Source() + ", " +
                  Any<std::string>({"c2", "c4", Temp()}));
    }
    std::string line =
        "sincos " + Temp() + Any<std::string>({".x", ".y", ".xy"}) + ", " + Source(true);
    // Before ps_3_0, sincos also needs the c2 and c3 constant operands.
    Line(V30() ? line : line + ", c2, c3");
  }

  void FirstGeneration() {
    bool v14 = v_ == shader::kPs14;
    // Zero to three texture instructions come before any arithmetic, with n being the register
    // they use.
    for (int i = Pick(0, 3); i > 0; --i) {
      int n = Pick(0, 3);
      if (v14) {
        Line(Chance(3) ? "texcrd r" + std::to_string(n) + ".rgb, t" + std::to_string(Pick(0, 5))
                       : "texld r" + std::to_string(n) + ", t" + std::to_string(Pick(0, 5)) +
                             Any<std::string>({"", "_dz.xyz", "_dw.xyw"}));
      } else {
        Line(Chance(4)
                 ? "texkill " + Any<std::string>({"r0", "v0", "v1", "t1"})
                 : Any<std::string>({"tex", "texcoord", "texkill"}) + " t" + std::to_string(n));
      }
    }
    for (int i = Pick(1, 6); i > 0; --i) {
      if (!Chance(4)) {
        Arithmetic();
        continue;
      }
      // A co-issued pair: the colour instruction comes first, then the "+"-prefixed alpha one on
      // r0.a.
      forcedMask_ = ".rgb";  // a co-issued pair: colour, then alpha
      Arithmetic();
      forcedMask_.clear();
      Line("+mov" + Modifiers() + " r0.a, " + Source());
    }
    // On ps_1_4, half the programs add a second phase that samples again using a temp as the
    // coordinate.
    if (v14 && Chance(2)) {
      Line("phase");
      Line("texld r2, r" + std::to_string(Pick(0, 5)));
      Arithmetic();
    }
  }

  void Declarations() {
    // The i0 and b0 defined here are the registers that rep, loop and "if b0" refer to.
    if (Flow()) Line("defi i0, 3, 1, 2, 0\ndefb b0, true");
    if (V30()) {
      // The ps_3_0 declarations name exactly the inputs that Register can choose.
      Line("dcl_texcoord0 v0\ndcl_texcoord1 v1.xy\ndcl_color0 v2\ndcl vPos.xy\ndcl vFace");
    } else {
      Line("dcl t0\ndcl t1.xy\ndcl v0");
    }
    Line("dcl_2d s0\ndcl_2d s1");
  }

  void Texture() {
    std::string coordinate = v_.first() ? "t0" : Any<std::string>({V30() ? "v0" : "t0", Temp()});
    std::string sampler = "s" + std::to_string(Pick(0, 1));
    std::vector<std::string> forms = {"texld", "texldp", "texldb"};
    // texldd is available only with flow control, and its two gradient sources are appended below.
    if (Flow()) forms.push_back("texldd");
    if (V30()) forms.push_back("texldl");
    std::string form = Any(forms);
    std::string line = form + (Chance(3) ? "_pp " : " ") + Temp() + ", " + coordinate + ", " +
                       sampler + (Flow() && Chance(3) ? ".wzyx" : "");
    if (form == "texldd") line += ", " + Source() + ", " + Source();
    Line(line);
  }

  void Statement(int depth) {
    // Kinds 7–9 (call, loop, if) are drawn only with flow control and a nesting depth below 2, so
    // blocks nest at most two deep; kinds 0–2 give arithmetic.
    int kind = Pick(0, Flow() && depth < 2 ? 9 : 6);
    if (kind <= 2) return Arithmetic();
    if (kind == 3) return Texture();
    if (kind == 4) return Line("texkill " + Any<std::string>({Temp(), "t0", "v0", "v1"}));
    if (kind == 5) {
      // Without predicates, kind 5 falls back to arithmetic.
      if (!Flow()) return Arithmetic();
      Line("setp" + Any<std::string>({"_gt", "_lt", "_eq"}) + " p0" + Mask() + ", " + Source() +
           ", " + Source());
      return Line("(" + std::string(Chance(2) ? "!" : "") + "p0" + Swizzle(false) + ") mov " +
                  Temp() + Mask() + ", " + Source());
    }
    if (kind == 6) {
      if (!Flow() || Chance(2)) return Special();
      return Line(Any<std::string>({"dsx", "dsy"}) + " " + Temp() + ", " + Source());
    }
    // Calls alternate between l0 and l1 by the parity of labels_, and Subroutines defines both.
    if (kind == 7) return Line("call l" + std::to_string(labels_++ % 2));
    // Kind 8 opens a loop and kind 9 opens an if.
    Block(depth, kind == 8);
  }

  void Block(int depth, bool loop) {
    std::string close;
    if (loop) {
      // loop aL exists only on ps_3_0; other versions use rep.
      bool full = V30() && Chance(2);
      Line(full ? "loop aL, i0" : "rep i0");
      close = full ? "endloop" : "endrep";
      if (full) ++loopDepth_;
      ++anyLoop_;
    } else {
      Line(Chance(2) ? "if b0"
                     : "if" + Any<std::string>({"_gt", "_le", "_ne"}) + " " + Source(true) + ", " +
                           Source(true));
      close = "endif";
    }
    for (int i = Pick(1, 3); i > 0; --i) Statement(depth + 1);
    // break_ge is emitted only in the loop being closed here, while anyLoop_ still counts it.
    if (anyLoop_ > 0 && loop && Chance(2)) Line("break_ge " + Source(true) + ", " + Source(true));
    if (!loop && Chance(2)) {
      Line("else");
      Statement(depth + 1);
    }
    Line(close);
    // Both counters are restored after the close, so a sibling block does not see the loop it has
    // left.
    if (close == "endloop") --loopDepth_;
    if (loop) --anyLoop_;
  }

  void Subroutines() {
    // This ret ends the main body before the labelled subroutines begin.
    Line("ret");
    for (int label = 0; label < 2; ++label) {
      Line("label l" + std::to_string(label));
      for (int i = Pick(1, 3); i > 0; --i) Arithmetic();
      Line("ret");
    }
  }

  ShaderVersion v_;
  std::mt19937 random_;
  std::string out_;
  std::string forcedMask_;
  int labels_ = 0;
  int loopDepth_ = 0;
  int anyLoop_ = 0;
};

// Each test gets its own 4×4 device without multisampling.
class ShaderCompileTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDevice(4, 4, kMultisampleNone, false, &graphics_, &device_); }

  // Whether the device made a shader of an accepted program; says why not.
  void ExpectCompiles(const std::string& text) {
    auto program = shader::ParseShader(text, "");
    // Callers pass only text the parser has accepted, so a failure here prints the text and the
    // parser's message.
    ASSERT_TRUE(program) << text << program.error().message;
    // The device is given the encoded token stream, not the text.
    std::vector<std::uint32_t> tokens = shader::EncodeShader(*program);
    Held<PixelShader> shader;
    // On failure, the GLES translation is printed below the source text to show what the driver
    // rejected.
    EXPECT_EQ(kOk, device_->CreatePixelShader(tokens.data(), shader.out()))
        << text << "\n---\n"
        << gles::TranslateShader(*program);
  }

  Held<Graphics> graphics_;
  Held<Device> device_;
};

TEST_F(ShaderCompileTest, SampleShadersCompile) {
  for (const shader::SampleShader& sample : shader::kSampleShaders) {
    SCOPED_TRACE(sample.name);
    ExpectCompiles(sample.text);
  }
}

TEST_F(ShaderCompileTest, EveryRandomShaderTheValidatorAcceptsCompiles) {
  const ShaderVersion versions[] = {shader::kPs11, shader::kPs13, shader::kPs14,
                                    shader::kPs20, shader::kPs2x, shader::kPs30};
  for (ShaderVersion version : versions) {
    int accepted = 0;
    constexpr int kTries = 100;
    for (std::uint32_t seed = 1; seed <= kTries; ++seed) {
      // Mixing the version number into the seed gives each version its own hundred programs.
      std::string text =
          RandomShader(version, seed * 7919u + version.major * 31u + version.minor).Make();
      // Programs the parser refuses are skipped without counting them.
      if (!shader::ParseShader(text, "")) continue;
      ++accepted;
      ExpectCompiles(text);
      // The first failing program ends the test, so the remaining versions are not tried.
      if (HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    // The generator must reach the translator, not only the validator.
    ASSERT_GE(accepted, kTries / 4) << shader::VersionName(version);
  }
}

}  // namespace
}  // namespace mv::gfx::testing
