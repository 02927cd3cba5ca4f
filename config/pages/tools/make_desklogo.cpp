// Writes the About page's picture at build time: make_desklogo OUT.png.
#include <cstdio>

#include "config/pages/desk_logo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_desklogo OUT.png\n", stderr);
    return 2;
  }
  if (!mv::config::DrawDeskLogo().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "make_desklogo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
