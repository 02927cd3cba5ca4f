/*
 * Registers the engine's six control messages once and hands every caller the same table of
 * numbers.
 */
#include "engine/core/control_messages.h"

#include "common/control_names.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {

const ControlMessages& EngineMessages() {
  // The lambda runs on the first call only, and the language serialises concurrent first calls.
  static const ControlMessages messages = [] {
    ControlMessages m;
    m.notify = RegisterWindowMessage(control::kNotifyMessage);
    m.destroy = RegisterWindowMessage(control::kDestroyMessage);
    m.pause = RegisterWindowMessage(control::kPauseMessage);
    m.update = RegisterWindowMessage(control::kUpdateMessage);
    m.registerHost = RegisterWindowMessage(control::kRegisterMessage);
    m.newSkin = RegisterWindowMessage(control::kNewSkinMessage);
    return m;
  }();
  return messages;
}

}  // namespace mv::engine
