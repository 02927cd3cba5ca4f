#include "platform/desktop-shell/hooks/hook_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/hook_protocol.h"
#include "platform/desktop-shell/hooks/hook_modules.h"

namespace mv::shell {
namespace {

// Every connection is a descriptor and possibly a loaded module; a runaway client must not
// exhaust either.
constexpr size_t kMaxConnections = 64;
// A peer that connects but says nothing, or does not take its answer, is dropped after this.
constexpr uint64_t kIdleConnectionMs = 10000;

// The socket, and the lock that makes the service the only one of its display: the lock is
// taken before the socket file is touched, so two shells starting at once cannot both replace
// it.
struct Listener {
  std::string path;
  UniqueFd lock;
  UniqueFd socket;
};

Expected<void> TakeDisplayLock(const std::string& socketPath, UniqueFd& lock) {
  std::string lockPath = socketPath + ".lock";
  lock.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return ErrnoError("cannot open " + lockPath);
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return Error{EADDRINUSE, "another shell serves hooks on this display (" + socketPath + ")"};
  }
  return {};
}

Expected<Listener> OpenListener() {
  auto path = HookSocketPath();
  if (!path) return path.error();
  Listener listener;
  listener.path = *path;
  if (auto locked = TakeDisplayLock(listener.path, listener.lock); !locked) return locked.error();
  // Somebody listening there without the lock is not ours to replace either.
  if (ConnectHookSocket(listener.path)) {
    return Error{EADDRINUSE, "something else listens on " + listener.path};
  }
  unlink(listener.path.c_str());  // a socket file left behind by a shell that died
  listener.socket.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.socket.valid()) return ErrnoError("cannot make the hook socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, listener.path.c_str(), listener.path.size() + 1);
  if (bind(listener.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener.socket.get(), 16) != 0) {
    return ErrnoError("cannot listen on " + listener.path);
  }
  return listener;
}

struct Registration {
  std::string resolvedPath;
  ShellHookEntry entry;
};

struct Connection {
  UniqueFd fd;
  pid_t pid = 0;
  uint64_t deadline = 0;  // 0: none (a live registration)
  std::deque<std::string> outgoing;
  bool closeWhenSent = false;
  // Decided before the request came: the refusal answers the request. Closing a connection
  // with its request unread would make the peer's read fail (ECONNRESET) before it sees why.
  std::string refusal;
  std::optional<Registration> registration;
};

class HookServiceImpl final : public HookService {
 public:
  HookServiceImpl(std::string applicationFolder, Listener listener)
      : applicationFolder_(std::move(applicationFolder)), listener_(std::move(listener)) {}
  ~HookServiceImpl() override;

  Expected<void> Run();
  std::vector<ShellHookEntry> Registrations() const override;

 private:
  void Loop();
  void Serve();
  int BuildPollList(std::vector<pollfd>& fds);
  void Accept();
  void Service(int fd, short events);
  void Handle(Connection& connection, const std::string& record);
  void Register(Connection& connection, const HookRequest& request);
  void Refuse(Connection& connection, const std::string& reason);
  void Unregister(Connection& connection);
  void Flush(int fd, Connection& connection);
  void Drop(int fd);
  void Publish();

  const std::string applicationFolder_;
  Listener listener_;
  UniqueFd wake_;
  std::thread thread_;
  // The service thread's own; nothing else touches them while it runs.
  std::map<int, Connection> connections_;
  HookModules modules_;
  std::vector<std::pair<int, Registration>> order_;  // fd and registration, as accepted
  // What Registrations() answers, copied from the thread's state after every change.
  mutable std::mutex publishedMutex_;
  std::vector<ShellHookEntry> published_;  // guarded by publishedMutex_
};

HookServiceImpl::~HookServiceImpl() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  unlink(listener_.path.c_str());  // still ours: the display lock is held until here
}

Expected<void> HookServiceImpl::Run() {
  wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return ErrnoError("cannot make the hook service's wake-up descriptor");
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error& error) {
    return Error{error.code().value(), "cannot start the hook service thread"};
  }
  return {};
}

std::vector<ShellHookEntry> HookServiceImpl::Registrations() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}

void HookServiceImpl::Loop() {
  Serve();
  // Clients see their connections close first, then the modules go, on the thread that loaded
  // them.
  connections_.clear();
  order_.clear();
  modules_.ReleaseAll();
  Publish();
}

void HookServiceImpl::Serve() {
  std::vector<pollfd> fds;
  for (;;) {
    int timeout = BuildPollList(fds);
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;
    if (fds[0].revents != 0) return;  // asked to stop
    if (fds[1].revents != 0) Accept();
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents != 0) Service(fds[i].fd, fds[i].revents);
    }
    uint64_t now = TickCount64();
    std::vector<int> idle;
    for (auto& [fd, connection] : connections_) {
      if (connection.deadline != 0 && now >= connection.deadline) idle.push_back(fd);
    }
    for (int fd : idle) Drop(fd);
  }
}

int HookServiceImpl::BuildPollList(std::vector<pollfd>& fds) {
  fds.assign({{wake_.get(), POLLIN, 0}, {listener_.socket.get(), POLLIN, 0}});
  uint64_t now = TickCount64();
  int timeout = -1;
  for (auto& [fd, connection] : connections_) {
    short events = connection.outgoing.empty() ? POLLIN : POLLIN | POLLOUT;
    fds.push_back({fd, events, 0});
    if (connection.deadline != 0) {
      int left = connection.deadline > now ? static_cast<int>(connection.deadline - now) : 0;
      if (timeout < 0 || left < timeout) timeout = left;
    }
  }
  return timeout;
}

