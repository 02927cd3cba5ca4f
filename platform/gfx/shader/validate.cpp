// The rules of each pixel-shader version, checked instruction by instruction. Whatever passes
// here the translator turns into GLSL that compiles, so the checks also guard what it relies on:
// register numbers inside their files, operand kinds, balanced flow control, no recursion.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/gfx/shader/instructions.h"
#include "platform/gfx/shader/program.h"
#include "platform/gfx/shader/registers.h"

namespace mv::gfx::shader {

namespace {

using enum Opcode;
using Problem = std::optional<std::string>;

// Bit i of the mask selects component i, so 0x9 gives ".xw" and 0 gives a bare ".".
std::string MaskName(std::uint8_t mask) {
  std::string name = ".";
  for (int i = 0; i < 4; ++i) {
    if (mask & (1 << i)) name += "xyzw"[i];
  }
  return name;
}

// Field i sits in bits 2i to 2i+1; MakeSwizzle(3, 2, 1, 0) prints ".wzyx".
std::string SwizzleName(std::uint8_t swizzle) {
  std::string name = ".";
  for (int i = 0; i < 4; ++i) name += "xyzw"[SwizzleComponent(swizzle, i)];
  return name;
}

// True when all four fields equal the first, as in .yyyy, which is 0x55.
bool IsReplicate(std::uint8_t swizzle) {
  int c = SwizzleComponent(swizzle, 0);
  return swizzle == MakeSwizzle(c, c, c, c);
}

// Swizzles of ps_1_x and ps_2_0, which have no arbitrary swizzle.
bool IsSimpleSwizzle(std::uint8_t swizzle) {
  // Besides identity and replicates, only .yzxw, .zxyw and .wzyx are accepted.
  return swizzle == kIdentitySwizzle || IsReplicate(swizzle) ||
         swizzle == MakeSwizzle(1, 2, 0, 3) || swizzle == MakeSwizzle(2, 0, 1, 3) ||
         swizzle == MakeSwizzle(3, 2, 1, 0);
}

// What an operand may be, by its place in an instruction.
enum class Role {
  // SourceRole picks a role for each operand; TypeFits, CheckModifier and CheckSwizzle then judge
  // the operand by that role.
  kArithmetic,  // a value: temporaries, constants, inputs
  kCoordinate,  // the coordinate of a texture load
  kSampler,
  kCondition,  // b# or p0 (if, callnz)
  kPredicate,  // p0 (breakp)
  kCount,      // i# (rep, loop)
  kLoopRegister,
  kLabel,
};

// Keeps state that builds up across instructions (phase, slot counts, open blocks, calls), so
// Check has to see each instruction once and in program order, as Run does; one Validator serves
// one run.
class Validator {
 public:
  explicit Validator(const ShaderProgram& program)
      : program_(program), version_(program.version), limits_(LimitsOf(program.version)) {}

  Expected<void> Run() {
    // Versions without a support bit are refused before any instruction is looked at, and the
    // message carries no location.
    if (!VersionBit(version_)) return Error{0, VersionName(version_) + " is not supported"};
    // Declarations are gathered before the walk, so a dcl placed after a read still satisfies it.
    CollectDeclarations();
    for (std::size_t i = 0; i < program_.instructions.size(); ++i) {
      Problem problem = Check(i);
      if (problem) return Error{0, program_.Where(i) + ": " + *problem};
    }
    // Problems found in Finish, such as an unclosed block, are reported at the last instruction,
    // or with no location when the program is empty.
    std::size_t last = program_.instructions.empty() ? 0 : program_.instructions.size() - 1;
    Problem problem = Finish();
    if (problem) {
      if (program_.instructions.empty()) return Error{0, *problem};
      return Error{0, program_.Where(last) + ": " + *problem};
    }
    return {};
  }

 private:
  Problem Check(std::size_t index);
  Problem CheckKnown(const Instruction& in);
  Problem CheckShape(const Instruction& in);
  Problem CheckModifiers(const Instruction& in);
  Problem CheckDestination(const Instruction& in);
  Problem CheckSources(const Instruction& in);
  Problem CheckSource(const Instruction& in, int i);
  Problem CheckRegister(RegisterType type, std::uint32_t number, bool relative);
  Problem CheckSpecifics(const Instruction& in);
  Problem CheckDeclaration(const Instruction& in);
  Problem CheckCoissue(std::size_t index);
  Problem CheckFirstGenerationOrder(const Instruction& in);
  Problem CheckSlots(const Instruction& in);
  Problem CheckFlow(const Instruction& in);
  Problem Finish();
  Problem CheckCalls();
  bool Declared(RegisterType type, std::uint32_t number) const;
  void CollectDeclarations();

  const ShaderProgram& program_;
  ShaderVersion version_;
  RegisterLimits limits_;

