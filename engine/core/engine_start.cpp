/*
 * Starts the rendering engine for a parent window. StartEngine records the start settings and a
 * new generation. It may give up on a first start in the shell, releases the previous renderer's
 * device resources, marks the monitors left to render hosts, and loads and queries the renderer
 * plugin. StartDevice then makes the graphics object, maps adapter heads to screen slots, and
 * places one window per slot. It fills presentation parameters, settles options and back-buffer
 * size, and creates the device with fallbacks. After that it loads effects, takes back buffers and
 * swap chains, and runs the plugin's setup. Every failure goes through FailStart, which detaches
 * the engine and returns the code (-1, 1 or 3). Teardown either releases or abandons objects,
 * depending on whether a render thread may still run.
 */
#include "engine/core/engine_start.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "engine/core/attach.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_error.h"
#include "engine/core/graphics_glue.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/core/screen_window.h"
#include "engine/core/seams.h"
#include "engine/core/settings_access.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/base/text.h"
#include "platform/base/ticks.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

// FinishStart sets the snapshot due this many milliseconds after the start completes.
constexpr uint32_t kSnapshotDelayMs = 1500;
// Starting multisample type; QueryMultisample lets the plugin or the no-AA setting replace it for
// slot 0.
constexpr uint32_t kInitialMultisample = 4;

void ReleaseAndClear(gfx::Graphics*& graphics) {
  if (graphics) graphics->Release();
  graphics = nullptr;
}

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

// ---- Start steps -------------------------------------------------------------------------

void WriteGeneration(EngineState& s, Window parent) {
  // fetch_add returns the old value, so a counter at 4 stores 5 on the parent's property.
  int32_t generation = s.generation.fetch_add(1) + 1;
  SetProp(AsHwnd(parent), control::kGenerationProperty, generation);
}

// The first start in the shell may give up: the random switcher wants a new background at every
// start, or the previous first start crashed before its 5-second mark.
bool FirstStartGivesUp(EngineState& s) {
  // Outside the shell a start never gives up.
  if (!s.inShell.load()) return false;
  // A later start only clears the loading marker.
  if (!s.firstStart.load()) {
    WriteSetting(names::kWasloading, "0");
    return false;
  }
  // The random switcher applies only when its setting is "1", the ini speed is 0, and a pick was
  // actually made.
  if (ReadSetting(names::kProduct, names::kRandomNuvra, "") == "1" &&
      ReadIniSetting(names::kBackgroundSection, names::kSpeed, 0, names::kMuravelIni) == 0 &&
      FirstStartRandomPick()) {
    // The configuration application applies the picked background and starts the engine again.
    // When nothing could be picked this start goes on with the background there is.
    WriteSetting(names::kWasloading, "0");
    return true;
  }
  if (ReadSettingInt(names::kWasloading, 0) == 1) return true;
  // The marker is written after the crash guard is armed; a crash in this start leaves it at 1 for
  // the next first start.
  ArmCrashGuard();
  WriteSetting(names::kWasloading, "1");
  return false;
}

// Monitors with a background of their own are drawn by render hosts, not here.
void MarkDelegatedMonitors(EngineState& s, const std::string& pluginPath) {
  // Every slot starts as drawn here; only the checks below clear a mark.
  for (ScreenSlot& slot : s.slots) slot.renderedHere.store(true);
  int monitors = GetSystemMetrics(SM_CMONITORS);
  // Screensavers, the configuration role and single-monitor systems keep every monitor here.
  if (s.screensaver.load() || s.role == Role::kConfiguration || monitors < 2) return;
  // Slot 0 is never delegated. Setting names are numbered from 1, so slot 1 reads monitor 2's
  // value.
  for (int j = 1; j < monitors && j < kMaxScreens; ++j) {
    std::string applied =
        ReadPathSetting(names::kProduct, names::MonitorValueName(names::kAppliedNuvra, j + 1), "");
    // A value shorter than two characters counts as no background; a different path (compared
    // case-insensitively) means a host draws that monitor.
    if (applied.size() >= 2 && !EqualNoCase(applied, pluginPath)) {
      s.slots[j].renderedHere.store(false);
    }
  }
}

