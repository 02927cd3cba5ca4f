#pragma once

// Presents of a program a benchmark starts, counted in the device layer's swap by the preloaded
// counter (present_counter.cpp) into a shared file that this maps. The benchmark target defines
// MURAVEL_PRELOAD_DIR, the folder of the counter library, and depends on present_counter.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mv::bench {

class PresentCount {
 public:
  explicit PresentCount(const std::string& path) : path_(path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(uint64_t)) != 0) return;
    void* mapped = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED) value_ = static_cast<const std::atomic<uint64_t>*>(mapped);
  }
  ~PresentCount() {
    if (value_) munmap(const_cast<std::atomic<uint64_t>*>(value_), sizeof(uint64_t));
  }
  PresentCount(const PresentCount&) = delete;
  PresentCount& operator=(const PresentCount&) = delete;

  bool ok() const { return value_ != nullptr; }
  uint64_t now() const { return value_ ? value_->load() : 0; }
  const std::string& path() const { return path_; }

  // What a program needs in its environment to count into this file (and its children too,
  // which inherit it).
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"LD_PRELOAD", std::string(MURAVEL_PRELOAD_DIR) + "/libpresentcounter.so"},
            {"MURAVEL_BENCH_PRESENT_COUNTER", path_}};
  }

 private:
  std::string path_;
  const std::atomic<uint64_t>* value_ = nullptr;
};

}  // namespace mv::bench
