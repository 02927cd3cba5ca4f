#pragma once

// Video backgrounds: the engine plays a file for a plug-in that asks for video (videoMode) with
// one player for every monitor, and the player's frames drive the drawing through the presenter
// (video_presenter.h). The plug-in drives playback with the engine's video exports; the render
// loop pauses and resumes it; the graph window (monitor window 0) hears of the stream's end.
//
// A pause for any reason but a maximised window releases the player's threads, decoder and
// frames and the presenter's pictures and textures, keeping the position; a resume that plays
// the same file again continues from there.
//
// Each failure to play (a file that does not open, probe or decode) is reported to the
// configuration window once, and the engine runs on without frames.

#include <cstdint>
#include <string>

#include "engine/core/engine_state.h"
#include "engine/core/video_presenter.h"
#include "platform/windowing/types.h"
#include "plugin-api/device.h"

namespace mv::engine {

// The message the presenter posts to the graph window when the stream ended or failed, and the
// timer that delays the end's notice after a stream that showed no frame.
inline constexpr UINT kVideoEventMessage = 1124;
inline constexpr uintptr_t kVideoEndTimer = 1124;

// The workers of the video exports. Paths are UTF-8 here; one longer than kMaxVideoPathChars
// (video_triggers.h) is refused and reported as a file that does not play.
// 1: playback was attempted (a failure is reported, not answered); 0: not in video mode, or no
// such file after the screensaver's own video and the triggers were applied.
int32_t SetupVideoTexture(const std::string& path);
gfx::Texture* GetVideoTexture();
void FreeVideoTexture();  // stops and frees everything, forgetting the position
void PauseVideo();
void ResumeVideo();
void ResetVideo(const std::string& path);  // switches, or rewinds when the file is the same
void RestartVideo();                       // triggers say another file: switch; else rewind

// Queues an event for the graph window and posts it message 1124 (the presenter's thread).
void QueueVideoEvent(VideoEvent event);

// Message 1124 and the end timer at the graph window (the entry thread).
void HandleVideoEvents();
void HandleVideoEndTimer(HWND window);

// The playback rate stored for this engine's video: the speed in percent under
// VideoSample\Settings, named by the path the video was asked for (the screensaver's own video
// for the screensaver), before triggers; LastVideo when no video was asked for yet.
double VideoRateFromSettings();

// Raises the calling thread's priority for its lifetime, so that the threads a video's opening
// starts (the player's and the decoder's own, which inherit it) keep up with playback on a busy
// machine; the thread's own priority comes back at the end. Best effort: Linux lets a thread
// without CAP_SYS_NICE lower its nice value only down to 20 - RLIMIT_NICE, which is 20 by
// default, that is not at all; it raises as far as it is allowed and otherwise leaves things as
// they are.
class RaisedThreadPriority {
 public:
  // How many nice steps above the thread's own priority: two, the step from a normal thread to
  // the highest normal one.
  static constexpr int kSteps = 2;
  RaisedThreadPriority();
  ~RaisedThreadPriority();
  RaisedThreadPriority(const RaisedThreadPriority&) = delete;
  RaisedThreadPriority& operator=(const RaisedThreadPriority&) = delete;

 private:
  int original_ = 0;
  bool raised_ = false;
};

// Introspection for tests: the file playing (empty when none) and how often a file was opened.
std::string CurrentVideoPath();
uint32_t VideoOpenCount();

}  // namespace mv::engine
