// Drives the ini parser with arbitrary bytes and checks that what it reads survives a write:
// serialising and parsing again must give the same sections and values, and a key set through
// the document must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/base/ini.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mv::IniDocument document = mv::IniDocument::Parse(bytes);
  std::vector<std::string> sections = document.SectionNames();

  mv::IniDocument again = mv::IniDocument::Parse(document.Serialize());
  Check(again.SectionNames() == sections);
  for (const std::string& section : sections) {
    std::vector<std::string> keys = document.KeyNames(section);
    Check(again.KeyNames(section) == keys);
    for (const std::string& key : keys)
      Check(again.Get(section, key) == document.Get(section, key));
  }

  if (!sections.empty()) {
    const std::string& section = sections.front();
    if (document.Set(section, "FuzzKey", "fuzz value").ok()) {
      Check(document.Get(section, "fuzzkey") == std::string("fuzz value"));
      mv::IniDocument written = mv::IniDocument::Parse(document.Serialize());
      Check(written.Get(section, "FUZZKEY") == std::string("fuzz value"));
    }
    document.DeleteSection(section);
    Check(!document.HasSection(section));
  }
  return 0;
}