void HookServiceImpl::Accept() {
  UniqueFd fd(accept4(listener_.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // Past the limit a connection is closed unanswered: its client takes that for a shell that is
  // not there yet and tries again later.
  if (!fd.valid() || connections_.size() >= kMaxConnections) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  Connection connection;
  connection.deadline = TickCount64() + kIdleConnectionMs;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    connection.refusal = "the peer's credentials cannot be read";
  } else if (peer.uid != geteuid()) {
    connection.refusal = "peer uid " + std::to_string(peer.uid) + " is not the shell's user (uid " +
                         std::to_string(geteuid()) + ")";
  }
  connection.pid = peer.pid;
  int key = fd.get();
  connection.fd = std::move(fd);
  connections_.emplace(key, std::move(connection));
}

void HookServiceImpl::Service(int fd, short events) {
  auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  if (events & POLLOUT) Flush(fd, connection);
  if (!connections_.count(fd) || !(events & (POLLIN | POLLHUP | POLLERR))) return;
  auto received = ReceiveRecord(fd);
  switch (received.status) {
    case ReceiveStatus::kNothing:
      return;
    case ReceiveStatus::kClosed:
      Drop(fd);
      return;
    case ReceiveStatus::kTooLong:
      Refuse(connection,
             "malformed request: longer than " + std::to_string(kMaxRecordBytes) + " bytes");
      break;
    case ReceiveStatus::kRecord:
      Handle(connection, received.record);
      break;
  }
  Flush(fd, connection);
}

void HookServiceImpl::Handle(Connection& connection, const std::string& record) {
  if (connection.closeWhenSent) return;  // already answered; the rest is ignored
  if (!connection.refusal.empty()) {
    Refuse(connection, connection.refusal);
    return;
  }
  if (connection.registration) {
    Refuse(connection, "malformed request: one request per connection");
    return;
  }
  auto request = ParseRequest(record);
  if (!request) {
    Refuse(connection, "malformed request: " + request.error().message);
    return;
  }
  if (request->kind == HookRequest::Kind::kRegister) {
    Register(connection, *request);
    return;
  }
  size_t count = 0;
  for (const auto& [fd, registration] : order_) {
    if (++count > kMaxListEntries) break;
    connection.outgoing.push_back(EncodeEntry(registration.entry));
  }
  connection.outgoing.push_back(EncodeEnd());
  connection.closeWhenSent = true;
}

void HookServiceImpl::Register(Connection& connection, const HookRequest& request) {
  auto resolved = CheckHookModule(applicationFolder_, request.modulePath);
  if (!resolved) {
    Refuse(connection, resolved.error().message);
    return;
  }
  if (auto held = modules_.Hold(*resolved, request.procedureName); !held) {
    Refuse(connection, held.error().message);
    return;
  }
  Registration registration{*resolved,
                            {*resolved, request.procedureName, connection.pid, request.idHook}};
  connection.registration = registration;
  connection.deadline = 0;
  connection.outgoing.push_back(EncodeAccepted());
  order_.emplace_back(connection.fd.get(), std::move(registration));
  Publish();
}

void HookServiceImpl::Refuse(Connection& connection, const std::string& reason) {
  Unregister(connection);
  // One line whatever the reason quotes (a module path may hold any byte).
  std::string line = reason;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < ' ' || c == 127) c = '?';
  }
  connection.outgoing.push_back(EncodeRefused(line));
  connection.closeWhenSent = true;
  connection.deadline = TickCount64() + kIdleConnectionMs;
}

void HookServiceImpl::Unregister(Connection& connection) {
  if (!connection.registration) return;
  int fd = connection.fd.get();
  std::erase_if(order_, [&](const auto& item) { return item.first == fd; });
  modules_.Release(connection.registration->resolvedPath);
  connection.registration.reset();
  Publish();
}

// Sends what is queued as far as the socket takes it; a connection whose last answer went out
// and that expects nothing more is closed.
void HookServiceImpl::Flush(int fd, Connection& connection) {
  while (!connection.outgoing.empty()) {
    auto sent = SendRecord(fd, connection.outgoing.front());
    if (!sent) {
      if (sent.error().code != EAGAIN && sent.error().code != EWOULDBLOCK) Drop(fd);
      return;
    }
    connection.outgoing.pop_front();
  }
  if (connection.closeWhenSent) Drop(fd);
}

void HookServiceImpl::Drop(int fd) {
  auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  Unregister(found->second);
  connections_.erase(found);
}

void HookServiceImpl::Publish() {
  std::vector<ShellHookEntry> entries;
  for (const auto& [fd, registration] : order_) entries.push_back(registration.entry);
  std::lock_guard lock(publishedMutex_);
  published_ = std::move(entries);
}

}  // namespace

Expected<std::unique_ptr<HookService>> HookService::Start(const std::string& applicationFolder) {
  try {
    char buffer[PATH_MAX];
    if (applicationFolder.empty() || !realpath(applicationFolder.c_str(), buffer)) {
      return ErrnoError("cannot resolve the application folder " + applicationFolder);
    }
    auto listener = OpenListener();
    if (!listener) return listener.error();
    auto service = std::make_unique<HookServiceImpl>(buffer, std::move(*listener));
    if (auto running = service->Run(); !running) return running.error();
    return std::unique_ptr<HookService>(std::move(service));
  } catch (const std::exception& error) {
    return Error{ENOMEM, std::string("cannot start the hook service: ") + error.what()};
  }
}

}  // namespace mv::shell
