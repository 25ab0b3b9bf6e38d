// The DLLs of each architecture the emulator runs, as the build made them: the product, the same
// under the RFC 6229 test key, and the deliberately faulty stand-ins. Tests that hold for every
// architecture are parametrised over this table.
#pragma once

#include <ostream>
#include <string>

struct EmulatedBuild {
  const char* architecture;
  const char* dll;
  const char* testKeyDll;
  const char* faultyDll;
};

inline constexpr EmulatedBuild kEmulatedBuilds[] = {
    {"i386", PLUGIN_DLL, PLUGIN_TEST_KEY_DLL, PLUGIN_FAULTY_DLL},
    {"x86_64", PLUGIN_X64_DLL, PLUGIN_X64_TEST_KEY_DLL, PLUGIN_X64_FAULTY_DLL},
    {"arm64", PLUGIN_ARM64_DLL, PLUGIN_ARM64_TEST_KEY_DLL, PLUGIN_ARM64_FAULTY_DLL},
};

inline void PrintTo(const EmulatedBuild& build, std::ostream* out) { *out << build.architecture; }
