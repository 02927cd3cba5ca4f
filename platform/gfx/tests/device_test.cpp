// Pixel tests of the device on an off-screen back buffer: every picture is read back and compared
// with what Direct3D's rules give, exactly where the arithmetic is exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>

#include "platform/gfx/tests/gfx_test_util.h"

namespace mv::gfx::testing {
namespace {

// Checks a Direct3D-style device by drawing onto its off-screen back buffer, reading the pixels
// back and comparing each one with the value Direct3D's rasterisation, sampling, blending and copy
// rules give, exactly where the arithmetic is exact and within a small tolerance where filtering
// or blending rounds. Most tests share the fixture's 16 × 16 device (kSize a side) and its
// helpers: MakeTexture uploads texels, UseTextureOnly makes stage 0 pass the texture through, and
// DrawRhwQuad covers a screen rectangle. Within a test the order is always set state, clear, draw,
// then read back. The depth, ownership, live-count and multisample tests build devices of their
// own.
constexpr std::uint32_t kSize = 16;

// Each TEST_P on this fixture runs once for every clip-space value passed to the instantiation
// below, and that value reaches the fixture through ClipSpaceTest.
class DeviceTest : public ClipSpaceTest {
 protected:
  // The base SetUp runs first, so whatever it prepares from the test parameter exists before the
  // device is made; the fourth MakeDevice argument is false here, and the depth test passes true
  // for a device of its own.
  void SetUp() override {
    ClipSpaceTest::SetUp();
    MakeDevice(kSize, kSize, kMultisampleNone, false, &graphics_, &device_);
  }

  // A texture of random opaque-or-not pixels.
  Pixels RandomPixels(std::uint32_t count, std::uint32_t seed) {
    // A fixed seed gives the same texels on every run, so a failing pixel can be reproduced; each
    // pixel takes a full 32-bit value, which makes alpha random as well as colour.
    std::mt19937 random(seed);
    Pixels pixels(count);
    for (auto& p : pixels) p = random();
    return pixels;
  }

  // Creates a one-level dynamic texture in the default pool and fills it from pixels, width texels
  // a row. Because ASSERT_EQ in a void helper returns only from the helper, a failed creation
  // leaves texture empty and the calling test carries on.
  void MakeTexture(std::uint32_t width, std::uint32_t height, const Pixels& pixels,
                   Held<Texture>* texture, Format format = kFormatA8R8G8B8) {
    ASSERT_EQ(kOk, device_->CreateTexture(width, height, 1, kUsageDynamic, format, kPoolDefault,
                                          texture->out(), nullptr));
    FillTexture(texture->get(), pixels, width);
  }

  // A quad of pre-transformed vertices over (left, top)-(right, bottom), whole texture.
  void DrawRhwQuad(float left, float top, float right, float bottom, std::uint32_t color) {
    // Strip order top-left, top-right, bottom-left, bottom-right gives two triangles that together
    // cover the rectangle; z 0 and rhw 1 mean the positions are already screen pixels, and u and v
    // run from 0 to 1 so the whole texture spans the quad.
    RhwVertex quad[4] = {{left, top, 0, 1, color, 0, 0},
                         {right, top, 0, 1, color, 1, 0},
                         {left, bottom, 0, 1, color, 0, 1},
                         {right, bottom, 0, 1, color, 1, 1}};
    // The vertex layout is set on every call, so a test that switched to the transformed layout
    // earlier still draws these vertices correctly.
    ASSERT_EQ(kOk, device_->SetFVF(kRhwFvf));
    // Two triangles of a strip use all four vertices, which are read from this stack array during
    // the call.
    ASSERT_EQ(kOk, device_->DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, quad, sizeof(RhwVertex)));
  }

  // Stage 0 selects the texture for both colour and alpha, so the vertex colour never reaches the
  // output; min and mag filter both take filter. Address modes and the mip filter are left as they
  // were, so callers set addressing after this call.
  void UseTextureOnly(Texture* texture, TextureFilter filter) {
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
    device_->SetTextureStageState(0, kTssColorArg1, kTaTexture);
    device_->SetTextureStageState(0, kTssAlphaOp, kTopSelectArg1);
    device_->SetTextureStageState(0, kTssAlphaArg1, kTaTexture);
    device_->SetSamplerState(0, kSampMinFilter, filter);
    device_->SetSamplerState(0, kSampMagFilter, filter);
    device_->SetRenderState(kRsLighting, 0);
  }

  Held<Graphics> graphics_;
  Held<Device> device_;
};

// Three clears run in this order: the whole target, one rectangle, then the whole viewport after
// it has been moved; a clear with no rectangles fills only the current viewport. The 0x80 alpha in
// the second colour checks that alpha bytes are stored as given and not forced to opaque.
TEST_P(DeviceTest, ClearFillsTheViewportAndRectangles) {
  ASSERT_EQ(kOk, device_->Clear(0, nullptr, kClearTarget, 0xFF102030, 1.0f, 0));
  // Right and bottom are exclusive, so this covers x 2 to 4 and y 3 to 6, the 3 × 4 block the
  // check below expects.
  Rect rect{2, 3, 5, 7};
  ASSERT_EQ(kOk, device_->Clear(1, &rect, kClearTarget, 0x80C0D0E0, 1.0f, 0));
  // Origin (8, 8), 8 × 8, depth 0 to 1: the bottom-right quarter of the 16 × 16 target.
  Viewport viewport{8, 8, 8, 8, 0, 1};
  ASSERT_EQ(kOk, device_->SetViewport(&viewport));
  ASSERT_EQ(kOk, device_->Clear(0, nullptr, kClearTarget, 0xFF00FF00, 1.0f, 0));
  Pixels pixels = ReadRenderTarget(device_.get());
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // The expectations are applied in the same order as the clears, so a later clear overrides
      // an earlier one; the rectangle and the viewport do not overlap, so here the order only
      // documents the rule.
      std::uint32_t expected = 0xFF102030;
      if (x >= 2 && x < 5 && y >= 3 && y < 7) expected = 0x80C0D0E0;
      if (x >= 8 && y >= 8) expected = 0xFF00FF00;
      // ASSERT stops at the first wrong pixel, and the streamed x, y name it.
      ASSERT_EQ(expected, pixels[y * kSize + x]) << x << "," << y;
    }
  }
}

// Direct3D puts pixel centres on whole coordinates: a quad from -0.5 to size - 0.5 covers the
// target exactly, and texel (x, y) lands on pixel (x, y).
TEST_P(DeviceTest, PreTransformedQuadAtHalfPixelOffsetsLandsTexelExact) {
  // Seed 1 gives this test its own reproducible picture.
  Pixels texels = RandomPixels(kSize * kSize, 1);
  Held<Texture> texture;
  MakeTexture(kSize, kSize, texels, &texture);
  UseTextureOnly(texture.get(), kFilterPoint);
  // The clear to 0 means a pixel the quad fails to cover shows the clear colour rather than a
  // leftover from SetUp.
  device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0);
  ASSERT_EQ(kOk, device_->BeginScene());
  // With edges at −0.5 and 15.5, pixel centre x samples u = (x + 0.5) / 16, the centre of texel x,
  // so point filtering returns texel x unchanged; for example, pixel 0 samples u = 1/32.
  DrawRhwQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFFFFFFFF);
  ASSERT_EQ(kOk, device_->EndScene());
  // Whole-picture equality compares every byte, alpha included, which is possible only because the
  // stages ignore the white vertex colour.
  EXPECT_EQ(texels, ReadRenderTarget(device_.get()));
}