bool AllSlotsRenderedHere(const EngineState& s) {
  return std::all_of(s.slots.begin(), s.slots.end(),
                     [](const ScreenSlot& slot) { return slot.renderedHere.load(); });
}

void EnumerateAdapters(EngineState& s, gfx::Graphics* graphics) {
  uint32_t count = graphics->GetAdapterCount();
  // With all monitors drawn here and the 3D-on-all-screens setting at 0, only the first adapter is
  // used.
  if (RendersAllMonitors(s) && AllSlotsRenderedHere(s) &&
      ReadSettingInt(names::kAllScreens3D, 1) == 0 && count > 1) {
    count = 1;
  }
  std::vector<uint32_t> heads;
  for (uint32_t adapter = 0; adapter < count; ++adapter) {
    gfx::Caps caps;
    // An adapter whose caps fail contributes no heads and so no slots.
    if (gfx::Failed(graphics->GetDeviceCaps(adapter, gfx::kDeviceHardware, &caps))) {
      caps.numberOfAdaptersInGroup = 0;
    }
    heads.push_back(caps.numberOfAdaptersInGroup);
  }
  std::vector<uint32_t> ordinals = AdapterSlots(heads);
  // The screen count is the number of head ordinals AdapterSlots kept.
  s.screenCount.store(static_cast<int32_t>(ordinals.size()));
  for (size_t i = 0; i < ordinals.size(); ++i) s.slots[i].adapter = ordinals[i];
}

// A render host keeps only its own monitor, in slot 0. A number beyond the table is refused.
// The preview shows one screen, the first.
bool KeepOnlyOwnMonitor(EngineState& s) {
  if (s.role == Role::kConfiguration) {
    // The preview clamps the count to at most one screen.
    s.screenCount.store(std::min(s.screenCount.load(), 1));
    return true;
  }
  int32_t n = s.monitorNumber.load();
  // Zero or a negative number means no own monitor: every slot is kept.
  if (n <= 0) return true;
  // Example: monitor number 3 with 2 screens is refused, and StartDevice fails with -1.
  if (n > s.screenCount.load()) return false;
  // Slot 0 keeps its window and takes over the monitor of slot N - 1, which this process
  // renders whatever the delegation marks of the monitors say.
  s.slots[0].adapter = s.slots[n - 1].adapter;
  s.slots[0].renderedHere.store(true);
  s.screenCount.store(1);
  return true;
}

void PlaceScreenWindows(EngineState& s, gfx::Graphics* graphics, Window parent) {
  RECT virtualScreen = VirtualScreenRect();
  for (int i = 0; i < s.screenCount.load(); ++i) {
    ScreenSlot& slot = s.slots[i];
    // A window is made only when the slot has none or its window was destroyed.
    if (!slot.window || !IsWindow(AsHwnd(slot.window))) {
      slot.window = CreateScreenWindow(parent);
    }
    MONITORINFO info;
    auto monitor = static_cast<HMONITOR>(graphics->GetAdapterMonitor(slot.adapter));
    // A slot whose monitor info cannot be read keeps its previous rect and position.
    if (!GetMonitorInfo(monitor, &info)) continue;
    slot.monitor = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                    info.rcMonitor.bottom};
    // Positions are offsets from the virtual screen's top-left; a monitor at the virtual screen's
    // left edge lands at x 0.
    MoveWindow(AsHwnd(slot.window), info.rcMonitor.left - virtualScreen.left,
               info.rcMonitor.top - virtualScreen.top, info.rcMonitor.width(),
               info.rcMonitor.height(), false);
  }
}

bool EveryMonitorGoesToHosts(EngineState& s) {
  return s.inShell.load() && RendersAllMonitors(s) && VideoRendererLeavesMonitorsToHosts();
}

