// The slideshow page: the wallpaper list in tick mode, whose ticked pictures the desktop
// slideshow shows, and its settings dialog behind the settings link. The main window never opens
// this page by itself; it is reached by name.
#pragma once

#include "config/pages/tick_page.h"

namespace mv::config {

class SlideshowPage : public TickPage {
  Q_OBJECT

 public:
  // `makeList` stands in for the wallpaper list in tests; null hosts the real one.
  SlideshowPage(ConfigBus& bus, QWidget* parent, ListFactory makeList = nullptr);

  QString shortName() const override { return QStringLiteral("slideshow"); }

 public slots:
  void openSettings() override;

 protected:
  // The ticks live in the tags file already; the preview is told to show the new set.
  void ticksSettled() override;

 private:
  void reloadList();
};

}  // namespace mv::config
