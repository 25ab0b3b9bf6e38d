// The DLLs of each architecture the emulator runs, as the build made them: the product, the same
// under the RFC 6229 test key, and the deliberately faulty stand-ins. Tests that hold for every
// architecture are parametrised over this table, one row for each of cmake/Architectures.cmake.
#pragma once

#include <ostream>
#include <string>

#include "emulated_architectures.h"

struct EmulatedBuild {
  const char* architecture;
  const char* dll;
  const char* testKeyDll;
  const char* faultyDll;
};

#define PLUGIN_EMULATED_BUILD(name, Layer, dll, testKeyDll, faultyDll) {#name, dll, testKeyDll, faultyDll},
inline constexpr EmulatedBuild kEmulatedBuilds[] = {PLUGIN_EMULATED_ARCHITECTURES(PLUGIN_EMULATED_BUILD)};
#undef PLUGIN_EMULATED_BUILD

inline void PrintTo(const EmulatedBuild& build, std::ostream* out) { *out << build.architecture; }
