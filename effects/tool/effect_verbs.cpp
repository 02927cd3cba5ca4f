// effect check and effect render: effect files as the engine reads and draws them.

#include <cstdio>
#include <string>
#include <vector>

#include "common/effects/effect_file.h"
#include "engine/core/effects.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/shader/tool/effect_tool.h"
#include "plugin-api/held.h"

namespace {

// Writes one line to stderr prefixed with effect: and returns 1, which each verb passes on as its
// exit status.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "effect: %s\n", reason.c_str());
  return 1;
}

// The folder an effect's names are resolved in: the effect file's own (the engine's effects
// folder when the file lies there).
std::string FolderOf(const std::string& path) {
  std::string folder(mv::DirName(path));
  // A file named without a folder has an empty DirName, and "." then resolves its names in the
  // current directory.
  return folder.empty() ? "." : folder;
}

void PrintStep(size_t j, const mv::effects::EffectStep& step, const std::string& folder) {
  const mv::effects::EffectFile& f = step.settings;
  // Steps and image slots are printed numbered from 1, so slot 0 appears as image 1, the form the
  // tool test looks for.
  std::printf("step %zu: %s\n", j + 1, step.file.empty() ? "(no file)" : step.file.c_str());
  std::printf("  loops %d  flip %d  wrap %d  alpha %d  static-only %d\n", step.loopCount, f.flip,
              f.wrap, f.alpha, f.staticOnly);
  for (int i = 0; i < mv::effects::kMaxImages; ++i) {
    if (!f.images[i].empty()) std::printf("  image %d: %s\n", i + 1, f.images[i].c_str());
  }
  // A step without a shader is either plain or drawn by a library; it prints which one and has
  // nothing to translate.
  if (f.shader.empty()) {
    if (f.library.empty()) std::printf("  plain: draws its source unchanged\n");
    if (!f.library.empty()) std::printf("  library: %s\n", f.library.c_str());
    return;
  }
  // The shader name is turned to forward slashes and joined inside the effect's folder. When the
  // join is refused, the reason is printed and the listing goes on with the next step.
  auto path = mv::JoinInside(folder, mv::ToSlashes(f.shader));
  if (!path) {
    std::printf("  shader %s: refused: %s\n", f.shader.c_str(), path.error().message.c_str());
    return;
  }
  // Translation errors are printed rather than returned, so check exits 0 even when a shader does
  // not translate.
  auto glsl = ShaderTranslation(*path);
  if (!glsl) {
    std::printf("  shader %s: error: %s\n", f.shader.c_str(), glsl.error().message.c_str());
    return;
  }
  std::printf("  shader %s:\n%s\n", f.shader.c_str(), glsl->c_str());
}

mv::Expected<mv::effects::ResolvedEffect> ReadForTool(const std::string& file) {
  // A missing file is reported as ENOENT before any parsing.
  if (!mv::FileExists(file)) return mv::Error{ENOENT, "no such file"};
  return mv::effects::ReadEffectSteps(file, FolderOf(file), "");
}

// Width and height come from the input picture and also size the back buffer, so the effect is
// drawn at the picture's own size.
struct Canvas {
  mv::gfx::Held<mv::gfx::Graphics> graphics;
  mv::gfx::Held<mv::gfx::Device> device;
  mv::gfx::Held<mv::gfx::Texture> picture;  // system memory
  uint32_t width = 0, height = 0;
};