  // Each (register file, number) pair named by a dcl destination.
  std::set<std::pair<RegisterType, std::uint32_t>> declared_;
  // ps_1_x order: texture instructions first in each phase.
  bool arithmeticSeen_ = false;
  // Phase markers seen so far; a second one is refused.
  int phase_ = 0;
  // Texture and arithmetic counters serve ps_1_x (reset at the phase marker) and ps_2_0;
  // totalSlots_ serves ps_2_x and ps_3_0.
  std::uint32_t textureSlots_ = 0, arithmeticSlots_ = 0, totalSlots_ = 0;
  // Flow control: open blocks, the function being read, and who calls whom.
  std::vector<Opcode> blocks_;
  // Separate depths, because ifs may nest 24 deep while rep and loop together may nest 4.
  int loops_ = 0, ifs_ = 0;
  // ret moves kMain to kAfterMain and kSubroutine to kAfterSubroutine; a label moves either to
  // kSubroutine.
  enum class Place { kMain, kAfterMain, kSubroutine, kAfterSubroutine } place_ = Place::kMain;
  int function_ = -1;  // -1: main, else the label number
  std::set<std::uint32_t> labels_;
  // Caller (-1 for main) to the labels it calls, resolved only in CheckCalls once every label is
  // known.
  std::map<int, std::set<std::uint32_t>> calls_;
};

Problem Validator::Check(std::size_t index) {
  const Instruction& in = program_.instructions[index];
  // CheckKnown runs first because the later checks dereference FindInstruction without testing it,
  // and CheckShape runs before the operand checks so sourceCount matches the table. The first
  // problem found wins.
  for (auto check :
       {&Validator::CheckKnown, &Validator::CheckShape, &Validator::CheckModifiers,
        &Validator::CheckDestination, &Validator::CheckSources, &Validator::CheckSpecifics,
        &Validator::CheckFirstGenerationOrder, &Validator::CheckSlots, &Validator::CheckFlow}) {
    if (Problem problem = (this->*check)(in)) return problem;
  }
  // Co-issue last, since it compares with the previous instruction, which has already passed every
  // other check.
  return CheckCoissue(index);
}

Problem Validator::CheckKnown(const Instruction& in) {
  const InstructionInfo* info = FindInstruction(in.opcode);
  if (!info) return "opcode " + std::to_string(static_cast<int>(in.opcode)) + " is unknown";
  std::string name = AssemblyName(in, version_);
  if (Problem problem = AvailabilityProblem(*info, name, version_)) return problem;
  bool comparison = in.opcode == kIfC || in.opcode == kBreakC || in.opcode == kSetP;
  // The control has to be one of the six Comparison values, 1 to 6.
  if (comparison && (in.control < 1 || in.control > 6)) return name + " has no valid comparison";
  // From version 2, texld's controls are 0, kTexLdProject or kTexLdBias.
  if (in.opcode == kTex && !version_.first() && in.control > kTexLdBias) {
    return "texld has an unknown variant";
  }
  if (!comparison && in.opcode != kTex && in.control != 0) return name + " takes no controls";
  return std::nullopt;
}

Problem Validator::CheckShape(const Instruction& in) {
  std::optional<OperandShape> shape = ShapeOf(in.opcode, version_);
  // Both the presence of a destination and the number of sources have to match the version's
  // table.
  if (!shape || shape->destination != in.hasDestination || shape->sources != in.sourceCount) {
    return AssemblyName(in, version_) + " has the wrong number of operands";
  }
  if (in.predicated) {
    if (version_ < kPs2x) return "predication needs ps_2_x or ps_3_0";
    const InstructionInfo* info = FindInstruction(in.opcode);
    if (info->kind != InstructionKind::kArithmetic && info->kind != InstructionKind::kTexture) {
      return AssemblyName(in, version_) + " cannot be predicated";
    }
    if (in.opcode == kSetP) return "setp cannot be predicated";
    const Source& p = in.predicate;
    // The predicate source must be p0 itself, with no modifier or with ! (kNot), and without
    // relative addressing.
    if (p.type != RegisterType::kPredicate || p.number != 0 || p.relative ||
        (p.modifier != SourceModifier::kNone && p.modifier != SourceModifier::kNot)) {
      return "an instruction is predicated on p0 or !p0 only";
    }
  }
  if (in.coissue && !version_.first()) return "co-issue needs ps_1_1 to ps_1_4";
  return std::nullopt;
}

Problem Validator::CheckModifiers(const Instruction& in) {
  if (!in.hasDestination) return std::nullopt;
  const Destination& d = in.destination;
  std::string name = AssemblyName(in, version_);
  // Only the saturate, partial-precision and centroid bits are known.
  if (d.result & ~(kResultSaturate | kResultPartialPrecision | kResultCentroid)) {
    return name + " has an unknown result modifier";
  }
  if (version_.first()) {
    if (d.result & (kResultPartialPrecision | kResultCentroid)) {
      return "_pp and _centroid need ps_2_0 or later";
    }
    // The shift may run from -1 to 2 in ps_1_1 to ps_1_3 and from -3 to 3 in ps_1_4; from version
    // 2 any nonzero shift is refused.
    int most = version_ == kPs14 ? 3 : 2;
    int least = version_ == kPs14 ? -3 : -1;
    if (d.shift > most || d.shift < least) {
      return "that scale is not available in " + VersionName(version_);
    }
  } else if (d.shift != 0) {
    return "_x2, _x4, _x8, _d2, _d4 and _d8 need ps_1_x";
  }
  const InstructionInfo* info = FindInstruction(in.opcode);
  bool arithmetic = info->kind == InstructionKind::kArithmetic;
  // Saturate and shift are allowed on arithmetic instructions and on texld, texldd and texldl
  // only.
  if ((d.shift != 0 || (d.result & kResultSaturate)) && !arithmetic && in.opcode != kTex &&
      in.opcode != kTexLdd && in.opcode != kTexLdl) {
    return name + " takes no _sat or scale";
  }
  if ((d.result & kResultCentroid) && in.opcode != kDcl &&
      info->kind != InstructionKind::kTexture) {
    return "_centroid belongs to declarations and texture loads";
  }
  if (in.opcode == kSetP && d.result != 0) return "setp takes no result modifiers";
  return std::nullopt;
}

bool Validator::Declared(RegisterType type, std::uint32_t number) const {
  return declared_.count({type, number}) != 0;
}

// Only dcl instructions that carry a destination are recorded.
void Validator::CollectDeclarations() {
  for (const Instruction& in : program_.instructions) {
    if (in.opcode == kDcl && in.hasDestination) {
      declared_.insert({in.destination.type, in.destination.number});
    }
  }
}

// Returns the first broken rule for a register: the file must exist in the version (count not 0),
// then the device limits on oC# and s#, then the version's range, then the rules for relative
// addressing.
Problem Validator::CheckRegister(RegisterType type, std::uint32_t number, bool relative) {
  std::uint32_t count = limits_.Count(type);
  if (count == 0)
    return RegisterName(type, number) + " is not a register of " + VersionName(version_);
  // Comes before the range check, so oC1 to oC3 get this message even where the version's count
  // would allow them.
  if (type == RegisterType::kColorOut && number > 0 && number < 4) {
    return RegisterName(type, number) + " is not supported: there is one render target (oC0)";
  }
  // With a sampler count of N, s N to s15 get this message and s16 upward get the generic range
  // message.
  if (type == RegisterType::kSampler && number >= count && number < 16) {
    return RegisterName(type, number) + " is not supported: the device samples s0 to s" +
           std::to_string(count - 1);
  }
  if (number >= count) {
    // When count is 1 the parenthesis names only register 0, as in "has oDepth".
    return RegisterName(type, number) + " is out of range (" + VersionName(version_) + " has " +
           RegisterName(type, 0) + (count > 1 ? " to " + RegisterName(type, count - 1) : "") + ")";
  }
  if (relative) {
    // Only c# and v# in ps_3_0 may be indexed, as with c10[aL] and v0[aL].
    if (version_ != kPs30 || (type != RegisterType::kConst && type != RegisterType::kInput)) {
      return "relative addressing needs ps_3_0 and a c# or v# register";
    }
  }
  return std::nullopt;
}

// Samplers need dcl_2d and the full mask; every other declared register must be v#, t# or a misc
// register (vPos, vFace), with a nonzero mask and a usage index of 15 or less.
Problem Validator::CheckDeclaration(const Instruction& in) {
  const Destination& d = in.destination;
  if (Problem p = CheckRegister(d.type, d.number, false)) return p;
  if (d.result & kResultSaturate) return "a declaration takes no _sat";
  if (d.type == RegisterType::kSampler) {
    switch (in.declaration.samplerType) {
      case SamplerType::k2d:
        break;
      case SamplerType::kCube:
        return "dcl_cube is not supported: samplers are 2-D textures only";
      case SamplerType::kVolume:
        return "dcl_volume is not supported: samplers are 2-D textures only";
      default:
        return "a sampler is declared with its texture type (dcl_2d)";
    }
    if (d.mask != 0xF) return "a sampler declaration takes no write mask";
    return std::nullopt;
  }
  bool input = d.type == RegisterType::kInput || d.type == RegisterType::kMisc ||
               d.type == RegisterType::kTexture;
  if (!input) return RegisterName(d.type, d.number) + " cannot be declared";
  if (d.mask == 0) return "a declaration needs a write mask";
  if (in.declaration.usageIndex > 15) return "a usage index runs from 0 to 15";
  return std::nullopt;
}

Problem Validator::CheckDestination(const Instruction& in) {
  if (!in.hasDestination) return std::nullopt;
  // Declarations skip the switch below; their rules are in CheckDeclaration.
  if (in.opcode == kDcl) return CheckDeclaration(in);
  const Destination& d = in.destination;
  if (Problem p = CheckRegister(d.type, d.number, false)) return p;
  using T = RegisterType;
  T type = d.type;
  // True for ps_1_1 to ps_1_3 only, not ps_1_4 and not version 2 or later.
  bool v11to13 = version_.first() && version_ != kPs14;
  bool allowed = false;
  const InstructionInfo* info = FindInstruction(in.opcode);
  // def, defi, defb and setp each write their own register file; texture loads write t# before
  // ps_1_4 and r# after; other instructions write r#, oC#, oDepth, and t# in ps_1_1 to ps_1_3.
  switch (in.opcode) {
    case kDef:
      allowed = type == T::kConst;
      break;
    case kDefI:
      allowed = type == T::kConstInt;
      break;
    case kDefB:
      allowed = type == T::kConstBool;
      break;
    case kSetP:
      allowed = type == T::kPredicate;
      break;
    case kTexKill:
      // ps_1_1..1_3 test texture coordinates; later versions a temporary or an input.
      allowed = v11to13 ? type == T::kTexture
                        : type == T::kTemp || type == T::kTexture || type == T::kInput;
      break;
    default:
      if (info->kind == InstructionKind::kTexture) {
        allowed = v11to13 ? type == T::kTexture : type == T::kTemp;
      } else {
        allowed = type == T::kTemp || (v11to13 && type == T::kTexture) || type == T::kColorOut ||
                  type == T::kDepthOut;
      }
  }
  std::string name = AssemblyName(in, version_);
  if (!allowed) return name + " cannot write " + RegisterName(type, d.number);
  if (d.mask == 0) return name + " writes no component";
  // These have to write all four components: the definitions, texkill, and texture instructions of
  // ps_1_1 to ps_1_3.
  if (in.opcode == kDef || in.opcode == kDefI || in.opcode == kDefB || in.opcode == kTexKill ||
      (version_.first() && info->kind == InstructionKind::kTexture && version_ != kPs14)) {
    if (d.mask != 0xF) return name + " takes no write mask";
  }
  // Masks 0xF (.xyzw), 0x7 (.xyz) and 0x8 (.w) are the only ones ps_1_1 to ps_1_3 accept.
  if (v11to13 && d.mask != 0xF && d.mask != 0x7 && d.mask != 0x8) {
    return "write mask " + MaskName(d.mask) + " is not allowed in " + VersionName(version_) +
           " (.xyzw, .xyz or .w)";
  }
  return std::nullopt;
}

namespace {

// For texld, texldd and texldl, operand 0 is the coordinate and operand 1 the sampler from version
// 2; the remaining operands (the texldd derivatives) count as values.
Role SourceRole(const Instruction& in, int i, ShaderVersion version) {
  switch (in.opcode) {
    case kTex:
    case kTexLdd:
    case kTexLdl:
      if (i == 0) return Role::kCoordinate;
      if (i == 1 && !version.first()) return Role::kSampler;
      return Role::kArithmetic;
    case kTexCoord:
      return Role::kCoordinate;
    case kIf:
      return Role::kCondition;
    case kCallNz:
      return i == 0 ? Role::kLabel : Role::kCondition;
    case kCall:
    case kLabel:
      return Role::kLabel;
    case kRep:
      return Role::kCount;
    case kLoop:
      return i == 0 ? Role::kLoopRegister : Role::kCount;
    case kBreakP:
      return Role::kPredicate;
    default:
      return Role::kArithmetic;
  }
}

bool TypeFits(Role role, RegisterType type, const Instruction& in, ShaderVersion version) {
  using T = RegisterType;
  switch (role) {
    case Role::kArithmetic:
      return type == T::kTemp || type == T::kConst || type == T::kTexture || type == T::kInput ||
             type == T::kMisc;
    case Role::kCoordinate:
      if (version == kPs14) {
        // In ps_1_4 a coordinate is t#, or r# for texld, as in the dependent read "texld r2, r0"
        // after the phase.
        return type == T::kTexture || (in.opcode == kTex && type == T::kTemp);
      }
      return type == T::kTemp || type == T::kTexture || type == T::kInput || type == T::kConst;
    case Role::kSampler:
      return type == T::kSampler;
    case Role::kCondition:
      return type == T::kConstBool || type == T::kPredicate;
    case Role::kPredicate:
      return type == T::kPredicate;
    case Role::kCount:
      return type == T::kConstInt;
    case Role::kLoopRegister:
      return type == T::kLoop;
    case Role::kLabel:
      return type == T::kLabel;
  }
  return false;
}

// Sources read as one number: their swizzle must pick one component from version 2 on.
bool ScalarSource(const Instruction& in, int i) {
  switch (in.opcode) {
    case kRcp:
    case kRsq:
    case kExp:
    case kLog:
    case kPow:
    case kIfC:
    case kBreakC:
      return true;
    case kSinCos:
      return i == 0;
    case kDp2Add:
      return i == 2;
    default:
      return false;
  }
}

bool IsMatrix(Opcode opcode) {
  return opcode == kM4x4 || opcode == kM4x3 || opcode == kM3x4 || opcode == kM3x3 ||
         opcode == kM3x2;
}

// Modifier rules by role and version: conditions take only ! on p0; samplers, counts, aL and
// labels take none; ps_1_x allows negate, bias, _bx2 and complement forms; version 2 on allows
// negate, plus _abs in ps_3_0.
Problem CheckModifier(const Source& s, Role role, ShaderVersion version) {
  using M = SourceModifier;
  M m = s.modifier;
  if (m == M::kNone) return std::nullopt;
  bool boolean = role == Role::kCondition || role == Role::kPredicate;
  if (boolean) {
    if (m == M::kNot && s.type == RegisterType::kPredicate) return std::nullopt;
    return "a condition takes only ! (on p0)";
  }
  if (role == Role::kSampler || role == Role::kCount || role == Role::kLoopRegister ||
      role == Role::kLabel) {
    return RegisterName(s.type, s.number) + " takes no modifier here";
  }
  if (version.first()) {
    if (role == Role::kCoordinate) {
      if (version == kPs14 && (m == M::kDivideZ || m == M::kDivideW)) return std::nullopt;
      return "texture coordinates take no modifier here except _dz and _dw (ps_1_4)";
    }
    // So "def c0" values in ps_1_4 have to be used unmodified.
    if (version == kPs14 && s.type == RegisterType::kConst) {
      return "constants take no modifiers in ps_1_4";
    }
    if (m == M::kNegate || m == M::kBias || m == M::kBiasNegate || m == M::kSign ||
        m == M::kSignNegate || m == M::kComplement) {
      return std::nullopt;
    }
    // _x2 and its negation are only in ps_1_4.
    if ((m == M::kTimes2 || m == M::kTimes2Negate) && version == kPs14) return std::nullopt;
    return "that source modifier is not available in " + VersionName(version);
  }
  if (m == M::kNegate) return std::nullopt;
  if ((m == M::kAbs || m == M::kAbsNegate) && version == kPs30) return std::nullopt;
  if (m == M::kAbs || m == M::kAbsNegate) return "_abs needs ps_3_0";
  return "that source modifier needs ps_1_x";
}

Problem CheckSwizzle(const Instruction& in, int i, Role role, ShaderVersion version) {
  const Source& s = in.sources[i];
  std::uint8_t sw = s.swizzle;
  // Any swizzle is allowed from ps_2_x; earlier versions are held to IsSimpleSwizzle.
  bool arbitrary = version >= kPs2x;
  std::string name = AssemblyName(in, version);
  switch (role) {
    case Role::kCount:
    case Role::kLoopRegister:
    case Role::kLabel:
      if (sw != kIdentitySwizzle) return RegisterName(s.type, s.number) + " takes no swizzle";
      return std::nullopt;
    case Role::kCondition:
    case Role::kPredicate:
      if (s.type == RegisterType::kPredicate && !IsReplicate(sw)) {
        return name + " tests one component of p0 (.x, .y, .z or .w)";
      }
      if (s.type == RegisterType::kConstBool && sw != kIdentitySwizzle) {
        return "b registers take no swizzle";
      }
      return std::nullopt;
    case Role::kSampler:
      if (!arbitrary && sw != kIdentitySwizzle) {
        return "a sampler takes a swizzle from ps_2_x on";
      }
      return std::nullopt;
    case Role::kCoordinate:
      if (version == kPs14) {
        // MakeSwizzle(0, 1, 2, 2) and MakeSwizzle(0, 1, 3, 3) are how .xyz and .xyw arrive, as in
        // t0_dw.xyw.
        if (sw == kIdentitySwizzle || sw == MakeSwizzle(0, 1, 2, 2) ||
            sw == MakeSwizzle(0, 1, 3, 3)) {
          return std::nullopt;
        }
        return "texture coordinates in ps_1_4 take .xyz or .xyw";
      }
      break;
    default:
      break;
  }
  // From version 2 a scalar source needs a replicate swizzle, as in "rcp r1.x, r1.x", which reads
  // .xxxx.
  if (!version.first() && ScalarSource(in, i) && !IsReplicate(sw)) {
    return name + " reads one component: give its source .x, .y, .z or .w";
  }
  // The matrix is read as consecutive whole registers, so its first register must be plain.
  if (IsMatrix(in.opcode) && i == 1 &&
      (sw != kIdentitySwizzle || s.modifier != SourceModifier::kNone)) {
    return "the matrix operand of " + name + " takes no swizzle or modifier";
  }
  if (!arbitrary && !IsSimpleSwizzle(sw)) {
    return "swizzle " + SwizzleName(sw) + " is not allowed in " + VersionName(version);
  }
  bool blueReplicate = sw == MakeSwizzle(2, 2, 2, 2);
  // In ps_1_1 to ps_1_3, .b may only be read by an instruction that writes .w alone.
  if (version.first() && version != kPs14 && blueReplicate && in.hasDestination &&
      in.destination.mask != 0x8) {
    return ".b (.z) needs a .w write mask in " + VersionName(version);
  }
  return std::nullopt;
}

}  // namespace

Problem Validator::CheckSource(const Instruction& in, int i) {
  const Source& s = in.sources[i];
  Role role = SourceRole(in, i, version_);
  if (Problem p = CheckRegister(s.type, s.number, s.relative)) return p;
  if (!TypeFits(role, s.type, in, version_)) {
    return AssemblyName(in, version_) + " cannot read " + RegisterName(s.type, s.number) + " there";
  }
  // From version 2, t# and v# must be declared before they are read; s#, vPos and vFace need a
  // declaration in any version. Relatively addressed reads are not looked up.
  bool declarable =
      (!version_.first() && (s.type == RegisterType::kTexture || s.type == RegisterType::kInput)) ||
      s.type == RegisterType::kSampler || s.type == RegisterType::kMisc;
  if (declarable && !s.relative && !Declared(s.type, s.number)) {
    return RegisterName(s.type, s.number) + " is read but not declared (dcl)";
  }
  if (Problem p = CheckModifier(s, role, version_)) return p;
  return CheckSwizzle(in, i, role, version_);
}

Problem Validator::CheckSources(const Instruction& in) {
  for (int i = 0; i < in.sourceCount; ++i) {
    if (Problem p = CheckSource(in, i)) return p;
  }
  // texkill reads its destination, so from version 2 a t# or v# there needs a dcl too; an r# does
  // not.
  if (in.opcode == kTexKill && !version_.first() && in.destination.type != RegisterType::kTemp &&
      !Declared(in.destination.type, in.destination.number)) {
    return RegisterName(in.destination.type, in.destination.number) +
           " is read but not declared (dcl)";
  }
  return std::nullopt;
}

Problem Validator::CheckSpecifics(const Instruction& in) {
  const Destination& d = in.destination;
  std::string name = AssemblyName(in, version_);
  switch (in.opcode) {
    case kCnd:
      // The condition has to be r0 with .wwww (MakeSwizzle(3, 3, 3, 3)), as in "cnd r0, r0.a, r0,
      // -t0_bx2".
      if (version_.first() && version_ != kPs14 &&
          (in.sources[0].type != RegisterType::kTemp || in.sources[0].number != 0 ||
           in.sources[0].swizzle != MakeSwizzle(3, 3, 3, 3))) {
        return "cnd takes r0.a as its condition in " + VersionName(version_);
      }
      break;
    case kDp3:
      if (version_.first() && version_ != kPs14 && d.mask == 0x8) {
        return "dp3 writes .rgb or .rgba in " + VersionName(version_);
      }
      break;
    case kSinCos:
      if (d.mask != 0x1 && d.mask != 0x2 && d.mask != 0x3) return "sincos writes .x, .y or .xy";
      break;
    case kCrs:
      if (d.mask & 0x8) return "crs cannot write .w";
      break;
    case kM3x2:
    case kM3x3:
    case kM4x3:
    case kM3x4:
    case kM4x4: {
      // m3x2 has 2 rows, m3x3 and m4x3 have 3, m3x4 and m4x4 have 4; 3 rows give mask 0x7, .xyz.
      int rows = in.opcode == kM3x2 ? 2 : (in.opcode == kM3x3 || in.opcode == kM4x3) ? 3 : 4;
      std::uint8_t mask = static_cast<std::uint8_t>((1 << rows) - 1);
      if (d.mask != mask) return name + " writes " + MaskName(mask);
      const Source& m = in.sources[1];
      // One register per row from the matrix operand on; "m4x4 r5, r2, c20" reads c20 to c23, so
      // c23 is checked.
      if (Problem p = CheckRegister(m.type, m.number + rows - 1, false)) return p;
      break;
    }
    case kTex:
      // The destination number names the stage, so ps_1_4 texld writes r0 to r5.
      if (version_ == kPs14 && d.number >= 6) return "texld reads stages 0 to 5 in ps_1_4";
      break;
    default:
      break;
  }
  // The depth value has to include the x component in its mask.
  if (d.type == RegisterType::kDepthOut && in.hasDestination && !(d.mask & 1)) {
    return "oDepth is written through .x";
  }
  return std::nullopt;
}

// A + instruction pairs with the one before it; both must be arithmetic with a destination and not
// nop. One of them must write .w alone and the other a nonzero mask without .w, as "mov r0.rgb"
// (0x7) with "+mov r0.a" (0x8).
Problem Validator::CheckCoissue(std::size_t index) {
  const Instruction& in = program_.instructions[index];
  if (!in.coissue) return std::nullopt;
  if (index == 0) return "a co-issued instruction needs one before it";
  const Instruction& before = program_.instructions[index - 1];
  auto arithmetic = [](const Instruction& i) {
    return FindInstruction(i.opcode)->kind == InstructionKind::kArithmetic && i.opcode != kNop &&
           i.hasDestination;
  };
  if (before.coissue) return "only two instructions can be co-issued";
  if (!arithmetic(in) || !arithmetic(before)) return "only arithmetic instructions are co-issued";
  std::uint8_t a = before.destination.mask, b = in.destination.mask;
  bool split = (a == 0x8 && b != 0 && !(b & 0x8)) || (b == 0x8 && a != 0 && !(a & 0x8));
  if (!split) return "co-issued instructions write colour (.rgb) and alpha (.a) apart";
  return std::nullopt;
}

Problem Validator::CheckFirstGenerationOrder(const Instruction& in) {
  if (!version_.first()) return std::nullopt;
  InstructionKind kind = FindInstruction(in.opcode)->kind;
  if (kind == InstructionKind::kPhase) {
    // The marker resets the order flag and both slot counters, so ps_1_4 gets fresh texture and
    // arithmetic limits in each phase.
    if (++phase_ > 1) return "a shader has one phase marker";
    arithmeticSeen_ = false;
    textureSlots_ = arithmeticSlots_ = 0;
    return std::nullopt;
  }
  if (kind == InstructionKind::kArithmetic) arithmeticSeen_ = true;
  // Any texture instruction after the first arithmetic one in a phase is refused.
  if (kind == InstructionKind::kTexture && arithmeticSeen_) {
    return "texture instructions come before arithmetic ones" +
           std::string(version_ == kPs14 ? " in each phase" : "");
  }
  return std::nullopt;
}

Problem Validator::CheckSlots(const Instruction& in) {
  const InstructionInfo* info = FindInstruction(in.opcode);
  // Setup instructions and the phase marker use no slots.
  if (info->kind == InstructionKind::kSetup || info->kind == InstructionKind::kPhase) {
    return std::nullopt;
  }
  bool texture = info->kind == InstructionKind::kTexture;
  std::string version = VersionName(version_);
  // Counters are raised before the comparison, so the instruction that goes over is the one
  // reported: the ninth ps_1_x arithmetic instruction makes 9 > 8.
  auto over = [&](const char* what, std::uint32_t limit, std::uint32_t used) -> Problem {
    if (used <= limit) return std::nullopt;
    return version + " allows " + std::to_string(limit) + " " + what + "; this is one more";
  };
  if (version_.first()) {
    if (texture) return over("texture instructions", version_ == kPs14 ? 6 : 4, ++textureSlots_);
    // The second of a co-issued pair shares its partner's arithmetic slot.
    if (in.coissue) return std::nullopt;
    return over(version_ == kPs14 ? "arithmetic instructions a phase" : "arithmetic instructions",
                8, ++arithmeticSlots_);
  }
  if (version_ == kPs20) {
    // ps_2_0 weighs each instruction by its slot count, against 32 texture and 64 arithmetic
    // slots.
    if (texture) return over("texture instruction slots", 32, textureSlots_ += info->slots);
    return over("arithmetic instruction slots", 64, arithmeticSlots_ += info->slots);
  }
  // ps_2_x and ps_3_0 use a single total, 512 and 32768.
  return over("instruction slots", version_ == kPs30 ? 32768 : 512, totalSlots_ += info->slots);
}

Problem Validator::CheckFlow(const Instruction& in) {
  InstructionKind kind = FindInstruction(in.opcode)->kind;
  // Setup instructions pass here wherever they stand, even after ret.
  if (kind == InstructionKind::kSetup) return std::nullopt;
  bool after = place_ == Place::kAfterMain || place_ == Place::kAfterSubroutine;
  if (in.opcode == kLabel) {
    if (!blocks_.empty()) return "label cannot stand inside if, rep or loop";
    // A subroutine has to end with its ret before the next label opens.
    if (place_ == Place::kSubroutine) return "a subroutine ends with ret before the next label";
    std::uint32_t label = in.sources[0].number;
    // insert reports false when the label is already present.
    if (!labels_.insert(label).second) return "l" + std::to_string(label) + " is defined twice";
    place_ = Place::kSubroutine;
    function_ = static_cast<int>(label);
    return std::nullopt;
  }
  // After ret only a label may follow; anything else would belong to no function.
  if (after) return "instructions after ret belong to no subroutine (label)";
  auto open = [&](int& depth, int most, const char* what) -> Problem {
    // Depth is raised before the test, so the 25th nested if or the 5th nested rep/loop is the one
    // refused.
    if (++depth > most)
      return std::string(what) + " nest at most " + std::to_string(most) + " deep";
    blocks_.push_back(in.opcode);
    return std::nullopt;
  };
  auto close = [&](std::initializer_list<Opcode> openers, int& depth, const char* what) -> Problem {
    if (blocks_.empty() ||
        std::find(openers.begin(), openers.end(), blocks_.back()) == openers.end()) {
      return std::string(what) + " has no matching opening instruction";
    }
    blocks_.pop_back();
    --depth;
    return std::nullopt;
  };
  switch (in.opcode) {
    case kIf:
    case kIfC:
      return open(ifs_, 24, "if blocks");
    case kElse:
      // Turning the top into kElse makes a second else fail and lets endif close it.
      if (blocks_.empty() || (blocks_.back() != kIf && blocks_.back() != kIfC)) {
        return "else has no if before it";
      }
      blocks_.back() = kElse;
      return std::nullopt;
    case kEndIf:
      return close({kIf, kIfC, kElse}, ifs_, "endif");
    case kRep:
    case kLoop:
      return open(loops_, 4, "rep and loop blocks");
    case kEndRep:
      return close({kRep}, loops_, "endrep");
    case kEndLoop:
      return close({kLoop}, loops_, "endloop");
    case kBreak:
    case kBreakC:
    case kBreakP:
      if (loops_ == 0) return "break stands outside rep or loop";
      return std::nullopt;
    case kCall:
    case kCallNz:
      // Recorded against the function being read; whether the label exists is checked once the
      // whole program is read.
      calls_[function_].insert(in.sources[0].number);
      return std::nullopt;
    case kRet:
      if (!blocks_.empty()) return "ret cannot stand inside if, rep or loop";
      // Main's ret and a subroutine's ret lead to different states, so the message for a missing
      // ret can name the subroutine.
      place_ = place_ == Place::kMain ? Place::kAfterMain : Place::kAfterSubroutine;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Problem Validator::Finish() {
  if (!blocks_.empty()) {
    // The innermost block still open is the one named.
    Opcode open = blocks_.back();
    return std::string(open == kRep    ? "rep lacks its endrep"
                       : open == kLoop ? "loop lacks its endloop"
                                       : "if lacks its endif");
  }
  if (place_ == Place::kSubroutine) {
    return "subroutine l" + std::to_string(function_) + " does not end with ret";
  }
  return CheckCalls();
}

Problem Validator::CheckCalls() {
  for (const auto& [caller, callees] : calls_) {
    for (std::uint32_t label : callees) {
      if (!labels_.count(label))
        return "l" + std::to_string(label) + " is called but never defined";
    }
  }
  // Depth-first over the call graph: reaching a function that is still being walked is
  // recursion, which neither Direct3D nor GLSL allows (GLSL not even in code never called).
  // From main, chains longer than 4 calls are too deep.
  std::map<int, int> state, depth;  // state: 1 being walked, 2 done
  // state 1 marks functions on the current call path and 2 finished ones; depth is the longest
  // chain of calls below a function.
  std::function<Problem(int)> visit = [&](int function) -> Problem {
    state[function] = 1;
    int deepest = 0;
    auto found = calls_.find(function);
    if (found != calls_.end()) {
      for (std::uint32_t callee : found->second) {
        int c = static_cast<int>(callee);
        // Reaching a function still on the path is a cycle, including a direct self-call such as
        // l0 calling l0.
        if (state[c] == 1) return "subroutine l" + std::to_string(c) + " calls itself";
        if (state[c] == 0) {
          if (Problem p = visit(c)) return p;
        }
        // For main calling l0 and l0 calling l1: depth[l1] is 0, depth[l0] is 1 and depth[-1] is
        // 2. A callee finished earlier keeps its stored depth.
        deepest = std::max(deepest, depth[c] + 1);
      }
    }
    state[function] = 2;
    depth[function] = deepest;
    return std::nullopt;
  };
  if (Problem p = visit(-1)) return p;
  // Labels that main never reaches are walked as well, so recursion among them is found too.
  for (std::uint32_t label : labels_) {
    if (state[static_cast<int>(label)] != 0) continue;
    if (Problem p = visit(static_cast<int>(label))) return p;
  }
  // Only chains that start in main count toward the limit.
  if (depth[-1] > 4) return "calls nest deeper than 4";
  return std::nullopt;
}

}  // namespace

// A fresh Validator for each call, so no state carries over between programs.
Expected<void> ValidateShader(const ShaderProgram& program) { return Validator(program).Run(); }

}  // namespace mv::gfx::shader
