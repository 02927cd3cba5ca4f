/*
 * Builds the per-display hook socket path and carries the NUL-separated records of the hook
 * protocol over a sequenced-packet Unix socket. HookSocketPath joins $XDG_RUNTIME_DIR, a private
 * folder checked by CheckPrivateFolder and a name from DisplaySocketName, and ConnectHookSocket
 * opens a non-blocking connection to that path. The Encode functions build requests and replies on
 * top of EncodeRecord, and ParseRequest and ParseReply read them back on top of DecodeRecord.
 * ReceiveRecord never waits, ReceiveRecordWithin polls around it until a deadline, and SendRecord
 * sends a whole record or returns the reason it could not.
 */
#include "platform/desktop-shell/client/hook_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/ticks.h"

namespace mv::shell {
namespace {

constexpr std::string_view kProtocol = "MVHOOK/1";
constexpr const char* kFolderName = "muravel-shell";
// Longest host part of $DISPLAY before escaping. Escaping can triple each byte, so a 64-byte host
// gives at most 192 bytes of name, and HookSocketPath still measures the full path against
// sun_path.
constexpr size_t kMaxHostBytes = 64;

// Windows' hook types run from WH_MSGFILTER (-1) to WH_MOUSE_LL (14).
constexpr int kFirstHookType = -1;
constexpr int kLastHookType = 14;

// Refuses the empty text and any sign, so "-1" is never taken as a display number even though
// from_chars would accept it.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True only when the whole text is one decimal integer that fits in long long: "12" gives 12,
// while "12x", "" or an out-of-range value fail.
bool ParseInt(std::string_view text, long long& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Percent-escapes every byte outside [A-Za-z0-9.-], so the host can sit in a file name without a
// slash; for example "my_host" becomes "my%5Fhost" (0x5F: high nibble 5, low nibble F).
std::string EscapeHost(std::string_view host) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : host) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-';
    if (plain) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

// Makes the folder if missing, then insists that it is ours alone: a folder someone else made
// (or a link to one) could hand our clients to a socket of theirs.
Expected<void> CheckPrivateFolder(const std::string& folder) {
  // EEXIST does not end the check: an entry that already exists still goes through every test
  // below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return ErrnoError("cannot make the hook folder " + folder);
  }
  struct stat info {};
  // lstat, not stat, so a symbolic link is judged as itself and fails the folder test instead of
  // being followed.
  if (lstat(folder.c_str(), &info) != 0) return ErrnoError("cannot inspect " + folder);
  if (!S_ISDIR(info.st_mode)) return Error{ENOTDIR, folder + " is not a folder"};
  if (info.st_uid != geteuid()) {
    return Error{EPERM, folder + " belongs to uid " + std::to_string(info.st_uid)};
  }
  // Masks all twelve permission bits, setuid, setgid and sticky included, so 01700 is refused as
  // firmly as 0755.
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return Error{EPERM, folder + " has mode " + mode + ", not 0700"};
  }
  return {};
}

}  // namespace

Expected<std::string> DisplaySocketName(std::string_view display) {
  // Splitting at the last colon keeps a host that itself holds colons whole in the host part.
  size_t colon = display.rfind(':');
  if (display.empty() || colon == std::string_view::npos) {
    return Error{EINVAL, "not an X display: \"" + std::string(display) + "\""};
  }
  std::string_view host = display.substr(0, colon);
  std::string_view rest = display.substr(colon + 1);
  std::string_view number = rest.substr(0, rest.find('.'));
  // With no dot the screen defaults to "0". ":0." leaves an empty screen, which AllDigits refuses.
  // Worked case: "host:10.1" gives host "host", number "10" and screen "1".
  std::string_view screen = number.size() < rest.size() ? rest.substr(number.size() + 1) : "0";
  long long value = 0;
  // The nine-digit cap keeps the number far inside long long, so ParseInt cannot fail on range
  // here.
  if (!AllDigits(number) || number.size() > 9 || !AllDigits(screen) || !ParseInt(number, value) ||
      host.size() > kMaxHostBytes) {
    return Error{EINVAL, "not an X display: \"" + std::string(display) + "\""};
  }
  // ":0" gives "hooks-0" and "unix:3.0" gives "hooks-3"; the screen never reaches the name.
  if (host.empty() || host == "unix") return "hooks-" + std::to_string(value);
  return "hooks-" + EscapeHost(host) + "-" + std::to_string(value);
}

