// Adapters from the windowing layer's monitors: one adapter ordinal per monitor, grouped by the
// adapter that drives it, head 0 of each group being its master.

#include <algorithm>

#include "platform/gfx/backend.h"
#include "platform/windowing/displays.h"

namespace mv::gfx {

std::vector<AdapterInfo> ListAdapters() {
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  struct Entry {
    const MonitorDescription* monitor;
    MonitorHandle handle;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    entries.push_back({&monitors[i], static_cast<MonitorHandle>(monitors[i].handle)});
  }
  // Heads of one adapter follow each other, as Direct3D numbers them; otherwise the windowing
  // layer's order stands.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.monitor->adapter != b.monitor->adapter) return a.monitor->adapter < b.monitor->adapter;
    return a.monitor->head < b.monitor->head;
  });
  std::vector<AdapterInfo> adapters;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MonitorDescription& m = *entries[i].monitor;
    AdapterInfo info;
    info.monitor = entries[i].handle;
    info.rect = Rect{m.rect.left, m.rect.top, m.rect.right, m.rect.bottom};
    info.refreshHz = static_cast<std::uint32_t>(std::max(0, m.refreshHz));
    info.name = m.name;
    bool startsGroup = i == 0 || entries[i - 1].monitor->adapter != m.adapter;
    info.masterOrdinal =
        startsGroup ? static_cast<std::uint32_t>(i) : adapters.back().masterOrdinal;
    info.head = static_cast<std::uint32_t>(i - info.masterOrdinal);
    adapters.push_back(info);
    adapters[info.masterOrdinal].headsInGroup = info.head + 1;
  }
  return adapters;
}

}  // namespace mv::gfx
