// The configuration program's command line: one command word, and the window's options.
//
// The word is the first argument that is not a switch (switches start with "-" or "/"). Words
// match exactly in upper case, except "FIX" and "CLOSE", which match in any case. An unknown word
// opens the window like no word.
#pragma once

#include <string>
#include <vector>

namespace mv::config {

enum class Word {
  kNone,  // open the window
  kFixDwm2,
  kFixDwm,
  kFixTheme,
  kUninstall,
  kInstall,
  kInstall2,
  kInstall3,
  kOff,
  kApplyNuvra,
  kFix,
  kClose,
};

struct CommandLine {
  Word word = Word::kNone;
  bool help = false;  // --help or -h: print the usage and end
  std::string page;   // --page NAME: open the window showing that option page ("list": print)
};

// `args` without the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text --help prints.
std::string Usage();

// True for the words that do one job without a window and end.
bool IsWindowless(Word word);

// Runs a windowless word; the exit code of the run. `appFolder` holds the system's programs.
int RunWindowlessWord(Word word, const std::string& appFolder);

}  // namespace mv::config
