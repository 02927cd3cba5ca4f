#pragma once

// What each stage of showing a decoded 1080p frame costs on the device this runs on, for both
// ways a frame can take (see engine/core/video_presenter.h):
//   (a) swscale converts straight into the swap chain's memory picture, which is presented
//       from memory (MIT-SHM);
//   (b) the three planes go up as one-byte textures, the shader converts them while drawing
//       into a texture, that is copied into the back buffer (the fit draw at the same size), and
//       the back buffer is presented.
// Decode is the player's decode thread; every other stage is the process's CPU time less the
// decode thread's, with the device's queue run to its end inside the stage, so the device
// thread and the rasteriser's threads count where their work was asked for.

#include <string>

namespace mv::bench {

// Plays the clip once at the highest rate through both ways in turn, frame by frame, into a
// window of the clip's size, and prints a table and one row per stage. False when there is no
// device or the clip does not play.
bool ReportVideoStages(const std::string& clip);

}  // namespace mv::bench
