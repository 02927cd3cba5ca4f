/*
 * Runs the hook service and its client in one test process, inside a private home where each test
 * gets its own runtime folder, application folder and load log. The copied test module records
 * lines such as "load <pid>" in the log named by MURAVEL_TEST_HOOK_LOG. Mapped reads this
 * process's memory map to tell whether a module is loaded right now. The cases cover refusals,
 * malformed records, shared loads, late and restarted shells, descriptor inheritance, the
 * command-line tool, start-up conditions and peers of another user.
 */
#include "platform/desktop-shell/hooks/hook_service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/hook_protocol.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/windowing/tests/child_process.h"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExport = "TestHookProc";

// The service works on its own thread, so changes it makes show up only after a delay. This polls
// every 5 ms until the condition holds or timeoutMs has passed.
bool Eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  uint64_t deadline = TickCount64() + static_cast<uint64_t>(timeoutMs);
  while (!condition()) {
    if (TickCount64() >= deadline) return false;
    SleepMs(5);
  }
  return true;
}

// Each line of /proc/self/maps ends with the mapped file's path, so a suffix match on the exact
// copied path shows whether that module is mapped.
bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0) {
      return true;
    }
  }
  return false;
}

// Descriptor links read as "socket:[inode]", and equal targets in two processes mean the same
// socket. Unreadable entries are skipped through the ignored error code.
std::set<std::string> OpenSockets(const std::string& process) {
  std::set<std::string> sockets;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fd", ignored)) {
    std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (target.rfind("socket:", 0) == 0) sockets.insert(target);
  }
  return sockets;
}

// Each test has its own runtime folder (so its own socket), application folder and load log.
class HookServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    // Display ":5" gives the socket name "hooks-5", which StartNeedsAPrivateFolderAndAFreeDisplay
    // builds by hand.
    setenv("DISPLAY", ":5", 1);
    setenv("MURAVEL_TEST_HOOK_LOG", log_.c_str(), 1);
    fs::create_directory(app_);
    fs::create_directory(elsewhere_);
    // Mode 0755 leaves only the owner able to write, so this copy passes every check.
    module_ = Install(app_, "TestHook.dll", 0755);
  }

  // A copy of the test module, so the case decides its place, mode and owner.
  static std::string Install(const std::string& folder, const std::string& name, mode_t mode) {
    std::string path = folder + "/" + name;
    // copy_file without options throws when the target exists, so each name is installed at most
    // once per test.
    fs::copy_file(std::string(MURAVEL_APP_DIR) + "/TestHook.dll", path);
    // The mode is set after copying so the file carries the case's mode, not the source's.
    chmod(path.c_str(), mode);
    return path;
  }

  std::unique_ptr<HookService> StartService() {
    auto service = HookService::Start(app_);
    // The helper returns a value, so it cannot ASSERT; callers assert that the result is not null.
    EXPECT_TRUE(service.ok()) << service.error().message;
    return service.ok() ? std::move(*service) : nullptr;
  }

  std::vector<std::string> LogLines() const {
    std::ifstream file(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // home_ is declared first, so the members below that use home_.root() are built after it.
  testing::PrivateHome home_;
  std::string app_ = home_.root() + "/app";
  std::string elsewhere_ = home_.root() + "/elsewhere";
  std::string log_ = home_.root() + "/hook.log";
  std::string module_;
};

// Each case must be refused with a message holding its reason, and the same service must accept a
// valid request afterwards.
TEST_F(HookServiceTest, RefusesModulesItMustNotLoadAndRunsOn) {
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the module path to ask for
    const char* reason;
    const char* exportName = kExport;
  };
  const Case cases[] = {
      {"outside", [&] { return Install(elsewhere_, "Out.dll", 0755); },
       "outside the application folder"},
      {"link from inside to outside",
       [&] {
         // The link lies inside the folder, but realpath follows it to the file outside.
         fs::create_symlink(Install(elsewhere_, "Target.dll", 0755), app_ + "/Link.dll");
         return app_ + "/Link.dll";
       },
       "outside the application folder"},
      {"dot-dot out of the folder",
       [&] {
         Install(elsewhere_, "Up.dll", 0755);
         // The path starts inside the folder but resolves, through "..", to elsewhere.
         return app_ + "/../elsewhere/Up.dll";
       },
       "outside the application folder"},
      {"group-writable", [&] { return Install(app_, "Group.dll", 0775); },
       "writable by group or others"},
      {"world-writable", [&] { return Install(app_, "World.dll", 0757); },
       "writable by group or others"},
      {"missing", [&] { return app_ + "/Missing.dll"; }, "cannot resolve"},
      {"a folder",
       [&] {
         fs::create_directory(app_ + "/Folder.dll");
         return app_ + "/Folder.dll";
       },
       "not a regular file"},
      {"not a library",
       [&] {
         // A text file passes the path checks and fails only when loading is tried.
         std::ofstream(app_ + "/Text.dll") << "text";
         return app_ + "/Text.dll";
       },
       "cannot load"},
      {"missing export", [&] { return module_; }, "has no export NoSuchExport", "NoSuchExport"},
  };
  auto service = StartService();
  ASSERT_TRUE(service);
  for (const auto& c : cases) {
    // make() runs here, so each file is created just before its request.
    auto hook = SetWindowsHookEx(WH_CBT, c.make(), c.exportName, 0);
    ASSERT_FALSE(hook.ok()) << c.what;
    EXPECT_NE(hook.error().message.find(c.reason), std::string::npos)
        << c.what << ": " << hook.error().message;
  }
  // Only root can give a file to another uid.
  if (geteuid() == 0) {
    std::string foreign = Install(app_, "Foreign.dll", 0755);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    auto hook = SetWindowsHookEx(WH_CBT, foreign, kExport, 0);
    ASSERT_FALSE(hook.ok());
    EXPECT_NE(hook.error().message.find("owned by uid 65534"), std::string::npos);
  }
  EXPECT_TRUE(service->Registrations().empty());
  // The module with the missing export was loaded to look, and went again.
  EXPECT_FALSE(Mapped(module_));
  std::string pid = std::to_string(getpid());
  // Only the missing-export case got a module loaded, so its load and unload are the only lines.
  // The text file never loaded, so nothing in it ran to write a line.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"load " + pid, "unload " + pid}));
  auto hook = SetWindowsHookEx(WH_CBT, module_, kExport, 0);
  EXPECT_TRUE(hook.ok()) << hook.error().message;
  EXPECT_EQ(service->Registrations().size(), 1u);
}

