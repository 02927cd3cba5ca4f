/*
 * Turns each decoded frame the player hands to this sink into what the monitors show. PresentImage
 * checks, under frameLock_, that the loop is video-driven and that the frame has the size
 * InitializeDevice recorded, then resolves the fit mode. In fit 0 it converts the frame into the
 * video texture and runs the plug-in's update and a render. Otherwise every slot this engine
 * renders gets the frame, either drawn by the fit plan into memory and presented from memory, or,
 * with effects, stretched on the device into the slot's effect source. TerminateDevice frees what
 * these made, and WaitForFrame shares the lock to wait out a frame in progress.
 */
#include "engine/core/video_presenter.h"

#include <algorithm>
#include <cstring>

#include "common/control_names.h"
#include "common/store/settings_store.h"
#include "engine/core/device_objects.h"
#include "engine/core/effects.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_frame.h"
#include "engine/core/seams.h"
#include "platform/gfx/graphics.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

// Counts frames that passed every check in PresentImage, over all videos and allocators;
// VideoFramesPresented reads it.
std::atomic<uint32_t> g_presented{0};

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

template <typename T>
void ReleaseAndClear(T*& object) {
  // Clearing the pointer makes a second call a no-op, so TerminateDevice followed by the
  // destructor's own release touches nothing twice.
  if (object) object->Release();
  object = nullptr;
}

// Two empty rectangles count as the same and one empty against one set as different, so a plan
// that switches between a default and an explicit rectangle counts as changed.
bool SameRect(const std::optional<gfx::Rect>& a, const std::optional<gfx::Rect>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a ||
         (a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom);
}

// Decides both whether a monitor's picture must be set up again and whether a slot may copy an
// earlier slot's drawing.
bool SamePlan(const FitCopy& a, const FitCopy& b) {
  return a.clear == b.clear && a.copy == b.copy && a.tile == b.tile &&
         SameRect(a.source, b.source) && SameRect(a.destination, b.destination);
}

FrameRect ToFrameRect(const std::optional<gfx::Rect>& rect) {
  // An empty FrameRect stands for "no source"; ClipToPicture and the converters read it as the
  // whole video.
  if (!rect) return {};
  return {rect->left, rect->top, rect->right, rect->bottom};
}

// The window a slot's picture is presented to: a render host of one monitor presents to the
// monitor window's parent (the host's own window) unless it runs in the shell.
HWND PresentTarget(const EngineState& s, int slot) {
  HWND target = AsHwnd(s.slots[slot].window);
  if (s.monitorNumber.load() > 0 && !s.inShell.load()) target = GetParent(target);
  return target;
}

// A hidden target is shown and lets the pointer through no more; asynchronously, as this thread
// must never wait for the thread that owns the window.
void ShowTarget(HWND target) {
  // A window that is already visible is left alone, so its extended style is changed only on the
  // showing.
  if (!target || IsWindowVisible(target)) return;
  ShowWindowAsync(target, SW_SHOWNA);
  SetWindowLongPtr(target, GWL_EXSTYLE,
                   GetWindowLongPtr(target, GWL_EXSTYLE) & ~intptr_t{WS_EX_TRANSPARENT});
}

// Gathers what PlanFitCopy needs: the client size, the window's rectangle on screen and the
// virtual screen.
FitTarget FitTargetOf(HWND window) {
  RECT client{}, onScreen{};
  GetClientRect(window, &client);
  GetWindowRect(window, &onScreen);
  RECT screen = VirtualScreenRect();
  return {{client.width(), client.height()},
          {onScreen.left, onScreen.top, onScreen.right, onScreen.bottom},
          {screen.left, screen.top, screen.right, screen.bottom}};
}

