#include "opener/package_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/base/paths.h"

namespace mv::opener {
namespace {

// Closes a descriptor when the scope ends.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Moves the rest of the source into the target in the kernel where it can (copy_file_range, and
// sendfile across file systems that refuse it), else through a buffer.
Expected<void> CopyData(int from, int to) {
  bool kernelCopy = true;
  bool sendFile = true;
  for (;;) {
    ssize_t n = -1;
    if (kernelCopy) {
      n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernelCopy = false;
        continue;
      }
    } else if (sendFile) {
      n = sendfile(to, from, nullptr, 1 << 30);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        sendFile = false;
        continue;
      }
    } else {
      char buffer[1 << 16];
      n = read(from, buffer, sizeof buffer);
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t written = write(to, buffer + done, static_cast<size_t>(n - done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return ErrnoError("cannot write the copy");
        done += written;
      }
    }
    if (n == 0) return {};
    if (n < 0 && errno != EINTR) return ErrnoError("cannot copy the package");
  }
}

// A new file under a name nobody else can have chosen, made without following any link.
Expected<std::string> CreateTemporary(int folder, const std::string& name, int* fd) {
  std::random_device seed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = "." + name + "." + std::to_string(seed()) + ".part";
    *fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0644);
    if (*fd >= 0) return temporary;
    if (errno != EEXIST) break;
  }
  return ErrnoError("cannot create a file in the package folder");
}

// Whether the destination may be replaced: nothing there, or a plain file. *same is set when it
// is the source itself.
Expected<void> CheckDestination(int folder, const std::string& name, const struct stat& source,
                                bool* same) {
  struct stat there;
  if (fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return ErrnoError("cannot look at " + name + " in the package folder");
  }
  if (!S_ISREG(there.st_mode)) {
    return Error{EEXIST, name + " in the package folder is not a plain file: not replaced"};
  }
  *same = there.st_dev == source.st_dev && there.st_ino == source.st_ino;
  return {};
}

Expected<void> CopyInto(int folder, const std::string& name, int source) {
  int fd = -1;
  auto temporary = CreateTemporary(folder, name, &fd);
  if (!temporary) return temporary.error();
  Descriptor target(fd);
  auto copied = CopyData(source, target.fd);
  if (copied && renameat(folder, temporary->c_str(), folder, name.c_str()) != 0) {
    copied = ErrnoError("cannot put " + name + " in the package folder");
  }
  if (!copied) unlinkat(folder, temporary->c_str(), 0);
  return copied;
}

}  // namespace

Expected<std::string> StoredName(std::string_view path) {
  std::string name(BaseName(path));
  if (name.empty() || name == "." || name == "..") {
    return Error{EINVAL, "\"" + std::string(path) + "\" names no file"};
  }
  // ASCII only: the bytes of a UTF-8 name outside ASCII stay as they are, so the name stays
  // valid and the same length.
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

Expected<std::string> StorePackage(const std::string& source, const std::string& folder) {
  auto name = StoredName(source);
  if (!name) return name.error();
  Descriptor input(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat about;
  if (input.fd < 0 || fstat(input.fd, &about) != 0) return ErrnoError("cannot open " + source);
  if (!S_ISREG(about.st_mode)) return Error{EINVAL, source + " is not a plain file"};
  if (auto made = MakeDirectories(folder, 0700); !made) return made.error();
  Descriptor place(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (place.fd < 0) return ErrnoError("cannot open the package folder " + folder);
  bool same = false;
  if (auto checked = CheckDestination(place.fd, *name, about, &same); !checked) {
    return checked.error();
  }
  if (!same) {
    if (auto copied = CopyInto(place.fd, *name, input.fd); !copied) return copied.error();
  }
  return JoinPath(folder, *name);
}

}  // namespace mv::opener
