// The six pages of an option frame, by slot, and the names --page knows them by.
#include "config/pages/colour_page.h"
#include "config/pages/effects_page.h"
#include "config/pages/fit_page.h"
#include "config/pages/option_page.h"
#include "config/pages/parts_page.h"
#include "config/pages/random_page.h"
#include "config/pages/slideshow_page.h"

namespace mv::config {
namespace {

// One row of the slot table: the name --page uses and the function that builds that page.
struct Slot {
  const char* shortName;
  OptionPage* (*make)(ConfigBus& bus, QWidget* parent);
};

// Gives every page class a plain function of the same signature, so the table can be constexpr.
template <typename Page>
OptionPage* Make(ConfigBus& bus, QWidget* parent) {
  return new Page(bus, parent);
}

// The index is the slot, so the order must match the page:: constants; OptionPageNames lists names
// in this order.
constexpr Slot kSlots[page::kCount] = {
    {"fit", Make<FitPage>},     {"slideshow", Make<SlideshowPage>}, {"effects", Make<EffectsPage>},
    {"parts", Make<PartsPage>}, {"random", Make<RandomPage>},       {"colour", Make<ColourPage>}};

}  // namespace

OptionPage* MakeOptionPage(int slot, ConfigBus& bus, QWidget* parent) {
  // A slot outside the table gives nullptr instead of reading past it.
  if (slot < 0 || slot >= page::kCount) return nullptr;
  return kSlots[slot].make(bus, parent);
}

QStringList OptionPageNames() {
  QStringList names;
  for (const Slot& slot : kSlots) names << QString::fromUtf8(slot.shortName);
  for (const char* tab : {"performance", "folders", "advanced", "language", "about"}) {
    names << QString("settings-") + tab;
  }
  return names;
}

}  // namespace mv::config