// The destination clipped to the picture, with the source cut by the same share, so a plan
// that reaches past the edges converts only what shows.
bool ClipToPicture(gfx::Rect& destination, FrameRect& source, PictureSize picture,
                   PictureSize video) {
  // Example: destination {-100,0,1100,600} on a 1000x600 picture with a 1920-wide source gives dw
  // 1200 and clipped left 0, right 1000; the cut source runs from 0+100*1920/1200 = 160 to
  // 1920-100*1920/1200 = 1760.
  if (source.empty()) source = {0, 0, video.width, video.height};
  const gfx::Rect whole{0, 0, picture.width, picture.height};
  gfx::Rect clipped{std::max(destination.left, whole.left), std::max(destination.top, whole.top),
                    std::min(destination.right, whole.right),
                    std::min(destination.bottom, whole.bottom)};
  // 64-bit widths keep products such as 1080*4000 from overflowing int.
  const int64_t dw = destination.right - destination.left;
  const int64_t dh = destination.bottom - destination.top;
  // False means no part of the frame lands on the picture; the caller treats that as a finished
  // drawing, not a failure.
  if (clipped.right <= clipped.left || clipped.bottom <= clipped.top || dw <= 0 || dh <= 0) {
    return false;
  }
  const int64_t sw = source.right - source.left, sh = source.bottom - source.top;
  FrameRect cut{static_cast<int>(source.left + (clipped.left - destination.left) * sw / dw),
                static_cast<int>(source.top + (clipped.top - destination.top) * sh / dh),
                static_cast<int>(source.right - (destination.right - clipped.right) * sw / dw),
                static_cast<int>(source.bottom - (destination.bottom - clipped.bottom) * sh / dh)};
  if (cut.empty()) return false;
  destination = clipped;
  source = cut;
  return true;
}

void FillRows(uint32_t* pixels, int width, int height, uint32_t colour) {
  // Fills the whole picture; the frame is drawn over it afterwards, so only the bars keep this
  // colour.
  std::fill(pixels, pixels + static_cast<size_t>(width) * height, colour);
}

// Repeats a w x h picture at 1:1 from the top-left corner over the target.
void Tile(const uint32_t* tile, PictureSize tileSize, uint32_t* target, PictureSize targetSize) {
  // Example: a 300-wide tile over a 1000-wide target is copied at x 0, 300, 600 and 900, the last
  // copy cut to min(300, 100) = 100 pixels; row y takes tile row y % tile height.
  for (int y = 0; y < targetSize.height; ++y) {
    const uint32_t* row = tile + static_cast<size_t>(y % tileSize.height) * tileSize.width;
    uint32_t* out = target + static_cast<size_t>(y) * targetSize.width;
    for (int x = 0; x < targetSize.width; x += tileSize.width) {
      std::memcpy(out + x, row,
                  static_cast<size_t>(std::min(tileSize.width, targetSize.width - x)) * 4);
    }
  }
}

// The snapshot request of the first frame: to the shell engine's desktop window, else to the
// first monitor window.
void RequestSnapshot(const EngineState& s) {
  // Only the engine with monitor number 0 asks for a snapshot; a single-monitor host never does.
  if (s.monitorNumber.load() != 0) return;
  HWND receiver = s.inShell.load() ? EngineDesktopWindow() : AsHwnd(s.slots[0].window);
  if (receiver) PostMessage(receiver, WM_NULL, control::kSnapshotRequestWParam, 0);
}

}  // namespace

FrameRect KeepAspectCrop(PictureSize video, PictureSize primary) {
  // AspectCropSource takes the primary's size first and the video's second.
  gfx::Rect crop = AspectCropSource(primary.width, primary.height, video.width, video.height);
  return {crop.left, crop.top, crop.right, crop.bottom};
}

uint32_t VideoFramesPresented() { return g_presented.load(); }

std::atomic<bool>& FramePresentedFlag() {
  // A function-local static, shared by all allocators; within this file only PresentImage sets it.
  static std::atomic<bool> presented{false};
  return presented;
}

CAllocator::CAllocator(Window window, gfx::Device* device, VideoEventSink events)
    : window_(window), device_(device), events_(events), planes_(device) {
  // The reference taken here is dropped by the destructor through ReleaseAndClear.
  if (device_) device_->AddRef();
}

