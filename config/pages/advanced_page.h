// The Advanced page: clearing the extracted-data cache, the graphics and pausing boxes, the
// random option's switch and the two desktop icon opacities.
#pragma once

#include <QSlider>
#include <QVBoxLayout>

#include "config/controls/control.h"
#include "config/pages/settings_page.h"

namespace mv::config {

class AdvancedPage : public SettingsPage {
  Q_OBJECT

 public:
  AdvancedPage(ConfigBus& bus, QWidget* parent);

  QString tabName() const override { return "advanced"; }
  QString caption() const override { return "Advanced"; }
  void apply() override;

  controls::CheckBox* allScreensBox() const { return all_screens_; }
  controls::CheckBox* correctAspectBox() const { return correct_aspect_; }
  controls::CheckBox* hideRandomBox() const { return hide_random_; }
  controls::CheckBox* maxPauseBox() const { return max_pause_; }
  QSlider* normalIconSlider() const { return normal_icons_; }
  QSlider* mouseoverIconSlider() const { return mouseover_icons_; }

 public slots:
  // Removes every extracted package except the ones in use.
  void clearExtractedFiles();

 private:
  QSlider* AddIconSlider(QVBoxLayout* layout, const char* title, int value);

  controls::CheckBox* all_screens_ = nullptr;
  controls::CheckBox* correct_aspect_ = nullptr;
  controls::CheckBox* hide_random_ = nullptr;
  controls::CheckBox* max_pause_ = nullptr;
  QSlider* normal_icons_ = nullptr;
  QSlider* mouseover_icons_ = nullptr;
};

// Switches random backgrounds off for the desktop and for every monitor of its own.
void SwitchOffRandomBackgrounds();

}  // namespace mv::config
