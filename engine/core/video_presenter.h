#pragma once

// The video presenter: the sink of the engine's video player that turns every decoded frame into
// what the monitors show. A video drives the drawing itself: in video mode no render thread
// runs, and each frame arrives here on the player's presenter thread at its time.
//
// Two ways a frame reaches the screen:
//   - fit mode 1..22 without effects: converted to BGRA by the fit plan straight into a memory
//     picture of the monitor's size (scaled in the same pass, bars filled once), which the swap
//     chain presents from memory. Monitors of the same size and plan share one picture: one
//     conversion, two presents.
//   - fit mode 0, or effects: uploaded as planes and converted by a shader into a texture on the
//     device (video_planes.h), where the plug-in (fit 0, with the video texture) or the fit copy
//     and the effect pass draw it.
// On the software rasteriser we run on, the first way costs a fraction of the second for frames
// that only go to the screen (video_playback_bench prints each stage of both), so those never
// go through the device; a frame the device draws with has to get there, and planes are the
// least to upload.
// Nothing is allocated per frame: pictures and textures are made when the video's size or a
// monitor's plan changes, and freed by TerminateDevice.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/picture_fit.h"
#include "engine/core/video_planes.h"
#include "platform/media/video.h"
#include "plugin-api/device.h"

namespace mv::engine {

// What the presenter tells the graph window (message 1124) besides frames.
enum class VideoEvent { kComplete, kFailed };
using VideoEventSink = void (*)(VideoEvent event);

class CAllocator final : public VideoSink {
 public:
  // For the graph window and the engine's device (referenced while this object lives).
  CAllocator(Window window, gfx::Device* device, VideoEventSink events);
  ~CAllocator() override;
  CAllocator(const CAllocator&) = delete;
  CAllocator& operator=(const CAllocator&) = delete;

  // The video's frame size is known: records it and the primary rectangle, reads the desktop
  // colour, and makes the video texture when the fit mode is 0. kFail without a device.
  gfx::Result InitializeDevice(int videoWidth, int videoHeight);
  // Frees every picture and texture; frames after this draw nothing until InitializeDevice.
  gfx::Result TerminateDevice();
  gfx::Result StartPresenting();
  gfx::Result StopPresenting();
  // One frame on every monitor this engine renders (or into the video texture for the plug-in).
  gfx::Result PresentImage(const VideoFrame& frame);

  // The texture frames are copied into in fit mode 0; null in other modes or before the video's
  // size is known. Valid until TerminateDevice.
  gfx::Texture* VideoTexture() const { return videoTexture_; }

  // Ends the frame in progress: after this returns no frame draws until the loop runs again.
  void WaitForFrame();

  // VideoSink.
  void PresentFrame(const VideoFrame& frame) override;
  void StreamEnded() override;
  void PlaybackFailed(const Error& error) override;

 private:
  // A monitor's memory pictures and the plan they are drawn for. Frames are drawn straight into
  // the swap chain's own pictures; pixels is the fallback where a chain offers none.
  struct MemoryPicture {
    std::vector<uint32_t> pixels;
    PictureSize size;
    FitCopy plan;
    // The pictures whose bars (what the frame leaves uncovered) hold the background already.
    std::array<const uint32_t*, 3> barsIn{};
    size_t nextBars = 0;
    const uint32_t* drawn = nullptr;  // this frame's drawing, once made
  };

  int32_t ResolveFitMode();
  gfx::Result PresentToMonitors(const VideoFrame& frame, int32_t fitMode);
  gfx::Result PresentSlotFromMemory(const VideoFrame& frame, int slot, int32_t fitMode,
                                    gfx::SwapChain* chain);
  gfx::Result PresentSlotThroughDevice(int slot, int32_t fitMode, gfx::SwapChain* chain);
  uint32_t* MemoryToDrawInto(gfx::SwapChain* chain, MemoryPicture& picture);
  bool DrawPicture(const VideoFrame& frame, MemoryPicture& picture, uint32_t* pixels);
  bool DrawIntoTexture(const VideoFrame& frame, gfx::Texture*& staging, gfx::Texture* texture,
                       const FrameRect& source);
  bool EnsureFrameTexture();
  void ReleaseTextures();

  Window window_;
  gfx::Device* device_;
  VideoEventSink events_;
  std::mutex frameLock_;
  PictureSize video_;
  gfx::Rect primary_;
  uint32_t background_ = 0xFF000000;
  std::vector<MemoryPicture> pictures_;  // per slot; same-shaped slots point at the first
  std::vector<uint32_t> tileSource_;
  VideoPlanes planes_;                    // frames converted on the device
  gfx::Texture* videoTexture_ = nullptr;  // fit 0: the plug-in draws it
  gfx::Texture* videoStaging_ = nullptr;  // for frames without 4:2:0 planes, made when needed
  gfx::Texture* frameTexture_ = nullptr;  // effects: the whole frame on the device
  gfx::Texture* frameStaging_ = nullptr;
};

// The centred part of a W x H frame that has the primary monitor's shape (the keepAspect crop of
// the video texture); the whole frame when either size is empty.
FrameRect KeepAspectCrop(PictureSize video, PictureSize primary);

// Whether a frame has been presented since the video was last opened.
std::atomic<bool>& FramePresentedFlag();

// Frames presented since the process started; for tests.
uint32_t VideoFramesPresented();

}  // namespace mv::engine
