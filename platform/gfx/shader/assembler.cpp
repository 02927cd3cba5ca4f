/*
 * Turns pixel shader assembly text into a parsed program and then into token words. ParseShader
 * runs the preprocessor and feeds each resulting line to a Parser. The first line must name the
 * version; every later line becomes one Instruction: an optional coissue '+', an optional
 * predicate, then the mnemonic split at underscores into the instruction and its modifiers, then
 * the operands in the shape the instruction table gives. The helpers for registers, sources,
 * destinations and numbers report failure as a message (Problem), which ParseShader prefixes with
 * the file and line. After the last line the whole program is validated, and the Assemble
 * functions encode it.
 */
#include "platform/gfx/shader/assembler.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/gfx/shader/instructions.h"
#include "platform/gfx/shader/preprocess.h"

namespace mv::gfx::shader {

namespace {

using enum Opcode;
using Problem = std::optional<std::string>;

// A shader file larger than this is no shader.
constexpr std::size_t kMaxShaderFile = 1u << 20;

// Commas split operands only outside brackets and parentheses: "r0, c[aL + 2], v1" gives three.
// Blank text gives none; a trailing comma leaves an empty last operand that fails later as a
// register.
std::vector<std::string_view> SplitOperands(std::string_view text) {
  std::vector<std::string_view> operands;
  text = Trim(text);
  if (text.empty()) return operands;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[' || text[i] == '(') ++depth;
    if (text[i] == ']' || text[i] == ')') --depth;
    if (text[i] == ',' && depth == 0) {
      operands.push_back(Trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  operands.push_back(Trim(text.substr(start)));
  return operands;
}

// Decimal only, and the whole text must be consumed. A minus sign, trailing letters, empty text or
// a value past 32 bits give nullopt.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// xyzw or rgba letters to component numbers.
std::optional<std::vector<int>> Components(std::string_view letters) {
  std::vector<int> components;
  for (char c : letters) {
    const char* at = std::strchr("xyzw", c);
    const char* colour = std::strchr("rgba", c);
    // strchr also finds the terminating NUL of "xyzw", which would yield component 4, so '\0' is
    // turned away explicitly.
    if (c == '\0' || (!at && !colour)) return std::nullopt;
    // The index is the letter's offset in its string: x or r is 0, w or a is 3. Letters of both
    // sets may be mixed, as in "xg".
    components.push_back(at ? static_cast<int>(at - "xyzw") : static_cast<int>(colour - "rgba"));
  }
  return components;
}

std::optional<std::uint8_t> ParseSwizzle(std::string_view letters) {
  auto components = Components(letters);
  // Short swizzles repeat their last component: ".xy" becomes x, y, y, y and ".z" becomes z, z, z,
  // z. Five letters or none fail.
  if (!components || components->empty() || components->size() > 4) return std::nullopt;
  while (components->size() < 4) components->push_back(components->back());
  auto& c = *components;
  return MakeSwizzle(c[0], c[1], c[2], c[3]);
}

// number is kept at most 0x7FF by ParseRegister, also after an address offset is added.
struct RegisterRef {
  RegisterType type = RegisterType::kTemp;
  std::uint32_t number = 0;
  bool relative = false;
  std::uint8_t relativeComponent = 0;
};

// "[aL]", "[aL + 3]", "[2 + aL.x]": the offset and the loop register's component.
Problem ParseRelative(std::string_view inside, RegisterRef* reg) {
  bool loop = false;
  for (std::string_view rest = inside; !Trim(rest).empty();) {
    std::size_t plus = rest.find('+');
    std::string_view term = Trim(rest.substr(0, plus));
    if (term == "al" || term.starts_with("al.")) {
      if (loop) return std::string("aL appears twice in an address");
      loop = true;
      // Longer than "al" means the "al." form; what follows the dot must be exactly one component
      // letter.
      if (term.size() > 2) {
        auto swizzle = Components(term.substr(3));
        if (!swizzle || swizzle->size() != 1)
          return std::string("aL is addressed through one component");
        reg->relativeComponent = static_cast<std::uint8_t>((*swizzle)[0]);
      }
    } else if (auto offset = ParseNumber(term)) {
      reg->number += *offset;
    } else {
      return "cannot read the address [" + std::string(inside) + "]";
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // An address made only of constants, such as [3], is refused.
  if (!loop) return "an address needs aL: [" + std::string(inside) + "]";
  reg->relative = true;
  return std::nullopt;
}

// A register name in lower case, with an optional address; *rest gets what follows it.
Problem ParseRegister(std::string_view text, RegisterRef* reg, std::string_view* rest) {
  struct Named {
    const char* name;
    RegisterType type;
    std::uint32_t number;
  };
  static constexpr Named kNamed[] = {{"odepth", RegisterType::kDepthOut, 0},
                                     {"vpos", RegisterType::kMisc, kMiscPosition},
                                     {"vface", RegisterType::kMisc, kMiscFace},
                                     {"al", RegisterType::kLoop, 0}};
  std::size_t end = 0;
  while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
  std::string_view word = text.substr(0, end);
  bool found = false;
  for (const Named& named : kNamed) {
    if (word == named.name) {
      *reg = RegisterRef{named.type, named.number};
      found = true;
    }
  }
  if (!found) {
    static constexpr std::pair<const char*, RegisterType> kFiles[] = {
        {"oc", RegisterType::kColorOut}, {"r", RegisterType::kTemp},
        {"v", RegisterType::kInput},     {"c", RegisterType::kConst},
        {"t", RegisterType::kTexture},   {"s", RegisterType::kSampler},
        {"i", RegisterType::kConstInt},  {"b", RegisterType::kConstBool},
        {"p", RegisterType::kPredicate}, {"l", RegisterType::kLabel}};
    for (auto [prefix, type] : kFiles) {
      std::string_view p(prefix);
      if (!word.starts_with(p)) continue;
      std::string_view digits = word.substr(p.size());
      // A constant may drop its number when an address follows directly, as in c[al + 4]. It
      // starts at 0 and takes the offset.
      bool bare =
          digits.empty() && type == RegisterType::kConst && end < text.size() && text[end] == '[';
      auto number = bare ? std::optional<std::uint32_t>(0) : ParseNumber(digits);
      // Each prefix in the table has its own first letter, so after the first match no other
      // prefix could apply, and leaving on bad digits loses nothing.
      if (!number) break;
      if (*number > 0x7FF) return "register number " + std::string(digits) + " is too large";
      *reg = RegisterRef{type, *number};
      found = true;
      break;
    }
  }
  if (!found) return "unknown register " + std::string(word.empty() ? text : word);
  text.remove_prefix(end);
  // The address must follow the name with no space between them.
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::string("an address lacks its ]");
    if (Problem p = ParseRelative(text.substr(1, close - 1), reg)) return p;
    // Checked again because the offset can carry a valid number past the limit: c2040[al + 10]
    // comes to 2050.
    if (reg->number > 0x7FF) return std::string("register number is too large");
    text.remove_prefix(close + 1);
  }
  *rest = text;
  return std::nullopt;
}

// Without a mask every component is written (0xF). Letters must rise strictly: ".xz" gives mask 1
// | 4 = 5, while ".zx" and ".xx" are refused.
Problem ParseDestination(std::string_view text, Destination* d) {
  RegisterRef reg;
  std::string_view rest;
  if (Problem p = ParseRegister(text, &reg, &rest)) return p;
  if (reg.relative) return std::string("a destination cannot be addressed relatively");
  d->type = reg.type;
  d->number = reg.number;
  d->mask = 0xF;
  if (rest.empty()) return std::nullopt;
  // Anything after the register other than a dot and component letters makes the operand
  // unreadable.
  auto components = rest[0] == '.' ? Components(rest.substr(1)) : std::nullopt;
  if (!components || components->empty()) return "cannot read " + std::string(text);
  std::uint8_t mask = 0;
  int last = -1;
  for (int c : *components) {
    if (c <= last) return "write mask " + std::string(rest) + " is not in x, y, z, w order";
    last = c;
    mask = static_cast<std::uint8_t>(mask | 1 << c);
  }
  d->mask = mask;
  return std::nullopt;
}

// Joins a prefix (negate, complement, not) and a suffix modifier into one token modifier.
Problem Combine(SourceModifier prefix, SourceModifier suffix, SourceModifier* out) {
  using M = SourceModifier;
  // With only one side given, that side is the result; a pair is only possible with a leading '-'.
  // "-r0_bx2" becomes kSignNegate, "1-r0_bias" is refused and "-r0_dz" is refused.
  if (suffix == M::kNone) {
    *out = prefix;
    return std::nullopt;
  }
  if (prefix == M::kNone) {
    *out = suffix;
    return std::nullopt;
  }
  if (prefix != M::kNegate) return std::string("1- and ! combine with no other modifier");
  switch (suffix) {
    case M::kBias:
      *out = M::kBiasNegate;
      return std::nullopt;
    case M::kSign:
      *out = M::kSignNegate;
      return std::nullopt;
    case M::kTimes2:
      *out = M::kTimes2Negate;
      return std::nullopt;
    case M::kAbs:
      *out = M::kAbsNegate;
      return std::nullopt;
    default:
      return std::string("- does not combine with _dz or _dw");
  }
}

std::optional<SourceModifier> SuffixModifier(std::string_view name) {
  using M = SourceModifier;
  if (name == "bias") return M::kBias;
  if (name == "bx2") return M::kSign;
  if (name == "x2") return M::kTimes2;
  // db and da are accepted as other spellings of dz and dw.
  if (name == "dz" || name == "db") return M::kDivideZ;
  if (name == "dw" || name == "da") return M::kDivideW;
  if (name == "abs") return M::kAbs;
  return std::nullopt;
}

Problem ParseSource(std::string_view text, Source* s) {
  SourceModifier prefix = SourceModifier::kNone, suffix = SourceModifier::kNone;
  // The complement is "1-" with optional spaces, as in "1 - r0". A '1' not followed by '-' makes
  // the operand unreadable.
  if (text.starts_with("1")) {
    std::string_view after = Trim(text.substr(1));
    if (!after.starts_with("-")) return "cannot read " + std::string(text);
    prefix = SourceModifier::kComplement;
    text = Trim(after.substr(1));
  } else if (text.starts_with("-")) {
    prefix = SourceModifier::kNegate;
    text = Trim(text.substr(1));
  } else if (text.starts_with("!")) {
    prefix = SourceModifier::kNot;
    text = Trim(text.substr(1));
  }
  RegisterRef reg;
  std::string_view rest;
  if (Problem p = ParseRegister(text, &reg, &rest)) return p;
  s->type = reg.type;
  s->number = reg.number;
  s->relative = reg.relative;
  s->relativeComponent = reg.relativeComponent;
  bool swizzled = false;
  // The text after the register is cut into pieces that each start with '.' or '_'. At most one
  // swizzle and one suffix are taken, in either order ("r0.x_abs" or "r0_abs.x"); a second of
  // either one is an error.
  while (!rest.empty()) {
    char lead = rest[0];
    std::size_t end = 1;
    while (end < rest.size() && rest[end] != '.' && rest[end] != '_') ++end;
    std::string_view word = rest.substr(1, end - 1);
    rest.remove_prefix(end);
    if (lead == '.' && !swizzled) {
      auto swizzle = ParseSwizzle(word);
      if (!swizzle) return "cannot read swizzle ." + std::string(word);
      s->swizzle = *swizzle;
      swizzled = true;
    } else if (lead == '_' && suffix == SourceModifier::kNone && SuffixModifier(word)) {
      suffix = *SuffixModifier(word);
    } else {
      return "cannot read " + std::string(1, lead) + std::string(word) + " after a register";
    }
  }
  return Combine(prefix, suffix, &s->modifier);
}

Problem ParseFloat(std::string_view text, std::uint32_t* bits) {
  // std::from_chars takes no leading '+', so it is removed here.
  if (text.starts_with("+")) text.remove_prefix(1);
  // A C-style "f" suffix ("0.5f"), but not the f of "inf".
  if (text.size() > 1 && text.back() == 'f' &&
      (std::isdigit(static_cast<unsigned char>(text[text.size() - 2])) ||
       text[text.size() - 2] == '.')) {
    // "0.5f" and "1.f" lose the f; "inf" keeps it because its f follows a letter.
    text.remove_suffix(1);
  }
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for a float, such as 1e50, gets its own message rather than the generic
  // one.
  if (error == std::errc::result_out_of_range) return std::string(text) + " is out of range";
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return "cannot read the number " + std::string(text);
  }
  // The word holds the float's bit pattern; memcpy copies it without breaking aliasing rules.
  std::memcpy(bits, &value, sizeof value);
  return std::nullopt;
}

Problem ParseInteger(std::string_view text, std::uint32_t* bits) {
  if (text.starts_with("+")) text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return "cannot read the integer " + std::string(text);
  }
  *bits = static_cast<std::uint32_t>(value);
  return std::nullopt;
}

struct UsageName {
  const char* name;
  Usage usage;
};
constexpr UsageName kUsages[] = {{"position", Usage::kPosition},
                                 {"blendweight", Usage::kBlendWeight},
                                 {"blendindices", Usage::kBlendIndices},
                                 {"normal", Usage::kNormal},
                                 {"psize", Usage::kPointSize},
                                 {"texcoord", Usage::kTexCoord},
                                 {"tangent", Usage::kTangent},
                                 {"binormal", Usage::kBinormal},
                                 {"tessfactor", Usage::kTessFactor},
                                 {"positiont", Usage::kPositionT},
                                 {"color", Usage::kColor},
                                 {"fog", Usage::kFog},
                                 {"depth", Usage::kDepth},
                                 {"sample", Usage::kSample}};

// A usage with its index, e.g. "texcoord3".
bool ParseUsage(std::string_view word, Declaration* declaration) {
  // Trailing digits are the index: "texcoord3" is texcoord with index 3, and "color" alone is
  // index 0. The name is compared whole, so "positiont" does not match "position". An index above
  // 15 fails.
  std::size_t digits = word.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(word[digits - 1]))) --digits;
  std::string_view name = word.substr(0, digits);
  for (const UsageName& usage : kUsages) {
    if (name != usage.name) continue;
    auto index =
        digits == word.size() ? std::optional<std::uint32_t>(0) : ParseNumber(word.substr(digits));
    if (!index || *index > 15) return false;
    declaration->usage = usage.usage;
    declaration->usageIndex = static_cast<std::uint8_t>(*index);
    return true;
  }
  return false;
}

// One Parser reads one program. It remembers whether the version line has been seen, and whether
// the current dcl already carries a usage, between its calls.
class Parser {
 public:
  explicit Parser(ShaderProgram* program) : program_(program) {}

  Problem Line(const SourceLine& line) {
    // Lower-casing the whole line makes mnemonics, registers and modifiers case-insensitive for
    // every helper.
    std::string text = AsciiLower(line.text);
    if (!versionRead_) return Version(text);
    Instruction in;
    in.line = line.line;
    in.file = line.file;
    if (Problem p = Statement(text, &in)) return p;
    program_->instructions.push_back(in);
    return std::nullopt;
  }

  bool versionRead() const { return versionRead_; }

 private:
  Problem Version(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
      // Dots become underscores, so "ps.2.0" and "ps_2_0" name the same version. After that the
      // spelling must match exactly.
      if (c == '.') c = '_';
    }
    if (name.starts_with("vs_")) return std::string("vertex shaders are not supported");
    static constexpr std::pair<const char*, ShaderVersion> kVersions[] = {
        {"ps_1_1", kPs11}, {"ps_1_2", kPs12}, {"ps_1_3", kPs13}, {"ps_1_4", kPs14},
        {"ps_2_0", kPs20}, {"ps_2_x", kPs2x}, {"ps_3_0", kPs30}};
    for (auto [spelling, version] : kVersions) {
      if (name == spelling) {
        program_->version = version;
        versionRead_ = true;
        return std::nullopt;
      }
    }
    if (name.starts_with("ps_")) return name + " is not supported";
    return "the shader starts with its version (ps_2_0 and the like), not " + name;
  }

  Problem Statement(std::string_view text, Instruction* in) {
    // A leading '+' marks the instruction as coissued with the one before it.
    if (text.starts_with("+")) {
      in->coissue = true;
      text = Trim(text.substr(1));
    }
    if (text.starts_with("(")) {
      std::size_t close = text.find(')');
      if (close == std::string_view::npos) return std::string("a predicate lacks its )");
      in->predicated = true;
      // The predicate is read as a source, so "(!p0.x)" negates it through the '!' prefix.
      if (Problem p = ParseSource(Trim(text.substr(1, close - 1)), &in->predicate)) return p;
      text = Trim(text.substr(close + 1));
    }
    std::size_t end = 0;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view mnemonic = text.substr(0, end);
    std::vector<std::string_view> operands = SplitOperands(text.substr(end));
    if (mnemonic.starts_with("ps_") || mnemonic.starts_with("vs_")) {
      return std::string("a second version line");
    }
    std::vector<std::string_view> parts;
    // The mnemonic splits at every underscore: "texld_pp" gives texld and pp, and "dcl_texcoord0"
    // gives dcl and texcoord0.
    for (std::size_t start = 0;;) {
      std::size_t under = mnemonic.find('_', start);
      parts.push_back(mnemonic.substr(start, under - start));
      if (under == std::string_view::npos) break;
      start = under + 1;
    }
    const InstructionInfo* info = FindInstruction(parts[0], program_->version, &in->control);
    if (!info) return "unknown instruction " + std::string(parts[0]);
    in->opcode = info->opcode;
    if (Problem p = AvailabilityProblem(*info, std::string(parts[0]), program_->version)) return p;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (Problem p = Modifier(parts[i], in)) return p;
    }
    // An if or break that took a comparison becomes its comparing form: "if_gt" becomes kIfC.
    if ((in->opcode == kIf || in->opcode == kBreak) && in->control != 0) {
      in->opcode = in->opcode == kIf ? kIfC : kBreakC;
    }
    if (in->opcode == kSetP && in->control == 0)
      return std::string("setp needs a comparison (setp_gt and so on)");
    return Operands(operands, in);
  }

