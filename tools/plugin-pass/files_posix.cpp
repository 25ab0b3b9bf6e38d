// Files on Linux and other POSIX systems.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE  // sync_file_range, statx, O_TMPFILE, renameat2
#endif
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_metadata_posix.h"
#include "files.h"
#include "quoted.h"
#include "replace_target_posix.h"
#include "temporary_cleanup_posix.h"

namespace {

[[noreturn]] void Fail(const std::string& label, int error) { throw ToolError(label + ": " + std::strerror(error)); }

// Standard descriptors that were closed when the tool started, each now held by an end of a pipe
// of its own: a file no path outside the process leads to, so that any name that reaches it
// (/dev/stdin, /proc/self/fd/0, a link to one of them) is known by its device and inode.
bool closedAtStart[3];
struct stat placeholder[3];

const char* const kStreamNames[3] = {"standard input", "standard output", "standard error"};

// The standard stream whose placeholder `file` is, if it is one.
std::optional<int> ClosedStreamAt(const struct stat& file) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (closedAtStart[fd] && placeholder[fd].st_dev == file.st_dev && placeholder[fd].st_ino == file.st_ino) return fd;
  }
  return std::nullopt;
}

// A path that leads to a closed standard stream is that stream, closed, whatever it is called.
void RefuseClosedStream(const std::string& path, const std::string& label) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return;
  if (const auto fd = ClosedStreamAt(file))
    throw ToolError(label + ": " + std::strerror(EBADF) + " (it is " + kStreamNames[*fd] +
                    ", closed when plugin-pass started)");
}

// Starts writing [from, from + size) to disk without waiting, so that the sync before the rename
// has little left to do. Only a hint: where the system has no such call, the sync does it all.
void StartWriteback(int fd, uint64_t from, uint64_t size) {
#if defined(__linux__)
  sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)from, (void)size;
#endif
}

constexpr uint64_t kWritebackStep = 8 << 20;

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), S_ISREG(info.st_mode)};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

// Whether a regular file's size says nothing of its contents: the kernel's own files (/proc,
// /sys and their kin) show 0 or a page, whatever they hold; so does any file of size 0 while
// something writes it. Such files are read to their end, as a stream is.
bool SizeIsNotContent(int fd, const struct stat& info) {
  if (info.st_size == 0) return true;
#if defined(__linux__)
  struct statfs system;
  if (::fstatfs(fd, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC: case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}

// The descriptor that /dev/stdout, /dev/fd/N or /proc/self/fd/N stands for. Writing through the
// descriptor itself keeps what the shell set up (appending, the position) instead of replacing
// whatever file it happens to lead to.
std::optional<int> DescriptorNamedBy(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string& prefix :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
        "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(digits);
  }
  return std::nullopt;
}

// A descriptor the tool was started with, open for writing on `file`: a path that reaches the
// same file, however it is spelt (//dev/stdout, a link to it, the file's own name), is written
// through the descriptor, as the shell set it up.
std::optional<int> WritableDescriptorOn(const struct stat& file) {
  std::optional<int> found;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) listing = ::opendir("/dev/fd");
  auto consider = [&](int fd) {
    struct stat info;
    if (fd < 0 || (fd <= 2 && closedAtStart[fd]) || (found && *found < fd)) return;
    if (::fstat(fd, &info) != 0 || info.st_dev != file.st_dev || info.st_ino != file.st_ino) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) found = fd;
  };
  if (listing == nullptr) {
    for (int fd = 0; fd <= 2; ++fd) consider(fd);
    return found;
  }
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != ::dirfd(listing) && fd <= 1 << 30) consider(static_cast<int>(fd));
  }
  ::closedir(listing);
  return found;
}

// A flag of the file itself that no permission overrides: no new file can take its place.
const char* FlagForbiddingReplace(int folder, const char* name) {
#if defined(__linux__) && defined(STATX_ATTR_IMMUTABLE)
  struct statx info;
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(folder, name, flags, 0, &info) != 0) return nullptr;
  const uint64_t set = info.stx_attributes & info.stx_attributes_mask;
  if (set & STATX_ATTR_IMMUTABLE) return "immutable";
  if (set & STATX_ATTR_APPEND) return "append-only";
#else
  (void)folder, (void)name;
#endif
  return nullptr;
}

// Whether the process may set aside who owns a file (CAP_FOWNER), as it may in a sticky folder.
bool MayActForAnyOwner() {
#if defined(__linux__)
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_FOWNER)) != 0;
#else
  return ::geteuid() == 0;
#endif
}