// The same through the transforms, as the layered-animation plug-in draws: a left-handed
// orthographic projection of the target's size, vertices shifted by half a pixel.
TEST_P(DeviceTest, TransformedQuadThroughOrthographicProjectionLandsTexelExact) {
  // An 8 × 8 texture meant to land on the top-left quarter of the 16 × 16 target.
  Pixels texels = RandomPixels(8 * 8, 2);
  Held<Texture> texture;
  MakeTexture(8, 8, texels, &texture);
  UseTextureOnly(texture.get(), kFilterPoint);
  Matrix projection;  // orthographic, width kSize, height kSize, z from 0 to 1
  // A scale of 2/16 = 0.125 on x and y maps scene −8..8 onto clip −1..1, one scene unit to one
  // pixel; z keeps its value because z runs from 0 to 1.
  projection.m[0][0] = 2.0f / kSize;
  projection.m[1][1] = 2.0f / kSize;
  projection.m[2][2] = 1.0f;
  ASSERT_EQ(kOk, device_->SetTransform(kTransformProjection, &projection));
  Matrix view;  // moves the quad's centre to scene point (-4, 4): the top-left 8 × 8 pixels
  // Traced through: vertex x −4.5 moves to −8.5, clip −8.5/8 = −1.0625, screen (−1.0625 + 1) × 8 =
  // −0.5; vertex y 4.5 moves to 8.5, clip 1.0625, screen (1 − 1.0625) × 8 = −0.5; and 3.5 or −3.5
  // end at 7.5. These are the same half-pixel edges as the pre-transformed quad, over 8 pixels.
  view.m[3][0] = -4;
  view.m[3][1] = 4;
  ASSERT_EQ(kOk, device_->SetTransform(kTransformView, &view));

  Held<VertexBuffer> buffer;
  // Room for exactly the four strip vertices, in a dynamic write-only buffer in the default pool.
  ASSERT_EQ(kOk, device_->CreateVertexBuffer(4 * sizeof(XyzVertex), kUsageDynamic | kUsageWriteOnly,
                                             kXyzFvf, kPoolDefault, buffer.out(), nullptr));
  void* data = nullptr;
  // Offset 0 and size 0 lock the whole buffer; discard gives up the old contents, which is all
  // right because all four vertices are written next.
  ASSERT_EQ(kOk, buffer->Lock(0, 0, &data, kLockDiscard));
  // Scene y points up, so the half-pixel shift that moves edges left moves them up: +0.5.
  XyzVertex quad[4] = {{-4.5f, 4.5f, 0, 0x800094FF, 0, 0},
                       {3.5f, 4.5f, 0, 0x800094FF, 1, 0},
                       {-4.5f, -3.5f, 0, 0x800094FF, 0, 1},
                       {3.5f, -3.5f, 0, 0x800094FF, 1, 1}};
  std::memcpy(data, quad, sizeof quad);
  ASSERT_EQ(kOk, buffer->Unlock());
  // The stride must equal sizeof(XyzVertex) so each vertex is read from where memcpy put it.
  ASSERT_EQ(kOk, device_->SetStreamSource(0, buffer.get(), 0, sizeof(XyzVertex)));
  ASSERT_EQ(kOk, device_->SetFVF(kXyzFvf));
  // Culling is turned off, so the result does not depend on which way the strip winds after the
  // projection flips y.
  device_->SetRenderState(kRsCullMode, kCullNone);
  // Opaque black is the value the check below expects outside the quad.
  device_->Clear(0, nullptr, kClearTarget, 0xFF000000, 1.0f, 0);
  ASSERT_EQ(kOk, device_->DrawPrimitive(kPrimitiveTriangleStrip, 0, 2));

  Pixels pixels = ReadRenderTarget(device_.get());
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Inside the top-left 8 × 8 each pixel must equal its texel exactly, and the 0x800094FF
      // vertex colour plays no part because stage 0 selects only the texture; outside, the black
      // clear must remain.
      std::uint32_t expected = x < 8 && y < 8 ? texels[y * 8 + x] : 0xFF000000;
      ASSERT_EQ(expected, pixels[y * kSize + x]) << x << "," << y;
    }
  }
}

TEST_P(DeviceTest, TextureStagesSelectAndModulate) {
  Held<Texture> texture;
  // A single texel means every sample returns 0x80FF8040, whatever the filter or coordinate.
  MakeTexture(1, 1, {0x80FF8040}, &texture);
  device_->SetTexture(0, texture.get());
  device_->SetRenderState(kRsLighting, 0);
  struct Case {
    std::uint32_t colorOp, colorArg1, colorArg2, alphaOp;
    std::uint32_t expected;
  } cases[] = {
      {kTopSelectArg1, kTaTexture, kTaDiffuse, kTopSelectArg1, 0x80FF8040},
      {kTopSelectArg2, kTaTexture, kTaDiffuse, kTopSelectArg2, 0xFF336699},
      // 0xFF × 0x33 / 255 = 0x33, 0x80 × 0x66 / 255 = 0x33, 0x40 × 0x99 / 255 = 0x26
      {kTopModulate, kTaTexture, kTaDiffuse, kTopModulate, 0x80333326},
  };
  // All six stage settings are set again for each case, so no case inherits state from the one
  // before; the alpha arguments stay texture and diffuse, and alpha op chooses between them the
  // same way colour op does.
  for (const Case& c : cases) {
    device_->SetTextureStageState(0, kTssColorOp, c.colorOp);
    device_->SetTextureStageState(0, kTssColorArg1, c.colorArg1);
    device_->SetTextureStageState(0, kTssColorArg2, c.colorArg2);
    device_->SetTextureStageState(0, kTssAlphaOp, c.alphaOp);
    device_->SetTextureStageState(0, kTssAlphaArg1, kTaTexture);
    device_->SetTextureStageState(0, kTssAlphaArg2, kTaDiffuse);
    device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0);
    DrawRhwQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFF336699);
    Pixels pixels = ReadRenderTarget(device_.get());
    // Pixel (5, 5) lies well inside the quad. The tolerance of 1 allows the modulate products to
    // round either way, for example 0x40 × 0x99 / 255 = 38.4, which is 0x26 rounded.
    EXPECT_TRUE(Near(c.expected, pixels[5 * kSize + 5], 1))
        << std::hex << c.expected << " got " << pixels[5 * kSize + 5];
  }
}

// A 2 × 1 texture drawn with u from 0 to 2 over four pixels: the pixel centres sample u = 0.25,
// 0.75, 1.25 and 1.75.
TEST_P(DeviceTest, SamplerAddressingAndFiltering) {
  Held<Texture> texture;
  // One black and one white texel, so a sample's low byte tells which texel, or what mix of them,
  // was read.
  MakeTexture(2, 1, {0xFF000000, 0xFFFFFFFF}, &texture);
  struct Case {
    std::uint32_t filter, address;
    int expected[4];  // blue channel of the four pixels
  } cases[] = {
      {kFilterPoint, kAddressWrap, {0, 255, 0, 255}},
      {kFilterPoint, kAddressClamp, {0, 255, 255, 255}},
      // Linear: texel centres at u = 0.25 and 0.75 (then 1.25, 1.75 repeat or clamp).
      {kFilterLinear, kAddressClamp, {0, 255, 255, 255}},
      {kFilterAnisotropic, kAddressClamp, {0, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    UseTextureOnly(texture.get(), static_cast<TextureFilter>(c.filter));
    // Addressing is set after UseTextureOnly because that helper leaves it alone; the last case
    // leaves it at clamp for the wide quad below.
    device_->SetSamplerState(0, kSampAddressU, c.address);
    device_->SetSamplerState(0, kSampAddressV, c.address);
    device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0);
    // The quad is one pixel tall and four wide, x −0.5 to 3.5 with u 0 to 2, so pixel x samples u
    // = (x + 0.5) / 4 × 2.
    RhwVertex quad[4] = {{-0.5f, -0.5f, 0, 1, ~0u, 0, 0},
                         {3.5f, -0.5f, 0, 1, ~0u, 2, 0},
                         {-0.5f, 0.5f, 0, 1, ~0u, 0, 1},
                         {3.5f, 0.5f, 0, 1, ~0u, 2, 1}};
    device_->SetFVF(kRhwFvf);
    ASSERT_EQ(kOk, device_->DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, quad, sizeof(RhwVertex)));
    Pixels pixels = ReadRenderTarget(device_.get());
    for (int x = 0; x < 4; ++x) {
      // The tolerance of 2 absorbs rounding in linear and anisotropic filtering; only the low byte
      // (shift 0) is compared.
      EXPECT_NEAR(c.expected[x], Channel(pixels[x], 0), 2)
          << "filter " << c.filter << " address " << c.address << " pixel " << x;
    }
  }
  // Linear between the two texels: a quad of eight pixels over u 0..1 samples 1/16, 3/16, ...
  UseTextureOnly(texture.get(), kFilterLinear);
  // Row 0, x −0.5 to 7.5, u 0 to 1: pixel x samples u = (x + 0.5) / 8. Clamp is still set from the
  // last case, so the edge pixels do not blend with the opposite texel.
  RhwVertex wide[4] = {{-0.5f, -0.5f, 0, 1, ~0u, 0, 0},
                       {7.5f, -0.5f, 0, 1, ~0u, 1, 0},
                       {-0.5f, 0.5f, 0, 1, ~0u, 0, 1},
                       {7.5f, 0.5f, 0, 1, ~0u, 1, 1}};
  // No clear is needed: this draw covers pixels 0 to 7 of row 0, the only ones checked.
  device_->DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, wide, sizeof(RhwVertex));
  Pixels pixels = ReadRenderTarget(device_.get());
  for (int x = 0; x < 8; ++x) {
    // Pixel 0 gives 0.5/8 × 2 − 0.5 = −0.375, clamped to 0, black; pixel 3 gives 0.375, about 96;
    // pixel 7 gives 1.375, clamped to 1, white.
    double u = (x + 0.5) / 8.0 * 2.0 - 0.5;  // in texels, from the first texel's centre
    double weight = std::clamp(u, 0.0, 1.0);
    EXPECT_NEAR(std::lround(weight * 255), Channel(pixels[x], 0), 2) << x;
  }
}

