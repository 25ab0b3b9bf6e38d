#include "file_metadata_posix.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

#include "files.h"
#include "quoted.h"

namespace {

[[noreturn]] void Fail(const std::string& label, int error) { throw ToolError(label + ": " + std::strerror(error)); }

[[noreturn]] void CannotKeep(const std::string& label, const std::string& what, int error, const char* instead) {
  throw ToolError(label + ": cannot keep " + what + " on replacing it (" + std::strerror(error) +
                  "); -f replaces it all the same, " + instead);
}

void KeepOwner(const struct stat& existing, int replacement, bool force, const std::string& label) {
  // Compared with what the new file got, since some file systems fix the owner for every file.
  struct stat made;
  if (::fstat(replacement, &made) != 0) Fail(label, errno);
  if (made.st_uid == existing.st_uid && made.st_gid == existing.st_gid) return;
  if (::fchown(replacement, existing.st_uid, existing.st_gid) == 0) return;
  if (!force) {
    CannotKeep(label, "its owner " + std::to_string(existing.st_uid) + ":" + std::to_string(existing.st_gid), errno,
               "owned by you");
  }
  (void)::fchown(replacement, static_cast<uid_t>(-1), existing.st_gid);  // the group, if ours
}

#if defined(__linux__)

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The old file's extended attributes, read through a descriptor: one opened for reading where the
// user may read the file, otherwise a path-only one, reached through /proc.
class AttributeSource {
 public:
  AttributeSource(int folder, const std::string& name) {
    fd_ = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      fd_ = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ >= 0) procPath_ = "/proc/self/fd/" + std::to_string(fd_);
    }
  }
  ~AttributeSource() {
    if (fd_ >= 0) ::close(fd_);
  }
  AttributeSource(const AttributeSource&) = delete;
  AttributeSource& operator=(const AttributeSource&) = delete;

  bool Opened() const { return fd_ >= 0; }
  ssize_t List(char* into, size_t size) const {
    return procPath_.empty() ? ::flistxattr(fd_, into, size) : ::listxattr(procPath_.c_str(), into, size);
  }
  ssize_t Get(const char* attribute, void* into, size_t size) const {
    return procPath_.empty() ? ::fgetxattr(fd_, attribute, into, size)
                             : ::getxattr(procPath_.c_str(), attribute, into, size);
  }

 private:
  int fd_ = -1;
  std::string procPath_;
};

// Asks for the size, then reads; again if the value grew in between.
template <typename Read>
bool ReadGrowing(std::vector<char>& into, Read read) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    into.resize(static_cast<size_t>(size));
    const ssize_t got = read(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

constexpr char kCapability[] = "security.capability";

void KeepExtendedAttributes(int folder, const std::string& name, int replacement, bool force, const std::string& label,
                            KeptPrivileges& kept) {
  const AttributeSource source(folder, name);
  if (!source.Opened()) Fail(label, errno);
  std::vector<char> names;
  if (!ReadGrowing(names, [&](char* into, size_t size) { return source.List(into, size); })) {
    if (errno == ENOTSUP) return;  // a file system without them
    Fail(label, errno);
  }
  bool hadAcl = false;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* attribute = names.data() + at;
    if (std::strcmp(attribute, "security.evm") == 0) continue;  // only the kernel writes it
    hadAcl = hadAcl || std::strcmp(attribute, kAccessAcl) == 0;
    std::vector<char> value;
    const bool read = ReadGrowing(value, [&](char* into, size_t size) { return source.Get(attribute, into, size); });
    // A capability is set now too, so that one this process may not set is refused before anything
    // is read; the first write clears it, and RestorePrivileges sets it again after the last.
    if (read && ::fsetxattr(replacement, attribute, value.data(), value.size(), 0) == 0) {
      if (std::strcmp(attribute, kCapability) == 0) kept.capability.assign(value.data(), value.size());
      continue;
    }
    if (!read && errno == ENODATA) continue;  // removed meanwhile
    if (!force) CannotKeep(label, "its extended attribute " + Quoted(attribute), errno, "without it");
  }
  // A new file takes its folder's default ACL: where the old file had no ACL of its own, that
  // would grant what the old file did not.
  if (!hadAcl && ::fremovexattr(replacement, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    Fail(label, errno);
}

#endif

}  // namespace

KeptPrivileges KeepMetadata(int folder, const std::string& name, const struct stat& existing, int replacement,
                            bool force, const std::string& label) {
  KeptPrivileges kept;
  kept.mode = existing.st_mode & 07777;
  kept.owner = existing.st_uid;
  kept.group = existing.st_gid;
  // The owner first, since changing it clears privileges kept in attributes and mode bits.
  KeepOwner(existing, replacement, force, label);
#if defined(__linux__)
  KeepExtendedAttributes(folder, name, replacement, force, label, kept);
#else
  (void)folder, (void)name;
#endif
  // The mode last: with an ACL, its group bits are the ACL's mask, and setting them again keeps both.
  // The set-id bits wait for the last write, which would clear them.
  if (::fchmod(replacement, kept.mode & ~(S_ISUID | S_ISGID)) != 0) Fail(label, errno);
  return kept;
}

void RestorePrivileges(int replacement, const KeptPrivileges& kept, const std::string& label) {
  struct stat now;
  if (::fstat(replacement, &now) != 0) Fail(label, errno);
  mode_t setId = 0;
  if (now.st_uid == kept.owner) setId |= kept.mode & S_ISUID;
  if (now.st_gid == kept.group) setId |= kept.mode & S_ISGID;
  if (setId != 0 && ::fchmod(replacement, kept.mode & (~(S_ISUID | S_ISGID) | setId)) != 0) Fail(label, errno);
#if defined(__linux__)
  if (!kept.capability.empty() && now.st_uid == kept.owner &&
      ::fsetxattr(replacement, kCapability, kept.capability.data(), kept.capability.size(), 0) != 0)
    Fail(label, errno);
#endif
}
