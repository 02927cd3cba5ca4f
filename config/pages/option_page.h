// The option pages of the configuration window and the settings sheet.
//
// The window holds two frames (the side frame and the option bar), each a stack of the six
// pages in this order. The pages are made by MakeOptionPage; the window never needs to know
// which class a slot holds.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "config/bus/config_bus.h"

namespace mv::config {

// Slots of a frame's stack.
namespace page {
inline constexpr int kFit = 0;
inline constexpr int kSlideshow = 1;  // no command of the window selects it
inline constexpr int kEffects = 2;
inline constexpr int kParts = 3;
inline constexpr int kRandom = 4;
inline constexpr int kColour = 5;
inline constexpr int kCount = 6;
}  // namespace page

class OptionPage : public QWidget {
  Q_OBJECT

 public:
  OptionPage(ConfigBus& bus, QWidget* parent) : QWidget(parent), bus_(bus) {}

  // The page's short name: effects, colour, fit, random, parts, slideshow.
  virtual QString shortName() const = 0;
  // The page is about to be shown for the selected entry (or the selection changed while it
  // shows): read its settings again.
  virtual void showEntry(const Entry& entry) { (void)entry; }

 protected:
  ConfigBus& bus() const { return bus_; }

 private:
  ConfigBus& bus_;
};

// The page for `slot` (page::k...), owned by `parent`.
OptionPage* MakeOptionPage(int slot, ConfigBus& bus, QWidget* parent);

// The settings sheet's page sets.
enum class SettingsMode {
  kSettings = 0,  // Performance, Folders, Advanced, Language
  kAbout = 2,     // About alone
  kFolders = 999  // Folders alone
};
// Shows the settings sheet modally, opened on tab `tab` (a settings-<tab> name without the
// prefix; empty: the first). Returns true when a page asked for the gallery to be rescanned.
bool ShowSettingsSheet(ConfigBus& bus, QWidget* parent, SettingsMode mode, const QString& tab = {});

// The names `--page` takes, one per page, in the order `--page list` prints them: the six
// pages' short names, then settings-<tab> for each tab of the settings sheet.
QStringList OptionPageNames();

}  // namespace mv::config
