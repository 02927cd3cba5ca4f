// Drives the ini parser with arbitrary bytes and checks that what it reads survives a write:
// an unchanged document writes back as it was read, serialising and parsing again gives the
// same sections and values, and a key set through the document reads back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

  // Unchanged, a document writes back byte for byte; only a last line end that was missing is
  // added.
  const std::string written = document.Serialize();
  const bool utf16 = bytes.substr(0, 2) == "\xFF\xFE";
  const std::string_view lastUnit = bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 2));
  const bool endsWithLineEnd =
      utf16 ? bytes.size() % 2 == 0 && (lastUnit == std::string_view("\r\0", 2) ||
                                        lastUnit == std::string_view("\n\0", 2))
            : !bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r');
  if (endsWithLineEnd) Check(written == bytes);

  mv::IniDocument again = mv::IniDocument::Parse(written);
  Check(again.Serialize() == written);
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
