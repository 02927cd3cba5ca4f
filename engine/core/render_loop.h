#pragma once

// The render loop: a thread paced by the frame clock that advances the renderer's scene and
// draws one frame per tick, and the start, stop, pause and resume protocol around it.

#include <cstdint>
#include <functional>

#include "engine/core/engine_state.h"
#include "engine/core/frame_clock.h"

namespace mv::engine {

// 0: started or already running; 4: the render thread could not be created.
int32_t StartRenderLoop(Window window, int32_t state);
int32_t StopRenderLoop();
// 0: done; 4: the loop is not running.
int32_t SetRenderLoopState(int32_t state);
// Pause or resume without the wallpaper snapshot of a pause.
int32_t SetLoopStateQuiet(int32_t state);
void SetScreenUpdateFrequency(int32_t framesPerSecond);
void SetMinFrameRate(int32_t framesPerSecond);
// Sets the frame rate the renderer asks for, given the current one.
void ApplyRendererFrameRate();

// The process's frame clock (created on first use).
FrameClock& TheFrameClock();

// Called once per tick by the render thread after the scene was advanced. The engine's
// RenderFrame by default; tests may put a counter in its place. Returns nothing; draws.
using FrameDrawer = void (*)();
void SetFrameDrawerForTesting(FrameDrawer drawer);

// Whether a device exists (the render thread draws only then). Tests may claim one.
bool DeviceExists();
void SetDeviceClaimForTesting(bool claimed);

// ---- Render threads that outlive their stop -------------------------------------------------
// StopRenderLoop gives the render thread 5 seconds. A thread still inside a call of the renderer
// after that, and a render thread that stopped its own loop (it cannot wait for itself), go on
// running for a while. Such a thread is stale: it leaves as soon as its call returns and touches
// nothing more, and what it may still touch (the device objects of its frame and the renderer)
// is abandoned instead of released.

// Whether the calling thread is a render thread (current or stale).
bool OnRenderThread();

// Whether the calling thread is a render thread whose loop was stopped without it.
bool CallerIsStaleRenderThread();

// Whether a render thread that ran with the device objects and renderer now in place may still
// run. A thread that stopped its own loop is waited for (at most 5 seconds, answering messages
// sent to this thread); one whose stop already timed out is not waited for again.
bool RenderThreadMayStillRun();

// The device objects of a start are gone (released or abandoned): threads started from now on
// belong to the next ones.
void BeginNextDeviceGeneration();

}  // namespace mv::engine