Expected<std::string> HookSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') {
    // The atomic exchange lets only the first failing call, across all threads, write the line;
    // every later call still returns the error.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      std::fputs("muravel: XDG_RUNTIME_DIR is not set (or not absolute): no global hooks\n",
                 stderr);
    }
    return Error{ENOENT, "XDG_RUNTIME_DIR is not set: no global hooks"};
  }
  const char* display = std::getenv("DISPLAY");
  auto name = DisplaySocketName(display ? display : "");
  if (!name) return name.error();
  std::string folder = std::string(runtime) + "/" + kFolderName;
  if (auto checked = CheckPrivateFolder(folder); !checked) return checked.error();
  std::string path = folder + "/" + *name;
  // Both sizes exclude the terminating NUL, which must also fit in sun_path, hence >=.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Error{ENAMETOOLONG, "the hook socket path is too long: " + path};
  }
  return path;
}

// Joins fields with single NULs and puts none after the last: {"a","b"} gives "a\0b". A field
// holding a NUL decodes as two fields, and an empty list encodes the same as one empty field.
std::string EncodeRecord(const std::vector<std::string>& fields) {
  std::string record;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) record += '\0';
    record += fields[i];
  }
  return record;
}

std::vector<std::string> DecodeRecord(std::string_view record) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // Every record yields at least one field, since the empty record decodes to one empty field,
    // so callers may read fields[0] without checking the size.
    size_t end = record.find('\0', start);
    fields.emplace_back(record.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

std::string EncodeRegisterRequest(int idHook, const std::string& modulePath,
                                  const std::string& procedureName) {
  return EncodeRecord(
      {std::string(kProtocol), "register", std::to_string(idHook), modulePath, procedureName});
}

std::string EncodeListRequest() { return EncodeRecord({std::string(kProtocol), "list"}); }

Expected<HookRequest> ParseRequest(std::string_view record) {
  auto fields = DecodeRecord(record);
  if (fields[0] != kProtocol) return Error{EPROTO, "not a hook request of this version"};
  // A list request has exactly two fields. "list" followed by more fields fails the test below and
  // is refused as unknown.
  if (fields.size() == 2 && fields[1] == "list") return HookRequest{};
  if (fields.size() < 2 || fields[1] != "register") return Error{EPROTO, "unknown request"};
  if (fields.size() != 5) return Error{EPROTO, "a registration has a hook id, module and export"};
  long long id = 0;
  // The accepted range runs from -1 to 14 inclusive, the span of kFirstHookType to kLastHookType.
  if (!ParseInt(fields[2], id) || id < kFirstHookType || id > kLastHookType) {
    return Error{EPROTO, "unknown hook type \"" + fields[2] + "\""};
  }
  const std::string& name = fields[4];
  if (name.empty() || name.size() > kMaxExportBytes) {
    return Error{EPROTO, "an export name has 1 to 255 bytes"};
  }
  for (char c : name) {
    // Bytes from 128 up pass, so UTF-8 names are allowed; space, control bytes and DEL are
    // refused.
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) {
      return Error{EPROTO, "an export name has no spaces or control characters"};
    }
  }
  HookRequest request;
  request.kind = HookRequest::Kind::kRegister;
  request.idHook = static_cast<int>(id);
  request.modulePath = fields[3];
  request.procedureName = name;
  return request;
}

std::string EncodeAccepted() { return "accepted"; }

std::string EncodeRefused(const std::string& reason) { return EncodeRecord({"refused", reason}); }

std::string EncodeEntry(const ShellHookEntry& entry) {
  return EncodeRecord({"entry", std::to_string(entry.owner), std::to_string(entry.idHook),
                       entry.modulePath, entry.procedureName});
}

std::string EncodeEnd() { return "end"; }

