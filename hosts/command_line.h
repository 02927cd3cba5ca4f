#pragma once

// The host programs read their command line as one text, as the programs' entry points receive
// it: everything after the program's name, the arguments joined by single spaces.

#include <string>

namespace mv::hosts {

inline std::string CommandText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

}  // namespace mv::hosts
