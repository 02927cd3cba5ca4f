#pragma once

// The numbers this process gave the registered messages the engine's windows receive and send.

#include "platform/windowing/types.h"

namespace mv::engine {

struct ControlMessages {
  UINT notify = 0;
  UINT destroy = 0;
  UINT pause = 0;
  UINT update = 0;
  UINT registerHost = 0;
  UINT newSkin = 0;
};

// Registered on first use.
const ControlMessages& EngineMessages();

}  // namespace mv::engine
