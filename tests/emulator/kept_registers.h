// The registers a callee must keep, checked at the host's call and at every call inside the DLL:
// at each callee's first instruction they are given fresh markers (register_markers.h), checked
// when it returns (the caller's own values are then put back), so that a routine that fails to keep
// one is seen even where its caller happens not to depend on it. Each CPU layer says which
// registers these are, how to read and write them, and how it recognises a call and its return.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KeptRegisters {
 public:
  using Values = std::vector<uint64_t>;
  using Report = std::function<void(const std::string& problem)>;

  // `names` one per value; `width` the bytes of each value (4 or 8); `read` and `write` move all of
  // them between the CPU and a Values in that order.
  KeptRegisters(std::vector<const char*> names, uint32_t width, std::function<void(Values&)> read,
                std::function<void(const Values&)> write);

  // At the host's call: gives every register its marker and forgets the calls of the last one.
  void BeginCall();
  // Once the host's call has returned: the names of the registers it did not keep, or "".
  std::string NotKeptByTheCall();

  // At a callee's first instruction inside the image: its return address, and the least its stack
  // pointer is once it has returned there.
  void EnterInnerCall(uint64_t returnAddress, uint64_t spAfterReturn);
  // Before each instruction of the image: if it is the return of the innermost call under way,
  // reports the registers that call did not keep, puts the caller's values back and returns true.
  bool CheckInnerReturn(uint64_t address, uint64_t sp, uint64_t imageBegin, const Report& report);

 private:
  Values Markers(uint32_t depth) const;
  std::string Changed(const Values& expected, const Values& seen) const;

  std::vector<const char*> names_;
  uint64_t mask_;
  std::function<void(Values&)> read_;
  std::function<void(const Values&)> write_;
  Values hostMarkers_;

  struct InnerCall {
    uint64_t returnAddress;
    uint64_t spAfterReturn;
    Values caller;  // as the caller had them
    Values given;   // as the callee got them
  };
  std::vector<InnerCall> calls_;  // innermost last
};
