// Until a page is built, its slot holds a page that shows only its title.
#include <QLabel>
#include <QVBoxLayout>

#include "config/pages/option_page.h"
#include "config/pages/parts_page.h"
#include "config/pages/random_page.h"
#include "config/pages/slideshow_page.h"

namespace mv::config {
namespace {

struct SlotName {
  const char* shortName;
  const char* title;
};

constexpr SlotName kSlots[page::kCount] = {
    {"fit", "Background fit"},     {"slideshow", "Slideshow"},       {"effects", "Effects"},
    {"parts", "Background parts"}, {"random", "Random backgrounds"}, {"colour", "Colour"}};

class PlaceholderPage : public OptionPage {
 public:
  PlaceholderPage(int slot, ConfigBus& bus, QWidget* parent)
      : OptionPage(bus, parent), slot_(slot) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8(kSlots[slot].title), this));
    layout->addStretch();
  }
  QString shortName() const override { return QString::fromUtf8(kSlots[slot_].shortName); }

 private:
  int slot_;
};

}  // namespace

OptionPage* MakeOptionPage(int slot, ConfigBus& bus, QWidget* parent) {
  if (slot == page::kRandom) return new RandomPage(bus, parent);
  if (slot == page::kParts) return new PartsPage(bus, parent);
  if (slot == page::kSlideshow) return new SlideshowPage(bus, parent);
  return new PlaceholderPage(slot, bus, parent);
}

QStringList OptionPageNames() {
  QStringList names;
  for (const SlotName& slot : kSlots) names << QString::fromUtf8(slot.shortName);
  for (const char* tab : {"performance", "folders", "advanced", "language", "about"}) {
    names << QString("settings-") + tab;
  }
  return names;
}

}  // namespace mv::config
