// The effect pass through the real device: steps built from effect files and shader sources the
// way a load builds them, drawn over a small source whose pixels are all different, so a
// stretched, shifted or mirrored picture shows.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/effects.h"
#include "platform/base/paths.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/tests/gfx_test_util.h"

namespace mv::engine {
namespace {

using gfx::testing::Pixels;
constexpr uint32_t kW = 5;
constexpr uint32_t kH = 3;
constexpr gfx::Color kStale = 0xFF0000FF;

Pixels SourcePixels() {
  Pixels p;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x)
      p.push_back(0xFF000000u | (x * 50 + 10) << 16 | (y * 90) << 8 | 0x30);
  }
  return p;
}

uint32_t Apply(uint32_t argb, const std::function<int(int, int, int, int)>& channel) {
  int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  uint32_t out = argb & 0xFF000000u;
  for (int i = 0; i < 3; ++i) out |= static_cast<uint32_t>(channel(r, g, b, i)) << (16 - 8 * i);
  return out;
}

Pixels Mirrored(const Pixels& p) {
  Pixels out(p.size());
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) out[y * kW + x] = p[y * kW + (kW - 1 - x)];
  }
  return out;
}

Pixels Inverted(const Pixels& p) {
  Pixels out;
  for (uint32_t c : p)
    out.push_back(Apply(c, [](int r, int g, int b, int i) {
      return 255 - (i == 0 ? r : i == 1 ? g : b);
    }));
  return out;
}

Pixels Greyed(const Pixels& p) {
  Pixels out;
  for (uint32_t c : p)
    out.push_back(Apply(c, [](int r, int g, int b, int) {
      return static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
    }));
  return out;
}

// A quarter of opaque red over each pixel, as UseAlpha blends kQuarterRed.
Pixels QuarterRedOver(const Pixels& p) {
  Pixels out;
  for (uint32_t c : p)
    out.push_back(Apply(c, [](int r, int g, int b, int i) {
      double under = i == 0 ? r : i == 1 ? g : b;
      return static_cast<int>((i == 0 ? 0.25 * 255 : 0) + 0.75 * under + 0.5);
    }));
  return out;
}

constexpr const char* kCopy = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n";
constexpr const char* kInvert =
    "ps_2_0\ndef c0, 1, 1, 1, 0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
    "add r0.rgb, c0, -r0\nmov oC0, r0\n";
constexpr const char* kGrey =
    "ps_2_0\ndef c0, 0.299, 0.587, 0.114, 0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
    "dp3 r1.x, r0, c0\nmov r0.rgb, r1.x\nmov oC0, r0\n";
constexpr const char* kBrighten =
    "ps_2_0\ndef c0, 0.1, 0.05, 0.2, 0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
    "add r0.rgb, r0, c0\nmov oC0, r0\n";
// c7 = (n, t, w, h) scaled into a colour: red n, green w, blue h (each / 255).
constexpr const char* kCounters =
    "ps_2_0\ndef c0, 0.00392156863, 0, 0, 1\nmul r0, c7, c0.x\nmov r1.r, r0.x\nmov r1.g, r0.z\n"
    "mov r1.b, r0.w\nmov r1.a, c0.w\nmov oC0, r1\n";
constexpr const char* kQuarterRed = "ps_2_0\ndef c0, 1, 0, 0, 0.25\nmov oC0, c0\n";
// Opaque red where the red channel is at least one half; the other pixels are killed.
constexpr const char* kRedWhereRed =
    "ps_2_0\ndef c0, 1, 0, 0, 1\ndef c1, -0.5, -0.5, -0.5, -0.5\ndcl t0.xy\ndcl_2d s0\n"
    "texld r0, t0, s0\nadd r1, r0.x, c1\ntexkill r1\nmov oC0, c0\n";
Pixels RedWhereRed(const Pixels& p) {
  Pixels out;
  for (uint32_t c : p) out.push_back(((c >> 16) & 0xFF) >= 128 ? 0xFFFF0000u : c);
  return out;
}
constexpr const char* kImage1 = "ps_2_0\ndcl t0.xy\ndcl_2d s1\ntexld r0, t0, s1\nmov oC0, r0\n";

struct Step {
  const char* shader = nullptr;  // nullptr: a plain step
  std::string keys;              // more lines of the step's file
};

class EffectPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::testing::MakeDevice(kW, kH, gfx::kMultisampleNone, false, &graphics_, &device_);
    ASSERT_TRUE(device_.get());
    folder_ = std::filesystem::temp_directory_path().string() + "/effect-pass-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder_.data()));
    ASSERT_EQ(gfx::kOk, device_->GetBackBuffer(0, 0, gfx::kBackBufferMono, target_.out()));
  }
  void TearDown() override {
    ReleaseEffectTables(device_.get(), 1, &tables_);
    std::filesystem::remove_all(folder_);
  }

  // Writes the steps' files and builds them as a load would.
  void Build(const std::vector<Step>& steps) {
    effects::ResolvedEffect effect;
    for (size_t j = 0; j < steps.size(); ++j) {
      std::string file = "[Settings]\n" + steps[j].keys + "\n";
      if (steps[j].shader) {
        std::string name = "step" + std::to_string(j) + ".psh";
        ASSERT_TRUE(WriteFileAtomically(folder_ + "/" + name, steps[j].shader).ok());
        file += "Shader=" + name + "\n";
      }
      effects::EffectStep step;
      step.settings = effects::ParseEffectFile(file);
      step.loopCount = effects::ClampLoopCount(step.settings.loopCount);
      effect.steps.push_back(step);
    }
    BuildEffectTables(device_.get(), effect, folder_, {Rect{0, 0, kW, kH}}, gfx::kFormatA8R8G8B8,
                      &tables_);
    ASSERT_TRUE(tables_.sources[0]);
  }

  void FillSource(const Pixels& pixels) {
    gfx::Held<gfx::Texture> staging;
    ASSERT_EQ(gfx::kOk, device_->CreateTexture(kW, kH, 1, 0, gfx::kFormatA8R8G8B8,
                                               gfx::kPoolSystemMem, staging.out(), nullptr));
    gfx::testing::FillTexture(staging.get(), pixels, kW);
    ASSERT_EQ(gfx::kOk, device_->UpdateTexture(staging.get(), tables_.sources[0]));
  }

  Pixels Run(bool still = false, const Pixels& source = SourcePixels()) {
    FillSource(source);
    device_->ColorFill(target_.get(), nullptr, kStale);
    EffectPassTarget t;
    EXPECT_TRUE(UseSlotTextures(tables_, 0, &t));
    t.device = device_.get();
    t.target = target_.get();
    t.stillBackground = still;
    RunEffectPass(tables_, t);
    return gfx::testing::ReadSurface(device_.get(), target_.get());
  }

  static void ExpectNear(const Pixels& expected, const Pixels& got, int tolerance) {
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(gfx::testing::Near(expected[i] | 0xFF000000u, got[i] | 0xFF000000u, tolerance))
          << "pixel " << i % kW << "," << i / kW << ": " << std::hex << got[i] << " not "
          << expected[i];
    }
  }

  gfx::Held<gfx::Graphics> graphics_;
  gfx::Held<gfx::Device> device_;
  gfx::Held<gfx::Surface> target_;
  std::string folder_;
  EffectTables tables_;
};

TEST_F(EffectPassTest, StepsGiveTheirFormulaPerPixel) {
  const Pixels src = SourcePixels();
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Pixels expected;
    int tolerance;
  } rows[] = {
      {"plain step", {{}}, src, 0},
      {"plain shaderless step 5 times", {{nullptr, "LoopCount=5"}}, src, 0},
      {"copy shader 5 times", {{kCopy, "LoopCount=5"}}, src, 0},
      {"greyscale", {{kGrey}}, Greyed(src), 1},
      {"invert", {{kInvert}}, Inverted(src), 0},
      {"one flip mirrors exactly", {{nullptr, "FlipTextureHorz=1"}}, Mirrored(src), 0},
      {"two flips give the source",
       {{nullptr, "FlipTextureHorz=1"}, {nullptr, "FlipTextureHorz=1"}},
       src,
       0},
      {"combined steps chain",
       {{kInvert}, {nullptr, "FlipTextureHorz=1"}},
       Mirrored(Inverted(src)),
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseEffectTables(device_.get(), 1, &tables_);
    Build(row.steps);
    ExpectNear(row.expected, Run(), row.tolerance);
  }
}

// Blending and texkill keep some of what lies under a draw: that is the previous pass's output,
// or before the first draw what the target showed, wherever the chain has the draw render.
TEST_F(EffectPassTest, DrawsThatKeepPixelsSeeThePreviousOutput) {
  const Pixels src = SourcePixels();
  const Pixels stale(kW * kH, kStale);
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Pixels expected;
  } rows[] = {
      {"blend after a step",
       {{kInvert}, {kQuarterRed, "UseAlpha=1"}},
       QuarterRedOver(Inverted(src))},
      {"blend looped",
       {{kQuarterRed, "UseAlpha=1\nLoopCount=2"}},
       QuarterRedOver(QuarterRedOver(stale))},
      {"blend looped after a step",
       {{kInvert}, {kQuarterRed, "UseAlpha=1\nLoopCount=3"}},
       QuarterRedOver(QuarterRedOver(QuarterRedOver(Inverted(src))))},
      {"blend first, then a step",
       {{kQuarterRed, "UseAlpha=1"}, {kInvert}},
       Inverted(QuarterRedOver(stale))},
      {"texkill after a step", {{kInvert}, {kRedWhereRed}}, RedWhereRed(Inverted(src))},
      {"texkill between steps",
       {{kInvert}, {kRedWhereRed}, {nullptr, "FlipTextureHorz=1"}},
       Mirrored(RedWhereRed(Inverted(src)))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseEffectTables(device_.get(), 1, &tables_);
    Build(row.steps);
    // Twice: the second frame finds the first one's pictures in the textures it chains through.
    Run();
    ExpectNear(row.expected, Run(), 1);
  }
}

