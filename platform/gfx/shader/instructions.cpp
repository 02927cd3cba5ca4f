/*
 * Describes every pixel-shader opcode in one constant table and answers lookups over it: opcode to
 * entry, assembly name to entry for a given version, instruction back to its name, why an entry is
 * barred from a version, and what operands it takes. Each lookup is a linear scan that returns a
 * pointer into the static table, so the pointers stay valid for the whole program. Name lookup
 * handles the spellings that differ by version, such as tex, texcoord, texld and texcrd, and the
 * texldp and texldb forms. AvailabilityProblem and ShapeOf apply the same support and version-bit
 * tests, so an opcode that has a shape is never one that AvailabilityProblem rejects.
 */
#include "platform/gfx/shader/instructions.h"

#include <array>

#include "platform/base/text.h"

namespace mv::gfx::shader {

namespace {

using enum Opcode;
// Short aliases keep each table row on one line. The kind and support columns read as kA/kT/kF/kS
// and kYes/kNo/kVs.
constexpr auto kA = InstructionKind::kArithmetic;
constexpr auto kT = InstructionKind::kTexture;
constexpr auto kF = InstructionKind::kFlow;
constexpr auto kS = InstructionKind::kSetup;
constexpr auto kYes = Support::kYes;
constexpr auto kNo = Support::kRefused;
constexpr auto kVs = Support::kVertexOnly;
// Covers ps_1_2 upward, including every version-2 and version-3 bit. This is why dp4 and cmp are
// missing only from ps_1_1.
constexpr std::uint8_t kV12up = kV12 | kV13 | kV14 | kV2up;
constexpr std::uint8_t kV2x30 = kV2x | kV30;
// The bump and matrix texture rows use this mask. Their support is kRefused, so
// AvailabilityProblem gives the refusal message before it looks at versions.
constexpr std::uint8_t kV11to13 = kV11 | kV12 | kV13;

// Slots are those of versions 2 and 3; ps_1_x counts one per instruction (a co-issued pair as
// one) and limits texture and arithmetic instructions apart.
constexpr std::array kInstructions = {
    InstructionInfo{kNop, "nop", kVAll, 1, kA, kYes},
    InstructionInfo{kMov, "mov", kVAll, 1, kA, kYes},
    InstructionInfo{kAdd, "add", kVAll, 1, kA, kYes},
    InstructionInfo{kSub, "sub", kVAll, 1, kA, kYes},
    InstructionInfo{kMad, "mad", kVAll, 1, kA, kYes},
    InstructionInfo{kMul, "mul", kVAll, 1, kA, kYes},
    InstructionInfo{kLrp, "lrp", kVAll, 2, kA, kYes},
    InstructionInfo{kDp3, "dp3", kVAll, 1, kA, kYes},
    InstructionInfo{kDp4, "dp4", kV12up, 1, kA, kYes},
    InstructionInfo{kCnd, "cnd", kV1x, 1, kA, kYes},
    InstructionInfo{kCmp, "cmp", kV12up, 1, kA, kYes},
    InstructionInfo{kRcp, "rcp", kV2up, 1, kA, kYes},
    InstructionInfo{kRsq, "rsq", kV2up, 1, kA, kYes},
    InstructionInfo{kExp, "exp", kV2up, 1, kA, kYes},
    InstructionInfo{kLog, "log", kV2up, 1, kA, kYes},
    InstructionInfo{kPow, "pow", kV2up, 3, kA, kYes},
    InstructionInfo{kFrc, "frc", kV2up, 1, kA, kYes},
    InstructionInfo{kMin, "min", kV2up, 1, kA, kYes},
    InstructionInfo{kMax, "max", kV2up, 1, kA, kYes},
    InstructionInfo{kAbs, "abs", kV2up, 1, kA, kYes},
    InstructionInfo{kCrs, "crs", kV2up, 2, kA, kYes},
    InstructionInfo{kNrm, "nrm", kV2up, 3, kA, kYes},
    InstructionInfo{kSinCos, "sincos", kV2up, 8, kA, kYes},
    InstructionInfo{kDp2Add, "dp2add", kV2up, 2, kA, kYes},
    InstructionInfo{kM4x4, "m4x4", kV2up, 4, kA, kYes},
    InstructionInfo{kM4x3, "m4x3", kV2up, 3, kA, kYes},
    InstructionInfo{kM3x4, "m3x4", kV2up, 4, kA, kYes},
    InstructionInfo{kM3x3, "m3x3", kV2up, 3, kA, kYes},
    InstructionInfo{kM3x2, "m3x2", kV2up, 2, kA, kYes},
    InstructionInfo{kDsx, "dsx", kV2x30, 2, kA, kYes},
    InstructionInfo{kDsy, "dsy", kV2x30, 2, kA, kYes},
    InstructionInfo{kSetP, "setp", kV2x30, 1, kA, kYes},
    InstructionInfo{kTex, "texld", kVAll, 1, kT, kYes},
    InstructionInfo{kTexCoord, "texcoord", kV1x, 1, kT, kYes},
    InstructionInfo{kTexKill, "texkill", kVAll, 1, kT, kYes},
    InstructionInfo{kTexLdd, "texldd", kV2x30, 3, kT, kYes},
    InstructionInfo{kTexLdl, "texldl", kV30, 2, kT, kYes},
    InstructionInfo{kIf, "if", kV2x30, 3, kF, kYes},
    InstructionInfo{kIfC, "if", kV2x30, 3, kF, kYes},
    InstructionInfo{kElse, "else", kV2x30, 1, kF, kYes},
    InstructionInfo{kEndIf, "endif", kV2x30, 1, kF, kYes},
    InstructionInfo{kRep, "rep", kV2x30, 3, kF, kYes},
    InstructionInfo{kEndRep, "endrep", kV2x30, 2, kF, kYes},
    InstructionInfo{kLoop, "loop", kV30, 3, kF, kYes},
    InstructionInfo{kEndLoop, "endloop", kV30, 2, kF, kYes},
    InstructionInfo{kBreak, "break", kV2x30, 1, kF, kYes},
    InstructionInfo{kBreakC, "break", kV2x30, 3, kF, kYes},
    InstructionInfo{kBreakP, "breakp", kV2x30, 3, kF, kYes},
    InstructionInfo{kCall, "call", kV2x30, 2, kF, kYes},
    InstructionInfo{kCallNz, "callnz", kV2x30, 3, kF, kYes},
    InstructionInfo{kLabel, "label", kV2x30, 0, kF, kYes},
    InstructionInfo{kRet, "ret", kV2x30, 1, kF, kYes},
    InstructionInfo{kDcl, "dcl", kV2up, 0, kS, kYes},
    InstructionInfo{kDef, "def", kVAll, 0, kS, kYes},
    InstructionInfo{kDefI, "defi", kV2x30, 0, kS, kYes},
    InstructionInfo{kDefB, "defb", kV2x30, 0, kS, kYes},
    InstructionInfo{kPhase, "phase", kV14, 0, InstructionKind::kPhase, kYes},
    // Bump mapping and texture matrices need per-stage bump matrices and chains of coordinate
    // transforms that nothing here provides; a shader using them is refused by name.
    InstructionInfo{kTexBem, "texbem", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexBemL, "texbeml", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexReg2Ar, "texreg2ar", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexReg2Gb, "texreg2gb", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexReg2Rgb, "texreg2rgb", kV12 | kV13, 1, kT, kNo},
    InstructionInfo{kTexM3x2Pad, "texm3x2pad", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexM3x2Tex, "texm3x2tex", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexM3x3Pad, "texm3x3pad", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexM3x3Tex, "texm3x3tex", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexM3x3Spec, "texm3x3spec", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexM3x3VSpec, "texm3x3vspec", kV11to13, 1, kT, kNo},
    InstructionInfo{kTexDp3Tex, "texdp3tex", kV12 | kV13, 1, kT, kNo},
    InstructionInfo{kTexDp3, "texdp3", kV12 | kV13, 1, kT, kNo},
    InstructionInfo{kTexM3x3, "texm3x3", kV12 | kV13, 1, kT, kNo},
    InstructionInfo{kTexM3x2Depth, "texm3x2depth", kV13, 1, kT, kNo},
    InstructionInfo{kTexDepth, "texdepth", kV14, 1, kT, kNo},
    InstructionInfo{kBem, "bem", kV14, 1, kA, kNo},
    InstructionInfo{kSlt, "slt", 0, 1, kA, kVs},
    InstructionInfo{kSge, "sge", 0, 1, kA, kVs},
    InstructionInfo{kLit, "lit", 0, 1, kA, kVs},
    InstructionInfo{kDst, "dst", 0, 1, kA, kVs},
    InstructionInfo{kExpP, "expp", 0, 1, kA, kVs},
    InstructionInfo{kLogP, "logp", 0, 1, kA, kVs},
    InstructionInfo{kSgn, "sgn", 0, 1, kA, kVs},
    InstructionInfo{kMova, "mova", 0, 1, kA, kVs},
};

}  // namespace

// Maps a version to its single bit by comparing it with each known version. Any other version gets
// 0, so `versions & VersionBit(...)` is false for every row, and AvailabilityProblem and ShapeOf
// reject it.
std::uint8_t VersionBit(ShaderVersion version) {
  if (version == kPs11) return kV11;
  if (version == kPs12) return kV12;
  if (version == kPs13) return kV13;
  if (version == kPs14) return kV14;
  if (version == kPs20) return kV20;
  if (version == kPs2x) return kV2x;
  if (version == kPs30) return kV30;
  return 0;
}

// The first row with the opcode wins. ifc and breakc have rows of their own, so only name lookup
// needs to tell them apart from if and break.
const InstructionInfo* FindInstruction(Opcode opcode) {
  for (const InstructionInfo& info : kInstructions) {
    if (info.opcode == opcode) return &info;
  }
  return nullptr;
}

// Resets *control first, so callers see 0 for every name except texldp and texldb. The name is
// lower-cased, so "TEXLD" and "texld" resolve alike.
const InstructionInfo* FindInstruction(std::string_view name, ShaderVersion version,
                                       std::uint8_t* control) {
  *control = 0;
  std::string lower = AsciiLower(name);
  // Spellings that depend on the version, and the texld variants.
  if (version.first()) {
    if (lower == "tex" && version != kPs14) return FindInstruction(kTex);
    if (lower == "texcoord" && version != kPs14) return FindInstruction(kTexCoord);
    if (lower == "texld" && version == kPs14) return FindInstruction(kTex);
    if (lower == "texcrd" && version == kPs14) return FindInstruction(kTexCoord);
    // A spelling used in the wrong one of these versions gets null here. Without this check it
    // would fall through to the table scan, where "texld" and "texcoord" match, so for example
    // texld in ps_1_1 would be accepted.
    if (lower == "tex" || lower == "texcoord" || lower == "texld" || lower == "texcrd") {
      return nullptr;
    }
  }
  // texldp and texldb are the kTex row plus a control value, which AssemblyName later turns back
  // into the suffix.
  if (lower == "texldp" || lower == "texldb") {
    *control = lower == "texldp" ? kTexLdProject : kTexLdBias;
    return FindInstruction(kTex);
  }
  // From version 2 on only "texld" is the load. "tex" would otherwise fall into the scan and miss
  // anyway; returning here makes that explicit.
  if (lower == "tex") return nullptr;  // texld from version 2 on
  // Skipping kIfC and kBreakC means "if" and "break" always resolve to kIf and kBreak. The parser
  // switches to the comparison opcodes itself.
  for (const InstructionInfo& info : kInstructions) {
    // ifc and breakc are "if" and "break" with a comparison: the parser picks them.
    if (info.opcode == kIfC || info.opcode == kBreakC) continue;
    if (lower == info.name) return &info;
  }
  return nullptr;
}

namespace {

const char* ComparisonSuffix(std::uint8_t control) {
  switch (static_cast<Comparison>(control)) {
    case Comparison::kGreater:
      return "_gt";
    case Comparison::kEqual:
      return "_eq";
    case Comparison::kGreaterEqual:
      return "_ge";
    case Comparison::kLess:
      return "_lt";
    case Comparison::kNotEqual:
      return "_ne";
    case Comparison::kLessEqual:
      return "_le";
  }
  return "_??";
}

}  // namespace

// Reverses the name lookup for listings and messages. For example, kIfC with control kGreater
// becomes "if" + "_gt" = "if_gt", and kSetP with kLess becomes "setp_lt".
std::string AssemblyName(const Instruction& instruction, ShaderVersion version) {
  switch (instruction.opcode) {
    case kTex:
      if (version.first()) return version == kPs14 ? "texld" : "tex";
      if (instruction.control == kTexLdProject) return "texldp";
      if (instruction.control == kTexLdBias) return "texldb";
      return "texld";
    case kTexCoord:
      return version == kPs14 ? "texcrd" : "texcoord";
    case kIfC:
    case kBreakC:
    case kSetP:
      // The dereference relies on kIfC, kBreakC and kSetP each having a row in the table.
      return FindInstruction(instruction.opcode)->name +
             std::string(ComparisonSuffix(instruction.control));
    default:
      break;
  }
  const InstructionInfo* info = FindInstruction(instruction.opcode);
  // An opcode with no row prints as "opcode N", so a decoded stream with unknown tokens can still
  // be listed.
  return info ? info->name : "opcode " + std::to_string(static_cast<int>(instruction.opcode));
}

// The checks run in this order, so a refused instruction reports "is not supported" even in a
// version outside its mask. Vertex-only rows have mask 0 and would also fail the version test, but
// they get their own message first. The name is the caller's spelling, so messages echo what the
// shader wrote.
std::optional<std::string> AvailabilityProblem(const InstructionInfo& info, const std::string& name,
                                               ShaderVersion version) {
  if (info.support == Support::kRefused) return name + " is not supported";
  if (info.support == Support::kVertexOnly) return name + " is not a pixel-shader instruction";
  if (!(info.versions & VersionBit(version))) {
    return name + " is not available in " + VersionName(version);
  }
  return std::nullopt;
}

// Returns nothing under exactly the conditions that make AvailabilityProblem report something, so
// a shape is only ever given for an instruction the version can use.
std::optional<OperandShape> ShapeOf(Opcode opcode, ShaderVersion version) {
  const InstructionInfo* info = FindInstruction(opcode);
  if (!info || info->support != Support::kYes || !(info->versions & VersionBit(version))) {
    return std::nullopt;
  }
  switch (opcode) {
    case kNop:
    case kElse:
    case kEndIf:
    case kEndRep:
    case kEndLoop:
    case kBreak:
    case kRet:
    case kPhase:
      return OperandShape{};
    case kMov:
    case kRcp:
    case kRsq:
    case kExp:
    case kLog:
    case kFrc:
    case kAbs:
    case kNrm:
    case kDsx:
    case kDsy:
      return OperandShape{true, 1};
    case kMad:
    case kLrp:
    case kCnd:
    case kCmp:
    case kDp2Add:
      return OperandShape{true, 3};
    case kSinCos:
      // sincos takes one source in ps_3_0 and three in the version-2 models, where the other two
      // supply constants.
      return OperandShape{true, static_cast<std::uint8_t>(version == kPs30 ? 1 : 3)};
    case kTex:
      // In ps_1_4 the load names its coordinate register as one source. In the other ps_1_x
      // versions the destination register alone picks the stage, so there are no sources; texcoord
      // on the next line follows the same rule.
      if (version.first()) return OperandShape{true, static_cast<std::uint8_t>(version == kPs14)};
      return OperandShape{true, 2};
    case kTexCoord:
      return OperandShape{true, static_cast<std::uint8_t>(version == kPs14)};
    case kTexKill:
      return OperandShape{true, 0};
    case kTexLdd:
      return OperandShape{true, 4};
    case kTexLdl:
      return OperandShape{true, 2};
    case kIf:
    case kRep:
    case kBreakP:
    case kCall:
    case kLabel:
      // Flow instructions with one operand write no destination: if b0, rep i0, call l0, label l0,
      // and breakp's predicate.
      return OperandShape{false, 1};
    case kIfC:
    case kBreakC:
    case kCallNz:
    case kLoop:
      return OperandShape{false, 2};
    case kDcl:
      // dcl carries a declaration token ahead of its register instead of sources.
      return OperandShape{true, 0, 0, true};
    case kDef:
    case kDefI:
      // def and defi append four value words after the destination register, and defb appends one.
      return OperandShape{true, 0, 4};
    case kDefB:
      return OperandShape{true, 0, 1};
    default:
      return OperandShape{true, 2};  // the two-source arithmetic instructions and setp
  }
}

}  // namespace mv::gfx::shader
