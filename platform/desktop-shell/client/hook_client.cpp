// The client side of global hooks. Each hook is one connection to the shell's hook socket: the
// connection is the registration, so it ends when the hook is removed or the process ends,
// whatever way it ends. One thread per process keeps the hooks that no shell holds offered: it
// tries again at most a second apart and notices, by the connection closing, when a shell goes.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/hook_protocol.h"
#include "platform/desktop-shell/client/shell_client.h"

namespace mv {
namespace {

using shell::UniqueFd;

// Quick tries first, so a shell that restarts gets its hooks back at once; then once a second.
constexpr uint32_t kFirstRetryMs = 100;
constexpr uint32_t kLongestRetryMs = 1000;
// Loading a module runs its constructors in the shell, which may take a while.
constexpr int kReplyTimeoutMs = 15000;

struct Hook {
  int idHook = 0;
  std::string modulePath;
  std::string procedureName;
  std::string socketPath;
  UniqueFd connection;
  bool awaitingReply = false;
  uint64_t deadline = 0;  // of the next try while waiting, of the reply while awaiting one
  uint32_t retryMs = kFirstRetryMs;
  ShellHookStatus status;
};

class HookClient {
 public:
  static HookClient& Get() {
    // Never destroyed: its thread may still run while the process exits.
    static HookClient* client = new HookClient;
    return *client;
  }

  Expected<HHOOK> Add(Hook hook);
  bool Remove(HHOOK handle);
  ShellHookStatus Wait(HHOOK handle, ShellHookState seen, int timeoutMs);

 private:
  HookClient() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  Expected<void> EnsureThread();
  void Wake();
  void Run();
  int BuildPollList(std::vector<pollfd>& fds, std::vector<HHOOK>& owners);
  void OnReadable(Hook& hook, uint64_t now);
  void Try(Hook& hook, uint64_t now);
  void Lose(Hook& hook, uint64_t now);
  void SetState(Hook& hook, ShellHookState state, std::string reason = {});

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<HHOOK, Hook> hooks_;    // guarded by mutex_
  std::vector<UniqueFd> retired_;  // guarded by mutex_; closed by the thread between polls
  HHOOK nextHandle_ = 1;           // guarded by mutex_
  bool threadStarted_ = false;     // guarded by mutex_
  UniqueFd wake_;
};

// Connects and sends the hook's registration; the answer comes later.
Expected<UniqueFd> Offer(const Hook& hook) {
  auto fd = shell::ConnectHookSocket(hook.socketPath);
  if (!fd) return fd.error();
  std::string request =
      shell::EncodeRegisterRequest(hook.idHook, hook.modulePath, hook.procedureName);
  if (auto sent = shell::SendRecord(fd->get(), request); !sent) return sent.error();
  return fd;
}

enum class Outcome { kAccepted, kRefused, kNoShell };

// What the shell's answer to a registration means. A connection closed without an answer is a
// shell that went away meanwhile; an answer that is no answer is a refusal, since asking the
// same shell again would get the same.
Outcome Interpret(const shell::Received& received, std::string& reason) {
  if (received.status != shell::ReceiveStatus::kRecord) return Outcome::kNoShell;
  auto reply = shell::ParseReply(received.record);
  if (reply && reply->kind == shell::HookReply::Kind::kAccepted) return Outcome::kAccepted;
  reason = reply && reply->kind == shell::HookReply::Kind::kRefused
               ? reply->reason
               : "the shell answered something unexpected";
  return Outcome::kRefused;
}

Expected<HHOOK> HookClient::Add(Hook hook) {
  std::string reason;
  Outcome outcome = Outcome::kNoShell;
  if (auto fd = Offer(hook)) {
    outcome = Interpret(shell::ReceiveRecordWithin(fd->get(), kReplyTimeoutMs), reason);
    if (outcome == Outcome::kAccepted) hook.connection = std::move(*fd);
  }
  if (outcome == Outcome::kRefused) return Error{EACCES, "the shell refused the hook: " + reason};
  if (auto started = EnsureThread(); !started) return started.error();
  std::lock_guard lock(mutex_);
  if (outcome == Outcome::kAccepted) {
    hook.status.state = ShellHookState::kRegistered;
  } else {
    hook.status.state = ShellHookState::kWaiting;
    hook.deadline = TickCount64() + hook.retryMs;
  }
  HHOOK handle = nextHandle_++;
  hooks_.emplace(handle, std::move(hook));
  Wake();
  return handle;
}

bool HookClient::Remove(HHOOK handle) {
  std::lock_guard lock(mutex_);
  auto found = hooks_.find(handle);
  if (found == hooks_.end()) return false;
  if (found->second.connection.valid()) {
    // Ends the registration now; the descriptor itself may sit in the thread's poll list, so
    // the thread closes it.
    shutdown(found->second.connection.get(), SHUT_RDWR);
    retired_.push_back(std::move(found->second.connection));
  }
  hooks_.erase(found);
  changed_.notify_all();
  Wake();
  return true;
}

ShellHookStatus HookClient::Wait(HHOOK handle, ShellHookState seen, int timeoutMs) {
  std::unique_lock lock(mutex_);
  auto current = [&] {
    auto found = hooks_.find(handle);
    return found == hooks_.end() ? ShellHookStatus{} : found->second.status;
  };
  auto differs = [&] { return current().state != seen; };
  if (timeoutMs < 0) {
    changed_.wait(lock, differs);
  } else {
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), differs);
  }
  return current();
}

