/*
 * Derives colour tags from a thumbnail's pixels and keeps each picture's record in the tags ini
 * file. ComputeColourTags counts each opaque pixel into overlapping hue bands weighted by
 * saturation, plus light, dark and grey counters, then sets tags from percentages. WallTagsFile
 * maps a picture path to a section name and does each change inside one EditIniFile call: it finds
 * the section, claims it by writing Path when the picture does not own it yet, then applies the
 * change. Read and RecordIn serve a listing that only reads.
 */
#include "config/pages/wall_tags.h"

#include <cstdio>
#include <filesystem>

#include "common/colour/recolour.h"
#include "platform/base/paths.h"

namespace mv::config {
namespace {

struct HueBand {
  ColourTag tag;
  double from;  // exclusive
  double to;    // exclusive
};
// The bands overlap, so an orange counts towards red and yellow alike. Red wraps around 0.
constexpr HueBand kBands[] = {{kYellow, 15, 105},
                              {kGreen, 75, 175},
                              {kCyan, 135, 225},
                              {kBlue, 195, 285},
                              {kPurple, 255, 345}};

struct TagCounts {
  // Indexed by ColourTag; only the six hue tags are filled, the last three slots stay zero.
  double bandSum[kColourTagNames.size()] = {};
  long all = 0;
  long light = 0;
  long dark = 0;
  long coloured = 0;
  long grey = 0;
};

void CountPixel(const colour::Hsl& hsl, TagCounts& counts) {
  ++counts.all;
  if (hsl.lightness > 0.8) ++counts.light;
  if (hsl.lightness < 0.2) ++counts.dark;
  // Very dark or nearly unsaturated pixels add no hue, and a pixel adds its saturation, so a pale
  // one weighs less.
  if (hsl.saturation > 0.06 && hsl.lightness > 0.06) {
    ++counts.coloured;
    // Red wraps around 0, so it has its own test: hue 30 adds to red and, through its band, to
    // yellow as well.
    if (hsl.hue > 315 || hsl.hue < 45) counts.bandSum[kRed] += hsl.saturation;
    for (const HueBand& band : kBands) {
      if (hsl.hue > band.from && hsl.hue < band.to) counts.bandSum[band.tag] += hsl.saturation;
    }
  }
  // Grey needs some lightness, so near-black pixels are not grey; a saturation of exactly 0.06 is
  // neither coloured nor grey.
  if (hsl.saturation < 0.06 && hsl.lightness > 0.2) ++counts.grey;
}

// A name fit for a section header: the header ends at ']' and a line break would start another
// line; the reader trims outer spaces, so they cannot be part of a name either.
std::string SectionSafe(std::string name) {
  for (char& c : name) {
    if (c == ']' || c == '\r' || c == '\n') c = '_';
  }
  const size_t first = name.find_first_not_of(" \t");
  // A name of only blanks becomes "_" so the section name is never empty.
  if (first == std::string::npos) return "_";
  // Only spaces and tabs are trimmed, at both ends.
  return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

std::string ShortHash(std::string_view text) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  // Eight hex digits and the terminating NUL fill the nine bytes exactly.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", hash);
  return digits;
}

// The reader trims values and drops one pair of outer quotes, so a quoted path keeps spaces and
// quotes at its ends.
std::string Quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

int ReadNumber(const IniDocument& document, const std::string& section, std::string_view key) {
  const std::optional<std::string> value = document.Get(section, key);
  if (!value) return 0;
  try {
    // stoi takes leading digits, so "12x" gives 12; text with no number, or one out of int range,
    // throws and reads as 0.
    return std::stoi(*value);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

ColourTags ComputeColourTags(const Picture& thumbnail) {
  TagCounts counts;
  for (int y = 0; y < thumbnail.height; ++y) {
    const uint8_t* pixel = thumbnail.Row(y);
    for (int x = 0; x < thumbnail.width; ++x, pixel += 4) {
      // Pixels are four bytes in B, G, R, A order, which is why red is read from pixel[2].
      if (pixel[3] != 255) continue;
      CountPixel(colour::RgbToHsl({pixel[2], pixel[1], pixel[0]}), counts);
    }
  }
  ColourTags tags;
  // With no opaque pixel the divisions below would be by zero, so no tags are set.
  if (counts.all == 0) return tags;
  // Adding one keeps the division safe when nothing is coloured; with 99 coloured pixels and a red
  // sum of 40, 40 * 100 / 100 = 40 exceeds 30, so Red is set, and several hues can be set
  // together.
  const double coloured = static_cast<double>(counts.coloured + 1);
  for (ColourTag tag : {kRed, kGreen, kBlue, kYellow, kPurple, kCyan}) {
    if (counts.bandSum[tag] * 100 / coloured > 30) tags.set(tag);
  }
  const double all = static_cast<double>(counts.all);
  // Grey is only a fallback when no hue tag is set: 50 grey pixels of 100 give 50, above 48.
  if (tags.none() && counts.grey * 100 / all > 48) tags.set(kGrey);
  // Light pixels (above 0.8) and dark ones (below 0.2) never overlap, and 50% plus 60% exceeds the
  // whole, so at most one of Light and Dark is set.
  if (counts.light * 100 / all > 50) tags.set(kLight);
  if (counts.dark * 100 / all > 60) tags.set(kDark);
  return tags;
}

bool PassesTagFilter(const TagFilter& filter, const std::function<bool(std::string_view)>& tagged) {
  bool hasHiddenTag = false;
  for (const auto& [name, shown] : filter.values) {
    // Names that are empty or start with '*' are ignored, as are tags the picture lacks.
    if (name.empty() || name.front() == '*' || !tagged(name)) continue;
    // Any shown tag the picture has wins, even when a hidden tag of it came earlier in the list.
    if (shown) return true;
    hasHiddenTag = true;
  }
  // A picture with a hidden tag and no shown one is dropped; one with no listed tag follows
  // showUntagged.
  return !hasHiddenTag && filter.showUntagged;
}

std::string PictureBaseName(std::string_view picturePath) {
  // For "/a/x/1.jpg" this gives "x 1.jpg", so "b/x/1.jpg" yields the same name.
  return std::string(BaseName(DirName(picturePath))) + " " + std::string(BaseName(picturePath));
}

std::string WallTagsFile::SectionIn(const IniDocument& document, std::string_view picturePath) {
  std::string base = SectionSafe(PictureBaseName(picturePath));
  const std::optional<std::string> owner = document.Get(base, "Path");
  // A section without a Path was written before paths were stored; the first picture to write
  // it takes it over.
  if (!owner || *owner == picturePath) return base;
  // With a/x/1.jpg holding "x 1.jpg", b/x/1.jpg gets "x 1.jpg #" followed by eight hex digits of
  // its hash.
  return base + " #" + ShortHash(picturePath);
}

bool WallTagsFile::OwnsSection(const IniDocument& document, std::string_view picturePath) {
  // Path is written quoted, and the reader drops the quotes, so the stored value compares equal to
  // the bare path.
  return document.Get(SectionIn(document, picturePath), "Path") == picturePath;
}

IniDocument WallTagsFile::Read() const {
  // A planted link is not followed here either; the next edit replaces it.
  std::error_code error;
  // A failed status check counts as no link, and the file is read as usual.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path_, error))) {
    return IniDocument::Parse("");
  }
  // A missing or unreadable file gives an empty document, so every record reads unticked with size
  // 0.
  return IniDocument::Parse(ReadWholeFile(path_).value_or(std::string()));
}

PictureRecord WallTagsFile::RecordIn(const IniDocument& document, std::string_view picturePath) {
  PictureRecord record;
  record.section = SectionIn(document, picturePath);
  // A missing or non-numeric value reads as 0, so such a picture is unticked and its size is 0 by
  // 0.
  record.ticked = ReadNumber(document, record.section, "Ticked") == 1;
  record.width = ReadNumber(document, record.section, "Width");
  record.height = ReadNumber(document, record.section, "Height");
  return record;
}

Expected<std::vector<std::string>> WallTagsFile::Claim(
    const std::vector<std::string>& paths) const {
  // The folder is made first so the edit has somewhere to write the file.
  if (Expected<void> folder = MakeDirectories(std::string(DirName(path_))); !folder) {
    return folder.error();
  }
  std::vector<std::string> sections;
  Expected<void> edited = EditIniFile(path_, [&](IniDocument& document) -> Expected<void> {
    // Cleared inside the edit so that, should the edit run this function again, only one pass's
    // sections remain.
    sections.clear();
    for (const std::string& path : paths) {
      // Each claim is written into the document before the next path is looked up, so two paths of
      // one call that share a base name get the plain name and a hashed one.
      sections.push_back(SectionIn(document, path));
      // A path the file cannot hold (a line break in it) keeps no record; the others still do.
      if (!OwnsSection(document, path)) (void)document.Set(sections.back(), "Path", Quoted(path));
    }
    return {};
  });
  if (!edited) return edited.error();
  return sections;
}

Expected<std::string> WallTagsFile::EditSection(std::string_view picturePath,
                                                const SectionChange& change) const {
  if (Expected<void> folder = MakeDirectories(std::string(DirName(path_))); !folder) {
    return folder.error();
  }
  std::string section;
  Expected<void> edited = EditIniFile(path_, [&](IniDocument& document) -> Expected<void> {
    section = SectionIn(document, picturePath);
    // Unlike Claim, a Path that cannot be set fails the whole edit, and the change does not run.
    if (!OwnsSection(document, picturePath)) {
      Expected<void> claimed = document.Set(section, "Path", Quoted(picturePath));
      if (!claimed) return claimed;
    }
    // The change's own result decides whether the edit succeeds.
    return change(document, section);
  });
  if (!edited) return edited.error();
  return section;
}

Expected<std::string> WallTagsFile::StoreTags(std::string_view picturePath, ColourTags tags,
                                              int width, int height) const {
  return EditSection(picturePath, [&](IniDocument& document, const std::string& section) {
    for (size_t i = 0; i < kColourTagNames.size(); ++i) {
      Expected<void> set =
          document.Set(section, kColourTagNames[i],
                       tags.test(i) ? std::optional<std::string_view>("1") : std::nullopt);
      // The first failing key ends the change with its error.
      if (!set) return set;
    }
    Expected<void> set = document.Set(section, "Width", std::to_string(width));
    if (!set) return set;
    return document.Set(section, "Height", std::to_string(height));
  });
}

Expected<bool> WallTagsFile::SetTicked(std::string_view picturePath, bool ticked) const {
  bool changed = false;
  Expected<std::string> edited =
      EditSection(picturePath, [&](IniDocument& document, const std::string& section) {
        // A missing Ticked counts as unticked, so unticking a new picture reports no change though
        // its section is still written.
        changed = (ReadNumber(document, section, "Ticked") == 1) != ticked;
        return document.Set(section, "Ticked", ticked ? "1" : "0");
      });
  // Any failure of the folder, the claim or the write comes back as the error instead of the flag.
  if (!edited) return edited.error();
  return changed;
}

}  // namespace mv::config
