// plugin-pass where users and scripts push it: closed standard streams, symbolic links that lead
// nowhere, ACLs, an input read from where it stands, kernel files, flags no permission overrides.
#include <gtest/gtest.h>

#include <limits.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

struct Case {
  const char* name;
  const char* command;
  int status;
  const char* message;  // the whole of standard error
};

TEST_F(ToolTest, ClosedStandardStreamsGetNoDataAndAreReportedAsClosed) {
  // With standard error closed, a FIFO opened as OUTPUT would become standard error and the size
  // warning would go into the data. Sparse, so it costs no disk, and large enough to be warned of.
  ASSERT_EQ(Shell("truncate -s " + std::to_string(kLargestSizeSeenToWork + 1) + " big").status, 0);
  const Outcome fifo = Shell("mkfifo fifo; { head -c 4096 > got; cat > /dev/null; } < fifo & "
                             "TOOL -o fifo < big 2>&-; s=$?; wait; rm fifo; exit $s");
  EXPECT_EQ(fifo.status, 0);
  EXPECT_EQ(ReadAll(dir_ / "got"), ReferenceRc4(BuiltInKey(), std::vector<uint8_t>(4096, 0)));

  // A path that leads to a closed stream leads to the placeholder the tool holds in its place: it is
  // that stream, closed, however it is spelt, and OUTPUT stays as it was.
  WriteAll(dir_ / "in", TestBytes(3000, 30));
  ASSERT_EQ(Shell("ln -s /dev/stdin to-stdin && ln -s /dev/stdout to-stdout").status, 0);
  const std::string closedInput = "Bad file descriptor (it is standard input, closed when plugin-pass started)\n";
  const std::string closedOutput = "Bad file descriptor (it is standard output, closed when plugin-pass started)\n";
  const struct {
    const char* name;
    const char* command;
    int status;
    std::string message;  // the whole of standard error
  } cases[] = {
      {"output closed", "TOOL in >&-", 1, "plugin-pass: standard output: Bad file descriptor\n"},
      {"input closed", "TOOL -o out <&-", 1, "plugin-pass: standard input: Bad file descriptor\n"},
      {"input closed, -", "TOOL -o out - <&-", 1, "plugin-pass: standard input: Bad file descriptor\n"},
      {"version to a closed output", "TOOL --version >&-", 1, "plugin-pass: standard output: Bad file descriptor\n"},
      {"input closed, named", "TOOL -o out /dev/stdin <&-", 1, "plugin-pass: '/dev/stdin': " + closedInput},
      {"input closed, by number", "TOOL -o out /dev/fd/0 <&-", 1, "plugin-pass: '/dev/fd/0': " + closedInput},
      {"input closed, in /proc", "TOOL -o out /proc/self/fd/0 <&-", 1,
       "plugin-pass: '/proc/self/fd/0': " + closedInput},
      {"input closed, through a link", "TOOL -o out to-stdin <&-", 1, "plugin-pass: 'to-stdin': " + closedInput},
      {"input closed, named as OUTPUT", "TOOL -o /dev/stdin in <&-", 1, "plugin-pass: '/dev/stdin': " + closedInput},
      {"output closed, named", "TOOL -o /dev/stdout in >&-", 1, "plugin-pass: '/dev/stdout': " + closedOutput},
      {"output closed, spelt otherwise", "TOOL -o //dev/stdout in >&-", 1,
       "plugin-pass: '//dev/stdout': " + closedOutput},
      {"output closed, by number", "TOOL -o /dev/fd/1 in >&-", 1, "plugin-pass: '/dev/fd/1': " + closedOutput},
      {"output closed, in /proc", "TOOL -o /proc/self/fd/1 in >&-", 1,
       "plugin-pass: '/proc/self/fd/1': " + closedOutput},
      {"output closed, through a link", "TOOL -o to-stdout in >&-", 1, "plugin-pass: 'to-stdout': " + closedOutput},
      {"output closed, named as INPUT", "TOOL -o out /dev/stdout >&-", 1,
       "plugin-pass: '/dev/stdout': " + closedOutput},
      {"input and error closed", "TOOL -o out in <&- 2>&-", 0, ""},
  };
  for (const auto& c : cases) {
    WriteAll(dir_ / "out", {'o', 'l', 'd'});
    const Outcome run = Shell(c.command);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, c.message) << c.name;
    if (c.status != 0)
      EXPECT_EQ(ReadText(dir_ / "out"), "old") << c.name << ": OUTPUT must stay as it was";
    else
      EXPECT_EQ(ReadAll(dir_ / "out"), ReferenceRc4(BuiltInKey(), TestBytes(3000, 30))) << c.name;
  }
  EXPECT_TRUE(Leftovers({"in", "out", "big", "got", "to-stdin", "to-stdout"}).empty());
}