Expected<void> HookClient::EnsureThread() {
  std::lock_guard lock(mutex_);
  if (threadStarted_) return {};
  if (!wake_.valid()) return ErrnoError("cannot make the hook thread's wake-up descriptor");
  try {
    std::thread([this] { Run(); }).detach();
  } catch (const std::system_error& error) {
    return Error{error.code().value(), "cannot start the hook thread"};
  }
  threadStarted_ = true;
  return {};
}

void HookClient::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_.get(), &one, sizeof one);
}

void HookClient::Run() {
  std::vector<pollfd> fds;
  std::vector<HHOOK> owners;
  for (;;) {
    int timeout = BuildPollList(fds, owners);
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;
    uint64_t drained;
    [[maybe_unused]] ssize_t ignored = read(wake_.get(), &drained, sizeof drained);
    std::lock_guard lock(mutex_);
    uint64_t now = TickCount64();
    for (size_t i = 1; i < fds.size(); ++i) {
      auto found = hooks_.find(owners[i]);
      if (fds[i].revents != 0 && found != hooks_.end()) OnReadable(found->second, now);
    }
    for (auto& [handle, hook] : hooks_) {
      if (hook.status.state != ShellHookState::kWaiting || now < hook.deadline) continue;
      if (hook.awaitingReply) {
        Lose(hook, now);  // a shell that takes this long is as good as none; ask again
      } else {
        Try(hook, now);
      }
    }
  }
}

// The descriptors to wait on (the wake-up first) and how long to wait for the next deadline.
int HookClient::BuildPollList(std::vector<pollfd>& fds, std::vector<HHOOK>& owners) {
  std::lock_guard lock(mutex_);
  retired_.clear();
  fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
  owners.assign(1, 0);
  uint64_t now = TickCount64();
  int timeout = -1;
  for (auto& [handle, hook] : hooks_) {
    if (hook.connection.valid()) {
      fds.push_back({hook.connection.get(), POLLIN, 0});
      owners.push_back(handle);
    }
    if (hook.status.state == ShellHookState::kWaiting) {
      int left = hook.deadline > now ? static_cast<int>(hook.deadline - now) : 0;
      if (timeout < 0 || left < timeout) timeout = left;
    }
  }
  return timeout;
}

void HookClient::OnReadable(Hook& hook, uint64_t now) {
  auto received = shell::ReceiveRecord(hook.connection.get());
  if (received.status == shell::ReceiveStatus::kNothing) return;
  std::string reason;
  // Anything that arrives on a registered connection is the shell going away or breaking the
  // protocol: offer the hook again either way.
  Outcome outcome = hook.awaitingReply ? Interpret(received, reason) : Outcome::kNoShell;
  hook.awaitingReply = false;
  if (outcome == Outcome::kAccepted) {
    hook.retryMs = kFirstRetryMs;
    SetState(hook, ShellHookState::kRegistered);
  } else if (outcome == Outcome::kRefused) {
    hook.connection.Reset();
    SetState(hook, ShellHookState::kRefused, reason);
  } else {
    Lose(hook, now);
  }
}

