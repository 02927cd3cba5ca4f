// Writes one package of every kind, made by our own builder, into a folder: the reader fuzz
// target's seeds.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "package/builder.h"
#include "platform/base/paths.h"
#include "platform/media/picture.h"

using namespace mv;
using namespace mv::nuvra;

namespace {

// Parent folders are made first because several seeds keep files in subfolders; both results are
// ignored. The path is returned so a seed can join it into its list.
std::string Write(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::string path = JoinPath(folder, name);
  (void)MakeDirectories(std::string(DirName(path)));
  (void)WriteFileAtomically(path, bytes);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the corpus folder, is accepted; anything else exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: nuvra_reader_fuzz_seeds CORPUS\n");
    return 2;
  }
  std::string corpus = argv[1];
  (void)MakeDirectories(corpus);
  // mkdtemp fills in the Xs in place and creates the folder, so pattern then holds the work
  // folder's path.
  char pattern[] = "/tmp/nuvra-seeds-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string work = pattern;

  // One 2x2 PNG serves as every seed's preview.
  auto picture = MakePicture(2, 2);
  std::string preview = Write(work, "p.png", *EncodePng(*picture));
  // When the plugin library cannot be read, an empty lib.so is written instead, so the plugin seed
  // is still built.
  auto plugin = ReadWholeFile(SEED_PLUGIN_PATH);
  // Each seed lists its content files as paths joined by '|'.
  struct Seed {
    const char* name;
    std::string list;
  } seeds[] = {
      {"video", Write(work, "v/clip.avi", std::string(40, 'v'))},
      {"triggers", Write(work, "t/day.xml", "<triggers/>") + "|" + Write(work, "t/m/c.wmv", "ccc")},
      {"plugin",
       Write(work, "g/lib.so", plugin ? *plugin : "") + "|" + Write(work, "g/data/set.txt", "k=v")},
      {"hybrid", Write(work, "h/a.hybrid", "[Hybrid]") + "|" + Write(work, "h/pics/x.png", "px")},
      {"shortcut", Write(work, "u/site.url", "[InternetShortcut]\r\nURL=https://example.org\r\n")},
  };
  // A failed build is reported and counted, and the remaining seeds are still built.
  int failures = 0;
  for (const Seed& seed : seeds) {
    BuildRequest request;
    request.output = JoinPath(corpus, std::string("seed-") + seed.name + ".nuvra");
    request.name = u"Seed";
    request.description = u"A seed package";
    request.contentList = seed.list;
    request.preview = preview;
    request.copyright = u"c";
    request.permissions = u"p";
    auto built = BuildPackage(request);
    if (!built) {
      std::fprintf(stderr, "seed %s: %s\n", seed.name, built.error().message.c_str());
      ++failures;
    }
  }
  // The work folder is removed through the shell; the exit status is 1 when this removal or any
  // build failed.
  std::string remove = "rm -rf '" + work + "'";
  if (std::system(remove.c_str()) != 0) ++failures;
  return failures == 0 ? 0 : 1;
}
