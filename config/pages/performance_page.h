// The Performance page: the quality slider with the level's name and description, the button that
// picks a level for this computer, and the two battery boxes.
#pragma once

#include <QSlider>
#include <cstdint>
#include <functional>

#include "config/controls/control.h"
#include "config/pages/settings_page.h"

namespace mv::config {

class PerformancePage : public SettingsPage {
  Q_OBJECT

 public:
  // detect answers the level for this computer (the DRM devices when empty).
  PerformancePage(ConfigBus& bus, QWidget* parent, std::function<int()> detect = {});

  QString tabName() const override { return "performance"; }
  QString caption() const override { return "Performance"; }
  // The level's flags only when the level changed (with the values the engine reads), then
  // the battery values.
  void apply() override;

  QSlider* slider() const { return slider_; }
  controls::PushButton* detectButton() const { return detect_button_; }
  controls::CheckBox* pauseBox() const { return pause_; }
  controls::CheckBox* notifyBox() const { return notify_; }

 private:
  void buildControls();
  void showLevel(int level);
  void detect();

  std::function<int()> detect_;
  bool quality_enabled_ = true;
  QSlider* slider_ = nullptr;
  QLabel* level_name_ = nullptr;
  QLabel* level_description_ = nullptr;
  controls::PushButton* detect_button_ = nullptr;
  controls::CheckBox* pause_ = nullptr;
  controls::CheckBox* notify_ = nullptr;
};

}  // namespace mv::config
