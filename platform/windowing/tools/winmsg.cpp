// winmsg: looks at and talks to the windows of the display from a shell, through the same
// window layer the system uses. Also the "other process" of the layer's tests.

#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/windowing/windowing.h"

namespace {

using namespace mv;

constexpr const char* kUsage = R"(usage: winmsg COMMAND [OPTIONS]

Windows are chosen with --class C [--title T] [--parent ID] or --window ID (decimal or 0x hex).
MSG is a registered message name (MURAVEL_NOTIFY) or a number; WPARAM and LPARAM are integers.

  winmsg list [--tree]                      top-level windows from the top of the window order:
                                            position, id, pid, geometry, visibility, class,
                                            title (--tree: children below their parents)
  winmsg find WINDOW                        prints the window's id; exit 1 when none
  winmsg post WINDOW MSG WPARAM LPARAM [--count N]
                                            posts (N times, wParam counting up from WPARAM)
  winmsg send WINDOW [--timeout MS] MSG WPARAM LPARAM
                                            prints the answer as a signed decimal; exit 0 when
                                            answered, 2 when the timeout passed, 1 no window
  winmsg title WINDOW [--set TEXT]          prints the window's title, or asks the window to
                                            take TEXT (exit 1 when it refuses)
  winmsg prop get WINDOW NAME               prints the integer property; exit 1 when absent
  winmsg prop set WINDOW NAME VALUE
  winmsg prop remove WINDOW NAME
  winmsg atom hold NAME                     holds the global atom until killed
  winmsg atom find NAME                     exit 0 when present, 1 when not
  winmsg move WINDOW X Y WIDTH HEIGHT       moves and sizes the window (its owner carries it
                                            out when it is one of the system's)
  winmsg show WINDOW, winmsg hide WINDOW    shows or hides the window
  winmsg parent WINDOW --to ID              moves the window into another (0: top level)
  winmsg displays [--set DESC | --clear]    prints the monitors (handle, name, rectangle, work
                                            area, refresh), or sets or clears the display's
                                            run-time description (MURAVEL_DISPLAYS grammar)
  winmsg window --class C [--title T] [--parent ID]
                (--reply N | --echo | --hang | --hang-sends N) [--log]
                [--send-to ID --message MSG --count N]
                                            a window that answers every message from WM_USER
                                            up with N (--echo: with wParam), or never answers
                                            (--hang-sends: takes posts, answering them with N,
                                            but never answers a sent message);
                                            prints its id, then serves until killed. --log
                                            prints every message it gets after that, system
                                            messages included ("message WM_SIZE 0 6553800");
                                            --send-to sends N messages to another window
                                            meanwhile and prints "sent N answered K".
  winmsg --help
)";

struct Options {
  std::vector<std::string> positional;
  const char* className = nullptr;
  const char* title = nullptr;
  std::string classStorage, titleStorage;
  HWND parent;
  HWND window;
  std::optional<uint32_t> timeout;
  std::optional<intptr_t> reply;
  bool echo = false;
  bool hang = false;
  bool hangSends = false;
  bool log = false;
  bool tree = false;
  long count = 1;
  HWND sendTo;
  std::string message;
  std::optional<std::string> setText;
  std::optional<HWND> to;
  bool clear = false;
};

// Accepts decimal, 0x hex and, since strtoll gets base 0, leading-0 octal ("010" is 8). An empty
// text is refused first because strtoll would read it as 0 with nothing left over. Out-of-range
// input sets ERANGE and trailing junk leaves *end non-zero, and both give nullopt.
std::optional<long long> ParseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// Only 1 to UINT32_MAX make a handle. "0", negative and too large ids give the null handle, which
// callers read as a parse failure. Example: "0x1a00003" gives id 27262979.
HWND ParseWindow(const std::string& text) {
  auto value = ParseInteger(text);
  return value && *value > 0 && *value <= UINT32_MAX ? HWND(static_cast<uint32_t>(*value)) : HWND();
}

// Each value option takes the next argument through next(), and a later repeat overrides an
// earlier one. Anything not starting with "--" is positional, so "-1" reaches the message
// arguments as a number and "-h" after the command is positional too.
bool ParseOptions(int argc, char** argv, int first, Options* options) {
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances i past the value it returns. At the last argument it returns null, the condition
    // fails, and the option falls through to the unknown "--" branch, so a missing value makes
    // parsing fail.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    if (arg == "--class" && (value = next())) {
      options->classStorage = value;
    } else if (arg == "--title" && (value = next())) {
      options->titleStorage = value;
      // Marks that --title was given, even with an empty text. It is pointed at titleStorage only
      // after the loop.
      options->title = "";
    } else if (arg == "--parent" && (value = next())) {
      options->parent = ParseWindow(value);
      if (!options->parent) return false;
    } else if (arg == "--window" && (value = next())) {
      options->window = ParseWindow(value);
      if (!options->window) return false;
    } else if (arg == "--timeout" && (value = next())) {
      auto ms = ParseInteger(value);
      if (!ms || *ms < 0 || *ms > UINT32_MAX) return false;
      // Kept in range so the cast to uint32_t cannot wrap.
      options->timeout = static_cast<uint32_t>(*ms);
    } else if (arg == "--reply" && (value = next())) {
      auto n = ParseInteger(value);
      if (!n) return false;
      options->reply = static_cast<intptr_t>(*n);
    } else if (arg == "--count" && (value = next())) {
      auto n = ParseInteger(value);
      // Zero is allowed: post and --send-to then do nothing.
      if (!n || *n < 0) return false;
      options->count = static_cast<long>(*n);
    } else if (arg == "--send-to" && (value = next())) {
      options->sendTo = ParseWindow(value);
      if (!options->sendTo) return false;
    } else if (arg == "--message" && (value = next())) {
      options->message = value;
    } else if (arg == "--set" && (value = next())) {
      options->setText = value;
    } else if (arg == "--to" && (value = next())) {
      auto id = ParseInteger(value);
      // Unlike ParseWindow, 0 is accepted here: it means "top level" to Parent.
      if (!id || *id < 0 || *id > UINT32_MAX) return false;
      options->to = HWND(static_cast<uint32_t>(*id));
    } else if (arg == "--clear") {
      options->clear = true;
    } else if (arg == "--echo") {
      options->echo = true;
    } else if (arg == "--hang") {
      options->hang = true;
    } else if (arg == "--hang-sends" && (value = next())) {
      auto n = ParseInteger(value);
      if (!n) return false;
      // --hang-sends also fills reply, which is what lets it pass Window's check for an answer
      // mode.
      options->hangSends = true;
      options->reply = static_cast<intptr_t>(*n);
    } else if (arg == "--log") {
      options->log = true;
    } else if (arg == "--tree") {
      options->tree = true;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      return false;
    } else {
      options->positional.push_back(arg);
    }
  }
  // An empty --class counts as absent, so Target then looks only at the title.
  if (!options->classStorage.empty()) options->className = options->classStorage.c_str();
  if (options->title) options->title = options->titleStorage.c_str();
  return true;
}

