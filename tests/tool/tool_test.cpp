// plugin-pass as users run it: a real process, real files, pipes and terminals.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

// The key id as docs/key.md derives it: the first 16 hex digits of SHA-256 over a fixed label and
// the key's digits.
std::string KeyIdOf(const std::vector<uint8_t>& key) {
  // The hashed text is this label followed by two lowercase hex digits per key byte, so a key
  // beginning 0x0a, 0xff contributes "0aff" after the newline, with no separators.
  std::string text = "plugin-pass key id\n";
  // Two digits plus the terminating NUL: snprintf bounded by sizeof hex writes exactly two
  // characters for each byte, since every value fits in "%02x".
  char hex[3];
  for (uint8_t byte : key) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // One-shot SHA-256 over the whole label-and-digits text, filling all SHA256_DIGEST_LENGTH bytes
  // of digest.
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string id;
  // Only the first 8 of the digest's bytes are turned into hex, which gives the 16-digit id.
  for (int k = 0; k < 8; ++k) {
    std::snprintf(hex, sizeof hex, "%02x", digest[k]);
    id += hex;
  }
  return id;
}

TEST_F(ToolTest, MatchesRc4UnderTheBuiltInKeyAcrossWrapsAndChunks) {
  // 255, 256 and 257 straddle the point where RC4's byte-sized indices wrap. The sizes around
  // kPieceSize and 2 * kPieceSize + 1 straddle the tool's piece boundaries. Zero is empty input,
  // and 5 MiB + 3 runs through many pieces and ends on a short tail.
  for (size_t size : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, kPieceSize - 1, kPieceSize,
                      kPieceSize + 1, 2 * kPieceSize + 1, size_t{5} * 1024 * 1024 + 3}) {
    const auto data = TestBytes(size, static_cast<uint32_t>(size));
    WriteAll(dir_ / "in", data);
    // Shell changes into dir_ first, so the bare names in, out and back resolve inside the test's
    // own folder.
    const Outcome run = Shell("TOOL -o out in");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadAll(dir_ / "out"), ReferenceRc4(BuiltInKey(), data)) << size << " bytes";
    // RC4 XORs the same keystream each time, so enciphering the ciphertext under the same key must
    // give the input back.
    EXPECT_EQ(Shell("TOOL out -o back").status, 0);
    EXPECT_EQ(ReadAll(dir_ / "back"), data) << size << " bytes";
  }
  // The loop rewrites the same three names for every size, so any extra entry here is a temporary
  // some run left behind.
  EXPECT_TRUE(Leftovers({"in", "out", "back"}).empty());
}

TEST_F(ToolTest, StreamsBetweenStandardInputAndOutput) {
  const auto data = TestBytes(700000, 1);
  WriteAll(dir_ / "in", data);
  const auto expected = ReferenceRc4(BuiltInKey(), data);
  // No operands at all, then "-" between two pipes: in both cases the tool reads and writes
  // streams it cannot seek or stat as regular files.
  EXPECT_EQ(Shell("TOOL < in > out").status, 0);
  EXPECT_EQ(ReadAll(dir_ / "out"), expected);
  EXPECT_EQ(Shell("cat in | TOOL - | cat > piped").status, 0);
  EXPECT_EQ(ReadAll(dir_ / "piped"), expected);
}

