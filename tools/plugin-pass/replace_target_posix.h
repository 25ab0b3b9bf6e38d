// The file a replaced output takes the place of, where the kernel's own resolution of the path
// leads: the kernel opens the path first, with its limits and protections (ELOOP, nosymfollow,
// fs.protected_symlinks); then the folder that holds the file is found, one link at a time from
// the folder that holds each link, so that a link is never itself replaced and no limit on the
// length of a whole path applies; and the name found there must still lead to the file the kernel
// opened.
#pragma once

#include <sys/stat.h>

#include <string>

struct ReplaceTarget {
  int folder = -1;          // the folder that holds it, open for reading (and syncing)
  std::string folderLabel;  // that folder as messages name it
  std::string name;         // its name in the folder
  bool exists = false;
  struct stat info = {};    // when it exists
};

// `opened` is the file the kernel opened at `path` (O_PATH), or -1 where the kernel found nothing
// there. Throws a ToolError naming `label` (the output as the user wrote it) when there is no such
// place: a link that loops, that the kernel would not follow, a folder that is missing or cannot be
// opened, or a name that no longer leads where the kernel's open did.
ReplaceTarget FindReplaceTarget(const std::string& path, int opened, const std::string& label);