TEST_P(DeviceTest, AlphaBlendingFactors) {
  Held<Texture> texture;
  // Opaque red channel, half green, no blue, with alpha 64 out of 255.
  MakeTexture(1, 1, {0x40FF8000}, &texture);  // alpha 64
  UseTextureOnly(texture.get(), kFilterPoint);
  struct Case {
    std::uint32_t source, dest;
  } cases[] = {
      {kBlendSrcAlpha, kBlendInvSrcAlpha},  // straight alpha: c = s × a + d × (1 − a)
      {kBlendOne, kBlendInvSrcAlpha},       // premultiplied: c = s + d × (1 − a), saturating
  };
  // Blending is enabled once for both cases; each case changes only the two factors.
  device_->SetRenderState(kRsAlphaBlendEnable, 1);
  for (const Case& c : cases) {
    device_->SetRenderState(kRsSrcBlend, c.source);
    device_->SetRenderState(kRsDestBlend, c.dest);
    // The clear colour is the destination d of the blend.
    device_->Clear(0, nullptr, kClearTarget, 0xFF2040C0, 1.0f, 0);
    DrawRhwQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFFFFFFFF);
    // Pixel (3, 3) is inside the full-target quad.
    std::uint32_t got = ReadRenderTarget(device_.get())[3 * kSize + 3];
    auto expect = [&](int shift) {
      // For red, straight alpha gives 1 × 0.251 + 0.1255 × 0.749 ≈ 0.345, which is 88;
      // premultiplied gives 1 + 0.094, saturated to 255. The alpha byte goes through the same
      // formula, with s = a, for example 0.251 × 0.251 + 1 × 0.749, which is 207.
      double s = Channel(0x40FF8000, shift) / 255.0, d = Channel(0xFF2040C0, shift) / 255.0;
      double a = 64 / 255.0;
      double value = c.source == kBlendSrcAlpha ? s * a + d * (1 - a) : s + d * (1 - a);
      // min(1.0, …) models the saturation that only the premultiplied case can reach.
      return static_cast<int>(std::lround(std::min(1.0, value) * 255));
    };
    for (int shift : {0, 8, 16, 24}) {
      EXPECT_NEAR(expect(shift), Channel(got, shift), 2)
          << "shift " << shift << std::hex << " got " << got;
    }
  }
}

TEST_P(DeviceTest, StretchRectPointIsExactAndLinearInterpolates) {
  Held<Texture> source;
  // The source is a 4 × 4 render-target texture, so its level can be both filled and stretched.
  ASSERT_EQ(kOk, device_->CreateTexture(4, 4, 1, kUsageRenderTarget, kFormatA8R8G8B8, kPoolDefault,
                                        source.out(), nullptr));
  Held<Surface> sourceSurface;
  source->GetSurfaceLevel(0, sourceSurface.out());
  Pixels pattern = RandomPixels(16, 3);
  // Each of the 16 pixels is filled separately: i % 4 is the column and i / 4 the row.
  for (std::uint32_t i = 0; i < 16; ++i) {
    Rect pixel{static_cast<std::int32_t>(i % 4), static_cast<std::int32_t>(i / 4),
               static_cast<std::int32_t>(i % 4 + 1), static_cast<std::int32_t>(i / 4 + 1)};
    ASSERT_EQ(kOk, device_->ColorFill(sourceSurface.get(), &pixel, pattern[i]));
  }
  Held<Surface> target;
  // The destination is the current render target, the 16 × 16 back buffer.
  device_->GetRenderTarget(0, target.out());

  // Reading the source first shows that the fills landed, so a later mismatch belongs to
  // StretchRect.
  ASSERT_EQ(pattern, ReadSurface(device_.get(), sourceSurface.get()));
  // Up by 4 with point filtering: every source pixel becomes a 4 × 4 block.
  ASSERT_EQ(
      kOk, device_->StretchRect(sourceSurface.get(), nullptr, target.get(), nullptr, kFilterPoint));
  Pixels up = ReadRenderTarget(device_.get());
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Each output pixel comes from source (x / 4, y / 4); for example, (9, 5) comes from source
      // pixel (2, 1), pattern[6].
      ASSERT_EQ(pattern[(y / 4) * 4 + x / 4], up[y * kSize + x]) << x << "," << y;
    }
  }

  // Down: the 16 × 16 target into a 2 × 2 corner of the source texture, point sampling takes
  // the pixel under each destination centre (8x + 4 → block x + 1 of 4 × 4 blocks).
  Rect corner{0, 0, 2, 2};
  ASSERT_EQ(
      kOk, device_->StretchRect(target.get(), nullptr, sourceSurface.get(), &corner, kFilterPoint));
  Pixels down = ReadSurface(device_.get(), sourceSurface.get());
  EXPECT_EQ(pattern[1 * 4 + 1], down[0]);
  EXPECT_EQ(pattern[1 * 4 + 3], down[1]);
  // down is the whole 4-wide source surface, so index 1 is (1, 0) and index 4 is (0, 1). Point
  // sampling reads target (12, 4) for index 1, which is block (3, 1), and target (4, 12) for index
  // 4, which is block (1, 3).
  EXPECT_EQ(pattern[3 * 4 + 1], down[4]);

  // Linear from a two-pixel rectangle onto four pixels: centres at 0.25, 0.75, 1.25, 1.75 of
  // the source give 0, 1/4, 3/4 and 1 of the way between the two colours.
  Rect pair{0, 0, 2, 1};
  Rect four{0, 0, 4, 1};
  Rect left{0, 0, 1, 1}, right{1, 0, 2, 1};
  // Row 0 of the source now starts black, white, overwriting the pattern there.
  device_->ColorFill(sourceSurface.get(), &left, 0xFF000000);
  device_->ColorFill(sourceSurface.get(), &right, 0xFFFFFFFF);
  ASSERT_EQ(kOk,
            device_->StretchRect(sourceSurface.get(), &pair, target.get(), &four, kFilterLinear));
  Pixels linear = ReadRenderTarget(device_.get());
  // A quarter of 255 is 63.75, rounded to 64, and three quarters is 191.25, rounded to 191.
  int expected[4] = {0, 64, 191, 255};
  for (int x = 0; x < 4; ++x) {
    EXPECT_NEAR(expected[x], Channel(linear[x], 0), 2) << x;
    // Both colours are opaque, so any mixing must keep alpha at 255.
    EXPECT_EQ(0xFF, Channel(linear[x], 24));
  }
}

