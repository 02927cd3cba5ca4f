// Writes Muravel.bmp, the system wallpaper while a live background is applied: one calm colour,
// so that the moment between the engine letting go and drawing again shows no old picture.
//
//   make_applied_wallpaper OUTPUT.bmp
#include <cstdio>

#include "platform/media/picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_applied_wallpaper OUTPUT.bmp\n");
    return 2;
  }
  constexpr int kSide = 64;
  constexpr uint8_t kBgra[4] = {0x3a, 0x2e, 0x24, 0xff};  // a dark slate blue
  mv::Picture picture;
  picture.width = picture.height = kSide;
  picture.pitch = kSide * 4;
  picture.pixels.resize(static_cast<size_t>(picture.pitch) * kSide);
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = kBgra[i % 4];
  if (auto saved = mv::SaveBmp(picture, argv[1]); !saved) {
    std::fprintf(stderr, "make_applied_wallpaper: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
