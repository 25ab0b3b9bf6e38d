// Files on Linux and other POSIX systems.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE  // sync_file_range
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "quoted.h"

namespace {

[[noreturn]] void Fail(const std::string& label, int error) { throw ToolError(label + ": " + std::strerror(error)); }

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

// The one temporary file that may exist, for removal when a signal ends the process or it exits
// without committing (even through a fatal allocation failure). Plain data, for the signal handler.
int pendingFolder = -1;
char pendingName[64];

void RemovePendingTemporary() {
  if (pendingName[0] != '\0') {
    ::unlinkat(pendingFolder, pendingName, 0);
    pendingName[0] = '\0';
  }
}

extern "C" void OnSignal(int signal) {
  RemovePendingTemporary();
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered, with its usual ending, once this handler returns
}

void CatchSignalsOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  std::atexit(RemovePendingTemporary);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A signal the parent ignored (nohup, background jobs of scripts) stays ignored.
    struct sigaction old;
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction handler = {};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    ::sigaction(s, &handler, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error instead
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), S_ISREG(info.st_mode)};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

// The descriptor that /dev/stdout, /dev/fd/N or /proc/self/fd/N stands for. Writing through the
// descriptor itself keeps what the shell set up (appending, the position) instead of replacing
// whatever file it happens to lead to.
std::optional<int> DescriptorNamedBy(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
                                   "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(digits);
  }
  return std::nullopt;
}

// The file a path finally names, so that replacing it leaves symbolic links in place.
std::string ResolveLinks(const std::string& path) {
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string target = resolved;
    std::free(resolved);
    return target;
  }
  return path;  // not there yet: the path itself
}

}  // namespace

InputFile::InputFile(const std::string& path)
    : handle_(0), owned_(path != "-"), label_(path == "-" ? "standard input" : Quoted(path)) {
  if (owned_) {
    handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle_ < 0) Fail(label_, errno);
  }
  struct stat info;
  if (::fstat(static_cast<int>(handle_), &info) != 0) Fail(label_, errno);
  if (S_ISDIR(info.st_mode)) Fail(label_, EISDIR);
  identity_ = IdentityOf(info);
  if (S_ISREG(info.st_mode)) sizeAtOpen_ = static_cast<uint64_t>(info.st_size);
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
  if (bytesRead != *sizeAtOpen_ || now != *sizeAtOpen_) {
    throw ToolError(label_ + ": changed size while being read (" + std::to_string(*sizeAtOpen_) +
                    " bytes at the start, " + std::to_string(bytesRead) + " read, " + std::to_string(now) + " now)");
  }
}

OutputFile::OutputFile(const std::optional<std::string>& path, const InputFile& input, bool force) {
  // A write beyond the file size limit (ulimit -f) fails with EFBIG and is reported like any other
  // write error, instead of ending the process without a word.
  ::signal(SIGXFSZ, SIG_IGN);

  label_ = path ? Quoted(*path) : "standard output";
  const std::optional<int> descriptor = path ? DescriptorNamedBy(*path) : 1;
  struct stat existing;
  const bool exists = descriptor || ::stat(path->c_str(), &existing) == 0;
  if (exists && !descriptor && S_ISDIR(existing.st_mode)) Fail(label_, EISDIR);

  if (descriptor || (exists && !S_ISREG(existing.st_mode))) {
    // Written in place: a descriptor as the shell set it up, a device, a pipe.
    if (!path) {
      handle_ = 1;
    } else {
      handle_ = descriptor ? ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 3) : ::open(path->c_str(), O_WRONLY | O_CLOEXEC);
      owned_ = true;
    }
    if (handle_ < 0) Fail(label_, errno);
    if (::fstat(static_cast<int>(handle_), &existing) != 0) Fail(label_, errno);
    // Writing onto the file being read would read back what was just written, without end.
    if (SameFile(IdentityOf(existing), input.Identity()))
      throw ToolError(input.Label() + ": input file is output file");
    return;
  }

  // Replaced: written beside the file, under a short name of its own, so that any name the file
  // system takes works as OUTPUT. When OUTPUT is INPUT, this is what makes it safe.
  target_ = ResolveLinks(*path);
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  target_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) Fail(label_, errno);

  if (exists && !force && ::faccessat(static_cast<int>(folder_), target_.c_str(), W_OK, 0) != 0 && errno == EACCES)
    throw ToolError(label_ + ": Permission denied (it is write-protected; -f replaces it all the same)");

  try {
    CatchSignalsOnce();
    for (int attempt = 0;; ++attempt) {
      temporary_ = ".plugin-pass-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      handle_ = ::openat(static_cast<int>(folder_), temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (handle_ >= 0) break;
      if (errno != EEXIST || attempt == 100) {
        const int error = errno;
        temporary_.clear();
        throw ToolError(label_ + ": cannot create a file in the folder " + Quoted(folder) + ": " + std::strerror(error));
      }
    }
    owned_ = true;
    pendingFolder = static_cast<int>(folder_);
    std::snprintf(pendingName, sizeof pendingName, "%s", temporary_.c_str());

    if (exists) {
      // The replacement takes the place of the old file whole: same owner, group and mode. (Compared
      // with what the new file got, since some file systems fix the owner for every file.)
      struct stat made;
      if (::fstat(static_cast<int>(handle_), &made) != 0) Fail(label_, errno);
      if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
          ::fchown(static_cast<int>(handle_), existing.st_uid, existing.st_gid) != 0) {
        if (!force) {
          throw ToolError(label_ + ": cannot keep its owner " + std::to_string(existing.st_uid) + ":" +
                          std::to_string(existing.st_gid) + " on replacing it (" + std::strerror(errno) +
                          "); -f replaces it all the same, owned by you");
        }
        (void)::fchown(static_cast<int>(handle_), static_cast<uid_t>(-1), existing.st_gid);  // the group, if ours
      }
      if (::fchmod(static_cast<int>(handle_), existing.st_mode & 07777) != 0) Fail(label_, errno);
    }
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
    ::unlinkat(static_cast<int>(folder_), temporary_.c_str(), 0);
    temporary_.clear();
    pendingName[0] = '\0';
  }
  if (folder_ >= 0) ::close(static_cast<int>(folder_));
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
  if (!temporary_.empty() && written_ - writebackStarted_ >= kWritebackStep) {
    StartWriteback(static_cast<int>(handle_), writebackStarted_, written_ - writebackStarted_);
    writebackStarted_ = written_;
  }
}

void OutputFile::Commit() {
  const int fd = static_cast<int>(handle_);
  if (temporary_.empty()) {
    // Written in place: a pipe, a terminal or a device cannot be synced; a file can.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EBADF && errno != ENOTSUP && errno != EROFS) Fail(label_, errno);
    if (owned_ && ::close(fd) != 0) {
      handle_ = -1;
      Fail(label_, errno);
    }
    handle_ = -1;
    return;
  }
  if (::fsync(fd) != 0) Fail(label_, errno);
  handle_ = -1;
  if (::close(fd) != 0) Fail(label_, errno);
  const int folder = static_cast<int>(folder_);
  if (::renameat(folder, temporary_.c_str(), folder, target_.c_str()) != 0) Fail(label_, errno);
  temporary_.clear();
  pendingName[0] = '\0';
  ::fsync(folder);  // the new name on disk too; some file systems cannot sync a folder, and need not
}

bool OutputFile::IsTerminal() const { return ::isatty(static_cast<int>(handle_)) != 0; }

bool StandardErrorIsTerminal() { return ::isatty(2) != 0; }

void PrintError(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}