TEST_P(DeviceTest, MultisampledTargetIsResolvedBeforeStretching) {
  Held<Surface> multisampled;
  ASSERT_EQ(kOk, device_->CreateRenderTarget(8, 8, kFormatA8R8G8B8, kMultisample4, 0, 0,
                                             multisampled.out(), nullptr));
  // With the multisampled surface bound, the two clears below write into it and not into the back
  // buffer.
  ASSERT_EQ(kOk, device_->SetRenderTarget(0, multisampled.get()));
  Rect half{0, 0, 4, 8};
  device_->Clear(0, nullptr, kClearTarget, 0xFF0000FF, 1.0f, 0);
  // Red over x 0 to 3 of every row, with blue on the right half.
  device_->Clear(1, &half, kClearTarget, 0xFFFF0000, 1.0f, 0);
  Held<Surface> backBuffer;
  ASSERT_EQ(kOk, device_->GetBackBuffer(0, 0, kBackBufferMono, backBuffer.out()));
  ASSERT_EQ(kOk, device_->StretchRect(multisampled.get(), nullptr, backBuffer.get(), nullptr,
                                      kFilterPoint));
  Pixels pixels = ReadSurface(device_.get(), backBuffer.get());
  EXPECT_EQ(0xFFFF0000u, pixels[5 * kSize + 3]);
  EXPECT_EQ(0xFF0000FFu, pixels[5 * kSize + 12]);
  // Reading the multisampled buffer itself resolves it too.
  Pixels own = ReadSurface(device_.get(), multisampled.get());
  // own is 8 wide: index 0 is (0, 0) on the red side and index 7 is (7, 0) on the blue side.
  EXPECT_EQ(0xFFFF0000u, own[0]);
  EXPECT_EQ(0xFF0000FFu, own[7]);
}

TEST_P(DeviceTest, RenderToTextureThenDrawIt) {
  Held<Texture> scene;
  // X8R8G8B8 has a fourth byte that is not alpha, which the two checks below depend on.
  ASSERT_EQ(kOk, device_->CreateTexture(kSize, kSize, 1, kUsageRenderTarget, kFormatX8R8G8B8,
                                        kPoolDefault, scene.out(), nullptr));
  Held<Surface> sceneSurface, backBuffer;
  scene->GetSurfaceLevel(0, sceneSurface.out());
  // The back buffer is kept so it can be bound again after drawing into the texture.
  device_->GetRenderTarget(0, backBuffer.out());

  ASSERT_EQ(kOk, device_->SetRenderTarget(0, sceneSurface.get()));
  // Both clears write 00 into the fourth byte.
  device_->Clear(0, nullptr, kClearTarget, 0x00112233, 1.0f, 0);
  Rect box{4, 4, 12, 12};
  device_->Clear(1, &box, kClearTarget, 0x00FFEEDD, 1.0f, 0);

  // The texture must be unbound as target before it is sampled, hence switching back before
  // UseTextureOnly.
  ASSERT_EQ(kOk, device_->SetRenderTarget(0, backBuffer.get()));
  UseTextureOnly(scene.get(), kFilterPoint);
  device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0);
  DrawRhwQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFFFFFFFF);
  Pixels pixels = ReadRenderTarget(device_.get());
  // X8R8G8B8 reads as opaque whatever was written into its fourth byte.
  EXPECT_EQ(0xFF112233u, pixels[1 * kSize + 1]);
  // (1, 1) lies outside the box, which covers 4 to 11 on both axes, and (8, 8) lies inside it.
  EXPECT_EQ(0xFFFFEEDDu, pixels[8 * kSize + 8]);
}

TEST_P(DeviceTest, StateBlockRestoresWhatAPluginSet) {
  Held<Texture> engineTexture, pluginTexture;
  MakeTexture(1, 1, {0xFFFF0000}, &engineTexture);
  MakeTexture(1, 1, {0xFF00FF00}, &pluginTexture);
  UseTextureOnly(engineTexture.get(), kFilterPoint);
  Matrix world;
  world.m[3][0] = 7;
  // A world translation of 7 gives the captured matrix a value that is easy to recognise.
  device_->SetTransform(kTransformWorld, &world);
  device_->SetRenderState(kRsAlphaBlendEnable, 0);

  Held<StateBlock> block;
  // The capture takes everything set so far: the red texture, stage 0 selecting it, point
  // filtering, world x 7, blending off and the full viewport.
  ASSERT_EQ(kOk, device_->CreateStateBlock(kStateBlockAll, block.out()));

  // What a plug-in might set.
  device_->SetTexture(0, pluginTexture.get());
  device_->SetRenderState(kRsAlphaBlendEnable, 1);
  device_->SetRenderState(kRsSrcBlend, kBlendOne);
  device_->SetSamplerState(0, kSampMagFilter, kFilterLinear);
  device_->SetTextureStageState(0, kTssColorOp, kTopModulate);
  Matrix identity;
  device_->SetTransform(kTransformWorld, &identity);
  device_->SetFVF(kXyzFvf);
  Viewport viewport{0, 0, 4, 4, 0, 1};
  device_->SetViewport(&viewport);

  // Apply returns the device to the captured state; the reads below check each kind of state one
  // by one.
  ASSERT_EQ(kOk, block->Apply());
  Held<Texture> bound;
  device_->GetTexture(0, bound.out());
  EXPECT_EQ(engineTexture.get(), bound.get());
  std::uint32_t value = 0;
  device_->GetRenderState(kRsAlphaBlendEnable, &value);
  EXPECT_EQ(0u, value);
  device_->GetRenderState(kRsSrcBlend, &value);
  EXPECT_EQ(kBlendOne, value);  // the default, as it was at capture
  device_->GetSamplerState(0, kSampMagFilter, &value);
  EXPECT_EQ(kFilterPoint, value);
  device_->GetTextureStageState(0, kTssColorOp, &value);
  EXPECT_EQ(kTopSelectArg1, value);
  Matrix restored;
  device_->GetTransform(kTransformWorld, &restored);
  EXPECT_EQ(7.0f, restored.m[3][0]);
  device_->GetViewport(&viewport);
  // The viewport returns from the 4 × 4 set above to the full 16 pixels.
  EXPECT_EQ(kSize, viewport.width);

  // And the picture agrees: the engine's red texture, not the plug-in's green one.
  device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0);
  // World x 7 does not move pre-transformed vertices, so this picture depends only on the restored
  // texture and stage state.
  DrawRhwQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFFFFFFFF);
  EXPECT_EQ(0xFFFF0000u, ReadRenderTarget(device_.get())[0]);
}

TEST_P(DeviceTest, DepthTestKeepsTheNearerQuad) {
  Held<Graphics> graphics;
  Held<Device> device;
  // A separate 8 × 8 device with the last flag true, so a depth buffer exists for kClearZBuffer
  // and the depth test.
  MakeDevice(8, 8, kMultisampleNone, true, &graphics, &device);
  device->SetRenderState(kRsLighting, 0);
  device->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
  device->SetTextureStageState(0, kTssColorArg1, kTaDiffuse);
  device->SetTextureStageState(0, kTssAlphaOp, kTopSelectArg1);
  device->SetTextureStageState(0, kTssAlphaArg1, kTaDiffuse);
  device->SetFVF(kRhwFvf);
  // Colour is cleared to 0 and depth to 1.0, the far end, so the first quad passes everywhere.
  device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0, 1.0f, 0);
  // The quad covers the whole 8 × 8 target at a single depth, with colour from the diffuse vertex
  // colour.
  auto quad = [&](float z, std::uint32_t color) {
    RhwVertex v[4] = {{-0.5f, -0.5f, z, 1, color, 0, 0},
                      {7.5f, -0.5f, z, 1, color, 0, 0},
                      {-0.5f, 7.5f, z, 1, color, 0, 0},
                      {7.5f, 7.5f, z, 1, color, 0, 0}};
    device->DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, v, sizeof(RhwVertex));
  };
  quad(0.25f, 0xFFFF0000);
  // At 0.75 this quad fails the depth test against the 0.25 already stored.
  quad(0.75f, 0xFF00FF00);  // behind: hidden
  // Index 9 is (1, 1) in the 8-wide target.
  EXPECT_EQ(0xFFFF0000u, ReadRenderTarget(device.get())[9]);
  device->SetRenderState(kRsZEnable, kZBufferFalse);
  // With depth testing off, the farther quad overwrites whatever is there.
  quad(0.75f, 0xFF00FF00);  // depth test off: drawn
  EXPECT_EQ(0xFF00FF00u, ReadRenderTarget(device.get())[9]);
}

