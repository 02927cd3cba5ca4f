// One page of the settings sheet. A page reads its settings when it is made and writes them only
// when the sheet is accepted, and only if it was shown; Cancel leaves every setting as it was.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "config/bus/config_bus.h"
#include "config/controls/style.h"

namespace mv::config {

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  SettingsPage(ConfigBus& bus, QWidget* parent);

  // The tab's name after "settings-" (performance, folders, advanced, language, about).
  virtual QString tabName() const = 0;
  // The tab's caption, in English.
  virtual QString caption() const = 0;
  // Writes the page's settings (OK was pressed and the page was shown).
  virtual void apply() {}
  // Whether the gallery must look at its folders again when the sheet closes.
  virtual bool wantsRescan() const { return false; }

 protected:
  // The translation of an English text for the user's language.
  QString T(const char* english) const;
  ConfigBus& bus() const { return bus_; }
  const controls::ControlFonts& fonts() const { return fonts_; }
  // A text label in the page's font; bold for headings, wrapping when asked.
  QLabel* MakeLabel(const QString& text, bool bold = false, bool wrap = false);

 private:
  ConfigBus& bus_;
  controls::ControlFonts fonts_;
};

}  // namespace mv::config