// --window takes precedence over --class/--title. A stale id yields the null handle rather than
// being passed on. With only --parent, or nothing at all, there is no target.
HWND Target(const Options& options) {
  if (options.window) return IsWindow(options.window) ? options.window : HWND();
  if (!options.className && !options.title) return nullptr;
  return FindWindowEx(options.parent, nullptr, options.className, options.title);
}

std::optional<UINT> ParseMessage(const std::string& text) {
  // A number is tried first, so "1024" and "0x400" are message numbers and only other texts become
  // registered names. A negative number is refused, not registered as a name.
  if (auto number = ParseInteger(text)) {
    if (*number < 0 || *number > UINT32_MAX) return std::nullopt;
    return static_cast<UINT>(*number);
  }
  if (text.empty()) return std::nullopt;
  return RegisterWindowMessage(text);
}

// Children are indented two spaces per depth level, and their position restarts at 0 under each
// parent. pid stays 0 when the owner lookup fails.
void PrintWindow(HWND hwnd, int depth, bool tree, int position) {
  pid_t pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RECT r{};
  GetWindowRect(hwnd, &r);
  std::printf("%*s%3d 0x%08" PRIx32 " pid %-7d %5d,%-5d %5dx%-5d %s %-24s \"%s\"\n", depth * 2, "",
              position, hwnd.id, static_cast<int>(pid), r.left, r.top, r.width(), r.height(),
              IsWindowVisible(hwnd) ? "visible" : "hidden ", GetClassName(hwnd).c_str(),
              GetWindowText(hwnd).c_str());
  if (!tree) return;
  int index = 0;
  for (HWND child : GetChildWindows(hwnd)) PrintWindow(child, depth + 1, tree, index++);
}

