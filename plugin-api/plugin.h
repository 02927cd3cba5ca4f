#pragma once

// The contract between the engine and a renderer plug-in: the records and codes that cross, and
// the entry points a plug-in library exports. A library counts as a plug-in when it exports the
// first six entries below; the engine tolerates any of them missing and uses a substitute.
//
// Every entry is a plain C function with an undecorated name. Texts are UTF-16 (char16_t);
// everything else is 32-bit integers and pointers. Nothing may be thrown across these calls.

#include <cstddef>
#include <cstdint>

#include "plugin-api/plugin_handles.h"

namespace mv::plugin {

// A rectangle in virtual-screen coordinates: left, top, right, bottom.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};
static_assert(sizeof(Rect) == 16);

// Codes of QueryDefaultSettings. The engine passes its own value; a plug-in without an opinion
// returns it unchanged.
enum QueryCode : uint32_t {
  QueryMultisample = 1,     // multisample type of the device; 0 switches multisampling off
  QueryUsesVideo = 2,       // non-zero: the plug-in draws with the engine's video texture
  QueryFrameRate = 3,       // frames per second the plug-in wants
  QueryFitMode = 4,         // picture fit mode for this renderer
  QueryKeepAspect = 5,      // crop video frames to the primary monitor's shape
  QueryPerMonitor = 6,      // non-zero: one scene per monitor instead of one spanning scene
  QueryCorrectAspect = 7,   // correct the aspect of a spanning scene (asked for 2+ monitors)
  QueryMonitorNumber = 10,  // the single monitor this engine instance renders; answer ignored
};

// Codes of NotificationProcedure. Only NotifySettingsChanged carries a value.
enum NotifyCode : int32_t {
  NotifyLoopStarted = 1,
  NotifyLoopStopped = 2,
  NotifyPaused = 3,
  NotifyResumed = 4,
  NotifyVideoEnded = 5,
  NotifySettingsChanged = 6,
};

// Answers of RenderSceneOnScreen besides "drawn" (any other value).
inline constexpr int32_t kRenderUnchanged = -2;  // present nothing for this monitor
inline constexpr int32_t kRenderNothing = -1;    // nothing to show: the monitor window is hidden

// Filled by GetPluginDetails: a flat block whose layout outside tools rely on. Each text is 255
// UTF-16 units with its terminating zero; bytes behind the zero are left as the caller gave them.
inline constexpr size_t kDetailsTextUnits = 255;
struct PluginDetails {
  uint32_t Size;
  char16_t Name[kDetailsTextUnits];
  char16_t Author[kDetailsTextUnits];
  char16_t WebAddress[kDetailsTextUnits];
  char16_t SupportAddress[kDetailsTextUnits];
  char16_t Extra1[kDetailsTextUnits];
  char16_t Extra2[kDetailsTextUnits];
  char16_t Description[kDetailsTextUnits];
  uint8_t reserved[2];  // the record's stated size is two bytes longer than its fields
};
inline constexpr uint32_t kPluginDetailsSize = 3576;
static_assert(sizeof(PluginDetails) == kPluginDetailsSize);
static_assert(offsetof(PluginDetails, Name) == 4);
static_assert(offsetof(PluginDetails, Author) == 514);
static_assert(offsetof(PluginDetails, WebAddress) == 1024);
static_assert(offsetof(PluginDetails, SupportAddress) == 1534);
static_assert(offsetof(PluginDetails, Extra1) == 2044);
static_assert(offsetof(PluginDetails, Extra2) == 2554);
static_assert(offsetof(PluginDetails, Description) == 3064);

// Entry types, in the order in which the engine looks them up.
extern "C" {
using QueryDefaultSettingsFn = int32_t (*)(uint32_t code, uint32_t value);
using FreePluginFn = void (*)(PluginDevice* device, uint32_t screenCount, PluginWindow window);
using SetupPluginFn = int32_t (*)(PluginDevice* device, const Rect* backBuffer,
                                  uint32_t screenCount, PluginWindow window);
using NotificationProcedureFn = void (*)(int32_t code, int32_t value);
using UpdateSceneFn = void (*)();
using RenderSceneOnScreenFn = int32_t (*)(uint32_t screenIndex, PluginDevice* device,
                                          const Rect* wholeArea, const Rect* target,
                                          PluginWindow window);
using SaveContentsFn = int32_t (*)();
using GetPluginDetailsFn = int32_t (*)(PluginDetails* details);
using ConfigPluginFn = int32_t (*)(PluginWindow mainWindow);
}

// The names the engine looks up, in its lookup order.
inline constexpr const char* kQueryDefaultSettings = "QueryDefaultSettings";
inline constexpr const char* kFreePlugin = "FreePlugin";
inline constexpr const char* kSetupPlugin = "SetupPlugin";
inline constexpr const char* kNotificationProcedure = "NotificationProcedure";
inline constexpr const char* kUpdateScene = "UpdateScene";
inline constexpr const char* kRenderSceneOnScreen = "RenderSceneOnScreen";
inline constexpr const char* kSaveContents = "SaveContents";
inline constexpr const char* kGetPluginDetails = "GetPluginDetails";
inline constexpr const char* kConfigPlugin = "ConfigPlugin";

// The engine's module name, by which a plug-in finds the engine already loaded in its process
// (dlopen with RTLD_NOLOAD) to resolve the exports it may call back.
inline constexpr const char* kEngineModuleName = "muracore.dll";

// Engine exports a plug-in may call back (all plain C, undecorated).
extern "C" {
using SetScreenUpdateFrequencyFn = void (*)(int32_t framesPerSecond);
using StartRenderLoopFn = int32_t (*)(PluginWindow window, int32_t state);
using StopRenderLoopFn = int32_t (*)();
using SetRenderLoopStateFn = int32_t (*)(int32_t state);
using ReloadSettingsFn = int32_t (*)();
using ForceReloadOfSettingsFn = int32_t (*)();
// Video (for a plug-in that answers QueryUsesVideo with non-zero). Paths are UTF-16. The texture
// is a gfx::Texture of the engine's device, valid until the next pause, switch or free.
using SetupVideoTextureFn = int32_t (*)(const char16_t* path);
using GetVideoTextureFn = void* (*)();
using FreeVideoTextureFn = void (*)();
using PauseVideoFn = void (*)();
using ResumeVideoFn = void (*)();
using ResetVideoFn = int32_t (*)(const char16_t* path);
using RestartVideoFn = int32_t (*)();
}

}  // namespace mv::plugin
