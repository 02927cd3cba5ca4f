#pragma once

// Building packages. The builder checks every input first and refuses with a message for a
// person; only then does it write, into a temporary file that replaces the output at the end, so
// a failed build never leaves a package (or half of one) behind.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/format.h"
#include "platform/base/expected.h"
#include "platform/base/export.h"

namespace mv::nuvra {

struct BuildRequest {
  std::string output;
  std::u16string name;
  std::u16string description;
  std::string contentList;  // one path, or several joined by '|'
  std::string preview;      // picture file
  std::u16string authorName;
  std::u16string authorLink;
  std::u16string copyright;
  std::u16string permissions;
  int32_t minimumVersion = 0;
};

// Called now and then with bytes written so far and the bytes to write in all.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// Error codes beside errno values: a refusal carries the message to show.
inline constexpr int kRefused = -1;

// The caption of the builder's messages.
inline constexpr char kBuilderCaption[] = "Nuvra Builder";

// The six entries a plug-in library must export.
MV_EXPORT const std::vector<std::string>& PluginEntryNames();

MV_EXPORT Expected<void> BuildPackage(const BuildRequest& request, const Progress& progress = {});

}  // namespace mv::nuvra
