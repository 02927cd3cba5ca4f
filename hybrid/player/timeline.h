#pragma once

// How a layer moves from one frame to the next: its rotation, and for an animation which frame
// it shows, with the standard loop, the loops that run on past it, and the pause on the last
// frame after each pass.
//
// Counters start from 32-bit file values and only ever grow by one per frame or take another
// file value, so they are kept in 64 bits: nothing a settings file holds can overflow them.

#include <cstdint>

#include "hybrid/file/hybrid_file.h"

namespace mv::hybrid {

// The pause lengths are drawn from the generator of the platform the scenes were made on: a
// linear congruential generator giving 15-bit numbers, 0 to 32767. The C library's rand() here
// gives 31 bits, which would change every random pause.
class Random15 {
 public:
  static constexpr int kMax = 32767;

  void Seed(uint32_t seed) { state_ = seed; }
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_ = 1;
};

// What a layer carries from frame to frame. All of it starts afresh whenever the settings are
// read; the gap countdown lives apart (see AdvanceLayer).
struct LayerTimeline {
  int64_t counter = 0;       // the animation frame to show; outside 0..N-1 shows frame 0
  int64_t loop_counter = 0;  // standard loops counted so far
  double angle = 0;          // degrees
  double angle_step = 0;     // degrees per frame

  static LayerTimeline FromSettings(const LayerSettings& layer);
};

// One frame of a layer: the angle grows by its step; for an animation of frame_count frames
// (pass is_animation false for a still picture) the counter moves on by one, with the loop and
// pause rules. gap_countdown is the number of frames the last frame is still held; it is kept
// by the caller across reloads.
void AdvanceLayer(LayerTimeline& timeline, int64_t& gap_countdown, const LayerSettings& layer,
                  bool is_animation, uint32_t frame_count, Random15& random);

}  // namespace mv::hybrid