TEST_F(ToolTest, OutputMayBeTheInputItself) {
  // Three whole pieces and five bytes more, so writing in place must not clobber bytes of the
  // input that have not yet been read.
  const auto data = TestBytes(3 * kPieceSize + 5, 2);
  WriteAll(dir_ / "file", data);
  // A mode the umask would not give a fresh file, so a replacement that failed to copy the mode
  // shows up below.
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
  // The link's target is relative, so it resolves inside dir_. The tool must write target and
  // leave link itself a symlink.
  fs::create_symlink("target", dir_ / "link");
  ASSERT_EQ(Shell("TOOL -o link in").status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link")) << "the link must stay a link";
  EXPECT_EQ(ReadAll(dir_ / "target"), ReferenceRc4(BuiltInKey(), data));

  // /dev/null is a character device; writing it through a temporary and a rename would put a
  // regular file in its place.
  ASSERT_EQ(Shell("TOOL -o /dev/null in").status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null")) << "a device is written, never replaced";
  EXPECT_TRUE(Leftovers({"in", "target", "link"}).empty());
}

TEST_F(ToolTest, WritesThroughTheShellsDescriptorsInPlace) {
  // Each appends to a log through a descriptor the shell opened: the log must keep its first line.
  const char* commands[] = {
      "TOOL -o /dev/stdout in >> log",
      "TOOL -o - in >> log",
      "TOOL -o /dev/fd/3 in 3>> log",
      "TOOL -o /proc/self/fd/4 in 4>> log",
      // Spelt another way, or named plainly: what the path opens decides, not how it is written.
      "TOOL -o //dev/stdout in >> log",
      "TOOL -o /dev/../dev/./stdout in >> log",
      "ln -s /dev/stdout to-stdout; TOOL -o to-stdout in >> log; s=$?; rm to-stdout; exit $s",
      "TOOL -o log in >> log",
  };
  const auto data = TestBytes(3000, 9);
  WriteAll(dir_ / "in", data);
  // Every command starts from a log of "LOG\n". A tool that truncated the log or renamed a new
  // file over it would lose that first line, so expected is the line followed by the ciphertext.
  std::vector<uint8_t> expected = {'L', 'O', 'G', '\n'};
  const auto enciphered = ReferenceRc4(BuiltInKey(), data);
  expected.insert(expected.end(), enciphered.begin(), enciphered.end());
  for (const char* command : commands) {
    // Reset before each command, since each one appends to the log.
    WriteAll(dir_ / "log", {'L', 'O', 'G', '\n'});
    const Outcome run = Shell(command);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    EXPECT_EQ(ReadAll(dir_ / "log"), expected) << command;
    // "-o -" means standard output, so a file literally named "-" would show up here as a
    // leftover.
    EXPECT_TRUE(Leftovers({"in", "log"}).empty()) << command << ": nothing else, no file named -";
  }
}

TEST_F(ToolTest, RefusesAnOutputThatIsTheInputBeforeWritingAnything) {
  struct Case {
    const char* command;
    const char* message;
  };
  // Each case reaches the input file through a different route: as standard output, as standard
  // input, or by a descriptor name. "1<>" opens it read-write without truncating, so the shell
  // itself never changes the file.
  const Case cases[] = {
      {"TOOL in >> in", "plugin-pass: 'in': input file is output file\n"},
      {"TOOL < in >> in", "plugin-pass: standard input: input file is output file\n"},
      {"TOOL -o /dev/stdout in >> in", "plugin-pass: 'in': input file is output file\n"},
      {"TOOL -o /proc/self/fd/3 in 3>> in", "plugin-pass: 'in': input file is output file\n"},
      {"TOOL -o /dev/stdout in 1<> in", "plugin-pass: 'in': input file is output file\n"},
  };
  const auto data = TestBytes(3 * kPieceSize, 10);
  for (const Case& c : cases) {
    WriteAll(dir_ / "in", data);
    // A tool that reads what it appends would grow the file without end: cap it at 10 MiB.
    const Outcome run = Shell(std::string("ulimit -f 10240; ") + c.command);
    // Status 1, the runtime failure; usage errors are checked separately and give 2.
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.err, c.message) << c.command;
    // EXPECT_TRUE with == keeps a failure from printing both buffers of three pieces each.
    EXPECT_TRUE(ReadAll(dir_ / "in") == data) << c.command << ": the file must be untouched";
  }
}

TEST_F(ToolTest, ReplacingKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file that belongs to another user";
  const auto data = TestBytes(5000, 11);
  WriteAll(dir_ / "in", data);
  // The first command replaces file from another input, the second enciphers file in place; both
  // must keep what the file had.
  for (const char* command : {"TOOL -o file in", "TOOL -o file file"}) {
    WriteAll(dir_ / "file", data);
    // The test runs as root, so owning the file by kUser makes a replacement created as root show
    // up as uid 0.
    ASSERT_EQ(::chown((dir_ / "file").c_str(), kUser, kUserGroup), 0);
    ASSERT_EQ(::chmod((dir_ / "file").c_str(), 0640), 0);
    const Outcome run = Shell(command);
    ASSERT_EQ(run.status, 0) << command << ": " << run.err;
    struct stat info;
    ASSERT_EQ(::stat((dir_ / "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser) << command;
    EXPECT_EQ(info.st_gid, kUserGroup) << command;
    // Masking with 07777 drops the file-type bits from st_mode, leaving permission, setuid, setgid
    // and sticky bits to compare.
    EXPECT_EQ(info.st_mode & 07777, 0640u) << command;
    EXPECT_EQ(ReadAll(dir_ / "file"), ReferenceRc4(BuiltInKey(), data)) << command;
  }
}

// What an ordinary user meets: the tool refuses what cp refuses, and says why.
TEST_F(ToolTest, AsAUserRefusesWhatWouldChangeMoreThanTheBytes) {
  // Skipped without root, or when the tool cannot be run as kUser at all, for example when setpriv
  // is missing.
  if (geteuid() != 0 || Shell("AS_USER TOOL --version >/dev/null").status != 0)
    GTEST_SKIP() << "needs root and setpriv to run the tool as user " << kUser;
  struct Case {
    const char* name;
    const char* command;
    int status;
    const char* message;  // part of standard error
    bool replaced;
  };
  const Case cases[] = {
      {"write-protected", "AS_USER TOOL -o work/protected in", 1,
       "plugin-pass: 'work/protected': Permission denied (it is write-protected; -f replaces it all the same)\n",
       false},
      {"write-protected, forced", "AS_USER TOOL -f -o work/protected in", 0, "", true},
      {"read-only folder", "AS_USER TOOL -o readonly/writable in", 1,
       "plugin-pass: 'readonly/writable': cannot create a file in the folder '" /* the folder, absolute */, false},
      {"another owner", "AS_USER TOOL -o work/shared in", 1,
       "plugin-pass: 'work/shared': cannot keep its owner 0:65534 on replacing it (Operation not permitted); "
       "-f replaces it all the same, owned by you\n",
       false},
      {"another owner, forced", "AS_USER TOOL -f -o work/shared in", 0, "", true},
      {"folder it may write but not read", "AS_USER TOOL -o writeonly/out in", 1,
       "plugin-pass: 'writeonly/out': cannot open the folder 'writeonly': Permission denied\n", false},
      {"link into a folder it may not enter", "AS_USER TOOL -o work/link in", 1,
       "plugin-pass: 'work/link': cannot open the folder 'work/../locked': Permission denied\n", false},
      {"an attribute only root may set", "AS_USER TOOL -o work/capable in", 1,
       "plugin-pass: 'work/capable': cannot keep its extended attribute 'security.capability' on replacing it "
       "(Operation not permitted); -f replaces it all the same, without it\n",
       false},
      {"an attribute only root may set, forced", "AS_USER TOOL -f -o work/capable in", 0, "", true},
  };
  const auto data = TestBytes(4000, 12);
  const auto old = std::vector<uint8_t>{'o', 'l', 'd'};
  WriteAll(dir_ / "in", data);
  for (const Case& c : cases) {
    // The folders are rebuilt for every case, so a file one case replaced or forced cannot change
    // what the next case meets.
    for (const char* folder : {"work", "readonly", "writeonly", "locked"}) {
      fs::remove_all(dir_ / folder);
      fs::create_directory(dir_ / folder);
    }
    // The user owns this file, but its folder is root's and mode 0333, so the user may enter and
    // create entries there but not list it.
    WriteAll(dir_ / "writeonly/out", old);
    ASSERT_EQ(::chown((dir_ / "writeonly/out").c_str(), kUser, kUserGroup), 0);
    ASSERT_EQ(::chmod((dir_ / "writeonly").c_str(), 0333), 0);  // root's
    // Root's and mode 0700, so the user cannot even enter it, and work/link points into it.
    ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0700), 0);  // root's
    WriteAll(dir_ / "locked/out", old);
    fs::create_symlink("../locked/out", dir_ / "work/link");
    ASSERT_EQ(::chown((dir_ / "work").c_str(), kUser, kUserGroup), 0);
    ASSERT_EQ(::chown((dir_ / "readonly").c_str(), kUser, kUserGroup), 0);
    WriteAll(dir_ / "work/protected", old);
    ASSERT_EQ(::chown((dir_ / "work/protected").c_str(), kUser, kUserGroup), 0);
    // Write-protected, yet inside a folder the user owns, so a rename can still replace it, which
    // is why -f succeeds on it.
    ASSERT_EQ(::chmod((dir_ / "work/protected").c_str(), 0444), 0);
    WriteAll(dir_ / "work/shared", old);  // root's, writable by the user's group
    ASSERT_EQ(::chown((dir_ / "work/shared").c_str(), 0, kUserGroup), 0);
    // Group-writable for kUserGroup, so the user may write its bytes, but a new file put in its
    // place could not be given owner 0 by the user.
    ASSERT_EQ(::chmod((dir_ / "work/shared").c_str(), 0664), 0);
    WriteAll(dir_ / "work/capable", old);  // the user's, with a file capability that root gave it
    ASSERT_EQ(::chown((dir_ / "work/capable").c_str(), kUser, kUserGroup), 0);
    // Revision 2 capability data whose first permitted word holds only the CAP_NET_BIND_SERVICE
    // bit. Setting security.capability needs privilege the user lacks, so the user cannot copy it
    // onto a replacement.
    const vfs_cap_data capability = {VFS_CAP_REVISION_2, {{1u << CAP_NET_BIND_SERVICE, 0}, {0, 0}}};
    ASSERT_EQ(::setxattr((dir_ / "work/capable").c_str(), "security.capability", &capability, sizeof capability, 0), 0);
    WriteAll(dir_ / "readonly/writable", old);
    ASSERT_EQ(::chown((dir_ / "readonly/writable").c_str(), kUser, kUserGroup), 0);
    // The user owns readonly/writable and may rewrite it, but mode 0555 on the folder forbids
    // creating a temporary beside it.
    ASSERT_EQ(::chmod((dir_ / "readonly").c_str(), 0555), 0);

    const Outcome run = Shell(c.command);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    // rfind(message, 0) == 0 is a prefix test. It is needed because the read-only folder message
    // goes on with an absolute path that differs from run to run.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.name << ": " << run.err;
    // A refusal is exactly one line; a success prints nothing at all.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.status == 0 ? 0 : 1) << c.name;
    // The target is the text after the last " -o ", cut at the next space: "AS_USER TOOL -f -o
    // work/shared in" gives "work/shared". For work/link, reading the result follows the link into
    // locked/out.
    const std::string target =
        std::string(c.command).substr(std::string(c.command).rfind(" -o ") + 4, std::string::npos);
    const fs::path written = dir_ / target.substr(0, target.find(' '));
    EXPECT_EQ(ReadAll(written), c.replaced ? ReferenceRc4(BuiltInKey(), data) : old) << c.name;
    std::vector<std::string> temporaries;
    ::chmod((dir_ / "writeonly").c_str(), 0755);
    // Any entry starting with a dot is counted as a leftover temporary, in all four folders.
    for (const char* folder : {"work", "readonly", "writeonly", "locked"})
      for (const auto& entry : fs::directory_iterator(dir_ / folder))
        if (entry.path().filename().string()[0] == '.') temporaries.push_back(entry.path().string());
    EXPECT_TRUE(temporaries.empty()) << c.name;
    ::chmod((dir_ / "readonly").c_str(), 0755);
  }
  struct stat info;
  ASSERT_EQ(::stat((dir_ / "work/protected").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u) << "forced, a write-protected file stays write-protected";
}

// What the rename would refuse is refused before anything is read, naming the folder; -f is offered
// only where it gets the file replaced.
TEST_F(ToolTest, RefusesEarlyWhatTheRenameWouldRefuseAndOffersForceOnlyWhereItWorks) {
  if (geteuid() != 0 || Shell("AS_USER TOOL --version >/dev/null").status != 0)
    GTEST_SKIP() << "needs root and setpriv to run the tool as user " << kUser;
  // The same refusal with or without -f, because in a sticky folder a rename over a file is
  // refused to a user who owns neither the file nor the folder.
  const std::string sticky =
      "plugin-pass: 'sticky/theirs': cannot replace a file in the folder 'sticky': Operation not permitted "
      "(the folder is sticky and the file is another user's)\n";
  const struct {
    const char* name;
    const char* command;
    // 644 against 666 shows that being able to write the file's bytes does not change the refusal.
    const char* mode;  // of the file being replaced, root's unless it is the user's own
    int status;
    std::string message;  // the whole of standard error
  } cases[] = {
      {"another user's file in a sticky folder", "AS_USER TOOL -o sticky/theirs in", "644", 1, sticky},
      {"another user's file in a sticky folder, forced", "AS_USER TOOL -f -o sticky/theirs in", "644", 1, sticky},
      {"one the user may write", "AS_USER TOOL -o sticky/theirs in", "666", 1, sticky},
      {"one the user may write, forced", "AS_USER TOOL -f -o sticky/theirs in", "666", 1, sticky},
      {"the user's own file in a sticky folder", "AS_USER TOOL -o sticky/own in", "644", 0, ""},
      {"root in a sticky folder", "TOOL -o sticky/own in", "644", 0, ""},
      {"another user's file in the user's own sticky folder, forced", "AS_USER TOOL -f -o mine/theirs in", "644", 0,
       ""},
      {"write-protected in a folder the user may not write", "AS_USER TOOL -f -o locked/theirs in", "444", 1,
       "plugin-pass: 'locked/theirs': cannot create a file in the folder 'locked': Permission denied\n"},
  };
  const auto data = TestBytes(4000, 16);
  WriteAll(dir_ / "in", data);
  for (const auto& c : cases) {
    // Run as root before each case. sticky is world-writable and sticky; mine is sticky but owned
    // by the user, so the user may replace others' files in it; locked is root's 755, where the
    // user cannot create anything.
    const std::string setup =
        std::string("rm -rf sticky mine locked && mkdir -m 1777 sticky && mkdir -m 1755 mine && ") +
        "mkdir -m 755 locked && chown 65534:65534 mine && " +
        "for f in sticky/theirs mine/theirs locked/theirs; do printf old > $f; chmod " + c.mode +
        " $f; done && printf old > sticky/own && chown 65534:65534 sticky/own";
    ASSERT_EQ(Shell(setup).status, 0) << c.name;
    // What the tool leaves unread of its standard input stays for the next command.
    const Outcome run = Shell(std::string("{ ") + c.command + "; s=$?; cat > unread; exit $s; } < in");
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, c.message) << c.name;
    const std::string command = c.command;
    // The text between " -o " and the last space: "AS_USER TOOL -o sticky/theirs in" gives
    // "sticky/theirs".
    const std::string output = command.substr(command.find(" -o ") + 4, command.rfind(' ') - command.find(" -o ") - 4);
    const auto old = std::vector<uint8_t>{'o', 'l', 'd'};
    EXPECT_EQ(ReadAll(dir_ / output), c.status == 0 ? ReferenceRc4(BuiltInKey(), data) : old) << c.name;
    // All of in reaching unread means the tool refused before reading a single byte.
    if (c.status != 0) EXPECT_EQ(ReadAll(dir_ / "unread"), data) << c.name << ": refused before reading";
    // grep -c exits 1 when no line matches, so status 1 means no ".plugin-pass-" entry in any of
    // the three folders.
    EXPECT_EQ(Shell("ls -A sticky mine locked | grep -c '^\\.plugin-pass-'").status, 1) << c.name << ": a temporary";
  }
}

TEST_F(ToolTest, AnyNameTheFileSystemTakesWorksAsOutput) {
  const auto data = TestBytes(5000, 13);
  WriteAll(dir_ / "in", data);
  const std::string longest(255, 'n');  // NAME_MAX on Linux file systems
  // A 255-byte name leaves no room to add characters to it, so the temporary cannot be named by
  // extending the output's name. The second command then rewrites that file in place.
  const Outcome run = Shell("TOOL -o " + longest + " in && TOOL -o " + longest + " " + longest);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir_ / longest), data) << "twice through the same key gives the data back";
  EXPECT_TRUE(Leftovers({"in", longest}).empty());
}

