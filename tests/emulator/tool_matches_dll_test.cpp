// plugin-pass prepares data on the build machine; hosts read it back through Pass. Both must agree
// byte for byte: the native tool against each architecture's real Plugin.dll, built from the same
// key setting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "emulated_builds.h"
#include "pass_caller.h"
#include "reference_rc4.h"

namespace fs = std::filesystem;

class ToolAndDll : public ::testing::TestWithParam<EmulatedBuild> {};

TEST_P(ToolAndDll, OneToolRunEqualsOnePassOverTheSameBytes) {
  const fs::path dir = fs::temp_directory_path() / ("tool-vs-dll-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Two whole pieces and an odd tail: the tool carries the keystream from piece to piece, the DLL
  // runs it through in one call.
  const auto data = TestBytes(2 * size_t{PLUGIN_PASS_PIECE_SIZE} + 4097, 42);
  {
    std::ofstream out(dir / "in", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string command = std::string(PLUGIN_PASS) + " -q -o '" + (dir / "out").string() + "' '" +
                              (dir / "in").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out", std::ios::binary);
  const std::vector<uint8_t> fromTool{std::istreambuf_iterator<char>(in), {}};
  fs::remove_all(dir);

  EmulatedDll dll(GetParam().dll);
  ASSERT_TRUE(dll.CallEntry(1).returned);
  const PassResult fromDll = CallPass(dll, data);
  ASSERT_TRUE(fromDll.call.returned);
  EXPECT_TRUE(fromDll.call.problems.empty()) << fromDll.call.problems.front();
  EXPECT_TRUE(dll.Heap().Errors().empty()) << dll.Heap().Errors().front();
  EXPECT_EQ(fromTool.size(), data.size());
  EXPECT_TRUE(fromTool == fromDll.bytes) << "the tool and the DLL disagree";
}

INSTANTIATE_TEST_SUITE_P(Architectures, ToolAndDll, ::testing::ValuesIn(kEmulatedBuilds),
                         [](const auto& info) { return std::string(info.param.architecture); });
