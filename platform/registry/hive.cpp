#include "platform/registry/hive.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/base/text.h"

namespace mv {
namespace {

// Other processes hold the write lock only for one small transaction; five seconds means one of
// them hangs, and the caller gets an error instead of waiting for ever.
constexpr int kBusyTimeoutMs = 5000;
constexpr sqlite3_int64 kRootKeyId = 1;

// Each key row carries its full folded path, so finding a key or a value is one indexed look-up.
// The path is a blob of length-prefixed components: no byte a name may hold can fake a
// separator, and a key's descendants are exactly the rows whose path starts with its own.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER,
  name TEXT NOT NULL,
  path BLOB NOT NULL UNIQUE);
CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent);
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  folded BLOB NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, folded)) WITHOUT ROWID;
INSERT OR IGNORE INTO keys(id, parent, name, path) VALUES(1, NULL, '', x'');
)sql";

enum Statement {
  kBegin,
  kCommit,
  kRollback,
  kFindKey,
  kInsertKey,
  kFindValue,
  kUpsertValue,
  kDeleteValue,
  kDeleteTreeValues,
  kDeleteTreeKeys,
  kListSubkeys,
  kListValues,
  kStatementCount
};

constexpr const char* kStatementText[kStatementCount] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE path = ?1",
    "INSERT INTO keys(parent, name, path) VALUES(?1, ?2, ?3) ON CONFLICT(path) DO NOTHING",
    "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id"
    " WHERE k.path = ?1 AND v.folded = ?2",
    "INSERT INTO vals(key, folded, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = (SELECT id FROM keys WHERE path = ?1) AND folded = ?2",
    "DELETE FROM vals WHERE key IN"
    " (SELECT id FROM keys WHERE substr(path, 1, length(?1)) = ?1)",
    "DELETE FROM keys WHERE substr(path, 1, length(?1)) = ?1 AND id != 1",
    "SELECT name FROM keys WHERE parent = ?1",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded",
};

// SQLite's own busy wait sleeps ever longer, up to 100 ms between tries; a writer that holds
// the lock for most of the time (another process setting many values in a row) then starves it
// past its bound. Short, jittered tries catch the gaps between the other's transactions.
int WaitWhileBusy(void*, int attempt) {
  static thread_local std::chrono::steady_clock::time_point started;
  static thread_local std::minstd_rand jitter{std::random_device{}()};
  auto now = std::chrono::steady_clock::now();
  if (attempt == 0) started = now;
  if (now - started > std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  usleep(100 + jitter() % 900);
  return 1;
}

std::string_view FileNameOf(HiveRoot root) {
  switch (root) {
    case HiveRoot::kCurrentUser:
      return "current_user.sqlite";
    case HiveRoot::kClassesRoot:
      return "classes_root.sqlite";
    case HiveRoot::kLocalMachine:
      break;
  }
  return "local_machine.sqlite";
}

void AppendComponent(std::string& path, std::string_view folded) {
  uint32_t size = static_cast<uint32_t>(folded.size());
  for (int shift = 24; shift >= 0; shift -= 8) path += static_cast<char>((size >> shift) & 0xFF);
  path += folded;
}

// The folded path of the first `count` components.
std::string EncodePath(const KeyPath& key, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) AppendComponent(path, FoldCase(key.components()[i]));
  return path;
}

bool HoldsNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// An empty path would be the root, and a tree delete there empties the hive: every call that
// takes a key path refuses one, so a name that came out empty cannot get that far.
Expected<void> CheckNames(const KeyPath& key, std::string_view valueName) {
  if (key.empty()) return Error{kHiveBadName, "no key named (an empty path is not a key)"};
  for (const std::string& component : key.components()) {
    if (component.empty() || HoldsNul(component)) {
      return Error{kHiveBadName, "a key name is empty or holds a NUL"};
    }
  }
  if (HoldsNul(valueName)) return Error{kHiveBadName, "a value name holds a NUL"};
  return {};
}

