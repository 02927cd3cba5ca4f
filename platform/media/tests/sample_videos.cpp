/*
 * Builds ffmpeg argument lists for test clips and reads a counting clip's frame index back from
 * decoded frames. MakeCountingClip starts from a black grey source, draws the eight counting
 * blocks with the geq filter, then adds the codec, the optional tone and the container flags
 * before running the program. The two readers share IndexFrom: it samples the centre of each block
 * and assembles the bits, taking the level from a luma plane or from a BGRA picture's green byte.
 */
#include "platform/media/tests/sample_videos.h"

#include <vector>

#include "platform/media/tests/sample_pictures.h"

namespace mv::testing {
namespace {

// Bit b of the frame number N is white in block b: columns of a quarter, rows of a half.
constexpr const char* kBlocks =
    "geq=lum='255*mod(floor(N/pow(2,floor(X*4/W)+4*floor(Y*2/H))),2)':cb=128:cr=128";

// Block b's centre, in a picture of width x height.
void BlockCentre(int b, int width, int height, int& x, int& y) {
  // Centres sit at odd eighths across and odd quarters down; block 5 of 320 x 180 is at x = 3 *
  // 320 / 8 = 120, y = 3 * 180 / 4 = 135.
  x = (2 * (b % 4) + 1) * width / 8;
  y = (2 * (b / 4) + 1) * height / 4;
}

template <typename Level>
int IndexFrom(int width, int height, Level level) {
  // Bit b of the index comes from block b, so an all-white frame reads 255 and an all-black one 0.
  int index = 0;
  for (int b = 0; b < 8; ++b) {
    int x = 0, y = 0;
    BlockCentre(b, width, height, x, y);
    const int value = level(x, y);
    // A level strictly between 64 and 192 is neither black nor white, as at a misplaced sample or
    // a broken decode; the whole frame then reads -1 rather than a guess.
    if (value > 64 && value < 192) return -1;
    if (value >= 192) index |= 1 << b;
  }
  return index;
}

}  // namespace

bool MakeCountingClip(const std::string& path, const ClipOptions& o) {
  // The colour source rounds 4:2:0 sizes to even numbers, so odd sizes are scaled to in grey.
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "color=c=black:s=" + std::to_string(o.width + o.width % 2) + "x" +
          std::to_string(o.height + o.height % 2) + ":r=" + std::to_string(o.fps) +
          ",format=gray,scale=" + std::to_string(o.width) + ":" + std::to_string(o.height)};
  // The tone is a second lavfi input; without a duration it never ends, which is why -shortest is
  // added below.
  if (o.withAudio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440"});
  args.insert(args.end(), {"-vf", std::string(kBlocks) + ",format=yuv420p", "-frames:v",
                           std::to_string(o.frames)});
  // The ffv1 branch takes neither keyframeInterval nor B-frames, so those options only shape the
  // H.264 clips.
  if (o.codec == "ffv1") {
    args.insert(args.end(), {"-c:v", "ffv1"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-g",
                             std::to_string(o.keyframeInterval), "-bf", "2"});
  }
  // -shortest stops the output when the video ends, cutting off the endless sine source.
  if (o.withAudio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  // Only names ending in .mp4 get +faststart, which moves the index in front of the coded frames.
  if (path.size() > 4 && path.substr(path.size() - 4) == ".mp4")
    args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(path);
  return RunFfmpeg(args);
}

bool MakeSolidClip(const std::string& path, const std::string& colour, int width, int height,
                   int frames) {
  return RunFfmpeg(
      {"-f", "lavfi", "-i",
       "color=c=" + colour + ":s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=30",
       "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", path});
}

bool MakeAudioOnlyFile(const std::string& path) {
  return RunFfmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", "-f", "mp4", path});
}

int FrameIndexOfLuma(const uint8_t* luma, int stride, int width, int height) {
  return IndexFrom(width, height, [&](int x, int y) { return luma[y * stride + x]; });
}

int FrameIndexOf(const Picture& picture) {
  return IndexFrom(picture.width, picture.height,
                   [&](int x, int y) { return picture.Row(y)[x * 4 + 1]; });
}

}  // namespace mv::testing
