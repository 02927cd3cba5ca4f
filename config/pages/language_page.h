// The Language page: the languages of the lang folder and the user's choice among them.
#pragma once

#include <QComboBox>
#include <string>
#include <vector>

#include "config/pages/settings_page.h"

namespace mv::config {

// The language names the "*.lng" files of langFolder offer (files only, no hidden names), each
// with its first letter in upper case, sorted; "English" when there are none. The folder is read
// by its path, so nothing depends on the process's working folder.
std::vector<std::string> ListLanguages(const std::string& langFolder);

class LanguagePage : public SettingsPage {
  Q_OBJECT

 public:
  LanguagePage(ConfigBus& bus, QWidget* parent);

  QString tabName() const override { return "language"; }
  QString caption() const override { return "Language"; }
  // Stores the chosen language; nothing when no listed language matched and none was chosen.
  void apply() override;

  QComboBox* languages() const { return languages_; }

 private:
  QComboBox* languages_ = nullptr;
};

}  // namespace mv::config