TEST_P(DeviceTest, CullingFollowsDirect3DWinding) {
  device_->SetRenderState(kRsLighting, 0);
  device_->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
  device_->SetTextureStageState(0, kTssColorArg1, kTaDiffuse);
  device_->SetFVF(kRhwFvf);
  // Clockwise on screen (y down): Direct3D's front face.
  RhwVertex clockwise[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                            {15, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                            {0, 15, 0, 1, 0xFFFFFFFF, 0, 0}};
  struct Case {
    std::uint32_t cull;
    bool drawn;
  } cases[] = {{kCullNone, true}, {kCullCcw, true}, {kCullCw, false}};
  for (const Case& c : cases) {
    device_->SetRenderState(kRsCullMode, c.cull);
    device_->Clear(0, nullptr, kClearTarget, 0xFF000000, 1.0f, 0);
    device_->DrawPrimitiveUP(kPrimitiveTriangleList, 1, clockwise, sizeof(RhwVertex));
    // (2, 2) is inside the triangle, because 2 + 2 < 15.
    EXPECT_EQ(c.drawn ? 0xFFFFFFFFu : 0xFF000000u, ReadRenderTarget(device_.get())[2 * kSize + 2])
        << "cull " << c.cull;
  }
}

TEST_P(DeviceTest, UpdateTextureCopiesSystemMemoryAndLocksSeeTheirOwnBytes) {
  Held<Texture> staging, texture;
  // The staging texture lives in system memory, the copy's usual source, and the destination in
  // the default pool.
  ASSERT_EQ(kOk, device_->CreateTexture(4, 4, 1, kUsageDynamic, kFormatA8R8G8B8, kPoolSystemMem,
                                        staging.out(), nullptr));
  ASSERT_EQ(kOk, device_->CreateTexture(4, 4, 1, 0, kFormatA8R8G8B8, kPoolDefault, texture.out(),
                                        nullptr));
  Pixels pixels = RandomPixels(16, 4);
  FillTexture(staging.get(), pixels, 4);
  // One whole-texture copy, because a new source starts dirty everywhere.
  ASSERT_EQ(kOk, device_->UpdateTexture(staging.get(), texture.get()));
  Held<Surface> level;
  texture->GetSurfaceLevel(0, level.out());
  EXPECT_EQ(pixels, ReadSurface(device_.get(), level.get()));
  // A lock without discard of the default texture shows what the GL side holds.
  LockedRect locked;
  // A read-only lock of the default-pool texture has to return the texels that UpdateTexture put
  // there.
  ASSERT_EQ(kOk, texture->LockRect(0, &locked, nullptr, kLockReadOnly));
  // Only 16 bytes, the four texels of row 0, are compared, so the row pitch does not matter.
  EXPECT_EQ(0, std::memcmp(locked.bits, pixels.data(), 16));
  texture->UnlockRect(0);
  SurfaceDesc desc;
  ASSERT_EQ(kOk, texture->GetLevelDesc(0, &desc));
  EXPECT_EQ(4u, desc.width);
  EXPECT_EQ(kPoolDefault, desc.pool);
}

// UpdateTexture copies the dirty region of its source and empties it. Each step writes a new
// picture into the whole source without touching the region, marks part of it dirty and copies:
// only the marked texels (on each level, level 0's region scaled down) may change.
TEST_P(DeviceTest, UpdateTextureCopiesOnlyTheDirtyRegion) {
  constexpr std::int32_t kSide = 8;
  Held<Texture> staging, texture;
  ASSERT_EQ(kOk, device_->CreateTexture(kSide, kSide, 2, 0, kFormatA8R8G8B8, kPoolSystemMem,
                                        staging.out(), nullptr));
  ASSERT_EQ(kOk, device_->CreateTexture(kSide, kSide, 2, 0, kFormatA8R8G8B8, kPoolDefault,
                                        texture.out(), nullptr));
  // Packs picture, level, y and x into one texel, so every texel of every picture is unique;
  // picture 3, level 1, (2, 1) gives 0x03010102.
  auto texel = [](std::uint32_t picture, std::uint32_t level, std::int32_t x, std::int32_t y) {
    return picture << 24 | level << 16 | static_cast<std::uint32_t>(y) << 8 |
           static_cast<std::uint32_t>(x);
  };
  auto write = [&](std::uint32_t picture) {
    for (std::uint32_t level = 0; level < 2; ++level) {
      LockedRect locked;
      // kLockNoDirtyUpdate lets the whole source be rewritten without marking anything, so each
      // step's mark alone decides what is dirty.
      ASSERT_EQ(kOk, staging->LockRect(level, &locked, nullptr, kLockNoDirtyUpdate));
      for (std::int32_t y = 0; y < kSide >> level; ++y) {
        // Rows are located by the lock's pitch, which may exceed four bytes a texel.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.bits) +
                                                     std::size_t(y) * locked.pitch);
        for (std::int32_t x = 0; x < kSide >> level; ++x) row[x] = texel(picture, level, x, y);
      }
      ASSERT_EQ(kOk, staging->UnlockRect(level));
    }
  };
  // Reads one destination texel through a read-only lock of a 1 × 1 rectangle, where bits points
  // at that texel.
  auto held = [&](std::uint32_t level, std::int32_t x, std::int32_t y) {
    LockedRect locked;
    Rect texel{x, y, x + 1, y + 1};
    EXPECT_EQ(kOk, texture->LockRect(level, &locked, &texel, kLockReadOnly));
    std::uint32_t value = 0;
    std::memcpy(&value, locked.bits, 4);
    texture->UnlockRect(level);
    return value;
  };
  // Half-open test: right and bottom are outside the rectangle.
  auto inside = [](const std::vector<Rect>& rects, std::int32_t x, std::int32_t y) {
    return std::any_of(rects.begin(), rects.end(), [x, y](const Rect& r) {
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    });
  };
  struct Step {
    const char* what;
    std::function<void()> mark;
    std::vector<Rect> level0, level1;  // the texels that must now hold the new picture
    bool restKept = true;              // whether every other texel must keep its picture
  };
  const Rect whole0{0, 0, 8, 8}, whole1{0, 0, 4, 4};
  // Steps run in order and each relies on the one before; the first two show that a copy empties
  // the region.
  std::vector<Step> steps = {
      {"a new texture is dirty all over", [] {}, {whole0}, {whole1}},
      {"copied once, nothing is left to copy", [] {}, {}, {}},
      {"added rectangles, rounded outward on level 1",
       [&] {
         // Level 1 halves level 0 rounding outward: a {1, 2, 4, 5} gives left 0, top 1, right 2
         // and bottom ⌈5/2⌉ = 3; b {7, 0, 8, 1} gives {3, 0, 4, 1}, since ⌈1/2⌉ = 1.
         Rect a{1, 2, 4, 5}, b{7, 0, 8, 1};
         ASSERT_EQ(kOk, staging->AddDirtyRect(&a));
         ASSERT_EQ(kOk, staging->AddDirtyRect(&b));
       },
       {{1, 2, 4, 5}, {7, 0, 8, 1}},
       {{0, 1, 2, 3}, {3, 0, 4, 1}}},
      {"a lock of level 1 marks its footprint on level 0; a read-only lock marks nothing",
       [&] {
         LockedRect locked;
         Rect part{1, 1, 2, 3};
         // Flags 0 make this a writing lock, which marks {1, 1, 2, 3} on level 1 and twice that,
         // {2, 2, 4, 6}, on level 0.
         ASSERT_EQ(kOk, staging->LockRect(1, &locked, &part, 0));
         ASSERT_EQ(kOk, staging->UnlockRect(1));
         ASSERT_EQ(kOk, staging->LockRect(0, &locked, nullptr, kLockReadOnly));
         ASSERT_EQ(kOk, staging->UnlockRect(0));
       },
       {{2, 2, 4, 6}},
       {{1, 1, 2, 3}}},
      {"null marks the whole texture",
       [&] { ASSERT_EQ(kOk, staging->AddDirtyRect(nullptr)); },
       {whole0},
       {whole1}},
  };
  // More rectangles than the region keeps apart: each is still copied, and maybe more.
  Step many{"forty single texels", nullptr, {}, {}, false};
  for (std::int32_t i = 0; i < 40; ++i) {
    // Because 3 and 8 share no factor, each row's eight values of i cover all eight columns, so
    // the forty texels are the whole of rows 0 to 4; halved, they mark rows 0 to 2 of level 1.
    const std::int32_t x = (i * 3) % kSide, y = i / kSide;
    many.level0.push_back({x, y, x + 1, y + 1});
    many.level1.push_back({x / 2, y / 2, x / 2 + 1, y / 2 + 1});
  }
  // The lambda refers to the local many, which lives until the test ends, so the copy pushed into
  // steps still reads these rectangles.
  many.mark = [&] {
    for (const Rect& r : many.level0) ASSERT_EQ(kOk, staging->AddDirtyRect(&r));
  };
  steps.push_back(many);

  // Pictures are numbered 1 upward, so no step writes the same texels as an earlier one.
  for (std::uint32_t picture = 1; picture <= steps.size(); ++picture) {
    const Step& step = steps[picture - 1];
    SCOPED_TRACE(step.what);
    // The destination is read before the step changes anything, to tell kept texels from copied
    // ones.
    std::vector<std::uint32_t> before[2];
    for (std::uint32_t level = 0; level < 2; ++level) {
      for (std::int32_t y = 0; y < kSide >> level; ++y) {
        for (std::int32_t x = 0; x < kSide >> level; ++x)
          before[level].push_back(held(level, x, y));
      }
    }
    write(picture);
    step.mark();
    // The order is write, then mark, then copy, so only the marking can make texels dirty.
    ASSERT_EQ(kOk, device_->UpdateTexture(staging.get(), texture.get()));
    for (std::uint32_t level = 0; level < 2; ++level) {
      const std::vector<Rect>& marked = level == 0 ? step.level0 : step.level1;
      const std::int32_t side = kSide >> level;
      for (std::int32_t y = 0; y < side; ++y) {
        for (std::int32_t x = 0; x < side; ++x) {
          const std::uint32_t now = held(level, x, y);
          // Marked texels must show this step's picture; the rest must keep what they held, unless
          // restKept is false.
          if (inside(marked, x, y)) {
            EXPECT_EQ(texel(picture, level, x, y), now)
                << "level " << level << " at " << x << "," << y;
          } else if (step.restKept) {
            EXPECT_EQ(before[level][y * side + x], now)
                << "level " << level << " at " << x << "," << y;
          }
        }
      }
    }
  }

  // Rectangles that are empty or reach outside level 0 are refused.
  for (Rect bad : {Rect{2, 2, 2, 4}, Rect{0, 0, 9, 1}, Rect{-1, 0, 1, 1}, Rect{0, 7, 1, 9}}) {
    EXPECT_EQ(kInvalidCall, staging->AddDirtyRect(&bad));
  }
}