TEST_F(HookServiceTest, RefusesMalformedRequestsClosesAndRunsOn) {
  auto service = StartService();
  ASSERT_TRUE(service);
  auto socketPath = HookSocketPath();
  ASSERT_TRUE(socketPath.ok());
  using namespace std::string_literals;
  // Fields are separated by NUL bytes, and the "s" suffix keeps them; a plain literal would stop
  // at the first NUL. In order the requests have: no header, another version, an unknown kind, a
  // missing export, a non-numeric id, an unknown id, an empty export, a space in the export, an
  // extra field, an overlong export, and a record over kMaxRecordBytes that takes the too-long
  // path.
  const std::string requests[] = {
      "hello",
      "MVHOOK/2\0list"s,
      "MVHOOK/1\0unload"s,
      "MVHOOK/1\0register\0"
      "5\0"s +
          module_,
      "MVHOOK/1\0register\0five\0"s + module_ + "\0TestHookProc"s,
      "MVHOOK/1\0register\0"
      "99\0"s +
          module_ + "\0TestHookProc"s,
      "MVHOOK/1\0register\0"
      "5\0"s +
          module_ + "\0"s,
      "MVHOOK/1\0register\0"
      "5\0"s +
          module_ + "\0Test Hook"s,
      "MVHOOK/1\0register\0"
      "5\0"s +
          module_ + "\0TestHookProc\0extra"s,
      "MVHOOK/1\0register\0"
      "5\0"s +
          module_ + "\0"s + std::string(300, 'P'),
      "MVHOOK/1\0register\0"
      "5\0/"s +
          std::string(kMaxRecordBytes, 'a') + "\0TestHookProc"s,
  };
  for (const auto& request : requests) {
    // Each request gets a fresh connection, because the service answers one request per connection
    // and then closes it.
    auto fd = ConnectHookSocket(*socketPath);
    ASSERT_TRUE(fd.ok()) << fd.error().message;
    ASSERT_TRUE(SendRecord(fd->get(), request).ok());
    auto received = ReceiveRecordWithin(fd->get(), 5000);
    ASSERT_EQ(received.status, ReceiveStatus::kRecord);
    auto reply = ParseReply(received.record);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->kind, HookReply::Kind::kRefused) << request.substr(0, 60);
    EXPECT_NE(reply->reason.find("malformed request"), std::string::npos) << reply->reason;
    // After sending a refusal the service closes its end (closeWhenSent).
    EXPECT_EQ(ReceiveRecordWithin(fd->get(), 5000).status, ReceiveStatus::kClosed);
  }
  // The module is named in many of these requests, but none got far enough to load it.
  EXPECT_FALSE(Mapped(module_));
  auto hook = SetWindowsHookEx(WH_CBT, module_, kExport, 0);
  EXPECT_TRUE(hook.ok()) << hook.error().message;
}