int List(const Options& options) {
  int position = 0;  // 0 is the top of the window order
  for (HWND hwnd : EnumWindows()) PrintWindow(hwnd, 0, options.tree, position++);
  return 0;
}

int Find(const Options& options) {
  HWND hwnd = Target(options);
  if (!hwnd) return 1;
  std::printf("0x%08" PRIx32 "\n", hwnd.id);
  return 0;
}

struct MessageArgs {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

std::optional<MessageArgs> ParseMessageArgs(const Options& options, size_t first) {
  // Exactly three positionals from first are required, so an extra word is a usage error. A
  // negative WPARAM such as -1 wraps to the largest unsigned value in the cast below.
  if (options.positional.size() != first + 3) return std::nullopt;
  auto message = ParseMessage(options.positional[first]);
  auto wParam = ParseInteger(options.positional[first + 1]);
  auto lParam = ParseInteger(options.positional[first + 2]);
  if (!message || !wParam || !lParam) return std::nullopt;
  return MessageArgs{*message, static_cast<WPARAM>(*wParam), static_cast<LPARAM>(*lParam)};
}

int Post(const Options& options) {
  auto args = ParseMessageArgs(options, 0);
  if (!args) return 64;
  HWND hwnd = Target(options);
  if (!hwnd) return 1;
  for (long i = 0; i < options.count; ++i) {
    // Example: WPARAM 10 with --count 3 posts 10, 11 and 12. The loop stops at the first refused
    // post, and earlier posts stay queued.
    if (!PostMessage(hwnd, args->message, args->wParam + static_cast<WPARAM>(i), args->lParam)) {
      return 1;
    }
  }
  return 0;
}

int Send(const Options& options) {
  auto args = ParseMessageArgs(options, 0);
  if (!args) return 64;
  HWND hwnd = Target(options);
  if (!hwnd) return 1;
  LRESULT result = 0;
  if (!SendMessageTimeout(hwnd, args->message, args->wParam, args->lParam, SMTO_ABORTIFHUNG,
                          options.timeout.value_or(5000), &result)) {
    // A failed send is told apart by whether the window still exists: still present means the
    // timeout passed (2), gone means 1.
    return IsWindow(hwnd) ? 2 : 1;
  }
  std::printf("%" PRIdPTR "\n", result);
  return 0;
}

int Prop(const Options& options) {
  const auto& p = options.positional;
  if (p.size() < 2) return 64;
  // The window is looked up before the subcommand is checked, so a bad subcommand on a missing
  // window exits 1, not 64.
  HWND hwnd = Target(options);
  if (!hwnd) return 1;
  if (p[0] == "get" && p.size() == 2) {
    // Checked first because a property holding 0 and a missing one are otherwise alike.
    if (!HasProp(hwnd, p[1])) return 1;
    std::printf("%" PRIdPTR "\n", GetProp(hwnd, p[1]));
    return 0;
  }
  if (p[0] == "set" && p.size() == 3) {
    auto value = ParseInteger(p[2]);
    if (!value) return 64;
    return SetProp(hwnd, p[1], static_cast<intptr_t>(*value)) ? 0 : 1;
  }
  if (p[0] == "remove" && p.size() == 2) {
    // Succeeds whether or not the property existed.
    RemoveProp(hwnd, p[1]);
    return 0;
  }
  return 64;
}

int Title(const Options& options) {
  if (!options.positional.empty()) return 64;
  HWND hwnd = Target(options);
  if (!hwnd) return 1;
  if (options.setText) return SetWindowText(hwnd, *options.setText) ? 0 : 1;
  std::printf("%s\n", GetWindowText(hwnd).c_str());
  return 0;
}

int Atom(const Options& options) {
  const auto& p = options.positional;
  if (p.size() != 2) return 64;
  if (p[0] == "find") return GlobalFindAtom(p[1]) ? 0 : 1;
  if (p[0] != "hold") return 64;
  // "held" is printed and flushed only after the atom exists, so a reader of the pipe can wait for
  // that line. The process then sleeps in pause() until a signal ends it, and never returns.
  if (!GlobalAddAtom(p[1])) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}

int Move(const Options& options) {
  const auto& p = options.positional;
  if (p.size() != 4) return 64;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    auto value = ParseInteger(p[static_cast<size_t>(i)]);
    // Each value must fit a signed 16-bit range. Negative X and Y are allowed, but width and
    // height are checked below.
    if (!value || *value < -32768 || *value > 32767) return 64;
    values[i] = static_cast<int>(*value);
  }
  if (values[2] < 0 || values[3] < 0) return 64;
  HWND hwnd = Target(options);
  if (!hwnd) return 1;
  return MoveWindow(hwnd, values[0], values[1], values[2], values[3], true) ? 0 : 1;
}

