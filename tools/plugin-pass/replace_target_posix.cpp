#include "replace_target_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "quoted.h"

namespace {

// As many links as Linux follows in one path.
constexpr int kMostLinks = 40;

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

ReplaceTarget FindReplaceTarget(const std::string& path, const std::string& label) {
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

    if (::fstatat(target.folder, target.name.c_str(), &target.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return target;
      if (errno == EACCES) {
        fail(label + ": cannot look up a file in the folder " + Quoted(target.folderLabel) + ": " + Reason(errno));
      }
      fail(label + ": " + Reason(errno));
    }
    if (!S_ISLNK(target.info.st_mode)) {
      if (S_ISDIR(target.info.st_mode)) fail(label + ": " + Reason(EISDIR));
      target.exists = true;
      return target;
    }
    if (links == kMostLinks) fail(label + ": " + Reason(ELOOP));
    char content[PATH_MAX];
    const ssize_t length = ::readlinkat(target.folder, target.name.c_str(), content, sizeof content);
    if (length < 0) fail(label + ": " + Reason(errno));
    if (static_cast<size_t>(length) == sizeof content) fail(label + ": " + Reason(ENAMETOOLONG));
    rest.assign(content, static_cast<size_t>(length));
    base = target.folder;
    baseLabel = target.folderLabel;
  }
}
