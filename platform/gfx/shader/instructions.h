#pragma once

// What each opcode is: its assembly name, the versions that have it, its operands and the
// instruction slots it takes. Shared by the decoder, the assembler and the validator.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gfx/shader/program.h"

namespace mv::gfx::shader {

// One bit per version, in order: ps_1_1 .. ps_1_4, ps_2_0, ps_2_x, ps_3_0.
enum VersionBits : std::uint8_t {
  kV11 = 1 << 0,
  kV12 = 1 << 1,
  kV13 = 1 << 2,
  kV14 = 1 << 3,
  kV20 = 1 << 4,
  kV2x = 1 << 5,
  kV30 = 1 << 6,
  kV1x = kV11 | kV12 | kV13 | kV14,
  kV2up = kV20 | kV2x | kV30,
  kVAll = kV1x | kV2up,
};

// The bit of a version, or 0 for one this system does not run (ps_1_0, ps_2_sw, ...).
std::uint8_t VersionBit(ShaderVersion version);

enum class InstructionKind : std::uint8_t {
  kArithmetic,
  kTexture,  // texture loads and texkill
  kFlow,     // branches, loops, calls
  kSetup,    // dcl, def, defi, defb: no slots
  kPhase,    // ps_1_4's phase marker
};

enum class Support : std::uint8_t {
  kYes,
  kRefused,     // bump and matrix texture instructions of ps_1_x: not carried out here
  kVertexOnly,  // instructions of vertex shaders
};

struct InstructionInfo {
  Opcode opcode;
  const char* name;  // as written; ps_1_x spellings where they differ are in AssemblyName
  std::uint8_t versions;
  std::uint8_t slots;
  InstructionKind kind;
  Support support;
};

// The entry of an opcode; null for one no shader model has.
const InstructionInfo* FindInstruction(Opcode opcode);

// The entry of an assembly name (without modifiers), in a version where names differ (tex,
// texcoord, texld, texcrd). Sets *control for texldp and texldb.
const InstructionInfo* FindInstruction(std::string_view name, ShaderVersion version,
                                       std::uint8_t* control);

// The name an instruction has in assembly of a version: "texld" for kTex in ps_2_0, "tex" in
// ps_1_1, "texldp" with its control, "if_gt" for ifc, and so on.
std::string AssemblyName(const Instruction& instruction, ShaderVersion version);

// Why an instruction cannot be used in a version: "texm3x3spec is not supported",
// "slt is not a pixel-shader instruction", "texldl is not available in ps_2_0"; nothing when
// it can.
std::optional<std::string> AvailabilityProblem(const InstructionInfo& info, const std::string& name,
                                               ShaderVersion version);

struct OperandShape {
  bool destination = false;
  std::uint8_t sources = 0;
  std::uint8_t extraWords = 0;    // def: 4 floats, defi: 4 integers, defb: 1
  bool declarationToken = false;  // dcl
};

// The operands an opcode takes in a version; nothing for an opcode without a shape there
// (unknown, refused or vertex-only).
std::optional<OperandShape> ShapeOf(Opcode opcode, ShaderVersion version);

}  // namespace mv::gfx::shader
