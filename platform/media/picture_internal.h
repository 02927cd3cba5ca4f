#pragma once

// Helpers shared by the picture sources of this module; not part of its interface.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

#include "platform/base/expected.h"
#include "platform/media/picture.h"

namespace mv::media {

// Owners of FFmpeg objects, freed by their own free functions.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// An FFmpeg error code as a one-line text.
std::string AvErrorText(int code);

// Checks width x height against caps; the error names what was refused.
Expected<void> CheckPictureSize(int width, int height, int maxWidth, int maxHeight,
                                int64_t maxPixels);

// A picture of the given size with zeroed pixels; the size must have passed CheckPictureSize.
Picture AllocatePicture(int width, int height);

// Up to limit bytes from the start of a file.
Expected<std::string> ReadFilePrefix(const std::string& path, size_t limit);

// Converts (and, when the sizes differ, resamples) a frame of any pixel format into picture,
// which already has the wanted size.
Expected<void> FrameToPicture(const AVFrame& frame, Picture& picture);

}  // namespace mv::media
