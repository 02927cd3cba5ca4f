// Window properties, global atoms and registered message numbers.

#include <map>
#include <set>

#include "platform/windowing/core/state.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace windowing {
namespace {

// Registered messages and global atoms share one table per process, as on Windows: entry i
// is number 0xC000 + i. Names are kept with their case (our names are fixed upper-case words).
struct NameTable {
  std::mutex mutex;
  std::vector<std::pair<std::string, uint32_t>> entries;  // name, window system's id (0: none yet)
  std::map<std::string, UINT> byName;
  std::map<uint32_t, UINT> byId;
  std::set<uint32_t> held;  // global atoms this process holds
  size_t learnedFromOthers = 0;
};

// Names this process learns only because another process sent them. Capped, so that a client
// sending made-up names cannot use up the numbers this process registers for itself.
constexpr size_t kMaxLearnedNames = 1024;
constexpr size_t kMaxNames = kRegisteredMessageLast - kRegisteredMessageFirst + 1;

NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

// Call with the table's mutex held.
UINT AddNameLocked(NameTable& table, const std::string& name, uint32_t id) {
  auto it = table.byName.find(name);
  if (it != table.byName.end()) {
    auto& entry = table.entries[it->second - kRegisteredMessageFirst];
    if (!entry.second && id) {
      entry.second = id;
      table.byId[id] = it->second;
    }
    return it->second;
  }
  if (table.entries.size() >= kMaxNames) return 0;
  UINT number = static_cast<UINT>(kRegisteredMessageFirst + table.entries.size());
  table.entries.emplace_back(name, id);
  table.byName[name] = number;
  if (id) table.byId[id] = number;
  return number;
}

UINT RegisterName(std::string_view name) {
  if (name.empty()) return 0;
  std::string key(name);
  {
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    auto it = table.byName.find(key);
    if (it != table.byName.end() && table.entries[it->second - kRegisteredMessageFirst].second) {
      return it->second;
    }
  }
  uint32_t id = TheDriver().NameId(key, false);
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  return AddNameLocked(table, key, id);
}

std::optional<std::string> NameOfNumber(UINT number) {
  if (number < kRegisteredMessageFirst || number > kRegisteredMessageLast) return std::nullopt;
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  size_t index = number - kRegisteredMessageFirst;
  if (index >= table.entries.size()) return std::nullopt;
  return table.entries[index].first;
}

}  // namespace

UINT NumberForNameId(uint32_t id) {
  NameTable& table = Names();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.byId.find(id);
    if (it != table.byId.end()) return it->second;
    if (table.learnedFromOthers >= kMaxLearnedNames) return 0;
  }
  std::string name = TheDriver().NameOf(id);
  if (name.empty()) return 0;
  std::lock_guard lock(table.mutex);
  bool known = table.byName.count(name) > 0;
  UINT number = AddNameLocked(table, name, id);
  if (number && !known) ++table.learnedFromOthers;
  return number;
}

uint32_t NameIdForNumber(UINT number) {
  std::optional<std::string> name = NameOfNumber(number);
  if (!name) return 0;
  NameTable& table = Names();
  {
    std::lock_guard lock(table.mutex);
    uint32_t id = table.entries[number - kRegisteredMessageFirst].second;
    if (id) return id;
  }
  uint32_t id = TheDriver().NameId(*name, false);
  std::lock_guard lock(table.mutex);
  AddNameLocked(table, *name, id);
  return id;
}

}  // namespace windowing

using windowing::FindRecord;
using windowing::TheDriver;
using windowing::WindowRecord;
using windowing::WithRecord;

UINT RegisterWindowMessage(std::string_view name) { return windowing::RegisterName(name); }

std::string RegisteredMessageName(UINT message) {
  return windowing::NameOfNumber(message).value_or(std::string());
}

// ---- Properties ----

bool SetProp(HWND hwnd, std::string_view name, intptr_t value) {
  if (!hwnd || name.empty()) return false;
  std::string key(name);
  if (auto record = FindRecord(hwnd)) {
    WithRecord(*record, [&](WindowRecord& r) { return r.pointerProps.erase(key); });
  }
  windowing::Driver& driver = TheDriver();
  if (!FindRecord(hwnd) && !driver.Exists(hwnd.id)) return false;
  driver.SetInteger(hwnd.id, key, value);
  // A round trip, so every other process reads the new value once this returns (a process that
  // sets a property and ends at once would otherwise race readers at the server).
  driver.Sync();
  return true;
}

