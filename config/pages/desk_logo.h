// The About page's picture: a small emblem of the product (a sun over moving bands), drawn in
// code. The build writes it to UI/desklogo.png; the page draws it itself when the file is
// missing, so the two never differ.
#pragma once

#include <QImage>

namespace mv::config {

inline constexpr int kDeskLogoWidth = 320;
inline constexpr int kDeskLogoHeight = 150;

// The emblem on a transparent background, kDeskLogoWidth x kDeskLogoHeight. Needs no fonts.
QImage DrawDeskLogo();

}  // namespace mv::config
