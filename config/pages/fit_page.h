// The fit page: where a background that does not match the screen goes (DeskMode, one setting
// for every background) and how fast the previewed video plays (one speed per video file).
//
// A change reaches the preview at once (MURAVEL_NOTIFY 101/4 through the bus) and the desktop
// too when the previewed background is one the desktop shows.
#pragma once

#include <QTimer>
#include <functional>
#include <string>

#include "config/pages/option_page.h"

class QComboBox;
class QLabel;

namespace mv::controls {
class PushButton;
}

namespace mv::config {

class PageSlider;

class FitPage : public OptionPage {
  Q_OBJECT

 public:
  static constexpr int kSpeedSettleMs = 50;  // timer 66
  static constexpr int kNormalSpeed = 100;

  FitPage(ConfigBus& bus, QWidget* parent);

  QString shortName() const override { return QStringLiteral("fit"); }
  void showEntry(const Entry& entry) override;

  QComboBox* placementBox() const { return placement_; }
  PageSlider* speedSlider() const { return speed_; }
  // Replaces what tells the desktop's engine (MURAVEL_NOTIFY 101/4 posted to "NDesk").
  void setDesktopNotifier(std::function<void()> notifier) { notifyDesktop_ = std::move(notifier); }

 public slots:
  void normalSpeed();

 private:
  void load();
  void choosePlacement(int row);
  void speedMoved(int speed);
  void notifyChange();

  QComboBox* placement_ = nullptr;
  PageSlider* speed_ = nullptr;
  QLabel* speedLabel_ = nullptr;
  controls::PushButton* normal_ = nullptr;
  QTimer speedSettle_;
  std::function<void()> notifyDesktop_;
  std::string previewed_;
  std::string video_;
  bool loading_ = false;
};

}  // namespace mv::config