// In a folder with the sticky bit (/tmp, shared drop folders) only the file's owner, the folder's
// owner or a process that may act for any owner can remove or replace a file: no -f changes that.
bool StickyFolderForbidsReplace(int folder, const struct stat& file) {
  struct stat info;
  if (::fstat(folder, &info) != 0 || !(info.st_mode & S_ISVTX)) return false;
  const uid_t user = ::geteuid();
  return user != file.st_uid && user != info.st_uid && !MayActForAnyOwner();
}

// An open descriptor, closed on leaving the scope.
struct FileDescriptor {
  explicit FileDescriptor(int opened) : fd(opened) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  const int fd;
};

// Opens for writing the very file that `opened` (an O_PATH descriptor of `file`) is, not
// whatever its path leads to by now. Without /proc, by the path, and only if it leads there still.
int ReopenForWriting(int opened, const struct stat& file, const std::string& path) {
  int fd = ::open(("/proc/self/fd/" + std::to_string(opened)).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || (::fstat(fd, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino)) return fd;
  ::close(fd);
  errno = ESTALE;
  return -1;
}

// A temporary's name, from the system's random generator: no one can make it first.
std::string TemporaryName() {
  uint8_t bytes[8] = {};
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) throw ToolError(std::string("the system's random generator: ") + std::strerror(errno));
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string name = ".plugin-pass-";
  char hex[3];
  for (uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name;
}

// Gives `take` fresh random names until one is free: the name it took, or empty, with errno set, where
// it failed otherwise or every name tried was taken already.
template <typename Take>
std::string TakeFreshName(Take take) {
  for (int attempt = 0; attempt <= 10; ++attempt) {
    std::string name = TemporaryName();
    if (take(name.c_str())) return name;
    if (errno != EEXIST) break;
  }
  return std::string();
}

// Whether /proc/self/fd/N leads to the file open as N, as LinkUnnamed needs.
bool ReachableByItsDescriptor(int fd) {
  struct stat opened, reached;
  return ::fstat(fd, &opened) == 0 && ::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &reached) == 0 &&
         opened.st_dev == reached.st_dev && opened.st_ino == reached.st_ino;
}

// Gives the unnamed file open as `fd` the name `name` in `folder`; fails with EEXIST if it is taken.
bool LinkUnnamed(int fd, int folder, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Renames `from` to `to` in `folder` only if `to` does not exist (fails with EEXIST if it does);
// by a second link where the file system cannot rename that way.
bool MoveWithoutReplacing(int folder, const char* from, const char* to) {
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(folder, from, folder, to, 0) != 0) return false;
  ::unlinkat(folder, from, 0);
  return true;
}

}  // namespace

bool OpenStandardDescriptors() {
  bool closed[3];
  for (int fd = 0; fd <= 2; ++fd) {
    closed[fd] = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    // Taken at once, so that the pipes below get descriptors above 2.
    if (closed[fd] && ::open("/dev/null", O_RDONLY) != fd) return false;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (!closed[fd]) continue;
    // The end that cannot do what the stream is for: reading standard input, or writing standard
    // output or error, fails as the closed descriptor would have.
    int ends[2];
    if (::pipe(ends) != 0) return false;
    const int kept = ends[fd == 0 ? 1 : 0];
    const bool placed = ::dup2(kept, fd) == fd && ::fstat(fd, &placeholder[fd]) == 0;
    ::close(ends[0]);
    ::close(ends[1]);
    if (!placed) return false;
    closedAtStart[fd] = true;
  }
  return true;
}

InputFile::InputFile(const std::string& path)
    : handle_(0), owned_(path != "-"), label_(path == "-" ? "standard input" : Quoted(path)) {
  if (owned_) {
    RefuseClosedStream(path, label_);
    handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle_ < 0) Fail(label_, errno);
  } else if (closedAtStart[0]) {
    Fail(label_, EBADF);
  }
  const int fd = static_cast<int>(handle_);
  struct stat info;
  if (::fstat(fd, &info) != 0) Fail(label_, errno);
  if (S_ISDIR(info.st_mode)) Fail(label_, EISDIR);
  identity_ = IdentityOf(info);
  if (S_ISREG(info.st_mode) && !SizeIsNotContent(fd, info)) {
    sizeAtOpen_ = static_cast<uint64_t>(info.st_size);
    // Standard input is read from where it stands, as the shell or an earlier command left it.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at > 0) startOffset_ = static_cast<uint64_t>(at);
  }
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (owned_ && handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

size_t InputFile::Read(uint8_t* into, size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), into, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) Fail(label_, errno);
  }
}

void InputFile::CheckUnchanged(uint64_t bytesRead) const {
  if (!sizeAtOpen_) return;
  struct stat info;
  const uint64_t now = ::fstat(static_cast<int>(handle_), &info) == 0 ? static_cast<uint64_t>(info.st_size) : bytesRead;
  if (bytesRead != *BytesAhead() || now != *sizeAtOpen_) ReportChangedSize(bytesRead, now);
}