TEST_F(ToolTest, WritesThroughALinkWhereItsTargetCanBeMadeAndNeverReplacesTheLink) {
  struct LinkCase {
    const char* name;
    const char* setup;
    const char* output;  // -o
    const char* lands;   // where the data must land; nullptr: refused
    const char* message;
  };
  const LinkCase cases[] = {
      {"to an existing file", "printf old > target; ln -s target link", "link", "target", ""},
      {"a chain of links", "printf old > target; ln -s target first; ln -s first link", "link", "target", ""},
      {"dangling, into a folder that exists", "mkdir other; ln -s other/new link", "link", "other/new", ""},
      {"relative to the link's own folder", "mkdir sub other; ln -s ../other/new sub/link", "sub/link", "other/new",
       ""},
      {"absolute", "mkdir other; ln -s \"$PWD/other/new\" link", "link", "other/new", ""},
      {"dangling, into no folder", "ln -s missing/new link", "link", nullptr,
       "plugin-pass: 'link': its link leads to 'missing/new': No such file or directory\n"},
      {"a loop", "ln -s loop link; ln -s link loop", "link", nullptr,
       "plugin-pass: 'link': Too many levels of symbolic links\n"},
      {"to a folder", "mkdir other; ln -s other link", "link", nullptr, "plugin-pass: 'link': Is a directory\n"},
  };
  const auto data = TestBytes(5000, 31);
  WriteAll(dir_ / "in", data);
  for (const LinkCase& c : cases) {
    for (const char* name : {"target", "first", "link", "loop", "other", "sub"}) fs::remove_all(dir_ / name);
    ASSERT_EQ(Shell(c.setup).status, 0) << c.name;
    const Outcome run = Shell(std::string("TOOL -o ") + c.output + " in");
    EXPECT_EQ(run.status, c.lands ? 0 : 1) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, c.message) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir_ / c.output)) << c.name << ": the link must stay a link";
    if (c.lands) EXPECT_EQ(ReadAll(dir_ / c.lands), ReferenceRc4(BuiltInKey(), data)) << c.name;
    EXPECT_TRUE(Leftovers({"in", "target", "first", "link", "loop", "other", "sub"}).empty()) << c.name;
  }
}

TEST_F(ToolTest, WritesThroughALinkWhoseWholePathIsLongerThanPathMax) {
  // The link itself is shorter than PATH_MAX, but this folder's path and it together are not.
  std::string folders;
  while (folders.size() + 10 < 4090) folders += "ddddddddd/";
  ASSERT_GT(dir_.string().size() + folders.size(), size_t{PATH_MAX});
  const auto data = TestBytes(5000, 32);
  WriteAll(dir_ / "in", data);
  const Outcome run = Shell("mkdir -p " + folders + " && ln -s " + folders + "f link && TOOL -o link in && "
                            "test -L link && cat link > landed; s=$?; rm -rf ddddddddd; exit $s");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir_ / "landed"), ReferenceRc4(BuiltInKey(), data));
}

