// Pixel shaders through the device: assembly to tokens to GLSL to pixels. Each row draws a
// 2 × 2 target from a 2 × 2 source with a few lines of assembly; the pixels are worked out by
// hand from Direct3D 9's definitions of the instructions.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/gfx/shader/tests/sample_shaders.h"
#include "platform/gfx/tests/gfx_test_util.h"

namespace mv::gfx::testing {
namespace {

// Source pixels (0, 0), (1, 0), (0, 1), (1, 1) as 0xAARRGGBB.
constexpr std::array<Color, 4> kSource = {0xFF204060, 0x80FF8000, 0x4000FF40, 0xFFFFFFFF};
// Every row starts from this colour, so it is what a discarded pixel keeps, as in the texkill row.
constexpr Color kClear = 0xFF102030;
// In the row adding t1, v1 and v0, t1's w of 1 plus this alpha of 0x40 saturates, so that row
// expects 0xFF0094FF.
constexpr Color kDiffuse = 0x400094FF;  // the effect quad's vertex colour

// A float constant put into register c<reg> through the device before drawing.
struct FloatConstant {
  std::uint32_t reg;
  std::array<float, 4> value;
};
// An integer constant put into register i<reg> through SetPixelShaderConstantI.
struct IntConstant {
  std::uint32_t reg;
  std::array<std::int32_t, 4> value;
};

// One case: the assembly text, the four pixels it must give, and any float, integer and boolean
// constants set from the device side rather than by def.
struct Row {
  const char* name;
  const char* shader;
  // Each channel is the shader's output clamped to [0, 1] and scaled by 255: frc of (-0.25, -1.75,
  // 1.5, -3) gives (0.75, 0.25, 0.5, 0), stored as 0x00BF4080 with alpha from w.
  std::array<Color, 4> expected;  // pixels (0, 0), (1, 0), (0, 1), (1, 1)
  std::vector<FloatConstant> constants = {};
  std::vector<IntConstant> integers = {};
  // A boolean register index and its value, passed to SetPixelShaderConstantB.
  std::vector<std::pair<std::uint32_t, std::int32_t>> booleans = {};
};

// Expected pixels for a shader whose output does not depend on position.
constexpr std::array<Color, 4> Each(Color c) { return {c, c, c, c}; }

// Results map red, green, blue, alpha from .x, .y, .z, .w; for the lrp row, x is 0.25 * (1 - 0) +
// 0 = 0.25 (0x40), y is 0.5 * (1 - 0.5) + 0.5 = 0.75 (0xBF), z is 0.2 * 1 + 0 = 0.2 (0x33) and w
// is 1 (0xFF), giving 0xFF40BF33.
const Row kRows[] = {
    {"rsq, log and pow read the magnitude of a negative source",
     "ps_2_0\n"
     "def c0, -16, -2, -0.5, 2\n"
     "rsq r0.x, c0.x\n"        // 1 / sqrt(16) = 0.25
     "log r0.y, c0.y\n"        // log2(2) = 1
     "pow r0.z, c0.z, c0.w\n"  // 0.5 ^ 2 = 0.25
     "mov r0.w, c0.w\n"
     "mov oC0, r0\n",
     Each(0xFF40FF40)},
    {"rcp and rsq of zero (also -0) are +infinity, log of zero is -infinity, pow(0, y) is 0",
     "ps_2_0\n"
     "def c0, 0, -0.0, 0.5, 1\n"
     "rcp r0.x, c0.y\n"
     "rsq r0.y, c0.x\n"
     "log r0.z, c0.x\n"
     "pow r1.x, c0.x, c0.z\n"
     "add r0.w, r1.x, c0.z\n"
     "mov_sat oC0, r0\n",
     Each(0x80FFFF00)},
    {"cmp takes -0 as not below zero",
     "ps_2_0\n"
     "def c0, -0.0, -1, 0, 1\n"
     "def c1, 0.25, 0.75, 0, 0\n"
     "cmp oC0, c0, c1.x, c1.y\n",
     Each(0x4040BF40)},
    {"lrp is src0 * (src1 - src2) + src2",
     "ps_2_0\n"
     "def c0, 0.25, 0.5, 0.2, 1\n"
     "def c1, 1, 1, 1, 1\n"
     "def c2, 0, 0.5, 0, 0\n"
     "lrp oC0, c0, c1, c2\n",
     Each(0xFF40BF33)},
    {"sincos writes cos to .x and sin to .y, only where the mask says",
     "ps_2_0\n"
     "def c0, 1.0471976, 0.25, 0, 1\n"  // pi / 3
     "def c1, -1.5500992e-006, -2.1701389e-005, 0.0026041667, 0.00026041668\n"
     "def c2, -0.020833334, -0.125, 1, 0.5\n"
     "mov r0, c0.y\n"
     "sincos r0.y, c0.x, c1, c2\n"   // sin = 0.866; .x keeps 0.25
     "sincos r1.xy, c0.x, c1, c2\n"  // cos = 0.5
     "mov r0.z, r1.x\n"
     "mov r0.w, c0.w\n"
     "mov oC0, r0\n",
     Each(0xFF40DD80)},
    {"frc of negatives counts up from the floor",
     "ps_2_0\n"
     "def c0, -0.25, -1.75, 1.5, -3\n"
     "frc oC0, c0\n",
     Each(0x00BF4080)},
    {"texkill drops the pixels whose tested component is negative",
     "ps_2_0\n"
     "def c0, 0.5, 0, 0, 1\n"
     "dcl t0.xy\n"
     "add r0, -t0.x, c0.x\n"
     "texkill r0\n"
     "mov oC0, c0.w\n",
     {0xFFFFFFFF, kClear, 0xFFFFFFFF, kClear}},
    {"texldp divides the coordinate by w",
     "ps_2_0\n"
     "def c0, 4, 4, 0, 0\n"
     "def c1, 0, 0, 0, 4\n"
     "dcl t0\n"
     "dcl_2d s0\n"
     "mad r0, t0, c0, c1\n"
     "texldp r0, r0, s0\n"
     "mov oC0, r0\n",
     kSource},
    {"_sat clamps the value where it is written, before it is used",
     "ps_2_0\n"
     "def c0, 0.75, -0.5, 0.25, 1\n"
     "def c1, 0.5, 0.25, 0.25, 0.5\n"
     "def c2, 0.5, 0.5, 0.5, 0.5\n"
     "add_sat r0, c0, c1\n"
     "mul oC0, r0, c2\n",
     Each(0x80800040)},
    {"swizzles apply before negate and abs",
     "ps_3_0\n"
     "def c0, -0.25, 0.5, -0.75, 1\n"
     "def c1, 1, 1, 1, 1\n"
     "add r0, -c0.wzyx, c1\n"
     "add oC0, r0, -c0_abs.zxyw\n",
     Each(0x4000FF00)},
    {"def wins over the constant the engine sets in c7",
     "ps_2_0\n"
     "def c7, 0.25, 0.5, 0, 1\n"
     "add oC0, c7, c6\n",
     Each(0xFF4080BF),
     {{7, {1, 1, 1, 1}}, {6, {0, 0, 0.75f, 0}}}},
    {"ps_1_x reads constants clamped to [-1, 1]: c7's n, t, w and h saturate",
     "ps_1_1\n"
     "mul r0, c7, c6\n",
     Each(0x80408000),
     {{7, {0.5f, 800, -3, 2}}, {6, {0.5f, 0.5f, 0.5f, 0.5f}}}},
    {"vPos is the pixel's integer position, y growing downward",
     "ps_3_0\n"
     "def c0, 0.5, 0.5, 0, 0\n"
     "def c1, 0.25, 0.25, 0, 1\n"
     "dcl vPos.xy\n"
     "mad oC0, vPos.xyxy, c0, c1\n",
     {0xFF404000, 0xFFBF4000, 0xFF40BF00, 0xFFBFBF00}},
    {"vFace is positive on a front face",
     "ps_3_0\n"
     "def c0, 1, 1, 1, 1\n"
     "def c1, 0, 0, 0, 1\n"
     "dcl vFace\n"
     "cmp oC0, vFace, c0, c1\n",
     Each(0xFFFFFFFF)},
    {"dsx and dsy follow x right and y down",
     "ps_2_x\n"
     "def c0, 0, 0, 0, 1\n"
     "dcl t0.xy\n"
     "dsx r0, t0\n"
     "dsy r1, t0\n"
     "mov r0.y, r1.y\n"
     "mov r0.zw, c0\n"
     "mov oC0, r0\n",
     Each(0xFF808000)},
    {"rep, loop with aL-addressed constants, setp and predication",
     "ps_3_0\n"
     "defi i0, 4, 0, 1, 0\n"
     "def c0, 0.125, 0.5, 0, 1\n"
     "mov r0, c0.z\n"
     "rep i0\n"
     "  add r0.x, r0.x, c0.x\n"  // 0.5
     "endrep\n"
     "loop aL, i0\n"
     "  add r0.y, r0.y, c2[aL].y\n"  // c2..c5: 0.75
     "endloop\n"
     "setp_gt p0, r0, c0.y\n"  // x: 0.5 > 0.5 false; y: true
     "(p0.y) mov r0.z, c0.w\n"
     "(!p0.x) mov r0.w, c0.w\n"
     "(p0.x) mov r0.x, c0.w\n"
     "mov oC0, r0\n",
     Each(0xFF80BFFF),
     {{2, {0, 0.1f, 0, 0}}, {3, {0, 0.2f, 0, 0}}, {4, {0, 0.3f, 0, 0}}, {5, {0, 0.15f, 0, 0}}}},
    {"break_ge, if b#, call, if_lt and else, with i# and b# from the device",
     "ps_2_x\n"
     "def c0, 0.25, 0.75, 0, 1\n"
     "mov r0, c0.z\n"
     "rep i1\n"
     "  add r0.x, r0.x, c0.x\n"
     "  break_ge r0.x, c0.y\n"
     "endrep\n"
     "if b3\n"
     "  call l0\n"
     "endif\n"
     "mov oC0, r0\n"
     "ret\n"
     "label l0\n"
     "if_lt r0.x, c0.w\n"
     "  mov r0.yw, c0.w\n"
     "else\n"
     "  mov r0.z, c0.w\n"
     "endif\n"
     "ret\n",
     Each(0xFFBFFF00),
     {},
     {{1, {10, 0, 0, 0}}},
     {{3, 1}}},
    {"m4x4 multiplies by four consecutive registers",
     "ps_2_0\n"
     "def c0, 0.5, 0.25, 0, 1\n"
     "def c1, 1, 0, 0, 0\n"
     "def c2, 0, 1, 0, 0.5\n"
     "def c3, 0, 0, 1, 0\n"
     "def c4, 0, 0, 0, 1\n"
     "m4x4 oC0, c0, c1\n",
     Each(0xFF80BF00)},
    {"the quad gives t0 and v0; t1 reads (0, 0, 0, 1) and v1 reads 0",
     "ps_2_0\n"
     "dcl t1\n"
     "dcl v0\n"
     "dcl v1\n"
     "add r0, t1, v1\n"
     "add oC0, r0, v0\n",
     Each(0xFF0094FF)},
    {"ps_1_1 _bx2, _x2 and cnd on r0.a",
     "ps_1_1\n"
     "def c0, 0.625, 0.75, 0.5, 0.25\n"
     "def c2, 0, 1, 0, 1\n"
     "mov_x2 r1, c0_bx2\n"  // (0.5, 1, 0, -1)
     "mov r0.a, c0\n"       // 0.25: not above 0.5
     "cnd r0, r0.a, c2, r1\n",
     Each(0x0080FF00)},
    {"ps_1_4 texld, cnd per component and a source _x2",
     "ps_1_4\n"
     "def c0, 0.75, 0.25, 0.5, 0.6\n"
     "texld r0, t0\n"
     "mov r1, c0\n"
     "cnd r2, r1, r0, r1_x2\n"
     "mov r0, r2\n",
     {0xFF2080FF, 0x80FF80FF, 0x400080FF, 0xFFFF80FF}},
    {"co-issued instructions read their sources before either writes",
     "ps_1_3\n"
     "def c0, 0.25, 0.5, 0.75, 1\n"
     "def c1, 0.5, 0.5, 0.5, 0.5\n"
     "mov r0, c0\n"
     "mul r0.rgb, r0, c1\n"
     "+mov r0.a, r0.b\n",
     Each(0xBF204060)},
};

// Eight uppercase hex digits, so failure messages print colours the way the table writes them.
std::string Hex(Color c) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", c);
  return text;
}

// Every row runs in both clip-space ways of the device: vPos, vFace and dsy depend on them.
class PixelShaderTest : public ClipSpaceTest {
 protected:
  // ClipSpaceTest::SetUp runs first so its environment variable is already set when MakeDevice
  // creates the device.
  void SetUp() override {
    ClipSpaceTest::SetUp();
    MakeDevice(2, 2, kMultisampleNone, false, &graphics_, &device_);
    ASSERT_EQ(kOk, device_->CreateTexture(2, 2, 1, kUsageDynamic, kFormatA8R8G8B8, kPoolDefault,
                                          source_.out(), nullptr));
    // The 2 × 2 texture is filled row-major, so kSource's order matches texels (0, 0), (1, 0), (0,
    // 1), (1, 1).
    FillTexture(source_.get(), Pixels(kSource.begin(), kSource.end()), 2);
    device_->SetTexture(0, source_.get());
    // Point filtering and clamping make each pixel read exactly one texel, so the texld rows
    // reproduce kSource without blending.
    device_->SetSamplerState(0, kSampMinFilter, kFilterPoint);
    device_->SetSamplerState(0, kSampMagFilter, kFilterPoint);
    device_->SetSamplerState(0, kSampAddressU, kAddressClamp);
    device_->SetSamplerState(0, kSampAddressV, kAddressClamp);
  }
  Pixels Draw(const Row& row) {
    // All 224 four-float registers are zeroed before each row, so constants set for an earlier row
    // cannot reach registers a later row reads without defining.
    std::vector<float> zeros(4 * 224, 0.0f);
    device_->SetPixelShaderConstantF(0, zeros.data(), 224);
    for (const FloatConstant& c : row.constants) {
      device_->SetPixelShaderConstantF(c.reg, c.value.data(), 1);
    }
    for (const IntConstant& c : row.integers) {
      device_->SetPixelShaderConstantI(c.reg, c.value.data(), 1);
    }
    for (const auto& [reg, value] : row.booleans) device_->SetPixelShaderConstantB(reg, &value, 1);
    // A row that fails to assemble is reported by Assembled and yields an empty token list.
    std::vector<std::uint32_t> tokens = Assembled(row.shader);
    Held<PixelShader> shader;
    EXPECT_EQ(kOk, device_->CreatePixelShader(tokens.data(), shader.out()));
    device_->SetPixelShader(shader.get());
    device_->Clear(0, nullptr, kClearTarget, kClear, 1.0f, 0);
    // Direct3D's clockwise order: the front face.
    RhwVertex quad[4] = {{-0.5f, -0.5f, 0, 1, kDiffuse, 0, 0},
                         {1.5f, -0.5f, 0, 1, kDiffuse, 1, 0},
                         {-0.5f, 1.5f, 0, 1, kDiffuse, 0, 1},
                         {1.5f, 1.5f, 0, 1, kDiffuse, 1, 1}};
    device_->SetFVF(kRhwFvf);
    // The strip spans -0.5 to 1.5 over the 2 × 2 target, so pixel centres 0 and 1 get t0 of 0.25
    // and 0.75: the texkill row keeps x = 0, since 0.5 - 0.25 is not negative, and drops x = 1.
    EXPECT_EQ(kOk, device_->DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, quad, sizeof(RhwVertex)));
    device_->SetPixelShader(nullptr);
    return ReadRenderTarget(device_.get());
  }

  Held<Graphics> graphics_;
  Held<Device> device_;
  // Bound to stage 0 once in SetUp and sampled by every row that reads s0 or texld.
  Held<Texture> source_;
};

// Rows run one after another on the same device; a failing pixel names its row and both colours,
// and a tolerance of 1 per channel allows for rounding when floats become bytes.
TEST_P(PixelShaderTest, InstructionsGiveTheirDirect3DResults) {
  for (const Row& row : kRows) {
    Pixels pixels = Draw(row);
    // Stops before indexing four pixels if the target came back at another size.
    ASSERT_EQ(4u, pixels.size());
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(Near(row.expected[i], pixels[i], 1))
          << row.name << ": pixel " << i << " is " << Hex(pixels[i]) << ", expected "
          << Hex(row.expected[i]);
    }
  }
}

// Each test runs twice, named ClipControl and FlipInShader.
INSTANTIATE_TEST_SUITE_P(ClipSpace, PixelShaderTest, ::testing::Values(true, false), ClipSpaceName);

}  // namespace
}  // namespace mv::gfx::testing