struct Failure {
  const char* name;
  const char* command;
  const char* message;
};

TEST_F(ToolTest, ErrorsAreOneLineNamingTheFileAndLeaveNothingBehind) {
  fs::create_directory(dir_ / "folder");
  // Three pieces, so write errors come after the tool has already produced some output.
  WriteAll(dir_ / "big", TestBytes(3 * kPieceSize, 14));
  // Every case must leave this "old" content, including the cases that name out as their output.
  WriteAll(dir_ / "out", {'o', 'l', 'd'});
  const Failure failures[] = {
      {"missing input", "TOOL -o out missing", "plugin-pass: 'missing': No such file or directory\n"},
      {"input is a directory", "TOOL -o out folder", "plugin-pass: 'folder': Is a directory\n"},
      {"unreadable input", "TOOL -o out /proc/self/mem", "plugin-pass: '/proc/self/mem': Input/output error\n"},
      {"output is a directory", "TOOL -o folder /dev/null", "plugin-pass: 'folder': Is a directory\n"},
      {"output folder missing", "TOOL -o nowhere/out /dev/null",
       "plugin-pass: 'nowhere/out': No such file or directory\n"},
      {"newline in a name", "TOOL -o out \"$(printf 'a\\nb\\\\c')\"",
       "plugin-pass: 'a'$'\\n''b\\c': No such file or directory\n"},
      {"full device", "TOOL -o /dev/full big", "plugin-pass: '/dev/full': No space left on device\n"},
      {"file size limit", "ulimit -f 1024; TOOL -o out big", "plugin-pass: 'out': File too large\n"},
      {"file size limit, standard output", "ulimit -f 1024; TOOL big > partial; s=$?; rm partial; exit $s",
       "plugin-pass: standard output: File too large\n"},
  };
  for (const Failure& f : failures) {
    const Outcome run = Shell(f.command);
    EXPECT_EQ(run.status, 1) << f.name;
    EXPECT_EQ(run.err.rfind(f.message, 0), 0u) << f.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << f.name << ": one line";
    // Checked after each case, so a failure that touched out is pinned to the case that did it.
    EXPECT_EQ(ReadText(dir_ / "out"), "old") << f.name;
    EXPECT_TRUE(Leftovers({"folder", "big", "out"}).empty()) << f.name;
  }
}

