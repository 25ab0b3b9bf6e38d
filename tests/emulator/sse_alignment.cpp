#include "sse_alignment.h"

#include <cstdio>

namespace {

bool IsLegacyPrefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2e: case 0x36: case 0x3e: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xf0: case 0xf2: case 0xf3:
      return true;
    default:
      return false;
  }
}

// Packed single/double forms (no prefix or 66) whose m128 operand must be aligned.
bool PackedFloatNeedsAlignment(uint8_t op) {
  return op == 0x28 || op == 0x29 || op == 0x2b || op == 0x14 || op == 0x15 || op == 0x51 ||
         op == 0x52 || op == 0x53 || (op >= 0x54 && op <= 0x59) || op == 0x5b || (op >= 0x5c && op <= 0x5f) ||
         op == 0xc2 || op == 0xc6;
}

// SSE2 integer forms (66 prefix; without it the same opcodes are 8-byte MMX forms).
bool PackedIntegerNeedsAlignment(uint8_t op) {
  if ((op >= 0x60 && op <= 0x6d) || op == 0x6f || op == 0x70 || (op >= 0x74 && op <= 0x76) || op == 0x7f)
    return true;
  if (op == 0xd6 || op == 0xd7 || op == 0xf7 || op == 0xc4 || op == 0xc5) return false;
  return op >= 0xd1 && op <= 0xfe && op != 0xf0;
}

}  // namespace

bool NeedsAlignedOperand(const uint8_t* code, size_t size, bool longMode) {
  size_t at = 0;
  bool operandSize = false;  // 66
  bool repeat = false;       // F2 or F3: scalar or unaligned forms
  while (at < size && IsLegacyPrefix(code[at])) {
    operandSize |= code[at] == 0x66;
    repeat |= code[at] == 0xf2 || code[at] == 0xf3;
    ++at;
  }
  if (longMode && at < size && (code[at] & 0xf0) == 0x40) ++at;  // REX
  if (at + 2 > size || code[at] != 0x0f) return false;
  const uint8_t op = code[at + 1];
  size_t modrm = at + 2;
  bool aligned;
  if (op == 0x38 || op == 0x3a) {  // SSSE3 / SSE4.1 three-byte opcodes on xmm registers
    aligned = operandSize && !repeat;
    modrm = at + 3;
  } else if (repeat) {
    aligned = op == 0x70 || (op == 0x5b && !operandSize);  // pshufhw/pshuflw, cvttps2dq
  } else {
    aligned = PackedFloatNeedsAlignment(op) || (operandSize && PackedIntegerNeedsAlignment(op));
  }
  if (!aligned || modrm >= size) return false;
  return (code[modrm] >> 6) != 3;  // mod 3 is a register operand: no memory touched
}

void SseAlignmentWatch::Attach(uc_engine* uc, uint64_t begin, uint64_t end) {
  uc_hook code;
  uc_hook memory;
  uc_hook_add(uc, &code, UC_HOOK_CODE, reinterpret_cast<void*>(&OnInstruction), this, begin, end - 1);
  uc_hook_add(uc, &memory, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnAccess), this, 1, 0);
}

void SseAlignmentWatch::OnInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
  auto* watch = static_cast<SseAlignmentWatch*>(self);
  uint8_t code[16];
  watch->pending_ = size <= sizeof code && uc_mem_read(uc, address, code, size) == UC_ERR_OK &&
                    NeedsAlignedOperand(code, size, watch->longMode_);
  watch->instruction_ = address;
}

void SseAlignmentWatch::OnAccess(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* self) {
  auto* watch = static_cast<SseAlignmentWatch*>(self);
  if (!watch->pending_) return;
  watch->pending_ = false;  // the first access of an instruction is its operand's lowest address
  if (address % 16 != 0) {
    char line[96];
    std::snprintf(line, sizeof line, "SSE access at %#llx needs 16-byte alignment, got %#llx",
                  static_cast<unsigned long long>(watch->instruction_), static_cast<unsigned long long>(address));
    watch->violations_.push_back(line);
  }
}