OutputFile::OutputFile(const std::optional<std::string>& path, const InputFile& input, bool force) : force_(force) {
  CatchEndingSignals();
  label_ = path ? Quoted(*path) : "standard output";

  // Written in place: a descriptor as the shell set it up, a device, a pipe.
  std::optional<int> descriptor = path ? DescriptorNamedBy(*path) : 1;
  bool inPlace = descriptor.has_value();
  if (path) RefuseClosedStream(*path, label_);
  struct stat existing;
  // What the kernel finds at the path, through every link, with its own limits and protections.
  const FileDescriptor opened(inPlace ? -1 : ::open(path->c_str(), O_PATH | O_CLOEXEC));
  if (!inPlace && opened.fd < 0) {
    const int refused = errno;
    if (refused == EACCES) ::close(FindReplaceTarget(*path, -1, label_).folder);  // names the folder, if it is one
    if (refused != ENOENT) Fail(label_, refused);
  }
  if (opened.fd >= 0) {
    if (::fstat(opened.fd, &existing) != 0) Fail(label_, errno);
    if (S_ISDIR(existing.st_mode)) Fail(label_, EISDIR);
    descriptor = WritableDescriptorOn(existing);
    inPlace = descriptor || !S_ISREG(existing.st_mode);
  }
  if (inPlace) {
    if (descriptor && *descriptor <= 2 && *descriptor >= 0 && closedAtStart[*descriptor]) Fail(label_, EBADF);
    if (!path) {
      handle_ = 1;
    } else {
      handle_ = descriptor ? ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 3) : ReopenForWriting(opened.fd, existing, *path);
      owned_ = true;
    }
    if (handle_ < 0) Fail(label_, errno);
    if (::fstat(static_cast<int>(handle_), &existing) != 0) Fail(label_, errno);
    // Writing onto the file being read would read back what was just written, without end.
    if (SameFile(IdentityOf(existing), input.Identity()))
      throw ToolError(input.Label() + ": input file is output file");
    return;
  }

  // Replaced: written into a file of its own beside the one it replaces, so that any name the file
  // system takes works as OUTPUT. When OUTPUT is INPUT, this is what makes it safe.
  ReplaceTarget target = FindReplaceTarget(*path, opened.fd, label_);
  folder_ = target.folder;
  folderLabel_ = target.folderLabel;
  target_ = target.name;
  const int folder = folder_;
  try {
    // What the system refuses at the rename, found before anything is read.
    if (const char* flag = FlagForbiddingReplace(folder, "")) {
      throw ToolError(label_ + ": cannot replace a file in the folder " + Quoted(folderLabel_) + ": " +
                      std::strerror(EPERM) + " (the folder is " + flag + ")");
    }
    if (target.exists) {
      if (const char* flag = FlagForbiddingReplace(folder, target_.c_str()))
        throw ToolError(label_ + ": " + std::strerror(EPERM) + " (it is " + flag + ")");
      if (StickyFolderForbidsReplace(folder, target.info)) {
        throw ToolError(label_ + ": cannot replace a file in the folder " + Quoted(folderLabel_) + ": " +
                        std::strerror(EPERM) + " (the folder is sticky and the file is another user's)");
      }
      replaced_ = IdentityOf(target.info);
    }
    // Narrowed to the final mode's owner bits until the old file's owner, ACL and mode are in place:
    // whoever opens the temporary meanwhile keeps what the open gave, the data included.
    const mode_t mode = target.exists ? (target.info.st_mode & 0600) : 0666;
    // Unnamed where the file system can, so that no one can open it, take its name first, or find
    // it left behind; otherwise under a name no one can guess.
    handle_ = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (handle_ >= 0 && !ReachableByItsDescriptor(static_cast<int>(handle_))) {  // no way to a name
      ::close(static_cast<int>(handle_));
      handle_ = -1;
    }
    unnamed_ = handle_ >= 0;
    if (!unnamed_) {
      temporary_ = TakeFreshName([&](const char* name) {
        handle_ = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return handle_ >= 0;
      });
      if (temporary_.empty()) {
        const int error = errno;
        throw ToolError(label_ + ": cannot create a file in the folder " + Quoted(folderLabel_) + ": " +
                        std::strerror(error));
      }
    }
    owned_ = true;
    if (!unnamed_) WatchTemporary(folder, temporary_.c_str());
    // Only now, when nothing -f leaves in the way remains, is -f offered.
    if (target.exists && !force && ::faccessat(folder, target_.c_str(), W_OK, 0) != 0 && errno == EACCES)
      throw ToolError(label_ + ": Permission denied (it is write-protected; -f replaces it all the same)");
    // The replacement takes the place of the old file whole.
    if (target.exists) kept_ = KeepMetadata(folder, target_, target.info, static_cast<int>(handle_), force, label_);
  } catch (...) {
    Discard();
    throw;
  }
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (owned_ && handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (!temporary_.empty()) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    ForgetTemporary();
  }
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

