#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE
#endif
#include "replace_target_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "quoted.h"

namespace {

// As many links as Linux follows in one path.
constexpr int kMostLinks = 40;

std::string Reason(int error) { return std::strerror(error); }

#if defined(__linux__)
// Mount flag of a file system whose links the kernel never follows (statfs's f_flags).
constexpr unsigned long kNoSymlinkFollowing = 0x2000;

bool SettingIsOn(const char* file) {
  FILE* setting = std::fopen(file, "re");
  if (setting == nullptr) return false;
  int value = 0;
  const bool read = std::fscanf(setting, "%d", &value) == 1;
  std::fclose(setting);
  return read && value != 0;
}
#endif

// The error the kernel gives for following `link` in `folder`, or 0. Where the file exists, the
// kernel has followed every link on the way already; where it does not exist yet, the last links are
// followed only here, so the kernel's rules for following them are applied here too.
int KernelRefusesToFollow(int folder, const struct stat& link) {
#if defined(__linux__)
  struct statfs system;
  if (::fstatfs(folder, &system) == 0 && (system.f_flags & kNoSymlinkFollowing)) return ELOOP;
  // fs.protected_symlinks: in a sticky folder others may write, only a link of the follower's own
  // or of the folder's owner is followed.
  struct stat info;
  if (::fstat(folder, &info) != 0) return errno;
  const bool sharedSticky = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
  if (sharedSticky && link.st_uid != ::geteuid() && link.st_uid != info.st_uid &&
      SettingIsOn("/proc/sys/fs/protected_symlinks"))
    return EACCES;
#else
  (void)folder, (void)link;
#endif
  return 0;
}

}  // namespace

ReplaceTarget FindReplaceTarget(const std::string& path, int opened, const std::string& label) {
  struct stat kernels = {};
  if (opened >= 0 && ::fstat(opened, &kernels) != 0) throw ToolError(label + ": " + Reason(errno));
  int base = AT_FDCWD;    // where a relative path starts: the current folder, then a link's own folder
  std::string baseLabel;  // that folder as messages name it
  std::string rest = path;
  for (int links = 0;; ++links) {
    const size_t slash = rest.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : rest.substr(0, slash);
    ReplaceTarget target;
    target.name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    target.folderLabel = base == AT_FDCWD || folderPath[0] == '/' ? folderPath
                         : folderPath == "."                      ? baseLabel
                                                                  : baseLabel + "/" + folderPath;
    target.folder = ::openat(base, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openError = errno;
    if (base != AT_FDCWD) ::close(base);
    if (target.folder < 0) {
      if (openError == EACCES)
        throw ToolError(label + ": cannot open the folder " + Quoted(target.folderLabel) + ": " + Reason(openError));
      if (links > 0) throw ToolError(label + ": its link leads to " + Quoted(rest) + ": " + Reason(openError));
      throw ToolError(label + ": " + Reason(openError));
    }
    auto fail = [&](const std::string& message) {
      ::close(target.folder);
      throw ToolError(message);
    };
    // A path that ends in a slash, ".", or "..": a folder, or nothing to replace.
    if (target.name.empty() || target.name == "." || target.name == "..") fail(label + ": " + Reason(EISDIR));

    const std::string changed = label + ": changed while plugin-pass looked it up; left as it is";
    if (::fstatat(target.folder, target.name.c_str(), &target.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        if (opened >= 0) fail(changed);
        return target;
      }
      if (errno == EACCES) {
        fail(label + ": cannot look up a file in the folder " + Quoted(target.folderLabel) + ": " + Reason(errno));
      }
      fail(label + ": " + Reason(errno));
    }
    if (!S_ISLNK(target.info.st_mode)) {
      if (S_ISDIR(target.info.st_mode)) fail(label + ": " + Reason(EISDIR));
      // The name must lead where the kernel's open led, and the kernel must have found nothing where
      // nothing is found here.
      if (opened < 0 || target.info.st_dev != kernels.st_dev || target.info.st_ino != kernels.st_ino) fail(changed);
      target.exists = true;
      return target;
    }
    if (links == kMostLinks) fail(label + ": " + Reason(ELOOP));
    if (const int refused = KernelRefusesToFollow(target.folder, target.info)) fail(label + ": " + Reason(refused));
    char content[PATH_MAX];
    const ssize_t length = ::readlinkat(target.folder, target.name.c_str(), content, sizeof content);
    if (length < 0) fail(label + ": " + Reason(errno));
    if (static_cast<size_t>(length) == sizeof content) fail(label + ": " + Reason(ENAMETOOLONG));
    rest.assign(content, static_cast<size_t>(length));
    base = target.folder;
    baseLabel = target.folderLabel;
  }
}