TEST_F(HookServiceTest, LoadsOnceWhileAnyRegistrationHoldsItAndUnloadsAfterTheLast) {
  auto service = StartService();
  ASSERT_TRUE(service);
  auto first = SetWindowsHookEx(WH_CBT, module_, kExport, 0);
  // "/./" resolves to the same file, so the second registration shares the first one's load.
  auto second = SetWindowsHookEx(WH_CBT, app_ + "/./TestHook.dll", kExport, 0);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  // Loaded once, into this process: the service's.
  std::string loaded = "load " + std::to_string(getpid());
  EXPECT_EQ(LogLines(), std::vector<std::string>{loaded});
  EXPECT_TRUE(Mapped(module_));

  // The listing opens its own connection, and its entries carry resolved paths and the owner pid
  // read from the peer credentials.
  auto listed = ListShellHooks();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& entry : *listed) {
    EXPECT_EQ(entry.modulePath, module_);
    EXPECT_EQ(entry.procedureName, kExport);
    EXPECT_EQ(entry.owner, getpid());
    EXPECT_EQ(entry.idHook, WH_CBT);
  }

  EXPECT_TRUE(UnhookWindowsHookEx(*first));
  // A handle that has been ended is unknown, so unhooking it again fails.
  EXPECT_FALSE(UnhookWindowsHookEx(*first));
  // The service sees the closed connection on its own thread, so this waits for the count to drop.
  ASSERT_TRUE(Eventually([&] { return service->Registrations().size() == 1; }));
  // The second registration still holds the module.
  EXPECT_TRUE(Mapped(module_));
  EXPECT_TRUE(UnhookWindowsHookEx(*second));
  EXPECT_TRUE(Eventually([&] { return !Mapped(module_); }));
  EXPECT_TRUE(service->Registrations().empty());
  EXPECT_EQ(LogLines(), (std::vector<std::string>{loaded, "unload " + std::to_string(getpid())}));
}

TEST_F(HookServiceTest, ClientWaitsForALateShellAndRegistersWithinASecond) {
  // With no service yet the call still succeeds, and the registration waits.
  auto hook = SetWindowsHookEx(WH_CBT, module_, kExport, 0);
  ASSERT_TRUE(hook.ok()) << hook.error().message;
  // A zero timeout answers at once with the current state.
  EXPECT_EQ(WaitShellHookChange(*hook, ShellHookState::kUnknown, 0).state,
            ShellHookState::kWaiting);
  // Long enough for the client to have slowed its tries to the longest gap.
  SleepMs(2500);
  auto service = StartService();
  ASSERT_TRUE(service);
  uint64_t started = TickCount64();
  auto status = WaitShellHookChange(*hook, ShellHookState::kWaiting, 5000);
  uint64_t took = TickCount64() - started;
  EXPECT_EQ(status.state, ShellHookState::kRegistered);
  EXPECT_LE(took, 2000u);  // one second between tries, with room for a loaded machine
  EXPECT_EQ(service->Registrations().size(), 1u);
  EXPECT_TRUE(Mapped(module_));
}

TEST_F(HookServiceTest, ClientRegistersAgainWhenTheShellRestarts) {
  auto service = StartService();
  ASSERT_TRUE(service);
  auto hook = SetWindowsHookEx(WH_CBT, module_, kExport, 0);
  ASSERT_TRUE(hook.ok()) << hook.error().message;
  EXPECT_EQ(WaitShellHookChange(*hook, ShellHookState::kUnknown, 0).state,
            ShellHookState::kRegistered);
  service.reset();
  // The destructor joins the service thread, which releases the modules before it ends, so the
  // module is already gone here.
  EXPECT_FALSE(Mapped(module_));
  EXPECT_EQ(WaitShellHookChange(*hook, ShellHookState::kRegistered, 5000).state,
            ShellHookState::kWaiting);
  service = StartService();
  ASSERT_TRUE(service);
  EXPECT_EQ(WaitShellHookChange(*hook, ShellHookState::kWaiting, 2000).state,
            ShellHookState::kRegistered);
  EXPECT_EQ(service->Registrations().size(), 1u);
  EXPECT_TRUE(Mapped(module_));
  // The log shows load, unload, load: one pair for the first shell and a fresh load for the
  // second.
  EXPECT_EQ(LogLines().size(), 3u);  // load, unload, load
}