// Video planes go up as L8: one byte a pixel, rows on four-byte boundaries whatever the width,
// sampled as grey, read back with the bytes they went up with.
TEST_P(DeviceTest, LuminanceTextureSamplesAsGrey) {
  constexpr std::uint32_t kWidth = 5, kHeight = 3;  // rows of 5 bytes, kept 8 apart
  // Seed 7 gives a reproducible set of byte values.
  std::mt19937 random(7);
  std::vector<std::uint8_t> luminance(kWidth * kHeight);
  for (auto& l : luminance) l = static_cast<std::uint8_t>(random());
  // staging is the copy's source, texture is drawn from directly, and copied receives
  // UpdateTexture.
  Held<Texture> staging, texture, copied;
  ASSERT_EQ(kOk, device_->CreateTexture(kWidth, kHeight, 1, 0, kFormatL8, kPoolSystemMem,
                                        staging.out(), nullptr));
  ASSERT_EQ(kOk, device_->CreateTexture(kWidth, kHeight, 1, kUsageDynamic, kFormatL8, kPoolDefault,
                                        texture.out(), nullptr));
  ASSERT_EQ(kOk, device_->CreateTexture(kWidth, kHeight, 1, 0, kFormatL8, kPoolDefault,
                                        copied.out(), nullptr));
  // Both sources are filled row by row at the lock's pitch; discard gives up any previous
  // contents.
  for (Texture* filled : {staging.get(), texture.get()}) {
    LockedRect locked;
    ASSERT_EQ(kOk, filled->LockRect(0, &locked, nullptr, kLockDiscard));
    ASSERT_GE(locked.pitch, static_cast<std::int32_t>(kWidth));
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(static_cast<std::uint8_t*>(locked.bits) + std::size_t{y} * locked.pitch,
                  &luminance[y * kWidth], kWidth);
    }
    ASSERT_EQ(kOk, filled->UnlockRect(0));
  }

  UseTextureOnly(texture.get(), kFilterPoint);
  device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0);
  // The quad matches the 5 × 3 texture one texel per pixel, with the same half-pixel edges as the
  // full-target quad.
  DrawRhwQuad(-0.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFFFFFFFF);
  Pixels drawn = ReadRenderTarget(device_.get());
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      // Multiplying by 0x010101 repeats the byte in red, green and blue, so 0x5A is expected as
      // 0xFF5A5A5A.
      EXPECT_EQ(0xFF000000u | luminance[y * kWidth + x] * 0x010101u, drawn[y * kSize + x])
          << x << "," << y;
    }
  }

  ASSERT_EQ(kOk, device_->UpdateTexture(staging.get(), copied.get()));
  LockedRect locked;
  ASSERT_EQ(kOk, copied->LockRect(0, &locked, nullptr, kLockReadOnly));
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    // Only kWidth bytes are compared each row, so the padding up to the pitch is ignored.
    EXPECT_EQ(0,
              std::memcmp(static_cast<std::uint8_t*>(locked.bits) + std::size_t{y} * locked.pitch,
                          &luminance[y * kWidth], kWidth))
        << "row " << y;
  }
  copied->UnlockRect(0);

  // No target, and no copies between one-byte and four-byte pixels.
  Held<Texture> refused, fourBytes;
  // L8 cannot be a render target.
  EXPECT_EQ(kInvalidCall, device_->CreateTexture(4, 4, 1, kUsageRenderTarget, kFormatL8,
                                                 kPoolDefault, refused.out(), nullptr));
  ASSERT_EQ(kOk, device_->CreateTexture(kWidth, kHeight, 1, 0, kFormatA8R8G8B8, kPoolSystemMem,
                                        fourBytes.out(), nullptr));
  // The source has four-byte pixels and the destination one-byte pixels, so the copy is refused.
  EXPECT_EQ(kInvalidCall, device_->UpdateTexture(fourBytes.get(), copied.get()));
  Held<Surface> level, backBuffer, fourByteCopy;
  copied->GetSurfaceLevel(0, level.out());
  device_->GetRenderTarget(0, backBuffer.out());
  ASSERT_EQ(kOk, device_->CreateOffscreenPlainSurface(kWidth, kHeight, kFormatA8R8G8B8,
                                                      kPoolSystemMem, fourByteCopy.out(), nullptr));
  // Each of the last three calls pairs the L8 level with a four-byte surface, or writes colour
  // into it, and each must be refused.
  EXPECT_EQ(kInvalidCall, device_->GetRenderTargetData(level.get(), fourByteCopy.get()));
  EXPECT_EQ(kInvalidCall,
            device_->StretchRect(backBuffer.get(), nullptr, level.get(), nullptr, kFilterPoint));
  EXPECT_EQ(kInvalidCall, device_->ColorFill(level.get(), nullptr, 0xFFFFFFFF));
}

