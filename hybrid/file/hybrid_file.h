#pragma once

// The ".hybrid" settings file of a layered animation, the settings values that say which file
// each renderer shows, and the user's switched-off layers.
//
// A hybrid background is one folder: the settings file (ini form) and every picture it names.
// Section Hybrid describes the scene, Layer1..Layer50 the layers (drawn in that order, so
// Layer50 lies on top), Image1..Image25 the pictures. Every key has a default, so a missing
// file, section or key is never an error: without a file there are simply no layers.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/registry/hive.h"

namespace mv::hybrid {

inline constexpr int kLayerCount = 50;
inline constexpr int kPictureCount = 25;
// Picture names shorter than this are ignored (too short for a name and an extension).
inline constexpr size_t kMinPictureNameLength = 5;

// Section Hybrid.
struct SceneSettings {
  std::string settings_name;  // SettingsName: key of the switched-off layers; empty: none
  int hybrid_width = 0;       // HybridWidth, HybridHeight: fixed scene size when both above 0
  int hybrid_height = 0;
  int hybrid_crop_mode = 0;  // HybridCropMode 0-8: which part of a fixed scene stays visible
  int base_timer = 25;       // BaseTimer: frames per second

  // A negative size passes "non-zero" but no scene can be made of it: the scene is then drawn
  // at the monitor's size, as with 0.
  bool HasFixedSize() const { return hybrid_width > 0 && hybrid_height > 0; }
};

// Section Layer<n>.
struct LayerSettings {
  int image_index = 0;  // ImageIndex: picture 1-25; anything else switches the layer off
  int x = 0;
  int y = 0;
  int x_alignment = 0;
  int y_alignment = 0;
  int width = 0;  // > 0 pixels, 0 the picture's own, < 0 minus a percentage of the scene
  int height = 0;
  int tile_mode = 1;  // 0 stretches, anything else repeats the picture at its own size
  int starting_frame = -2;
  int standard_max_frame = -1;
  int exceed_loop_count = -1;
  int initial_loop_count = 0;
  int animation_gap = 0;
  int min_animation_gap = 0;
  int start_angle = 0;      // thousandths of a degree
  int angle_increment = 0;  // thousandths of a degree per frame
  int rotate_direction = 0;
  int rotate_x_offset = 0;
  int rotate_y_offset = 0;
  std::string layer_name;  // LayerName: without one the layer cannot be switched off

  bool HasPicture() const { return image_index >= 1 && image_index <= kPictureCount; }
  // Picture slot (0-based) the layer draws; 0 when ImageIndex is out of range.
  int PictureSlot() const { return HasPicture() ? image_index - 1 : 0; }
};

// Section Image<n>.
struct PictureSettings {
  std::string image;        // Image: file name relative to the settings file's folder
  int image_has_alpha = 0;  // ImageHasAlpha: still images; 1 keeps the alpha channel
  // Width, Height: animation streams only, the texture size; unset means the stream's own.
  std::optional<int> width;
  std::optional<int> height;

  bool IsNamed() const { return image.size() >= kMinPictureNameLength; }
  // A name ending in 'A' or 'a' is an animation stream; any other a still image.
  bool IsAnimation() const {
    return !image.empty() && (image.back() == 'A' || image.back() == 'a');
  }
};

struct HybridFile {
  std::string path;    // the settings file
  std::string folder;  // its folder, where the pictures lie
  bool found = false;  // whether the file could be read
  SceneSettings scene;
  std::array<LayerSettings, kLayerCount> layers;
  std::array<PictureSettings, kPictureCount> pictures;
};

// Reads a settings file. Never fails: what is missing reads as its default.
MV_EXPORT HybridFile ReadHybridFile(const std::string& path);

// The file of picture slot `slot` (0-based): the name must be at least 5 characters and a plain
// relative name that stays inside the settings file's folder (no "..", no absolute path, no
// symbolic link on the way). A name from a file made on Windows may use '\' between folders.
MV_EXPORT Expected<std::string> PicturePath(const HybridFile& file, int slot);

// --- Which settings file a renderer shows (text values of the product key) ---

// HybridFile, HybridFile<n> for monitor n (n > 0), ScreenSaverHybridFile, HybridPreviewFile.
MV_EXPORT std::string DesktopHybridFileValue(int monitor);
MV_EXPORT std::string_view ScreenSaverHybridFileValue();
MV_EXPORT std::string_view PreviewHybridFileValue();

// Reads or writes one of those values (a path; empty when missing).
MV_EXPORT std::string ReadHybridFileSetting(std::string_view value_name);
MV_EXPORT void WriteHybridFileSetting(std::string_view value_name, std::string_view path);

// --- Switched-off layers ---
//
// Key Muravel\HybridSettings\<SettingsName>, one text value per layer named by its LayerName;
// "1" means switched off. Both names come from the settings file and are taken literally: a
// backslash in SettingsName stays inside one key name and cannot reach another key.

// The key (below the settings root) for a SettingsName.
MV_EXPORT KeyPath SwitchedOffLayersKey(std::string_view settings_name);

// Whether the user switched the named layer off. Creates the key (the parts page lists it),
// reads with the default "0". Empty names: never switched off.
MV_EXPORT bool IsLayerSwitchedOff(std::string_view settings_name, std::string_view layer_name);
MV_EXPORT void SetLayerSwitchedOff(std::string_view settings_name, std::string_view layer_name,
                                   bool off);

// Whether layer `index` (0-based) is drawn: it names a picture 1-25 and, when the file has a
// SettingsName and the layer a LayerName, the user has not switched it off.
MV_EXPORT bool IsLayerEnabled(const HybridFile& file, int index);

// The layers the user can switch off (those with a picture and a LayerName, when the file has a
// SettingsName), in drawing order, as 0-based indexes.
MV_EXPORT std::vector<int> SwitchableLayers(const HybridFile& file);

}  // namespace mv::hybrid