// Names are quoted for a shell, as ls quotes them: a control character of either range (C0, or C1
// such as U+009B, which a terminal takes as the start of a command) or a byte that is not UTF-8
// never reaches the terminal as it is.
TEST_F(ToolTest, NamesInMessagesEscapeControlsAndInvalidUtf8AsLsDoes) {
  const struct {
    const char* name;  // as printf writes it
    const char* quoted;
  } cases[] = {
      {"c1\\302\\233x", "'c1'$'\\302\\233''x'"},  // U+009B, CSI
      {"\\302\\205", "''$'\\302\\205'"},          // U+0085, next line
      {"\\302\\240x", "'\302\240x'"},             // U+00A0, printable: the first past C1
      {"bad\\377z", "'bad'$'\\377''z'"},
      {"cut\\342\\202", "'cut'$'\\342\\202'"},      // a character cut short
      {"\\300\\200", "''$'\\300\\200'"},            // an overlong NUL
      {"\\355\\240\\200", "''$'\\355\\240\\200'"},  // a UTF-16 surrogate
      {"e\\033[1m", "'e'$'\\033''[1m'"},
      {"x\\177y", "'x'$'\\177''y'"},
      {"tab\\there", "'tab'$'\\t''here'"},
      {"it\\047s", "\"it's\""},
      {"q\\047\\ny", "'q'\\'''$'\\n''y'"},
      {"\\303\\251\\360\\237\\230\\200", "'\303\251\360\237\230\200'"},  // é and an emoji stay as they are
  };
  // Without an ls that supports this quoting style, the tool's messages are still checked against
  // the fixed strings, just not against ls.
  const bool lsQuotes = Shell("LC_ALL=C.UTF-8 ls --quoting-style=shell-escape-always -d . >/dev/null").status == 0;
  if (!lsQuotes) std::cout << "ls cannot quote for a shell here: not compared with it\n";
  for (const auto& c : cases) {
    // printf inside a command substitution turns the escapes into raw bytes, and the outer double
    // quotes keep the result as one shell word.
    const std::string name = std::string("\"$(printf '") + c.name + "')\"";
    const Outcome run = Shell("TOOL -o out " + name);
    EXPECT_EQ(run.status, 1) << c.quoted;
    // The whole of standard error must match: the quoted name and a single line.
    EXPECT_EQ(run.err, std::string("plugin-pass: ") + c.quoted + ": No such file or directory\n");
    if (!lsQuotes) continue;
    // The file is created briefly so ls has a real name to quote, and is removed again after ls
    // has written it to seen.
    ASSERT_EQ(Shell("touch -- " + name + " && LC_ALL=C.UTF-8 ls --quoting-style=shell-escape-always -d -- " + name +
                    " > seen && rm -- " + name)
                  .status,
              0);
    EXPECT_EQ(ReadText(dir_ / "seen"), std::string(c.quoted) + "\n") << "ls quotes it otherwise";
  }
}