TEST_F(EffectPassTest, LoopCountEqualsThatManyPasses) {
  Build({{kBrighten, "LoopCount=3"}});
  Pixels looped = Run();
  ReleaseEffectTables(device_.get(), 1, &tables_);
  Build({{kBrighten}, {kBrighten}, {kBrighten}});
  Pixels chained = Run();
  EXPECT_EQ(chained, looped);
  EXPECT_NE(SourcePixels(), looped);
}

TEST_F(EffectPassTest, StaticOnlyStepsDrawOnlyOverAStillPicture) {
  const Pixels src = SourcePixels();
  Build({{kInvert}, {kInvert, "OnlyShowForStaticWallpapers=1"}, {nullptr, "FlipTextureHorz=1"}});
  // Skipped: the step after it still reads the first step's output.
  ExpectNear(Mirrored(Inverted(src)), Run(false), 0);
  ExpectNear(Mirrored(src), Run(true), 0);

  ReleaseEffectTables(device_.get(), 1, &tables_);
  Build({{kInvert, "OnlyShowForStaticWallpapers=1"}});
  ExpectNear(src, Run(false), 0);  // every step skipped: the source as it is
}

TEST_F(EffectPassTest, ConstantsAlphaAndImages) {
  Build({{kCounters}});
  uint32_t n = EffectDrawCount() + 1;
  ASSERT_LT(n, 250u);
  Pixels counters = Run();
  EXPECT_TRUE(gfx::testing::Near(0xFF000000u | n << 16 | kW << 8 | kH, counters[0], 1))
      << std::hex << counters[0];

  ReleaseEffectTables(device_.get(), 1, &tables_);
  Build({{kQuarterRed, "UseAlpha=1"}});
  // A quarter of red over what the target held (the stale blue).
  ExpectNear(Pixels(kW * kH, 0xFF4000BF), Run(), 1);

  // An image on stage 1, saved as a picture file beside the effect.
  gfx::Held<gfx::Surface> picture;
  ASSERT_EQ(gfx::kOk,
            device_->CreateOffscreenPlainSurface(kW, kH, gfx::kFormatA8R8G8B8, gfx::kPoolSystemMem,
                                                 picture.out(), nullptr));
  gfx::LockedRect locked;
  ASSERT_EQ(gfx::kOk, picture->LockRect(&locked, nullptr, 0));
  Pixels inverted = Inverted(SourcePixels());
  for (uint32_t y = 0; y < kH; ++y) {
    std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, &inverted[y * kW], kW * 4);
  }
  picture->UnlockRect();
  ASSERT_EQ(gfx::kOk, gfx::SaveSurfaceToFile((folder_ + "/image.png").c_str(), gfx::kImageFilePng,
                                             picture.get(), nullptr));
  ReleaseEffectTables(device_.get(), 1, &tables_);
  Build({{kImage1, "ShaderImage1=image.png"}});
  ASSERT_TRUE(tables_.steps[0].images[0]);
  ExpectNear(inverted, Run(), 0);
}

// The mirrored corners as first drawn (left +1 - 2/W, right -1) meet Direct3D 9 pixel centres
// on both edges and cover one column less than the target: the reason the pass mirrors u instead.
TEST_F(EffectPassTest, MirroredCornersLeaveAColumnUndrawn) {
  Build({{}});
  FillSource(SourcePixels());
  device_->ColorFill(target_.get(), nullptr, kStale);
  device_->SetRenderTarget(0, target_.get());
  device_->SetTexture(0, tables_.sources[0]);
  device_->SetRenderState(gfx::kRsLighting, 0);
  device_->SetRenderState(gfx::kRsCullMode, gfx::kCullNone);
  device_->SetFVF(gfx::testing::kXyzFvf);
  float l = 1.0f - 2.0f / kW, r = -1.0f, t = 1.0f + 2.0f / kH, b = -1.0f;
  gfx::testing::XyzVertex quad[4] = {
      {l, b, 0, 0, 0, 1}, {r, b, 0, 0, 1, 1}, {l, t, 0, 0, 0, 0}, {r, t, 0, 0, 1, 0}};
  device_->BeginScene();
  device_->DrawPrimitiveUP(gfx::kPrimitiveTriangleStrip, 2, quad, sizeof(quad[0]));
  device_->EndScene();
  Pixels drawn = gfx::testing::ReadSurface(device_.get(), target_.get());
  int staleColumns = 0;
  for (uint32_t x = 0; x < kW; ++x) staleColumns += (drawn[x] | 0xFF000000u) == kStale ? 1 : 0;
  EXPECT_EQ(1, staleColumns);
}

}  // namespace
}  // namespace mv::engine
