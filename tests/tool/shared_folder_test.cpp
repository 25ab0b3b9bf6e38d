// plugin-pass with another user in the folder, and run by root: one table of cases for each thing
// it must hold to. alice runs the tool, mallory works against her; both are no more than numbers
// (tool_fixture.h), in folders the test makes, and a nosymfollow bind mount stands for the kernel
// refusing a link.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

// What a row mounted, taken away again.
constexpr char kUnmountRows[] = "for m in view shared/out; do mountpoint -q $m && umount $m; done";

// NAMED before the rest of a command: where an unnamed file cannot be given a name. The tool's own
// /proc/PID/fd, through which it would link one in, is hidden under an empty tmpfs in a mount
// namespace of its own, so that it falls back to a named temporary.
constexpr char kWithoutUnnamedFiles[] = "unshare -m sh -c 'mount -t tmpfs none /proc/$$/fd && exec \"$@\"' - ";
// NOSWAP before the rest: as on a file system whose renames take no flags. strace fails the first
// renameat2 call (a swap, or a rename that would not replace) with EINVAL, as such a system does.
constexpr char kWithoutRenameFlags[] =
    "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=renameat2 "
    "-e inject=renameat2:error=EINVAL:when=1 ";

// Each word, the program it needs, and what it stands for.
const struct {
  const char* word;
  const char* needs;
  const char* meaning;
} kConditions[] = {
    {"NAMED ", "unshare -m true", kWithoutUnnamedFiles},
    {"NOSWAP ", "strace -qq -o /dev/null true", kWithoutRenameFlags},
};

struct Row {
  const char* name;
  std::string setup;      // after the common folders are made
  std::string command;    // the run; while `meanwhile` runs, it reads standard input from a stalled FIFO
  const char* meanwhile;  // run while the tool holds its temporary, or nullptr
  int status;
  std::string message;  // the whole of standard error
  const char* after;    // must succeed afterwards
};

class SharedFolderTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (geteuid() != 0 || Shell("AS_ALICE TOOL --version >/dev/null").status != 0)
      GTEST_SKIP() << "needs root, to run the tool as two other users, make device nodes and mount";
    WriteAll(dir_ / "in", TestBytes(5000, 40));
    WriteAll(dir_ / "expected", ReferenceRc4(BuiltInKey(), TestBytes(5000, 40)));
  }

  void TearDown() override {
    Shell(kUnmountRows);
    ToolTest::TearDown();
  }

  // Each row in fresh folders: `shared` (0777, mallory may write it too), alice's own `home`.
  void RunRows(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      const std::string fresh = std::string(kUnmountRows) +
                                "; rm -rf shared home real view && mkdir -m 777 shared && mkdir home real view && "
                                "chown 61001:61001 home && ";
      ASSERT_EQ(Shell(fresh + row.setup).status, 0) << row.name;
      std::string command = row.command;
      bool possible = true;
      for (const auto& condition : kConditions) {
        const size_t at = command.find(condition.word);
        if (at == std::string::npos) continue;
        possible = possible && Shell(condition.needs).status == 0;
        command.replace(at, std::strlen(condition.word), condition.meaning);
      }
      if (!possible) {
        std::cout << "not tried, as it needs unshare or strace: " << row.name << "\n";
        continue;
      }
      if (row.meanwhile) {
        command = std::string(kHeldTemporaries) + "mkfifo feed; " + command + " < feed & t=$!; exec 4> feed; " +
                  "n=0; until [ -n \"$(held_temporaries $t)\" ] || [ $n -gt 500 ]; do sleep 0.02; n=$((n+1)); done; " +
                  "{ " + row.meanwhile + "; } > /dev/null 2>&1; cat in >&4; exec 4>&-; wait $t; s=$?; rm feed; exit $s";
      }
      const Outcome run = Shell(command);
      EXPECT_EQ(run.status, row.status) << row.name << ": " << run.err;
      EXPECT_EQ(run.err, row.message) << row.name;
      EXPECT_EQ(Shell(row.after).status, 0) << row.name << ": afterwards, not so: " << row.after;
      EXPECT_EQ(Shell("ls -A shared home real | grep -q plugin-pass").status, 1) << row.name << ": a temporary stayed";
    }
  }
};

const std::string kLoop = "Too many levels of symbolic links\n";

