// The display description (MURAVEL_DISPLAYS): its grammar is in displays.h.

#include <charconv>

#include "platform/windowing/displays.h"

namespace mv {
namespace {

// Output names are short words; a longer one is a typo or an attack on a log.
constexpr size_t kMaxName = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Number(int* value) {
    const char* begin = text_.data() + position_;
    const char* end = text_.data() + text_.size();
    auto [next, error] = std::from_chars(begin, end, *value);
    if (error != std::errc() || next == begin) return false;
    position_ += static_cast<size_t>(next - begin);
    return true;
  }
  bool Take(char c) {
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return position_ == text_.size(); }
  // The rest of the text when it is a name: letters, digits, "-" and "_".
  bool Name(std::string* name) {
    std::string_view rest = text_.substr(position_);
    if (rest.empty() || rest.size() > kMaxName) return false;
    for (char c : rest) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_';
      if (!plain) return false;
    }
    name->assign(rest);
    position_ = text_.size();
    return true;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

// Monitor sizes beyond this are typos, and would overflow the coordinates of the virtual screen.
constexpr int kMaxExtent = 32767;

std::optional<MonitorDescription> ParseMonitor(std::string_view text, int index) {
  Reader reader(text);
  MonitorDescription monitor;
  int width = 0, height = 0, x = 0, y = 0;
  if (!reader.Number(&width) || !reader.Take('x') || !reader.Number(&height) || !reader.Take('+') ||
      !reader.Number(&x) || !reader.Take('+') || !reader.Number(&y)) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 || width > kMaxExtent || height > kMaxExtent || x < -kMaxExtent ||
      x > kMaxExtent || y < -kMaxExtent || y > kMaxExtent) {
    return std::nullopt;
  }
  monitor.adapter = index;
  if (reader.Take('@') &&
      (!reader.Number(&monitor.refreshHz) || monitor.refreshHz < 0 || monitor.refreshHz > 1000)) {
    return std::nullopt;
  }
  if (reader.Take('#')) {
    if (!reader.Number(&monitor.adapter) || monitor.adapter < 0) return std::nullopt;
    if (reader.Take('.') && (!reader.Number(&monitor.head) || monitor.head < 0)) {
      return std::nullopt;
    }
  }
  monitor.name = "DISPLAY" + std::to_string(index + 1);
  if (reader.Take(':') && !reader.Name(&monitor.name)) return std::nullopt;
  if (!reader.AtEnd()) return std::nullopt;
  monitor.rect = RECT{x, y, x + width, y + height};
  monitor.workArea = monitor.rect;
  monitor.primary = index == 0;
  return monitor;
}

}  // namespace

// Far beyond any real desk, but above the engine's 16 so that its limit can be tested.
constexpr size_t kMaxDescribedMonitors = 64;

std::optional<std::vector<MonitorDescription>> ParseDisplayDescription(std::string_view text) {
  std::vector<MonitorDescription> monitors;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    auto monitor = ParseMonitor(item, static_cast<int>(monitors.size()));
    if (!monitor) return std::nullopt;
    monitors.push_back(*monitor);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return std::nullopt;  // a trailing comma is a typo, not a monitor
  }
  if (monitors.empty() || monitors.size() > kMaxDescribedMonitors) return std::nullopt;
  // A handle names one output; two monitors of one name would share it.
  for (size_t i = 0; i < monitors.size(); ++i) {
    for (size_t k = i + 1; k < monitors.size(); ++k) {
      if (monitors[i].name == monitors[k].name) return std::nullopt;
    }
  }
  return monitors;
}

}  // namespace mv