  Problem Modifier(std::string_view word, Instruction* in) {
    static constexpr std::pair<const char*, Comparison> kComparisons[] = {
        {"gt", Comparison::kGreater},      {"eq", Comparison::kEqual},
        {"ge", Comparison::kGreaterEqual}, {"lt", Comparison::kLess},
        {"ne", Comparison::kNotEqual},     {"le", Comparison::kLessEqual}};
    static constexpr std::pair<const char*, int> kShifts[] = {{"x2", 1},  {"x4", 2},  {"x8", 3},
                                                              {"d2", -1}, {"d4", -2}, {"d8", -3}};
    Destination& d = in->destination;
    // Flags are ORed into the destination, so repeating one does nothing more.
    if (word == "sat") return Flag(kResultSaturate, d);
    if (word == "pp") return Flag(kResultPartialPrecision, d);
    if (word == "centroid") return Flag(kResultCentroid, d);
    // The scales are exponents of two, from x8 (3) to d8 (-3); only one is allowed per
    // instruction.
    for (auto [name, shift] : kShifts) {
      if (word != name) continue;
      if (d.shift != 0) return std::string("an instruction takes one scale");
      d.shift = static_cast<std::int8_t>(shift);
      return std::nullopt;
    }
    // A comparison is accepted only for if, break and setp, and only while none is set yet.
    bool compares = in->opcode == kIf || in->opcode == kBreak || in->opcode == kSetP;
    for (auto [name, comparison] : kComparisons) {
      if (word == name && compares && in->control == 0) {
        in->control = static_cast<std::uint8_t>(comparison);
        return std::nullopt;
      }
    }
    // A dcl takes one texture type or one usage. Once either is set, any further one falls through
    // to the unknown-modifier message.
    if (in->opcode == kDcl && in->declaration.samplerType == SamplerType::kUnknown &&
        !declaredUsage_) {
      if (word == "2d") return Sampler(SamplerType::k2d, in);
      if (word == "cube") return Sampler(SamplerType::kCube, in);
      if (word == "volume") return Sampler(SamplerType::kVolume, in);
      if (ParseUsage(word, &in->declaration)) {
        declaredUsage_ = true;
        return std::nullopt;
      }
    }
    return "unknown modifier _" + std::string(word);
  }