CAllocator::~CAllocator() {
  // Runs before the device is released, so every texture made on the device goes first.
  TerminateDevice();
  ReleaseAndClear(device_);
}

gfx::Result CAllocator::InitializeDevice(int videoWidth, int videoHeight) {
  if (!device_) return gfx::kFail;
  // Held so that a frame on the presenter thread never sees the size and textures half set.
  std::lock_guard guard(frameLock_);
  const EngineState& s = State();
  video_ = {videoWidth, videoHeight};
  primary_ = {0, 0, s.backBufferWidth.load(), s.backBufferHeight.load()};
  background_ = ReadDesktopBackgroundColour();
  ReleaseTextures();
  // The background colour was just read again and may differ, so every picture must refill its
  // bars.
  for (MemoryPicture& picture : pictures_) picture.barsIn = {};
  // Only fit 0 needs a texture now; the other fits make theirs when a frame first needs them.
  if (s.fitMode.load() != kFitNone) return gfx::kOk;
  // The texture keeps the video's size; with keepAspect it holds the crop, stretched.
  const auto w = static_cast<uint32_t>(videoWidth), h = static_cast<uint32_t>(videoHeight);
  if (gfx::Failed(device_->CreateTexture(w, h, 1, gfx::kUsageRenderTarget, gfx::kFormatX8R8G8B8,
                                         gfx::kPoolDefault, &videoTexture_, nullptr))) {
    ReleaseTextures();
    return gfx::kOutOfVideoMemory;
  }
  return gfx::kOk;
}

gfx::Result CAllocator::TerminateDevice() {
  std::lock_guard guard(frameLock_);
  ReleaseTextures();
  // clear plus shrink_to_fit returns the memory itself, not just the size.
  pictures_.clear();
  pictures_.shrink_to_fit();
  tileSource_.clear();
  tileSource_.shrink_to_fit();
  // A zero video size makes every later frame fail PresentImage's size check until
  // InitializeDevice runs again.
  video_ = {};
  return gfx::kOk;
}

void CAllocator::ReleaseTextures() {
  planes_.Release();
  ReleaseAndClear(videoTexture_);
  ReleaseAndClear(videoStaging_);
  ReleaseAndClear(frameTexture_);
  ReleaseAndClear(frameStaging_);
}

gfx::Result CAllocator::StartPresenting() { return device_ ? gfx::kOk : gfx::kFail; }
gfx::Result CAllocator::StopPresenting() { return device_ ? gfx::kOk : gfx::kFail; }

// Taking and dropping the lock returns only once a frame being drawn has finished; frames after it
// read runState, stopRequest and paused under the same lock.
void CAllocator::WaitForFrame() { std::lock_guard guard(frameLock_); }

void CAllocator::PresentFrame(const VideoFrame& frame) { PresentImage(frame); }

void CAllocator::StreamEnded() {
  // Without a sink the end of the stream goes unreported; the failure below likewise drops the
  // error's details.
  if (events_) events_(VideoEvent::kComplete);
}

void CAllocator::PlaybackFailed(const Error&) {
  if (events_) events_(VideoEvent::kFailed);
}

// The resolved mode is stored back into the shared state, so automatic is worked out on the first
// frame and later frames read the concrete mode; oneMonitor holds when this engine renders one
// monitor or only one screen exists.
int32_t CAllocator::ResolveFitMode() {
  EngineState& s = State();
  int32_t mode = s.fitMode.load();
  if (mode == kFitAutomatic) {
    RECT screen = VirtualScreenRect();
    const bool oneMonitor = !RendersAllMonitors(s) || s.screenCount.load() <= 1;
    mode = AutomaticFit(video_, {screen.width(), screen.height()}, oneMonitor);
  }
  if (s.monitorNumber.load() > 0) mode = SingleMonitorFit(mode);
  s.fitMode.store(mode);
  return mode;
}

