#include "package/names.h"

#include "platform/base/text.h"

namespace mv::nuvra {

std::string SafeFileName(std::u16string_view name, std::string_view suffix) {
  std::u16string cleaned(name);
  for (char16_t& c : cleaned) {
    if (c < 0x20 || c == 0x7F ||
        std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos) {
      c = u' ';
    }
  }
  std::string text = Utf16ToUtf8(cleaned);
  size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first);
  while (!text.empty() && text.back() == ' ') text.pop_back();

  size_t room = suffix.size() < kMaxFileNameBytes ? kMaxFileNameBytes - suffix.size() : 0;
  if (text.size() > room) {
    size_t cut = room;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  if (text.empty() || text == "." || text == "..") text = "_";
  return text + std::string(suffix);
}

}  // namespace mv::nuvra
