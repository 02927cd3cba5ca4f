#pragma once

// The built-in renderer for an ordinary picture as the background. It loads the picture once
// into a texture (recoloured on the way), copies it to every monitor by the fit mode, and from
// then on answers "nothing changed", so the render loop presents nothing until the picture, its
// settings or the wallpaper change: a still background costs next to nothing.

#include <cstdint>

namespace mv::engine {

// Its entry points are the still-image seams (InstallStillImageRenderer, ReleaseStillImage).

// How many times a picture file was decoded since the process started; for tests that check a
// refit does not decode again.
uint32_t StillImageDecodeCount();
// How many times it drew a monitor (each such answer makes the engine present); for tests that
// check a settled picture costs no presents.
uint32_t StillImageDrawCount();

// Whether the built-in renderer holds a loaded picture: the background is a still image, so
// effect steps meant only for still pictures draw.
bool StillImageShown();

}  // namespace mv::engine
