/*
 * Builds the fit page's controls and keeps them in step with the stored settings. The placement
 * list's rows carry DeskMode values, and the speed slider is stored per preview video file. load
 * fills both from the settings while loading_ is set, so the change signals that clear, addItem
 * and setValue raise write nothing back. A placement change writes and notifies at once. A slider
 * move writes at once but notifies only when the single-shot settle timer runs out. notifyChange
 * always tells the preview through the bus, and tells the desktop only when the previewed
 * background is among the applied ones.
 */
#include "config/pages/fit_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/controls/control.h"
#include "config/pages/fit_modes.h"
#include "config/pages/page_common.h"
#include "config/pages/page_slider.h"
#include "config/pages/page_text.h"
#include "platform/base/text.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

// Finds the desktop window by its class and posts the settings-changed notice to it; with no such
// window nothing is sent. PostMessage does not wait for the receiver, so the page never blocks on
// the desktop.
void PostToDesktop() {
  HWND desktop = FindWindow(control::kDesktopWindowClass, nullptr);
  if (!desktop) return;
  PostMessage(desktop, RegisterWindowMessage(control::kNotifyMessage),
              control::notify::kSettingsChanged, control::notify::kSettingsOther);
}

}  // namespace

// PostToDesktop is the default notifier; setDesktopNotifier can replace it after construction.
FitPage::FitPage(ConfigBus& bus, QWidget* parent)
    : OptionPage(bus, parent), notifyDesktop_(PostToDesktop) {
  auto* layout = new QGridLayout(this);
  auto* title = new QLabel(PageText(bus, "Background fit"), this);
  title->setStyleSheet("font-weight: 600; font-size: 14pt;");
  layout->addWidget(title, 0, 0, 1, 2);
  layout->addWidget(
      new QLabel(PageText(bus, "How a background that does not match the screen is placed:"), this),
      1, 0, 1, 2);
  placement_ = new QComboBox(this);
  layout->addWidget(placement_, 2, 0, 1, 2);
  speedLabel_ = new QLabel(PageText(bus, "Video playback speed"), this);
  layout->addWidget(speedLabel_, 3, 0, 1, 2);
  speed_ = new PageSlider(this);
  // The speed runs from 10 to 400, with kNormalSpeed as normal. setValue runs before valueChanged
  // is connected, so this first value triggers no write.
  speed_->setRange(10, 400);
  speed_->setValue(kNormalSpeed);
  speed_->setTicks({50, 100, 200});
  layout->addWidget(speed_, 4, 0);
  normal_ = new controls::PushButton(PageText(bus, "Normal"), this);
  layout->addWidget(normal_, 4, 1);
  layout->setRowStretch(5, 1);
  layout->setColumnStretch(0, 1);

  // Each slider move restarts this single-shot timer, so notifyChange runs once the slider has
  // stayed still for kSpeedSettleMs.
  speedSettle_.setSingleShot(true);
  speedSettle_.setInterval(kSpeedSettleMs);
  connect(&speedSettle_, &QTimer::timeout, this, &FitPage::notifyChange);
  connect(placement_, &QComboBox::currentIndexChanged, this, &FitPage::choosePlacement);
  connect(speed_, &PageSlider::valueChanged, this, &FitPage::speedMoved);
  connect(normal_, &controls::PushButton::clickEvent, this, &FitPage::normalSpeed);
  // previewed_ starts as the stored PreviewedNuvra, or empty when none is stored; showEntry later
  // replaces the empty fallback with the entry's path.
  previewed_ = PreviewedBackground("");
  load();
}

void FitPage::showEntry(const Entry& entry) {
  previewed_ = PreviewedBackground(entry.path);
  load();
}

void FitPage::load() {
  loading_ = true;
  // The list is rebuilt on every load because the monitor count and platform profile decide
  // whether the two multi-monitor rows exist.
  const bool across =
      OffersAcrossMonitors(static_cast<int>(DescribeDisplays().size()), NewerSystem());
  placement_->clear();
  for (const FitEntry& entry : FitEntries(across)) {
    placement_->addItem(PageText(bus(), entry.label), entry.deskMode);
  }
  const KeyPath videoKey(settings::kVideoSample);
  // A missing DeskMode reads as kAutoDeskMode. FitRowFor turns the value into a row; for example,
  // a stored 19 with one monitor selects the Stretch row.
  const int deskMode =
      ParseLeadingInt(ReadSetting(videoKey, settings::kDeskMode, std::to_string(kAutoDeskMode)));
  placement_->setCurrentIndex(FitRowFor(deskMode, across));
  video_ = ReadPathSetting(videoKey, settings::kPreviewVideo, "");
  // The speed is stored under the video's path in the video settings. With no preview video
  // nothing is read, and the slider shows kNormalSpeed, disabled along with the Normal button.
  const std::string speed =
      video_.empty() ? std::string() : ReadSetting(KeyPath(settings::kVideoSettings), video_, "");
  speed_->setValue(speed.empty() ? kNormalSpeed : ParseLeadingInt(speed));
  speed_->setEnabled(!video_.empty());
  normal_->setEnabled(!video_.empty());
  loading_ = false;
}

// row is -1 while the list is cleared. The value written comes from the row's item data, so it
// does not depend on which rows are listed.
void FitPage::choosePlacement(int row) {
  if (loading_ || row < 0) return;
  const int deskMode = placement_->itemData(row).toInt();
  WriteSettingIn(KeyPath(settings::kVideoSample), settings::kDeskMode, std::to_string(deskMode));
  notifyChange();
}

void FitPage::speedMoved(int speed) {
  // Without a preview video there is no key to store the speed under.
  if (loading_ || video_.empty()) return;
  WriteSettingIn(KeyPath(settings::kVideoSettings), video_, std::to_string(speed));
  speedSettle_.start();
}

void FitPage::normalSpeed() {
  // If the value changes, setValue emits valueChanged, and speedMoved writes the speed and starts
  // the settle timer. The direct notifyChange sends the notice at once. If the slider already
  // shows kNormalSpeed, nothing is written and only the notice goes out.
  speed_->setValue(kNormalSpeed);
  notifyChange();
}

void FitPage::notifyChange() {
  emit bus().notifyPreview(control::notify::kSettingsChanged, control::notify::kSettingsOther);
  // The applied backgrounds are read again on every change, so the check follows the current
  // settings rather than those at page creation.
  if (IsAppliedBackground(previewed_, AppliedBackgrounds()) && notifyDesktop_) notifyDesktop_();
}

}  // namespace mv::config
