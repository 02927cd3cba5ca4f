/*
 * Example pixel-shader assembly texts, kept as a constant table of named sources. The seed writer
 * walks the table in order and names its files seed-0, seed-1 and so on by position. With
 * MURAVEL_SEED_TOKENS it stops with exit code 1 at the first entry AssembleShader rejects, so each
 * entry has to assemble. Between them the texts use spellings the parser has to take: version
 * lines with underscores and with dots, comment lines opened by // or ;, co-issued lines prefixed
 * with +, the ps_1_4 phase marker, predicates, subroutines and loops.
 */
#pragma once

// Pixel shaders of every version in the forms effects are written in: the tests' round trips,
// the device's compile check and the fuzz targets' seeds.

namespace mv::gfx::shader {

// One sample: a short name for messages and the complete assembly source.
struct SampleShader {
  // Printed by the seed writer ahead of the assembler's message when the text is rejected; it does
  // not appear in any seed file name.
  const char* name;
  // Whole assembly source with each statement ended by \n, handed unchanged to the assembler or
  // written as the bytes of a .psh seed.
  const char* text;
};

// An entry's position here is the number in its seed file name, so inserting an entry in the
// middle renumbers every seed after it.
inline constexpr SampleShader kSampleShaders[] = {
    {"greyscale",
     "// Luminance of the scene\n"
     "ps_2_0\n"
     "def c0, 0.299, 0.587, 0.114, 1.0\n"
     "dcl t0.xy\n"
     "dcl_2d s0\n"
     "texld r0, t0, s0\n"
     "dp3 r1.rgb, r0, c0\n"
     "mov r1.a, r0.a\n"
     "mov oC0, r1\n"},
    {"sepia",
     "ps_2_0\n"
     "def c0, 0.393, 0.769, 0.189, 0\n"
     "def c1, 0.349, 0.686, 0.168, 0\n"
     "def c2, 0.272, 0.534, 0.131, 1\n"
     "dcl t0.xy\n"
     "dcl_2d s0\n"
     "texld_pp r0, t0, s0\n"
     "m3x3_sat r1.xyz, r0, c0\n"
     "mov r1.w, c2.w\n"
     "mov oC0, r1\n"},
    {"ripple",
     "; waves from the centre, moving with c7.y (milliseconds)\n"
     "ps_2_0\n"
     "def c0, 0.5, 0.5, 0.001, 40\n"
     "def c1, -1.5500992e-006, -2.1701389e-005, 0.0026041667, 0.00026041668\n"
     "def c2, -0.020833334, -0.125, 1, 0.5\n"
     "def c3, 0.01, 0.15915494, 6.2831855, -3.1415927\n"
     "dcl t0.xy\n"
     "dcl_2d s0\n"
     "add r0.xy, t0, -c0\n"
     "dp2add r1.x, r0, r0, c2.z\n"
     "rsq r1.x, r1.x\n"
     "rcp r1.x, r1.x\n"
     "mul r1.y, c7.y, c0.z\n"
     "mad r1.x, r1.x, c0.w, -r1.y\n"
     "mad r1.x, r1.x, c3.y, c2.w\n"
     "frc r1.x, r1.x\n"
     "mad r1.x, r1.x, c3.z, c3.w\n"
     "sincos r2.y, r1.x, c1, c2\n"
     "mad r0.xy, r0, r2.y, t0\n"
     "mad r0.xy, r2.y, c3.x, r0\n"
     "texld r0, r0, s0\n"
     "mov oC0, r0\n"},
    {"invert 1.1",
     "ps.1.1\n"
     "tex t0\n"
     "mov r0.rgb, 1-t0\n"
     "+mov r0.a, t0\n"},
    {"tint 1.3",
     "ps_1_3\n"
     "def c0, 1.0, 0.9, 0.7, 1.0\n"
     "tex t0\n"
     "texcoord t1\n"
     "mul_x2 r1, t0, c0\n"
     "lrp_sat r0.rgb, c1.a, r1, t0_bias\n"
     "+mov r0.a, t0.a\n"
     "cnd r0, r0.a, r0, -t0_bx2\n"},
    {"dependent 1.4",
     "ps_1_4\n"
     "def c0, 0.02, 0.02, 0, 0\n"
     "texcrd r0.rgb, t0\n"
     "texld r1, t0\n"
     "mad r0.xy, r1_bx2, c0, r0\n"
     "phase\n"
     "texld r2, r0\n"
     "texld r3, t0_dw.xyw\n"
     "cmp r0, r1_bias, r2, r3_x2\n"
     "cnd_d2 r0.rgb, r0, r0, c1\n"
     "+mul_sat r0.a, v0, r3\n"},
    {"flow 2_x",
     "ps_2_x\n"
     "defi i0, 4, 0, 1, 0\n"
     "defb b0, true\n"
     "def c0, 0.25, 0.5, 0, 1\n"
     "dcl t0.xy\n"
     "dcl v0\n"
     "dcl_2d s0\n"
     "dcl_2d s1\n"
     "mov r0, c0.z\n"
     "rep i0\n"
     "  add r0.x, r0.x, c0.x\n"
     "  break_ge r0.x, c0.y\n"
     "  setp_gt p0.x, r0.x, c0.w\n"
     "  breakp p0.x\n"
     "endrep\n"
     "if b0\n"
     "  call l0\n"
     "else\n"
     "  callnz l1, b1\n"
     "endif\n"
     "setp_lt p0.xy, r0, c0.y\n"
     "(!p0.y) texld r1, t0, s1.zyxw\n"
     "dsx r2, t0\n"
     "dsy r3, t0\n"
     "texldd r4, t0, s0, r2, r3\n"
     "crs r5.xyz, r4, r1\n"
     "nrm r6, r5\n"
     "mad oC0, r4, v0, -r6\n"
     "ret\n"
     "label l0\n"
     "  texldb r4, t0, s0\n"
     "  mul r0.yzw, r4.wzyx, c0.y\n"
     "ret\n"
     "label l1\n"
     "  texkill t0\n"
     "ret\n"},
    {"everything 3_0",
     "ps_3_0\n"
     "defi i0, 3, 1, 2, 0\n"
     "def c0, 0.5, 2, -1, 0\n"
     "dcl_texcoord0 v0.xy\n"
     "dcl_color0 v1\n"
     "dcl_texcoord3_centroid v2\n"
     "dcl vPos.xy\n"
     "dcl vFace\n"
     "dcl_2d s0\n"
     "dcl_2d s3\n"
     "mov r0, c0.w\n"
     "loop aL, i0\n"
     "  add r0, r0, c10[aL]\n"
     "  add r0.x, r0.x, v0[aL].y\n"
     "  if_ne r0.y, c0.z\n"
     "    pow r1.x, r0.x, c0.y\n"
     "    log r1.y, -r0_abs.y\n"
     "    exp r1.z, r0.z\n"
     "  endif\n"
     "endloop\n"
     "texldl r2, v0, s0\n"
     "texldp r3, v2, s3\n"
     "sincos r4.xy, r1.x\n"
     "m4x4 r5, r2, c20\n"
     "m3x2 r6.xy, r3, c24\n"
     "m4x3 r7.xyz, r3, c26\n"
     "m3x4 r8, r3, c29\n"
     "cmp r9, vFace, r5, r8\n"
     "mul r9.xy, vPos, c0.x\n"
     "min r9.z, r6.x, r7.y\n"
     "max r9.w, r4.x, r6.y\n"
     "lrp r10, v1, r9, r3\n"
     "setp_ge p0, r10, c0.x\n"
     "(p0.wzyx) mov_sat oC0, r10\n"
     "(p0.x) mov oDepth, r10.x\n"
     "texkill r10\n"},
};

}  // namespace mv::gfx::shader