Error NotFound(std::string_view what) {
  return Error{kHiveNotFound, std::string(what) + " not found"};
}

// One open database with its prepared statements. Owned by its RootState; used under its mutex.
class Connection {
 public:
  ~Connection() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  static Expected<Connection*> Open(const std::string& folder, const std::string& file) {
    Expected<void> made = MakeDirectories(folder);
    if (!made) return Error{kHiveStorageError, made.error().message};
    auto connection = new Connection;
    connection->file_ = file;
    connection->pid_ = getpid();
    Expected<void> ready = connection->Prepare();
    if (!ready) {
      delete connection;
      return ready.error();
    }
    return connection;
  }

  const std::string& file() const { return file_; }
  pid_t pid() const { return pid_; }
  sqlite3* db() const { return db_; }

  // The statement, reset and unbound, ready for new parameters.
  sqlite3_stmt* Get(Statement which) {
    sqlite3_stmt* statement = statements_[which];
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return statement;
  }

  Error StorageError(std::string_view what) const {
    return Error{kHiveStorageError, std::string(what) + ": " + sqlite3_errmsg(db_)};
  }

 private:
  Connection() = default;

  Expected<void> Prepare() {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      return StorageError("cannot open the hive " + file_);
    }
    sqlite3_busy_handler(db_, WaitWhileBusy, nullptr);
    // Switching to WAL needs a moment alone with the file; another process opening the hive at
    // the same time answers busy at once, whatever the timeout, so try again for a while.
    for (int attempt = 0;; ++attempt) {
      int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) break;
      if (rc != SQLITE_BUSY || attempt > kBusyTimeoutMs / 10) {
        return StorageError("cannot use the hive " + file_);
      }
      usleep(10000);
    }
    // Each commit reaches the disk before the call returns, so a write reported done survives a
    // power failure too. Settings are written seldom; a write costs a few hundred microseconds.
    sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    std::string schema = std::string("BEGIN IMMEDIATE;") + kSchema + "COMMIT;";
    if (sqlite3_exec(db_, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      Error error = StorageError("cannot set up the hive " + file_);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return error;
    }
    for (int i = 0; i < kStatementCount; ++i) {
      if (sqlite3_prepare_v3(db_, kStatementText[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                             nullptr) != SQLITE_OK) {
        return StorageError("cannot prepare a hive statement");
      }
    }
    return {};
  }

  sqlite3* db_ = nullptr;
  std::string file_;
  pid_t pid_ = 0;
  sqlite3_stmt* statements_[kStatementCount] = {};
};

struct RootState {
  std::mutex mutex;
  Connection* connection = nullptr;
};

RootState& StateOf(HiveRoot root) {
  // Never destroyed: a thread may still use the hive while the process exits.
  static RootState* states = new RootState[3];
  return states[static_cast<int>(root)];
}

// The open connection of a root, under the root's lock. Reopens when the hive folder moved or
// the process forked (a database connection must not cross a fork; the parent's is left alone).
// Without `create`, a hive that does not exist yet gives nullptr instead of being made.
class Session {
 public:
  Session(HiveRoot root, bool create) : state_(StateOf(root)), lock_(state_.mutex) {
    std::string folder = HiveFolder();
    std::string file = JoinPath(folder, FileNameOf(root));
    Connection*& connection = state_.connection;
    if (connection && (connection->pid() != getpid() || connection->file() != file)) {
      if (connection->pid() == getpid()) delete connection;
      connection = nullptr;
    }
    if (!connection) {
      if (!create && !FileExists(file)) return;
      Expected<Connection*> opened = Connection::Open(folder, file);
      if (!opened) {
        error_ = opened.error();
        return;
      }
      connection = *opened;
    }
  }

  Connection* connection() const { return state_.connection; }
  const std::optional<Error>& error() const { return error_; }

