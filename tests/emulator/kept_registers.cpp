/*
 * Checks the registers a callee must keep, working through the read and write callbacks. BeginCall
 * writes depth-0 markers, and each inner call saves the caller's values and writes markers for its
 * own depth. The matching return compares those markers, restores the caller's values and pops the
 * call, so nested calls unwind innermost first.
 */
#include "kept_registers.h"

#include "hex.h"
#include "register_markers.h"

KeptRegisters::KeptRegisters(std::vector<const char*> names, uint32_t width, std::function<void(Values&)> read,
                             std::function<void(const Values&)> write)
    : names_(std::move(names)),
      mask_(width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1),
      read_(std::move(read)),
      write_(std::move(write)) {}

KeptRegisters::Values KeptRegisters::Markers(uint32_t depth) const {
  Values values(names_.size());
  for (size_t k = 0; k < values.size(); ++k) values[k] = RegisterMarker(static_cast<int>(k), depth) & mask_;
  return values;
}

std::string KeptRegisters::Changed(const Values& expected, const Values& seen) const {
  return ChangedRegisters(expected.data(), seen.data(), names_.data(), static_cast<int>(names_.size()));
}

void KeptRegisters::BeginCall() {
  hostMarkers_ = Markers(0);
  write_(hostMarkers_);
  calls_.clear();
}

std::string KeptRegisters::NotKeptByTheCall() {
  Values after(names_.size());
  read_(after);
  return Changed(hostMarkers_, after);
}

void KeptRegisters::EnterInnerCall(uint64_t returnAddress, uint64_t spAfterReturn) {
  // The depth is the number of calls already under way plus one, so depth 0 stays the host's.
  InnerCall call{returnAddress, spAfterReturn, Values(names_.size()), Markers(static_cast<uint32_t>(calls_.size()) + 1)};
  read_(call.caller);
  write_(call.given);
  calls_.push_back(std::move(call));
}

bool KeptRegisters::CheckInnerReturn(uint64_t address, uint64_t sp, uint64_t imageBegin, const Report& report) {
  // A return counts only at the innermost call's return address once the stack has popped back to
  // at least its recorded level. A deeper pass over that address, as in recursion, is not taken as
  // the return.
  if (calls_.empty() || address != calls_.back().returnAddress || sp < calls_.back().spAfterReturn) return false;
  const InnerCall& call = calls_.back();
  Values after(names_.size());
  read_(after);
  const std::string changed = Changed(call.given, after);
  if (!changed.empty())
    report("the call returning to rva " + Hex(address - imageBegin) + " inside the DLL did not keep " + changed);
  write_(call.caller);
  calls_.pop_back();
  return true;
}
