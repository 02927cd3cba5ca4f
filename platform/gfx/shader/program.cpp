/*
 * Converts between a ShaderProgram and the Direct3D 9 pixel-shader token stream, and names
 * versions, registers and instruction places for messages. Decoding runs a bounded Reader through
 * Decode, which checks the version token, skips comment tokens and hands each instruction token to
 * ReadInstruction. ReadInstruction finds the operand shape for the opcode and version, then
 * ReadOperands takes the declaration, destination, predicate, sources and raw constant words in
 * that order. EncodeShader writes the same order back, so a decoded program re-encodes to its
 * words. Both directions share the operand-token bit, the relative bit and the split of the
 * register type that TypeOf and TypeBits undo.
 */
#include "platform/gfx/shader/program.h"

#include "platform/gfx/shader/instructions.h"

namespace mv::gfx::shader {

// ps_2_x is stored as version 2.1, so it cannot be spelled from its numbers; any other version is,
// e.g. {3, 0} gives "ps_3_0".
std::string VersionName(ShaderVersion version) {
  if (version == kPs2x) return "ps_2_x";
  return "ps_" + std::to_string(version.major) + "_" + std::to_string(version.minor);
}

std::string ShaderProgram::Where(std::size_t index) const {
  const Instruction& instruction = instructions[index];
  if (instruction.line == 0) return "instruction " + std::to_string(index + 1);
  std::string line = "line " + std::to_string(instruction.line);
  if (instruction.file == 0 || instruction.file >= files.size()) return line;
  return files[instruction.file] + " " + line;
}

// kDepthOut and kLoop ignore the number, and kMisc names its two known numbers. A type value
// outside the enumerators falls through to the generic text at the end, e.g. type 20 with number 5
// gives "register type 20 #5".
std::string RegisterName(RegisterType type, std::uint32_t number) {
  std::string n = std::to_string(number);
  switch (type) {
    case RegisterType::kTemp:
      return "r" + n;
    case RegisterType::kInput:
      return "v" + n;
    case RegisterType::kConst:
      return "c" + n;
    case RegisterType::kTexture:
      return "t" + n;
    case RegisterType::kColorOut:
      return "oC" + n;
    case RegisterType::kDepthOut:
      return "oDepth";
    case RegisterType::kSampler:
      return "s" + n;
    case RegisterType::kConstInt:
      return "i" + n;
    case RegisterType::kConstBool:
      return "b" + n;
    case RegisterType::kLoop:
      return "aL";
    case RegisterType::kMisc:
      return number == kMiscPosition ? "vPos" : number == kMiscFace ? "vFace" : "misc" + n;
    case RegisterType::kLabel:
      return "l" + n;
    case RegisterType::kPredicate:
      return "p" + n;
  }
  return "register type " + std::to_string(static_cast<int>(type)) + " #" + n;
}

// ---------------------------------------------------------------------------------------------
// Decoding

namespace {

// Set on every operand token and clear on instruction tokens; decoding uses it to catch operands
// missing or standing in an instruction's place.
constexpr std::uint32_t kParameterBit = 0x80000000u;
// Marks a source as relatively addressed, meaning one extra address token follows it.
constexpr std::uint32_t kRelativeBit = 1u << 13;

// Next fails once limit words have been read instead of reading on, which is how a stream cut
// short or lacking its end token becomes an error. position counts the words consumed so far.
class Reader {
 public:
  Reader(const std::uint32_t* words, std::size_t limit) : words_(words), limit_(limit) {}
  bool Next(std::uint32_t* word) {
    if (position_ >= limit_) return false;
    *word = words_[position_++];
    return true;
  }
  std::size_t position() const { return position_; }

