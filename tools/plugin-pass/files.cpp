#include "files.h"

#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE  // sync_file_range
#endif
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr int kBinary = O_BINARY;
int SyncToDisk(int fd) { return _commit(fd); }
bool ReplaceFile(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}
int ProcessId() { return _getpid(); }
void SetBinaryMode(int fd) { _setmode(fd, O_BINARY); }
int ChangeMode(int, int) { return 0; }  // Windows files carry no Unix mode
#else
constexpr int kBinary = 0;
int SyncToDisk(int fd) { return fsync(fd); }
bool ReplaceFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
int ProcessId() { return getpid(); }
void SetBinaryMode(int) {}
int ChangeMode(int fd, int mode) { return fchmod(fd, static_cast<mode_t>(mode)); }
#endif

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

[[noreturn]] void Fail(const std::string& name, int error) { throw ToolError(name + ": " + std::strerror(error)); }

// The one temporary file that may exist, for removal when the process is interrupted or ends
// without committing it (even through a fatal allocation failure, which exits).
char pendingTemporary[4096];

void RemovePendingTemporary() {
  if (pendingTemporary[0] != '\0') {
    ::unlink(pendingTemporary);
    pendingTemporary[0] = '\0';
  }
}

extern "C" void OnInterrupt(int signal) {
  RemovePendingTemporary();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void TrackTemporary(const std::string& path) {
  static bool registered = false;
  if (!registered) {
    std::atexit(RemovePendingTemporary);
    for (int s : {SIGINT, SIGTERM}) std::signal(s, OnInterrupt);
#ifndef _WIN32
    std::signal(SIGHUP, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error instead
#endif
    registered = true;
  }
  std::strncpy(pendingTemporary, path.c_str(), sizeof pendingTemporary - 1);
}

std::string Directory(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The file a path finally names, so that replacing it leaves symbolic links in place.
std::string ResolveLinks(const std::string& path) {
#ifndef _WIN32
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string target = resolved;
    std::free(resolved);
    return target;
  }
#endif
  return path;  // not there yet (or no links to follow): the path itself
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    fd_ = 0;
    SetBinaryMode(0);
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | kBinary);
    if (fd_ < 0) Fail(name_, errno);
  }
  struct stat info;
  if (::fstat(fd_, &info) != 0) Fail(name_, errno);
  if (S_ISDIR(info.st_mode)) Fail(name_, EISDIR);
  if (S_ISREG(info.st_mode)) sizeAtOpen_ = static_cast<uint64_t>(info.st_size);
}

InputFile::~InputFile() {
  if (fd_ > 0) ::close(fd_);
}

size_t InputFile::Read(uint8_t* into, size_t capacity) {
  for (;;) {
    const auto got = ::read(fd_, into, static_cast<unsigned>(capacity));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) Fail(name_, errno);
  }
}

void InputFile::CheckUnchanged(uint64_t bytesRead) const {
  if (!sizeAtOpen_) return;
  struct stat info;
  const uint64_t now = ::fstat(fd_, &info) == 0 ? static_cast<uint64_t>(info.st_size) : bytesRead;
  if (bytesRead != *sizeAtOpen_ || now != *sizeAtOpen_) {
    throw ToolError(name_ + ": changed size while being read (" + std::to_string(*sizeAtOpen_) +
                    " bytes at the start, " + std::to_string(bytesRead) + " read, " + std::to_string(now) +
                    " now)");
  }
}

OutputFile::OutputFile(const std::optional<std::string>& path) {
  if (!path) {
    fd_ = 1;
    name_ = "standard output";
    SetBinaryMode(1);
    return;
  }
  name_ = *path;
  target_ = ResolveLinks(*path);
  struct stat existing;
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) Fail(name_, EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe cannot be replaced by renaming; it is written as it is.
    fd_ = ::open(target_.c_str(), O_WRONLY | kBinary);
    if (fd_ < 0) Fail(name_, errno);
    target_.clear();
    return;
  }

  const std::string stem = Directory(target_) + "/." + BaseName(target_) + ".plugin-pass-" + std::to_string(ProcessId());
  for (int attempt = 0;; ++attempt) {
    temporary_ = stem + "-" + std::to_string(attempt);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || attempt == 100) Fail(name_, errno);
  }
  TrackTemporary(temporary_);
  // A replaced file keeps its permissions; a new one gets the usual ones for the umask.
  if (exists && ChangeMode(fd_, existing.st_mode & 07777) != 0) Fail(name_, errno);
}

OutputFile::~OutputFile() {
  if (temporary_.empty()) {
    if (fd_ > 1) ::close(fd_);
    return;
  }
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    ::unlink(temporary_.c_str());
    pendingTemporary[0] = '\0';
  }
}

void OutputFile::Write(const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const auto wrote = ::write(fd_, bytes, static_cast<unsigned>(size));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      Fail(name_, errno);
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
    written_ += static_cast<uint64_t>(wrote);
  }
  if (!temporary_.empty() && written_ - writebackStarted_ >= kWritebackStep) {
    StartWriteback(fd_, writebackStarted_, written_ - writebackStarted_);
    writebackStarted_ = written_;
  }
}

void OutputFile::Commit() {
  if (temporary_.empty()) {
    // Written in place: a pipe, a terminal or a device cannot be synced; a file can.
    if (SyncToDisk(fd_) != 0 && errno != EINVAL && errno != EBADF && errno != ENOTSUP) Fail(name_, errno);
    return;
  }
  if (SyncToDisk(fd_) != 0) Fail(name_, errno);
  if (::close(fd_) != 0) {
    fd_ = -1;
    Fail(name_, errno);
  }
  fd_ = -1;
  if (!ReplaceFile(temporary_, target_)) Fail(name_, errno);
  committed_ = true;
  pendingTemporary[0] = '\0';
}

bool OutputFile::IsTerminal() const { return ::isatty(fd_) != 0; }

bool StandardErrorIsTerminal() { return ::isatty(2) != 0; }
