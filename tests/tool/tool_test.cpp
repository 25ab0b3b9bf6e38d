// plugin-pass as users run it: a real process, real files, pipes and terminals.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "buffer/byte_buffer.h"
#include "cipher/pass_key.h"
#include "reference_rc4.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kToolChunk = 1024 * 1024;  // the tool's read size: results must not depend on it

std::vector<uint8_t> BuiltInKey() {
  return std::vector<uint8_t>(BufferBytes(PassKey), BufferBytes(PassKey) + BufferLength(PassKey));
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& path) {
  const auto bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
    const fs::path err = dir_ / "stderr.txt";
    const int raw = std::system(("cd '" + dir_.string() + "' && { " + command + " ; } 2>'" + err.string() + "'").c_str());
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

TEST_F(ToolTest, MatchesRc4UnderTheBuiltInKeyAcrossWrapsAndChunks) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, kToolChunk - 1, kToolChunk,
                      kToolChunk + 1, 2 * kToolChunk + 1, size_t{5} * 1024 * 1024 + 3}) {
    const auto data = TestBytes(size, static_cast<uint32_t>(size));
    WriteAll(dir_ / "in", data);
    const Outcome run = Shell("TOOL -o out in");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadAll(dir_ / "out"), ReferenceRc4(BuiltInKey(), data)) << size << " bytes";
    EXPECT_EQ(Shell("TOOL out -o back").status, 0);
    EXPECT_EQ(ReadAll(dir_ / "back"), data) << size << " bytes";
  }
  EXPECT_TRUE(Leftovers({"in", "out", "back"}).empty());
}

TEST_F(ToolTest, StreamsBetweenStandardInputAndOutput) {
  const auto data = TestBytes(700000, 1);
  WriteAll(dir_ / "in", data);
  const auto expected = ReferenceRc4(BuiltInKey(), data);
  EXPECT_EQ(Shell("TOOL < in > out").status, 0);
  EXPECT_EQ(ReadAll(dir_ / "out"), expected);
  EXPECT_EQ(Shell("cat in | TOOL - | cat > piped").status, 0);
  EXPECT_EQ(ReadAll(dir_ / "piped"), expected);
}

TEST_F(ToolTest, OutputMayBeTheInputItself) {
  const auto data = TestBytes(3 * kToolChunk + 5, 2);
  WriteAll(dir_ / "file", data);
  fs::permissions(dir_ / "file", fs::perms(0640));
  ASSERT_EQ(Shell("TOOL -o file file").status, 0);
  EXPECT_EQ(ReadAll(dir_ / "file"), ReferenceRc4(BuiltInKey(), data));
  EXPECT_EQ(fs::status(dir_ / "file").permissions(), fs::perms(0640)) << "a replaced file keeps its mode";
  EXPECT_TRUE(Leftovers({"file"}).empty());
}

