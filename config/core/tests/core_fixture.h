#pragma once

// What the configuration core's tests share: a gallery held in a vector, boxes answered from a
// script, and the hive read back whole, so a test can say "nothing changed" and mean it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/core/apply_service.h"
#include "config/core/entry.h"
#include "platform/registry/hive.h"

namespace mv::config::testing {

class VectorSource : public EntrySource {
 public:
  std::vector<Entry> entries;
  int selection = -1;
  std::vector<Entry> Snapshot() const override { return entries; }
  int Selection() const override { return selection; }
  void SetExtracted(int index, const std::string& r1, const std::string& r2) override {
    entries[size_t(index)].r1 = r1;
    entries[size_t(index)].r2 = r2;
  }
};

class ScriptedPrompts : public ApplyPrompts {
 public:
  bool answer = true;
  std::vector<std::string> shown;  // titles, in order
  bool AskYesNo(const std::string& title, const std::string&, Icon) override {
    shown.push_back(title);
    return answer;
  }
  void Inform(const std::string& title, const std::string&, Icon) override {
    shown.push_back(title);
  }
};

// Every value below a key of the current user's hive, as "subkey\name" -> data.
inline void DumpKey(HiveRoot root, const KeyPath& key, const std::string& prefix,
                    std::map<std::string, std::string>& out) {
  if (auto values = EnumerateValues(root, key)) {
    for (const auto& value : *values) out[prefix + "\\" + value.name] = value.value.data;
  }
  if (auto subkeys = EnumerateSubkeys(root, key)) {
    for (const auto& name : *subkeys) DumpKey(root, key.Child(name), prefix + "\\" + name, out);
  }
}

inline std::map<std::string, std::string> DumpUserHive() {
  std::map<std::string, std::string> out;
  if (auto keys = EnumerateRootKeys(HiveRoot::kCurrentUser)) {
    for (const auto& name : *keys) DumpKey(HiveRoot::kCurrentUser, KeyPath(name), name, out);
  }
  return out;
}

inline std::string Product(std::string_view name) {
  return ReadPathSetting(settings::kProduct, name, "");
}
inline std::string Video(std::string_view name) {
  return ReadPathSetting(settings::kVideoSample, name, "");
}

}  // namespace mv::config::testing
