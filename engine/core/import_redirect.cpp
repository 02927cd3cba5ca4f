/*
 * Finds, in an object already mapped into the process, the relocation slots that the dynamic
 * linker filled with an imported function's address, and repoints them. LoadedObjects takes a
 * snapshot of the mapped objects, and ObjectsAddedSince compares two such snapshots to find what a
 * load brought in. FindImportSlots reads the object's dynamic section into a DynamicInfo, then
 * walks the PLT table and the general Rela table for undefined symbols whose names match.
 * WriteImportSlot stores the replacement pointer, lifting the RELRO protection on the slot's page
 * for the write. Every header pointer used here points into the mapped object, so an object must
 * stay mapped from snapshot to write.
 */
#include "engine/core/import_redirect.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace mv::engine {
namespace {

// ELF64_R_SYM and ELF64_R_TYPE below decode the 64-bit r_info layout.
static_assert(sizeof(void*) == 8, "relocation types below are those of 64-bit objects");

#if defined(__x86_64__)
constexpr uint32_t kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr uint32_t kGlobalData = R_X86_64_GLOB_DAT;
constexpr uint32_t kAbsolute = R_X86_64_64;
#elif defined(__aarch64__)
constexpr uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr uint32_t kGlobalData = R_AARCH64_GLOB_DAT;
constexpr uint32_t kAbsolute = R_AARCH64_ABS64;
#else
#error "import redirection knows the relocation types of x86-64 and AArch64 only"
#endif

// What the dynamic section says about an object's symbols and relocations.
struct DynamicInfo {
  const ElfW(Sym) * symbols = nullptr;
  const char* strings = nullptr;
  size_t stringsSize = 0;
  const ElfW(Rela) * rela = nullptr;
  size_t relaSize = 0;
  const ElfW(Rela) * plt = nullptr;
  size_t pltSize = 0;
  bool pltIsRela = true;
};

const ProgramHeader* FindHeader(const LoadedObject& object, ElfW(Word) type) {
  for (ElfW(Half) i = 0; i < object.headerCount; ++i) {
    if (object.headers[i].p_type == type) return &object.headers[i];
  }
  return nullptr;
}

// The dynamic linker rewrites most address entries of the dynamic section to absolute
// addresses; where it does not, they are still relative to the object's base.
template <typename T>
const T* DynamicAddress(const LoadedObject& object, ElfW(Addr) value) {
  // A value below the base is taken as an offset: with base 0x7f0000000000, a d_ptr of 0x1234
  // becomes 0x7f0000001234. A value already at or above the base is left as it is.
  if (value != 0 && value < object.base) value += object.base;
  return reinterpret_cast<const T*>(value);
}

bool ReadDynamic(const LoadedObject& object, DynamicInfo& info) {
  const ProgramHeader* dynamic = FindHeader(object, PT_DYNAMIC);
  if (!dynamic) return false;
  // p_vaddr is relative to the object's base, like every address in its headers.
  auto* entry = reinterpret_cast<const ElfW(Dyn)*>(object.base + dynamic->p_vaddr);
  for (; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        info.symbols = DynamicAddress<ElfW(Sym)>(object, entry->d_un.d_ptr);
        break;
      case DT_STRTAB:
        info.strings = DynamicAddress<char>(object, entry->d_un.d_ptr);
        break;
      case DT_STRSZ:
        info.stringsSize = entry->d_un.d_val;
        break;
      case DT_RELA:
        info.rela = DynamicAddress<ElfW(Rela)>(object, entry->d_un.d_ptr);
        break;
      case DT_RELASZ:
        info.relaSize = entry->d_un.d_val;
        break;
      case DT_JMPREL:
        info.plt = DynamicAddress<ElfW(Rela)>(object, entry->d_un.d_ptr);
        break;
      case DT_PLTRELSZ:
        info.pltSize = entry->d_un.d_val;
        break;
      case DT_PLTREL:
        info.pltIsRela = entry->d_un.d_val == DT_RELA;
        break;
      default:
        break;
    }
  }
  // Only Rela PLT tables are understood, so a DT_REL one fails the read. A missing rela or plt
  // table is fine, because CollectSlots skips a null table.
  return info.symbols && info.strings && info.pltIsRela;
}

// The name a relocation refers to, or nullptr for one that names no symbol.
const char* SymbolName(const DynamicInfo& info, const ElfW(Rela) & relocation) {
  size_t index = ELF64_R_SYM(relocation.r_info);
  if (index == 0) return nullptr;
  const ElfW(Sym)& symbol = info.symbols[index];
  // Only undefined symbols are imports; a symbol the object defines itself is skipped. If DT_STRSZ
  // was absent, stringsSize is 0 and every name is rejected.
  if (symbol.st_shndx != SHN_UNDEF || symbol.st_name >= info.stringsSize) return nullptr;
  return info.strings + symbol.st_name;
}