bool SetPropPtr(HWND hwnd, std::string_view name, void* value) {
  auto record = FindRecord(hwnd);
  if (!record || name.empty()) return false;
  WithRecord(*record, [&](WindowRecord& r) { return r.pointerProps[std::string(name)] = value; });
  return true;
}

void* GetPropPtr(HWND hwnd, std::string_view name) {
  return windowing::WithWindow(hwnd,
                               [&](WindowRecord& r) -> void* {
                                 auto it = r.pointerProps.find(std::string(name));
                                 return it == r.pointerProps.end() ? nullptr : it->second;
                               })
      .value_or(nullptr);
}

intptr_t GetProp(HWND hwnd, std::string_view name) {
  if (void* pointer = GetPropPtr(hwnd, name)) return reinterpret_cast<intptr_t>(pointer);
  if (!hwnd || name.empty()) return 0;
  return static_cast<intptr_t>(TheDriver().Integer(hwnd.id, name).value_or(0));
}

bool HasProp(HWND hwnd, std::string_view name) {
  bool pointer = windowing::WithWindow(hwnd, [&](WindowRecord& r) {
                   return r.pointerProps.count(std::string(name)) > 0;
                 }).value_or(false);
  if (pointer) return true;
  if (!hwnd || name.empty()) return false;
  return TheDriver().Integer(hwnd.id, name).has_value();
}

intptr_t RemoveProp(HWND hwnd, std::string_view name) {
  intptr_t previous = GetProp(hwnd, name);
  std::string key(name);
  if (auto record = FindRecord(hwnd)) {
    WithRecord(*record, [&](WindowRecord& r) { return r.pointerProps.erase(key); });
  }
  if (hwnd && !key.empty()) {
    TheDriver().RemoveInteger(hwnd.id, key);
    TheDriver().Sync();
  }
  return previous;
}

// ---- Global atoms ----

ATOM GlobalAddAtom(std::string_view name) {
  if (name.empty()) return 0;
  windowing::Driver& driver = TheDriver();
  uint32_t id = driver.NameId(name, false);
  // Holding waits for the window system, so the atom is visible to every process on return.
  if (!id || !driver.HoldName(id)) return 0;
  {
    windowing::NameTable& table = windowing::Names();
    std::lock_guard lock(table.mutex);
    table.held.insert(id);
  }
  return static_cast<ATOM>(windowing::RegisterName(name));
}

namespace {

// Locks live in a name space of their own, so a lock never meets a global atom of its name.
uint32_t LockNameId(std::string_view name) {
  if (name.empty()) return 0;
  return TheDriver().NameId("_MV_LOCK_" + std::string(name), false);
}

}  // namespace

bool AcquireDisplayLock(std::string_view name) {
  uint32_t id = LockNameId(name);
  return id && TheDriver().HoldNameIfFree(id);
}

void ReleaseDisplayLock(std::string_view name) {
  if (uint32_t id = LockNameId(name)) TheDriver().ReleaseName(id);
}

ATOM GlobalFindAtom(std::string_view name) {
  if (name.empty()) return 0;
  windowing::Driver& driver = TheDriver();
  uint32_t id = driver.NameId(name, true);
  if (!id || !driver.NameHeld(id)) return 0;
  return static_cast<ATOM>(windowing::RegisterName(name));
}

ATOM GlobalDeleteAtom(ATOM atom) {
  std::optional<std::string> name = windowing::NameOfNumber(atom);
  if (!name) return atom;
  uint32_t id = windowing::NameIdForNumber(atom);
  bool held;
  {
    windowing::NameTable& table = windowing::Names();
    std::lock_guard lock(table.mutex);
    held = table.held.erase(id) > 0;
  }
  // Only our own hold is released: a process that took the atom over keeps it.
  if (held) TheDriver().ReleaseName(id);
  return 0;
}

}  // namespace mv