TEST_P(DeviceTest, RefusesWhatDirect3DRefuses) {
  Caps caps;
  ASSERT_EQ(kOk, device_->GetDeviceCaps(&caps));
  ASSERT_GT(caps.maxTextureWidth, 0u);
  Held<Texture> texture;
  // One more than the largest width the device reports must fail.
  EXPECT_EQ(kInvalidCall, device_->CreateTexture(caps.maxTextureWidth + 1, 4, 1, 0, kFormatA8R8G8B8,
                                                 kPoolDefault, texture.out(), nullptr));
  // A refused creation must leave the output empty.
  EXPECT_FALSE(texture);
  EXPECT_EQ(kInvalidCall, device_->CreateTexture(0, 4, 1, 0, kFormatA8R8G8B8, kPoolDefault,
                                                 texture.out(), nullptr));
  // A render target cannot live in system memory.
  EXPECT_EQ(kInvalidCall, device_->CreateTexture(4, 4, 1, kUsageRenderTarget, kFormatA8R8G8B8,
                                                 kPoolSystemMem, texture.out(), nullptr));
  // Replaced formats: the nearest one we store.
  ASSERT_EQ(kOk, device_->CreateTexture(4, 4, 1, kUsageRenderTarget, kFormatYuy2, kPoolDefault,
                                        texture.out(), nullptr));
  SurfaceDesc desc;
  texture->GetLevelDesc(0, &desc);
  // A YUY2 render target is stored as X8R8G8B8.
  EXPECT_EQ(kFormatX8R8G8B8, desc.format);
  // Render targets do not lock; begin twice fails; a draw beyond the buffer fails.
  LockedRect locked;
  // texture is now the render-target one made just above, and a lock of it is refused.
  EXPECT_EQ(kInvalidCall, texture->LockRect(0, &locked, nullptr, 0));
  EXPECT_EQ(kOk, device_->BeginScene());
  EXPECT_EQ(kInvalidCall, device_->BeginScene());
  EXPECT_EQ(kOk, device_->EndScene());
  Held<VertexBuffer> buffer;
  // The buffer is 96 bytes; the checks below expect a two-triangle strip, four vertices, to fit
  // from vertex 0 but not from vertex 1.
  ASSERT_EQ(kOk, device_->CreateVertexBuffer(96, 0, kXyzFvf, kPoolDefault, buffer.out(), nullptr));
  device_->SetStreamSource(0, buffer.get(), 0, sizeof(XyzVertex));
  device_->SetFVF(kXyzFvf);
  EXPECT_EQ(kOk, device_->DrawPrimitive(kPrimitiveTriangleStrip, 0, 2));
  EXPECT_EQ(kInvalidCall, device_->DrawPrimitive(kPrimitiveTriangleStrip, 1, 2));
}

// Every TEST_P of DeviceTest runs with true and with false, and ClipSpaceName names each run; the
// TEST_P below is included too, because gtest instantiates when the tests run.
INSTANTIATE_TEST_SUITE_P(ClipSpace, DeviceTest, ::testing::Values(true, false), ClipSpaceName);

TEST_P(DeviceTest, PixelShaderReplacesTheStagesAndReadsItsConstants) {
  Held<Texture> texture;
  MakeTexture(1, 1, {0xFF808080}, &texture);
  UseTextureOnly(texture.get(), kFilterPoint);
  // Samples the texture at t0 and multiplies it by constant register c2.
  std::vector<std::uint32_t> tokens = Assembled(
      "ps_2_0\n"
      "dcl t0.xy\n"
      "dcl_2d s0\n"
      "texld r0, t0, s0\n"
      "mul oC0, r0, c2\n");
  Held<PixelShader> shader;
  ASSERT_EQ(kOk, device_->CreatePixelShader(tokens.data(), shader.out()));
  // 0x80 × (1, 0.5, 0) gives 0x80, 0x40, 0x00, and the texel's opaque alpha × 1 stays 0xFF, hence
  // 0xFF804000.
  const float factor[4] = {1.0f, 0.5f, 0.0f, 1.0f};  // r, g, b, a
  // Start register 2, one four-float vector, which matches c2 in the shader.
  ASSERT_EQ(kOk, device_->SetPixelShaderConstantF(2, factor, 1));
  ASSERT_EQ(kOk, device_->SetPixelShader(shader.get()));
  device_->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0);
  DrawRhwQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFFFFFFFF);
  EXPECT_TRUE(Near(0xFF804000, ReadRenderTarget(device_.get())[0], 1));
  // Without it the fixed-function stages draw again.
  device_->SetPixelShader(nullptr);
  DrawRhwQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFFFFFFFF);
  EXPECT_EQ(0xFF808080u, ReadRenderTarget(device_.get())[0]);

  // A stream that breaks its version's rules is refused: c40 lies past ps_2_0's c31.
  tokens = Assembled("ps_2_0\nmov oC0, c4\n");
  // Only the low bits of token 3 are replaced by 40; the rest of the assembled stream is kept.
  tokens[3] = (tokens[3] & ~0x7FFu) | 40;
  EXPECT_EQ(kInvalidCall, device_->CreatePixelShader(tokens.data(), shader.out()));
  // A refused creation leaves shader empty.
  EXPECT_FALSE(shader);
  // A null token stream is refused as well.
  EXPECT_EQ(kInvalidCall, device_->CreatePixelShader(nullptr, shader.out()));
}

// Each monitor has a device of its own. An object of one handed to another is refused: its GL
// names mean something else, or nothing, in the other device's context.
TEST(DeviceOwnershipTest, ObjectsOfAnotherDeviceAreRefused) {
  Held<Graphics> graphics, otherGraphics;
  Held<Device> device, other;
  MakeDevice(8, 8, kMultisampleNone, true, &graphics, &device);
  // Two devices with identical settings, so the only difference between own and foreign is which
  // device made each object.
  MakeDevice(8, 8, kMultisampleNone, true, &otherGraphics, &other);
  struct Objects {
    Held<Texture> texture, memoryTexture;
    Held<Surface> target, depth, memory;
    Held<VertexBuffer> buffer;
    Held<PixelShader> shader;
  } own, foreign;
  // Builds the same set of seven objects on each device: own from device and foreign from other.
  for (auto [maker, made] : {std::pair{device.get(), &own}, std::pair{other.get(), &foreign}}) {
    ASSERT_EQ(kOk, maker->CreateTexture(8, 8, 1, 0, kFormatA8R8G8B8, kPoolDefault,
                                        made->texture.out(), nullptr));
    ASSERT_EQ(kOk, maker->CreateTexture(8, 8, 1, 0, kFormatA8R8G8B8, kPoolSystemMem,
                                        made->memoryTexture.out(), nullptr));
    ASSERT_EQ(kOk, maker->CreateRenderTarget(8, 8, kFormatA8R8G8B8, kMultisampleNone, 0, 0,
                                             made->target.out(), nullptr));
    // The depth surface is each device's automatic one, which exists because the last flag is
    // true.
    ASSERT_EQ(kOk, maker->GetDepthStencilSurface(made->depth.out()));
    ASSERT_EQ(kOk, maker->CreateOffscreenPlainSurface(8, 8, kFormatA8R8G8B8, kPoolSystemMem,
                                                      made->memory.out(), nullptr));
    ASSERT_EQ(kOk,
              maker->CreateVertexBuffer(96, 0, kRhwFvf, kPoolDefault, made->buffer.out(), nullptr));
    std::vector<std::uint32_t> tokens = Assembled("ps_2_0\ndcl v0\nmov oC0, v0\n");
    ASSERT_EQ(kOk, maker->CreatePixelShader(tokens.data(), made->shader.out()));
  }
  Device* d = device.get();
  struct Case {
    const char* call;
    std::function<Result()> run;
  } cases[] = {
      {"SetTexture", [&] { return d->SetTexture(0, foreign.texture.get()); }},
      {"SetRenderTarget", [&] { return d->SetRenderTarget(0, foreign.target.get()); }},
      {"SetDepthStencilSurface", [&] { return d->SetDepthStencilSurface(foreign.depth.get()); }},
      {"SetStreamSource", [&] { return d->SetStreamSource(0, foreign.buffer.get(), 0, 28); }},
      {"SetPixelShader", [&] { return d->SetPixelShader(foreign.shader.get()); }},
      {"UpdateTexture from",
       [&] { return d->UpdateTexture(foreign.memoryTexture.get(), own.texture.get()); }},
      {"UpdateTexture into",
       [&] { return d->UpdateTexture(own.memoryTexture.get(), foreign.texture.get()); }},
      {"StretchRect from",
       [&] {
         return d->StretchRect(foreign.target.get(), nullptr, own.target.get(), nullptr,
                               kFilterPoint);
       }},
      {"StretchRect into",
       [&] {
         return d->StretchRect(own.target.get(), nullptr, foreign.target.get(), nullptr,
                               kFilterPoint);
       }},
      {"GetRenderTargetData from",
       [&] { return d->GetRenderTargetData(foreign.target.get(), own.memory.get()); }},
      {"GetRenderTargetData into",
       [&] { return d->GetRenderTargetData(own.target.get(), foreign.memory.get()); }},
      {"ColorFill", [&] { return d->ColorFill(foreign.target.get(), nullptr, 0xFFFFFFFF); }},
  };
  // Each call must fail as a whole; the checks below show that none of them bound anything.
  for (const Case& c : cases) EXPECT_EQ(kInvalidCall, c.run()) << c.call;
  // Nothing of the other device was bound, and each device still takes its own objects.
  Held<Texture> bound;
  ASSERT_EQ(kOk, d->GetTexture(0, bound.out()));
  // GetTexture succeeds but returns empty, because the refused SetTexture left stage 0 unbound.
  EXPECT_FALSE(bound);
  EXPECT_EQ(kOk, d->SetTexture(0, own.texture.get()));
  EXPECT_EQ(kOk, other->SetTexture(0, foreign.texture.get()));
  // These are positive controls: each device still accepts its own objects, and d copies between
  // its own target and memory surface.
  EXPECT_EQ(kOk, d->GetRenderTargetData(own.target.get(), own.memory.get()));
}