void OutputFile::Write(const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(static_cast<int>(handle_), bytes, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      Fail(label_, errno);
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
    written_ += static_cast<uint64_t>(wrote);
  }
  if (!target_.empty() && written_ - writebackStarted_ >= kWritebackStep) {
    StartWriteback(static_cast<int>(handle_), writebackStarted_, written_ - writebackStarted_);
    writebackStarted_ = written_;
  }
}

void OutputFile::Commit() {
  const int fd = static_cast<int>(handle_);
  if (target_.empty()) {
    // Written in place: a pipe, a terminal or a device cannot be synced; a file can.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EBADF && errno != ENOTSUP && errno != EROFS)
      Fail(label_, errno);
    if (owned_ && ::close(fd) != 0) {
      handle_ = -1;
      Fail(label_, errno);
    }
    handle_ = -1;
    return;
  }
  // After the last write, which clears them.
  if (kept_) RestorePrivileges(fd, *kept_, label_);
  if (::fsync(fd) != 0) Fail(label_, errno);
  const int folder = folder_;
  // A new file takes its name only if no one has taken it meanwhile.
  auto refuseIfTaken = [&] {
    if (errno != EEXIST) Fail(label_, errno);
    if (!force_) {
      throw ToolError(label_ + ": " + std::strerror(EEXIST) +
                      " (made by someone else while plugin-pass ran; -f replaces it all the same)");
    }
  };
  if (unnamed_) {
    if (!replaced_) {
      if (LinkUnnamed(fd, folder, target_.c_str())) {
        handle_ = -1;
        if (::close(fd) != 0) Fail(label_, errno);
        return SyncFolder();
      }
      refuseIfTaken();
    }
    NameUnnamed(fd);
  }
  handle_ = -1;
  if (::close(fd) != 0) Fail(label_, errno);
  if (replaced_) {
    ReplaceIfUnchanged();
  } else if (!MoveWithoutReplacing(folder, temporary_.c_str(), target_.c_str())) {
    refuseIfTaken();
    if (::renameat(folder, temporary_.c_str(), folder, target_.c_str()) != 0) Fail(label_, errno);
  }
  temporary_.clear();
  ForgetTemporary();
  SyncFolder();
}

// The unnamed temporary under a name of its own, for the rename.
void OutputFile::NameUnnamed(int fd) {
  temporary_ = TakeFreshName([&](const char* name) { return LinkUnnamed(fd, folder_, name); });
  if (temporary_.empty()) Fail(label_, errno);
  WatchTemporary(folder_, temporary_.c_str());
}

// The old file is replaced only if it is still the one the checks were made on: the two names are
// swapped in one step, and swapped back if what came out is another file.
void OutputFile::ReplaceIfUnchanged() {
  const int folder = folder_;
  const std::string changed = label_ + ": replaced by another file while plugin-pass ran; left as it is";
  struct stat info;
  if (::renameat2(folder, temporary_.c_str(), folder, target_.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) throw ToolError(changed);
    if (errno != EINVAL && errno != ENOSYS) Fail(label_, errno);
    // A file system that cannot swap: checked just before the rename.
    if (::fstatat(folder, target_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(IdentityOf(info), *replaced_))
      throw ToolError(changed);
    if (::renameat(folder, temporary_.c_str(), folder, target_.c_str()) != 0) Fail(label_, errno);
    return;
  }
  const bool same =
      ::fstatat(folder, temporary_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(IdentityOf(info), *replaced_);
  if (!same) {
    // The other file goes back to its name, and the replacement, under the temporary's, is removed.
    ::renameat2(folder, temporary_.c_str(), folder, target_.c_str(), RENAME_EXCHANGE);
    throw ToolError(changed);
  }
  ::unlinkat(folder, temporary_.c_str(), 0);  // the old file, now under the temporary's name
}

// The new name on disk too. Some file systems cannot sync a folder, and need not.
void OutputFile::SyncFolder() {
  if (::fsync(folder_) != 0 && errno != EINVAL && errno != ENOTSUP) {
    throw ToolError(label_ + ": replaced, but the folder " + Quoted(folderLabel_) +
                    " could not be synced, so the new name may not survive a power cut: " + std::strerror(errno));
  }
}

bool OutputFile::IsTerminal() const { return ::isatty(static_cast<int>(handle_)) != 0; }

bool StandardErrorIsTerminal() { return ::isatty(2) != 0; }

std::string LastErrorMessage() { return std::strerror(errno); }

void PrintError(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}
