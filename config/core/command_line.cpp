/*
 * Turns the program's arguments into a CommandLine. The first argument that is not a switch
 * becomes the word: WordFor checks a table of exact spellings first, then upper-cases the text so
 * that only FIX and CLOSE match in any case, and gives kNone for anything else. --help, -h and
 * --page NAME are read wherever they stand, and any other argument starting with '-' or '/' is
 * skipped. IsWindowless treats every word but kNone as a windowless run.
 */
#include "config/core/command_line.h"

#include <cctype>
#include <utility>

namespace mv::config {
namespace {

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 become where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Word WordFor(const std::string& argument) {
  // These compare case-sensitively and by equality, so the order does not matter: "INSTALL2" never
  // stops at "INSTALL". "fixdwm" matches nothing here, and upper-cased it is "FIXDWM", not "FIX",
  // so it ends as kNone.
  static const std::pair<const char*, Word> kExact[] = {
      {"FIXDWM2", Word::kFixDwm2},      {"FIXDWM", Word::kFixDwm},
      {"FIXTHEME", Word::kFixTheme},    {"UNINSTALL", Word::kUninstall},
      {"INSTALL", Word::kInstall},      {"INSTALL2", Word::kInstall2},
      {"INSTALL3", Word::kInstall3},    {"OFF", Word::kOff},
      {"APPLYNUVRA", Word::kApplyNuvra}};
  for (const auto& [text, word] : kExact) {
    if (argument == text) return word;
  }
  // Case is folded only after the exact table has failed, so "fix", "Fix" and "FIX" all give kFix.
  std::string upper = Upper(argument);
  if (upper == "FIX") return Word::kFix;
  if (upper == "CLOSE") return Word::kClose;
  return Word::kNone;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool haveWord = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--page" && i + 1 < args.size()) {
      line.page = args[++i];
    } else if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
      // Only the switch itself is skipped. A value after an unknown switch, as in "--foo OFF", is
      // read as an ordinary argument and can become the word.
      continue;
    } else if (!haveWord) {
      haveWord = true;
      line.word = WordFor(arg);
    }
  }
  return line;
}

std::string Usage() {
  return "Usage: MuravelConfig.exe [WORD] [--page NAME]\n"
         "\n"
         "Without a word, opens the configuration window (or brings an open one to the front).\n"
         "\n"
         "Words:\n"
         "  APPLYNUVRA  apply the background named in the NuvraToApply setting\n"
         "  OFF         switch the live background off and restore the old wallpaper\n"
         "  INSTALL     create the data folders, register the package type and the desktop menu\n"
         "  INSTALL2    register the package type only\n"
         "  UNINSTALL   remove the registration, then switch the live background off\n"
         "  FIX         start the hook launcher\n"
         "  CLOSE       close the open configuration window\n"
         "  INSTALL3, FIXDWM, FIXDWM2, FIXTHEME  accepted; nothing to do here\n"
         "\n"
         "Options:\n"
         "  --page NAME  open the window showing option page NAME; --page list prints the names\n"
         "  --help       print this text\n";
}

// Words that have nothing to do, such as INSTALL3 or FIXDWM, still count as windowless, so they
// never open the window.
bool IsWindowless(Word word) { return word != Word::kNone; }

}  // namespace mv::config