 private:
  RootState& state_;
  std::lock_guard<std::mutex> lock_;
  std::optional<Error> error_;
};

void BindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) {
  sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}
void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
std::string ColumnBytes(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  int size = sqlite3_column_bytes(statement, column);
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size))
               : std::string();
}

// The id of the key with this encoded path, 0 when it does not exist.
Expected<sqlite3_int64> FindKey(Connection& connection, std::string_view path) {
  sqlite3_stmt* find = connection.Get(kFindKey);
  BindBlob(find, 1, path);
  int rc = sqlite3_step(find);
  if (rc == SQLITE_ROW) {
    sqlite3_int64 id = sqlite3_column_int64(find, 0);
    sqlite3_reset(find);  // a statement left on a row would hold its read snapshot open
    return id;
  }
  if (rc == SQLITE_DONE) return sqlite3_int64{0};
  return connection.StorageError("cannot read the hive");
}

// Runs body inside BEGIN IMMEDIATE ... COMMIT; any failure rolls the whole write back.
template <typename Body>
Expected<void> InWriteTransaction(Connection& connection, Body body) {
  if (sqlite3_step(connection.Get(kBegin)) != SQLITE_DONE) {
    return connection.StorageError("cannot start a hive write");
  }
  Expected<void> result = body();
  if (result && sqlite3_step(connection.Get(kCommit)) == SQLITE_DONE) return result;
  if (result) result = connection.StorageError("cannot commit a hive write");
  sqlite3_step(connection.Get(kRollback));
  return result;
}

// Inside a write transaction: the id of the key, created with its missing parents.
Expected<sqlite3_int64> CreateKeyPath(Connection& connection, const KeyPath& key) {
  std::string path = EncodePath(key, key.components().size());
  Expected<sqlite3_int64> existing = FindKey(connection, path);
  if (!existing || *existing != 0) return existing;
  sqlite3_int64 parent = kRootKeyId;
  std::string prefix;
  for (const std::string& component : key.components()) {
    AppendComponent(prefix, FoldCase(component));
    sqlite3_stmt* insert = connection.Get(kInsertKey);
    sqlite3_bind_int64(insert, 1, parent);
    BindText(insert, 2, component);
    BindBlob(insert, 3, prefix);
    if (sqlite3_step(insert) != SQLITE_DONE) return connection.StorageError("cannot create a key");
    Expected<sqlite3_int64> id = FindKey(connection, prefix);
    if (!id) return id;
    parent = *id;
  }
  return parent;
}

// The direct subkeys' names of a key, sorted by folded name.
Expected<std::vector<std::string>> ListSubkeys(Connection& connection, sqlite3_int64 id) {
  sqlite3_stmt* list = connection.Get(kListSubkeys);
  sqlite3_bind_int64(list, 1, id);
  std::vector<std::pair<std::string, std::string>> found;  // folded, spelled
  int rc;
  while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
    std::string name = ColumnBytes(list, 0);
    found.emplace_back(FoldCase(name), std::move(name));
  }
  if (rc != SQLITE_DONE) return connection.StorageError("cannot read the hive");
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& entry : found) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace

// ---- KeyPath and HiveValue ----

KeyPath::KeyPath(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) components_.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

KeyPath KeyPath::FromComponents(std::vector<std::string> components) {
  KeyPath path;
  path.components_ = std::move(components);
  return path;
}

KeyPath KeyPath::Child(std::string_view component) const {
  KeyPath path = *this;
  path.components_.emplace_back(component);
  return path;
}

KeyPath KeyPath::operator/(const KeyPath& tail) const {
  KeyPath path = *this;
  path.components_.insert(path.components_.end(), tail.components_.begin(), tail.components_.end());
  return path;
}

std::string KeyPath::ToString() const {
  std::string text;
  for (const std::string& component : components_) {
    if (!text.empty()) text += '\\';
    text += component;
  }
  return text;
}