// A POSIX ACL as the kernel keeps it in the system.posix_acl_access attribute.
std::string AclAttribute(std::initializer_list<posix_acl_xattr_entry> entries) {
  const posix_acl_xattr_header header{POSIX_ACL_XATTR_VERSION};
  std::string value(reinterpret_cast<const char*>(&header), sizeof header);
  for (const posix_acl_xattr_entry& entry : entries) value.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return value;
}

// A folder's default ACL that gives one more user, and everyone, access to each new file in it.
std::string FolderDefaultForAnotherUser() {
  constexpr uint32_t kNone = ACL_UNDEFINED_ID;
  return AclAttribute({{ACL_USER_OBJ, 7, kNone},
                       {ACL_USER, 7, kUser},
                       {ACL_GROUP_OBJ, 5, kNone},
                       {ACL_MASK, 7, kNone},
                       {ACL_OTHER, 5, kNone}});
}

std::map<std::string, std::string> ExtendedAttributes(const fs::path& path) {
  std::map<std::string, std::string> attributes;
  std::string names(4096, '\0');
  const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  for (size_t at = 0; size > 0 && at < static_cast<size_t>(size); at += std::strlen(names.data() + at) + 1) {
    std::string value(4096, '\0');
    const ssize_t got = ::getxattr(path.c_str(), names.data() + at, value.data(), value.size());
    attributes[names.data() + at] = value.substr(0, got < 0 ? 0 : static_cast<size_t>(got));
  }
  return attributes;
}

