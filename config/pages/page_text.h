// What the option pages share besides OptionPage: their translated texts and the refresh flag.
#pragma once

#include <QString>
#include <string_view>

#include "config/bus/config_bus.h"

namespace mv::config {

// The translation of an English text from the language files of the bus's application folder.
QString PageText(const ConfigBus& bus, std::string_view english);

// The pages that list what the selected background holds (its effects, its parts) keep their
// lists until the window raises this flag, which it does whenever it opens an option page from
// the bottom bar; such a page takes the flag down when it next paints and builds its list again.
// One flag for the whole process: only the page being opened paints before the next raise.
void RaisePageRefresh();
// Lowers the flag; true when it was raised.
bool TakePageRefresh();

}  // namespace mv::config
