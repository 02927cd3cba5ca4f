#pragma once

// The layered-animation player: the state behind the plug-in's exports. It chooses the settings
// file of its process and monitor, loads the pictures into textures, advances every layer once
// per frame and draws the layers as textured quads, straight into the monitor's target or into
// an off-screen scene of fixed size that is then cut and stretched onto the monitor.
//
// Threads: Setup, Free and the queries come on the engine's window thread while the render loop
// is stopped; Update and Render on the render thread; Notify on the window thread at any time.
// One lock keeps a reload away from a frame: the reload waits for it, the frame entries only
// try it and, while a reload holds it, do nothing (as if the player were busy).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hybrid/file/hybrid_file.h"
#include "hybrid/player/layer_math.h"
#include "hybrid/player/timeline.h"
#include "hybrid/qla/stream.h"
#include "plugin-api/held.h"
#include "plugin-api/plugin.h"

namespace mv::hybrid {

// The vertex buffer holds 1600 vertices; each draw fills the first four.
inline constexpr uint32_t kVertexBufferBytes = 38400;

enum class PictureKind : int { kEmpty = 0, kAnimation = 1, kStill = 2 };

struct PictureSlot {
  PictureKind kind = PictureKind::kEmpty;
  gfx::Held<gfx::Texture> texture;  // what layers draw
  gfx::Held<gfx::Texture> staging;  // animations: what changed in a frame goes up through it
  std::unique_ptr<qla::AnimationStream> stream;
  int32_t width = 0;  // animation: the texture's size; still: the file's
  int32_t height = 0;
  // The layer frame counter last put into the texture; none before the first upload, so the
  // first frame is always uploaded, whatever it is.
  std::optional<int64_t> last_uploaded;
  // The last upload failed, so the texture may lack what changed before the frame it should
  // hold: the next one goes up whole.
  bool texture_behind = false;

  // An animation with its stream, or a still with its texture.
  bool Loaded() const;
  void Release();
};

struct Layer {
  bool enabled = false;
  int picture = 0;  // slot, 0-based
  LayerSettings settings;
  LayerTimeline timeline;
};

class Player {
 public:
  // QueryDefaultSettings: multisampling off, no video, BaseTimer frames per second (25 before
  // a file was read), crop video to the monitor, a scene per monitor; the monitor number is
  // remembered (answer 0); any other code answers the value passed.
  int32_t Query(uint32_t code, uint32_t value);

  // Reads the settings, makes every resource and sets the device state. Always 1.
  int32_t Setup(gfx::Device* device);
  // Releases every device resource and stream. Gap countdowns stay while the library stays.
  void Free();
  // Code 6 reloads the settings and pictures; other codes change nothing.
  void Notify(int32_t code, int32_t value);
  void Update();
  // Draws the scene onto the target's size. Always 0; nothing is drawn while a reload runs.
  int32_t Render(gfx::Device* device, const plugin::Rect* target);

  // For tests: what the player holds.
  const PictureSlot& picture(int slot) const { return pictures_[slot]; }
  const Layer& layer(int index) const { return layers_[index]; }
  bool HasOffscreenScene() const { return static_cast<bool>(scene_surface_); }
  const std::string& settings_path() const { return file_.path; }
  uint64_t decodes() const { return decodes_.load(); }
  void SeedRandom(uint32_t seed) { random_.Seed(seed); }

 private:
  // Off-screen target of a fixed-size scene, and what it replaced during one frame.
  struct FrameTarget {
    int width = 0;  // the scene's size
    int height = 0;
    int target_width = 0;  // the size of the monitor's area
    int target_height = 0;
    bool offscreen = false;
    gfx::Held<gfx::Surface> saved_target;
    gfx::Held<gfx::Surface> saved_depth;
  };

  void FreeLocked();
  void ReadSettings();
  void ReadLayers();
  bool PictureUsed(int slot) const;
  void LoadPicture(int slot);
  void LoadAnimation(PictureSlot& picture, const std::string& path, const PictureSettings& info);
  void LoadStill(PictureSlot& picture, const std::string& path, const PictureSettings& info);
  void MakeOffscreenScene();
  void SetDeviceState();

  FrameTarget BeginFrameTarget(gfx::Device* device, const plugin::Rect& target);
  void EndFrameTarget(gfx::Device* device, FrameTarget& frame);
  void DrawLayer(gfx::Device* device, const Layer& layer, const FrameTarget& frame);
  void UploadFrame(gfx::Device* device, PictureSlot& picture, int64_t counter);
  // Copies into the locked staging memory what changed in the frame the stream holds, and marks
  // it as the staging texture's dirty region.
  static void PutChanges(PictureSlot& picture, const qla::FrameChanges& changes, uint8_t* bits,
                         int32_t pitch);
  void SetBlendAndFilter(gfx::Device* device, PictureKind kind, const LayerSettings& settings);

  std::timed_mutex lock_;

  // Answers of the queries, read and written from any thread.
  std::atomic<int32_t> base_timer_{25};
  std::atomic<int32_t> monitor_{0};

  gfx::Device* device_ = nullptr;  // the engine's, borrowed from Setup to Free
  HybridFile file_;
  SceneSettings scene_;  // size, crop mode and frame rate as read at Setup
  std::array<PictureSlot, kPictureCount> pictures_;
  std::array<Layer, kLayerCount> layers_;
  // Frames the last frame of each layer is still held. Lives as long as the library, across
  // reloads and a new Setup.
  std::array<int64_t, kLayerCount> gap_countdowns_{};
  Random15 random_;

  gfx::Held<gfx::VertexBuffer> vertices_;
  gfx::Held<gfx::Texture> scene_texture_;
  gfx::Held<gfx::Surface> scene_surface_;
  gfx::Held<gfx::Surface> scene_depth_;

  // Device states set only when they change; forgotten at every Setup, whose device may be new.
  std::optional<uint32_t> source_blend_;
  std::optional<uint32_t> filter_;

  std::atomic<uint64_t> decodes_{0};
};

}  // namespace mv::hybrid
