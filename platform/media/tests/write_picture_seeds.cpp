// Writes small valid pictures of every format we read into a folder: the seeds of the picture
// fuzz target.

#include <cstdio>
#include <string>

#include "platform/base/paths.h"
#include "platform/media/picture.h"
#include "platform/media/tests/sample_pictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_picture_seeds FOLDER\n");
    // A wrong argument count exits with 2, apart from the 1 of a failed write.
    return 2;
  }
  using namespace mv::testing;
  const std::string folder = argv[1];
  // Odd sizes 13 x 7, so rows are not multiples of any block or word size.
  const mv::Picture pattern = PatternPicture(13, 7);
  const mv::Picture opaque = PatternPicture(13, 7, true);
  // Every seed is encoded before the folder is made; a failed PNG or BMP encode throws in value().
  const std::pair<const char*, std::string> seeds[] = {
      {"pattern.png", mv::EncodePng(pattern).value()},
      {"pattern.bmp", mv::EncodeBmp(pattern).value()},
      {"gradient.jpg", MakeJpeg(GradientPicture(24, 16), 8)},
      {"split.gif", MakeGif({SplitPicture(12, 6, 0xff204060, 0x00000000),
                             SplitPicture(12, 6, 0xff00ff00, 0xffff0000)})},
      {"pattern32.tga", MakeTga(pattern, 32, false, false)},
      {"pattern24-rle.tga", MakeTga(opaque, 24, true, true)},
      {"grey.tga", MakeGreyTga(opaque)},
  };
  if (auto made = mv::MakeDirectories(folder); !made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  // The first failed write ends the program with 1; seeds written before it stay in the folder.
  for (const auto& [name, bytes] : seeds)
    if (auto written = mv::WriteFileAtomically(mv::JoinPath(folder, name), bytes); !written) {
      std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return 1;
    }
  return 0;
}
