/*
 * Builds the Performance page, shows the level read from PerformanceSetting (or the detected one
 * when none is stored), and on apply writes the level's flags with the engine values derived from
 * them, plus the two battery choices. The slider holds the chosen level: showLevel only relabels
 * it, detect only moves it, and apply reads it.
 */
#include "config/pages/performance_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/pages/performance_levels.h"
#include "platform/base/platform_profile.h"

namespace mv::config {
namespace {

namespace names = settings;

// Keeps NoAA, OverrideBack, BackWidth and BackHeight in step with the flags; both sizes get the
// same scale text, e.g. flags 0xF004 write "1", "1", "0.50" and "0.50".
void WriteRendererValues(uint32_t flags) {
  RendererValues values = RendererValuesOf(flags);
  WriteSetting(names::kNoAA, values.noAA);
  WriteSetting(names::kOverrideBack, values.overrideBack);
  // "-" deletes: without a scale the engine must not find an old one.
  std::string scale = values.backScale.empty() ? "-" : values.backScale;
  WriteSetting(names::kBackWidth, scale);
  WriteSetting(names::kBackHeight, scale);
}

}  // namespace

PerformancePage::PerformancePage(ConfigBus& bus, QWidget* parent, std::function<int()> detector)
    : SettingsPage(bus, parent), detect_(std::move(detector)) {
  // An empty detector, the default, is replaced by asking the DRM devices.
  if (!detect_) detect_ = [] { return DetectLevel(); };
  // Older systems draw without the window regions the reduced levels rely on.
  quality_enabled_ = UserInterfaceExports("SetWindowRgnEx");

  // quality_enabled_ must be known before buildControls, which picks the heading's text from it.
  buildControls();
  // A computer nobody chose a level for shows what detection suggests; nothing is stored until OK.
  std::optional<uint32_t> stored = ReadSettingDword(names::kPerformanceSetting);
  int level = stored ? LevelOfFlags(*stored) : detect_();
  slider_->setValue(level);
  // The slider's valueChanged is connected only below, so the first level's texts are set here by
  // hand.
  showLevel(level);
  slider_->setEnabled(quality_enabled_);
  detect_button_->setEnabled(quality_enabled_);
  // A missing battery setting reads as 1, so both boxes start ticked.
  pause_->setChecked(ReadSettingInt(names::kBatteryPause, 1) == 1);
  notify_->setChecked(ReadSettingInt(names::kBatteryNotify, 1) == 1);
  notify_->setEnabled(pause_->isChecked());

  connect(slider_, &QSlider::valueChanged, this, &PerformancePage::showLevel);
  connect(detect_button_, &controls::Control::clickEvent, this, [this] { detect(); });
  connect(pause_, &controls::Control::checkEvent, this,
          [this](QWidget*, bool checked) { notify_->setEnabled(checked); });
}

void PerformancePage::buildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeLabel(T("Muravel can reduce the quality of your desktop to run faster on "
                                "slower computers. Choose the balance that suits yours."),
                              false, true));
  layout->addSpacing(8);
  layout->addWidget(MakeLabel(
      quality_enabled_ ? T("Quality Setting :") : T("Quality Setting : (Disabled on Windows XP)"),
      true));
  auto* row = new QHBoxLayout;
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, kQualityLevelCount - 1);
  slider_->setPageStep(1);
  slider_->setTickPosition(QSlider::TicksBelow);
  row->addWidget(MakeLabel(T("Best Quality")));
  row->addWidget(slider_, 1);
  row->addWidget(MakeLabel(T("Best Performance")));
  layout->addLayout(row);
  level_name_ = MakeLabel({}, true);
  level_description_ = MakeLabel({}, false, true);
  layout->addWidget(level_name_);
  layout->addWidget(level_description_);
  detect_button_ = new controls::PushButton(T("Detect best setting for this computer"), this);
  layout->addWidget(detect_button_, 0, Qt::AlignLeft);
  layout->addSpacing(12);
  pause_ = new controls::CheckBox(T("Automatically pause when on battery power"), this);
  notify_ = new controls::CheckBox(T("Notify me when pausing due to being on battery power"), this);
  layout->addWidget(pause_);
  layout->addWidget(notify_);
  layout->addStretch();
}

void PerformancePage::showLevel(int level) {
  const QualityLevel& shown = QualityLevelAt(level);
  level_name_->setText(T(std::string(shown.name).c_str()));
  level_description_->setText(T(std::string(shown.description).c_str()));
}

// When detection answers the slider's current value no signal fires, but the labels already show
// that level.
void PerformancePage::detect() { slider_->setValue(detect_()); }

void PerformancePage::apply() {
  if (quality_enabled_) {
    uint32_t flags = QualityLevelAt(slider_->value()).flags;
    std::optional<uint32_t> stored = ReadSettingDword(names::kPerformanceSetting);
    // A computer with no stored level stores one on OK even when the detected level is kept; an
    // unchanged level writes nothing, so the engine values are left as they are.
    if (!stored || *stored != flags) {
      WriteSettingDword(names::kPerformanceSetting, flags);
      WriteRendererValues(flags);
    }
  }
  // The battery choices are written on every apply, also when the quality slider is disabled.
  WriteSetting(names::kBatteryPause, pause_->isChecked() ? "1" : "0");
  WriteSetting(names::kBatteryNotify, notify_->isChecked() ? "1" : "0");
}

}  // namespace mv::config
