#pragma once

// Points where the engine's core hands over to its other subsystems: effects, desktop
// attachment, the random switcher, the wallpaper snapshot, the still-image renderer, video,
// automatic pausing and icon transparency. Each is a plain function with the subsystem's own
// name, defined in that subsystem's files, so the core calls them without knowing their parts.

#include <cstdint>

#include "engine/core/engine_state.h"
#include "platform/windowing/types.h"
#include "plugin-api/device.h"

namespace mv::engine {

struct RendererEntries;

// Effects.
void LoadEffects();             // the current background's effects, at every start
void IncEffect();               // advances every effect step, once per frame
bool EffectsActive();           // whether frames go through the effect pass
bool EffectLibraryLoaded();     // whether at least one effect library is loaded
void DrawEffectPass(int slot);  // effect source -> the slot's back buffer
gfx::Surface* EffectSourceSurface(int slot);
void ReleaseEffects();  // libraries, images, textures, shaders
// Forgets them unreleased: a render thread that outlived its stop may still draw with them.
void AbandonEffects();

// Desktop attachment in the shell process.
void StartShellEntryThread();
void ShellAttach();
void ShellDetach(bool final);
HWND EngineDesktopWindow();  // the shell engine's desktop window ("NDesk")
void ArmCrashGuard();        // the first start's 5-second mark
void ShellProcessDetach();   // gives the shell its windows back before unloading
bool ShellFrameCheck();      // false: draw nothing in this frame
void ApplyNormalIconOpacity();
void ShellQuietDetach();
void ShellDestroyRenderHosts();  // "end" to every registered render host
void ShellPauseRenderHosts(int32_t paused);

// Random background switcher.
void StartRandomBackgroundThread();
void RecordSwitcherStartTime();
bool FirstStartRandomPick();  // true: a new background was applied; give up this start

// Wallpaper snapshot.
void WritePauseSnapshot();
void WriteSnapshot();  // the snapshot request of a frame

// Still-image renderer.
void InstallStillImageRenderer(RendererEntries& entries);
void ReleaseStillImage();
void AbandonStillImage();  // forgets the texture unreleased (see AbandonEffects)

// Video.
void PauseVideoPlayback();
void ResumeVideoPlayback();
void SetVideoRate(double rate);
// Ends the video presenter's frame in progress and joins its thread; the stop of a video-driven
// loop waits for it before the loop counts as stopped.
void JoinVideoPresenter();
// Stops playback and frees the player and the presenter's device objects, before the device goes.
void ReleaseVideo();

// Automatic pausing.
void RememberMaximisedOnlyReason();
void ForgetMaximisedMemory();
void ClearUserPauseReason();
void SetUserPauseReason(bool set);
bool UserPauseReason();
void ClearLogoffFlag();
// The sources of the other pause reasons (pause_sources.cpp).
bool RunningOnBattery();
void DecideMaximisedReason();  // sets or clears the maximised reasons
bool DesktopOccluded();        // a full-screen program or a covered desktop
// The battery balloon in the notification area (message 1691 while attached) and the
// notification icon's callback (message 1088, lParam the event).
void ShowBatteryBalloon();
void OnBatteryIconCallback(LPARAM event);

// Icon transparency: what the shell's icon view and icon list do before their own procedures
// see a message. true: handled, with *result as the answer; false: passed on.
bool IconViewMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
bool IconListMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

}  // namespace mv::engine