  Problem Flag(std::uint8_t bit, Destination& d) {
    d.result = static_cast<std::uint8_t>(d.result | bit);
    return std::nullopt;
  }

  Problem Sampler(SamplerType type, Instruction* in) {
    in->declaration.samplerType = type;
    return std::nullopt;
  }

  Problem Operands(const std::vector<std::string_view>& operands, Instruction* in) {
    std::optional<OperandShape> shape = ShapeOf(in->opcode, program_->version);
    std::string name = AssemblyName(*in, program_->version);
    // The operand count is the destination, the sources and the literal words: "add r0, r1, r2"
    // needs three.
    std::size_t wanted = (shape->destination ? 1 : 0) + shape->sources + shape->extraWords;
    if (operands.size() != wanted) {
      return name + " takes " + std::to_string(wanted) + " operand" + (wanted == 1 ? "" : "s");
    }
    std::size_t next = 0;
    if (shape->destination) {
      Destination& d = in->destination;
      // Parsed into a separate object and copied field by field, so the shift and result flags set
      // by the modifiers stay in place.
      Destination parsed;
      if (Problem p = ParseDestination(operands[next++], &parsed)) return p;
      d.type = parsed.type;
      d.number = parsed.number;
      d.mask = parsed.mask;
      in->hasDestination = true;
    }
    in->sourceCount = shape->sources;
    for (std::uint8_t i = 0; i < shape->sources; ++i) {
      if (Problem p = ParseSource(operands[next++], &in->sources[i])) return p;
    }
    for (std::uint8_t i = 0; i < shape->extraWords; ++i) {
      if (Problem p = Value(operands[next++], in, i)) return p;
    }
    if (in->opcode == kDcl) return Declare(in);
    return std::nullopt;
  }

