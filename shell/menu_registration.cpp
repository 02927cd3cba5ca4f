#include "shell/menu_registration.h"

#include <cerrno>

#include "platform/registry/hive.h"

namespace mv::shell {
namespace {

KeyPath ClassKey() { return KeyPath("CLSID").Child(com::FormatGuid(kMenuClassId)); }
KeyPath HandlerKey() { return KeyPath(com::kMenuHandlersKey).Child(kMenuHandlerName); }

Expected<void> IgnoreMissing(Expected<void> result) {
  if (!result && result.error().code == kHiveNotFound) return {};
  return result;
}

}  // namespace

Expected<void> RegisterMenuExtension(const std::string& libraryPath) {
  if (libraryPath.empty() || libraryPath.front() != '/')
    return Error{EINVAL, "the library path must be absolute: " + libraryPath};
  const std::string id = com::FormatGuid(kMenuClassId);
  if (auto removed = IgnoreMissing(DeleteTree(HiveRoot::kClassesRoot, ClassKey())); !removed)
    return removed;
  const KeyPath server = ClassKey().Child("InprocServer32");
  for (auto result : {
           SetValue(HiveRoot::kClassesRoot, ClassKey(), "", HiveValue::Text(kMenuClassName)),
           SetValue(HiveRoot::kClassesRoot, server, "", HiveValue::Text(libraryPath)),
           SetValue(HiveRoot::kClassesRoot, server, "ThreadingModel", HiveValue::Text("Apartment")),
           SetValue(HiveRoot::kClassesRoot, HandlerKey(), "", HiveValue::Text(id)),
           SetValue(HiveRoot::kLocalMachine, com::kSharedTaskKey, id,
                    HiveValue::Text(kSharedTaskName)),
       }) {
    if (!result) return result;
  }
  return {};
}

Expected<void> UnregisterMenuExtension() {
  Expected<void> results[] = {
      IgnoreMissing(DeleteTree(HiveRoot::kClassesRoot, HandlerKey())),
      IgnoreMissing(DeleteTree(HiveRoot::kClassesRoot, ClassKey())),
      IgnoreMissing(
          DeleteValue(HiveRoot::kLocalMachine, com::kSharedTaskKey, com::FormatGuid(kMenuClassId))),
  };
  for (auto& result : results)
    if (!result) return result;
  return {};
}

}  // namespace mv::shell