int Show(const Options& options, bool show) {
  if (!options.positional.empty()) return 64;
  HWND hwnd = Target(options);
  if (!hwnd) return 1;
  // SW_SHOWNA shows without activating. ShowWindow's result is not checked, so this always exits 0
  // once the window is found.
  ShowWindow(hwnd, show ? SW_SHOWNA : SW_HIDE);
  return 0;
}

int Parent(const Options& options) {
  if (!options.positional.empty() || !options.to) return 64;
  HWND hwnd = Target(options);
  if (!hwnd || (*options.to && !IsWindow(*options.to))) return 1;
  SetParent(hwnd, *options.to);
  // The move is judged by reading the parent back. For the top level, the expected parent is the
  // desktop window, not 0.
  return GetAncestor(hwnd, GA_PARENT) == (*options.to ? *options.to : GetDesktopWindow()) ? 0 : 1;
}

int Displays(const Options& options) {
  // --set and --clear exclude each other. With neither, the monitors are listed.
  if (!options.positional.empty() || (options.setText && options.clear)) return 64;
  if (options.setText) return SetDisplayDescription(*options.setText) ? 0 : 1;
  if (options.clear) return SetDisplayDescription(std::nullopt) ? 0 : 1;
  for (const MonitorDescription& m : DescribeDisplays()) {
    std::printf("%d %s %d,%d %dx%d work %d,%d %dx%d %d Hz%s\n", m.handle, m.name.c_str(),
                m.rect.left, m.rect.top, m.rect.width(), m.rect.height(), m.workArea.left,
                m.workArea.top, m.workArea.width(), m.workArea.height(), m.refreshHz,
                m.primary ? " primary" : "");
  }
  return 0;
}

// ---- winmsg window ----

struct ServeState {
  intptr_t reply = 0;
  bool echo = false;
  bool hang = false;
  bool hangSends = false;
  bool log = false;
  // Set only after the id is printed, so messages arriving during creation are not logged.
  bool serving = false;  // the id is out: what comes now is what others do to the window
  // Read by ServeProcedure to tell a dispatched post from a send delivered inside GetMessage.
  bool inPost = false;   // dispatching a posted message taken from the queue
};
// Global because the window procedure receives nothing but the message arguments.
ServeState g_serve;

// Takes and dispatches posted messages until WM_QUIT. Sent messages are handled inside
// GetMessage, outside any posted message's dispatch, which tells the two apart.
void ServeQueue() {
  MSG msg;
  // The loop ends on WM_QUIT (0) or on an error (negative).
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    g_serve.inPost = true;
    DispatchMessage(&msg);
    g_serve.inPost = false;
  }
}

