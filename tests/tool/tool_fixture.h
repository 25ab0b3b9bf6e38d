// What the tests of plugin-pass share: a folder of their own, the tool run through a shell, and
// the reference for what it must write.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "buffer/byte_buffer.h"
#include "cipher/pass_key.h"
#include "reference_rc4.h"

namespace fs = std::filesystem;

// The tool's piece size, from its build (tools/plugin-pass/CMakeLists.txt).
constexpr size_t kPieceSize = PLUGIN_PASS_PIECE_SIZE;

// The host-memory warning as the docs promise it: above 250,000,000 bytes, naming four times the
// data as the free heap a 32-bit host needs.
constexpr uint64_t kLargestSizeSeenToWork = 250'000'000;
constexpr uint64_t kHostBytesPerDataByte = 4;

namespace tool_test {

inline std::vector<uint8_t> BuiltInKey() {
  return std::vector<uint8_t>(BufferBytes(PassKey), BufferBytes(PassKey) + BufferLength(PassKey));
}

inline std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadText(const fs::path& path) {
  const auto bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a command as an ordinary user, for what root is allowed but a user is not.
constexpr char kAsUser[] = "setpriv --reuid=65534 --regid=65534 --clear-groups";
constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;
// Two more ordinary users, no more than numbers, for a folder they share: one runs the tool, the
// other works against it. Each has a group of its own number.
constexpr char kAsAlice[] = "setpriv --reuid=61001 --regid=61001 --clear-groups";
constexpr char kAsMallory[] = "setpriv --reuid=61002 --regid=61002 --clear-groups";

// A shell function: `held_temporaries PID` prints the temporaries that process PID or its children
// (a tool run under strace) hold open, unnamed (shown as "#inode (deleted)") or named.
constexpr char kHeldTemporaries[] =
    "held_temporaries() { for p in $1 $(pgrep -P $1); do find /proc/$p/fd \\( -lname '*/#* (deleted)' -o "
    "-lname '*/.plugin-pass-*' \\) 2>/dev/null; done; }; ";

struct Outcome {
  int status;
  std::string err;
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("plugin-pass-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell command line in which TOOL stands for plugin-pass; stderr is captured.
  Outcome Shell(std::string command) {
    for (size_t at; (at = command.find("TOOL")) != std::string::npos;) command.replace(at, 4, PLUGIN_PASS);
    for (const auto& [word, meaning] :
         {std::pair<std::string, const char*>{"AS_USER", kAsUser}, {"AS_ALICE", kAsAlice}, {"AS_MALLORY", kAsMallory}})
      for (size_t at; (at = command.find(word)) != std::string::npos;) command.replace(at, word.size(), meaning);
    const fs::path err = dir_ / "stderr.txt";
    const int raw =
        std::system(("cd '" + dir_.string() + "' && { " + command + " ; } 2>'" + err.string() + "'").c_str());
    Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(err)};
    fs::remove(err);
    return outcome;
  }

  // Whatever is left in the folder besides the named files: a leftover temporary shows here.
  std::vector<std::string> Leftovers(std::initializer_list<std::string> expected) {
    std::vector<std::string> extra;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    return extra;
  }

  fs::path dir_;
};

}  // namespace tool_test