  Problem Value(std::string_view text, Instruction* in, std::uint8_t i) {
    if (in->opcode == kDef) return ParseFloat(text, &in->values[i]);
    if (in->opcode == kDefI) return ParseInteger(text, &in->values[i]);
    // Only defb reaches this point; "1" and "0" are accepted as well as true and false.
    if (text == "true" || text == "1") {
      in->values[i] = 1;
    } else if (text == "false" || text == "0") {
      in->values[i] = 0;
    } else {
      return "defb takes true or false, not " + std::string(text);
    }
    return std::nullopt;
  }

  // What the declaration token carries besides the register: the usage of an input, spelt out
  // in ps_3_0 and implied by the register in ps_2_0 (t# texture coordinates, v# colours).
  Problem Declare(Instruction* in) {
    const Destination& d = in->destination;
    Declaration& declaration = in->declaration;
    bool sampler = d.type == RegisterType::kSampler;
    // A sampler register needs a texture type (dcl_2d), and any other register must not have one.
    if (sampler != (declaration.samplerType != SamplerType::kUnknown)) {
      return sampler ? std::string("a sampler is declared with its texture type (dcl_2d)")
                     : std::string("only samplers take a texture type");
    }
    if (program_->version == kPs30 && d.type == RegisterType::kInput && !declaredUsage_) {
      return std::string("an input of ps_3_0 is declared with its usage (dcl_texcoord0 and so on)");
    }
    if (program_->version != kPs30 && !sampler) {
      if (declaredUsage_) return std::string("usages are declared in ps_3_0");
      // Before ps_3_0 the usage comes from the register: t3 becomes texcoord 3 and v1 becomes
      // color 1, with only the number's low four bits kept as the index.
      declaration.usage = d.type == RegisterType::kTexture ? Usage::kTexCoord : Usage::kColor;
      declaration.usageIndex = static_cast<std::uint8_t>(d.number & 0xF);
    }
    // Cleared so the next dcl starts with no usage.
    declaredUsage_ = false;
    return std::nullopt;
  }