TEST_F(ToolTest, FullDiskLeavesTheOldOutputAndNoTemporary) {
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  // Mounting needs root. A 64 KiB tmpfs cannot hold the 512 KiB output, so the write fails partway
  // through.
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  WriteAll(small / "out", {'o', 'l', 'd'});
  WriteAll(dir_ / "in", TestBytes(512 * 1024, 3));
  const Outcome run = Shell("TOOL -o small/out in");
  std::vector<std::string> inSmall;
  // Listed and read before unmounting, since afterwards small is only the empty folder that lay
  // beneath the mount.
  for (const auto& entry : fs::directory_iterator(small)) inSmall.push_back(entry.path().filename().string());
  const auto old = ReadAll(small / "out");
  umount(small.c_str());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "plugin-pass: 'small/out': No space left on device\n");
  EXPECT_EQ(old, (std::vector<uint8_t>{'o', 'l', 'd'}));
  // Only the old out may remain, with no temporary beside it.
  EXPECT_EQ(inSmall, std::vector<std::string>{"out"});
}

// The input stalls after its first piece, so the tool is still running when the signal comes.
constexpr char kStallingInput[] = "(head -c 1048576 /dev/zero; sleep 2)";

bool EndsAProcessByDefault(int signal) {
  // These signals either cannot be caught (SIGKILL, SIGSTOP) or by default are ignored, stop the
  // process or continue it; every other signal ends the process.
  for (int other : {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU})
    if (signal == other) return false;
  return true;
}

