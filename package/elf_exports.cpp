/*
 * Reports which symbols a 64-bit little-endian ELF shared object exports by reading only its file
 * header, its section header table, its dynamic symbol table and the string table that table links
 * to. Every offset and size is checked against the file's length before anything is read. FileView
 * owns the descriptor and reads whole ranges. ElfExportedSymbols runs its checks in a fixed order
 * and returns the first one that fails as an ENOEXEC error that names the reason.
 */
#include "package/elf_exports.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mv::nuvra {
namespace {

// Symbol and string tables of real libraries are a few MiB at most; anything far larger is not
// worth reading into memory for a yes-or-no answer.
constexpr uint64_t kMaxTableBytes = 256u << 20;

// Owns the descriptor from construction and closes it on every return from ElfExportedSymbols;
// reads use pread, so no shared file position is moved between them.
class FileView {
 public:
  explicit FileView(int fd) : fd_(fd) {}
  ~FileView() {
    if (fd_ >= 0) close(fd_);
  }
  bool Size(uint64_t* size) const {
    struct stat info {};
    // Anything that is not a regular file, such as a directory or a FIFO, is refused, because its
    // st_size would not bound the reads.
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = uint64_t(info.st_size);
    return true;
  }
  bool Read(uint64_t offset, void* out, uint64_t count) const {
    auto* p = static_cast<char*>(out);
    // pread may return fewer bytes than asked, so the loop continues until count is met; an
    // interrupted call is retried, while end of file (0) or any other error fails, so a truncated
    // table never comes back half read.
    while (count > 0) {
      ssize_t n = pread(fd_, p, count, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += uint64_t(n);
      count -= uint64_t(n);
    }
    return true;
  }

 private:
  int fd_;
};

Error NotLibrary(const std::string& path, const char* why) {
  return Error{ENOEXEC, path + " is not a 64-bit shared library (" + why + ")"};
}

bool Inside(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Checks offset first so the subtraction cannot underflow, then compares size with the room left
  // so nothing can wrap: offset 10 and size 2^64-5 in a 100-byte file fails, since 90 is less than
  // size.
  return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

Expected<std::vector<std::string>> ElfExportedSymbols(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("cannot open " + path);
  FileView file(fd);
  uint64_t fileSize = 0;
  if (!file.Size(&fileSize)) return NotLibrary(path, "not a plain file");

  Elf64_Ehdr eh{};
  if (fileSize < sizeof eh || !file.Read(0, &eh, sizeof eh)) return NotLibrary(path, "too short");
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return NotLibrary(path, "no ELF magic");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64) return NotLibrary(path, "not 64-bit");
  if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return NotLibrary(path, "not little-endian");
  if (eh.e_type != ET_DYN) return NotLibrary(path, "not a shared object");
  // The section table is read straight into Elf64_Shdr structs, so its entry size must be exactly
  // that struct's size.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0) {
    return NotLibrary(path, "no section table");
  }
  // e_shnum is a 16-bit field, so this product stays a few MiB at most and cannot overflow.
  uint64_t tableBytes = uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr);
  if (!Inside(eh.e_shoff, tableBytes, fileSize)) return NotLibrary(path, "section table outside");
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!file.Read(eh.e_shoff, sections.data(), tableBytes)) return NotLibrary(path, "unreadable");

  const Elf64_Shdr* dynsym = nullptr;
  // If several SHT_DYNSYM sections exist, the last one wins.
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type == SHT_DYNSYM) dynsym = &s;
  }
  if (!dynsym) return NotLibrary(path, "no dynamic symbols");
  if (dynsym->sh_link >= sections.size()) return NotLibrary(path, "bad string table link");
  const Elf64_Shdr& dynstr = sections[dynsym->sh_link];
  // The symbols are read as a raw Elf64_Sym array, so any other entry size would misalign every
  // entry.
  if (dynstr.sh_type != SHT_STRTAB || dynsym->sh_entsize != sizeof(Elf64_Sym)) {
    return NotLibrary(path, "bad dynamic symbol table");
  }
  if (!Inside(dynsym->sh_offset, dynsym->sh_size, fileSize) ||
      !Inside(dynstr.sh_offset, dynstr.sh_size, fileSize) || dynsym->sh_size > kMaxTableBytes ||
      dynstr.sh_size > kMaxTableBytes) {
    return NotLibrary(path, "symbol table outside the file");
  }

  // Integer division drops trailing bytes: a 100-byte table gives four 24-byte symbols.
  std::vector<Elf64_Sym> symbols(dynsym->sh_size / sizeof(Elf64_Sym));
  std::string strings(dynstr.sh_size, '\0');
  if (!file.Read(dynsym->sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym)) ||
      !file.Read(dynstr.sh_offset, strings.data(), strings.size())) {
    return NotLibrary(path, "unreadable symbol table");
  }

  std::vector<std::string> names;
  for (const Elf64_Sym& sym : symbols) {
    unsigned bind = ELF64_ST_BIND(sym.st_info);
    unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
    // Keeps only defined, global or weak, default or protected symbols that have a name offset
    // inside the string table; imports, locals, hidden symbols and the nameless null entry are
    // skipped.
    if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
        (visibility != STV_DEFAULT && visibility != STV_PROTECTED) || sym.st_name == 0 ||
        sym.st_name >= strings.size()) {
      continue;
    }
    // A name with no terminator before the table ends is skipped rather than read past the end.
    size_t end = strings.find('\0', sym.st_name);
    if (end == std::string::npos) continue;
    names.emplace_back(strings, sym.st_name, end - sym.st_name);
  }
  return names;
}

}  // namespace mv::nuvra