void FillPresentParameters(EngineState& s, gfx::Graphics* graphics) {
  DeviceObjects& objects = EngineObjects();
  for (int i = 0; i < s.screenCount.load(); ++i) {
    gfx::DisplayMode mode;
    // Each slot's back buffer takes its adapter's current mode size and format.
    graphics->GetAdapterDisplayMode(s.slots[i].adapter, &mode);
    gfx::PresentParameters p;
    p.backBufferWidth = mode.width;
    p.backBufferHeight = mode.height;
    p.backBufferFormat = mode.format;
    p.backBufferCount = 1;
    p.multiSampleType = static_cast<gfx::MultisampleType>(kInitialMultisample);
    p.multiSampleQuality = 0;
    p.swapEffect = gfx::kSwapEffectDiscard;
    p.deviceWindow = s.slots[i].window;
    // Windowed with an immediate interval, a discarded swap effect and a D16 depth buffer that is
    // discarded too.
    p.windowed = 1;
    p.enableAutoDepthStencil = 1;
    p.autoDepthStencilFormat = gfx::kFormatD16;
    p.flags = gfx::kPresentFlagDiscardDepthStencil;
    p.fullScreenRefreshRate = 0;
    p.presentationInterval = gfx::kPresentIntervalImmediate;
    objects.params[i] = p;
  }
}

int32_t QueryMultisample(EngineState& s) {
  // The plugin answers with the current type as default; the no-AA setting then forces 0, whatever
  // it said.
  int32_t type = PluginQuery(plugin::QueryMultisample, static_cast<uint32_t>(s.multisampleType));
  if (ReadSetting(names::kProduct, names::kNoAA, "") == "1") type = 0;
  s.multisampleType.store(type);
  EngineObjects().params[0].multiSampleType = static_cast<gfx::MultisampleType>(type);
  return type;
}

void ChooseEngineOptions(EngineState& s) {
  DeviceObjects& objects = EngineObjects();
  QueryMultisample(s);
  s.videoMode.store(PluginQuery(plugin::QueryUsesVideo, static_cast<uint32_t>(s.videoMode)));
  if (s.videoMode.load() != 0) objects.params[0].flags |= gfx::kPresentFlagVideo;
  int32_t n = s.monitorNumber.load();
  // The plugin is told the monitor number; its answer is not used.
  if (n > 0) PluginQuery(plugin::QueryMonitorNumber, static_cast<uint32_t>(n));
  // An own monitor forces a shared scene; otherwise the plugin decides, and if it declines,
  // per-monitor follows video mode.
  if (n > 0) {
    s.perScreen.store(false);
  } else if (PluginQuery(plugin::QueryPerMonitor, 0) != 0) {
    s.perScreen.store(true);
  } else {
    s.perScreen.store(s.videoMode.load() != 0);
  }
  // Aspect correction applies only to a shared scene over two or more screens without an own
  // monitor; the setting is offered and the plugin's answer decides.
  if (s.perScreen.load() || s.screenCount.load() < 2 || n > 0) {
    s.correctAspect.store(false);
  } else {
    uint32_t wanted = ReadSettingInt(names::kCorrectAspect, 1) == 1 ? 1 : 0;
    s.correctAspect.store(PluginQuery(plugin::QueryCorrectAspect, wanted) != 0);
  }
}

void ChooseBackBufferSize(EngineState& s) {
  gfx::PresentParameters& p = EngineObjects().params[0];
  s.backBufferOverride.store(false);
  // The override applies only to a shared scene; each factor is the leading number of its setting.
  if (!s.perScreen.load() && ReadSetting(names::kProduct, names::kOverrideBack, "") == "1") {
    s.backBufferOverride.store(true);
    bool video = s.videoMode.load() != 0;
    p.backBufferWidth = OverriddenBackBufferSize(
        p.backBufferWidth, ParseLeadingDouble(ReadSetting(names::kProduct, names::kBackWidth, "0")),
        video);
    p.backBufferHeight = OverriddenBackBufferSize(
        p.backBufferHeight,
        ParseLeadingDouble(ReadSetting(names::kProduct, names::kBackHeight, "0")), video);
  }
  // These stored sizes become the rect passed to PluginSetup.
  s.backBufferWidth.store(static_cast<int32_t>(p.backBufferWidth));
  s.backBufferHeight.store(static_cast<int32_t>(p.backBufferHeight));
}

