// snap: writes what an X display shows, or one window of it, to a PNG file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windowing/x11/capture/capture.h"

namespace {

constexpr const char* kUsage =
    "usage: snap [--window ID] OUT.png\n"
    "Writes the screen of $DISPLAY (or the window ID, decimal or 0x hexadecimal) to OUT.png,\n"
    "once the picture has stopped changing (at most 2 seconds).\n";

// Prints the reason as a single "snap: " line on standard error and returns the exit status; main
// uses 2 for bad arguments and the default 1 for a capture that failed.
int Fail(const std::string& reason, int code = 1) {
  std::fprintf(stderr, "snap: %s\n", reason.c_str());
  return code;
}

// A window id: decimal, or hexadecimal after "0x". Nothing else, and nothing above 32 bits.
bool ParseWindowId(const char* text, uint32_t& id) {
  // With "0x" and nothing after it, digits is empty and the next check rejects it.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  // strtoull would otherwise skip leading spaces and accept a sign, turning "-1" into a huge
  // value; rejecting these leaves only bare digits.
  if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
  // Zero is rejected because 0 means the whole screen; "0x1ffffffff" parses to 8589934591, above
  // 0xffffffff, and is refused.
  if (errno != 0 || *end != '\0' || value == 0 || value > 0xffffffffull) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t window = 0;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help is checked in order, so it exits 0 only if no earlier argument has already failed.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--window") {
      if (i + 1 >= argc) return Fail("--window needs a window id", 2);
      if (!ParseWindowId(argv[++i], window))
        return Fail(std::string("not a window id: ") + argv[i], 2);
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg + " (see --help)", 2);
    } else if (out.empty()) {
      out = arg;
    } else {
      return Fail("more than one output file given", 2);
    }
  }
  if (out.empty()) return Fail("no output file given (see --help)", 2);
  // window stays 0 when --window is absent, which CaptureToPng takes to mean the whole screen.
  if (auto done = mv::CaptureToPng(window, out); !done) return Fail(done.error().message);
  return 0;
}
