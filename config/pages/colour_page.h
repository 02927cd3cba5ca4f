// The colour page: how the previewed picture is recoloured. The hue slider picks the hue to
// apply (or to keep), the mode box whether only one of the picture's dominant colours changes,
// the whole picture, or everything but one colour turns grey, and the lower slider the
// saturation (or, when keeping one colour, how wide a range of hues counts as it). A preview
// shows the picture before and after, drawn by the same transform the engine runs.
//
// Every change is written at once to the picture's section of "Colours"; the window is told
// (SKIN_SELECTBB, then SKIN_RELOAD) once the mouse button is up, not for every step of a drag.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "config/pages/dominant_colours.h"
#include "config/pages/option_page.h"

class QComboBox;
class QLabel;

namespace mv::controls {
class CheckBox;
class PushButton;
}  // namespace mv::controls

namespace mv::config {

class PageSlider;

// The picture and its recoloured copy, side by side.
class ColourPreview : public QWidget {
  Q_OBJECT

 public:
  ColourPreview(const ConfigBus& bus, QWidget* parent);
  // A reduced copy of the picture (null: none) and the path whose settings recolour it.
  void setPicture(QImage picture, std::string path);
  // Recolours the copy again with the stored settings.
  void refresh();
  const QImage& recoloured() const { return recoloured_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ConfigBus& bus_;
  QImage original_;
  QImage recoloured_;
  std::string path_;
};

class ColourPage : public OptionPage {
  Q_OBJECT

 public:
  // Item values of the mode box's fixed rows; the dominant colours' rows hold their ranges.
  static constexpr int kEntireImage = -100;
  static constexpr int kKeepOneColour = -101;
  static constexpr int kHueOff = -20;
  static constexpr int kSnapMs = 150;          // timer 67: how long a hue below 0 may rest
  static constexpr int kModeSettleMs = 250;    // timer 33 after a mode change
  static constexpr int kSliderSettleMs = 100;  // timer 33 after a slider change
  static constexpr int kDefaultSaturation = 128;
  static constexpr int kDefaultKeepRange = 90;
  // The longest side of the copy the page works on: the dominant colours and the preview need
  // the picture's colours, not its detail.
  static constexpr int kReducedSide = 480;

  ColourPage(ConfigBus& bus, QWidget* parent);

  QString shortName() const override { return QStringLiteral("colour"); }
  void showEntry(const Entry& entry) override;
  // The same for a picture given directly (the entry's kind says whether it is one).
  void showPicture(const std::string& background, const QImage& picture);

  const std::string& section() const { return section_; }
  PageSlider* hueSlider() const { return hue_; }
  PageSlider* lowerSlider() const { return lower_; }
  QComboBox* modeBox() const { return mode_; }
  ColourPreview* preview() const { return preview_; }

 public slots:
  void resetAll();
  void restoreDefault();

 private:
  void fillModeBox(const std::vector<DominantColour>& colours);
  void loadSettings();
  void applyMode(int row);
  void showModeState(bool keepMode);
  void hueMoved(int hue);
  void lowerMoved(int value);
  void startSettle(int ms);
  void settle();
  void snapHue();
  void write(std::string_view key, const std::string& text) const;
  int readInt(std::string_view key, int fallback) const;

  PageSlider* hue_ = nullptr;
  PageSlider* lower_ = nullptr;
  QLabel* hueLabel_ = nullptr;
  QLabel* lowerLabel_ = nullptr;
  QComboBox* mode_ = nullptr;
  controls::CheckBox* default_ = nullptr;
  controls::PushButton* reset_ = nullptr;
  ColourPreview* preview_ = nullptr;
  QTimer settle_;  // timer 33
  QTimer snap_;    // timer 67
  std::string background_;
  std::string section_;
  bool keepMode_ = false;
  bool loading_ = false;
};

}  // namespace mv::config
