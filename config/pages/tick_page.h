// The page behind the bottom bar that edits a list the background changes through by itself:
// a list with ticks, a title and a hint above it, "Select all" and "Select none". A burst of
// tick changes settles into one call of ticksSettled(), 500 ms after the last change; what that
// does, and what the settings link opens, is the mode's own (random backgrounds, slideshow).
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "config/pages/option_page.h"

class QLabel;

namespace mv::config {

// The list a tick page hosts. It reports on its own bus, apart from the window's, so its
// selection never reads as the gallery's: tickChanged for every tick that changed, saveSettings
// after a reload in tick mode.
class TickList {
 public:
  virtual ~TickList() = default;
  virtual QWidget* widget() = 0;
  virtual ConfigBus& bus() = 0;
  // The entries with their ticks, in list order.
  virtual std::vector<Entry> Snapshot() const = 0;
  // Ticks or unticks entry `index` as the user's click on its tick would.
  virtual void SetTicked(int index, bool ticked) = 0;
};

// The backgrounds gallery in tick mode, on a bus of its own.
std::unique_ptr<TickList> MakeGalleryTickList(const ConfigBus& windowBus, QWidget* parent);

class TickPage : public OptionPage {
  Q_OBJECT

 public:
  static constexpr int kSettleMs = 500;
  using ListFactory = std::function<std::unique_ptr<TickList>(QWidget* parent)>;

  // The list is made by `makeList` when the page is first shown: a page the user never opens
  // never scans.
  TickPage(ConfigBus& bus, QWidget* parent, ListFactory makeList);
  ~TickPage() override;

  // The hosted list; made now if the page has not been shown yet.
  TickList& list();

 public slots:
  void selectAll();
  void selectNone();
  // The settings link: opens the mode's settings dialog.
  virtual void openSettings() = 0;

 protected:
  // The ticks have stopped changing.
  virtual void ticksSettled() = 0;
  // The list exists now; a mode connects to its bus here.
  virtual void listMade(TickList& list) { (void)list; }
  // Whether the settings link opens this page's dialog while no tick page shows (the preview
  // pane's random-settings button sends it from the gallery view).
  virtual bool settingsWhileHidden() const { return false; }
  void setTexts(const QString& title, const QString& hint);

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tickAll(bool ticked);
  // Each frame of the window holds a tick page; the link goes to one of them only.
  bool takesSettingClick() const;
  void layOut();

  ListFactory makeList_;
  std::unique_ptr<TickList> list_;
  QLabel* title_;
  QLabel* hint_;
  QWidget* selectAll_;
  QWidget* selectNone_;
  QTimer settle_;
};

}  // namespace mv::config
