/*
 * Shows and edits the recolouring settings of the previewed background. Every value lives in the
 * colours ini file, under a section named after the background. ColourPage loads them into the hue
 * slider, the mode box and the lower slider whenever a background is shown, and writes each change
 * back at once. ColourPreview shows a reduced copy of the picture next to that copy run through
 * RecolourPicture. Two timers pace the work: settle refreshes the preview and, once the left
 * button is up, asks the bus to reload the skin; snap moves the hue to SnappedHue once no drag is
 * under way. The loading_ flag stops the signals fired while controls are filled from writing
 * anything back.
 */
#include "config/pages/colour_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "common/colour/recolour.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "config/controls/control.h"
#include "config/controls/style.h"
#include "config/pages/page_common.h"
#include "config/pages/page_slider.h"
#include "config/pages/page_text.h"

namespace mv::config {
namespace {

namespace names = settings;

// True when the left mouse button is not held in this application.
bool LeftButtonUp() { return !(QGuiApplication::mouseButtons() & Qt::LeftButton); }

// Shrinks the picture to fit side x side with its aspect kept and never enlarges it. The result is
// always ARGB32, which the recolour and colour-analysis code read byte by byte. Example: 1600 x
// 900 with side 200 becomes 200 x 112.
QImage Reduced(const QImage& picture, int side) {
  if (picture.isNull()) return {};
  QImage reduced = picture.width() > side || picture.height() > side
                       ? picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       : picture;
  return reduced.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

ColourPreview::ColourPreview(const ConfigBus& bus, QWidget* parent) : QWidget(parent), bus_(bus) {
  setMinimumSize(320, 140);
}

void ColourPreview::setPicture(QImage picture, std::string path) {
  original_ = std::move(picture);
  path_ = std::move(path);
  refresh();
}

// copy() gives the preview its own buffer, so every refresh starts again from the unrecoloured
// original and changes never stack.
void ColourPreview::refresh() {
  recoloured_ = original_.copy();
  if (!recoloured_.isNull()) {
    // QImage's ARGB32 rows are blue, green, red, alpha in memory: the transform's own layout.
    colour::RecolourPicture(recoloured_.bits(), recoloured_.width(), recoloured_.height(),
                            static_cast<size_t>(recoloured_.bytesPerLine()), path_);
  }
  update();
}

void ColourPreview::paintEvent(QPaintEvent*) {
  const controls::Palette& colours = controls::ControlPalette();
  QPainter painter(this);
  painter.fillRect(rect(), colours.window);
  const int line = fontMetrics().height() + 4;
  // Two equal halves with a 12-pixel gap, between caption rows at the top and bottom. Example: at
  // width 332 each half is 160 wide, with the left half at x 0 and the right at x 172.
  const int half = (width() - 12) / 2;
  const QRect left(0, line, half, height() - 2 * line);
  const QRect right(half + 12, line, half, height() - 2 * line);
  painter.setPen(colours.text);
  painter.drawText(QRect(left.left(), 0, half, line), Qt::AlignCenter,
                   PageText(bus_, "Original Image"));
  painter.drawText(QRect(right.left(), 0, half, line), Qt::AlignCenter,
                   PageText(bus_, "Recoloured"));
  painter.setPen(colours.mutedText);
  painter.drawText(QRect(0, height() - line, width(), line), Qt::AlignCenter,
                   PageText(bus_, "Recolour the area coloured"));
  // The frame is drawn even when there is no image. An image is fitted 2 pixels inside the box,
  // with its aspect kept, and centred.
  auto drawFitted = [&](const QImage& image, const QRect& box) {
    painter.setPen(colours.border);
    painter.setBrush(colours.surface);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (image.isNull()) return;
    QSize size = image.size().scaled(box.size() - QSize(2, 2), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(box.center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
  };
  drawFitted(original_, left);
  drawFitted(recoloured_, right);
}

ColourPage::ColourPage(ConfigBus& bus, QWidget* parent) : OptionPage(bus, parent) {
  auto* layout = new QHBoxLayout(this);
  auto* controlsGrid = new QGridLayout();
  hueLabel_ = new QLabel(this);
  hue_ = new PageSlider(this);
  // The range begins at kHueOff. Any hue below 0 counts as off and disables the mode box and the
  // lower slider.
  hue_->setRange(kHueOff, 359);
  hue_->setValue(kHueOff);
  hue_->setHueBand(true);
  mode_ = new QComboBox(this);
  lowerLabel_ = new QLabel(this);
  lower_ = new PageSlider(this);
  lower_->setRange(0, 255);
  lower_->setValue(kDefaultSaturation);
  default_ = new controls::CheckBox(PageText(bus, "Default"), this);
  reset_ = new controls::PushButton(PageText(bus, "Reset all"), this);
  controlsGrid->addWidget(hueLabel_, 0, 0);
  controlsGrid->addWidget(hue_, 1, 0, 1, 2);
  controlsGrid->addWidget(mode_, 2, 0, 1, 2);
  controlsGrid->addWidget(lowerLabel_, 3, 0);
  controlsGrid->addWidget(default_, 3, 1, Qt::AlignRight);
  controlsGrid->addWidget(lower_, 4, 0, 1, 2);
  controlsGrid->addWidget(reset_, 5, 1, Qt::AlignRight);
  controlsGrid->setRowStretch(6, 1);
  layout->addLayout(controlsGrid, 1);
  preview_ = new ColourPreview(bus, this);
  layout->addWidget(preview_, 1);

  // settle_ repeats, and only settle stops it, after the button is released. While a drag goes on,
  // the preview is refreshed at every interval.
  settle_.setSingleShot(false);
  snap_.setSingleShot(true);
  snap_.setInterval(kSnapMs);
  connect(&settle_, &QTimer::timeout, this, &ColourPage::settle);
  connect(&snap_, &QTimer::timeout, this, &ColourPage::snapHue);
  connect(hue_, &PageSlider::valueChanged, this, &ColourPage::hueMoved);
  connect(lower_, &PageSlider::valueChanged, this, &ColourPage::lowerMoved);
  connect(mode_, &QComboBox::currentIndexChanged, this, [this](int row) {
    if (!loading_) applyMode(row);
  });
  connect(default_, &controls::CheckBox::clickEvent, this, &ColourPage::restoreDefault);
  connect(reset_, &controls::PushButton::clickEvent, this, &ColourPage::resetAll);
  // Starts out with the background for an empty path and no pixels, so the settings load and the
  // preview boxes stay empty.
  showPicture(PreviewedBackground(""), QImage());
}

void ColourPage::showEntry(const Entry& entry) {
  const std::string background = PreviewedBackground(entry.path);
  QImage picture;
  // Only still images get pixels. Other kinds show empty preview boxes but still load and edit
  // their section's settings.
  if (entry.kind == kind::kStillImage) picture.load(QString::fromStdString(background));
  showPicture(background, picture);
}

void ColourPage::showPicture(const std::string& background, const QImage& picture) {
  background_ = background;
  section_ = colour::ColourSectionName(background);
  const QImage reduced = Reduced(picture, kReducedSide);
  std::vector<DominantColour> colours;
  if (!reduced.isNull()) {
    colours = DominantColours(reduced.constBits(), reduced.width(), reduced.height(),
                              static_cast<size_t>(reduced.bytesPerLine()));
  }
  // Filling the box and setting the sliders emit change signals. loading_ stops them from writing
  // settings or starting timers.
  loading_ = true;
  fillModeBox(colours);
  loadSettings();
  loading_ = false;
  // Set after loadSettings so the first recolour already matches the loaded values.
  preview_->setPicture(reduced, background_);
}

void ColourPage::fillModeBox(const std::vector<DominantColour>& colours) {
  mode_->clear();
  for (const DominantColour& colour : colours)
    mode_->addItem(QString::number(colour.hue), colour.range);
  // Dominant-colour rows are labelled with their hue and carry their range as data. The two fixed
  // rows carry the kEntireImage and kKeepOneColour markers.
  mode_->addItem(PageText(bus(), "Recolour entire image"), kEntireImage);
  mode_->addItem(PageText(bus(), "Remove all colour but the selected colour"), kKeepOneColour);
}

void ColourPage::loadSettings() {
  const int hue = readInt(names::kHue, kHueOff);
  int row = 0;
  // Precedence: smart recolouring off selects the entire-image row; otherwise only-coloured
  // selects the keep row; otherwise the row whose text equals the stored base. findText returns -1
  // when no row matches, which becomes row 0.
  if (readInt(names::kSmartRecolouring, 1) == 0) {
    row = mode_->findData(kEntireImage);
  } else if (readInt(names::kOnlyColoured, 0) == 1) {
    row = mode_->findData(kKeepOneColour);
  } else {
    const QString base =
        QString::fromStdString(ReadIniSettingText(section_, names::kBase, "", names::kColoursIni));
    row = std::max(0, mode_->findText(base));
  }
  mode_->setCurrentIndex(row);
  showModeState(mode_->itemData(row).toInt() == kKeepOneColour);
  lower_->setValue(keepMode_ ? readInt(names::kRange2, kDefaultKeepRange)
                             : readInt(names::kSatScale, kDefaultSaturation));
  // Set last and while still loading, so hueMoved only updates the enabled state.
  hue_->setValue(hue);
  mode_->setEnabled(hue >= 0);
  lower_->setEnabled(hue >= 0);
  default_->setChecked(lower_->value() == (keepMode_ ? kDefaultKeepRange : kDefaultSaturation));
}

void ColourPage::showModeState(bool keepMode) {
  keepMode_ = keepMode;
  hueLabel_->setText(PageText(bus(), keepMode ? "Colour to keep" : "Colour to apply"));
  lowerLabel_->setText(PageText(bus(), keepMode ? "Colour range" : "Colour saturation"));
}

// A dominant-colour row writes its own range to kRange. In keep mode kRange and kRange2 both get
// the stored keep range, and the slider moves to it without writing again.
void ColourPage::applyMode(int row) {
  if (row < 0) return;
  const int value = mode_->itemData(row).toInt();
  write(names::kSmartRecolouring, value == kEntireImage ? "0" : "1");
  showModeState(value == kKeepOneColour);
  int shown;
  if (keepMode_) {
    shown = readInt(names::kRange2, kDefaultKeepRange);
    write(names::kOnlyColoured, "1");
    write(names::kRange, std::to_string(shown));
    write(names::kRange2, std::to_string(shown));
  } else {
    shown = readInt(names::kSatScale, kDefaultSaturation);
    write(names::kOnlyColoured, "0");
    write(names::kRange, std::to_string(value == kEntireImage ? 180 : value));
  }
  {
    // The values behind the slider are written above; its move must not write them again.
    const QSignalBlocker quiet(lower_);
    lower_->setValue(shown);
  }
  default_->setChecked(shown == (keepMode_ ? kDefaultKeepRange : kDefaultSaturation));
  // The base is the row's visible text, which is the hue number for dominant rows. Comparing it
  // with the stored base means only a real change refreshes and reloads.
  const std::string base = mode_->itemText(row).toStdString();
  const std::string before = ReadIniSettingText(section_, names::kBase, "", names::kColoursIni);
  write(names::kBase, base);
  if (base != before) {
    preview_->refresh();
    startSettle(kModeSettleMs);
  }
}

void ColourPage::hueMoved(int hue) {
  mode_->setEnabled(hue >= 0);
  lower_->setEnabled(hue >= 0);
  if (loading_) return;
  write(names::kHue, std::to_string(hue));
  write(names::kUserOverride, "1");
  // The snap timer starts only when the hue is not already a snapped value.
  if (SnappedHue(hue) != hue) snap_.start();
  startSettle(kSliderSettleMs);
}

void ColourPage::lowerMoved(int value) {
  default_->setChecked(value == (keepMode_ ? kDefaultKeepRange : kDefaultSaturation));
  if (loading_) return;
  if (keepMode_) {
    write(names::kRange, std::to_string(value));
    write(names::kRange2, std::to_string(value));
  } else {
    write(names::kSatScale, std::to_string(value));
  }
  startSettle(kSliderSettleMs);
}

void ColourPage::snapHue() {
  // Not under a held button: the thumb would jump away from the pointer mid-drag.
  if (!LeftButtonUp()) return snap_.start();
  hue_->setValue(SnappedHue(hue_->value()));
}

void ColourPage::startSettle(int ms) { settle_.start(ms); }

void ColourPage::settle() {
  preview_->refresh();
  // During a drag the timer keeps running and only the preview updates. The skin is reloaded once,
  // after release.
  if (!LeftButtonUp()) return;
  settle_.stop();
  emit bus().skinSelectBB();
  emit bus().skinReload(0, 0);
}

void ColourPage::restoreDefault() {
  // The write happens in lowerMoved, through the slider's signal.
  lower_->setValue(keepMode_ ? kDefaultKeepRange : kDefaultSaturation);
  default_->setChecked(true);
}

// The hue goes off first, then row 0 is selected silently, so the lower slider's default is
// written in that row's mode. applyMode(0) then writes the mode's own keys.
void ColourPage::resetAll() {
  hue_->setValue(kHueOff);
  {
    const QSignalBlocker quiet(mode_);
    mode_->setCurrentIndex(0);
  }
  showModeState(mode_->itemData(0).toInt() == kKeepOneColour);
  lower_->setValue(kDefaultSaturation);
  applyMode(0);
}

// Reads and writes both use section_, so showing a different background switches which section is
// edited.
void ColourPage::write(std::string_view key, const std::string& text) const {
  WriteIniSetting(section_, key, text, names::kColoursIni);
}

int ColourPage::readInt(std::string_view key, int fallback) const {
  return ReadIniSetting(section_, key, fallback, names::kColoursIni);
}

}  // namespace mv::config