uint32_t DeviceCreationFlags(gfx::Graphics* graphics) {
  gfx::Caps caps;
  // Hardware vertex processing with a pure device needs both caps on adapter 0; multithreaded is
  // requested in both cases.
  bool hardware = gfx::Succeeded(graphics->GetDeviceCaps(0, gfx::kDeviceHardware, &caps)) &&
                  (caps.devCaps & gfx::kDevCapsHwTransformAndLight) &&
                  (caps.devCaps & gfx::kDevCapsPureDevice);
  return hardware ? gfx::kCreateHardwareVertexProcessing | gfx::kCreatePureDevice |
                        gfx::kCreateMultithreaded
                  : gfx::kCreateSoftwareVertexProcessing | gfx::kCreateMultithreaded;
}

// The device on slot 0's adapter; then without multisampling; then on adapter 0.
gfx::Result CreateEngineDevice(EngineState& s, Window parent, uint32_t flags) {
  DeviceObjects& objects = EngineObjects();
  gfx::Device* device = nullptr;
  // Each attempt starts from a fresh copy, because CreateDevice may change the parameters it is
  // given.
  gfx::PresentParameters p = objects.params[0];
  gfx::Result result = objects.graphics->CreateDevice(s.slots[0].adapter, gfx::kDeviceHardware,
                                                      parent, flags, &p, &device);
  if (gfx::Failed(result)) {
    p = objects.params[0];
    p.multiSampleType = gfx::kMultisampleNone;
    result = objects.graphics->CreateDevice(s.slots[0].adapter, gfx::kDeviceHardware, parent, flags,
                                            &p, &device);
  }
  if (gfx::Failed(result)) {
    // The last attempt re-asks the plugin's multisample type, which rewrites params[0], and uses
    // adapter 0.
    QueryMultisample(s);
    p = objects.params[0];
    result = objects.graphics->CreateDevice(0, gfx::kDeviceHardware, parent, flags, &p, &device);
  }
  if (gfx::Failed(result)) {
    ReportEngineError(kErrorDevice, result);
    return result;
  }
  // params[0] takes the parameters that actually worked.
  objects.params[0] = p;
  objects.device.store(device);
  return result;
}

void ApplyDeviceSettings(gfx::Device* device) {
  // Sampler 0 ends with anisotropic minification, linear magnification and a maximum anisotropy of
  // 2.
  device->SetGPUThreadPriority(3);
  device->SetSamplerState(0, gfx::kSampMaxAnisotropy, 0);
  device->SetSamplerState(0, gfx::kSampMinFilter, gfx::kFilterAnisotropic);
  device->SetSamplerState(0, gfx::kSampMagFilter, gfx::kFilterLinear);
  device->SetSamplerState(0, gfx::kSampMaxAnisotropy, 2);
}

// A swap chain for every further slot of a per-monitor scene. Its presentation parameters are
// slot 0's (so the device window stays slot 0's; every present names its target window) with
// the size of the slot's window.
void CreateSlotSwapChain(EngineState& s, gfx::Device* device, int i) {
  DeviceObjects& objects = EngineObjects();
  gfx::PresentParameters p = objects.params[0];
  RECT client;
  GetClientRect(AsHwnd(s.slots[i].window), &client);
  // A negative client size is clamped to 0.
  p.backBufferWidth = static_cast<uint32_t>(std::max(client.width(), 0));
  p.backBufferHeight = static_cast<uint32_t>(std::max(client.height(), 0));
  objects.params[i] = p;
  gfx::SwapChain* chain = nullptr;
  // On failure the slot keeps no chain or back buffer, though its parameters are stored.
  if (gfx::Failed(device->CreateAdditionalSwapChain(&p, &chain)) || !chain) return;
  gfx::Surface* buffer = nullptr;
  chain->GetBackBuffer(0, gfx::kBackBufferMono, &buffer);
  objects.swapChains[i].store(chain);
  objects.backBuffers[i].store(buffer);
}

