#pragma once

// The configuration application's live preview. In that process nothing starts by itself: the
// application hands the engine a window and a renderer, and the engine shows one screen's scene
// in a part of that window. The picture goes into a "MURAVEL" child of the window, placed over
// that part, and the same child is where the application's control messages arrive.
//
// A thread of the engine's own (the preview's entry thread) owns the child window, runs its
// messages and does every start and stop, whichever thread of the application asks for them:
// the application calls from its user-interface thread and from short-lived worker threads, and
// a window whose owner thread has ended would never hear of a message again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/engine_state.h"

namespace mv::engine {

// The longest renderer path PreviewEngine takes, terminator included. A longer one is refused
// rather than cut: a cut path would name another file.
inline constexpr size_t kMaxPreviewPath = 4096;

// Switches the preview to another renderer: stops the loop, frees the renderer and releases the
// device, then starts the renderer at path on window (a picture's path shows the picture).
// 1: the preview runs. 0: path is null (the preview stops for good), or the start failed or
// window does not exist (the preview shows nothing). Never ends the process. Waits at most 30
// seconds for the preview's thread; after that it answers 0 while the switch goes on.
int32_t PreviewEngine(Window window, const char* path);

// Stores the part of the preview window the preview fills (client coordinates; until the first
// call it fills the whole window) and moves the picture there. Returns whether the rectangle
// equals the one stored before; then nothing is moved or drawn again.
bool SetPreviewCoords(const Rect& rect);

// The preview's attachment, at the end of a successful start: the child goes over the preview
// rectangle and is shown. Entry thread only.
void AttachPreview();

// The video file the preview plays: VideoSample "PreviewVideo" in the configuration process,
// empty in every other.
std::string PreviewVideo();

}  // namespace mv::engine