// The kernel resolves every path, with its own limits and protections. The kernel's other
// protections (fs.protected_symlinks, protected_regular, protected_fifos) are machine-wide settings
// that no test changes; a refusal on a nosymfollow mount comes from the same place, the kernel's own
// walk of the path.
TEST_F(SharedFolderTest, TheKernelResolvesEveryPath) {
  const std::string mount = "mount --bind real view && mount -o remount,bind,nosymfollow view";
  // 31 links, each through d -> .: 61 for the kernel, which follows 40.
  const std::string chain = "ln -s . home/d && for k in $(seq 30); do ln -s d/l$((k+1)) home/l$k; done && ";
  RunRows({
      {"root, a link on a nosymfollow mount", "printf old > home/victim && ln -s ../home/victim real/out && " + mount,
       "TOOL -o view/out in", nullptr, 1, "plugin-pass: 'view/out': " + kLoop,
       "[ \"$(cat home/victim)\" = old ] && [ -L real/out ]"},
      {"alice, a link on a nosymfollow mount",
       "printf old > home/victim && chown 61001:61001 home/victim && ln -s ../home/victim real/out && " + mount,
       "AS_ALICE TOOL -o view/out in", nullptr, 1, "plugin-pass: 'view/out': " + kLoop,
       "[ \"$(cat home/victim)\" = old ]"},
      {"alice, a link to a new file on a nosymfollow mount", "ln -s ../home/new real/out && " + mount,
       "AS_ALICE TOOL -o view/out in", nullptr, 1, "plugin-pass: 'view/out': " + kLoop, "[ ! -e home/new ]"},
      {"root, more links than the kernel follows, to a device", chain + "mknod home/node c 1 3 && ln -s node home/l31",
       "TOOL -o home/l1 in", nullptr, 1, "plugin-pass: 'home/l1': " + kLoop, "[ -c home/node ]"},
      {"alice, more links than the kernel follows, to her FIFO",
       chain + "mkfifo home/fifo && chown 61001:61001 home/fifo && ln -s fifo home/l31", "AS_ALICE TOOL -o home/l1 in",
       nullptr, 1, "plugin-pass: 'home/l1': " + kLoop, "[ -p home/fifo ]"},
  });
}

// Temporaries no one can guess or take first: mallory makes every name of a counted scheme for the
// very process that runs next (exec keeps the shell's number), and looks for a name meanwhile.
TEST_F(SharedFolderTest, NoOneCanGuessOrTakeTheTemporary) {
  const auto takenFor = [](const std::string& runner) {
    return "sh -c 'AS_MALLORY sh -c \"for n in \\$(seq 0 100); do : > shared/.plugin-pass-$$-\\$n; done\"; exec " +
           runner + " TOOL -o shared/out in'";
  };
  const char* listed = "ls -A shared > names";
  const char* nameless = "! grep -q plugin-pass names && cmp shared/out expected";
  RunRows({
      {"root, every counted name taken", "true", takenFor(""), nullptr, 0, "",
       "cmp shared/out expected && rm shared/.plugin-pass-*"},
      {"alice, every counted name taken", "true", takenFor("AS_ALICE"), nullptr, 0, "",
       "cmp shared/out expected && rm shared/.plugin-pass-*"},
      {"root, no name to find meanwhile", "true", "TOOL -o shared/out", listed, 0, "", nameless},
      {"alice, no name to find meanwhile", "true", "AS_ALICE TOOL -o shared/out", listed, 0, "", nameless},
      {"alice, without unnamed files: a random name", "true", "NAMED AS_ALICE TOOL -o shared/out", listed, 0, "",
       "grep -Eqx '\\.plugin-pass-[0-9a-f]{16}' names && cmp shared/out expected"},
  });
}

// Without -f, a file that takes the output's name during the run is not replaced, nor one that
// takes the place of the file the checks were made on.
TEST_F(SharedFolderTest, AFileThatAppearsMeanwhileIsNotReplaced) {
  const std::string appeared =
      "plugin-pass: 'shared/out': File exists (made by someone else while plugin-pass "
      "ran; -f replaces it all the same)\n";
  const std::string swapped =
      "plugin-pass: 'shared/out': replaced by another file while plugin-pass ran; left "
      "as it is\n";
  const char* made = "AS_MALLORY sh -c 'printf theirs > shared/out; chmod 444 shared/out'";
  const char* swap = "AS_MALLORY sh -c 'printf theirs > shared/x; mv -f shared/x shared/out'";
  const char* theirs = "[ \"$(cat shared/out)\" = theirs ]";
  const char* alicesOld = "printf old > shared/out && chown 61001:61001 shared/out";
  RunRows({
      {"alice's new output, made by mallory meanwhile", "true", "AS_ALICE TOOL -o shared/out", made, 1, appeared,
       theirs},
      {"root's new output, made by mallory meanwhile", "true", "TOOL -o shared/out", made, 1, appeared, theirs},
      {"alice's new output, made meanwhile, forced", "true", "AS_ALICE TOOL -f -o shared/out", made, 0, "",
       "cmp shared/out expected"},
      {"alice's output, swapped by mallory meanwhile", alicesOld, "AS_ALICE TOOL -o shared/out", swap, 1, swapped,
       theirs},
      {"alice's new output, made meanwhile, without unnamed files", "true", "NAMED AS_ALICE TOOL -o shared/out", made,
       1, appeared, theirs},
      {"alice's output, where renames cannot swap", alicesOld, "NOSWAP AS_ALICE TOOL -o shared/out in", nullptr, 0, "",
       "cmp shared/out expected"},
      {"alice's output, swapped meanwhile, where renames cannot swap", alicesOld, "NOSWAP AS_ALICE TOOL -o shared/out",
       swap, 1, swapped, theirs},
      {"alice's new output, made meanwhile, where renames cannot refuse to replace", "true",
       "NOSWAP NAMED AS_ALICE TOOL -o shared/out", made, 1, appeared, theirs},
      {"alice's output, swapped meanwhile, without unnamed files", alicesOld, "NAMED AS_ALICE TOOL -o shared/out", swap,
       1, swapped, theirs},
      {"root's output, swapped by mallory meanwhile", "printf old > shared/out", "TOOL -f -o shared/out", swap, 1,
       swapped, theirs},
      {"alice's output, removed meanwhile", alicesOld, "AS_ALICE TOOL -o shared/out", "rm shared/out", 1, swapped,
       "[ ! -e shared/out ]"},
  });
}

