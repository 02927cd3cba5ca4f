// The preview engine as the pane reaches it: the engine library of the application folder's
// UI/, loaded by its absolute path once and never unloaded (its threads and windows live as
// long as the process), and the window the engine makes inside the pane's surface.
#pragma once

#include <cstdint>
#include <string>

#include "plugin-api/plugin.h"

namespace mv::config {

class PreviewEngine {
 public:
  // The engine at enginePath with both preview exports; null when the library or an export is
  // missing. The same object for the same path on every call, from any thread.
  static PreviewEngine* Load(const std::string& enginePath);

  // Shows renderer (a plug-in, or a picture's path) in window; an empty renderer stops the
  // preview for good. True when it runs.
  bool Start(uintptr_t window, const std::string& renderer) const;
  // The part of window the picture fills, in device pixels. True when it equals the last one.
  bool SetCoords(const plugin::Rect& rect) const;

 private:
  using StartFn = int32_t (*)(uintptr_t, const char*);
  using CoordsFn = int32_t (*)(const plugin::Rect*);
  StartFn start_ = nullptr;
  CoordsFn coords_ = nullptr;
};

// Posts to the window the engine made inside surface (its "MURAVEL" child): MURAVEL_NOTIFY
// with code and value, or MURAVEL_UPD. False when there is no such window yet.
bool PostNotify(uintptr_t surface, int32_t code, int32_t value);
bool PostUpdate(uintptr_t surface);

}  // namespace mv::config
