/*
 * Translates a parsed Direct3D pixel-shader program into GLSL source text. Translator::Run first
 * scans every instruction to record def'd constants, subroutine labels, declarations, the
 * registers touched and whether constants or inputs are read relative to aL. It then emits the
 * instruction bodies into a separate stream, which also records the helper functions used. Only
 * after that does it write the globals, the needed helpers, the subroutine prototypes, the
 * functions and main(). main() loads the inputs, runs body() and copies r0 or oC0 to fragColor, so
 * each Translator is single-use and its members accumulate across these phases.
 */
#include "platform/gfx/gles/shader_translator.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/gfx/shader/registers.h"

namespace mv::gfx::gles {

namespace {

using namespace shader;
using enum Opcode;

// A float as GLSL reads it back bit for bit: the shortest decimal that round-trips, or the bits
// themselves for infinities and NaNs.
std::string FloatLiteral(std::uint32_t bits) {
  float value = 0;
  // memcpy reinterprets the 32 bits as a float without breaking aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  // Infinities and NaNs have no decimal spelling in GLSL, so their exact bits go out through
  // uintBitsToFloat with a hex literal and a 'u' suffix.
  if (!std::isfinite(value)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08Xu", bits);
    return std::string("uintBitsToFloat(0x") + hex + ")";
  }
  char text[48];
  // to_chars without a precision argument writes the shortest text that parses back to the same
  // float.
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  std::string literal(text, error == std::errc() ? end : text);
  // GLSL reads "3" as an int, so whole numbers get ".0": 3.0f gives "3" and then "3.0", while
  // 1e+20 already has an 'e' and is left alone.
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

std::string IntLiteral(std::uint32_t bits) {
  // The bits are read as two's complement, so 0xFFFFFFFF prints as "-1".
  auto value = static_cast<std::int32_t>(bits);
  // -2147483648 is no literal: its magnitude does not fit an int.
  if (value == INT32_MIN) return "(-2147483647 - 1)";
  return std::to_string(value);
}

std::string MaskLetters(std::uint8_t mask) {
  // Bits 0 to 3 select x, y, z and w in that order: mask 0x5 gives "xz", and mask 0 gives an empty
  // string.
  std::string letters;
  for (int i = 0; i < 4; ++i) {
    if (mask & (1 << i)) letters += "xyzw"[i];
  }
  return letters;
}

std::string SwizzleLetters(std::uint8_t swizzle) {
  // Always four letters, one per output component, taken from the component index that
  // SwizzleComponent returns for it.
  std::string letters;
  for (int i = 0; i < 4; ++i) letters += "xyzw"[SwizzleComponent(swizzle, i)];
  return letters;
}

const char* CompareFunction(std::uint8_t control) {
  // Maps the comparison in an instruction's control field to GLSL's component-wise vector
  // comparison, as setp needs; any other value falls back to "equal".
  switch (static_cast<Comparison>(control)) {
    case Comparison::kGreater:
      return "greaterThan";
    case Comparison::kEqual:
      return "equal";
    case Comparison::kGreaterEqual:
      return "greaterThanEqual";
    case Comparison::kLess:
      return "lessThan";
    case Comparison::kNotEqual:
      return "notEqual";
    case Comparison::kLessEqual:
      return "lessThanEqual";
  }
  return "equal";
}

const char* CompareOperator(std::uint8_t control) {
  // The scalar operator form of the same comparison, used by ifc and breakc; any other value falls
  // back to "==".
  switch (static_cast<Comparison>(control)) {
    case Comparison::kGreater:
      return ">";
    case Comparison::kEqual:
      return "==";
    case Comparison::kGreaterEqual:
      return ">=";
    case Comparison::kLess:
      return "<";
    case Comparison::kNotEqual:
      return "!=";
    case Comparison::kLessEqual:
      return "<=";
  }
  return "==";
}

// The helpers a translation may call, each emitted only when used. Direct3D defines the
// reciprocal and the logarithm of 0 as infinities, takes the magnitude of negative inputs to
// rsq, log and pow, and gives exactly 1 for rsq(1).
struct HelperCode {
  const char* name;
  const char* code;
};
// mvInf comes first because the other helpers refer to it, and Run emits helpers in array order.
// mvPow of a zero base gives 1 for y == 0, 0 for y > 0 and mvInf otherwise.
constexpr HelperCode kHelpers[] = {
    {"mvInf", "const float mvInf = uintBitsToFloat(0x7F800000u);\n"},
    {"mvRcp", "float mvRcp(float x) { return x == 0.0 ? mvInf : 1.0 / x; }\n"},
    {"mvRsq",
     "float mvRsq(float x) {\n  float a = abs(x);\n"
     "  return a == 0.0 ? mvInf : a == 1.0 ? 1.0 : inversesqrt(a);\n}\n"},
    {"mvLog", "float mvLog(float x) { float a = abs(x); return a == 0.0 ? -mvInf : log2(a); }\n"},
    {"mvPow",
     "float mvPow(float x, float y) {\n  float a = abs(x);\n"
     "  if (a == 0.0) return y == 0.0 ? 1.0 : y > 0.0 ? 0.0 : mvInf;\n"
     "  return exp2(y * log2(a));\n}\n"},
};

class Translator {
 public:
  // first_ switches on clamped constant reads, tc# coordinate copies, the older texkill and tex
  // forms, and r0 as the output; limits_ bounds every per-register loop below.
  explicit Translator(const ShaderProgram& program)
      : program_(program),
        version_(program.version),
        first_(program.version.first()),
        limits_(LimitsOf(program.version)) {}

  std::string Run() {
    // Scan must run first: every later step relies on used_, the def maps, labels_ and the
    // relative-read flags.
    Scan();
    std::ostringstream functions;
    // Functions are generated before the globals because Use() fills helpers_ only while
    // instructions are being translated.
    EmitFunctions(functions);
    std::ostringstream out;
    out << "precision highp int;\n";
    EmitGlobals(out);
    for (const HelperCode& helper : kHelpers) {
      if (helpers_.count(helper.name)) out << helper.code;
    }
    // Prototypes let body() or any subroutine call a sub that is defined later in the text.
    for (std::uint32_t label : labels_) out << "void sub" << label << "();\n";
    out << functions.str();
    EmitMain(out);
    return out.str();
  }

 private:
  // ---- What the program uses ----

  void Scan() {
    for (const Instruction& in : program_.instructions) {
      // A later def of the same register number overwrites the earlier one; only the last values
      // are kept.
      if (in.opcode == kDef) floatDefs_[in.destination.number] = in.values;
      if (in.opcode == kDefI) intDefs_[in.destination.number] = in.values;
      // A boolean def is true when its first value word is nonzero.
      if (in.opcode == kDefB) boolDefs_[in.destination.number] = in.values[0] != 0;
      if (in.opcode == kLabel) labels_.insert(in.sources[0].number);
      if (in.opcode == kDcl) declarations_.push_back(in);
      // dcl destinations are not counted as uses, so a declared input that is never read gets no
      // variable unless relative input reads exist (see HasInput).
      if (in.hasDestination && in.opcode != kDcl) Note(in.destination.type, in.destination.number);
      for (int i = 0; i < in.sourceCount; ++i) NoteSource(in.sources[i]);
      // Matrix ops read the consecutive registers after sources[1], so those registers are noted
      // too: m4x4 r0, v0, c10 notes c10 through c13. Up to three extra rows are noted whatever the
      // opcode's row count, but never past the register file's limit.
      if ((in.opcode == kM4x4 || in.opcode == kM4x3 || in.opcode == kM3x4 || in.opcode == kM3x3 ||
           in.opcode == kM3x2)) {
        for (std::uint32_t k = 1; k < 4; ++k) {
          Source row = in.sources[1];
          row.number += k;
          if (row.number < limits_.Count(row.type)) NoteSource(row);
        }
      }
    }
  }

  void Note(RegisterType type, std::uint32_t number) { used_.insert({type, number}); }

  void NoteSource(const Source& s) {
    Note(s.type, s.number);
    // Any single relative read forces the constantAt or inputAt lookup functions to be emitted.
    if (s.relative && s.type == RegisterType::kConst) relativeConstants_ = true;
    if (s.relative && s.type == RegisterType::kInput) relativeInputs_ = true;
  }

  bool Uses(RegisterType type, std::uint32_t number) const {
    return used_.count({type, number}) != 0;
  }

  // An input register gets a variable when it is read, or may be read through v#[aL].
  bool HasInput(std::uint32_t number) const {
    if (Uses(RegisterType::kInput, number)) return true;
    if (!relativeInputs_) return false;
    // Under relative input reads, any declared input may be reached through v#[aL], so it needs a
    // variable even if it is never named directly.
    for (const Instruction& in : declarations_) {
      if (in.destination.type == RegisterType::kInput && in.destination.number == number) {
        return true;
      }
    }
    return false;
  }

  // ---- Declarations ----

  void EmitGlobals(std::ostringstream& out) {
    // A relative constant read may reach any index, so the uniform array takes its full size.
    // Otherwise it is sized by the highest directly read constant that is not def'd: reads of c3
    // and a def'd c7 give uConst[4].
    std::uint32_t uniformConstants = relativeConstants_ ? limits_.constants : 0;
    for (const auto& [type, number] : used_) {
      if (type == RegisterType::kConst && !floatDefs_.count(number)) {
        uniformConstants = std::max(uniformConstants, number + 1);
      }
    }
    if (uniformConstants) out << "uniform vec4 uConst[" << uniformConstants << "];\n";
    // The integer and boolean uniform arrays are declared whenever the version has such registers,
    // whether or not the program reads them.
    if (limits_.integers) out << "uniform ivec4 uConstI[" << limits_.integers << "];\n";
    if (limits_.booleans) out << "uniform bool uConstB[" << limits_.booleans << "];\n";
    // Def'd registers become GLSL constants named c#, i# and b#; RegisterValue, Integer and
    // Condition pick these names over the uniforms.
    for (const auto& [number, v] : floatDefs_) {
      out << "const vec4 c" << number << " = vec4(" << FloatLiteral(v[0]) << ", "
          << FloatLiteral(v[1]) << ", " << FloatLiteral(v[2]) << ", " << FloatLiteral(v[3])
          << ");\n";
    }
    for (const auto& [number, v] : intDefs_) {
      out << "const ivec4 i" << number << " = ivec4(" << IntLiteral(v[0]) << ", "
          << IntLiteral(v[1]) << ", " << IntLiteral(v[2]) << ", " << IntLiteral(v[3]) << ");\n";
    }
    for (const auto& [number, value] : boolDefs_) {
      out << "const bool b" << number << " = " << (value ? "true" : "false") << ";\n";
    }
    for (std::uint32_t n = 0; n < limits_.temps; ++n) {
      // In first_ mode r0 is declared even when unused, because main() copies it to fragColor.
      // Temps start at zero.
      if (Uses(RegisterType::kTemp, n) || (first_ && n == 0))
        out << "vec4 r" << n << " = vec4(0.0);\n";
    }
    for (std::uint32_t n = 0; n < limits_.inputs; ++n) {
      if (HasInput(n)) out << "vec4 v" << n << ";\n";
    }
    for (std::uint32_t n = 0; n < limits_.textures; ++n) {
      if (!Uses(RegisterType::kTexture, n)) continue;
      out << "vec4 t" << n << ";\n";
      // tc# keeps the original coordinate, because t# may be overwritten by a texture load while
      // tex and texcoord still need the coordinate.
      if (first_) out << "vec4 tc" << n << ";\n";
    }
    // oC0 starts at zero, so a program that never writes it outputs black with zero alpha.
    if (!first_) out << "vec4 oC0 = vec4(0.0);\n";
    if (Uses(RegisterType::kDepthOut, 0)) out << "float oDepth;\n";
    if (limits_.predicates) out << "bvec4 p0 = bvec4(false);\n";
    if (limits_.loopRegisters) out << "int aL = 0;\n";
    if (limits_.misc) out << "vec4 vPos;\nvec4 vFace;\n";
    // These lookups name the c# constants, the v# variables and uConst, so they must follow those
    // declarations.
    if (relativeConstants_) EmitConstantAt(out);
    if (relativeInputs_) EmitInputAt(out);
  }

  // Relative reads: a def'd register gives its literal, as a direct read does.
  void EmitConstantAt(std::ostringstream& out) {
    out << "vec4 constantAt(int i) {\n";
    for (const auto& [number, v] : floatDefs_) {
      out << "  if (i == " << number << ") return c" << number << ";\n";
    }
    // An out-of-range index is clamped into uConst's bounds; uConst has exactly limits_.constants
    // entries whenever this function is emitted.
    out << "  return uConst[clamp(i, 0, " << limits_.constants - 1 << ")];\n}\n";
  }

  void EmitInputAt(std::ostringstream& out) {
    out << "vec4 inputAt(int i) {\n";
    for (std::uint32_t n = 0; n < limits_.inputs; ++n) {
      if (HasInput(n)) out << "  if (i == " << n << ") return v" << n << ";\n";
    }
    // An index that matches no variable reads zero.
    out << "  return vec4(0.0);\n}\n";
  }

  // What an input register holds from the quad.
  std::string InputValue(RegisterType type, std::uint32_t number) const {
    const std::string coordinate0 = "vec4(vTexCoord0, 0.0, 1.0)";
    const std::string missing = "vec4(0.0, 0.0, 0.0, 1.0)";
    // Only texture coordinate set 0 carries data; t1 and higher read (0, 0, 0, 1).
    if (type == RegisterType::kTexture) return number == 0 ? coordinate0 : missing;
    // Versions other than kPs30 map inputs by number: v0 is the diffuse colour and every other
    // input is zero.
    if (version_ != kPs30) return number == 0 ? "vDiffuse" : "vec4(0.0)";
    // For kPs30 the first dcl of the register decides by usage and usage index; an undeclared
    // input reads zero.
    for (const Instruction& in : declarations_) {
      if (in.destination.type != RegisterType::kInput || in.destination.number != number) continue;
      const Declaration& d = in.declaration;
      if (d.usage == Usage::kTexCoord) return d.usageIndex == 0 ? coordinate0 : missing;
      if (d.usage == Usage::kColor) return d.usageIndex == 0 ? "vDiffuse" : "vec4(0.0)";
      return missing;
    }
    return "vec4(0.0)";
  }

  void EmitMain(std::ostringstream& out) {
    out << "void main() {\n";
    // Inputs and texture registers are filled before body() runs, because the translated code only
    // reads them.
    for (std::uint32_t n = 0; n < limits_.inputs; ++n) {
      if (HasInput(n)) out << "  v" << n << " = " << InputValue(RegisterType::kInput, n) << ";\n";
    }
    for (std::uint32_t n = 0; n < limits_.textures; ++n) {
      if (!Uses(RegisterType::kTexture, n)) continue;
      std::string value = InputValue(RegisterType::kTexture, n);
      if (first_) {
        out << "  tc" << n << " = " << value << ";\n  t" << n << " = tc" << n << ";\n";
      } else {
        out << "  t" << n << " = " << value << ";\n";
      }
    }
    if (limits_.misc) {
      // Direct3D's pixel centres are integers: GL's half-integer centres less a half.
      out << "  vPos = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n"
             "  vFace = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
    }
    // oDepth starts at the fragment's own depth, so a masked or predicated write that skips it
    // keeps the rasterised depth.
    if (Uses(RegisterType::kDepthOut, 0)) out << "  oDepth = gl_FragCoord.z;\n";
    out << "  body();\n";
    if (first_) {
      out << "  fragColor = r0;\n";
    } else {
      out << "  fragColor = oC0;\n";
      // Depth is written only outside first_ mode, and it is clamped to [0, 1] to match GL's depth
      // range.
      if (Uses(RegisterType::kDepthOut, 0)) out << "  gl_FragDepth = clamp(oDepth, 0.0, 1.0);\n";
    }
    out << "}\n";
  }

  // ---- Functions ----

  void EmitFunctions(std::ostringstream& out) {
    out << "void body() {\n";
    // Instructions before the first label form body(). Each label closes the open function and
    // starts sub#; a ret at the top nesting level closes the function and leaves it closed until
    // the next label.
    bool inFunction = true;
    indent_ = 1;
    for (std::size_t i = 0; i < program_.instructions.size(); ++i) {
      const Instruction& in = program_.instructions[i];
      if (in.opcode == kLabel) {
        // After a top-level ret no function is open, so there is no brace to close.
        if (inFunction) out << "}\n";
        out << "void sub" << in.sources[0].number << "() {\n";
        inFunction = true;
        indent_ = 1;
        continue;
      }
      if (in.opcode == kRet && indent_ == 1) {
        if (inFunction) out << "}\n";
        inFunction = false;
        continue;
      }
      if (!inFunction) continue;  // nothing runs between a ret and the next label
      // A co-issued pair reads its sources before either writes.
      if (i + 1 < program_.instructions.size() && program_.instructions[i + 1].coissue) {
        EmitPair(in, program_.instructions[i + 1], out);
        ++i;
        continue;
      }
      Emit(in, out);
    }
    if (inFunction) out << "}\n";
  }

  // Two spaces per nesting level.
  std::string Indent() const { return std::string(2 * static_cast<std::size_t>(indent_), ' '); }

  void Emit(const Instruction& in, std::ostringstream& out) {
    // Flow control is handled first, then texkill and setp, which do not assign a vec4; everything
    // else goes through Value and Assign.
    if (Flow(in, out)) return;
    if (in.opcode == kTexKill) {
      out << Indent() << Kill(in) << "\n";
      return;
    }
    if (in.opcode == kSetP) {
      std::string m = MaskLetters(in.destination.mask);
      // setp_gt p0.xy, r0, r1 gives "p0.xy = greaterThan(r0, r1).xy;"; the comparison is made on
      // all four components and then masked.
      out << Indent() << "p0." << m << " = " << CompareFunction(in.control) << "(" << Read(in, 0)
          << ", " << Read(in, 1) << ")." << m << ";\n";
      return;
    }
    std::string value = Value(in);
    if (value.empty()) return;  // nop, phase, declarations
    out << Indent() << Assign(in, value) << "\n";
  }

  void EmitPair(const Instruction& a, const Instruction& b, std::ostringstream& out) {
    // Both values go into locals before either register is written. The braces scope the names
    // first and second, so later pairs can reuse them.
    out << Indent() << "{\n";
    out << Indent() << "  vec4 first = " << Value(a) << ";\n";
    out << Indent() << "  vec4 second = " << Value(b) << ";\n";
    out << Indent() << "  " << Assign(a, "first") << "\n";
    out << Indent() << "  " << Assign(b, "second") << "\n";
    out << Indent() << "}\n";
  }

  // Branches, loops and calls; false for any other instruction.
  bool Flow(const Instruction& in, std::ostringstream& out) {
    switch (in.opcode) {
      case kIf:
        out << Indent() << "if (" << Condition(in.sources[0]) << ") {\n";
        ++indent_;
        return true;
      case kIfC:
        out << Indent() << "if (" << Scalar(in, 0) << " " << CompareOperator(in.control) << " "
            << Scalar(in, 1) << ") {\n";
        ++indent_;
        return true;
      case kElse:
        // else prints its brace one level out without changing indent_, because the if's level
        // stays open until endif.
        out << std::string(2 * static_cast<std::size_t>(indent_ - 1), ' ') << "} else {\n";
        return true;
      case kEndIf:
      case kEndRep:
        --indent_;
        out << Indent() << "}\n";
        return true;
      case kRep: {
        // loopCounter_ is never reset, so each rep and loop gets a unique counter name even when
        // nested.
        int n = loopCounter_++;
        // The count comes from the x component of the integer register and is clamped to 0 to 255
        // iterations.
        out << Indent() << "for (int rep" << n << " = 0; rep" << n << " < clamp("
            << Integer(in.sources[0]) << ".x, 0, 255); ++rep" << n << ") {\n";
        ++indent_;
        return true;
      }
      case kLoop:
        OpenLoop(in, out);
        return true;
      case kEndLoop:
        CloseLoop(out);
        return true;
      case kBreak:
        out << Indent() << "break;\n";
        return true;
      case kBreakC:
        out << Indent() << "if (" << Scalar(in, 0) << " " << CompareOperator(in.control) << " "
            << Scalar(in, 1) << ") break;\n";
        return true;
      case kBreakP:
        out << Indent() << "if (" << Condition(in.sources[0]) << ") break;\n";
        return true;
      case kCall:
        out << Indent() << "sub" << in.sources[0].number << "();\n";
        return true;
      case kCallNz:
        // callnz takes its label from sources[0] and its condition from sources[1].
        out << Indent() << "if (" << Condition(in.sources[1]) << ") sub" << in.sources[0].number
            << "();\n";
        return true;
      default:
        return false;
    }
  }

  // loop aL, i#: aL starts at i#.y and steps by i#.z, i#.x times; an enclosing loop's aL comes
  // back afterwards.
  void OpenLoop(const Instruction& in, std::ostringstream& out) {
    // The outer block scopes outerAL#; loops_ records the id and the count expression so the
    // matching endloop can step and restore aL. With i0 = (3, 0, 4, 0), aL takes the values 0, 4
    // and 8.
    int n = loopCounter_++;
    std::string count = Integer(in.sources[1]);
    loops_.push_back({n, count});
    out << Indent() << "{\n";
    ++indent_;
    out << Indent() << "int outerAL" << n << " = aL;\n"
        << Indent() << "aL = " << count << ".y;\n"
        << Indent() << "for (int loop" << n << " = 0; loop" << n << " < clamp(" << count
        << ".x, 0, 255); ++loop" << n << ") {\n";
    ++indent_;
  }

  void CloseLoop(std::ostringstream& out) {
    auto [n, count] = loops_.back();
    loops_.pop_back();
    // The step comes at the end of each iteration, so the first pass sees aL equal to the start
    // value in y.
    out << Indent() << "aL += " << count << ".z;\n";
    --indent_;
    // aL is restored after the inner for ends, so an enclosing loop continues with its own value.
    out << Indent() << "}\n" << Indent() << "aL = outerAL" << n << ";\n";
    --indent_;
    out << Indent() << "}\n";
  }

  std::string Condition(const Source& s) const {
    // A boolean constant reads its def'd literal if there is one, otherwise the uniform. Any other
    // source is taken as the predicate register, read at the first component of its swizzle and
    // negated for the kNot modifier.
    if (s.type == RegisterType::kConstBool) {
      return boolDefs_.count(s.number) ? "b" + std::to_string(s.number)
                                       : "uConstB[" + std::to_string(s.number) + "]";
    }
    std::string p = "p0." + std::string(1, "xyzw"[SwizzleComponent(s.swizzle, 0)]);
    return s.modifier == SourceModifier::kNot ? "!" + p : p;
  }

  std::string Integer(const Source& s) const {
    // A def'd integer register reads its constant ivec4, otherwise the uniform entry.
    return intDefs_.count(s.number) ? "i" + std::to_string(s.number)
                                    : "uConstI[" + std::to_string(s.number) + "]";
  }

  // ---- Values ----

  // The register as a vec4, before swizzle and modifier.
  std::string RegisterValue(const Source& s) const {
    std::string n = std::to_string(s.number);
    switch (s.type) {
      case RegisterType::kTemp:
        return "r" + n;
      case RegisterType::kTexture:
        return "t" + n;
      case RegisterType::kInput:
        // Relative reads add aL to the register number and go through inputAt or constantAt, which
        // handle def'd registers and out-of-range indices.
        return s.relative ? "inputAt(" + n + " + aL)" : "v" + n;
      case RegisterType::kConst: {
        std::string value = s.relative                   ? "constantAt(" + n + " + aL)"
                            : floatDefs_.count(s.number) ? "c" + n
                                                         : "uConst[" + n + "]";
        // In first_ mode every constant read, def'd or uniform, is clamped to [-1, 1].
        return first_ ? "clamp(" + value + ", -1.0, 1.0)" : value;
      }
      case RegisterType::kMisc:
        return s.number == kMiscPosition ? "vPos" : "vFace";
      default:
        // Register types not listed here read zero.
        return "vec4(0.0)";
    }
  }

  std::string Modified(const Source& s, const std::string& x) const {
    using M = SourceModifier;
    // The modifier wraps the already swizzled value. The divide modifiers project xy: (2, 4, 2, 1)
    // with kDivideZ gives (1, 2, 0, 1).
    switch (s.modifier) {
      case M::kNegate:
        return "(-" + x + ")";
      case M::kBias:
        return "(" + x + " - 0.5)";
      case M::kBiasNegate:
        return "(0.5 - " + x + ")";
      case M::kSign:
        return "(2.0 * " + x + " - 1.0)";
      case M::kSignNegate:
        return "(1.0 - 2.0 * " + x + ")";
      case M::kComplement:
        return "(1.0 - " + x + ")";
      case M::kTimes2:
        return "(2.0 * " + x + ")";
      case M::kTimes2Negate:
        return "(-2.0 * " + x + ")";
      case M::kDivideZ:
        return "vec4(" + x + ".xy / " + x + ".z, 0.0, 1.0)";
      case M::kDivideW:
        return "vec4(" + x + ".xy / " + x + ".w, 0.0, 1.0)";
      case M::kAbs:
        return "abs(" + x + ")";
      case M::kAbsNegate:
        return "(-abs(" + x + "))";
      default:
        return x;
    }
  }

  std::string Read(const Source& s) const {
    std::string value = RegisterValue(s);
    // An identity swizzle is left off, to keep the text short.
    if (s.swizzle != kIdentitySwizzle) value += "." + SwizzleLetters(s.swizzle);
    return Modified(s, value);
  }

  std::string Read(const Instruction& in, int i) const { return Read(in.sources[i]); }

  // A source read as one number: the component its replicate swizzle picks.
  std::string Scalar(const Instruction& in, int i) const {
    const Source& s = in.sources[i];
    // The swizzle is dropped for the one component it puts first, and the modifier is then applied
    // to that scalar: r0.y negated gives "(-r0.y)".
    return Modified(s, RegisterValue(s) + "." + "xyzw"[SwizzleComponent(s.swizzle, 0)]);
  }

  // rows is the number of output components and four chooses 4- or 3-component dot products;
  // unused outputs are 0.0. m3x2 gives vec4(dot(a.xyz, cN.xyz), dot(a.xyz, cN+1.xyz), 0.0, 0.0).
  // Each row reuses sources[1]'s swizzle and modifier with its number raised by k.
  std::string Matrix(const Instruction& in, int rows, bool four) {
    std::string a = Read(in, 0);
    std::string result = "vec4(";
    for (int k = 0; k < 4; ++k) {
      if (k > 0) result += ", ";
      if (k >= rows) {
        result += "0.0";
        continue;
      }
      Source row = in.sources[1];
      row.number += static_cast<std::uint32_t>(k);
      std::string m = Read(row);
      result += four ? "dot(" + a + ", " + m + ")" : "dot(" + a + ".xyz, " + m + ".xyz)";
    }
    return result + ")";
  }

  std::string Use(const char* name) {
    // Every helper depends on mvInf, so it is always pulled in alongside.
    helpers_.insert(name);
    if (std::strcmp(name, "mvInf") != 0) helpers_.insert("mvInf");
    return name;
  }

  // The value an instruction computes, as a vec4; empty for one that computes none.
  std::string Value(const Instruction& in) {
    // The lambdas rebuild the read text on each call, so an operand used twice appears twice in
    // the output, as in nrm.
    auto a = [&] { return Read(in, 0); };
    auto b = [&] { return Read(in, 1); };
    auto c = [&] { return Read(in, 2); };
    switch (in.opcode) {
      case kMov:
        return a();
      case kAdd:
        return a() + " + " + b();
      case kSub:
        return a() + " - " + b();
      case kMul:
        return a() + " * " + b();
      case kMad:
        return a() + " * " + b() + " + " + c();
      case kLrp:
        // lrp is a * (b - c) + c, which is the same as mix(c, b, a).
        return a() + " * (" + b() + " - " + c() + ") + " + c();
      case kDp3:
        return "vec4(dot(" + a() + ".xyz, " + b() + ".xyz))";
      case kDp4:
        return "vec4(dot(" + a() + ", " + b() + "))";
      case kDp2Add:
        return "vec4(dot(" + a() + ".xy, " + b() + ".xy) + " + Scalar(in, 2) + ")";
      case kMin:
        return "min(" + a() + ", " + b() + ")";
      case kMax:
        return "max(" + a() + ", " + b() + ")";
      case kRcp:
        // The scalar helpers apply Direct3D's results for zero and negative inputs; vec4()
        // replicates the result to all four components.
        return "vec4(" + Use("mvRcp") + "(" + Scalar(in, 0) + "))";
      case kRsq:
        return "vec4(" + Use("mvRsq") + "(" + Scalar(in, 0) + "))";
      case kLog:
        return "vec4(" + Use("mvLog") + "(" + Scalar(in, 0) + "))";
      case kExp:
        return "vec4(exp2(" + Scalar(in, 0) + "))";
      case kPow:
        return "vec4(" + Use("mvPow") + "(" + Scalar(in, 0) + ", " + Scalar(in, 1) + "))";
      case kFrc:
        return "fract(" + a() + ")";
      case kAbs:
        return "abs(" + a() + ")";
      case kNrm:
        return "(" + a() + " * inversesqrt(dot(" + a() + ".xyz, " + a() + ".xyz)))";
      case kCrs:
        return "vec4(cross(" + a() + ".xyz, " + b() + ".xyz), 0.0)";
      case kSinCos:
        // The cosine goes in x and the sine in y.
        return "vec4(cos(" + Scalar(in, 0) + "), sin(" + Scalar(in, 0) + "), 0.0, 0.0)";
      case kCmp:
        // mix with a bvec picks b where a's component is at least 0 and c elsewhere, one component
        // at a time.
        return "mix(" + c() + ", " + b() + ", greaterThanEqual(" + a() + ", vec4(0.0)))";
      case kCnd:
        // Outside kPs14, cnd tests a single scalar against 0.5 for the whole vector; kPs14 tests
        // each component.
        if (version_ != kPs14) return "(" + Scalar(in, 0) + " > 0.5 ? " + b() + " : " + c() + ")";
        return "mix(" + c() + ", " + b() + ", greaterThan(" + a() + ", vec4(0.5)))";
      case kM4x4:
        return Matrix(in, 4, true);
      case kM4x3:
        return Matrix(in, 3, true);
      case kM3x4:
        return Matrix(in, 4, false);
      case kM3x3:
        return Matrix(in, 3, false);
      case kM3x2:
        return Matrix(in, 2, false);
      case kDsx:
        return "dFdx(" + a() + ")";
      case kDsy:
        return "dFdy(" + a() + ")";
      case kTex:
      case kTexLdd:
      case kTexLdl:
        return Sample(in);
      case kTexCoord:
        return TexCoord(in);
      default:
        return "";
    }
  }

  std::string Sample(const Instruction& in) const {
    if (first_) {
      // In first_ mode the sampler stage is the destination register's number; kPs14 samples at
      // its source coordinate, older versions at the stage's tc#.
      std::uint32_t stage = in.destination.number;
      std::string coordinate = version_ == kPs14 ? Read(in, 0) : "tc" + std::to_string(stage);
      return "texture(uSampler" + std::to_string(stage) + ", " + coordinate + ".xy)";
    }
    const Source& sampler = in.sources[1];
    std::string s = "uSampler" + std::to_string(sampler.number);
    std::string coordinate = Read(in, 0);
    std::string sample;
    if (in.opcode == kTexLdd) {
      sample = "textureGrad(" + s + ", " + coordinate + ".xy, " + Read(in, 2) + ".xy, " +
               Read(in, 3) + ".xy)";
    } else if (in.opcode == kTexLdl) {
      // textureLod takes the level of detail from the coordinate's w.
      sample = "textureLod(" + s + ", " + coordinate + ".xy, " + coordinate + ".w)";
    } else if (in.control == kTexLdProject) {
      sample = "textureProj(" + s + ", " + coordinate + ")";
    } else if (in.control == kTexLdBias) {
      sample = "texture(" + s + ", " + coordinate + ".xy, " + coordinate + ".w)";
    } else {
      sample = "texture(" + s + ", " + coordinate + ".xy)";
    }
    // A sampler swizzle reorders the fetched colour.
    if (sampler.swizzle != kIdentitySwizzle) sample += "." + SwizzleLetters(sampler.swizzle);
    return sample;
  }

  std::string TexCoord(const Instruction& in) const {
    if (version_ == kPs14) return Read(in, 0);  // texcrd
    // Older versions copy the stage's original coordinate, clamped to [0, 1].
    return "clamp(tc" + std::to_string(in.destination.number) + ", 0.0, 1.0)";
  }

  // texkill: discards the pixel when a tested component is below 0 (under a predicate, only
  // the components whose predicate holds are tested).
  std::string Kill(const Instruction& in) const {
    const Destination& d = in.destination;
    std::string value;
    std::uint8_t mask = d.mask;
    if (first_) {
      // ps_1_x tests the first three components; ps_1_1..1_3 test the texture coordinates.
      value = version_ == kPs14 || d.type == RegisterType::kTemp
                  ? RegisterValue(Source{d.type, d.number})
                  : "tc" + std::to_string(d.number);
      // The mask is forced to x, y and z whatever the destination's write mask.
      mask = 0x7;
    } else {
      value = RegisterValue(Source{d.type, d.number});
    }
    std::string condition;
    for (char c : MaskLetters(mask)) {
      std::string term = value + "." + c + " < 0.0";
      if (in.predicated) {
        term = PredicateComponents(in.predicate, std::string(1, c)) + " && " + term;
      }
      // Tests are ORed, so mask 0x3 on r1 gives "if ((r1.x < 0.0) || (r1.y < 0.0)) discard;".
      condition += (condition.empty() ? "(" : " || (") + term + ")";
    }
    return "if (" + condition + ") discard;";
  }

  // The statement that stores a value through the destination's scale, saturation, write mask
  // and predicate.
  std::string Assign(const Instruction& in, std::string value) const {
    const Destination& d = in.destination;
    // d.shift + 3 indexes this table, so shift must lie in -3 to 3: shift 1 scales by 2.0 and
    // shift -1 by 0.5. The scale applies before saturation.
    static const char* const kScales[] = {"0.125", "0.25", "0.5", "", "2.0", "4.0", "8.0"};
    if (d.shift != 0) value = "(" + value + ") * " + kScales[d.shift + 3];
    if (d.result & kResultSaturate) value = "clamp(" + value + ", 0.0, 1.0)";
    // Any destination type other than temp, texture or depth is written to oC0.
    std::string target = d.type == RegisterType::kTemp       ? "r" + std::to_string(d.number)
                         : d.type == RegisterType::kTexture  ? "t" + std::to_string(d.number)
                         : d.type == RegisterType::kDepthOut ? "oDepth"
                                                             : "oC0";
    std::string m = MaskLetters(d.mask);
    if (d.type == RegisterType::kDepthOut) {
      // Depth is scalar: only x of the value is stored, under the predicate's component for x.
      value = "(" + value + ").x";
      if (!in.predicated) return "oDepth = " + value + ";";
      return "if (" + PredicateComponents(in.predicate, "x") + ") oDepth = " + value + ";";
    }
    // A full mask assigns the whole vec4. Otherwise both sides carry the mask letters: mask xz
    // gives "r0.xz = (value).xz;".
    bool full = d.mask == 0xF;
    std::string lhs = full ? target : target + "." + m;
    std::string rhs = full ? value : "(" + value + ")." + m;
    if (!in.predicated) return lhs + " = " + rhs + ";";
    // mix with a boolean selector keeps the old value wherever the predicate component is false.
    return lhs + " = mix(" + lhs + ", " + rhs + ", " + PredicateComponents(in.predicate, m) + ");";
  }

  // The predicate's components for the written ones: (p0.yx) on .xz reads p0.y and p0.x.
  static std::string PredicateComponents(const Source& p, const std::string& written) {
    std::string letters;
    // 'w' sorts before 'x' in ASCII, so it is mapped to index 3 separately, while x, y and z map
    // to 0, 1 and 2 through c - 'x'.
    for (char c : written) letters += "xyzw"[SwizzleComponent(p.swizzle, c == 'w' ? 3 : c - 'x')];
    std::string value = "p0." + letters;
    if (p.modifier != SourceModifier::kNot) return value;
    // GLSL's ! accepts only a scalar bool, so a vector of predicate components is negated with
    // not().
    return letters.size() == 1 ? "!" + value : "not(" + value + ")";
  }

  const ShaderProgram& program_;
  ShaderVersion version_;
  bool first_;
  RegisterLimits limits_;
  // Def values are the raw 32-bit words, keyed by register number; the maps are ordered, so
  // constants are emitted in register order.
  std::map<std::uint32_t, std::array<std::uint32_t, 4>> floatDefs_, intDefs_;
  std::map<std::uint32_t, bool> boolDefs_;
  std::set<std::uint32_t> labels_;
  std::vector<Instruction> declarations_;
  // Every register that is read or written, keyed by type and number; it decides which GLSL
  // variables get declared.
  std::set<std::pair<RegisterType, std::uint32_t>> used_;
  bool relativeConstants_ = false, relativeInputs_ = false;
  std::set<std::string> helpers_;
  // The current nesting depth of emitted blocks; flow instructions change it and Indent reads it.
  int indent_ = 1;
  int loopCounter_ = 0;
  // The stack of open loops: each entry is a loop's unique id and the integer-constant expression
  // that CloseLoop steps aL by.
  std::vector<std::pair<int, std::string>> loops_;
};

}  // namespace

// A fresh Translator is built for each call, because its members accumulate during Run.
std::string TranslateShader(const ShaderProgram& program) { return Translator(program).Run(); }

}  // namespace mv::gfx::gles