HiveValue HiveValue::Dword(uint32_t number) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((number >> shift) & 0xFF);
  return {ValueType::kDword, bytes};
}

uint32_t HiveValue::AsDword() const {
  if (data.size() < 4) return 0;
  uint32_t number = 0;
  for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(data[i]);
  return number;
}

// ---- operations ----

Expected<void> CreateKey(HiveRoot root, const KeyPath& key) {
  if (Expected<void> names = CheckNames(key, {}); !names) return names;
  Session session(root, true);
  if (session.error()) return *session.error();
  Connection& connection = *session.connection();
  // Readers that make their key first call this on every read; an existing key costs them a
  // look-up instead of a write transaction.
  Expected<sqlite3_int64> existing = FindKey(connection, EncodePath(key, key.components().size()));
  if (existing && *existing != 0) return {};
  return InWriteTransaction(connection, [&]() -> Expected<void> {
    Expected<sqlite3_int64> id = CreateKeyPath(connection, key);
    if (!id) return id.error();
    return {};
  });
}

bool KeyExists(HiveRoot root, const KeyPath& key) {
  if (!CheckNames(key, {})) return false;
  Session session(root, false);
  if (!session.connection()) return false;
  Expected<sqlite3_int64> id =
      FindKey(*session.connection(), EncodePath(key, key.components().size()));
  return id && *id != 0;
}

Expected<HiveValue> QueryValue(HiveRoot root, const KeyPath& key, std::string_view name) {
  if (Expected<void> names = CheckNames(key, name); !names) return names.error();
  Session session(root, false);
  if (session.error()) return *session.error();
  if (!session.connection()) return NotFound("value");
  Connection& connection = *session.connection();
  sqlite3_stmt* find = connection.Get(kFindValue);
  BindBlob(find, 1, EncodePath(key, key.components().size()));
  BindBlob(find, 2, FoldCase(name));
  int rc = sqlite3_step(find);
  if (rc == SQLITE_DONE) return NotFound("value");
  if (rc != SQLITE_ROW) return connection.StorageError("cannot read the hive");
  HiveValue value{static_cast<ValueType>(sqlite3_column_int(find, 0)), ColumnBytes(find, 1)};
  sqlite3_reset(find);  // ends the read snapshot now, not at the next use
  return value;
}

Expected<void> SetValue(HiveRoot root, const KeyPath& key, std::string_view name,
                        const HiveValue& value) {
  if (Expected<void> names = CheckNames(key, name); !names) return names;
  Session session(root, true);
  if (session.error()) return *session.error();
  Connection& connection = *session.connection();
  return InWriteTransaction(connection, [&]() -> Expected<void> {
    Expected<sqlite3_int64> id = CreateKeyPath(connection, key);
    if (!id) return id.error();
    sqlite3_stmt* upsert = connection.Get(kUpsertValue);
    sqlite3_bind_int64(upsert, 1, *id);
    BindBlob(upsert, 2, FoldCase(name));
    BindText(upsert, 3, name);
    sqlite3_bind_int(upsert, 4, static_cast<int>(value.type));
    BindBlob(upsert, 5, value.data);
    if (sqlite3_step(upsert) != SQLITE_DONE) return connection.StorageError("cannot set a value");
    return {};
  });
}

Expected<void> DeleteValue(HiveRoot root, const KeyPath& key, std::string_view name) {
  if (Expected<void> names = CheckNames(key, name); !names) return names;
  Session session(root, false);
  if (session.error()) return *session.error();
  if (!session.connection()) return NotFound("value");
  Connection& connection = *session.connection();
  return InWriteTransaction(connection, [&]() -> Expected<void> {
    sqlite3_stmt* erase = connection.Get(kDeleteValue);
    BindBlob(erase, 1, EncodePath(key, key.components().size()));
    BindBlob(erase, 2, FoldCase(name));
    if (sqlite3_step(erase) != SQLITE_DONE) return connection.StorageError("cannot delete");
    if (sqlite3_changes(connection.db()) == 0) return NotFound("value");
    return {};
  });
}