// Set-id bits and file capabilities, which a write clears, are applied after the last write, and
// only while the owner stays the same.
TEST_F(SharedFolderTest, PrivilegesSurviveTheWriteOnlyForTheSameOwner) {
  RunRows({
      {"alice's own set-user-ID file", "printf old > home/f && chown 61001:61001 home/f && chmod 4755 home/f",
       "AS_ALICE TOOL -o home/f in", nullptr, 0, "", "[ \"$(stat -c %a:%u home/f)\" = 4755:61001 ]"},
      {"alice's own set-group-ID file", "printf old > home/f && chown 61001:61001 home/f && chmod 2750 home/f",
       "AS_ALICE TOOL -o home/f in", nullptr, 0, "", "[ \"$(stat -c %a:%g home/f)\" = 2750:61001 ]"},
      {"root replacing alice's set-id file", "printf old > home/f && chown 61001:61001 home/f && chmod 6755 home/f",
       "TOOL -o home/f in", nullptr, 0, "", "[ \"$(stat -c %a:%u home/f)\" = 6755:61001 ]"},
      {"root replacing a file with a capability", "printf old > home/f && setcap cap_net_bind_service+ep home/f",
       "TOOL -o home/f in", nullptr, 0, "", "getcap home/f | grep -q cap_net_bind_service=ep && cmp home/f expected"},
      {"alice forcing over root's set-user-ID file", "printf old > home/f && chmod 4755 home/f",
       "AS_ALICE TOOL -f -o home/f in", nullptr, 0, "", "[ \"$(stat -c %a:%u home/f)\" = 755:61001 ]"},
  });
}

// A rename that fails leaves no temporary, and a closed pipe is a failure, as it is for cat.
TEST_F(SharedFolderTest, PromisesAtTheEnd) {
  WriteAll(dir_ / "big", TestBytes(3 * kPieceSize, 41));
  const auto comparedWithCat = [](const std::string& before) {
    return "bash -c '" + before + " TOOL big | head -c 1 > /dev/null; echo ${PIPESTATUS[0]} > tool; " +
           "cat big | head -c 1 > /dev/null; echo ${PIPESTATUS[0]} > cat' 2> /dev/null";
  };
  RunRows({
      {"the rename fails (a file mounted over OUTPUT)",
       "printf old > shared/out && printf other > over && mount --bind over shared/out", "TOOL -o shared/out in",
       nullptr, 1, "plugin-pass: 'shared/out': Device or resource busy\n",
       "umount shared/out && [ \"$(cat shared/out)\" = old ]"},
      {"the rename of a named temporary fails",
       "printf old > shared/out && printf other > over && mount --bind over shared/out", "NAMED TOOL -o shared/out in",
       nullptr, 1, "plugin-pass: 'shared/out': Device or resource busy\n",
       "umount shared/out && [ \"$(cat shared/out)\" = old ]"},
      {"a closed pipe, SIGPIPE ignored", "true", comparedWithCat("trap \"\" PIPE;"), nullptr, 0, "",
       "[ \"$(cat tool)\" = \"$(cat cat)\" ] && [ \"$(cat tool)\" = 1 ]"},
      {"a closed pipe", "true", comparedWithCat(""), nullptr, 0, "",
       "[ \"$(cat tool)\" = \"$(cat cat)\" ] && [ \"$(cat tool)\" = 141 ]"},
  });
}

}  // namespace
