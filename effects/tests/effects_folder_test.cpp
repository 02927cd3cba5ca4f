// Our shipped effects: every one builds completely on the device, and the effect tool draws and
// describes them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/effects/effect_file.h"
#include "engine/core/effects.h"
#include "platform/base/testing/private_home.h"
#include "platform/gfx/graphics.h"
#include "platform/media/picture.h"
#include "plugin-api/held.h"

namespace mv::engine {
namespace {

// Both paths come from MURAVEL_APP_DIR, the application folder given at build time.
const std::string kEffects = std::string(MURAVEL_APP_DIR) + "/Effects";
const std::string kTool = std::string(MURAVEL_APP_DIR) + "/effect";

TEST(ShippedEffects, EveryStepBuildsOnTheDevice) {
  gfx::Held<gfx::Graphics> graphics;
  gfx::Held<gfx::Device> device;
  ASSERT_EQ(gfx::kOk, gfx::CreateGraphics(gfx::kSdkVersion, graphics.out()));
  gfx::PresentParameters p;
  // A 16 by 16 back buffer is enough, since only the building of shaders and images is checked and
  // nothing is drawn.
  p.backBufferWidth = 16;
  p.backBufferHeight = 16;
  p.backBufferFormat = gfx::kFormatA8R8G8B8;
  ASSERT_EQ(gfx::kOk,
            graphics->CreateDevice(0, gfx::kDeviceHardware, 0, gfx::kCreateHardwareVertexProcessing,
                                   &p, device.out()));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kEffects)) {
    // Only .effect files are read and counted; other files in the folder, such as images and
    // shaders, are skipped.
    if (entry.path().extension() != ".effect") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    auto effect = effects::ReadEffectSteps(entry.path().string(), kEffects, "");
    ASSERT_TRUE(effect.ok());
    EffectTables tables;
    // One region covering the whole 16 by 16 buffer; the names in each effect are resolved in the
    // effects folder itself.
    BuildEffectTables(device.get(), *effect, kEffects, {Rect{0, 0, 16, 16}}, gfx::kFormatA8R8G8B8,
                      &tables);
    for (int j = 0; j < tables.stepCount; ++j) {
      const effects::EffectFile& f = effect->steps[j].settings;
      EXPECT_FALSE(f.shader.empty()) << "step " << j;
      EXPECT_TRUE(tables.steps[j].shader) << "step " << j << ": " << f.shader;
      // Each image slot must have a texture exactly when the step names an image, so a missing
      // texture and an unexpected one both fail.
      for (int i = 0; i < effects::kMaxImages; ++i) {
        EXPECT_EQ(!f.images[i].empty(), tables.steps[j].images[i] != nullptr) << f.images[i];
      }
    }
    // Released for each file before the next effect's tables are built.
    ReleaseEffectTables(device.get(), 1, &tables);
  }
  // At least seven effects must be found, so an empty or wrong folder fails instead of passing
  // with nothing checked.
  EXPECT_GE(files, 7);
}

class EffectTool : public ::testing::Test {
 protected:
  // Runs the tool through the shell with stdout and stderr both sent to out.txt in the private
  // home. Returns the exit code, or -1 when the tool did not exit normally.
  int Run(const std::string& arguments) {
    std::string command = kTool + " " + arguments + " >" + home_.root() + "/out.txt 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() {
    FILE* f = std::fopen((home_.root() + "/out.txt").c_str(), "r");
    std::string text;
    // Reads the whole output; a missing file gives an empty string.
    for (int c; f && (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    if (f) std::fclose(f);
    return text;
  }
  testing::PrivateHome home_{"effect-tool-test"};
};

TEST_F(EffectTool, RenderGreyscaleGivesItsFormula) {
  Picture in = MakePicture(7, 3).value();
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      uint8_t* p = in.Row(y) + x * 4;
      p[0] = static_cast<uint8_t>(x * 40), p[1] = static_cast<uint8_t>(y * 100);
      p[2] = static_cast<uint8_t>(255 - x * 30), p[3] = 255;
    }
  }
  std::string inPath = home_.root() + "/in.png", outPath = home_.root() + "/out.png";
  ASSERT_TRUE(SavePng(in, inPath).ok());
  // The effect path is quoted because shipped names such as Old Film.effect contain spaces.
  ASSERT_EQ(0, Run("render '" + kEffects + "/Greyscale.effect' " + inPath + " " + outPath))
      << Output();
  Picture out = DecodePictureFile(outPath).value();
  ASSERT_EQ(7, out.width);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      const uint8_t* s = in.Row(y) + x * 4;
      const uint8_t* o = out.Row(y) + x * 4;
      // Bytes are stored blue, green, red, so s[2] is red. Each of the three output channels must
      // be within 1 of this weighted sum.
      double grey = 0.299 * s[2] + 0.587 * s[1] + 0.114 * s[0];
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey, o[c], 1.0) << x << "," << y;
    }
  }
}

TEST_F(EffectTool, CheckAndRefusals) {
  EXPECT_EQ(0, Run("check '" + kEffects + "/Old Film.effect'"));
  EXPECT_NE(std::string::npos, Output().find("4 steps")) << Output();
  EXPECT_NE(std::string::npos, Output().find("image 1: vignette.png")) << Output();

  std::string bad = home_.root() + "/Bad.effect";
  FILE* f = std::fopen(bad.c_str(), "w");
  std::fputs("[Settings]\nShader=bad.psh\n", f);
  std::fclose(f);
  f = std::fopen((home_.root() + "/bad.psh").c_str(), "w");
  std::fputs("ps_2_0\nmov oC0, c0\ntexm3x3spec r0, t0, c0\n", f);
  std::fclose(f);
  EXPECT_EQ(0, Run("check " + bad));
  EXPECT_NE(std::string::npos, Output().find("line 3")) << Output();

  for (const char* args : {"render", "render a.effect in.png", "check", "frobnicate"}) {
    EXPECT_NE(0, Run(args)) << args;
    std::string text = Output();
    // Each wrong usage must exit non-zero with exactly one output line, the single line Fail
    // prints.
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
  }
}

}  // namespace
}  // namespace mv::engine