TEST_F(ToolTest, EverySignalThatEndsTheToolLeavesTheOldOutputAndNoTemporary) {
  // All at once, each run with its own output; SIGKILL aside, and the numbers between 31 and
  // SIGRTMIN that the C library keeps for itself and lets no program catch.
  std::string signals;
  size_t count = 0;
  for (int s = 1; s < NSIG; ++s) {
    // The numbers between 31 and SIGRTMIN are skipped: if SIGRTMIN is 34, then 32 and 33 are left
    // out.
    if (s == SIGKILL || !EndsAProcessByDefault(s) || (s > 31 && s < SIGRTMIN)) continue;
    signals += " " + std::to_string(s);
    ++count;
  }
  // Every run reads a FIFO this shell holds open and writes nothing to, so each makes its temporary
  // and waits, until it has been sent its signal. A script's background job starts with SIGINT
  // ignored; env gives the tool the default back.
  const std::string made = "$(for s in" + signals + "; do eval held_temporaries \\$tool$s; done | wc -l)";
  // ulimit -c 0 keeps core-dumping signals from writing cores into the folder. Each run's "< feed"
  // blocks until "exec 4<> feed" opens the FIFO, and reads then wait because nothing is ever
  // written. The poll allows 600 tries of 0.1 s, and each exit status is appended to ended as
  // "signal status".
  const Outcome run = Shell(std::string(kHeldTemporaries) + "ulimit -c 0; mkfifo feed; for s in" + signals +
                            "; do printf old > out-$s; "
                            "env --default-signal TOOL -q -o out-$s < feed & eval tool$s=$!; done; exec 4<> feed; "
                            "n=0; while [ " +
                            made + " -lt " + std::to_string(count) +
                            " ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; "
                            "for s in" +
                            signals +
                            "; do eval kill -$s \\$tool$s; done; exec 4>&-; rm feed; "
                            "for s in" +
                            signals + "; do eval wait \\$tool$s; echo $s $? >> ended; done");
  // The script ends on echo, so status 0 means only that the shell got through it; the per-signal
  // results are checked next.
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream ended(ReadText(dir_ / "ended"));
  int signal, status;
  size_t seen = 0;
  while (ended >> signal >> status) {
    ++seen;
    // A shell reports a job ended by signal N as 128 + N, so any other value means the tool caught
    // the signal and exited on its own.
    EXPECT_EQ(status, 128 + signal) << "signal " << signal << " must end the tool as it ends any process";
    EXPECT_TRUE(ReadText(dir_ / ("out-" + std::to_string(signal))) == "old")
        << "signal " << signal << ": output replaced";
  }
  // One line per signal sent, so no run went unreported.
  EXPECT_EQ(seen, count);
  size_t temporaries = 0;
  for (const auto& entry : fs::directory_iterator(dir_))
    temporaries += entry.path().filename().string().rfind(".plugin-pass-", 0) == 0;
  EXPECT_EQ(temporaries, 0u) << "temporaries left behind";
}