TEST_F(ToolTest, WritesThroughLinksAndIntoDevices) {
  const auto data = TestBytes(5000, 8);
  WriteAll(dir_ / "in", data);
  WriteAll(dir_ / "target", {1, 2, 3});
  fs::create_symlink("target", dir_ / "link");
  ASSERT_EQ(Shell("TOOL -o link in").status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link")) << "the link must stay a link";
  EXPECT_EQ(ReadAll(dir_ / "target"), ReferenceRc4(BuiltInKey(), data));

  ASSERT_EQ(Shell("TOOL -o /dev/null in").status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null")) << "a device is written, never replaced";
  EXPECT_TRUE(Leftovers({"in", "target", "link"}).empty());
}

struct Failure {
  const char* name;
  const char* command;
  const char* message;
};

TEST_F(ToolTest, ErrorsNameTheFileAndLeaveNothingBehind) {
  fs::create_directory(dir_ / "folder");
  const Failure failures[] = {
      {"missing input", "TOOL -o out missing", "plugin-pass: missing: No such file or directory\n"},
      {"input is a directory", "TOOL -o out folder", "plugin-pass: folder: Is a directory\n"},
      {"unreadable input", "TOOL -o out /proc/self/mem", "plugin-pass: /proc/self/mem: Input/output error\n"},
      {"output is a directory", "TOOL -o folder /dev/null", "plugin-pass: folder: Is a directory\n"},
      {"output folder missing", "TOOL -o nowhere/out /dev/null", "plugin-pass: nowhere/out: No such file or directory\n"},
      {"input changes size", "TOOL -o out /proc/self/status", "changed size while being read"},
  };
  for (const Failure& f : failures) {
    const Outcome run = Shell(f.command);
    EXPECT_EQ(run.status, 1) << f.name;
    EXPECT_NE(run.err.find(f.message), std::string::npos) << f.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << f.name << ": one line";
    EXPECT_TRUE(Leftovers({"folder"}).empty()) << f.name;
  }
}

TEST_F(ToolTest, FullDiskLeavesTheOldOutputAndNoTemporary) {
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  WriteAll(small / "out", {'o', 'l', 'd'});
  WriteAll(dir_ / "in", TestBytes(512 * 1024, 3));
  const Outcome run = Shell("TOOL -o small/out in");
  std::vector<std::string> inSmall;
  for (const auto& entry : fs::directory_iterator(small)) inSmall.push_back(entry.path().filename().string());
  const auto old = ReadAll(small / "out");
  umount(small.c_str());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "plugin-pass: small/out: No space left on device\n");
  EXPECT_EQ(old, (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(inSmall, std::vector<std::string>{"out"});
}

TEST_F(ToolTest, InterruptionLeavesTheOldOutputAndNoTemporary) {
  WriteAll(dir_ / "out", {'o', 'l', 'd'});
  // The input stalls after its first megabyte; the tool is interrupted while it waits for more.
  const Outcome run = Shell("(head -c 1048576 /dev/zero; sleep 2) | TOOL -q -o out & tool=$!; sleep 0.7; "
                            "kill -INT $tool; wait $tool");
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(ReadAll(dir_ / "out"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(Leftovers({"out"}).empty());
}

TEST_F(ToolTest, RefusesToWriteBinaryToATerminalUnlessForced) {
  WriteAll(dir_ / "in", TestBytes(100, 4));
  // script gives the command a terminal for its standard streams.
  const Outcome refused = Shell("script -qec 'TOOL in' /dev/null > seen");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(ReadText(dir_ / "seen").find("refusing to write binary data to a terminal"), std::string::npos);
  const Outcome forced = Shell("script -qec 'TOOL --force in' /dev/null > seen");
  EXPECT_EQ(forced.status, 0);
}

TEST_F(ToolTest, ShowsProgressOnlyOnATerminalAndNotWhenQuiet) {
  // Input arrives in two parts a second apart, so the run lasts long enough for progress to show.
  const std::string slowInput = "(head -c 1048576 /dev/zero; sleep 1; head -c 1048576 /dev/zero)";
  ASSERT_EQ(Shell("script -qec \"" + slowInput + " | TOOL -o out\" /dev/null > seen").status, 0);
  EXPECT_NE(ReadText(dir_ / "seen").find("MiB/s"), std::string::npos) << ReadText(dir_ / "seen");
  ASSERT_EQ(Shell("script -qec \"" + slowInput + " | TOOL -q -o out\" /dev/null > seen").status, 0);
  EXPECT_EQ(ReadText(dir_ / "seen").find("MiB/s"), std::string::npos);
  const Outcome piped = Shell(slowInput + " | TOOL -o out");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "") << "no progress when standard error is not a terminal";
  EXPECT_EQ(ReadAll(dir_ / "out").size(), 2u * 1048576);
}

TEST_F(ToolTest, AnswersHelpVersionAndKeyId) {
  EXPECT_EQ(Shell("TOOL --version > out").status, 0);
  EXPECT_EQ(ReadText(dir_ / "out"), "plugin-pass 1.0.0.0\n");
  EXPECT_EQ(Shell("TOOL --help > out").status, 0);
  EXPECT_NE(ReadText(dir_ / "out").find("Usage: plugin-pass"), std::string::npos);
  EXPECT_EQ(Shell("TOOL --key-id > out").status, 0);
  EXPECT_EQ(ReadText(dir_ / "out"), std::string(PLUGIN_KEY_ID) + "\n");
  EXPECT_EQ(ReadText(dir_ / "out").size(), 17u);

  const Outcome unknown = Shell("TOOL --bogus");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown option '--bogus'"), std::string::npos);
  EXPECT_EQ(Shell("TOOL a b").status, 2);
  EXPECT_EQ(Shell("TOOL -o").status, 2);
}

}  // namespace