TEST_F(HookServiceTest, AShellThatRefusesLaterEndsTheOffer) {
  // Late.dll never exists. The client keeps the registration waiting, and the service's "cannot
  // resolve" becomes the refused state.
  auto hook = SetWindowsHookEx(WH_CBT, app_ + "/Late.dll", kExport, 0);
  ASSERT_TRUE(hook.ok()) << hook.error().message;
  auto service = StartService();
  ASSERT_TRUE(service);
  auto status = WaitShellHookChange(*hook, ShellHookState::kWaiting, 5000);
  EXPECT_EQ(status.state, ShellHookState::kRefused);
  EXPECT_NE(status.reason.find("cannot resolve"), std::string::npos) << status.reason;
  EXPECT_TRUE(UnhookWindowsHookEx(*hook));
  // Once unhooked, the handle is no longer known.
  EXPECT_EQ(WaitShellHookChange(*hook, ShellHookState::kRefused, 0).state,
            ShellHookState::kUnknown);
}

TEST_F(HookServiceTest, ChildrenDoNotInheritTheHookSockets) {
  std::set<std::string> before = OpenSockets("self");
  auto service = StartService();
  ASSERT_TRUE(service);
  auto hook = SetWindowsHookEx(WH_CBT, module_, kExport, 0);
  ASSERT_TRUE(hook.ok()) << hook.error().message;
  std::set<std::string> ours;
  for (const auto& socket : OpenSockets("self")) {
    if (!before.count(socket)) ours.insert(socket);
  }
  // Without close-on-exec, the child's table would show some of these sockets after exec.
  ASSERT_GE(ours.size(), 3u);  // the listener, the client's end and the service's end
  auto child = StartProcess("/bin/sleep", {"30"});
  ASSERT_TRUE(child.ok());
  // The child has replaced its image by now when its fd table shows no socket of ours.
  EXPECT_TRUE(Eventually([&] {
    // Before exec the child's comm still names the test program, so "sleep" shows that the image
    // was replaced.
    std::ifstream comm("/proc/" + std::to_string(*child) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "sleep";
  }));
  for (const auto& socket : OpenSockets(std::to_string(*child))) {
    EXPECT_FALSE(ours.count(socket)) << "the child holds " << socket;
  }
  // The child is killed and reaped so it does not outlive the test.
  kill(*child, SIGKILL);
  (void)WaitProcess(*child, 5000);
}

TEST_F(HookServiceTest, ToolHoldsItsRegistrationUntilEnded) {
  auto service = StartService();
  ASSERT_TRUE(service);
  // The tool's "add" prints "registered" and keeps its registration until SIGTERM, then exits 0.
  std::string tool = testing::AppProgram("shellhook");
  testing::ChildProcess holder(tool, {"add", module_, kExport});
  ASSERT_TRUE(holder.started());
  EXPECT_EQ(holder.ReadLine(), "registered");
  auto held = service->Registrations();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].owner, holder.pid());

  testing::ChildProcess list(tool, {"list"});
  // A listing line holds owner pid, hook id (WH_CBT is 5), module path and export, separated by
  // tabs.
  std::string expected = std::to_string(holder.pid()) + "\t5\t" + module_ + "\t" + kExport;
  EXPECT_EQ(list.ReadLine(), expected);
  EXPECT_EQ(list.Wait(), 0);

  testing::ChildProcess refused(tool, {"add", module_, "NoSuchExport"});
  // A refusal makes the tool exit with 1.
  EXPECT_EQ(refused.Wait(), 1);

  kill(holder.pid(), SIGTERM);
  EXPECT_EQ(holder.Wait(), 0);
  // Ending the holder closes its connection, which drops the last hold and unloads the module.
  EXPECT_TRUE(Eventually([&] { return !Mapped(module_); }));
}

// A socket file bound at the display's socket path; listening or left behind.
UniqueFd BindAt(const std::string& path, bool listening) {
  // Without listen, connecting to this socket file fails, so it looks left behind; with listen,
  // something answers there.
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(listen(fd.get(), 4), 0);
  }
  return fd;
}

