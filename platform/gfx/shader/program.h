#pragma once

// A pixel shader as a list of instructions: what the assembler builds from text, what a token
// stream decodes to, and what the validator and the GLES backend's translator read.
//
// Only pixel shaders of the Direct3D 9 versions exist here: ps_1_1 to ps_1_4, ps_2_0, ps_2_x
// and ps_3_0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/expected.h"
#include "platform/base/export.h"
#include "platform/gfx/shader/tokens.h"

namespace mv::gfx::shader {

struct ShaderVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;  // ps_2_x has minor 1

  bool operator==(const ShaderVersion&) const = default;
  auto operator<=>(const ShaderVersion&) const = default;
  // ps_1_1 .. ps_1_4: registers, modifiers and texture instructions of the first generation.
  bool first() const { return major == 1; }
};

inline constexpr ShaderVersion kPs11{1, 1}, kPs12{1, 2}, kPs13{1, 3}, kPs14{1, 4}, kPs20{2, 0},
    kPs2x{2, 1}, kPs30{3, 0};

// "ps_2_x" and the like.
MV_EXPORT std::string VersionName(ShaderVersion version);

struct Destination {
  RegisterType type = RegisterType::kTemp;
  std::uint32_t number = 0;
  std::uint8_t mask = 0xF;  // bit 0: x .. bit 3: w
  std::uint8_t result = 0;  // kResult* bits
  std::int8_t shift = 0;    // ps_1_x: 1 is _x2, 2 _x4, 3 _x8, -1 _d2, -2 _d4, -3 _d8
};

struct Source {
  RegisterType type = RegisterType::kTemp;
  std::uint32_t number = 0;
  std::uint8_t swizzle = kIdentitySwizzle;
  SourceModifier modifier = SourceModifier::kNone;
  // c#[aL] and v#[aL] of ps_3_0: the register number plus a component of the loop register.
  bool relative = false;
  std::uint8_t relativeComponent = 0;
};

struct Declaration {
  SamplerType samplerType = SamplerType::kUnknown;  // for samplers
  Usage usage = Usage::kPosition;                   // for inputs of ps_3_0
  std::uint8_t usageIndex = 0;
};

struct Instruction {
  Opcode opcode = Opcode::kNop;
  std::uint8_t control = 0;  // a Comparison, or the texld variant
  bool coissue = false;      // ps_1_x: runs together with the instruction before
  bool predicated = false;
  Source predicate;  // p0 with a swizzle, kNot when negated
  bool hasDestination = false;
  Destination destination;
  std::uint8_t sourceCount = 0;
  std::array<Source, 4> sources;
  Declaration declaration;                // dcl
  std::array<std::uint32_t, 4> values{};  // def (float bits), defi, defb (values[0])
  // Where it was written: a line of the main file (file 0) or of an included one; line 0 for an
  // instruction read from tokens.
  std::uint32_t line = 0;
  std::uint16_t file = 0;
};

struct ShaderProgram {
  ShaderVersion version;
  std::vector<Instruction> instructions;
  // Names of included files by Instruction::file; entry 0 is the main file and never shown.
  std::vector<std::string> files{""};

  // "line 7", "common.inc line 3", or "instruction 4" for one read from tokens: how messages
  // name an instruction.
  MV_EXPORT std::string Where(std::size_t index) const;
};

// The largest token stream the device reads: a stream without an end token within it is
// refused rather than read on.
inline constexpr std::size_t kMaxShaderWords = 1u << 20;

// Reads a token stream up to its end token, never beyond `words` words. Malformed streams
// (unknown opcodes, operands missing, lengths that do not add up, a vertex shader) are refused
// with a message naming the instruction.
MV_EXPORT Expected<ShaderProgram> DecodeShader(std::span<const std::uint32_t> words);
// A stream from a bare pointer, as the device receives it: read word by word, at most
// kMaxShaderWords.
MV_EXPORT Expected<ShaderProgram> DecodeShader(const std::uint32_t* tokens);

// The token stream of a program, ending with the end token. Instruction lengths are written
// from version 2 on.
MV_EXPORT std::vector<std::uint32_t> EncodeShader(const ShaderProgram& program);

// Checks a program against its version's rules: instructions it has, register kinds and
// numbers, modifiers, swizzles and write masks it allows, instruction slots, declarations and
// flow control. The message names the instruction and the rule, e.g.
// "line 7: texm3x3spec is not supported" or "line 3: c40 is out of range (ps_2_0 has c0 to c31)".
MV_EXPORT Expected<void> ValidateShader(const ShaderProgram& program);

// How assembly writes a register ("r3", "oC0", "vPos"), for messages.
MV_EXPORT std::string RegisterName(RegisterType type, std::uint32_t number);

}  // namespace mv::gfx::shader