void TakeBackBuffers(EngineState& s, gfx::Device* device) {
  DeviceObjects& objects = EngineObjects();
  gfx::Surface* buffer = nullptr;
  gfx::SwapChain* chain = nullptr;
  // Slot 0 uses the device's own render target and swap chain.
  device->GetRenderTarget(0, &buffer);
  device->GetSwapChain(0, &chain);
  objects.backBuffers[0].store(buffer);
  objects.swapChains[0].store(chain);
  // A shared scene draws only through slot 0.
  if (!s.perScreen.load()) return;
  for (int i = 1; i < s.screenCount.load(); ++i) {
    if (s.slots[i].renderedHere.load()) CreateSlotSwapChain(s, device, i);
  }
}

int32_t FailStart(int32_t code) {
  // The engine is detached before the code is handed back.
  DetachEngine(true);
  return code;
}

void FinishStart(EngineState& s) {
  AttachEngine();
  RecordSwitcherStartTime();
  s.updateOnce.store(10);
  s.snapshotDue.store(TickCount() + kSnapshotDelayMs);
  s.snapshotPending.store(true);
}

int32_t RateAnswer() {
  return PluginQuery(plugin::QueryFrameRate, static_cast<uint32_t>(State().frameRate.load()));
}

// Steps from the graphics object on; the renderer is loaded.
int32_t StartDevice(EngineState& s, Window parent) {
  DeviceObjects& objects = EngineObjects();
  // A previous graphics object is released before a new one is made.
  ReleaseAndClear(objects.graphics);
  objects.graphics = CreateGraphicsObject();
  if (!objects.graphics) return FailStart(1);
  EnumerateAdapters(s, objects.graphics);
  if (!KeepOnlyOwnMonitor(s)) return FailStart(-1);
  PlaceScreenWindows(s, objects.graphics, parent);
  // When hosts draw every monitor, no device is made, every slot is marked not drawn here, and the
  // start still succeeds.
  if (EveryMonitorGoesToHosts(s)) {
    for (ScreenSlot& slot : s.slots) slot.renderedHere.store(false);
    FinishStart(s);
    return 0;
  }
  FillPresentParameters(s, objects.graphics);
  // Options come before the back-buffer size, which reads the per-monitor and video choices made
  // here.
  ChooseEngineOptions(s);
  uint32_t flags = DeviceCreationFlags(objects.graphics);
  ChooseBackBufferSize(s);
  gfx::Result created = CreateEngineDevice(s, parent, flags);
  gfx::Device* device = objects.device.load();
  if (device) {
    ApplyDeviceSettings(device);
    // Effects load as soon as the device exists, sized from the slot parameters filled above.
    LoadEffects();
  }
  // The starting flag clears whether or not the device was made.
  s.starting.store(false);
  if (gfx::Failed(created) || !device) {
    ReleaseAndClear(objects.graphics);
    return FailStart(3);
  }
  TakeBackBuffers(s, device);
  Rect backBuffer{0, 0, s.backBufferWidth.load(), s.backBufferHeight.load()};
  // A plugin setup answer of 0 fails the start with -1.
  if (PluginSetup(device, backBuffer, static_cast<uint32_t>(s.screenCount.load()),
                  s.slots[0].window) == 0) {
    return FailStart(-1);
  }
  SetScreenUpdateFrequency(RateAnswer());
  FinishStart(s);
  return 0;
}

}  // namespace

std::vector<uint32_t> AdapterSlots(const std::vector<uint32_t>& headsPerAdapter) {
  std::vector<uint32_t> ordinals;
  uint32_t total = 0;
  for (uint32_t heads : headsPerAdapter) {
    // An adapter whose heads would pass kMaxScreens adds none, and the grown total blocks every
    // later one. Example with a limit of 4 and heads {2, 3, 1}: ordinals 0 and 1, then 2+3 and 5+1
    // both overflow, giving {0, 1}.
    if (total + heads > static_cast<uint32_t>(kMaxScreens)) {
      total += heads;  // ends further additions
      continue;
    }
    for (uint32_t h = 0; h < heads; ++h) ordinals.push_back(total + h);
    total += heads;
  }
  return ordinals;
}