gfx::Result CAllocator::PresentImage(const VideoFrame& frame) {
  std::lock_guard guard(frameLock_);
  EngineState& s = State();
  // Frames draw only while the video drives a running loop; a stop waits for this lock.
  if (s.runState.load() != kVideoDriven || s.stopRequest.load() || s.paused.load() != 0) {
    return gfx::kOk;
  }
  if (!device_ || video_.width != frame.width() || video_.height != frame.height()) {
    return gfx::kOk;
  }
  // A pending snapshot makes this frame count as the first, so the snapshot shows video.
  const bool first = s.snapshotPending.exchange(false) || !FramePresentedFlag().load();
  // In the shell, ShellFrameCheck can refuse the frame before it counts as presented.
  if (s.inShell.load() && !ShellFrameCheck()) return gfx::kOk;
  FramePresentedFlag().store(true);
  gfx::Result result = gfx::kOk;
  const int32_t fitMode = ResolveFitMode();
  if (fitMode != kFitNone) {
    // Effects advance once a frame; in fit 0 the frame drawing below advances them itself.
    IncEffect();
    result = PresentToMonitors(frame, fitMode);
  } else if (videoTexture_) {
    const FrameRect crop = s.keepAspect.load() != 0
                               ? KeepAspectCrop(video_, {primary_.right - primary_.left,
                                                         primary_.bottom - primary_.top})
                               : FrameRect{};
    DrawIntoTexture(frame, videoStaging_, videoTexture_, crop);
    PluginUpdate();
    RenderFrame();
  }
  // Counted even when a monitor's present failed, and in fit 0 without a video texture.
  ++g_presented;
  if (first) RequestSnapshot(s);
  return result;
}

gfx::Result CAllocator::PresentToMonitors(const VideoFrame& frame, int32_t fitMode) {
  const EngineState& s = State();
  const FrameObjects objects = TakeFrameObjects();
  // The effect tables stay as they are until every monitor of this frame is presented.
  EffectFrameGuard effectFrame;
  // pictures_ only ever grows, so a slot keeps its picture, and the bars it remembers, across
  // frames.
  const int count = std::min(s.screenCount.load(), kMaxScreens);
  if (pictures_.size() < static_cast<size_t>(count)) pictures_.resize(count);
  // Reset so that a slot copies only drawings made for this frame.
  for (MemoryPicture& picture : pictures_) picture.drawn = nullptr;
  const bool effects = EffectsActive();
  // The frame goes up to the device once for all slots; when the texture cannot be made,
  // PresentSlotThroughDevice presents nothing.
  if (effects && EnsureFrameTexture()) DrawIntoTexture(frame, frameStaging_, frameTexture_, {});
  gfx::Result result = gfx::kOk;
  for (int i = 0; i < count; ++i) {
    if (!s.slots[i].renderedHere.load()) continue;
    // Without perScreen every slot presents through swap chain 0.
    gfx::SwapChain* chain = objects.swapChains[s.perScreen.load() ? i : 0];
    if (!chain) continue;
    // The result returned is the last slot's; an earlier slot's failure is overwritten.
    result = effects ? PresentSlotThroughDevice(i, fitMode, chain)
                     : PresentSlotFromMemory(frame, i, fitMode, chain);
  }
  return result;
}