Expected<void> DeleteTree(HiveRoot root, const KeyPath& key) {
  if (key.empty()) return Error{kHiveBadName, "the root of a hive cannot be deleted"};
  if (Expected<void> names = CheckNames(key, {}); !names) return names;
  Session session(root, false);
  if (session.error()) return *session.error();
  if (!session.connection()) return NotFound("key");
  Connection& connection = *session.connection();
  std::string path = EncodePath(key, key.components().size());
  return InWriteTransaction(connection, [&]() -> Expected<void> {
    Expected<sqlite3_int64> id = FindKey(connection, path);
    if (!id) return id.error();
    if (*id == 0) return NotFound("key");
    for (Statement which : {kDeleteTreeValues, kDeleteTreeKeys}) {
      sqlite3_stmt* erase = connection.Get(which);
      BindBlob(erase, 1, path);
      if (sqlite3_step(erase) != SQLITE_DONE) return connection.StorageError("cannot delete");
    }
    return {};
  });
}

Expected<std::vector<std::string>> EnumerateSubkeys(HiveRoot root, const KeyPath& key) {
  if (Expected<void> names = CheckNames(key, {}); !names) return names.error();
  Session session(root, false);
  if (session.error()) return *session.error();
  if (!session.connection()) return NotFound("key");
  Connection& connection = *session.connection();
  Expected<sqlite3_int64> id = FindKey(connection, EncodePath(key, key.components().size()));
  if (!id) return id.error();
  if (*id == 0) return NotFound("key");
  return ListSubkeys(connection, *id);
}

Expected<std::vector<std::string>> EnumerateRootKeys(HiveRoot root) {
  Session session(root, false);
  if (session.error()) return *session.error();
  if (!session.connection()) return std::vector<std::string>{};
  return ListSubkeys(*session.connection(), kRootKeyId);
}

Expected<std::vector<HiveNamedValue>> EnumerateValues(HiveRoot root, const KeyPath& key) {
  if (Expected<void> names = CheckNames(key, {}); !names) return names.error();
  Session session(root, false);
  if (session.error()) return *session.error();
  if (!session.connection()) return NotFound("key");
  Connection& connection = *session.connection();
  Expected<sqlite3_int64> id = FindKey(connection, EncodePath(key, key.components().size()));
  if (!id) return id.error();
  if (*id == 0) return NotFound("key");
  sqlite3_stmt* list = connection.Get(kListValues);
  sqlite3_bind_int64(list, 1, *id);
  std::vector<HiveNamedValue> values;
  int rc;
  while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
    values.push_back({ColumnBytes(list, 0),
                      {static_cast<ValueType>(sqlite3_column_int(list, 1)), ColumnBytes(list, 2)}});
  }
  if (rc != SQLITE_DONE) return connection.StorageError("cannot read the hive");
  return values;
}

std::string HiveFile(HiveRoot root) { return JoinPath(HiveFolder(), FileNameOf(root)); }

void LoadPlatformProfileFromHive() {
  const KeyPath key("SOFTWARE\\Halvorne\\Platform");
  PlatformProfile profile;
  if (Expected<HiveValue> version = QueryValue(HiveRoot::kCurrentUser, key, "WindowsVersion")) {
    int number = ParseLeadingInt(version->data);
    if (number > 0) profile.windowsVersion = number;
  }
  if (Expected<HiveValue> safeMode = QueryValue(HiveRoot::kCurrentUser, key, "SafeMode")) {
    profile.safeMode = ParseLeadingInt(safeMode->data) == 1;
  }
  SetPlatformProfile(profile);
}

namespace {

// Every process that links the hive starts with the profile its hive asks for.
__attribute__((constructor)) void LoadPlatformProfileAtLoad() { LoadPlatformProfileFromHive(); }

}  // namespace

}  // namespace mv