void CollectSlots(const LoadedObject& object, const DynamicInfo& info, const ElfW(Rela) * table,
                  size_t bytes, std::span<ImportSlots> imports) {
  for (size_t i = 0; table && i < bytes / sizeof(ElfW(Rela)); ++i) {
    const ElfW(Rela)& relocation = table[i];
    uint32_t type = ELF64_R_TYPE(relocation.r_info);
    bool plain =
        type == kJumpSlot || type == kGlobalData || (type == kAbsolute && relocation.r_addend == 0);
    const char* name = plain ? SymbolName(info, relocation) : nullptr;
    if (!name) continue;
    // A slot goes to the first matching entry only, so a name listed twice fills just its first
    // ImportSlots.
    for (ImportSlots& import : imports) {
      if (std::strcmp(name, import.name) == 0) {
        import.slots.push_back(reinterpret_cast<void**>(object.base + relocation.r_offset));
        break;
      }
    }
  }
}

}  // namespace

std::vector<LoadedObject> LoadedObjects() {
  std::vector<LoadedObject> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        LoadedObject object;
        // The program itself comes with an empty name.
        object.path = info->dlpi_name ? info->dlpi_name : "";
        object.base = info->dlpi_addr;
        object.headers = info->dlpi_phdr;
        object.headerCount = info->dlpi_phnum;
        static_cast<std::vector<LoadedObject>*>(data)->push_back(std::move(object));
        // Returning 0 keeps dl_iterate_phdr going through every object.
        return 0;
      },
      &objects);
  return objects;
}

std::vector<LoadedObject> ObjectsAddedSince(const std::vector<LoadedObject>& before,
                                            const std::vector<LoadedObject>& now) {
  std::vector<LoadedObject> added;
  for (const LoadedObject& object : now) {
    bool known = false;
    // Identity is base plus path, so an object unloaded and mapped again at another base counts as
    // added.
    for (const LoadedObject& old : before) known = known || old.SameAs(object);
    if (!known) added.push_back(object);
  }
  return added;
}

LoadedObject ObjectLoadedFrom(const std::string& path) {
  // RTLD_NOLOAD yields a handle only for an object already mapped; the dlclose below balances the
  // reference this dlopen took.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return {};
  link_map* map = nullptr;
  LoadedObject found;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
    for (LoadedObject& object : LoadedObjects()) {
      // The link map's address and name are matched against the phdr listing, which carries the
      // headers the link map lacks.
      if (object.base == map->l_addr && object.path == (map->l_name ? map->l_name : "")) {
        found = std::move(object);
        break;
      }
    }
  }
  dlclose(handle);
  return found;
}

bool ObjectHolds(const LoadedObject& object, const void* address) {
  auto at = reinterpret_cast<ElfW(Addr)>(address);
  for (ElfW(Half) i = 0; i < object.headerCount; ++i) {
    const ProgramHeader& header = object.headers[i];
    ElfW(Addr) start = object.base + header.p_vaddr;
    // Comparing the distance from start, instead of computing start + p_memsz, keeps the range
    // test free of overflow.
    if (header.p_type == PT_LOAD && at >= start && at - start < header.p_memsz) return true;
  }
  return false;
}

bool FindImportSlots(const LoadedObject& object, std::span<ImportSlots> imports) {
  DynamicInfo info;
  if (!object.headers || !ReadDynamic(object, info)) return false;
  // A function can have a slot in both tables, for example a PLT call plus a GLOB_DAT address, so
  // both are walked.
  CollectSlots(object, info, info.plt, info.pltSize, imports);
  CollectSlots(object, info, info.rela, info.relaSize, imports);
  return true;
}

bool WriteImportSlot(const LoadedObject& object, void** slot, void* function) {
  // The dynamic linker protects whole pages from the start of this range up to the last page
  // boundary inside it; the page that holds its end stays writable.
  const ProgramHeader* relro = FindHeader(object, PT_GNU_RELRO);
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t at = reinterpret_cast<uintptr_t>(slot);
  bool readOnly = false;
  if (relro) {
    uintptr_t start = (object.base + relro->p_vaddr) & ~(page - 1);
    // Both ends are rounded down: with 4096-byte pages and RELRO spanning 0x1000 to 0x2800, only
    // 0x1000 to 0x1fff is protected, and a slot at 0x2400 is written directly.
    uintptr_t end = (object.base + relro->p_vaddr + relro->p_memsz) & ~(page - 1);
    readOnly = at >= start && at < end;
  }
  void* slotPage = reinterpret_cast<void*>(at & ~(page - 1));
  if (readOnly && mprotect(slotPage, page, PROT_READ | PROT_WRITE) != 0) return false;
  // An atomic release store means a thread calling through the slot sees either the old pointer or
  // the new one, never a torn mix.
  __atomic_store_n(slot, function, __ATOMIC_RELEASE);
  if (readOnly) mprotect(slotPage, page, PROT_READ);
  return true;
}

}  // namespace mv::engine