// Works in order: picture size, graphics, a device sized to the picture, then the picture loaded
// as a system-memory texture. The first failure returns its own errno-coded error, and c keeps
// whatever was created up to then.
mv::Expected<void> OpenCanvas(const std::string& in, Canvas* c) {
  using namespace mv::gfx;
  ImageInfo info;
  if (Failed(GetImageInfoFromFile(in.c_str(), &info))) return mv::Error{EINVAL, "not a picture"};
  c->width = info.width;
  c->height = info.height;
  if (Failed(CreateGraphics(kSdkVersion, c->graphics.out()))) {
    return mv::Error{ENODEV, "no graphics"};
  }
  PresentParameters p;
  p.backBufferWidth = c->width;
  p.backBufferHeight = c->height;
  p.backBufferFormat = kFormatA8R8G8B8;
  if (Failed(c->graphics->CreateDevice(0, kDeviceHardware, 0, kCreateHardwareVertexProcessing, &p,
                                       c->device.out()))) {
    return mv::Error{ENODEV, "no device"};
  }
  if (Failed(CreateTextureFromFile(c->device.get(), in.c_str(), kDefaultNonPow2, kDefaultNonPow2, 1,
                                   0, kFormatA8R8G8B8, kPoolSystemMem, kFilterNone, kFilterNone, 0,
                                   nullptr, c->picture.out()))) {
    return mv::Error{EINVAL, "cannot load the picture"};
  }
  return {};
}

}  // namespace

int CheckEffectFile(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("check takes FILE");
  auto effect = ReadForTool(args[0]);
  if (!effect) return Fail(args[0] + ": " + effect.error().message);
  // Prints 4 steps, but 1 step for a single step.
  std::printf("%s: %zu step%s\n", args[0].c_str(), effect->steps.size(),
              effect->steps.size() == 1 ? "" : "s");
  for (size_t j = 0; j < effect->steps.size(); ++j) {
    PrintStep(j, effect->steps[j], FolderOf(args[0]));
  }
  return 0;
}

int RenderEffectFile(const std::vector<std::string>& args) {
  // Accepts exactly three arguments, or five when the fourth is --loops. Any other count or flag
  // is refused with the usage line.
  if (args.size() != 3 && !(args.size() == 5 && args[3] == "--loops")) {
    return Fail("render takes FILE IN.png OUT.png [--loops N]");
  }
  auto effect = ReadForTool(args[0]);
  if (!effect) return Fail(args[0] + ": " + effect.error().message);
  if (args.size() == 5) {
    // The clamped count replaces the loop count of every step alike.
    int loops = mv::effects::ClampLoopCount(mv::ParseLeadingInt(args[4]));
    for (auto& step : effect->steps) step.loopCount = loops;
  }
  Canvas c;
  if (auto opened = OpenCanvas(args[1], &c); !opened) {
    return Fail(args[1] + ": " + opened.error().message);
  }
  mv::engine::EffectTables tables;
  mv::engine::Rect whole{0, 0, static_cast<int32_t>(c.width), static_cast<int32_t>(c.height)};
  mv::engine::BuildEffectTables(c.device.get(), *effect, FolderOf(args[0]), {whole},
                                mv::gfx::kFormatA8R8G8B8, &tables);
  mv::gfx::Held<mv::gfx::Surface> target;
  // The back buffer is both the pass's target and what is saved to OUT.png.
  c.device->GetBackBuffer(0, 0, mv::gfx::kBackBufferMono, target.out());
  int result = 0;
  mv::engine::EffectPassTarget t;
  // The picture is copied from system memory into slot 0's source texture. If either step fails,
  // no pass runs and the result is 1.
  if (!mv::engine::UseSlotTextures(tables, 0, &t) ||
      mv::gfx::Failed(c.device->UpdateTexture(c.picture.get(), t.source))) {
    result = Fail("cannot make the effect's source");
  } else {
    t.device = c.device.get();
    t.target = target.get();
    t.stillBackground = true;
    mv::engine::RunEffectPass(tables, t);
    if (mv::gfx::Failed(mv::gfx::SaveSurfaceToFile(args[2].c_str(), mv::gfx::kImageFilePng,
                                                   target.get(), nullptr))) {
      result = Fail(args[2] + ": cannot write");
    }
  }
  // Tables are released on both paths, and result keeps the failure reported, if any.
  mv::engine::ReleaseEffectTables(c.device.get(), 1, &tables);
  return result;
}
