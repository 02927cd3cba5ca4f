#pragma once

// The hook socket, shared by the shell's hook service and the programs that register hooks.
//
// Where: one socket per X display, $XDG_RUNTIME_DIR/muravel-shell/hooks-<display>, in a folder
// of mode 0700 that belongs to the user. Only processes of the user can reach it; the service
// checks the peer's credentials all the same. Without $XDG_RUNTIME_DIR there are no hooks: a
// private fallback folder would give the shell and its clients different sockets.
//
// What: a SOCK_SEQPACKET connection, so every record arrives whole or not at all and its size is
// known before it is read. A record is a list of text fields separated by NUL bytes (paths may
// hold any byte but NUL), at most kMaxRecordBytes long.
//
//   client -> service   "MVHOOK/1" "register" <hook id> <module path> <export>
//                       "MVHOOK/1" "list"
//   service -> client   "accepted"                    the registration lives while the
//                                                      connection stays open
//                       "refused" <reason>            then the service closes the connection
//                       "entry" <pid> <hook id> <module path> <export>   one per registration,
//                       "end"                                            after a list request
//
// A connection carries one request. The module path in an entry is the resolved one.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/desktop-shell/client/shell_client.h"

namespace mv::shell {

// Bounds on what either end reads or accepts.
inline constexpr size_t kMaxRecordBytes = 8192;
inline constexpr size_t kMaxExportBytes = 255;
inline constexpr size_t kMaxListEntries = 1024;

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The socket's file name for a $DISPLAY value ("[host]:number[.screen]"): "hooks-<number>" on
// the local machine ("" or "unix" as host), "hooks-<host>-<number>" otherwise, with every byte
// of the host outside [A-Za-z0-9.-] written as %XX. The screen does not count: one X server,
// one shell. An error for a value that does not name a display.
MV_EXPORT Expected<std::string> DisplaySocketName(std::string_view display);

// The socket path for this process's $DISPLAY. Makes the private folder when it is missing and
// refuses one that is not a real folder of mode 0700 owned by the user. Without
// $XDG_RUNTIME_DIR it writes one line to standard error (once per process) and fails.
MV_EXPORT Expected<std::string> HookSocketPath();

// Records.
MV_EXPORT std::string EncodeRecord(const std::vector<std::string>& fields);
MV_EXPORT std::vector<std::string> DecodeRecord(std::string_view record);

struct HookRequest {
  enum class Kind { kRegister, kList };
  Kind kind = Kind::kList;
  int idHook = 0;
  std::string modulePath;
  std::string procedureName;
};
MV_EXPORT std::string EncodeRegisterRequest(int idHook, const std::string& modulePath,
                                            const std::string& procedureName);
MV_EXPORT std::string EncodeListRequest();
// An error's message says what is wrong with the request, for the refusal.
MV_EXPORT Expected<HookRequest> ParseRequest(std::string_view record);

struct HookReply {
  enum class Kind { kAccepted, kRefused, kEntry, kEnd };
  Kind kind = Kind::kEnd;
  std::string reason;    // kRefused
  ShellHookEntry entry;  // kEntry
};
MV_EXPORT std::string EncodeAccepted();
MV_EXPORT std::string EncodeRefused(const std::string& reason);
MV_EXPORT std::string EncodeEntry(const ShellHookEntry& entry);
MV_EXPORT std::string EncodeEnd();
MV_EXPORT Expected<HookReply> ParseReply(std::string_view record);

// Socket input and output; only ReceiveRecordWithin waits.
enum class ReceiveStatus { kRecord, kNothing, kClosed, kTooLong };
struct Received {
  ReceiveStatus status = ReceiveStatus::kNothing;
  std::string record;
};
MV_EXPORT Received ReceiveRecord(int fd);
// The same, waiting up to timeoutMs for a record (kNothing when none came).
MV_EXPORT Received ReceiveRecordWithin(int fd, int timeoutMs);
// Errors: EAGAIN when the socket cannot take the record now, else the connection is unusable.
MV_EXPORT Expected<void> SendRecord(int fd, std::string_view record);

// Connects to the hook socket at path (non-blocking, close-on-exec). An error when nobody
// listens there.
MV_EXPORT Expected<UniqueFd> ConnectHookSocket(const std::string& path);

}  // namespace mv::shell
