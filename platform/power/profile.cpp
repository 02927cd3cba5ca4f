/*
 * Reads the power layer's test values from the current user's profile, falling back to the kernel
 * supply folder or the real display when a value is missing.
 */
#include "platform/power/profile.h"

#include "platform/base/text.h"
#include "platform/power/power.h"
#include "platform/power/supplies.h"
#include "platform/registry/hive.h"

namespace mv::power {
namespace {

std::string ProfileText(const char* name) {
  Expected<HiveValue> value =
      QueryValue(HiveRoot::kCurrentUser, KeyPath("SOFTWARE\\Halvorne\\Platform"), name);
  // A missing value or one not of text type reads as empty.
  if (!value || value->type != ValueType::kText) return {};
  return std::string(Trim(value->data));
}

}  // namespace

std::string SupplyRoot() {
  std::string root = ProfileText(kPowerSupplyRootValue);
  return root.empty() ? std::string(kSystemSupplyRoot) : root;
}

std::optional<bool> ScriptedDisplayPower() {
  std::string text = AsciiLower(ProfileText(kDisplayPowerValue));
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

}  // namespace mv::power