// The count the engine's tests use to see that no resource outlives its use: each kind counts
// once, a level or back buffer is part of its container, and a bound object lives until it is
// unbound.
TEST(DeviceLiveObjectsTest, CountsWhatTheDeviceMadeUntilItIsDestroyed) {
  Held<Graphics> graphics;
  Held<Device> device;
  MakeDevice(8, 8, kMultisampleNone, true, &graphics, &device);
  Device* d = device.get();
  // Counting for a null device gives 0.
  EXPECT_EQ(0u, LiveDeviceObjectCount(nullptr));
  const std::uint32_t base = LiveDeviceObjectCount(d);
  // The count starts at 2, for the device's swap chain and depth buffer.
  EXPECT_EQ(2u, base) << "the implicit swap chain and its depth buffer";
  std::vector<std::uint32_t> tokens = Assembled("ps_2_0\ndcl v0\nmov oC0, v0\n");
  PresentParameters params;
  // The extra swap chain's back buffer is 8 × 8, like the device's.
  params.backBufferWidth = params.backBufferHeight = 8;
  Held<Texture> texture;
  Held<Surface> target, depth, memory, level, backBuffer;
  Held<SwapChain> chain;
  Held<VertexBuffer> buffer;
  Held<PixelShader> shader;
  Held<StateBlock> block;
  struct Case {
    const char* what;
    std::function<Result()> make;
  } makers[] = {
      {"texture",
       [&] {
         // Two levels, which gives the level fetched below a second level to refer to.
         return d->CreateTexture(8, 8, 2, kUsageRenderTarget, kFormatA8R8G8B8, kPoolDefault,
                                 texture.out(), nullptr);
       }},
      {"render target",
       [&] {
         return d->CreateRenderTarget(8, 8, kFormatA8R8G8B8, kMultisampleNone, 0, 0, target.out(),
                                      nullptr);
       }},
      {"depth buffer",
       [&] {
         return d->CreateDepthStencilSurface(8, 8, kFormatD16, kMultisampleNone, 0, 0, depth.out(),
                                             nullptr);
       }},
      {"offscreen surface",
       [&] {
         return d->CreateOffscreenPlainSurface(8, 8, kFormatA8R8G8B8, kPoolSystemMem, memory.out(),
                                               nullptr);
       }},
      {"swap chain", [&] { return d->CreateAdditionalSwapChain(&params, chain.out()); }},
      {"vertex buffer",
       [&] { return d->CreateVertexBuffer(96, 0, kRhwFvf, kPoolDefault, buffer.out(), nullptr); }},
      {"pixel shader", [&] { return d->CreatePixelShader(tokens.data(), shader.out()); }},
      {"state block", [&] { return d->CreateStateBlock(kStateBlockAll, block.out()); }},
  };
  std::uint32_t expected = base;
  // Each maker must add exactly one to the count, whatever kind of object it makes.
  for (const Case& c : makers) {
    ASSERT_EQ(kOk, c.make()) << c.what;
    EXPECT_EQ(++expected, LiveDeviceObjectCount(d)) << c.what;
  }
  ASSERT_EQ(kOk, texture->GetSurfaceLevel(1, level.out()));
  ASSERT_EQ(kOk, chain->GetBackBuffer(0, kBackBufferMono, backBuffer.out()));
  // Fetching a level or a back buffer adds nothing to the count.
  EXPECT_EQ(expected, LiveDeviceObjectCount(d)) << "levels and back buffers are no objects";

  ASSERT_EQ(kOk, d->SetTexture(0, texture.get()));
  // The level is released first, then the texture, so only the binding still keeps the texture
  // alive.
  level.reset();
  texture.reset();
  EXPECT_EQ(expected, LiveDeviceObjectCount(d)) << "a bound texture lives on";
  ASSERT_EQ(kOk, d->SetTexture(0, nullptr));
  // Unbinding the last reference removes the texture from the count.
  EXPECT_EQ(--expected, LiveDeviceObjectCount(d));

  backBuffer.reset();
  // The back buffer is released before its chain, and after this block every object made above is
  // gone.
  for (auto* held : {&target, &depth, &memory}) held->reset();
  chain.reset();
  buffer.reset();
  shader.reset();
  block.reset();
  EXPECT_EQ(base, LiveDeviceObjectCount(d));
}

// The engine's fallback order rests on these answers: a sample count the device cannot do
// fails, 4 and 0 work.
TEST(DeviceCreationTest, MultisampleTypesTheDeviceCannotDoAreRefused) {
  Held<Graphics> graphics;
  // Each loop pass creates a device on the same graphics object.
  ASSERT_EQ(kOk, CreateGraphics(kSdkVersion, graphics.out()));
  for (std::uint32_t samples : {0u, 4u, 16u}) {
    PresentParameters params;
    params.backBufferWidth = params.backBufferHeight = 8;
    // 0 means no multisampling; 4 and 16 are taken directly as sample counts.
    params.multiSampleType = static_cast<MultisampleType>(samples);
    params.enableAutoDepthStencil = 1;
    // Each pass asks for an automatic D16 depth buffer, whose description is checked below.
    params.autoDepthStencilFormat = kFormatD16;
    Held<Device> device;
    Result result =
        graphics->CreateDevice(0, kDeviceHardware, 0, kCreateMultithreaded, &params, device.out());
    if (samples == 16) {
      // 16 samples must fail with kNotAvailable and leave the device empty.
      EXPECT_EQ(kNotAvailable, result);
      EXPECT_FALSE(device);
    } else {
      ASSERT_EQ(kOk, result) << samples;
      Held<Surface> depth;
      EXPECT_EQ(kOk, device->GetDepthStencilSurface(depth.out()));
      SurfaceDesc desc;
      depth->GetDesc(&desc);
      EXPECT_EQ(kFormatD16, desc.format);
      // The automatic depth buffer must have the requested format and the same multisample type as
      // the back buffer.
      EXPECT_EQ(samples, static_cast<std::uint32_t>(desc.multiSampleType));
    }
  }
}

}  // namespace
}  // namespace mv::gfx::testing
