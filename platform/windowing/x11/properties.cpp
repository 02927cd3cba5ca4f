// Window properties, global atoms and registered message numbers.

#include <algorithm>
#include <set>

#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/display.h"
#include "platform/windowing/x11/state.h"
#include "platform/windowing/x11/window_state.h"

namespace mv {
namespace x11 {
namespace {

// Registered messages and global atoms share one table per process, as on Windows: entry i
// is number 0xC000 + i. Names are kept with their case (our names are fixed upper-case words).
struct NameTable {
  // Guards every field below. Functions that call the server drop it and lock again, so other
  // threads may add entries in between.
  std::mutex mutex;
  // The index is number - kRegisteredMessageFirst. Entries are only appended, so a number keeps
  // its name for the life of the process.
  std::vector<std::pair<std::string, uint32_t>> entries;  // name, server atom (0: none yet)
  std::map<std::string, UINT> byName;
  // Reverse map from server atom to the same number as byName. It is filled only once the atom is
  // known.
  std::map<uint32_t, UINT> byAtom;
  // Atoms this process holds, and the hidden window that owns their selections.
  std::set<uint32_t> held;
  // Names added as global atoms while there was no display connection; these stand in for
  // selection ownership.
  std::set<std::string> heldWithoutDisplay;
  uint32_t holderWindow = 0;
  // Names first added by NumberForAtom, counted against kMaxLearnedNames.
  size_t learnedFromOthers = 0;
};

// Names this process learns only because another process sent them. Capped, so that a client
// sending made-up names cannot use up the numbers this process registers for itself.
constexpr size_t kMaxLearnedNames = 1024;

NameTable& Names() {
  // Allocated once and never freed, so the table stays usable even while other static objects are
  // being destroyed.
  static NameTable* table = new NameTable;
  return *table;
}

// The size of the number range caps the table; AddNameLocked returns 0 once it is full.
constexpr size_t kMaxNames = kRegisteredMessageLast - kRegisteredMessageFirst + 1;

// Call with the table's mutex held.
UINT AddNameLocked(NameTable& table, const std::string& name, uint32_t atom) {
  // A known name keeps its number. If it was added without an atom, an atom supplied now is
  // attached so byAtom can find it.
  auto it = table.byName.find(name);
  if (it != table.byName.end()) {
    auto& entry = table.entries[it->second - kRegisteredMessageFirst];
    if (!entry.second && atom) {
      entry.second = atom;
      table.byAtom[atom] = it->second;
    }
    return it->second;
  }
  if (table.entries.size() >= kMaxNames) return 0;
  // Example: the third new name gets kRegisteredMessageFirst + 2.
  UINT number = static_cast<UINT>(kRegisteredMessageFirst + table.entries.size());
  table.entries.emplace_back(name, atom);
  table.byName[name] = number;
  if (atom) table.byAtom[atom] = number;
  return number;
}

UINT RegisterName(std::string_view name) {
  if (name.empty()) return 0;
  std::string key(name);
  {
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    auto it = table.byName.find(key);
    // Returns at once if the name already has an atom, or if there is no display to intern one
    // with. Otherwise the lock is released while InternAtom goes to the server.
    if (it != table.byName.end() &&
        (table.entries[it->second - kRegisteredMessageFirst].second || !GetDisplay())) {
      return it->second;
    }
  }
  // Without a display the name gets a number with atom 0, to be attached later.
  uint32_t atom = GetDisplay() ? InternAtom(key) : 0;
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  return AddNameLocked(table, key, atom);
}

// Lazily creates one 1x1 input-only window per process at (-1,-1). It owns the selections that
// mark global atoms as held, and is created under the lock so two threads cannot each create one.
uint32_t HolderWindow(Display* d) {
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  if (!table.holderWindow) {
    table.holderWindow = xcb_generate_id(d->conn);
    xcb_create_window(d->conn, 0, table.holderWindow, d->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    NameInternalWindow(table.holderWindow);
  }
  return table.holderWindow;
}

uint32_t SelectionOwner(Display* d, uint32_t atom) {
  auto reply =
      xcb_get_selection_owner_reply(d->conn, xcb_get_selection_owner(d->conn, atom), nullptr);
  // 0 (None) when nobody owns the selection or the reply fails.
  uint32_t owner = reply ? reply->owner : 0;
  free(reply);
  return owner;
}

std::optional<std::string> NameOfNumber(UINT number) {
  // Numbers outside the range, or not yet handed out, have no name.
  if (number < kRegisteredMessageFirst || number > kRegisteredMessageLast) return std::nullopt;
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  size_t index = number - kRegisteredMessageFirst;
  if (index >= table.entries.size()) return std::nullopt;
  return table.entries[index].first;
}

// Integer properties travel as one 32-bit value, or two when they do not fit.
std::vector<uint32_t> EncodeInteger(intptr_t value) {
  // Example: -5 fits and travels as one value, 0xFFFFFFFB. 0x100000000 travels as a low word of 0
  // followed by a high word of 1.
  auto wide = static_cast<int64_t>(value);
  if (wide >= INT32_MIN && wide <= INT32_MAX) return {static_cast<uint32_t>(wide)};
  auto bits = static_cast<uint64_t>(wide);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

intptr_t DecodeInteger(const std::vector<uint32_t>& values) {
  if (values.empty()) return 0;
  // A single value is sign-extended, matching EncodeInteger. Any values beyond the second are
  // ignored.
  if (values.size() == 1) return static_cast<int32_t>(values[0]);
  uint64_t bits = values[0] | (static_cast<uint64_t>(values[1]) << 32);
  return static_cast<intptr_t>(static_cast<int64_t>(bits));
}

}  // namespace

// Maps a server atom, such as one sent by another process, to this process's number, registering
// its name when new.
UINT NumberForAtom(uint32_t atom) {
  {
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    auto it = table.byAtom.find(atom);
    if (it != table.byAtom.end()) return it->second;
  }
  {
    // Once kMaxLearnedNames names have been learned this way, unknown atoms give 0. Names
    // registered by this process itself are not limited by this cap.
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    if (table.learnedFromOthers >= kMaxLearnedNames) return 0;
  }
  std::string name = AtomName(atom);
  // An atom whose name comes back empty yields 0.
  if (name.empty()) return 0;
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  bool known = table.byName.count(name) > 0;
  UINT number = AddNameLocked(table, name, atom);
  // Only names new to the table count toward the cap. A name registered earlier without an atom
  // just gets its atom attached.
  if (number && !known) ++table.learnedFromOthers;
  return number;
}

uint32_t AtomForNumber(UINT number) {
  std::optional<std::string> name = NameOfNumber(number);
  // Unknown numbers, and calls without a display, give 0.
  if (!name || !GetDisplay()) return 0;
  {
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    // The index is valid because entries are never removed and NameOfNumber just found it.
    uint32_t atom = table.entries[number - kRegisteredMessageFirst].second;
    if (atom) return atom;
  }
  uint32_t atom = InternAtom(*name);
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  AddNameLocked(table, *name, atom);
  return atom;
}

}  // namespace x11

using x11::Display;
using x11::FindRecord;
using x11::GetDisplay;

UINT RegisterWindowMessage(std::string_view name) { return x11::RegisterName(name); }

std::string RegisteredMessageName(UINT message) {
  // Unknown message numbers give an empty string.
  return x11::NameOfNumber(message).value_or(std::string());
}

// ---- Properties ----

bool SetProp(HWND hwnd, std::string_view name, intptr_t value) {
  // With no display the value lives in the window's record. With a display it is written to the
  // server as an INTEGER property so other processes can read it. Either way, a pointer value
  // under the same name is dropped first.
  if (!hwnd || name.empty()) return false;
  std::string key(name);
  auto record = FindRecord(hwnd);
  if (record) {
    std::lock_guard lock(x11::GetState().mutex);
    record->pointerProps.erase(key);
    if (!GetDisplay()) {
      record->integerProps[key] = value;
      return true;
    }
  }
  Display* d = GetDisplay();
  // Windows without a record are still written, provided the server knows them.
  if (!d || !x11::WindowExists(hwnd)) return false;
  x11::SetProperty32(hwnd.id, x11::InternAtom(key), XCB_ATOM_INTEGER, x11::EncodeInteger(value));
  // A round trip, so every other process reads the new value once this returns (a process that
  // sets a property and ends at once would otherwise race readers at the server).
  x11::Sync();
  return true;
}

bool SetPropPtr(HWND hwnd, std::string_view name, void* value) {
  auto record = FindRecord(hwnd);
  // Pointer values never leave this process, and only windows with a record can hold them.
  if (!record || name.empty()) return false;
  std::lock_guard lock(x11::GetState().mutex);
  record->pointerProps[std::string(name)] = value;
  return true;
}

void* GetPropPtr(HWND hwnd, std::string_view name) {
  auto record = FindRecord(hwnd);
  if (!record) return nullptr;
  std::lock_guard lock(x11::GetState().mutex);
  auto it = record->pointerProps.find(std::string(name));
  return it == record->pointerProps.end() ? nullptr : it->second;
}

intptr_t GetProp(HWND hwnd, std::string_view name) {
  // Lookup order: the pointer value, then the local integer, then the server property. A zero atom
  // ends the search with 0.
  std::string key(name);
  if (auto record = FindRecord(hwnd)) {
    std::lock_guard lock(x11::GetState().mutex);
    auto it = record->pointerProps.find(key);
    if (it != record->pointerProps.end()) return reinterpret_cast<intptr_t>(it->second);
    auto integer = record->integerProps.find(key);
    if (integer != record->integerProps.end()) return integer->second;
  }
  if (!GetDisplay() || key.empty()) return 0;
  xcb_atom_t atom = x11::InternAtom(key, true);
  if (!atom) return 0;
  // A missing property decodes from an empty vector to 0, so GetProp cannot tell 0 from absent;
  // HasProp can.
  return x11::DecodeInteger(x11::GetProperty32(hwnd.id, atom, XCB_ATOM_INTEGER));
}

bool HasProp(HWND hwnd, std::string_view name) {
  std::string key(name);
  if (auto record = FindRecord(hwnd)) {
    std::lock_guard lock(x11::GetState().mutex);
    if (record->pointerProps.count(key) || record->integerProps.count(key)) return true;
  }
  if (!GetDisplay() || key.empty()) return false;
  xcb_atom_t atom = x11::InternAtom(key, true);
  if (!atom) return false;
  bool exists = false;
  // exists is set through the out parameter, and the values read are discarded.
  x11::GetProperty32(hwnd.id, atom, XCB_ATOM_INTEGER, &exists);
  return exists;
}

intptr_t RemoveProp(HWND hwnd, std::string_view name) {
  // The previous value is read through GetProp, so a pointer value comes back cast to intptr_t.
  intptr_t previous = GetProp(hwnd, name);
  std::string key(name);
  if (auto record = FindRecord(hwnd)) {
    std::lock_guard lock(x11::GetState().mutex);
    record->pointerProps.erase(key);
    record->integerProps.erase(key);
  }
  if (GetDisplay()) {
    if (xcb_atom_t atom = x11::InternAtom(key, true)) {
      x11::DeleteProperty(hwnd.id, atom);
      // Synced as in SetProp, so other processes see the deletion once this returns.
      x11::Sync();
    }
  }
  return previous;
}

// ---- Global atoms ----

ATOM GlobalAddAtom(std::string_view name) {
  // A held atom is marked by the holder window owning the selection named after it. Other
  // processes find it by asking who owns that selection.
  if (name.empty()) return 0;
  Display* d = GetDisplay();
  if (!d) {
    x11::NameTable& table = x11::Names();
    {
      std::lock_guard lock(table.mutex);
      table.heldWithoutDisplay.insert(std::string(name));
    }
    return static_cast<ATOM>(x11::RegisterName(name));
  }
  xcb_atom_t atom = x11::InternAtom(name);
  // 0 when the server gives no atom for the name.
  if (!atom) return 0;
  uint32_t holder = x11::HolderWindow(d);
  xcb_set_selection_owner(d->conn, holder, atom, XCB_CURRENT_TIME);
  // The round trip makes the atom visible to every process before this returns.
  if (x11::SelectionOwner(d, atom) != holder) return 0;
  {
    x11::NameTable& table = x11::Names();
    std::lock_guard lock(table.mutex);
    // Recorded so GlobalDeleteAtom releases only atoms that this process took.
    table.held.insert(atom);
  }
  // The result is the name's registered number, shared with RegisterWindowMessage.
  return static_cast<ATOM>(x11::RegisterName(name));
}

ATOM GlobalFindAtom(std::string_view name) {
  if (name.empty()) return 0;
  Display* d = GetDisplay();
  if (!d) {
    x11::NameTable& table = x11::Names();
    {
      std::lock_guard lock(table.mutex);
      // Without a display, only names added here without a display are found.
      if (!table.heldWithoutDisplay.count(std::string(name))) return 0;
    }
    return static_cast<ATOM>(x11::RegisterName(name));
  }
  xcb_atom_t atom = x11::InternAtom(name, true);
  // Found while any process owns the selection. A name that exists on the server but is not held
  // gives 0.
  if (!atom || !x11::SelectionOwner(d, atom)) return 0;
  return static_cast<ATOM>(x11::RegisterName(name));
}

ATOM GlobalDeleteAtom(ATOM atom) {
  std::optional<std::string> name = x11::NameOfNumber(atom);
  // A number with no name is returned unchanged. In the other cases, 0 means done.
  if (!name) return atom;
  Display* d = GetDisplay();
  x11::NameTable& table = x11::Names();
  if (!d) {
    std::lock_guard lock(table.mutex);
    // Without a display, erasing the name gives 0; a name that was not held returns the atom.
    return table.heldWithoutDisplay.erase(*name) ? 0 : atom;
  }
  xcb_atom_t serverAtom = x11::AtomForNumber(atom);
  bool held;
  {
    std::lock_guard lock(table.mutex);
    held = table.held.erase(serverAtom) > 0;
  }
  // An atom this process does not hold also gives 0, and nothing is sent to the server.
  if (!held) return 0;
  uint32_t holder = x11::HolderWindow(d);
  // Only our own hold is released: a process that took the atom over keeps it.
  if (x11::SelectionOwner(d, serverAtom) == holder) {
    xcb_set_selection_owner(d->conn, XCB_NONE, serverAtom, XCB_CURRENT_TIME);
    x11::Sync();
  }
  return 0;
}

}  // namespace mv
