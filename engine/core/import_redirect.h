#pragma once

// Redirecting the functions a loaded library imports, so that its own calls to them (and the
// addresses it takes of them) reach a replacement of ours while every other module keeps the
// original. The engine does this to libraries it loads at run time, to see what they do with the
// system: for example, which threads a plug-in starts.
//
// Only the library's dynamic relocations are touched: the slots that the dynamic linker filled
// with the imported function's address (calls through the procedure linkage table, addresses
// taken through the global offset table, and absolute pointers in its data). Calls that another
// module makes on the library's behalf are not seen.

#include <link.h>

#include <span>
#include <string>
#include <vector>

namespace mv::engine {

using ProgramHeader = ElfW(Phdr);

// One object mapped into the process, as the dynamic linker lists it. The headers are the mapped
// object's own: valid while it stays mapped.
struct LoadedObject {
  std::string path;  // as it was loaded; empty for the program itself
  ElfW(Addr) base = 0;
  const ProgramHeader* headers = nullptr;
  ElfW(Half) headerCount = 0;

  bool SameAs(const LoadedObject& other) const { return base == other.base && path == other.path; }
};

// Every object mapped into the process, in the dynamic linker's order.
std::vector<LoadedObject> LoadedObjects();

// The objects of `now` that `before` does not hold: what a load brought in.
std::vector<LoadedObject> ObjectsAddedSince(const std::vector<LoadedObject>& before,
                                            const std::vector<LoadedObject>& now);

// The object loaded from this path (without loading it), or an empty object.
LoadedObject ObjectLoadedFrom(const std::string& path);

// Whether an address lies inside one of the object's loaded segments.
bool ObjectHolds(const LoadedObject& object, const void* address);

// The slots of one imported function in an object.
struct ImportSlots {
  const char* name = nullptr;  // the imported symbol, matched whatever its version
  std::vector<void**> slots;   // out: each holds the function's address
};

// Finds, for each name, the slots of `object` that the dynamic linker filled with the address of
// that imported function. False when the object's dynamic section cannot be read.
bool FindImportSlots(const LoadedObject& object, std::span<ImportSlots> imports);

// Points one slot found by FindImportSlots at another function. A slot that the dynamic linker
// made read-only after relocation is opened for the write and closed again. Another thread may
// call through the slot meanwhile: it reaches either function. False when it cannot be written.
bool WriteImportSlot(const LoadedObject& object, void** slot, void* function);

}  // namespace mv::engine