TEST_F(ToolTest, ReplacingKeepsTheAclAndExtendedAttributes) {
  constexpr uint32_t kNone = ACL_UNDEFINED_ID;
  // 640 with read and write for one more user: the mask (rw) is what the group's mode bits show.
  const std::string acl = AclAttribute({{ACL_USER_OBJ, 6, kNone},
                                        {ACL_USER, 6, kUser},
                                        {ACL_GROUP_OBJ, 4, kNone},
                                        {ACL_MASK, 6, kNone},
                                        {ACL_OTHER, 0, kNone}});
  const auto data = TestBytes(5000, 33);
  WriteAll(dir_ / "in", data);
  for (const char* command : {"TOOL -o file file", "TOOL -o file in"}) {
    WriteAll(dir_ / "file", data);
    ASSERT_EQ(::chmod((dir_ / "file").c_str(), 0640), 0);
    if (::setxattr((dir_ / "file").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr((dir_ / "file").c_str(), "user.origin", "level1", 6, 0) != 0)
      GTEST_SKIP() << "the file system under " << dir_ << " keeps no ACLs or user attributes";
    const auto before = ExtendedAttributes(dir_ / "file");
    struct stat old;
    ASSERT_EQ(::stat((dir_ / "file").c_str(), &old), 0);

    const Outcome run = Shell(command);
    ASSERT_EQ(run.status, 0) << command << ": " << run.err;
    EXPECT_EQ(ExtendedAttributes(dir_ / "file"), before) << command;
    struct stat now;
    ASSERT_EQ(::stat((dir_ / "file").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, old.st_mode) << command;
    EXPECT_EQ(ReadAll(dir_ / "file"), ReferenceRc4(BuiltInKey(), data)) << command;
  }

  // A folder's default ACL goes to every new file in it; a file that had no ACL must not gain one.
  fs::create_directory(dir_ / "shared");
  WriteAll(dir_ / "shared/plain", {'o', 'l', 'd'});
  ASSERT_EQ(::chmod((dir_ / "shared/plain").c_str(), 0600), 0);
  const std::string folderDefault = FolderDefaultForAnotherUser();
  ASSERT_EQ(
      ::setxattr((dir_ / "shared").c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(), 0),
      0);
  const Outcome plain = Shell("TOOL -o shared/plain in");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(ExtendedAttributes(dir_ / "shared/plain"), (std::map<std::string, std::string>{}));
  struct stat info;
  ASSERT_EQ(::stat((dir_ / "shared/plain").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The temporary is made with no more than the old file's owner bits, and takes the old file's
// owner, ACL and mode only then: whoever opens it on the way keeps what the open gave. strace holds
// the tool in each of those calls for a second, long enough to look at the temporary it holds.
TEST_F(ToolTest, TheTemporaryNeverGrantsMoreThanTheFileItReplaces) {
  if (Shell("strace -qq -o /dev/null true").status != 0) GTEST_SKIP() << "needs strace to hold the tool";
  const std::string folderDefault = FolderDefaultForAnotherUser();
  const struct {
    const char* name;
    const char* output;
    mode_t mode;  // the old file's, which the new one takes
    const char* options;
  } cases[] = {
      {"a private file", "private", 0600, ""},
      {"a private file in a folder whose default ACL grants others", "shared/private", 0600, ""},
      {"a write-protected file, forced", "protected", 0400, "-f "},
      {"a file for its group", "grouped", 0640, ""},
  };
  WriteAll(dir_ / "in", TestBytes(4000, 17));
  fs::create_directory(dir_ / "shared");
  if (::setxattr((dir_ / "shared").c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(),
                 0) != 0)
    std::cout << "the file system under " << dir_ << " keeps no ACLs: the folder's default ACL is not tried\n";
  for (const auto& c : cases) {
    WriteAll(dir_ / c.output, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod((dir_ / c.output).c_str(), c.mode), 0);
    const std::string calls = "fchown,fchmod,fsetxattr,fremovexattr";
    // LeakSanitizer cannot work under ptrace; the other tests check the sanitized tool for leaks.
    const Outcome run =
        Shell(std::string(kHeldTemporaries) +
              "umask 022; ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=" + calls +
              " -e inject=" + calls + ":delay_enter=1000000 TOOL " + c.options + "-o " + c.output +
              " in & n=0; until t=$(held_temporaries \"$(pgrep -P $!)\"); [ -n \"$t\" ] || [ $n -gt 300 ]; do "
              "sleep 0.02; n=$((n+1)); done; stat -L -c %a $t > seen; wait $!");
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::string seen = ReadText(dir_ / "seen");
    ASSERT_FALSE(seen.empty()) << c.name << ": the temporary was not seen";
    const mode_t temporary = static_cast<mode_t>(std::stoul(seen, nullptr, 8));
    EXPECT_EQ(temporary & ~c.mode, 0u) << c.name << ": the temporary had mode " << seen;
    struct stat info;
    ASSERT_EQ(::stat((dir_ / c.output).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
  }
}

TEST_F(ToolTest, ReadsTheInputFromWhereItStandsToItsEnd) {
  const auto data = TestBytes(1000, 34);
  WriteAll(dir_ / "in", data);
  struct Source {
    const char* name;
    std::string command;
    std::vector<uint8_t> expected;  // what goes in
  };
  std::vector<Source> sources = {
      {"standard input past its start", "{ head -c 100 > /dev/null; TOOL -o out; } < in",
       std::vector<uint8_t>(data.begin() + 100, data.end())},
      {"'-' past its start", "{ head -c 999 > /dev/null; TOOL -o out -; } < in",
       std::vector<uint8_t>(data.end() - 1, data.end())},
      {"standard input at its end", "{ cat > /dev/null; TOOL -o out; } < in", {}},
  };
  // The kernel's files show a size of 0 (/proc) or a page (/sys) whatever they hold.
  for (const char* kernelFile : {"/proc/version", "/sys/devices/system/cpu/online"}) {
    if (fs::exists(kernelFile))
      sources.push_back({kernelFile, std::string("TOOL -o out ") + kernelFile, ReadAll(kernelFile)});
    else std::cout << "not here, not tried: " << kernelFile << "\n";
  }
  for (const Source& source : sources) {
    fs::remove(dir_ / "out");
    const Outcome run = Shell(source.command);
    EXPECT_EQ(run.status, 0) << source.name << ": " << run.err;
    EXPECT_EQ(ReadAll(dir_ / "out"), ReferenceRc4(BuiltInKey(), source.expected)) << source.name;
  }
}

TEST_F(ToolTest, ReportsAnInputFileThatGrowsOrShrinksWhileRead) {
  // The tool stalls on a FIFO that nobody reads until the file has changed: by then it has opened
  // the input and read at most two pieces of it.
  struct Change {
    const char* name;
    const char* change;
    const char* prefix;  // of the message
    const char* suffix;
  };
  const Change changes[] = {
      {"grows", "printf more >> big", "plugin-pass: 'big': changed size while being read (3145728 bytes at the start, ",
       " read, 3145732 now)\n"},
      {"shrinks", "truncate -s 1000 big",
       "plugin-pass: 'big': changed size while being read (3145728 bytes at the start, ", " read, 1000 now)\n"},
  };
  for (const Change& c : changes) {
    WriteAll(dir_ / "big", TestBytes(3 * kPieceSize, 35));
    const Outcome run = Shell(std::string("mkfifo fifo; TOOL -o fifo big & exec 3< fifo; ") + c.change +
                              "; cat <&3 > /dev/null; wait $!; s=$?; rm fifo; exit $s");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err.rfind(c.prefix, 0), 0u) << c.name << ": " << run.err;
    EXPECT_GT(run.err.size(), std::string(c.suffix).size());
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), std::string(c.suffix).size())), c.suffix)
        << c.name << ": " << run.err;
  }
}

TEST_F(ToolTest, RefusesAnImmutableOrAppendOnlyOutputBeforeReadingAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set file flags";
  WriteAll(dir_ / "in", TestBytes(5000, 36));
  fs::create_directory(dir_ / "folder");
  WriteAll(dir_ / "out", {'o', 'l', 'd'});
  if (Shell("chattr +i out && chattr -i out").status != 0)
    GTEST_SKIP() << "the file system under " << dir_ << " takes no immutable flag (chattr +i fails)";
  struct Flagged {
    const char* flag;  // the command that sets it
    const char* output;
    const char* message;
  };
  const Flagged cases[] = {
      {"chattr +i out", "out", "plugin-pass: 'out': Operation not permitted (it is immutable)\n"},
      {"chattr +a out", "out", "plugin-pass: 'out': Operation not permitted (it is append-only)\n"},
      {"chattr +a folder", "folder/out",
       "plugin-pass: 'folder/out': cannot replace a file in the folder 'folder': Operation not permitted "
       "(the folder is append-only)\n"},
      {"chattr +i folder", "folder/out",
       "plugin-pass: 'folder/out': cannot replace a file in the folder 'folder': Operation not permitted "
       "(the folder is immutable)\n"},
  };
  for (const Flagged& c : cases) {
    ASSERT_EQ(Shell(c.flag).status, 0) << c.flag;
    // What the tool leaves unread of its standard input stays for the next command.
    const Outcome run = Shell(std::string("{ TOOL -o ") + c.output + "; s=$?; cat > unread; exit $s; } < in");
    const auto leftovers = Leftovers({"in", "out", "folder", "unread"});
    const bool folderEmpty = fs::is_empty(dir_ / "folder");
    ASSERT_EQ(Shell("chattr -i -a out folder").status, 0);
    EXPECT_EQ(run.status, 1) << c.flag << ": " << run.err;
    EXPECT_EQ(run.err, c.message) << c.flag;
    EXPECT_EQ(ReadAll(dir_ / "unread"), ReadAll(dir_ / "in")) << c.flag << ": refused before reading";
    EXPECT_EQ(ReadText(dir_ / "out"), "old") << c.flag;
    EXPECT_TRUE(leftovers.empty() && folderEmpty) << c.flag << ": a temporary was left";
  }
}

}  // namespace
