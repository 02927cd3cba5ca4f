/*
 * Builds the Advanced settings page and writes its values back. The constructor fills each box and
 * slider from the settings store. apply writes the boxes as "1" or "0" and the sliders as numbers
 * from 0 to 255, and nothing is stored before apply. Clearing extracted files is the exception: it
 * happens at once, on click. When UserInterfaceExports reports no SetWindowRgnEx, the
 * graphics-card and aspect boxes are disabled and the first is also unchecked. A checked hidden
 * random option also switches random backgrounds off everywhere.
 */
#include "config/pages/advanced_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/extracted_cache.h"
#include "platform/base/known_folders.h"
#include "platform/base/platform_profile.h"

namespace mv::config {
namespace {

namespace names = settings;

constexpr int kHighestMonitor = 16;

// A box is checked only when the stored value is exactly 1, so 2 or -1 show as unchecked. fallback
// is the default handed to ReadSettingInt.
controls::CheckBox* MakeBox(QWidget* parent, const QString& text, std::string_view name,
                            int fallback) {
  auto* box = new controls::CheckBox(text, parent);
  box->setChecked(ReadSettingInt(name, fallback) == 1);
  return box;
}

const char* OneOrZero(const controls::CheckBox* box) { return box->isChecked() ? "1" : "0"; }

}  // namespace

void SwitchOffRandomBackgrounds() {
  WriteSetting(names::kRandomNuvra, "0");
  // Monitor values have been numbered both from 0 and from 1; either spelling must read off.
  for (int monitor = 0; monitor <= kHighestMonitor; ++monitor) {
    WriteSetting(std::string(names::kRandomNuvra) + std::to_string(monitor), "0");
  }
}

AdvancedPage::AdvancedPage(ConfigBus& bus, QWidget* parent) : SettingsPage(bus, parent) {
  bool newer = UserInterfaceExports("SetWindowRgnEx");
  auto* layout = new QVBoxLayout(this);
  auto* clear = new controls::PushButton(T("Clear extracted files folder"), this);
  layout->addWidget(clear, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  all_screens_ = MakeBox(this, T("Enable support for additional graphics cards (may increase CPU)"),
                         names::kAllScreens3D, 1);
  correct_aspect_ =
      MakeBox(this, T("Correct aspect ratio on secondary monitors"), names::kCorrectAspect, 1);
  hide_random_ = MakeBox(this, T("Do not show random background option"), names::kHideRandom, 0);
  max_pause_ = MakeBox(this, T("Pause nuvra when windows are maximized (Single monitors only)"),
                       names::kMaxPause, 1);
  // The switch stays in the settings but is not offered on the page.
  hide_random_->hide();
  if (!newer) {
    // It is unchecked before being disabled, so apply still writes "0" for it. correct_aspect_
    // keeps its stored state and gets written back unchanged.
    all_screens_->setChecked(false);
    all_screens_->setEnabled(false);
    correct_aspect_->setEnabled(false);
  }
  // The layout shows the boxes in this order. The hidden one takes no space.
  for (controls::CheckBox* box : {all_screens_, correct_aspect_, hide_random_, max_pause_}) {
    layout->addWidget(box);
  }
  layout->addSpacing(12);
  layout->addWidget(MakeLabel(T("Desktop icon transparency"), true));
  // Both default to 255 when nothing is stored. QSlider clamps a stored value that falls outside 0
  // to 255.
  normal_icons_ = AddIconSlider(layout, "Normal", ReadSettingInt(names::kNormalIconTrans, 255));
  mouseover_icons_ =
      AddIconSlider(layout, "Mouse over", ReadSettingInt(names::kMouseoverIconTrans, 255));
  layout->addStretch();
  connect(clear, &controls::Control::clickEvent, this, [this] { clearExtractedFiles(); });
}

// Adds a title label, then a row of the form "Invisible" slider "Fully visible". The slider is
// parented to the page and is returned so apply can read it.
QSlider* AdvancedPage::AddIconSlider(QVBoxLayout* layout, const char* title, int value) {
  layout->addWidget(MakeLabel(T(title)));
  auto* row = new QHBoxLayout;
  auto* slider = new QSlider(Qt::Horizontal, this);
  slider->setRange(0, 255);
  slider->setValue(value);
  row->addWidget(MakeLabel(T("Invisible ")));
  row->addWidget(slider, 1);
  row->addWidget(MakeLabel(T("Fully visible")));
  layout->addLayout(row);
  return slider;
}

void AdvancedPage::clearExtractedFiles() {
  // The clear runs synchronously on the window thread. The wait cursor covers it and is restored
  // afterwards.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ClearExtractedData(ExtractedDataFolder(), ExtractedFoldersInUse());
  QApplication::restoreOverrideCursor();
}

void AdvancedPage::apply() {
  WriteSetting(names::kAllScreens3D, OneOrZero(all_screens_));
  WriteSetting(names::kCorrectAspect, OneOrZero(correct_aspect_));
  WriteSetting(names::kMaxPause, OneOrZero(max_pause_));
  // Only the checked case touches the random settings. Unchecking the box never switches random
  // backgrounds back on.
  if (hide_random_->isChecked()) {
    WriteSetting(names::kHideRandom, "1");
    SwitchOffRandomBackgrounds();
  } else {
    WriteSetting(names::kHideRandom, "0");
  }
  WriteSetting(names::kNormalIconTrans, std::to_string(normal_icons_->value()));
  WriteSetting(names::kMouseoverIconTrans, std::to_string(mouseover_icons_->value()));
}

}  // namespace mv::config
