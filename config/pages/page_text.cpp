/*
 * Translates page texts through the language files and holds the process-wide refresh flag, whose
 * exchange lets only one reader take each raise.
 */
#include "config/pages/page_text.h"

#include <atomic>
#include <string>

#include "shell/language.h"

namespace mv::config {

namespace {
std::atomic<bool> refreshRaised{false};
}  // namespace

QString PageText(const ConfigBus& bus, std::string_view english) {
  return QString::fromStdString(lang::Translate(english, bus.appFolder().toStdString()));
}

void RaisePageRefresh() { refreshRaised.store(true); }
bool TakePageRefresh() { return refreshRaised.exchange(false); }

}  // namespace mv::config
