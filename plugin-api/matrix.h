#pragma once

// The few transforms a plug-in builds for the device: an orthographic projection, a rotation
// about z and a translation, and their product. They follow Direct3D's conventions: row vectors
// (v' = v × M), so "A followed by B" is A × B, and a left-handed projection that maps z from
// near..far onto 0..1.
//
// Header-only, so plug-ins take them without linking anything of ours.

#include <cmath>

#include "plugin-api/device.h"

namespace mv::gfx {

// Left-handed orthographic projection of a view volume width × height centred on the origin.
// The caller keeps width, height and far − near non-zero.
inline Matrix OrthographicLH(float width, float height, float nearZ, float farZ) {
  Matrix m;
  m.m[0][0] = 2.0f / width;
  m.m[1][1] = 2.0f / height;
  m.m[2][2] = 1.0f / (farZ - nearZ);
  m.m[3][2] = nearZ / (nearZ - farZ);
  return m;
}

// Rotation about the z axis: a positive angle turns x towards y (counter-clockwise when y points
// up).
inline Matrix RotationZ(float radians) {
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  Matrix m;
  m.m[0][0] = c;
  m.m[0][1] = s;
  m.m[1][0] = -s;
  m.m[1][1] = c;
  return m;
}

inline Matrix Translation(float x, float y, float z) {
  Matrix m;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// a × b: the transform a, followed by b.
inline Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix out;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[row][k] * b.m[k][column];
      out.m[row][column] = sum;
    }
  }
  return out;
}

// A point (x, y, z, 1) through a transform, dropping w (which these transforms keep at 1).
struct Point3 {
  float x = 0, y = 0, z = 0;
};
inline Point3 TransformPoint(const Matrix& m, Point3 p) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

}  // namespace mv::gfx
