/*
 * Base of the settings pages: holds the bus and the 9-point fonts, and translates texts for the
 * application folder the bus names.
 */
#include "config/pages/settings_page.h"

#include "shell/language.h"

namespace mv::config {

SettingsPage::SettingsPage(ConfigBus& bus, QWidget* parent)
    : QWidget(parent), bus_(bus), fonts_(9) {
  setFont(fonts_.regular);
}

QString SettingsPage::T(const char* english) const {
  return QString::fromStdString(lang::Translate(english, bus_.appFolder().toStdString()));
}

QLabel* SettingsPage::MakeLabel(const QString& text, bool bold, bool wrap) {
  auto* label = new QLabel(text, this);
  label->setFont(bold ? fonts_.bold : fonts_.regular);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace mv::config
