#pragma once

// The Direct3D 9 shader token stream, as the device takes it: 32-bit words, a version token
// first, then instructions, then the end token.
//
//   version      0xFFFF0000 | major << 8 | minor (ps_2_x is 2.1)
//   instruction  bits 0-15 opcode, 16-23 opcode controls (comparison, texld variant),
//                24-27 length in words without this one (versions 2 and 3; 0 before),
//                28 predicated, 30 co-issued (versions 1.x)
//   destination  bits 0-10 number, 16-19 write mask, 20-23 result modifiers, 24-27 shift,
//                28-30 and 11-12 register type (low and high bits), 31 set
//   source       bits 0-10 number, 13 relative addressing, 16-23 swizzle (two bits a
//                component, x first), 24-27 modifier, register type as above, 31 set
//   comment      0xFFFE | words << 16, then that many words the device skips
//   end          0x0000FFFF
//
// A predicated instruction carries its predicate source right after the destination; a source
// with relative addressing is followed by the address register's source token.

#include <cstdint>

namespace mv::gfx::shader {

enum class Opcode : std::uint16_t {
  kNop = 0,
  kMov = 1,
  kAdd = 2,
  kSub = 3,
  kMad = 4,
  kMul = 5,
  kRcp = 6,
  kRsq = 7,
  kDp3 = 8,
  kDp4 = 9,
  kMin = 10,
  kMax = 11,
  kSlt = 12,
  kSge = 13,
  kExp = 14,
  kLog = 15,
  kLit = 16,
  kDst = 17,
  kLrp = 18,
  kFrc = 19,
  kM4x4 = 20,
  kM4x3 = 21,
  kM3x4 = 22,
  kM3x3 = 23,
  kM3x2 = 24,
  kCall = 25,
  kCallNz = 26,
  kLoop = 27,
  kRet = 28,
  kEndLoop = 29,
  kLabel = 30,
  kDcl = 31,
  kPow = 32,
  kCrs = 33,
  kSgn = 34,
  kAbs = 35,
  kNrm = 36,
  kSinCos = 37,
  kRep = 38,
  kEndRep = 39,
  kIf = 40,
  kIfC = 41,
  kElse = 42,
  kEndIf = 43,
  kBreak = 44,
  kBreakC = 45,
  kMova = 46,
  kDefB = 47,
  kDefI = 48,
  kTexCoord = 64,
  kTexKill = 65,
  kTex = 66,
  kTexBem = 67,
  kTexBemL = 68,
  kTexReg2Ar = 69,
  kTexReg2Gb = 70,
  kTexM3x2Pad = 71,
  kTexM3x2Tex = 72,
  kTexM3x3Pad = 73,
  kTexM3x3Tex = 74,
  kTexM3x3Spec = 76,
  kTexM3x3VSpec = 77,
  kExpP = 78,
  kLogP = 79,
  kCnd = 80,
  kDef = 81,
  kTexReg2Rgb = 82,
  kTexDp3Tex = 83,
  kTexM3x2Depth = 84,
  kTexDp3 = 85,
  kTexM3x3 = 86,
  kTexDepth = 87,
  kCmp = 88,
  kBem = 89,
  kDp2Add = 90,
  kDsx = 91,
  kDsy = 92,
  kTexLdd = 93,
  kSetP = 94,
  kTexLdl = 95,
  kBreakP = 96,
  kPhase = 0xFFFD,
  kComment = 0xFFFE,
  kEnd = 0xFFFF,
};

enum class RegisterType : std::uint8_t {
  kTemp = 0,        // r#
  kInput = 1,       // v#
  kConst = 2,       // c#
  kTexture = 3,     // t# (the address register a0 of vertex shaders shares the number)
  kColorOut = 8,    // oC#
  kDepthOut = 9,    // oDepth
  kSampler = 10,    // s#
  kConstInt = 7,    // i#
  kConstBool = 14,  // b#
  kLoop = 15,       // aL
  kMisc = 17,       // vPos (0), vFace (1)
  kLabel = 18,      // l#
  kPredicate = 19,  // p0
};

inline constexpr std::uint32_t kMiscPosition = 0;
inline constexpr std::uint32_t kMiscFace = 1;

enum class SourceModifier : std::uint8_t {
  kNone = 0,
  kNegate = 1,
  kBias = 2,          // x - 0.5
  kBiasNegate = 3,    // -(x - 0.5)
  kSign = 4,          // 2x - 1 (_bx2)
  kSignNegate = 5,    // -(2x - 1)
  kComplement = 6,    // 1 - x
  kTimes2 = 7,        // 2x
  kTimes2Negate = 8,  // -2x
  kDivideZ = 9,       // x / z, y / z (_dz, _db)
  kDivideW = 10,      // x / w, y / w (_dw, _da)
  kAbs = 11,
  kAbsNegate = 12,
  kNot = 13,  // boolean not
};

// Result modifier bits of a destination.
inline constexpr std::uint8_t kResultSaturate = 1;
inline constexpr std::uint8_t kResultPartialPrecision = 2;
inline constexpr std::uint8_t kResultCentroid = 4;

// Comparisons of ifc, breakc and setp (the instruction token's control bits).
enum class Comparison : std::uint8_t {
  kGreater = 1,
  kEqual = 2,
  kGreaterEqual = 3,
  kLess = 4,
  kNotEqual = 5,
  kLessEqual = 6,
};

// Control bits of the texld opcode from version 2 on.
inline constexpr std::uint8_t kTexLdProject = 1;  // texldp
inline constexpr std::uint8_t kTexLdBias = 2;     // texldb

// Sampler texture types of a sampler declaration (bits 27-30 of its declaration token).
enum class SamplerType : std::uint8_t { kUnknown = 0, k2d = 2, kCube = 3, kVolume = 4 };

// Input usages of a declaration (bits 0-4 of its declaration token; index in bits 16-19).
enum class Usage : std::uint8_t {
  kPosition = 0,
  kBlendWeight = 1,
  kBlendIndices = 2,
  kNormal = 3,
  kPointSize = 4,
  kTexCoord = 5,
  kTangent = 6,
  kBinormal = 7,
  kTessFactor = 8,
  kPositionT = 9,
  kColor = 10,
  kFog = 11,
  kDepth = 12,
  kSample = 13,
};

// Swizzle with x, y, z, w each taken from component a, b, c, d.
constexpr std::uint8_t MakeSwizzle(int a, int b, int c, int d) {
  return static_cast<std::uint8_t>(a | b << 2 | c << 4 | d << 6);
}
inline constexpr std::uint8_t kIdentitySwizzle = MakeSwizzle(0, 1, 2, 3);
constexpr int SwizzleComponent(std::uint8_t swizzle, int i) { return (swizzle >> (2 * i)) & 3; }

inline constexpr std::uint32_t kEndToken = 0x0000FFFF;
inline constexpr std::uint32_t kPixelVersionBase = 0xFFFF0000;
inline constexpr std::uint32_t kVertexVersionBase = 0xFFFE0000;

}  // namespace mv::gfx::shader
