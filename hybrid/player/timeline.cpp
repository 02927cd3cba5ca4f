#include "hybrid/player/timeline.h"

namespace mv::hybrid {

namespace {

// The end of a pass: the last frame of the pass is held, then by the countdown as it stood the
// pause goes on, begins, or is over and the animation starts again at frame 0.
void EndPass(LayerTimeline& timeline, int64_t& gap_countdown, int64_t last_frame,
             const LayerSettings& layer, Random15& random) {
  timeline.counter = last_frame;
  if (gap_countdown != 0) {
    if (--gap_countdown != 0) return;
  } else if (layer.animation_gap > 0) {
    gap_countdown = layer.animation_gap;
    return;
  } else if (layer.animation_gap < 0) {
    // The remainder takes the sign of the random number: 0 .. |gap| - 1.
    gap_countdown = random.Next() % int64_t{layer.animation_gap} + layer.min_animation_gap;
    return;
  }
  timeline.counter = 0;
}

}  // namespace

LayerTimeline LayerTimeline::FromSettings(const LayerSettings& layer) {
  LayerTimeline timeline;
  timeline.counter = layer.starting_frame;
  timeline.loop_counter = layer.initial_loop_count;
  timeline.angle = layer.start_angle / 1000.0;
  timeline.angle_step = layer.angle_increment / 1000.0;
  return timeline;
}

void AdvanceLayer(LayerTimeline& timeline, int64_t& gap_countdown, const LayerSettings& layer,
                  bool is_animation, uint32_t frame_count, Random15& random) {
  timeline.angle += timeline.angle_step;
  if (!is_animation) return;
  const int64_t frames = frame_count;
  const int64_t standard_end = layer.standard_max_frame;
  ++timeline.counter;
  int64_t last_frame = frames - 1;
  if (standard_end < frames && standard_end != -1 && layer.exceed_loop_count > 0 &&
      timeline.counter == standard_end) {
    last_frame = standard_end - 1;
    // Every frame of a pause after the standard loop counts as a loop too: the counter is
    // tested again on each of them.
    if (++timeline.loop_counter > layer.exceed_loop_count) {
      timeline.loop_counter = 0;  // run on into the frames after the standard loop
      return;
    }
  } else if (timeline.counter < frames) {
    return;
  }
  EndPass(timeline, gap_countdown, last_frame, layer, random);
}

}  // namespace mv::hybrid
