/*
 * Hosts a tick-mode list on a TickPage and, for its preview notices, sends notifyPreview(101, 1)
 * on the bus. The list comes from the given factory, or is a WallpaperList when none is given. The
 * page's title and description are set once in the constructor. Settling ticks sends the notice
 * directly, while openSettings first runs the settings dialog and reloads the list, then sends it.
 */
#include "config/pages/slideshow_page.h"

#include "config/pages/page_text.h"
#include "config/pages/wall_settings.h"
#include "config/pages/wallpaper_list.h"

namespace mv::config {
namespace {

// MURAVEL_NOTIFY 101 with 1: the previewed background reloads its pictures.
constexpr int kReloadPictures = 101;

}  // namespace

SlideshowPage::SlideshowPage(ConfigBus& bus, QWidget* parent, ListFactory makeList)
    : TickPage(
          bus, parent, makeList ? std::move(makeList) : [&bus](QWidget* page) {
            return std::unique_ptr<TickList>(std::make_unique<WallpaperList>(bus, page));
          }) {
  setTexts(PageText(bus, "Desktop slideshow"),
           PageText(bus,
                    "Select the pictures to show in the slideshow.  You can change the folders "
                    "and the speed from the settings link on the right."));
}

void SlideshowPage::ticksSettled() { emit bus().notifyPreview(kReloadPictures, 1); }

void SlideshowPage::openSettings() {
  WallSettingsDialog dialog(bus(), this);
  dialog.exec();
  // The list is reloaded only after the modal dialog returns, so changes made in the dialog are
  // picked up before the preview is told to reload.
  reloadList();
  emit bus().notifyPreview(kReloadPictures, 1);
}

void SlideshowPage::reloadList() {
  // A list made by a test factory is not a WallpaperList, so the cast yields null and nothing is
  // reloaded.
  if (auto* wallpapers = dynamic_cast<WallpaperList*>(&list())) wallpapers->reload();
}

}  // namespace mv::config
