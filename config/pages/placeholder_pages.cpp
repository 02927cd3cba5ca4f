// Until a page is built, its slot holds a page that shows only its title.
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "config/pages/colour_page.h"
#include "config/pages/effects_page.h"
#include "config/pages/fit_page.h"
#include "config/pages/option_page.h"

namespace mv::config {
namespace {

struct SlotName {
  const char* shortName;
  const char* title;
};

// Indexed by slot number, so the order must follow the page:: slot constants; OptionPageNames
// lists the short names in this order too.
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

// Only the effects, colour and fit slots get their own pages; every other slot gets a placeholder
// whose title and short name come from kSlots.
OptionPage* MakeOptionPage(int slot, ConfigBus& bus, QWidget* parent) {
  switch (slot) {
    case page::kEffects:
      return new EffectsPage(bus, parent);
    case page::kColour:
      return new ColourPage(bus, parent);
    case page::kFit:
      return new FitPage(bus, parent);
    default:
      return new PlaceholderPage(slot, bus, parent);
  }
}

// Shows a plain message instead of a sheet and answers false, so callers never rescan the gallery.
bool ShowSettingsSheet(ConfigBus&, QWidget* parent, SettingsMode mode, const QString&) {
  QMessageBox::information(parent, mode == SettingsMode::kAbout ? "About Muravel" : "Settings",
                           "Settings");
  return false;
}

QStringList OptionPageNames() {
  QStringList names;
  for (const SlotName& slot : kSlots) names << QString::fromUtf8(slot.shortName);
  // The settings tabs follow the option pages with a prefix, e.g. "settings-performance".
  for (const char* tab : {"performance", "folders", "advanced", "language", "about"}) {
    names << QString("settings-") + tab;
  }
  return names;
}

}  // namespace mv::config
