// Loads a hook module the way the desktop shell does and reports what came with it.
//
//   shell_probe MODULE [--chdir FOLDER] [--reload]
//
// --chdir: the working folder while the module loads; --reload: unload the module (it must
// really leave) and load it again. Prints "mapped PATH" for every muracore.dll in the process,
// then "running".

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int PrintEngineMappings(dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  if (!name || !*name) return 0;
  const char* slash = std::strrchr(name, '/');
  if (strcasecmp(slash ? slash + 1 : name, "muracore.dll") == 0) std::printf("mapped %s\n", name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  bool reload = false;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--reload") reload = true;
    if (word == "--chdir" && i + 1 < argc && chdir(argv[++i]) != 0) return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::printf("not loaded: %s\n", dlerror());
    return 3;
  }
  if (reload) {
    dlclose(module);
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
      std::printf("the module stays mapped\n");
      return 4;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) return 3;
  }
  std::fflush(stdout);
  dl_iterate_phdr(PrintEngineMappings, nullptr);
  std::printf("running\n");
  return 0;
}
