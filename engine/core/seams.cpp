#include "engine/core/seams.h"

#include "engine/core/plugin_host.h"

namespace mv::engine {

void LoadEffects() {}
void IncEffect() {}
bool EffectsActive() { return State().effectsActive.load(); }
bool EffectLibraryLoaded() { return State().effectLibraryCount.load() > 0; }
void DrawEffectPass(int) {}
gfx::Surface* EffectSourceSurface(int) { return nullptr; }
void ReleaseEffects() {}
void AbandonEffects() {}

void StartShellEntryThread() {}
void ShellAttach() {}
void ShellDetach(bool) {}
HWND EngineDesktopWindow() { return HWND(); }
void ArmCrashGuard() {}
void ShellProcessDetach() {}
bool ShellFrameCheck() { return true; }
void ApplyNormalIconOpacity() {}
void ShellQuietDetach() {}
void ShellDestroyRenderHosts() {}
void ShellPauseRenderHosts(int32_t) {}

void StartRandomBackgroundThread() {}
void RecordSwitcherStartTime() {}
bool FirstStartRandomPick() { return false; }

void WritePauseSnapshot() {}
void WriteSnapshot() {}

void PauseVideoPlayback() {}
void ResumeVideoPlayback() {}
void SetVideoRate(double) {}
void JoinVideoPresenter() {}

void RememberMaximisedOnlyReason() {}
void ForgetMaximisedMemory() {}
void ClearUserPauseReason() {}
void SetUserPauseReason(bool) {}
bool UserPauseReason() { return false; }
void ClearLogoffFlag() {}

}  // namespace mv::engine