TEST_F(ToolTest, SignalsTheParentIgnoredStayIgnored) {
  // As under nohup, and as in a script's background job, where SIGINT is ignored.
  const Outcome run = Shell(std::string("trap '' HUP INT; ") + kStallingInput +
                            " | TOOL -q -o out & tool=$!; sleep 0.7; kill -HUP $tool; kill -INT $tool; wait $tool");
  EXPECT_EQ(run.status, 0) << run.err;
  // All of the first megabyte written means the tool finished normally instead of being ended by
  // either signal.
  EXPECT_EQ(ReadAll(dir_ / "out").size(), 1048576u);
}

TEST_F(ToolTest, RefusesToWriteBinaryToATerminalUnlessForced) {
  WriteAll(dir_ / "in", TestBytes(100, 4));
  // script gives the command a terminal for its standard streams.
  const Outcome refused = Shell("script -qec 'TOOL in' /dev/null > seen");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(ReadText(dir_ / "seen").find("refusing to write binary data to a terminal"), std::string::npos);
  // The long and short forms, and -f clustered with -q in either order.
  for (const char* forced : {"--force", "-f", "-qf", "-fq"}) {
    EXPECT_EQ(Shell(std::string("script -qec 'TOOL ") + forced + " in' /dev/null > seen").status, 0) << forced;
  }
}

TEST_F(ToolTest, ShowsProgressOnlyOnATerminalAndNotWhenQuiet) {
  // Input arrives in two parts a second apart, so the run lasts long enough for progress to show.
  const std::string slowInput = "(head -c 1048576 /dev/zero; sleep 1; head -c 1048576 /dev/zero)";
  // Here standard error is the terminal script provides, so progress containing "MiB/s" is
  // expected in seen.
  ASSERT_EQ(Shell("script -qec \"" + slowInput + " | TOOL -o out\" /dev/null > seen").status, 0);
  EXPECT_NE(ReadText(dir_ / "seen").find("MiB/s"), std::string::npos) << ReadText(dir_ / "seen");
  ASSERT_EQ(Shell("script -qec \"" + slowInput + " | TOOL -q -o out\" /dev/null > seen").status, 0);
  EXPECT_EQ(ReadText(dir_ / "seen").find("MiB/s"), std::string::npos);
  const Outcome piped = Shell(slowInput + " | TOOL -o out");
  EXPECT_EQ(piped.status, 0);
  // Without script, standard error goes to the captured file, so it must be empty.
  EXPECT_EQ(piped.err, "") << "no progress when standard error is not a terminal";
  EXPECT_EQ(ReadAll(dir_ / "out").size(), 2u * 1048576);
}

