// MuravelHybrid.dll: the layered-animation plug-in's exports. Each is a thin edge over the one
// player of the process; nothing is thrown across them.

#include <cstring>
#include <new>

#include "hybrid/player/engine_link.h"
#include "hybrid/player/player.h"
#include "platform/base/export.h"
#include "plugin-api/plugin.h"

namespace {

using mv::hybrid::Player;
using mv::plugin::PluginDetails;
using mv::plugin::PluginDevice;
using mv::plugin::PluginWindow;
using mv::plugin::Rect;

// The player is built in place and never destroyed: global objects of a library that is
// unloaded while other threads run must be trivially destructible. FreePlugin leaves it holding
// no memory and no device object.
alignas(Player) unsigned char g_player_storage[sizeof(Player)];

Player& ThePlayer() {
  static Player* player = new (g_player_storage) Player;
  return *player;
}

__attribute__((constructor)) void AtLoad() {
  mv::hybrid::FindEngine();
  ThePlayer();
}

// Copies a text with its terminating zero; the rest of the field stays as the caller gave it.
void CopyText(char16_t* field, const char16_t* text) {
  std::memcpy(field, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
}

template <typename Call>
auto Guarded(Call call, decltype(call()) on_failure) noexcept {
  try {
    return call();
  } catch (...) {
    return on_failure;
  }
}

}  // namespace

extern "C" {

MV_EXPORT int32_t QueryDefaultSettings(uint32_t code, uint32_t value) {
  return ThePlayer().Query(code, value);
}

MV_EXPORT void FreePlugin(PluginDevice*, uint32_t, PluginWindow) {
  Guarded(
      [] {
        ThePlayer().Free();
        return 0;
      },
      0);
}

MV_EXPORT int32_t SetupPlugin(PluginDevice* device, const Rect*, uint32_t, PluginWindow) {
  // A failure inside still leaves a player that draws nothing; the engine may go on.
  Guarded([device] { return ThePlayer().Setup(device); }, 1);
  return 1;
}

MV_EXPORT void NotificationProcedure(int32_t code, int32_t value) {
  Guarded(
      [code, value] {
        ThePlayer().Notify(code, value);
        return 0;
      },
      0);
}

MV_EXPORT void UpdateScene() {
  Guarded(
      [] {
        ThePlayer().Update();
        return 0;
      },
      0);
}

MV_EXPORT int32_t RenderSceneOnScreen(uint32_t, PluginDevice* device, const Rect*,
                                      const Rect* target, PluginWindow) {
  return Guarded([device, target] { return ThePlayer().Render(device, target); }, 0);
}

MV_EXPORT int32_t GetPluginDetails(PluginDetails* details) {
  if (!details) return static_cast<int32_t>(mv::plugin::kPluginDetailsSize);
  details->Size = mv::plugin::kPluginDetailsSize;
  CopyText(details->Name, u"QLAPlayer");
  CopyText(details->Author, u"Halvorne");
  CopyText(details->WebAddress, u"https://www.halvorne.example/muravel");
  CopyText(details->SupportAddress, u"https://www.halvorne.example/forum");
  CopyText(details->Extra1, u"");
  CopyText(details->Extra2, u"");
  CopyText(details->Description, u"QLA Playing Nuvra");
  return 0;
}

}  // extern "C"