Expected<HookReply> ParseReply(std::string_view record) {
  auto fields = DecodeRecord(record);
  HookReply reply;
  // The two one-word replies carry no separator, which matches what EncodeAccepted and EncodeEnd
  // send.
  if (fields.size() == 1 && fields[0] == "accepted") {
    reply.kind = HookReply::Kind::kAccepted;
  } else if (fields.size() == 1 && fields[0] == "end") {
    reply.kind = HookReply::Kind::kEnd;
  } else if (fields.size() == 2 && fields[0] == "refused") {
    reply.kind = HookReply::Kind::kRefused;
    reply.reason = fields[1];
  } else if (fields.size() == 5 && fields[0] == "entry") {
    long long pid = 0, id = 0;
    if (!ParseInt(fields[1], pid) || !ParseInt(fields[2], id)) {
      return Error{EPROTO, "a malformed entry from the shell"};
    }
    reply.kind = HookReply::Kind::kEntry;
    // The fields are read in the order EncodeEntry writes them: owner pid, hook id, module path,
    // export.
    reply.entry = {fields[3], fields[4], static_cast<pid_t>(pid), static_cast<int>(id)};
  } else {
    return Error{EPROTO, "a malformed reply from the shell"};
  }
  return reply;
}

Received ReceiveRecord(int fd) {
  // The buffer holds at most kMaxRecordBytes, and MSG_TRUNC lets a longer record show its real
  // length.
  std::string buffer(kMaxRecordBytes, '\0');
  // MSG_TRUNC makes recv report the record's real length, so an oversized one is seen as such
  // instead of being cut to a request that happens to parse.
  ssize_t n;
  bool resetSeen = false;
  for (;;) {
    n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    // A peer that closed with our records unread leaves this error once, ahead of what it sent
    // before closing: read on to get that.
    if (n < 0 && errno == ECONNRESET && !resetSeen) {
      resetSeen = true;
      continue;
    }
    break;
  }
  // Any error other than "no data yet", including a second ECONNRESET, is reported as a closed
  // connection.
  if (n < 0) {
    return {
        errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveStatus::kNothing : ReceiveStatus::kClosed,
        {}};
  }
  // A sequenced-packet socket reports the peer's close as a record of length 0.
  if (n == 0) return {ReceiveStatus::kClosed, {}};
  // n larger than the buffer means the record exceeded kMaxRecordBytes. None of its bytes are
  // returned.
  if (static_cast<size_t>(n) > buffer.size()) return {ReceiveStatus::kTooLong, {}};
  buffer.resize(static_cast<size_t>(n));
  return {ReceiveStatus::kRecord, std::move(buffer)};
}

Received ReceiveRecordWithin(int fd, int timeoutMs) {
  // A negative timeout counts as zero, so the loop makes one non-blocking attempt and returns.
  // With 500 ms the deadline is now plus 500, and each poll waits only for the time left.
  uint64_t deadline = TickCount64() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  for (;;) {
    auto received = ReceiveRecord(fd);
    uint64_t now = TickCount64();
    if (received.status != ReceiveStatus::kNothing || now >= deadline) return received;
    pollfd entry{fd, POLLIN, 0};
    // A poll that times out or is interrupted loops back. The next ReceiveRecord then reaches the
    // deadline check and returns kNothing if the socket is still empty.
    if (poll(&entry, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) {
      return {ReceiveStatus::kClosed, {}};
    }
  }
}

Expected<void> SendRecord(int fd, std::string_view record) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE for the
    // whole process. On a sequenced-packet socket the record goes whole or not at all.
    n = send(fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrnoError("cannot send to the hook socket");
  return {};
}

Expected<UniqueFd> ConnectHookSocket(const std::string& path) {
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ErrnoError("cannot make a socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length is checked after the socket exists; returning here closes the socket through
  // UniqueFd.
  if (path.size() >= sizeof address.sun_path) return Error{ENAMETOOLONG, "socket path too long"};
  // Copies size()+1 bytes so the terminating NUL comes along.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result;
  do {
    result = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  // A local connect either completes at once or fails; EAGAIN means a full backlog, which the
  // caller treats like a shell that is not there yet.
  if (result != 0) return ErrnoError("no shell listens on " + path);
  return fd;
}

}  // namespace mv::shell