TEST_F(ToolTest, WarnsOnceWhenAThirtyTwoBitHostCouldNotRestoreTheFile) {
  // Sparse, so it costs no disk; read all the same.
  const uint64_t size = kLargestSizeSeenToWork + 1;
  // truncate makes a sparse file, so the tool still reads all of it but it costs no disk.
  ASSERT_EQ(Shell("truncate -s " + std::to_string(size) + " big").status, 0);
  const std::string warning = "plugin-pass: warning: 'big' is " + std::to_string(size) +
                              " bytes; a 32-bit host restoring it with one Pass call needs about " +
                              std::to_string(size * kHostBytesPerDataByte) + " bytes of free heap";
  const Outcome file = Shell("TOOL -o /dev/null big");
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.err.rfind(warning, 0), 0u) << file.err;
  // A single line of standard error means the warning was given once for the whole run.
  EXPECT_EQ(std::count(file.err.begin(), file.err.end(), '\n'), 1) << file.err;
  const Outcome piped = Shell("cat big | TOOL > /dev/null");
  EXPECT_EQ(piped.err.rfind("plugin-pass: warning: standard input is " + std::to_string(size) + " bytes", 0), 0u)
      << piped.err;
  EXPECT_EQ(Shell("TOOL -q -o /dev/null big").err, "") << "-q silences it";
  // At exactly 250,000,000 bytes there is no warning: the threshold is strictly above that size.
  ASSERT_EQ(Shell("truncate -s " + std::to_string(kLargestSizeSeenToWork) + " big").status, 0);
  EXPECT_EQ(Shell("TOOL -o /dev/null big").err, "") << "no warning at the largest size seen to work";
}

TEST_F(ToolTest, AnswersHelpVersionAndKeyId) {
  EXPECT_EQ(Shell("TOOL --version > out").status, 0);
  EXPECT_EQ(ReadText(dir_ / "out"), "plugin-pass " PLUGIN_VERSION "\n");
  EXPECT_EQ(Shell("TOOL --help > out").status, 0);
  EXPECT_NE(ReadText(dir_ / "out").find("Usage: plugin-pass"), std::string::npos);
  EXPECT_EQ(Shell("TOOL --key-id > out").status, 0);
  EXPECT_EQ(ReadText(dir_ / "out"), KeyIdOf(BuiltInKey()) + "\n") << "the id of the key the tool enciphers with";
  // Each answer written to /dev/full must fail with exit status 1 and a one-line error, not be
  // dropped silently.
  for (const char* option : {"--help", "--version", "--key-id"}) {
    const Outcome full = Shell(std::string("TOOL ") + option + " > /dev/full");
    EXPECT_EQ(full.status, 1) << option;
    EXPECT_EQ(full.err, "plugin-pass: standard output: No space left on device\n") << option;
  }
}

TEST_F(ToolTest, CombinesShortOptionsAndNamesTheOptionInUsageErrors) {
  struct Case {
    const char* command;
    int status;
    const char* message;  // the first line of standard error
  };
  // Status 2 marks a usage error. "-qoout" takes the rest of the cluster, "out", as the value of
  // -o, and "--output=" with an empty value is refused like a missing one.
  const Case cases[] = {
      {"TOOL -qo out in", 0, ""},
      {"TOOL -qoout in", 0, ""},
      {"TOOL -fq -o out in", 0, ""},
      {"TOOL --output=out in", 0, ""},
      {"TOOL --output= in", 2, "plugin-pass: option '--output' needs a file name"},
      {"TOOL in --output", 2, "plugin-pass: option '--output' needs a file name"},
      {"TOOL in -o", 2, "plugin-pass: option '-o' needs a file name"},
      {"TOOL --quiet=yes in", 2, "plugin-pass: option '--quiet' takes no value"},
      {"TOOL -qx in", 2, "plugin-pass: unknown option '-x'"},
      {"TOOL --bogus in", 2, "plugin-pass: unknown option '--bogus'"},
      {"TOOL in other", 2, "plugin-pass: only one INPUT may be given (extra operand 'other')"},
  };
  const auto data = TestBytes(2000, 15);
  WriteAll(dir_ / "in", data);
  for (const Case& c : cases) {
    // Removed first, so a success must have written out anew.
    fs::remove(dir_ / "out");
    const Outcome run = Shell(c.command);
    EXPECT_EQ(run.status, c.status) << c.command << ": " << run.err;
    // Only the first line of standard error is compared; later lines, if any, go unchecked.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.message) << c.command;
    if (c.status == 0) EXPECT_EQ(ReadAll(dir_ / "out"), ReferenceRc4(BuiltInKey(), data)) << c.command;
  }
}

}  // namespace
