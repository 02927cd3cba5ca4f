#pragma once

// Test clips made by the ffmpeg program, and reading them back. A counting clip shows its frame
// index as eight large black or white blocks (two rows of four, bit 0 at the top left), so any
// decoded or converted frame tells which frame it is, at any size and after lossy coding.

#include <cstdint>
#include <string>

#include "platform/media/picture.h"

namespace mv::testing {

struct ClipOptions {
  int width = 320;
  int height = 180;
  int frames = 60;  // at most 256: the blocks count that far
  int fps = 30;
  // H.264 with a keyframe every `keyframeInterval` frames and B-frames (so decode order differs
  // from presentation order); "ffv1" for a lossless codec that takes odd sizes in 4:2:0.
  std::string codec = "h264";
  int keyframeInterval = 10;
  bool withAudio = true;  // a sine tone beside the video, which playback must ignore
};

// Writes a counting clip to path (its container chosen by the name: .mp4 with the index at the
// front, .mkv). Whether the ffmpeg program made it.
bool MakeCountingClip(const std::string& path, const ClipOptions& options = {});

// A clip of one colour (an ffmpeg colour name or 0xRRGGBB), H.264 4:2:0 in .mp4.
bool MakeSolidClip(const std::string& path, const std::string& colour, int width, int height,
                   int frames);

// A file with only an audio stream.
bool MakeAudioOnlyFile(const std::string& path);

// The frame index a counting clip's frame shows: from its luma plane (stride bytes per row) or
// from a BGRA picture of any size. -1 when a block is neither clearly black nor clearly white.
int FrameIndexOfLuma(const uint8_t* luma, int stride, int width, int height);
int FrameIndexOf(const Picture& picture);

}  // namespace mv::testing