TEST_F(HookServiceTest, StartNeedsAPrivateFolderAndAFreeDisplay) {
  std::string runtime = home_.Folder("run");
  std::string folder = runtime + "/muravel-shell";
  auto makeFolder = [&] {
    fs::create_directory(folder);
    chmod(folder.c_str(), 0700);
  };
  std::unique_ptr<HookService> other;
  UniqueFd foreign;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool starts;
    bool clientFails;  // the client refuses the place too
  };
  const Case cases[] = {
      {"made when missing", [] {}, true, false},
      {"a folder others may enter",
       [&] {
         makeFolder();
         // A folder that others may enter is refused by both the service and the client.
         chmod(folder.c_str(), 0755);
       },
       false, true},
      {"a link to a private folder",
       [&] {
         fs::create_directory(elsewhere_ + "/private");
         chmod((elsewhere_ + "/private").c_str(), 0700);
         // The link leads to a private folder, but the place itself must be a real folder, so both
         // sides refuse it.
         fs::create_directory_symlink(elsewhere_ + "/private", folder);
       },
       false, true},
      {"no runtime folder", [] { unsetenv("XDG_RUNTIME_DIR"); }, false, true},
      {"no display", [] { unsetenv("DISPLAY"); }, false, true},
      {"a stale socket file",
       [&] {
         makeFolder();
         // The descriptor BindAt returns is dropped at once, leaving only the file, which Start
         // replaces.
         BindAt(folder + "/hooks-5", false);
       },
       true, false},
      {"another service", [&] { other = StartService(); }, false, false},
      {"another listener",
       [&] {
         makeFolder();
         // The descriptor is kept, so Start's test connection succeeds and Start refuses to
         // replace the socket.
         foreign = BindAt(folder + "/hooks-5", true);
       },
       false, false},
  };
  for (const auto& c : cases) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("DISPLAY", ":5", 1);
    // The previous case's service and socket are let go first, so the display lock is free before
    // the folder is removed.
    other.reset();
    foreign.Reset();
    fs::remove_all(folder);
    c.arrange();
    auto service = HookService::Start(app_);
    EXPECT_EQ(service.ok(), c.starts)
        << c.what << ": " << (service.ok() ? "started" : service.error().message);
    // (A client of a foreign listener would wait for an answer that never comes.)
    if (c.starts || c.clientFails) {
      auto hook = SetWindowsHookEx(WH_CBT, module_, kExport, 0);
      EXPECT_EQ(hook.ok(), !c.clientFails) << c.what;
      // The hook is ended at once so no registration carries into the next case.
      if (hook.ok()) UnhookWindowsHookEx(*hook);
    }
    if (service.ok()) {
      struct stat info {};
      // lstat reports a link as a link, so this shows the service made or kept a real folder with
      // mode exactly 0700.
      ASSERT_EQ(lstat(folder.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0700u) << c.what;
    }
  }
}

// Only root can be another user for a moment; the private folder already keeps others out, so
// it is opened up here to reach the check behind it.
TEST_F(HookServiceTest, RefusesPeersOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto service = StartService();
  ASSERT_TRUE(service);
  auto socketPath = HookSocketPath();
  ASSERT_TRUE(socketPath.ok());
  for (const std::string& folder :
       {home_.root(), home_.Folder("run"), home_.Folder("run") + "/muravel-shell"}) {
    // Mode 0711 lets the other uid pass through these folders without listing them.
    chmod(folder.c_str(), 0711);
  }
  // Connecting to a Unix socket file needs write permission on it.
  chmod(socketPath->c_str(), 0777);
  std::string request = EncodeRegisterRequest(WH_CBT, module_, kExport);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath->c_str(), socketPath->size() + 1);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the parent has other threads.
    char reply[512] = {};
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // The group is changed first, because after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) _exit(4);
    if (recv(fd, reply, sizeof reply - 1, 0) <= 0) _exit(5);
    // The reply's kind and reason are separated by a NUL, so the reason starts at byte 8. The
    // buffer is zeroed and recv leaves its last byte untouched, so the reason ends at a NUL.
    bool refused = std::string_view(reply, 7) == "refused" &&
                   std::string_view(reply + 8).find("peer uid 65534") == 0;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  // Exit 0 means refused as expected; codes 2 to 5 name the step that failed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(service->Registrations().empty());
  // The uid refusal comes before any module check, so nothing was loaded.
  EXPECT_FALSE(Mapped(module_));
}

}  // namespace
}  // namespace mv::shell
