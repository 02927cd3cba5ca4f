/*
 * Reads a hybrid settings file, an INI document, into a HybridFile of scene, layer and picture
 * settings, and reads and writes the per-user settings that name such files and switch single
 * layers off. ReadHybridFile parses the file even when it could not be read, so every field still
 * gets its default. The scene comes from section "Hybrid", layers from "Layer1" upward and
 * pictures from "Image1" upward. A layer counts as enabled only when it has a picture and the
 * switched-off store, keyed by the scene's SettingsName, holds no "1" for its LayerName.
 */
#include "hybrid/file/hybrid_file.h"

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace mv::hybrid {

namespace {

// Settings files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxSettingsFileBytes = size_t{4} << 20;
// Values are read as into a 256-byte buffer: at most 255 bytes.
constexpr size_t kMaxValueBytes = 255;

// One parsed file, read with the rules of the platform's private-profile functions.
class SettingsReader {
 public:
  explicit SettingsReader(const IniDocument& doc) : doc_(doc) {}

  std::string Text(std::string_view section, std::string_view key) const {
    std::optional<std::string> value = doc_.Get(section, key);
    return value ? CutToWholeCharacter(*value, kMaxValueBytes) : std::string();
  }

  // A missing or empty value gives the fallback; otherwise its leading decimal number.
  std::optional<int> Int(std::string_view section, std::string_view key) const {
    // An empty value is treated like a missing one, so "Key=" still yields the caller's fallback
    // rather than a parsed zero.
    std::optional<std::string> value = doc_.Get(section, key);
    if (!value || value->empty()) return std::nullopt;
    return ParseLeadingInt(*value);
  }
  int Int(std::string_view section, std::string_view key, int fallback) const {
    return Int(section, key).value_or(fallback);
  }

 private:
  // Steps back from the limit past UTF-8 continuation bytes (10xxxxxx), so a cut never keeps half
  // a character. Example: with limit 255 and a three-byte character at bytes 254 to 256, text[255]
  // is a continuation byte, so end moves to 254 and 254 bytes remain.
  static std::string CutToWholeCharacter(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
  }

  const IniDocument& doc_;
};

SceneSettings ReadScene(const SettingsReader& in) {
  constexpr std::string_view s = "Hybrid";
  SceneSettings scene;
  scene.settings_name = in.Text(s, "SettingsName");
  scene.hybrid_width = in.Int(s, "HybridWidth", 0);
  scene.hybrid_height = in.Int(s, "HybridHeight", 0);
  scene.hybrid_crop_mode = in.Int(s, "HybridCropMode", 0);
  scene.base_timer = in.Int(s, "BaseTimer", 25);
  return scene;
}

LayerSettings ReadLayer(const SettingsReader& in, const std::string& s) {
  LayerSettings layer;
  // The fallbacks come from a default-constructed LayerSettings, so an absent key leaves the
  // struct's own default in place.
  const LayerSettings d;  // defaults
  layer.image_index = in.Int(s, "ImageIndex", d.image_index);
  layer.x = in.Int(s, "X", d.x);
  layer.y = in.Int(s, "Y", d.y);
  layer.x_alignment = in.Int(s, "XAlignment", d.x_alignment);
  layer.y_alignment = in.Int(s, "YAlignment", d.y_alignment);
  layer.width = in.Int(s, "Width", d.width);
  layer.height = in.Int(s, "Height", d.height);
  layer.tile_mode = in.Int(s, "TileMode", d.tile_mode);
  layer.starting_frame = in.Int(s, "StartingFrame", d.starting_frame);
  layer.standard_max_frame = in.Int(s, "StandardMaxFrame", d.standard_max_frame);
  layer.exceed_loop_count = in.Int(s, "ExceedLoopCount", d.exceed_loop_count);
  layer.initial_loop_count = in.Int(s, "InitialLoopCount", d.initial_loop_count);
  layer.animation_gap = in.Int(s, "AnimationGap", d.animation_gap);
  layer.min_animation_gap = in.Int(s, "MinAnimationGap", d.min_animation_gap);
  layer.start_angle = in.Int(s, "StartAngle", d.start_angle);
  layer.angle_increment = in.Int(s, "AngleIncrement", d.angle_increment);
  layer.rotate_direction = in.Int(s, "RotateDirection", d.rotate_direction);
  layer.rotate_x_offset = in.Int(s, "RotateXOffset", d.rotate_x_offset);
  layer.rotate_y_offset = in.Int(s, "RotateYOffset", d.rotate_y_offset);
  layer.layer_name = in.Text(s, "LayerName");
  return layer;
}

PictureSettings ReadPicture(const SettingsReader& in, const std::string& s) {
  PictureSettings picture;
  picture.image = in.Text(s, "Image");
  picture.image_has_alpha = in.Int(s, "ImageHasAlpha", 0);
  // These use the overload without a fallback, so a missing or empty value reaches the field as
  // nullopt rather than as a number.
  picture.width = in.Int(s, "Width");
  picture.height = in.Int(s, "Height");
  return picture;
}

}  // namespace

HybridFile ReadHybridFile(const std::string& path) {
  HybridFile file;
  file.path = path;
  file.folder = std::string(DirName(path));
  auto bytes = ReadWholeFile(path, kMaxSettingsFileBytes);
  file.found = bytes.ok();
  // When the read fails, empty text is parsed instead. A missing or oversized file then gives all
  // defaults, while found reports false.
  const IniDocument doc = IniDocument::Parse(bytes.ok() ? *bytes : std::string());
  const SettingsReader in(doc);
  file.scene = ReadScene(in);
  for (int n = 0; n < kLayerCount; ++n) {
    // Sections are numbered from 1, so slot 0 reads "Layer1".
    file.layers[n] = ReadLayer(in, "Layer" + std::to_string(n + 1));
  }
  for (int n = 0; n < kPictureCount; ++n) {
    file.pictures[n] = ReadPicture(in, "Image" + std::to_string(n + 1));
  }
  return file;
}

Expected<std::string> PicturePath(const HybridFile& file, int slot) {
  // Slot is zero-based, like the pictures array, while the section names start at "Image1".
  if (slot < 0 || slot >= kPictureCount) return Error{EINVAL, "no such picture slot"};
  const PictureSettings& picture = file.pictures[slot];
  if (!picture.IsNamed()) return Error{ENOENT, "picture has no usable name"};
  return JoinInside(file.folder, picture.image);
}

std::string DesktopHybridFileValue(int monitor) {
  return settings::MonitorValueName(settings::kHybridFile, monitor);
}
std::string_view ScreenSaverHybridFileValue() { return settings::kScreenSaverHybridFile; }
std::string_view PreviewHybridFileValue() { return settings::kHybridPreviewFile; }

std::string ReadHybridFileSetting(std::string_view value_name) {
  return ReadPathSetting(KeyPath(settings::kProduct), value_name, "");
}

void WriteHybridFileSetting(std::string_view value_name, std::string_view path) {
  WriteSettingIn(KeyPath(settings::kProduct), value_name, path);
}

KeyPath SwitchedOffLayersKey(std::string_view settings_name) {
  return KeyPath(settings::kHybridSettings).Child(settings_name);
}

bool IsLayerSwitchedOff(std::string_view settings_name, std::string_view layer_name) {
  // Empty names never count as switched off, and nothing is created for them.
  if (settings_name.empty() || layer_name.empty()) return false;
  const KeyPath key = SwitchedOffLayersKey(settings_name);
  (void)CreateKey(HiveRoot::kCurrentUser, KeyPath(settings::kSettingsRoot) / key);
  return ReadSetting(key, layer_name, "0") == "1";
}

void SetLayerSwitchedOff(std::string_view settings_name, std::string_view layer_name, bool off) {
  if (settings_name.empty() || layer_name.empty()) return;
  WriteSettingIn(SwitchedOffLayersKey(settings_name), layer_name, off ? "1" : "0");
}

// An index outside the layers gives false rather than reading out of range.
bool IsLayerEnabled(const HybridFile& file, int index) {
  if (index < 0 || index >= kLayerCount) return false;
  const LayerSettings& layer = file.layers[index];
  return layer.HasPicture() && !IsLayerSwitchedOff(file.scene.settings_name, layer.layer_name);
}

std::vector<int> SwitchableLayers(const HybridFile& file) {
  std::vector<int> layers;
  // Without a SettingsName there is no key to hold switches, matching IsLayerSwitchedOff, which
  // always answers false for an empty name.
  if (file.scene.settings_name.empty()) return layers;
  for (int n = 0; n < kLayerCount; ++n) {
    // A layer also needs a LayerName, since that name is the value that records its switch.
    if (file.layers[n].HasPicture() && !file.layers[n].layer_name.empty()) layers.push_back(n);
  }
  return layers;
}

}  // namespace mv::hybrid
