#pragma once

// The settings store: every component's settings as text values below the current user's
// settings root (SOFTWARE\Halvorne, names in common/settings_names.h). One shared module that
// every component links, so every reader and writer keeps the same rules:
//
// - A reader gets at most 255 bytes: a value of 255 bytes or more reads as the default, so a
//   text read holds at most 254 bytes. Paths are read with ReadPathSetting up to 4096 bytes
//   (at most 4095), since a UTF-8 path with non-Latin names passes 255 bytes long before 255
//   characters.
// - A missing key, a missing value, a value that does not fit and an empty value all read as the
//   default. A stored terminator (or anything after a NUL) is not part of the text.
// - Numbers are leading decimal digits with an optional sign; anything else reads as 0.
// - The engine's writers delete the value instead of storing a text that starts with "-"; the
//   configuration application's ini writer deletes only for the exact text "-".
// - Ini emulation: ini file F, section S is the key Muravel\F\S; an ini key is a value in it.
// - Read failures give the default; write failures are ignored (writers return nothing).
//
// Subkeys are relative to the settings root. Their text form separates components with '\';
// a component that holds a backslash (a file path as a key name) goes in through KeyPath::Child.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"
#include "platform/registry/hive.h"

namespace mv {

inline constexpr size_t kSettingReadLimit = 255;  // bytes; a value this long reads as default
inline constexpr size_t kPathSettingReadLimit = 4096;

// The text of value `name` in `subkey`, or fallback.
MV_EXPORT std::string ReadSetting(const KeyPath& subkey, std::string_view name,
                                  std::string_view fallback);
// The same for a value that holds a path (up to 4095 bytes).
MV_EXPORT std::string ReadPathSetting(const KeyPath& subkey, std::string_view name,
                                      std::string_view fallback);

// The number in value `name` of the product key (Muravel). The fallback is turned into text
// first and parsed like a stored value.
MV_EXPORT int ReadSettingInt(std::string_view name, int fallback);
// The same for another subkey, creating the key when it is missing (the video settings keys are
// read this way).
MV_EXPORT int ReadSettingIntCreatingKey(const KeyPath& subkey, std::string_view name, int fallback);

// A 32-bit number value (REG_DWORD) of the product key, for the few settings stored as numbers;
// nullopt when it is missing or not a number value.
MV_EXPORT std::optional<uint32_t> ReadSettingDword(std::string_view name);
MV_EXPORT void WriteSettingDword(std::string_view name, uint32_t number);

// Ini emulation: the number or text of `key` in Muravel\iniFile\section.
MV_EXPORT int ReadIniSetting(std::string_view section, std::string_view key, int fallback,
                             std::string_view iniFile);
MV_EXPORT std::string ReadIniSettingText(std::string_view section, std::string_view key,
                                         std::string_view fallback, std::string_view iniFile);

// The engine's writers: store text (no terminator) in the product key or in `subkey`, creating
// the key; a text starting with "-" deletes the value instead.
MV_EXPORT void WriteSetting(std::string_view name, std::string_view text);
MV_EXPORT void WriteSettingIn(const KeyPath& subkey, std::string_view name, std::string_view text);

// The configuration application's ini writer: stores text in Muravel\iniFile\section; only the
// exact text "-" deletes the value.
MV_EXPORT void WriteIniSetting(std::string_view section, std::string_view key,
                               std::string_view text, std::string_view iniFile);

// Values outside the settings root (HKCU Control Panel\Desktop), with the same rules. `key` is
// relative to the root of the current user's hive.
MV_EXPORT std::string ReadUserSetting(const KeyPath& key, std::string_view name,
                                      std::string_view fallback, bool isPath = false);
MV_EXPORT void WriteUserSetting(const KeyPath& key, std::string_view name, std::string_view text);

// The desktop's background colour (HKCU Control Panel\Colors, Background, "R G B") as an opaque
// 0xFFRRGGBB; black when the value is missing or not three numbers from 0 to 255.
MV_EXPORT uint32_t ReadDesktopBackgroundColour();

// The key path of Muravel\iniFile\section below the settings root.
MV_EXPORT KeyPath IniSettingKey(std::string_view iniFile, std::string_view section);

}  // namespace mv