uint32_t OverriddenBackBufferSize(uint32_t size, double factor, bool videoMode) {
  // A factor that is not positive, NaN included, or video mode keeps the size. Example: 1920 × 0.5
  // gives 960, × 10 is capped to 16384, and × 0.0001 truncates to 0 and becomes 1.
  if (videoMode || !(factor > 0)) return size;
  double scaled = std::trunc(static_cast<double>(size) * factor);
  if (scaled < 1) return 1;
  if (scaled > 16384) return 16384;
  return static_cast<uint32_t>(scaled);
}

int32_t StartEngine(Window parent) {
  EngineState& s = State();
  s.parentWindow = parent;
  // Before anything is read: a change written from here on makes a dropped reload request
  // restart once more.
  s.startedWith = ReadStartSettings(s);
  WriteGeneration(s, parent);
  // In the shell, existing render hosts are destroyed before this start goes on.
  if (s.inShell.load()) ShellDestroyRenderHosts();
  s.starting.store(true);
  ClearLogoffFlag();
  ClearUserPauseReason();
  s.firstFrame.store(true);
  if (FirstStartGivesUp(s)) {
    s.firstStart.store(false);
    return FailStart(-1);
  }
  // The previous renderer's resources go first, unless the restart marker is set.
  if (s.pluginLoaded.load() && !s.restartMarker.load()) ReleaseDeviceResources();
  std::string pluginPath = ReadStartPluginPath(s);
  // Delegation is marked before the fallback path is read, so monitors compare against the
  // configured start path.
  MarkDelegatedMonitors(s, pluginPath);
  if (pluginPath.empty()) pluginPath = ReadFallbackPluginPath(s);
  if (pluginPath.empty()) {
    s.firstStart.store(false);
    return FailStart(-1);
  }
  s.firstStart.store(false);
  s.restartMarker.store(false);
  // The library loaded comes from its own setting, not from pluginPath.
  if (!LoadPlugin(ReadLoadPluginPath(s))) return FailStart(-1);
  s.pluginLoaded.store(true);
  // The frame rate is set once here and again after the device setup.
  SetScreenUpdateFrequency(RateAnswer());
  s.fitMode.store(PluginQuery(plugin::QueryFitMode, 0));
  s.keepAspect.store(PluginQuery(plugin::QueryKeepAspect, 0));
  return StartDevice(s, parent);
}

void ReleaseDeviceResources() {
  // The video presenter is no render thread: once the loop stopped it draws no more, and its
  // textures belong to the device that goes now.
  ReleaseVideo();
  if (RenderThreadMayStillRun()) {
    // A render thread outlived its stop and may still be inside the renderer or about to return
    // into the frame it was drawing: everything it may touch stays valid for good.
    AbandonStillImage();
    AbandonEffects();
    AbandonDeviceObjects();
    AbandonCurrentPluginLibrary();
  } else {
    ReleaseStillImage();
    ReleaseEffects();
    ReleaseDeviceObjects();
  }
  // The plugin is unloaded only after its objects are released or abandoned.
  UnloadPlugin();
  BeginNextDeviceGeneration();
}

void FreeRendererAndReleaseDevice() {
  const EngineState& s = State();
  // The renderer frees what it made only when no render thread can still be inside it.
  if (!RenderThreadMayStillRun()) {
    PluginFree(EngineDevice(), static_cast<uint32_t>(s.screenCount.load()), s.slots[0].window);
  }
  ReleaseDeviceResources();
}

void ReleaseGraphicsObject() { ReleaseAndClear(EngineObjects().graphics); }

// Both must hold: the current library's base name matches case-insensitively, and the
// user-interface export exists.
bool VideoRendererLeavesMonitorsToHosts() {
  return EqualNoCase(BaseName(CurrentPluginLibraryPath()), "muravelvideo.dll") &&
         UserInterfaceExports("GetPointerInfo");
}

}  // namespace mv::engine