// One non-blocking try: connect and send; the answer arrives through the poll.
void HookClient::Try(Hook& hook, uint64_t now) {
  if (auto fd = Offer(hook)) {
    hook.connection = std::move(*fd);
    hook.awaitingReply = true;
    hook.deadline = now + kReplyTimeoutMs;
    return;
  }
  hook.deadline = now + hook.retryMs;
  hook.retryMs = std::min(hook.retryMs * 2, kLongestRetryMs);
}

void HookClient::Lose(Hook& hook, uint64_t now) {
  hook.connection.Reset();
  hook.awaitingReply = false;
  hook.deadline = now + hook.retryMs;
  hook.retryMs = std::min(hook.retryMs * 2, kLongestRetryMs);
  SetState(hook, ShellHookState::kWaiting);
}

void HookClient::SetState(Hook& hook, ShellHookState state, std::string reason) {
  hook.status = {state, std::move(reason)};
  changed_.notify_all();
}

}  // namespace

Expected<HHOOK> SetWindowsHookEx(int idHook, const std::string& modulePath,
                                 const std::string& procedureName, uint32_t threadId) {
  try {
    if (threadId != 0) return Error{EINVAL, "only global hooks (thread 0) are served"};
    if (modulePath.empty() || modulePath.front() != '/') {
      return Error{EINVAL, "a hook module is named by absolute path: " + modulePath};
    }
    auto socketPath = shell::HookSocketPath();
    if (!socketPath) return socketPath.error();
    Hook hook;
    hook.idHook = idHook;
    hook.modulePath = modulePath;
    hook.procedureName = procedureName;
    hook.socketPath = *socketPath;
    return HookClient::Get().Add(std::move(hook));
  } catch (const std::exception& error) {
    return Error{ENOMEM, error.what()};
  }
}

bool UnhookWindowsHookEx(HHOOK hook) {
  try {
    return HookClient::Get().Remove(hook);
  } catch (...) {
    return false;
  }
}

ShellHookStatus WaitShellHookChange(HHOOK hook, ShellHookState seen, int timeoutMs) {
  try {
    return HookClient::Get().Wait(hook, seen, timeoutMs);
  } catch (...) {
    return {};
  }
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

Expected<std::vector<ShellHookEntry>> ListShellHooks() {
  try {
    auto socketPath = shell::HookSocketPath();
    if (!socketPath) return socketPath.error();
    auto fd = shell::ConnectHookSocket(*socketPath);
    if (!fd) return Error{ECONNREFUSED, "no shell serves hooks on this display"};
    if (auto sent = shell::SendRecord(fd->get(), shell::EncodeListRequest()); !sent) {
      return sent.error();
    }
    std::vector<ShellHookEntry> entries;
    uint64_t deadline = TickCount64() + kReplyTimeoutMs;
    while (entries.size() <= shell::kMaxListEntries) {
      uint64_t now = TickCount64();
      int left = now < deadline ? static_cast<int>(deadline - now) : 0;
      auto received = shell::ReceiveRecordWithin(fd->get(), left);
      if (received.status == shell::ReceiveStatus::kNothing) {
        return Error{ETIMEDOUT, "the shell did not answer"};
      }
      if (received.status != shell::ReceiveStatus::kRecord) {
        return Error{EPROTO, "the shell closed the connection before the list ended"};
      }
      auto reply = shell::ParseReply(received.record);
      if (!reply) return reply.error();
      if (reply->kind == shell::HookReply::Kind::kEnd) return entries;
      if (reply->kind == shell::HookReply::Kind::kRefused) return Error{EACCES, reply->reason};
      if (reply->kind != shell::HookReply::Kind::kEntry) break;
      entries.push_back(std::move(reply->entry));
    }
    return Error{EPROTO, "a malformed list from the shell"};
  } catch (const std::exception& error) {
    return Error{ENOMEM, error.what()};
  }
}

}  // namespace mv