LRESULT ServeProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_serve.log && g_serve.serving) {
    std::printf("message %s %" PRIdPTR " %" PRIdPTR "\n", MessageName(message).c_str(),
                static_cast<intptr_t>(wParam), lParam);
    // Flushed per message so a test reading the pipe sees each line as it happens.
    std::fflush(stdout);
  }
  // System messages get default handling even in hang modes, so only WM_USER and above are
  // answered or withheld.
  if (message < WM_USER) return DefWindowProc(hwnd, message, wParam, lParam);
  if (g_serve.hang) {
    // Also blocks posts, since the procedure never returns. From then on, this thread handles
    // nothing more.
    for (;;) pause();
  }
  if (g_serve.hangSends && !g_serve.inPost) {
    // A send: serve the queue from here and never return, so its sender gets no answer while
    // posts (and later sends, one level deeper) still arrive.
    ServeQueue();
    // Reached only when the nested loop sees WM_QUIT. Exiting, instead of returning, keeps the
    // blocked send from ever getting an answer.
    std::exit(0);
  }
  return g_serve.echo ? static_cast<LRESULT>(wParam) : g_serve.reply;
}

int Window(const Options& options) {
  // One answer mode is required. --log or --send-to alone is not enough.
  if (!options.className || (!options.reply && !options.echo && !options.hang)) return 64;
  // Filled before the class is registered and the window created, since the procedure can already
  // run during CreateWindowEx.
  g_serve = ServeState{options.reply.value_or(0), options.echo, options.hang, options.hangSends,
                       options.log};
  WNDCLASS cls;
  cls.className = options.className;
  cls.procedure = ServeProcedure;
  RegisterClass(cls);
  // A child when --parent is given, otherwise a pop-up, at 0,0 and 10x10. The style carries no
  // WS_VISIBLE.
  uint32_t style = options.parent ? WS_CHILD : WS_POPUP;
  HWND hwnd = CreateWindowEx(0, options.className, options.title ? options.title : "", style, 0, 0,
                             10, 10, options.parent);
  if (!hwnd) return 1;
  std::printf("0x%08" PRIx32 "\n", hwnd.id);
  // Flushed so the process that started this one can read the id before serving begins.
  std::fflush(stdout);
  g_serve.serving = true;
  if (options.sendTo) {
    // With no --message, it sends 1024, which is WM_USER.
    auto message = ParseMessage(options.message.empty() ? std::string("1024") : options.message);
    if (!message) return 64;
    long answered = 0;
    // The sends run one after another, each with wParam i from 0 and its own 5000 ms limit.
    // answered counts those that returned in time.
    for (long i = 0; i < options.count; ++i) {
      LRESULT result = 0;
      if (SendMessageTimeout(options.sendTo, *message, static_cast<WPARAM>(i), 0, SMTO_NORMAL, 5000,
                             &result)) {
        ++answered;
      }
    }
    std::printf("sent %ld answered %ld\n", options.count, answered);
    std::fflush(stdout);
  }
  // Reached after the optional sends. It serves until WM_QUIT, then exits 0.
  ServeQueue();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no command, usage goes to stderr with 64, the usual usage-error status. --help and -h
  // print it to stdout with 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 64 : 0;
  }
  std::string command = argv[1];
  Options options;
  if (!ParseOptions(argc, argv, 2, &options)) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  // Checked after parsing, so usage errors are reported even without a display. Exit 3 is kept for
  // this case only.
  if (!mv::HasDisplay()) {
    std::fprintf(stderr, "winmsg: no display\n");
    return 3;
  }
  // An unknown command leaves 64, which also prints usage below.
  int status = 64;
  if (command == "list")
    status = List(options);
  else if (command == "find")
    status = Find(options);
  else if (command == "post")
    status = Post(options);
  else if (command == "send")
    status = Send(options);
  else if (command == "prop")
    status = Prop(options);
  else if (command == "title")
    status = Title(options);
  else if (command == "atom")
    status = Atom(options);
  else if (command == "window")
    status = Window(options);
  else if (command == "move")
    status = Move(options);
  else if (command == "show" || command == "hide")
    status = Show(options, command == "show");
  else if (command == "parent")
    status = Parent(options);
  else if (command == "displays")
    status = Displays(options);
  // Any command that returns 64 has usage printed, including refused arguments found inside a
  // command.
  if (status == 64) std::fputs(kUsage, stderr);
  return status;
}