gfx::Result CAllocator::PresentSlotFromMemory(const VideoFrame& frame, int slot, int32_t fitMode,
                                              gfx::SwapChain* chain) {
  const EngineState& s = State();
  HWND target = PresentTarget(s, slot);
  ShowTarget(target);
  gfx::PresentParameters params;
  chain->GetPresentParameters(&params);
  const PictureSize size{static_cast<int32_t>(params.backBufferWidth),
                         static_cast<int32_t>(params.backBufferHeight)};
  // A back buffer of zero size draws nothing and reports success.
  if (size.width <= 0 || size.height <= 0) return gfx::kOk;
  const FitCopy plan = PlanFitCopy(fitMode, video_, FitTargetOf(AsHwnd(s.slots[slot].window)));
  MemoryPicture& picture = pictures_[slot];
  // A new size or plan drops the fallback pixels and forgets which pictures hold bars, so the next
  // drawing starts from the background.
  if (picture.size.width != size.width || picture.size.height != size.height ||
      !SamePlan(picture.plan, plan)) {
    picture.size = size;
    picture.plan = plan;
    picture.pixels.clear();
    picture.barsIn = {};
  }
  uint32_t* pixels = MemoryToDrawInto(chain, picture);
  // A monitor of the same size and plan as an earlier one gets a copy of its drawing.
  const uint32_t* same = nullptr;
  // Only lower slots are searched, and only their drawings from this frame, as drawn was cleared
  // in PresentToMonitors.
  for (int j = 0; j < slot && !same; ++j) {
    const MemoryPicture& other = pictures_[j];
    if (other.drawn && other.size.width == size.width && other.size.height == size.height &&
        SamePlan(other.plan, plan)) {
      same = other.drawn;
    }
  }
  if (same) {
    // Equal size means an equal byte count, since both pictures have a pitch of width * 4.
    std::memcpy(pixels, same, static_cast<size_t>(size.width) * size.height * 4);
  } else if (!DrawPicture(frame, picture, pixels)) {
    return gfx::kFail;
  }
  // Recorded so that higher slots of the same size and plan can copy it.
  picture.drawn = pixels;
  return chain->PresentFromMemory(pixels, size.width * 4, target.id);
}

// The swap chain's next picture when it offers one of the monitor's layout (then the present
// copies nothing), else the monitor's own memory.
uint32_t* CAllocator::MemoryToDrawInto(gfx::SwapChain* chain, MemoryPicture& picture) {
  void* bits = nullptr;
  int32_t pitch = 0;
  // A chain picture with padded rows would not fit the width * 4 pitch that DrawPicture and the
  // present use, so it falls back to the monitor's own memory.
  if (gfx::Succeeded(gfx::NextMemoryPicture(chain, &bits, &pitch)) &&
      pitch == picture.size.width * 4) {
    return static_cast<uint32_t*>(bits);
  }
  picture.pixels.resize(static_cast<size_t>(picture.size.width) * picture.size.height);
  return picture.pixels.data();
}

bool CAllocator::DrawPicture(const VideoFrame& frame, MemoryPicture& picture, uint32_t* pixels) {
  const FitCopy& plan = picture.plan;
  // barsIn is a ring of three: a chain rotating through up to three pictures has each one filled
  // once, and a fourth pointer overwrites the oldest entry. Since a frame only covers its
  // destination, the bars survive in each picture.
  if (std::find(picture.barsIn.begin(), picture.barsIn.end(), pixels) == picture.barsIn.end()) {
    FillRows(pixels, picture.size.width, picture.size.height, background_);
    picture.barsIn[picture.nextBars++ % picture.barsIn.size()] = pixels;
  }
  // A plan without a copy leaves the background alone on the screen.
  if (!plan.copy) return true;
  if (plan.tile) {
    // Tiling converts the whole frame at its own size once, then repeats it at 1:1 over the
    // picture.
    tileSource_.resize(static_cast<size_t>(video_.width) * video_.height);
    FrameTarget whole{reinterpret_cast<uint8_t*>(tileSource_.data()),
                      video_.width * 4,
                      video_.width,
                      video_.height,
                      {}};
    if (!frame.Convert(whole)) return false;
    Tile(tileSource_.data(), video_, pixels, picture.size);
    return true;
  }
  gfx::Rect destination =
      plan.destination.value_or(gfx::Rect{0, 0, picture.size.width, picture.size.height});
  FrameRect source = ToFrameRect(plan.source);
  if (!ClipToPicture(destination, source, picture.size, video_)) return true;
  FrameTarget target;
  target.pitch = picture.size.width * 4;
  // The target starts at the destination's top-left within the picture and keeps the picture's
  // pitch, so Convert writes only inside the clipped rectangle.
  target.pixels = reinterpret_cast<uint8_t*>(pixels) +
                  static_cast<size_t>(destination.top) * target.pitch +
                  static_cast<size_t>(destination.left) * 4;
  target.width = destination.right - destination.left;
  target.height = destination.bottom - destination.top;
  target.source = source;
  return frame.Convert(target).ok();
}