 private:
  const std::uint32_t* words_;
  std::size_t limit_;
  std::size_t position_ = 0;
};

RegisterType TypeOf(std::uint32_t token) {
  // The five-bit register type is split in the token: bits 28-30 hold its low three bits and bits
  // 11-12 its upper two. Example: oC0's token 0x800F0800 has 0 in bits 28-30 and bit 11 set,
  // giving type 8. TypeBits below is the exact inverse.
  return static_cast<RegisterType>(((token >> 28) & 7) | ((token >> 8) & 0x18));
}

std::uint32_t TypeBits(RegisterType type) {
  auto t = static_cast<std::uint32_t>(type);
  return ((t & 7) << 28) | ((t & 0x18) << 8);
}

// Number in bits 0-10, write mask in 16-19, result modifiers in 20-23, and the scale in 24-27 as a
// signed four-bit value. Values 8 to 15 stand for -8 to -1, so _d2 stored as 0xF reads back as 15
// - 16 = -1.
Destination ReadDestination(std::uint32_t token) {
  Destination d;
  d.type = TypeOf(token);
  d.number = token & 0x7FF;
  d.mask = static_cast<std::uint8_t>((token >> 16) & 0xF);
  d.result = static_cast<std::uint8_t>((token >> 20) & 0xF);
  int shift = static_cast<int>((token >> 24) & 0xF);
  d.shift = static_cast<std::int8_t>(shift >= 8 ? shift - 16 : shift);
  return d;
}

// The swizzle takes eight bits, 16-23, two per component; the source modifier sits in bits 24-27.
Source ReadSource(std::uint32_t token) {
  Source s;
  s.type = TypeOf(token);
  s.number = token & 0x7FF;
  s.swizzle = static_cast<std::uint8_t>((token >> 16) & 0xFF);
  s.modifier = static_cast<SourceModifier>((token >> 24) & 0xF);
  s.relative = (token & kRelativeBit) != 0;
  return s;
}

// Reads one operand source, with the address register token that follows a relative one.
bool ReadSourceOperand(Reader& reader, Source* source, std::string* problem) {
  std::uint32_t token = 0;
  // A word without bit 31, or no word at all before the limit, is refused instead of being read as
  // an operand.
  if (!reader.Next(&token) || !(token & kParameterBit)) {
    *problem = "a source operand is missing";
    return false;
  }
  *source = ReadSource(token);
  if (!source->relative) return true;
  std::uint32_t address = 0;
  if (!reader.Next(&address) || !(address & kParameterBit)) {
    *problem = "the address of a relative operand is missing";
    return false;
  }
  // Only the loop register aL may serve as the address, so anything else is refused here before it
  // reaches the validator.
  if (TypeOf(address) != RegisterType::kLoop) {
    *problem = "only aL can address registers";
    return false;
  }
  // Takes the component from the x selector of the address swizzle. AppendSource writes that
  // component into all four selectors, so the value survives a round trip.
  source->relativeComponent = static_cast<std::uint8_t>((address >> 16) & 3);
  return true;
}

// The read order (declaration, destination, predicate, sources, extra words) must match
// AppendOperands, or re-encoding would not give back the same words.
bool ReadOperands(Reader& reader, const OperandShape& shape, bool predicated,
                  Instruction* instruction, std::string* problem) {
  std::uint32_t token = 0;
  if (shape.declarationToken) {
    if (!reader.Next(&token) || !(token & kParameterBit)) {
      *problem = "the declaration is missing";
      return false;
    }
    // Declaration token fields: usage in bits 0-4, usage index in 16-19, sampler type in 27-30.
    instruction->declaration.usage = static_cast<Usage>(token & 0x1F);
    instruction->declaration.usageIndex = static_cast<std::uint8_t>((token >> 16) & 0xF);
    instruction->declaration.samplerType = static_cast<SamplerType>((token >> 27) & 0xF);
  }
  if (shape.destination) {
    if (!reader.Next(&token) || !(token & kParameterBit)) {
      *problem = "the destination is missing";
      return false;
    }
    if (token & kRelativeBit) {
      *problem = "a destination cannot be addressed relatively";
      return false;
    }
    instruction->hasDestination = true;
    instruction->destination = ReadDestination(token);
  }
  // The predicate register is carried as a source token placed between the destination and the
  // sources.
  if (predicated && !ReadSourceOperand(reader, &instruction->predicate, problem)) return false;
  instruction->sourceCount = shape.sources;
  for (std::uint8_t i = 0; i < shape.sources; ++i) {
    if (!ReadSourceOperand(reader, &instruction->sources[i], problem)) return false;
  }
  // Extra words are raw values (the float bits of def, the integers of defi, the flag of defb), so
  // their bit 31 is not checked.
  for (std::uint8_t i = 0; i < shape.extraWords; ++i) {
    if (!reader.Next(&instruction->values[i])) {
      *problem = "the constant's value is cut short";
      return false;
    }
  }
  return true;
}

// Positions are shown 1-based, the same way ProgramWhere numbers instructions read from tokens.
std::string Describe(std::size_t index, const std::string& problem) {
  return "instruction " + std::to_string(index + 1) + ": " + problem;
}

// Reads the instruction whose token is `token`; the reader stands after it.
Expected<Instruction> ReadInstruction(Reader& reader, std::uint32_t token, ShaderVersion version,
                                      std::size_t index) {
  Instruction instruction;
  // Opcode in bits 0-15, control (a comparison or texld variant) in 16-23, predication in bit 28
  // and co-issue in bit 30; the length in 24-27 is read further down and only from version 2 on.
  instruction.opcode = static_cast<Opcode>(token & 0xFFFF);
  instruction.control = static_cast<std::uint8_t>((token >> 16) & 0xFF);
  instruction.predicated = (token >> 28) & 1;
  instruction.coissue = (token >> 30) & 1;
  if (token & kParameterBit)
    return Error{0, Describe(index, "an operand stands where an instruction should")};
  // No shape means the opcode does not belong to this version. The message then tells a refused
  // instruction apart from one this version lacks and from an opcode with no entry. Example:
  // opcode 99 under ps_2_0 gives "opcode 99 is not an instruction of ps_2_0".
  std::optional<OperandShape> shape = ShapeOf(instruction.opcode, version);
  if (!shape) {
    const InstructionInfo* info = FindInstruction(instruction.opcode);
    if (info && info->support == Support::kRefused) {
      return Error{0, Describe(index, std::string(info->name) + " is not supported")};
    }
    return Error{0, Describe(index, (info ? std::string(info->name) + " is"
                                          : "opcode " + std::to_string(token & 0xFFFF) + " is") +
                                        " not an instruction of " + VersionName(version))};
  }
  std::string problem;
  // ps_1_x tokens carry no length, so the shape alone decides how many words are operands.
  if (version.first()) {
    if (!ReadOperands(reader, *shape, instruction.predicated, &instruction, &problem)) {
      return Error{0, Describe(index, problem)};
    }
    return instruction;
  }
  // From version 2 on the token says how many words follow; they must be exactly the operands.
  std::uint32_t length = (token >> 24) & 0xF;
  std::size_t start = reader.position();
  if (!ReadOperands(reader, *shape, instruction.predicated, &instruction, &problem)) {
    return Error{0, Describe(index, problem)};
  }
  // Example: a mov token claiming 3 words (0x03000001) whose destination and source take only 2 is
  // refused here.
  if (reader.position() - start != length) {
    return Error{0, Describe(index, "its length does not match its operands")};
  }
  return instruction;
}

Expected<ShaderProgram> Decode(Reader& reader) {
  std::uint32_t token = 0;
  if (!reader.Next(&token)) return Error{0, "the shader is empty"};
  // Only the upper 16 bits name the shader kind; the lower 16 bits hold the version.
  if ((token & 0xFFFF0000u) == kVertexVersionBase)
    return Error{0, "vertex shaders are not supported"};
  if ((token & 0xFFFF0000u) != kPixelVersionBase) return Error{0, "the version token is missing"};
  ShaderProgram program;
  // Major in bits 8-15, minor in 0-7: 0xFFFF0200 gives 2.0, and 0xFFFF0101 gives 1.1.
  program.version = {static_cast<std::uint8_t>((token >> 8) & 0xFF),
                     static_cast<std::uint8_t>(token & 0xFF)};
  // Versions outside the supported set, such as 1.0, stop here before any instruction is read.
  if (!VersionBit(program.version)) {
    return Error{0, "pixel shader version " + std::to_string(program.version.major) + "." +
                        std::to_string(program.version.minor) + " is not supported"};
  }
  while (true) {
    if (!reader.Next(&token)) return Error{0, "the end token is missing"};
    auto opcode = static_cast<Opcode>(token & 0xFFFF);
    // The end token is compared whole before the opcode is looked at, so decoding stops there and
    // never reads the words after it.
    if (token == kEndToken) return program;
    if (opcode == Opcode::kComment) {
      // A comment token gives its word count in bits 16-30. Those words are skipped unread, but
      // still only within the reader's limit.
      std::uint32_t skip = (token >> 16) & 0x7FFF, ignored = 0;
      for (std::uint32_t i = 0; i < skip; ++i) {
        if (!reader.Next(&ignored)) return Error{0, "a comment runs past the end"};
      }
      continue;
    }
    // The count of instructions read so far is the index used in messages; skipped comments do not
    // count.
    auto read = ReadInstruction(reader, token, program.version, program.instructions.size());
    if (!read) return read.error();
    program.instructions.push_back(*read);
  }
}

}  // namespace

Expected<ShaderProgram> DecodeShader(std::span<const std::uint32_t> words) {
  // A span longer than kMaxShaderWords is still read only up to that many words.
  Reader reader(words.data(), std::min(words.size(), kMaxShaderWords));
  return Decode(reader);
}

// With no length known, the pointer is read word by word until the end token, and kMaxShaderWords
// caps how far a stream lacking one is followed.
Expected<ShaderProgram> DecodeShader(const std::uint32_t* tokens) {
  if (!tokens) return Error{0, "no shader"};
  Reader reader(tokens, kMaxShaderWords);
  return Decode(reader);
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

std::uint32_t DestinationToken(const Destination& d) {
  // Inverse of ReadDestination. Masking the scale to four bits stores negative values in two's
  // complement, e.g. -1 becomes 0xF.
  return kParameterBit | TypeBits(d.type) | (d.number & 0x7FF) |
         std::uint32_t{d.mask & 0xFu} << 16 | std::uint32_t{d.result & 0xFu} << 20 |
         (static_cast<std::uint32_t>(d.shift) & 0xF) << 24;
}

void AppendSource(std::vector<std::uint32_t>& out, const Source& s) {
  out.push_back(
      kParameterBit | TypeBits(s.type) | (s.number & 0x7FF) | std::uint32_t{s.swizzle} << 16 |
      (static_cast<std::uint32_t>(s.modifier) & 0xF) << 24 | (s.relative ? kRelativeBit : 0));
  if (s.relative) {
    std::uint8_t c = s.relativeComponent;
    // The address token replicates the component into every selector, and ReadSourceOperand reads
    // it back from the first one.
    out.push_back(kParameterBit | TypeBits(RegisterType::kLoop) |
                  std::uint32_t{MakeSwizzle(c, c, c, c)} << 16);
  }
}

void AppendOperands(std::vector<std::uint32_t>& out, const Instruction& in) {
  // Only dcl writes a declaration token, matching the shape that makes the decoder expect one.
  if (in.opcode == Opcode::kDcl) {
    const Declaration& d = in.declaration;
    out.push_back(kParameterBit | (static_cast<std::uint32_t>(d.usage) & 0x1F) |
                  std::uint32_t{d.usageIndex & 0xFu} << 16 |
                  (static_cast<std::uint32_t>(d.samplerType) & 0xF) << 27);
  }
  if (in.hasDestination) out.push_back(DestinationToken(in.destination));
  if (in.predicated) AppendSource(out, in.predicate);
  for (std::uint8_t i = 0; i < in.sourceCount; ++i) AppendSource(out, in.sources[i]);
  // Extra word counts per opcode: defb carries one value, def and defi carry four, and every other
  // opcode none.
  std::size_t extra = in.opcode == Opcode::kDefB                                ? 1
                      : in.opcode == Opcode::kDef || in.opcode == Opcode::kDefI ? 4
                                                                                : 0;
  for (std::size_t i = 0; i < extra; ++i) out.push_back(in.values[i]);
}

}  // namespace

std::vector<std::uint32_t> EncodeShader(const ShaderProgram& program) {
  std::vector<std::uint32_t> out;
  out.push_back(kPixelVersionBase | std::uint32_t{program.version.major} << 8 |
                program.version.minor);
  for (const Instruction& in : program.instructions) {
    // Remembers where the instruction token sits so its length can be filled in once its operands
    // have been appended.
    std::size_t at = out.size();
    out.push_back(static_cast<std::uint32_t>(in.opcode) | std::uint32_t{in.control} << 16 |
                  (in.predicated ? 1u << 28 : 0) | (in.coissue ? 1u << 30 : 0));
    AppendOperands(out, in);
    if (!program.version.first()) {
      // The length is the number of words after the instruction token, kept in four bits. Example:
      // def has a destination and four values, so 5 gives 0x05000051.
      out[at] |= static_cast<std::uint32_t>((out.size() - at - 1) & 0xF) << 24;
    }
  }
  out.push_back(kEndToken);
  return out;
}

}  // namespace mv::gfx::shader
