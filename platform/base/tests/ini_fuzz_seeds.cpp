// Writes seed files for the ini fuzz target into the folder given as the only argument: the
// kinds of ini files the product reads, written through our own ini writer.
#include <cstdio>
#include <string>

#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace {

bool Put(const std::string& path, const char* section, const char* key, const char* value) {
  mv::Expected<void> written = mv::WriteIniString(path, section, key, value);
  if (!written) std::fprintf(stderr, "%s\n", written.error().message.c_str());
  return written.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ini_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  bool ok = true;

  std::string effect = mv::JoinPath(folder, "seed-effect.ini");
  ok &= Put(effect, "Settings", "Name", "\"Ripple\"");
  ok &= Put(effect, "Settings", "Shader", "ripple.psh");
  ok &= Put(effect, "Settings", "Strength", "75");
  ok &= Put(effect, "Settings", "CompoundEffect", "0");

  std::string cache = mv::JoinPath(folder, "seed-cache.ini");
  ok &= Put(cache, "CacheInfo", "Source", "/home/user/Nuvras/forest.nuvra");
  ok &= mv::WriteIniStruct(cache, "CacheInfo", "LastLoaded", std::string(16, '\x07')).ok();
  ok &= Put(cache, "CacheInUse", "User-someone", "/data/Halvorne/Nuvra/forest");

  std::string hybrid = mv::JoinPath(folder, "seed-hybrid.ini");
  ok &= Put(hybrid, "Hybrid", "Layers", "2");
  ok &= Put(hybrid, "Hybrid", "Background", "back.jpg");
  ok &= Put(hybrid, "Layer1", "Images", "1");
  ok &= Put(hybrid, "Layer1", "Speed", "-3");
  ok &= Put(hybrid, "Image1", "File", "'bird one.png'");
  ok &= Put(hybrid, "Image1", "X", "120");

  std::string language = mv::JoinPath(folder, "seed-language.ini");
  ok &= Put(language, "Language", "Name", "Deutsch");
  ok &= Put(language, "Strings", "1", "Hintergrund \xC3\xA4ndern");
  ok &= Put(language, "Strings", "2", "Beenden");

  // A UTF-16 language file with a byte-order mark, CRLF line ends and a comment.
  std::u16string text = mv::Utf8ToUtf16(
      "; translated\r\n[Strings]\r\n1=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n2 = \"quoted\" \r\n");
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  ok &= mv::WriteFileAtomically(mv::JoinPath(folder, "seed-utf16.ini"), bytes).ok();

  // The lock files beside the seeds are no inputs.
  for (const char* name :
       {"seed-effect.ini", "seed-cache.ini", "seed-hybrid.ini", "seed-language.ini"}) {
    std::remove((mv::JoinPath(folder, name) + ".lock").c_str());
  }
  return ok ? 0 : 1;
}
