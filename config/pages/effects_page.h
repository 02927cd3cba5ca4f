// The effects page: the effects the previewed background may have, as tiles. A click chooses
// the background's effect, the slider on the selected tile sets its strength, and on the newer
// system a menu makes, edits and deletes combined effects.
//
// Every change is written at once and the window is told with SKIN_RELOAD (0, 8881), which
// reloads the preview's effects. A strength drag writes on every step but tells the window once,
// kStrengthSettleMs after the last step, so a drag reloads the preview's effects once and not
// for every pixel the pointer moves.
#pragma once

#include <QTimer>
#include <string>

#include "config/pages/effect_strip.h"
#include "config/pages/option_page.h"

namespace mv::controls {
class PushButton;
}

namespace mv::config {

class EffectsPage : public OptionPage {
  Q_OBJECT

 public:
  static constexpr int kStrengthSettleMs = 5;
  static constexpr int kEffectsChanged = ConfigBus::kEffectsChanged;

  EffectsPage(ConfigBus& bus, QWidget* parent);

  QString shortName() const override { return QStringLiteral("effects"); }
  void showEntry(const Entry& entry) override;

  EffectStrip* strip() const { return strip_; }
  const std::string& background() const { return background_; }

  // Reads the effects again and selects the background's effect, or, when `description` is
  // given, the entry with that description.
  void reload(const std::string& description = {});

 public slots:
  // The combined-effect menu, under the page's menu button; only on the newer system and with
  // an entry selected.
  void showCombinedMenu();
  void createCombinedEffect();
  void editSelectedEffect();
  void deleteSelectedEffect();

 private:
  void chooseEffect(int index);
  void dragStrength(int index, int strength);
  const EffectEntry* selectedCombined() const;

  EffectStrip* strip_ = nullptr;
  QTimer strengthSettle_;
  std::string background_;
  bool stillBackground_ = false;
};

}  // namespace mv::config