bool CAllocator::EnsureFrameTexture() {
  if (frameTexture_) return true;
  // Made at the video's size on the first effects frame and kept until ReleaseTextures.
  const auto w = static_cast<uint32_t>(video_.width), h = static_cast<uint32_t>(video_.height);
  return gfx::Succeeded(device_->CreateTexture(w, h, 1, gfx::kUsageRenderTarget,
                                               gfx::kFormatX8R8G8B8, gfx::kPoolDefault,
                                               &frameTexture_, nullptr));
}

// On the device the planes go up at 1.5 bytes a pixel and the shader converts them; frames
// without 4:2:0 planes are converted here into a system-memory texture and copied up.
bool CAllocator::DrawIntoTexture(const VideoFrame& frame, gfx::Texture*& staging,
                                 gfx::Texture* texture, const FrameRect& source) {
  if (!texture) return false;
  // The planes path comes first; the staging copy below runs only when the planes cannot be
  // uploaded or drawn.
  if (planes_.Upload(frame) && planes_.Draw(texture, source)) return true;
  // The staging texture lives in system memory and is kept across frames once made.
  if (!staging) {
    const auto w = static_cast<uint32_t>(video_.width), h = static_cast<uint32_t>(video_.height);
    if (gfx::Failed(device_->CreateTexture(w, h, 1, 0, gfx::kFormatA8R8G8B8, gfx::kPoolSystemMem,
                                           &staging, nullptr))) {
      return false;
    }
  }
  gfx::LockedRect locked;
  if (gfx::Failed(staging->LockRect(0, &locked, nullptr, 0))) return false;
  FrameTarget target{static_cast<uint8_t*>(locked.bits), locked.pitch, video_.width, video_.height,
                     source};
  const bool converted = frame.Convert(target).ok();
  // Unlocked whether or not the conversion worked, before the upload reads it.
  staging->UnlockRect(0);
  return converted && gfx::Succeeded(device_->UpdateTexture(staging, texture));
}

// The effect pass needs the frame on the device: the whole frame texture copied into the
// slot's effect source by the fit plan, then the pass, then the present.
gfx::Result CAllocator::PresentSlotThroughDevice(int slot, int32_t fitMode, gfx::SwapChain* chain) {
  const EngineState& s = State();
  gfx::Surface* target = EffectSourceSurface(slot);
  // A slot without an effect source, or a frame without a frame texture, is skipped with success.
  if (!target || !frameTexture_) return gfx::kOk;
  HWND window = AsHwnd(s.slots[slot].window);
  const FitCopy plan = PlanFitCopy(fitMode, video_, FitTargetOf(window));
  device_->SetRenderTarget(0, target);
  // The background is filled in before the copy, so what the destination leaves uncovered shows as
  // bars.
  if (plan.clear) device_->ColorFill(target, nullptr, background_);
  gfx::Surface* image = nullptr;
  if (plan.copy && gfx::Succeeded(frameTexture_->GetSurfaceLevel(0, &image))) {
    // An empty source or destination passes null, which stands for the whole surface.
    device_->StretchRect(image, plan.source ? &*plan.source : nullptr, target,
                         plan.destination ? &*plan.destination : nullptr, gfx::kFilterLinear);
    image->Release();
  }
  DrawEffectPass(slot);
  HWND presentTo = PresentTarget(s, slot);
  ShowTarget(presentTo);
  // Presented to the same window as the memory path, which may be the monitor window's parent.
  return chain->Present(nullptr, nullptr, presentTo.id, nullptr, 0);
}

}  // namespace mv::engine