  ShaderProgram* program_;
  bool versionRead_ = false;
  bool declaredUsage_ = false;
};

}  // namespace

Expected<ShaderProgram> ParseShader(std::string_view text, const std::string& folder) {
  ShaderProgram program;
  // The preprocessor collects the names of the files it reads into program.files. File 0 is the
  // text itself, so only lines from other files get a file name in the message.
  auto lines = Preprocess(text, folder, &program.files);
  if (!lines) return lines.error();
  Parser parser(&program);
  for (const SourceLine& line : *lines) {
    // Parsing stops at the first problem; the error code is 0 and the message starts with where it
    // happened.
    if (auto problem = parser.Line(line)) {
      std::string where = "line " + std::to_string(line.line);
      if (line.file != 0) where = program.files[line.file] + " " + where;
      return Error{0, where + ": " + *problem};
    }
  }
  // Catches text that has no line at all after preprocessing, since every line before the version
  // would already have failed.
  if (!parser.versionRead())
    return Error{0, "the shader has no version line (ps_2_0 and the like)"};
  // Validation runs only once all lines have parsed, because it looks at the whole program.
  if (auto valid = ValidateShader(program); !valid) return valid.error();
  return program;
}

Expected<std::vector<std::uint32_t>> AssembleShader(std::string_view text) {
  auto program = ParseShader(text, "");
  if (!program) return program.error();
  return EncodeShader(*program);
}

Expected<std::vector<std::uint32_t>> AssembleShaderFromFile(const std::string& path) {
  // The read is capped at kMaxShaderFile (1 MiB); a failed read keeps its own code and message.
  auto text = ReadWholeFile(path, kMaxShaderFile);
  if (!text) return Error{text.error().code, text.error().message};
  std::string folder(DirName(path));
  // A bare file name has no directory, so the current directory "." is given as the folder.
  auto program = ParseShader(*text, folder.empty() ? "." : folder);
  if (!program) return program.error();
  return EncodeShader(*program);
}

}  // namespace mv::gfx::shader
